// The public hub's own Python client as the oracle of the cache layout: each finds what the
// other downloaded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "fake_hub.h"
#include "hub_test_support.h"
#include "platform/hub/hub_client.h"

namespace vantorel::hub {
namespace {

namespace fs = std::filesystem;
using testing::FakeHub;
using testing::TempFolder;

constexpr const char* kCommit = "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a291807";

// Runs `script` with the project's Python; returns what it printed as JSON.
nlohmann::json runPython(const std::string& script, const std::string& endpoint,
                         const fs::path& work) {
  const fs::path file = work / "oracle.py";
  const fs::path out = work / "oracle.json";
  std::ofstream(file) << script;
  const std::string command = "HF_ENDPOINT='" + endpoint +
                              "' HF_HUB_DISABLE_TELEMETRY=1 HF_HUB_DISABLE_XET=1 "
                              "HF_HUB_DISABLE_PROGRESS_BARS=1 '" + std::string(VANTOREL_TEST_PYTHON) + "' '" +
                              file.string() + "' > '" + out.string() + "'";
  const int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  return nlohmann::json::parse(testing::readFile(out));
}

class HubCompatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.addRepo("tiny/compat", kCommit,
                 {{"config.json", std::make_shared<const std::string>(R"({"a": 1})"), false},
                  {"model.safetensors",
                   std::make_shared<const std::string>(testing::randomBytes(200'000, 3)), true},
                  {"nested/tokenizer.json", std::make_shared<const std::string>("{}"), false},
                  {"README.md", std::make_shared<const std::string>("# compat\n"), false}});
  }
  HubClient client(const fs::path& cache) const {
    HubClient::Options options;
    options.endpoint = hub_.endpoint();
    options.cacheRoot = cache;
    return HubClient(options);
  }

  FakeHub hub_;
  TempFolder work_;
  RepoId repo_ = *RepoId::parse("tiny/compat");
};

TEST_F(HubCompatTest, OursFindsWhatThePythonClientDownloaded) {
  const fs::path cache = work_.path() / "cache";
  const nlohmann::json result = runPython(
      "import json, huggingface_hub as h\n"
      "p = h.snapshot_download('tiny/compat', cache_dir='" + cache.string() +
          "', allow_patterns=['*.safetensors', '*.json'])\n"
          "print(json.dumps({'path': p}))\n",
      hub_.endpoint(), work_.path());
  const int transfers = hub_.totalContentRequests();
  ASSERT_GT(transfers, 0);

  std::vector<double> progress;
  const fs::path ours = client(cache).downloadSnapshot(
      repo_, "main", {"*.safetensors", "*.json"}, [&](double f) { progress.push_back(f); }, {});
  EXPECT_EQ(fs::canonical(ours), fs::canonical(result["path"].get<std::string>()));
  EXPECT_EQ(hub_.totalContentRequests(), transfers) << "a complete snapshot is not fetched again";
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(client(cache).cache().snapshotDirectory(repo_, "main").has_value());
}

TEST_F(HubCompatTest, ThePythonCacheScanFindsWhatOursDownloaded) {
  const fs::path cache = work_.path() / "cache";
  client(cache).downloadSnapshot(repo_, "main", {"*.safetensors", "*.json"}, nullptr, {});
  const int transfers = hub_.totalContentRequests();

  const nlohmann::json scan = runPython(
      "import json, huggingface_hub as h\n"
      "info = h.scan_cache_dir('" + cache.string() + "')\n"
      "repos = []\n"
      "for r in info.repos:\n"
      "    repos.append({'id': r.repo_id, 'type': r.repo_type, 'files': r.nb_files,\n"
      "                  'size': r.size_on_disk, 'refs': sorted(r.refs),\n"
      "                  'revisions': [{'commit': v.commit_hash, 'refs': sorted(v.refs),\n"
      "                                 'files': sorted(f.file_name for f in v.files)}\n"
      "                                for v in r.revisions]})\n"
      "p = h.snapshot_download('tiny/compat', cache_dir='" + cache.string() +
          "', allow_patterns=['*.safetensors', '*.json'])\n"
          "print(json.dumps({'repos': repos, 'warnings': [str(w) for w in info.warnings],\n"
          "                  'path': p}))\n",
      hub_.endpoint(), work_.path());

  EXPECT_TRUE(scan["warnings"].empty()) << scan["warnings"].dump();
  ASSERT_EQ(scan["repos"].size(), 1u) << scan.dump();
  const auto& repo = scan["repos"][0];
  EXPECT_EQ(repo["id"], "tiny/compat");
  EXPECT_EQ(repo["type"], "model");
  EXPECT_EQ(repo["files"], 3);
  EXPECT_EQ(repo["size"], 200'000 + 8 + 2);
  EXPECT_EQ(repo["refs"], nlohmann::json::array({"main"}));
  ASSERT_EQ(repo["revisions"].size(), 1u);
  EXPECT_EQ(repo["revisions"][0]["commit"], kCommit);
  EXPECT_EQ(repo["revisions"][0]["files"],
            nlohmann::json::array({"config.json", "model.safetensors", "tokenizer.json"}));
  EXPECT_EQ(hub_.totalContentRequests(), transfers) << "the Python client fetched nothing again";
  EXPECT_EQ(fs::canonical(scan["path"].get<std::string>()),
            fs::canonical(cache / "models--tiny--compat" / "snapshots" / kCommit));
}

}  // namespace
}  // namespace vantorel::hub
