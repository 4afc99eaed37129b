// The publish pipeline over the real client and the streaming stand-in, with the collection key
// engine over the in-memory store: what is uploaded, finalised and stored, what a failure
// leaves behind (locally and on the server), posters, replaced uploads and stale work folders.
#include "sync_core/hls/hls_publish_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine_fixture.h"
#include "hls_stream_reader.h"
#include "in_memory_collection_store.h"
#include "media_fixtures.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"
#include "sync_core/collections/collection_models.h"
#include "streaming_peer.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using media::testing::TempDir;
using vantorel::testing::StreamingPeer;
using testing::InMemoryCollectionStore;

// The peer reads the user id back out of the bearer token, so this value also ends up in the
// server paths the tests compare.
const std::string kUser = testing::kOwner;
// One UUID in two spellings. Tests hand the upper-case form to the pipeline and expect the
// lower-case form in paths, clip rows and the finalize body.
const std::string kClipUpper = "3F2A1B4C-5D6E-4F70-8192-A3B4C5D6E7F8";
const std::string kClip = "3f2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8";

// The clip is built on the first call and reused by later tests. The folder is a static declared
// before the path, so it exists when the clip is written and stays until the process ends.
const fs::path& clip() {
  static TempDir dir;
  static const fs::path made = media::testing::makePatternClip(dir / "pattern.mp4", 4.0);
  return made;
}

// Collects log lines.
struct Lines : Logging {
  // Mutable because the logging methods are const. The lock covers appends that may come from
  // different threads; tests read `lines` without it, after the publish call has returned.
  mutable std::mutex mutex;
  mutable std::vector<std::string> lines;
  void add(const LogMessage& m) const {
    std::lock_guard lock(mutex);
    lines.push_back(m.text());
  }
  void info(LogMessage m) const override { add(m); }
  void warning(LogMessage m) const override { add(m); }
  void error(LogMessage m) const override { add(m); }
};

// Gives each test its own server, store, client, engine and pipeline, all acting for kUser, so
// requests and rows seen in a test come from that test alone.
class HLSPublishPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first callback turns a token into a user by dropping its first four characters: "tok-" +
    // kUser becomes kUser. It must stay in step with the token the client is given below.
    peer_ = std::make_unique<StreamingPeer>(
        [](const std::string& token) -> std::optional<std::string> { return token.substr(4); },
        [](const std::string&) { return std::nullopt; });
    store_ = InMemoryCollectionStore::create();
    client_ = std::make_shared<HLSCloudClient>(peer_->baseURL(), [] { return "tok-" + kUser; });
    engine_ = std::make_shared<CollectionKeyEngine>(store_->account(kUser), testing::masterKeyOf(testing::seedOf(kUser)),
                                                    kUser);
    lines_ = std::make_shared<Lines>();
    // Passing root_ as the work root lets workFolders() see what the pipeline leaves behind, and
    // the temporary folder takes any remains with it.
    pipeline_ = std::make_unique<HLSPublishPipeline>(client_, engine_, 6.0, root_.path(), lines_);
    poster_ = root_ / "poster.jpg";
    // One byte repeated 5000 times is enough here, because the tests compare the decrypted poster
    // with a vector of the same bytes and do not view it as an image.
    std::ofstream(poster_, std::ios::binary) << std::string(5000, '\xD8');
  }
  // Keeps the order in which the peer recorded the requests. The failure test relies on that when
  // it expects the delete to be the last line.
  std::vector<std::string> requestLines() const {
    std::vector<std::string> out;
    for (const auto& r : peer_->requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The failing file answers last, so no cancelled upload is still landing on the server when
  // the clean-up's delete arrives (a server may finish a request its client gave up on).
  void holdFailingSegment() {
    peer_->setRequestHook([](const std::string&, const std::string& path) {
      // Matches on part of the path, so other files are answered without the delay.
      if (path.find("seg_00000") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
  }
  // Looks at direct children of the root and filters by name prefix, so poster.jpg, which lives in
  // the same folder, is not counted.
  std::vector<fs::path> workFolders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_.path())) {
      if (e.path().filename().string().rfind("hls-publish-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  // Declared first and therefore destroyed last, after the pipeline and the server that may still
  // use files under it.
  TempDir root_;
  fs::path poster_;
  std::unique_ptr<StreamingPeer> peer_;
  std::shared_ptr<InMemoryCollectionStore> store_;
  std::shared_ptr<HLSCloudClient> client_;
  std::shared_ptr<CollectionKeyEngine> engine_;
  std::shared_ptr<Lines> lines_;
  std::unique_ptr<HLSPublishPipeline> pipeline_;
};

TEST_F(HLSPublishPipelineTest, AuthoringMakesAPrivateFolderWithAFreshKeyAndThePosterLast) {
  const auto a = pipeline_->author(clip(), kClipUpper, std::nullopt, poster_);
  // A poster path that does not exist is no error: authoring goes on and the result simply lacks
  // the poster, which the file counts below confirm.
  const auto b = pipeline_->author(clip(), kClipUpper, std::nullopt, root_ / "missing.jpg");
  EXPECT_NE(a.uploadID, b.uploadID);
  EXPECT_NE(a.workDir, b.workDir);
  EXPECT_FALSE(a.clipKey == b.clipKey);
  EXPECT_EQ(a.clipKey.size(), 16u);
  EXPECT_TRUE(Uuid::fromString(a.uploadID));
  // Parsing and printing the id again must give the same text, which shows that the upload id is
  // already in lower case.
  EXPECT_EQ(a.uploadID, Uuid::fromString(a.uploadID)->toLowerString());
  EXPECT_EQ(a.workDir, root_ / ("hls-publish-" + a.uploadID));
  struct stat info {};
  ASSERT_EQ(::stat(a.workDir.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: the owner may do everything, group
  // and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(a.entryName, "manifest.m3u8.enc");
  EXPECT_FALSE(a.reencoded);

  ASSERT_FALSE(a.files.empty());
  // The poster has to come last in the list, since the finalize request is expected to carry the
  // files in that order.
  const auto& poster = a.files.back();
  EXPECT_EQ(poster.name, "thumb.jpg.enc");
  const auto sealed = testing::readFile(a.workDir / "thumb.jpg.enc");
  // The recorded size is that of the sealed file on disk, not the 5000 bytes of the plain image.
  EXPECT_EQ(poster.size, static_cast<std::int64_t>(sealed.size()));
  EXPECT_EQ(poster.iv, std::vector<std::uint8_t>(16, 0));  // sealed with AES-GCM, no IV of its own
  EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 8), HLSThumb::kMagic);
  // Authoring was given the upper-case id, yet the poster opens with the lower-case one, so the id
  // is normalised before it is bound to the sealed data.
  EXPECT_EQ(HLSThumb::decrypt(sealed, a.clipKey.bytes(), kClip), std::vector<std::uint8_t>(5000, 0xD8));
  // The key is right and only the clip id differs. The refusal shows that a poster cannot be moved
  // to another clip, even under the same key.
  EXPECT_THROW(HLSThumb::decrypt(sealed, a.clipKey.bytes(), "another-clip"), HLSThumb::PosterRefusedError);
  for (const auto& f : b.files) EXPECT_NE(f.name, "thumb.jpg.enc");
  EXPECT_EQ(b.files.size() + 1, a.files.size());
  for (const auto& f : a.files) EXPECT_TRUE(fs::exists(a.workDir / f.name)) << f.name;

  EXPECT_THROW(pipeline_->author(clip(), "not-a-uuid", std::nullopt, std::nullopt), std::invalid_argument);
  // author() leaves its folder to the caller, unlike publish(), which removes its own.
  fs::remove_all(a.workDir);
  fs::remove_all(b.workDir);
}

TEST_F(HLSPublishPipelineTest, PublishingStoresTheKeyAndReturnsTheReference) {
  const auto published = pipeline_->publish(clip(), kClipUpper, "device-1", std::nullopt, poster_);
  EXPECT_TRUE(workFolders().empty());
  // The reference path starts with "proxies/", while the peer files the same upload without that
  // part, as the storedFile() lookups below show.
  const std::string prefix = "proxies/" + kUser + "/" + kClip + "/" + published.uploadID + "/";
  EXPECT_EQ(published.ref.path, prefix);
  EXPECT_EQ(published.ref.backend, "tigris");
  EXPECT_EQ(published.ref.profile, "hls-aes128");
  EXPECT_EQ(published.ref.fingerprint, std::nullopt);
  EXPECT_EQ(published.ref.generatorDeviceId, "device-1");
  const auto manifest = peer_->storedFile(kUser + "/" + kClip + "/" + published.uploadID + "/manifest.m3u8.enc");
  ASSERT_TRUE(manifest);
  // Size and hash in the reference describe the sealed manifest alone, not the sum of the uploaded
  // files.
  EXPECT_EQ(published.ref.size, static_cast<std::int64_t>(manifest->size()));
  EXPECT_EQ(published.ref.sha256,
            crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(manifest->data()), manifest->size())).hexString());
  for (const auto& line : requestLines()) {
    if (line.rfind("PUT", 0) == 0) {
      EXPECT_NE(line.find("/" + kClip + "/" + published.uploadID + "/"), std::string::npos) << line;
    }
  }
  // Finalised with the poster last; the clip row is the lower-cased id's, its key the one used.
  const auto requests = peer_->requests();
  // Taking the last request works because nothing is sent to the server after finalize when a
  // publish succeeds.
  const auto finalize = json::parse(requests.back().body);
  EXPECT_EQ(finalize.at("clip_id"), kClip);
  EXPECT_EQ(finalize.at("files").back().at("name"), "thumb.jpg.enc");
  const auto rows = store_->withTables([](auto& t) { return t.clips; });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].clipId, kClip);
  EXPECT_EQ(rows[0].metaBlob, std::nullopt);
  // Asks the engine for the stored key with the upper-case id and opens the uploaded poster with
  // it. That ties the three together: the row, the id's normal form and the key that sealed the
  // files.
  const auto key = engine_->clipKey(kClipUpper);
  const auto sealedPoster = peer_->storedFile(kUser + "/" + kClip + "/" + published.uploadID + "/thumb.jpg.enc");
  ASSERT_TRUE(sealedPoster);
  EXPECT_EQ(HLSThumb::decrypt(std::vector<std::uint8_t>(sealedPoster->begin(), sealedPoster->end()), key.bytes(), kClip),
            std::vector<std::uint8_t>(5000, 0xD8));
}

TEST_F(HLSPublishPipelineTest, AFailedPosterUploadStillFinalisesAndCountsItsBytes) {
  const auto authored = pipeline_->author(clip(), kClip, std::nullopt, poster_);
  // Only the poster is refused. A clip plays without it, so the publish must go through.
  peer_->failRequests("/thumb.jpg.enc", 500, "poster refused");
  const auto published = pipeline_->publishAuthored(authored, kClip, "d");
  EXPECT_TRUE(fs::exists(authored.workDir));  // the caller's to remove
  // Sums the authored files including the refused poster, so totalBytes reports what was authored
  // rather than what arrived.
  std::int64_t total = 0;
  for (const auto& f : authored.files) total += f.size;
  EXPECT_EQ(published.totalBytes, total);
  const auto finalize = json::parse(peer_->requests().back().body);
  EXPECT_EQ(finalize.at("files").size() + 1, authored.files.size());
  for (const auto& f : finalize.at("files")) EXPECT_NE(f.at("name"), "thumb.jpg.enc");
  fs::remove_all(authored.workDir);
}

// Every failure that leaves the upload unplayable deletes it; the failure itself is thrown.
TEST_F(HLSPublishPipelineTest, FailuresBeforeTheKeyIsStoredDeleteTheUpload) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Tells whether the failure comes late enough for the finalize request to have gone out; the
    // count of such requests is checked against it.
    bool finalizeSent;
  };
  const std::vector<Case> cases = {
      {"main upload", [&] {
         peer_->failRequests("/seg_00000.m4s", 500, "disk full");
         holdFailingSegment();
       }, false},
      {"finalize", [&] { peer_->failRequests("/finalize", 500, "finalize broke"); }, true},
      {"key row", [&] {
         // Throws from the store at the moment the clip row is written. Finalize has already
         // succeeded by then, so the server holds a published upload that must be withdrawn.
         store_->setHook([](const std::string&, std::string_view op) {
           if (op == "upsertClip") throw std::runtime_error("store down");
         });
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the last case's failures and recorded requests; otherwise the finalize count would
    // carry over from one case to the next.
    peer_->reset();
    c.arrange();
    EXPECT_ANY_THROW(pipeline_->publish(clip(), kClipUpper, "d", std::nullopt, std::nullopt));
    // The store outlives the loop, so its hook is taken off by hand before the next case.
    store_->setHook({});
    EXPECT_TRUE(workFolders().empty());
    EXPECT_TRUE(peer_->uploads().empty());
    EXPECT_TRUE(peer_->publishedPrefixes().empty());
    const auto lines = requestLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /api/v2/proxy/finalize"), c.finalizeSent ? 1 : 0);
    EXPECT_TRUE(lines.back().rfind("DELETE /api/v2/proxy/upload/" + kClip + "/", 0) == 0) << lines.back();
  }
}

TEST_F(HLSPublishPipelineTest, AFailedCleanUpIsLoggedWithoutTheKeyAndTheOriginalErrorIsThrown) {
  // Authoring separately makes the upload id and the key known beforehand: the id to aim the
  // failing delete at, the key to search for in the log and the files.
  const auto authored = pipeline_->author(clip(), kClip, std::nullopt, std::nullopt);
  peer_->failRequests("/seg_00000.m4s", 500, "disk full");
  peer_->failRequests("/api/v2/proxy/upload/" + kClip + "/" + authored.uploadID, 500, "no delete today", 1, "DELETE");
  holdFailingSegment();
  try {
    pipeline_->publishAuthored(authored, kClip, "d");
    FAIL() << "no error";
  } catch (const HLSCloudError& e) {
    // The upload's error must reach the caller. The delete's own failure belongs in the log and
    // must not replace it.
    EXPECT_EQ(e, HLSCloudError::httpError(500, "upload seg_00000.m4s: disk full"));
  }
  ASSERT_EQ(lines_->lines.size(), 1u);
  EXPECT_NE(lines_->lines[0].find(authored.uploadID), std::string::npos);
  EXPECT_NE(lines_->lines[0].find("no delete today"), std::string::npos);
  // The key is searched for in two text forms, since a log line would hardly carry it as raw
  // bytes.
  const std::string hex = crypto::hexString(authored.clipKey.bytes());
  const std::string b64 = base64Encode(authored.clipKey.bytes());
  for (const auto& line : lines_->lines) {
    EXPECT_EQ(line.find(hex), std::string::npos);
    EXPECT_EQ(line.find(b64), std::string::npos);
  }
  // Nothing in the work folder holds the key in clear.
  for (const auto& e : fs::directory_iterator(authored.workDir)) {
    const auto bytes = testing::readFile(e.path());
    const std::string text(bytes.begin(), bytes.end());
    // In the files the raw bytes are looked for as well, because an unsealed key could sit there
    // in binary form.
    const std::string raw(authored.clipKey.view());
    EXPECT_EQ(text.find(raw), std::string::npos) << e.path();
    EXPECT_EQ(text.find(hex), std::string::npos) << e.path();
  }
  fs::remove_all(authored.workDir);
}

TEST_F(HLSPublishPipelineTest, OnlyReplacedStreamUploadsWithAnUploadIdAreDeleted) {
  struct Recorder : HLSPublishTransport {
    // Collects (clip id, upload id) pairs; the other two transport calls do nothing, as
    // deleteReplaced() is tested on its own.
    std::vector<std::pair<std::string, std::string>> deleted;
    void upload(const std::string&, const std::string&, const std::vector<HLSSegment>&, const fs::path&,
                std::stop_token) override {}
    std::string finalize(const std::string&, const std::string&, const std::vector<HLSSegment>&,
                         std::stop_token) override {
      return {};
    }
    void deleteUpload(const std::string& c, const std::string& u, std::stop_token) override { deleted.emplace_back(c, u); }
  };
  struct Case {
    std::string backend, path;
    std::optional<std::string> upload;
  };
  // The third row has an empty piece. Split plainly at the slashes, "proxies//u/c/" would give "c"
  // as fourth piece and delete a wrong upload, so it must count as having no upload id. The last
  // two rows show that the closing slash is optional.
  const std::vector<Case> cases = {
      {"icloud", "proxies/u/c/x/", std::nullopt},
      {"tigris", "proxies/u/c", std::nullopt},
      {"tigris", "proxies//u/c/", std::nullopt},
      {"tigris", "proxies/u/c/x/", "x"},
      {"tigris", "proxies/u/c/x", "x"},
  };
  for (const auto& c : cases) {
    auto recorder = std::make_shared<Recorder>();
    HLSPublishPipeline pipeline(recorder, engine_, 6.0, root_.path());
    // The path names the clip "c", but the recorded id must be kClip: the clip comes from the
    // argument, lower-cased, and only the upload id is taken from the path.
    pipeline.deleteReplaced({c.path, "", 0, c.backend, "hls-aes128", std::nullopt, std::nullopt}, kClipUpper);
    if (c.upload) {
      EXPECT_EQ(recorder->deleted, (std::vector<std::pair<std::string, std::string>>{{kClip, *c.upload}})) << c.path;
    } else {
      EXPECT_TRUE(recorder->deleted.empty()) << c.backend << " " << c.path;
    }
  }
  // Through the client: an upload id that is no plain piece never becomes a request.
  EXPECT_THROW(pipeline_->deleteReplaced({"proxies/u/c/..", "", 0, "tigris", std::nullopt, std::nullopt, std::nullopt},
                                         kClip),
               std::invalid_argument);
  // The ".." was refused before the client sent anything, so it cannot climb out of the clip's
  // folder on the server.
  EXPECT_TRUE(peer_->requests().empty());
}

TEST(HLSPublishPipelineFolders, WorkFoldersDefaultToThisUsersPrivateFolder) {
  TempDir caches;
  const char* before = std::getenv("XDG_CACHE_HOME");
  // Copied before setenv(), which may invalidate the pointer that getenv() returned.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", caches.path().c_str(), 1);
  auto store = InMemoryCollectionStore::create();
  auto engine = std::make_shared<CollectionKeyEngine>(store->account(kUser), testing::masterKeyOf(1), kUser);
  // Authoring works on local files and sends nothing, so no server needs to listen here.
  auto transport = std::make_shared<HLSCloudClient>("http://127.0.0.1:9/", [] { return std::string("t"); });
  HLSPublishPipeline pipeline(transport, engine, 6.0);
  const auto authored = pipeline.author(clip(), kClip, std::nullopt, std::nullopt);
  // Put back before the checks, because a failing ASSERT leaves the test at once and later tests
  // would inherit the changed variable.
  if (saved) {
    ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
  EXPECT_EQ(authored.workDir, caches / "Vantorel" / ("hls-publish-" + authored.uploadID));
  // The parent folder is checked too: it is made on the way and must be just as private as the
  // work folder inside it.
  for (const auto& folder : {caches / "Vantorel", authored.workDir}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

TEST(HLSPublishPipelineSweep, StaleWorkFoldersGoAndFoldersInUseStay) {
  TempDir root;
  TempDir elsewhere;
  fs::create_directories(root / "hls-publish-stale" / "inner");
  std::ofstream(root / "hls-publish-stale" / "inner" / "seg_00000.m4s") << "x";
  std::ofstream(elsewhere / "keep") << "k";
  // Link and plain file below carry the work folder prefix without being folders. The sweep must
  // leave both, and above all must not follow the link and empty its target.
  fs::create_directory_symlink(elsewhere.path(), root / "hls-publish-link");
  std::ofstream(root / "hls-publish-file") << "f";
  fs::create_directories(root / "other");

  auto store = InMemoryCollectionStore::create();
  auto engine = std::make_shared<CollectionKeyEngine>(store->account(kUser), testing::masterKeyOf(1), kUser);
  auto transport = std::make_shared<HLSCloudClient>("http://127.0.0.1:9/", [] { return std::string("t"); });
  HLSPublishPipeline pipeline(transport, engine, 6.0, root.path());
  // By the time author() returns, the root has been swept, so the stale folder is gone while the
  // newly authored one is there.
  const auto authored = pipeline.author(clip(), kClip, std::nullopt, std::nullopt);
  EXPECT_FALSE(fs::exists(root / "hls-publish-stale"));
  EXPECT_TRUE(fs::is_symlink(root / "hls-publish-link"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_TRUE(fs::exists(root / "hls-publish-file"));
  EXPECT_TRUE(fs::exists(root / "other"));
  // A later sweep keeps what this process authored.
  HLSPublishPipeline::sweepStaleWorkFolders(root.path());
  // This folder has the same name prefix as the stale one. It survives because the sweep spares
  // folders this process still uses.
  EXPECT_TRUE(fs::exists(authored.workDir / authored.entryName));
}

}  // namespace
}  // namespace vantorel::sync_core
