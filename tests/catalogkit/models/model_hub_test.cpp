#include "catalogkit/models/model_hub.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "../store/fresh_process.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "fake_hub.h"
#include "hub_test_support.h"
#include "platform/hub/hub_cache.h"
#include "platform/lm/model_container.h"
#include "tiny_model.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using hub::testing::TempFolder;

constexpr const char* kId = "tiny/model";
constexpr const char* kCommit = "aaaabbbbccccddddeeeeffff0000111122223333";

// Builds a cached snapshot of revision "main" by hand, the way the hub client lays it out.
class Snapshot {
 public:
  explicit Snapshot(const fs::path& root, const char* id = kId) : cache_(root), repo_(*hub::RepoId::parse(id)) {
    cache_.writeRef(repo_, "main", kCommit);
    fs::create_directories(cache_.snapshotFolder(repo_, kCommit));
  }
  void add(const std::string& name, const std::string& content) {
    const std::string etag = "blob" + std::to_string(next_++);
    fs::create_directories(cache_.blobPath(repo_, etag).parent_path());
    std::ofstream(cache_.blobPath(repo_, etag)) << content;
    cache_.linkIntoSnapshot(repo_, kCommit, name, etag);
  }
  fs::path folder() const { return cache_.snapshotFolder(repo_, kCommit); }

 private:
  hub::HubCache cache_;
  hub::RepoId repo_;
  int next_ = 0;
};

std::string indexOf(int tensors, int shards) {
  nlohmann::json map = nlohmann::json::object();
  for (int t = 0; t < tensors; ++t) {
    map["layer." + std::to_string(t) + ".weight"] =
        "model-0000" + std::to_string(t % shards + 1) + "-of-0000" + std::to_string(shards) + ".safetensors";
  }
  return nlohmann::json{{"metadata", {{"total_size", 1}}}, {"weight_map", map}}.dump();
}

struct PresenceCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> files;
  bool downloaded;
};

TEST(ModelHubTest, PresenceFollowsConfigIndexAndShards) {
  const std::string index3 = indexOf(300, 3);
  const PresenceCase cases[] = {
      {"single file", {{"config.json", "{}"}, {"model.safetensors", "w"}}, true},
      {"no config", {{"model.safetensors", "w"}}, false},
      {"config only", {{"config.json", "{}"}}, false},
      {"all three shards",
       {{"config.json", "{}"}, {"model.safetensors.index.json", index3}, {"model-00001-of-00003.safetensors", "a"},
        {"model-00002-of-00003.safetensors", "b"}, {"model-00003-of-00003.safetensors", "c"}},
       true},
      {"a shard missing",
       {{"config.json", "{}"}, {"model.safetensors.index.json", index3}, {"model-00001-of-00003.safetensors", "a"},
        {"model-00003-of-00003.safetensors", "c"}, {"model.safetensors", "w"}},
       false},
      {"empty weight map", {{"config.json", "{}"}, {"model.safetensors.index.json", R"({"weight_map": {}})"}}, false},
      {"index not an object", {{"config.json", "{}"}, {"model.safetensors.index.json", "[]"}, {"model.safetensors", "w"}}, false},
      {"index malformed", {{"config.json", "{}"}, {"model.safetensors.index.json", "{"}, {"model.safetensors", "w"}}, false},
      {"weight map of another shape", {{"config.json", "{}"}, {"model.safetensors.index.json", R"({"weight_map": ["a"]})"}}, false},
      {"shard name leaving the snapshot",
       {{"config.json", "{}"}, {"model.safetensors.index.json", R"({"weight_map": {"w": "../../../outside.safetensors"}})"}},
       false},
  };
  for (const auto& c : cases) {
    TempFolder root;
    Snapshot snapshot(root.path());
    for (const auto& [name, content] : c.files) snapshot.add(name, content);
    // Planted beside the cache, where the escaping shard name points.
    std::ofstream(root.path() / "outside.safetensors") << "x";
    EXPECT_EQ(ModelHub::isModelDownloadedIn(root.path(), kId), c.downloaded) << c.label;
  }
}

TEST(ModelHubTest, AWeightLinkLeadingOutIsNotADownload) {
  TempFolder root;
  TempFolder elsewhere;
  Snapshot snapshot(root.path());
  snapshot.add("config.json", "{}");
  std::ofstream(elsewhere.path() / "model.safetensors") << "planted";
  fs::create_symlink(elsewhere.path() / "model.safetensors", snapshot.folder() / "model.safetensors");
  EXPECT_FALSE(ModelHub::isModelDownloadedIn(root.path(), kId));
}

TEST(ModelHubTest, InvalidIdentifierHasNoSnapshotAndFailsTheDownload) {
  TempFolder root;
  EXPECT_FALSE(ModelHub::snapshotDirectoryIn(root.path(), "llama", "main"));
  EXPECT_FALSE(ModelHub::isModelDownloadedIn(root.path(), "llama"));
  const auto downloader = ModelHub::makeHubClientFor(root.path(), "http://127.0.0.1:9");
  try {
    ModelHub::downloadWith(downloader, "llama", nullptr);
    FAIL();
  } catch (const HubDownloadError& e) {
    EXPECT_EQ(e.code(), HubDownloadError::Code::invalidRepositoryID);
    EXPECT_STREQ(e.what(), "Invalid Hugging Face repository ID: 'llama'. Expected format 'namespace/name'.");
  }
}

struct ContextCase {
  const char* config;     // nullptr: no file
  const char* tokenizer;  // nullptr: no file
  std::optional<std::int64_t> expected;
};

TEST(ModelHubTest, ContextLengthFromConfigThenTokenizerConfig) {
  const ContextCase cases[] = {
      {R"({"max_position_embeddings": 32768})", nullptr, 32768},
      {R"({"max_seq_len": "4096"})", nullptr, 4096},
      {R"({"max_position_embeddings": 0})", R"({"model_max_length": 131072})", 131072},
      {nullptr, R"({"model_max_length": 1e30, "max_position_embeddings": 2048})", 2048},
      {nullptr, R"({"model_max_length": 1e30})", std::nullopt},
      {R"({"n_positions": 1024.9})", nullptr, 1024},
      {R"({"max_seq_len": "+512", "seq_length": 9})", nullptr, 512},
      {R"({"max_seq_len": "12a", "seq_length": 9})", nullptr, 9},
      {R"({"max_seq_len": "99999999999999999999", "seq_length": 9})", nullptr, 9},
      {R"({"max_position_embeddings": true, "max_seq_len": 77})", nullptr, 77},
      {R"({"max_position_embeddings": -5})", R"({"model_max_length": 8})", 8},
      {"not json", R"({"model_max_length": 64})", 64},
      {"[]", nullptr, std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    if (c.config) std::ofstream(dir.path() / "config.json") << c.config;
    if (c.tokenizer) std::ofstream(dir.path() / "tokenizer_config.json") << c.tokenizer;
    EXPECT_EQ(ModelHub::contextLengthInDirectory(dir.path()), c.expected)
        << (c.config ? c.config : "-") << " / " << (c.tokenizer ? c.tokenizer : "-");
  }
}

TEST(ModelHubTest, CacheDirectoryFallsBackToAPrivateFolder) {
  TempFolder base;
  EXPECT_EQ(ModelHub::modelCacheDirectoryFrom(base.path() / "caches" / "huggingface" / "hub", base.path() / "tmp"),
            base.path() / "caches" / "huggingface" / "hub");
  EXPECT_TRUE(fs::is_directory(base.path() / "caches" / "huggingface" / "hub"));

  // Caches folder unusable (a file stands in its way); a planted link holds the expected name.
  std::ofstream(base.path() / "blocked") << "x";
  fs::create_directories(base.path() / "tmp");
  fs::create_directories(base.path() / "planted");
  fs::create_directory_symlink(base.path() / "planted",
                               base.path() / "tmp" / ("vantorel-" + std::to_string(::getuid())));
  const fs::path fallback =
      ModelHub::modelCacheDirectoryFrom(base.path() / "blocked" / "huggingface" / "hub", base.path() / "tmp");
  ASSERT_TRUE(fs::is_directory(fallback));
  const fs::path privateRoot = fallback.parent_path().parent_path();
  EXPECT_EQ(privateRoot.parent_path(), base.path() / "tmp");
  EXPECT_FALSE(fs::is_symlink(privateRoot));
  struct stat st {};
  ASSERT_EQ(::lstat(privateRoot.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(base.path() / "planted")) << "nothing goes through the planted link";
}

// The public client's own choice of cache folder, read from the same environment: each row's
// variables alone (the others unset), all rows in one run of the client's constants.
TEST(ModelHubTest, CacheFolderFollowsThePublicClient) {
  TempFolder base;
  const std::string b = base.path().string();
  using Environment = std::map<std::string, std::string>;
  const std::string home = b + "/home";
  const std::vector<Environment> rows = {
      {{"HOME", home}},
      {{"HOME", home}, {"XDG_CACHE_HOME", b + "/xdg"}},
      {{"HOME", home}, {"XDG_CACHE_HOME", b + "/xdg"}, {"HF_HOME", b + "/hf"}},
      {{"HOME", home}, {"XDG_CACHE_HOME", b + "/xdg"}, {"HF_HOME", b + "/hf"}, {"HF_HUB_CACHE", b + "/hub-cache"}},
      {{"HOME", home}, {"HF_HOME", b + "/hf"}, {"HUGGINGFACE_HUB_CACHE", b + "/legacy"}},
      {{"HOME", home}, {"HF_HUB_CACHE", b + "/hub-cache"}, {"HUGGINGFACE_HUB_CACHE", b + "/legacy"}},
      {{"HOME", home}, {"HF_HOME", "~/hf"}},
      {{"HOME", home}, {"XDG_CACHE_HOME", "~/caches"}},
      {{"HOME", home}, {"HF_HUB_CACHE", "relative/cache"}},
      {{"HOME", home}, {"HF_HOME", b + "/hf/../other"}},
      {},  // no home in the environment: the password file's
  };
  nlohmann::json input = nlohmann::json::array();
  for (const auto& row : rows) input.push_back(row);
  const fs::path rowsFile = base.path() / "rows.json";
  const fs::path script = base.path() / "oracle.py";
  const fs::path out = base.path() / "oracle.json";
  std::ofstream(rowsFile) << input.dump();
  std::ofstream(script) << "import importlib, json, os, sys\n"
                           "import huggingface_hub.constants as constants\n"
                           "answers = []\n"
                           "for row in json.load(open(sys.argv[1])):\n"
                           "    os.environ.clear()\n"
                           "    os.environ.update(row)\n"
                           "    answers.append(importlib.reload(constants).HF_HUB_CACHE)\n"
                           "json.dump(answers, open(sys.argv[2], 'w'))\n";
  const std::string command = "'" + std::string(VANTOREL_TEST_PYTHON) + "' '" + script.string() + "' '" + rowsFile.string() + "' '" +
                              out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto answers = nlohmann::json::parse(hub::testing::readFile(out));
  ASSERT_EQ(answers.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(input[i].dump());
    const auto ours = ModelHub::hubCacheFolder([&](const char* name) -> const char* {
      const auto it = rows[i].find(name);
      return it == rows[i].end() ? nullptr : it->second.c_str();
    });
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(*ours, fs::absolute(answers[i].get<std::string>()).lexically_normal());
  }

  // An empty variable counts as unset (the client would take the working folder itself).
  const Environment empty = {{"HOME", home}, {"HF_HUB_CACHE", ""}, {"HF_HOME", b + "/hf"}};
  EXPECT_EQ(ModelHub::hubCacheFolder([&](const char* name) -> const char* {
              const auto it = empty.find(name);
              return it == empty.end() ? nullptr : it->second.c_str();
            }),
            base.path() / "hf" / "hub");
}

TEST(ModelHubTest, EndpointIsThePublicClientsSettingElseTheHub) {
  const struct {
    const char* variable;
    std::string endpoint;
  } rows[] = {{nullptr, "https://huggingface.co"}, {"", "https://huggingface.co"},
              {"http://127.0.0.1:8123", "http://127.0.0.1:8123"}};
  for (const auto& row : rows) {
    EXPECT_EQ(ModelHub::endpointFrom([&](const char* name) -> const char* {
                return std::string_view(name) == "HF_ENDPOINT" ? row.variable : nullptr;
              }),
              row.endpoint)
        << (row.variable ? row.variable : "unset");
  }
}

// A loopback port that was free a moment ago: connections to it are refused.
int refusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no loopback port");
  ::close(fd);
  return ntohs(address.sin_port);
}

// The process's cache comes from its environment once (so this runs in a process of its own):
// with the hub unreachable, a model already in that cache loads, and a missing one fails with a
// message naming the model and the hub.
TEST(ModelHubTest, CachedModelLoadsWithTheHubUnreachable) {
  testing::inFreshProcess([] {
    TempFolder base;
    const fs::path cache = base.path() / "hub-cache";
    ::setenv("HF_HUB_CACHE", cache.c_str(), 1);
    ::setenv("HF_HOME", (base.path() / "hf-home").c_str(), 1);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(refusedPort());

    TempFolder written;
    lm::testing::writeTinyModel(written.path(), {});
    Snapshot present(cache, "tiny/present");
    for (const auto& entry : fs::directory_iterator(written.path()))
      present.add(entry.path().filename().string(), hub::testing::readFile(entry.path()));

    ASSERT_EQ(ModelHub::modelCacheDirectory(), cache);
    SharedVLMLoader loader(
        SharedVLMLoader::hubServices(ModelHub::makeHubClientFor(ModelHub::modelCacheDirectory(), endpoint)));
    const auto load = [](const std::string& id) {
      return [id](std::stop_token) -> std::shared_ptr<lm::ModelContainer> {
        const auto folder = ModelHub::snapshotDirectory(id, "main");
        if (!folder) throw std::runtime_error("no snapshot of " + id);
        return lm::ModelContainer::load(*folder);
      };
    };
    const auto container = loader.container("tiny/present", nullptr, load("tiny/present"));
    ASSERT_TRUE(container);
    EXPECT_EQ(container->configuration().modelType, "qwen3");
    EXPECT_EQ(container->configuration().directory, present.folder());
    try {
      loader.container("tiny/missing", nullptr, load("tiny/missing"));
      ADD_FAILURE() << "a missing model loaded";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("tiny/missing"), std::string::npos) << message;
      EXPECT_NE(message.find(endpoint), std::string::npos) << message;
    }
  });
}

TEST(ModelHubTest, DownloadFetchesWeightsConfigsAndTheChatTemplate) {
  hub::testing::FakeHub server;
  auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  server.addRepo(kId, kCommit,
                 {{"config.json", text("{}"), false},
                  {"model.safetensors", text(hub::testing::randomBytes(4096, 1)), true},
                  {"tokenizer_config.json", text("{}"), false},
                  {"chat_template.jinja", text("{{ messages }}"), false},
                  {"README.md", text("#"), false}});
  TempFolder root;
  EXPECT_FALSE(ModelHub::isModelDownloadedIn(root.path(), kId));
  double last = -1;
  const fs::path dir = ModelHub::downloadWith(ModelHub::makeHubClientFor(root.path(), server.endpoint()), kId,
                                              [&](double f) { last = f; });
  EXPECT_EQ(last, 1.0);
  EXPECT_TRUE(ModelHub::isModelDownloadedIn(root.path(), kId));
  EXPECT_TRUE(fs::exists(dir / "chat_template.jinja"));
  EXPECT_FALSE(fs::exists(dir / "README.md"));
  EXPECT_EQ(ModelHub::snapshotDirectoryIn(root.path(), kId, "main"), dir);
}

TEST(ModelHubTest, TokenizerLoaderReadsTheModelFolder) {
  const auto loader = ModelHub::makeTokenizerLoader();
  const auto tokenizer = loader.load(fs::path(VANTOREL_SOURCE_DIR) / "tests/platform/lm/data/qwen3_style");
  ASSERT_TRUE(tokenizer);
  EXPECT_FALSE(tokenizer->encode("hello world").empty());
  TempFolder empty;
  EXPECT_THROW(loader.load(empty.path()), lm::LmError);
}

}  // namespace
}  // namespace vantorel::catalogkit
