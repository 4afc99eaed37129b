// The playback handle: the checks that yield no handle without a word, and, over real
// PostgreSQL and the streaming stand-in, a published clip's key found through the collection
// keys, the entry playlist chosen by profile and the stream read by ffprobe through the asset.
#include "app/media/hls_player_handle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/account/auth_manager.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/backend/auth_storage.h"
#include "platform/keychain/memory_keychain.h"
#include "backend_peer.h"
#include "media_fixtures.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_publish_pipeline.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using sync_core::CatalogRecord;
using vantorel::testing::BackendPeer;

// Lower case on purpose: the fixture publishes under this spelling, while its access carries the
// same id in upper case, so the playback tests also cover a user id whose case differs between the
// two sides.
const std::string kUser = "0a000000-0000-4000-8000-00000000000a";
// Written in upper case, whereas the loader's clip id and the playlist URL are expected in lower
// case. The optional is dereferenced unchecked, so the literal has to stay a valid UUID.
const Uuid kClip = *Uuid::fromString("9C1D2E3F-4A5B-4C6D-8E7F-0A1B2C3D4E5F");

// A fixed 32-byte key: 3, 10, 17 and so on up to 7 * 31 + 3 = 220, so no byte wraps. Each call
// yields the same bytes, which lets the publishing engine and the playback access agree on a key
// without sharing an object.
crypto::SymmetricKey masterKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(7 * i + 3);
  return crypto::SymmetricKey(raw);
}

CatalogRecord::FileRef streamRef(std::string path, std::optional<std::string> profile, std::string backend = "tigris") {
  return {std::move(path), "", 0, std::move(backend), std::move(profile), std::nullopt, std::nullopt};
}

// Collects what the handle logs. The callback holds a pointer to this object, so a Lines must
// outlive the services made from it and whatever keeps a copy of them.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
  HLSPlayerHandleServices services(const std::string& baseURL = "http://127.0.0.1:9/") {
    return {baseURL, [this](const std::string& line) {
              std::lock_guard lock(mutex);
              lines.push_back(line);
            }};
  }
};

// Each row breaks one precondition of make and leaves the rest intact, so the row's text names the
// only reason for the refusal.
TEST(HLSPlayerHandle, NoHandleAndNoLineWithoutAStreamAnAccountOrAKey) {
  HLSPlaybackAccess signedIn;
  signedIn.userId = kUser;
  signedIn.rest = std::make_shared<backend::RestClient>("http://127.0.0.1:9", "key",
                                                        [] { return std::optional<std::string>("t"); });
  signedIn.accessToken = [](std::stop_token) { return std::string("t"); };
  signedIn.catalogKey = masterKey();
  // Copies of the complete access that lose a single field each; the client and the token callback
  // stay usable in both.
  HLSPlaybackAccess signedOut = signedIn;
  signedOut.userId.reset();
  HLSPlaybackAccess noKey = signedIn;
  noKey.catalogKey.reset();

  struct Row {
    const char* why;
    std::optional<CatalogRecord::FileRef> ref;
    const HLSPlaybackAccess* access;
  };
  const Row rows[] = {
      {"no reference", std::nullopt, &signedIn},
      {"a local proxy", streamRef("Proxies/u/c.mov", "hevc", "icloud"), &signedIn},
      {"signed out", streamRef("proxies/a/b/c/", "hls-aes128"), &signedOut},
      {"no catalog key", streamRef("proxies/a/b/c/", "hls-aes128"), &noKey},
  };
  for (const Row& row : rows) {
    // A new collector for each row, so a line logged for one cannot be counted against the next.
    Lines lines;
    EXPECT_FALSE(HLSPlayerHandle::make(kClip, row.ref, 5.0, *row.access, lines.services())) << row.why;
    EXPECT_TRUE(lines.lines.empty()) << row.why;
  }
}

TEST(HLSPlayerHandle, AStreamingServiceOffTheBackendsHostGetsNoTokenAndNoHandle) {
  HLSPlaybackAccess access;
  access.userId = kUser;
  access.rest = std::make_shared<backend::RestClient>("http://127.0.0.1:9", "key",
                                                      [] { return std::optional<std::string>("t"); });
  // Counts token requests; atomic, so the count holds whichever thread asks.
  std::atomic<int> tokens{0};
  access.accessToken = [&](std::stop_token) {
    ++tokens;
    return std::string("t");
  };
  access.backendURL = "http://127.0.0.1:9";
  // Both keys are present, so a missing key cannot be what stops the handle here.
  access.catalogKey = masterKey();
  access.clipKey = masterKey();
  Lines lines;
  HLSPlayerHandleServices services = lines.services();
  services.streamingAPIBaseURL = "http://127.0.0.2:9/";
  EXPECT_FALSE(HLSPlayerHandle::make(kClip, streamRef("proxies/a/b/c/", "hls-aes128"), 5.0, access, services));
  // Zero requests shows that the host is checked before a token is asked for, not merely before
  // one is sent.
  EXPECT_EQ(tokens.load(), 0);
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_NE(lines.lines[0].find("not part of the sync backend"), std::string::npos) << lines.lines[0];
}

// Runs the event loop while waiting, because the awaited answer is delivered as an event on this
// very thread; a plain sleep would hold it back until the timeout. The condition is tested first,
// so one that already holds returns true without handling events. Gives up after 10 s.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(HLSPlayerHandle, TheAsyncFormReadsTheAccountOnTheGUIThreadAndAnswersThere) {
  AuthManager::Services services;
  services.storage = std::make_shared<backend::MemoryAuthStorage>();
  AuthManager auth("http://127.0.0.1:9", "key", services);
  MacSyncKeyManager keys(std::make_shared<keychain::MemoryKeychain>());
  const HLSPlaybackAccess access = HLSPlaybackAccess::of(auth, keys);
  EXPECT_FALSE(access.userId);  // signed out
  EXPECT_FALSE(access.catalogKey);

  QObject context;
  bool answered = false;
  std::shared_ptr<HLSPlayerHandle> handle;
  HLSPlayerHandle::makeAsync(&context, kClip, streamRef("proxies/a/b/c/", "hls-aes128"), 5.0, auth, keys,
                             [&](std::shared_ptr<HLSPlayerHandle> made) {
                               EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                               handle = std::move(made);
                               answered = true;
                             });
  // Fatal on timeout, since an empty handle means a refusal only once the callback has run.
  ASSERT_TRUE(waitFor([&] { return answered; }));
  EXPECT_FALSE(handle);

  // Once the context is gone nothing is called.
  bool late = false;
  {
    // Destroyed at the end of this block, before this thread handles another event, so an answer
    // queued for it has no receiver left.
    QObject gone;
    HLSPlayerHandle::makeAsync(&gone, kClip, std::nullopt, 5.0, auth, keys,
                               [&](std::shared_ptr<HLSPlayerHandle>) { late = true; });
  }
  // Gives a stray answer the chance to arrive; checking at once would pass even if one were still
  // queued.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(late);
}

// Publishes a real clip before each test. The engine that made the clip's key ends with SetUp and
// the access carries no clip key, so playback has to find the key through the backend. Members are
// destroyed in reverse order: the access with its client goes before the peer it talks to.
class HLSPlayerHandleOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns from SetUp and keeps the test body from running, so the bodies may use
    // the peer unchecked.
    if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
    peer_ = std::make_unique<BackendPeer>();
    peer_->reset();
    const std::string token = peer_->tokenFor(kUser);
    auto client = std::make_shared<sync_core::HLSCloudClient>(peer_->streaming().baseURL(), [token] { return token; });
    auto engine = std::make_shared<sync_core::CollectionKeyEngine>(
        std::make_unique<SupabaseCollectionKeyBackend>(peer_->clientFor(kUser), kUser), masterKey(), kUser);
    const fs::path clip = media::testing::makePatternClip(dir_ / "clip.mp4", 8.0, "320x240", "ultrafast", true);
    sync_core::HLSPublishPipeline pipeline(client, engine, 6.0, dir_.path());
    published_ = pipeline.publish(clip, kClip.toString(), "device-1", sync_core::HLSLowRendition{160, 200'000},
                                  std::nullopt).ref;

    access_.userId = Uuid::fromString(kUser)->toString();  // as the account has it: upper case
    access_.rest = peer_->clientFor(kUser);
    // The token is captured by value because the local one ends with SetUp.
    access_.accessToken = [token](std::stop_token) { return token; };
    access_.catalogKey = masterKey();
  }

  media::testing::TempDir dir_;
  std::unique_ptr<BackendPeer> peer_;
  CatalogRecord::FileRef published_;
  HLSPlaybackAccess access_;
};

TEST_F(HLSPlayerHandleOnPostgres, APublishedClipPlaysThroughItsHandle) {
  ASSERT_EQ(published_.profile, "hls-aes128-abr");
  Lines lines;
  const auto services = lines.services(peer_->streaming().baseURL());

  const auto abr = HLSPlayerHandle::make(kClip, published_, 8.0, access_, services);
  ASSERT_TRUE(abr);
  EXPECT_TRUE(abr->asset().url.ends_with("/" + kClip.toLowerString() + "/master.m3u8")) << abr->asset().url;
  EXPECT_EQ(abr->loader().clipID(), kClip.toLowerString());
  EXPECT_EQ(abr->loader().durationSeconds(), 8.0);
  // Reading through the asset's URL exercises playlists, key and segments together. ffprobe
  // reports the duration as a string, hence the conversion; 7.5 to 8.5 s passes.
  const auto probe = nlohmann::json::parse(media::testing::ffprobeJson(abr->asset().url));
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 8.0, 0.5);

  // Another profile, or none, plays the single media playlist; no duration still builds.
  for (const std::optional<std::string>& profile : {std::optional<std::string>("hls-aes128"),
                                                    std::optional<std::string>()}) {
    // A fresh copy each round: shortening the published reference itself would cut a second
    // character in the second round and spoil the comparison with its path below.
    CatalogRecord::FileRef single = published_;
    single.profile = profile;
    single.path.pop_back();  // the loader adds the final "/"
    const auto handle = HLSPlayerHandle::make(kClip, single, std::nullopt, access_, services);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->asset().url.ends_with("/manifest.m3u8"));
    EXPECT_FALSE(handle->loader().durationSeconds());
    EXPECT_EQ(handle->loader().publishedPrefix(), published_.path);
    const auto one = nlohmann::json::parse(media::testing::ffprobeJson(handle->asset().url));
    EXPECT_NEAR(std::stod(one["format"]["duration"].get<std::string>()), 8.0, 0.5);
  }
  EXPECT_TRUE(lines.lines.empty());
}

TEST_F(HLSPlayerHandleOnPostgres, AClipKeyThatCannotBeResolvedIsLogged) {
  Lines lines;
  // A clip that was never published, paired with a valid reference, so the key lookup is what
  // fails.
  const Uuid other = *Uuid::fromString("11111111-2222-4333-8444-555555555555");
  EXPECT_FALSE(HLSPlayerHandle::make(other, published_, 8.0, access_, lines.services(peer_->streaming().baseURL())));
  ASSERT_EQ(lines.lines.size(), 1u);
  EXPECT_TRUE(lines.lines[0].starts_with("[HLSPlayback] clip key resolve failed for " + other.toString() + ": "))
      << lines.lines[0];

  // Another user's catalog key opens nothing of this user's either.
  HLSPlaybackAccess wrongKey = access_;
  // The right length but other bytes than the master key; user, client and token stay correct, so
  // the key alone decides.
  wrongKey.catalogKey = crypto::SymmetricKey(std::vector<std::uint8_t>(32, 1));
  EXPECT_FALSE(HLSPlayerHandle::make(kClip, published_, 8.0, wrongKey, lines.services(peer_->streaming().baseURL())));
  // The collector is shared with the first attempt: one line from there and one from this.
  EXPECT_EQ(lines.lines.size(), 2u);
}

}  // namespace
}  // namespace vantorel::app
