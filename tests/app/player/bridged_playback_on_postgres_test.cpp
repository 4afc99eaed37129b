// A clip published over real PostgreSQL and the streaming stand-in, opened
// through its playback handle and played by the engine through the handle's
// bridge: the handle's stream session, and an upstream that stops mid-playback
// failing that item within a bounded wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "app/backend/supabase_collection_key_backend.h"
#include "app/media/hls_player_handle.h"
#include "app/player/video_player_model.h"
#include "backend_peer.h"
#include "media_fixtures.h"
#include "platform/media/playback/playback_engine.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_publish_pipeline.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using media::playback::ManualClock;
using media::playback::MediaItemPtr;
using media::playback::PlaybackEngine;
using vantorel::testing::BackendPeer;

const std::string kUser = "0c000000-0000-4000-8000-00000000000c";
const Uuid kClip = *Uuid::fromString("5B6C7D8E-9FA0-4B1C-8D2E-3F4A5B6C7D8E");
constexpr double kSeconds = 12.0;
constexpr const char* kSessionPath = "/api/v2/proxy/playback-session";
constexpr const char* kSegmentPath = "/api/v2/proxy/segment";

// Byte i is 5 * i + 9, from 9 at i = 0 to 164 at i = 31, so nothing wraps. The publishing key
// engine and the handle's catalogKey both call this and so hold equal keys.
crypto::SymmetricKey masterKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(5 * i + 9);
  return crypto::SymmetricKey(raw);
}

// What the engine showed and said, from its threads.
class Recorder final : public media::playback::VideoSink {
 public:
  // Runs on an engine thread. The count and the time change under the mutex that waitFor's
  // predicates run under, so a predicate sees both or neither.
  void present(std::shared_ptr<const media::playback::VideoFrame> frame) override {
    std::lock_guard lock(mutex_);
    lastShown_ = frame->seconds;
    ++shown_;
    changed_.notify_all();
  }
  // The handlers capture a bare `this`, so the recorder has to outlive the engine that was given
  // them.
  media::playback::PlaybackEvents events() {
    media::playback::PlaybackEvents e;
    e.playedToEnd = [this](const MediaItemPtr& item) {
      std::lock_guard lock(mutex_);
      ended_.push_back(item);
      changed_.notify_all();
    };
    // The item and its error are pushed under one lock, so failed_[i] and errors_[i] belong
    // together.
    e.failedToPlayToEnd = [this](const MediaItemPtr& item, const media::MediaError& error) {
      std::lock_guard lock(mutex_);
      failed_.push_back(item);
      errors_.push_back(error);
      changed_.notify_all();
    };
    return e;
  }
  // Whether `done` held within the wait.
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, done);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int shown_ = 0;
  double lastShown_ = -1;
  std::vector<MediaItemPtr> ended_;
  std::vector<MediaItemPtr> failed_;
  std::vector<media::MediaError> errors_;
};

class BridgedPlaybackOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip ends SetUp here, but TearDown still runs, so it has to cope with an engine_ that was
    // never made.
    if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
    peer_ = std::make_unique<BackendPeer>();
    peer_->reset();
    const std::string token = peer_->tokenFor(kUser);
    // The token is captured by value because the client keeps the lambda after SetUp's locals are
    // gone.
    auto client = std::make_shared<sync_core::HLSCloudClient>(peer_->streaming().baseURL(), [token] { return token; });
    auto keys = std::make_shared<sync_core::CollectionKeyEngine>(
        std::make_unique<SupabaseCollectionKeyBackend>(peer_->clientFor(kUser), kUser), masterKey(), kUser);
    const fs::path clip = media::testing::makePatternClip(dir_ / "clip.mp4", kSeconds, "320x240", "ultrafast", true);
    // Short segments, so that most of the clip is still to be fetched when
    // the upstream stops.
    sync_core::HLSPublishPipeline pipeline(client, keys, 2.0, dir_.path());
    auto published = pipeline.publish(clip, kClip.toString(), "device-1", std::nullopt, std::nullopt);
    // 12 s cut at 2.0 s gives about six segments. Asking for five leaves room for where the cuts
    // fall and still leaves most of the clip to fetch after the first second.
    ASSERT_GE(published.segmentCount, 5);

    HLSPlaybackAccess access;
    // Going through Uuid gives the id the spelling that toString produces, whatever the spelling
    // of the constant.
    access.userId = Uuid::fromString(kUser)->toString();
    access.rest = peer_->clientFor(kUser);
    access.accessToken = [token](std::stop_token) { return token; };
    access.catalogKey = masterKey();
    handle_ = HLSPlayerHandle::make(kClip, published.ref, kSeconds, access,
                                    {peer_->streaming().baseURL(), [](const std::string&) {}});
    ASSERT_TRUE(handle_);
  }

  // The engine goes first, which ends its reads. The hooks still waiting must be released before
  // the members are destroyed: stallReleased_ and stallMutex_ are declared after peer_ and so go
  // before it.
  void TearDown() override {
    engine_.reset();
    releaseStalled();
  }

  // The read timeout of 800 ms is what bounds the case in which segment requests get no answer.
  // Sink and events come from the same recorder, so recorder_ must already be the one the test
  // will look at.
  std::unique_ptr<PlaybackEngine> makeEngine() {
    media::playback::PlaybackOptions options;
    options.clock = clock_;
    options.streamReadTimeout = std::chrono::milliseconds(800);
    return std::make_unique<PlaybackEngine>(recorder_, recorder_->events(), options);
  }

  // Counts over the peer's whole request log, so callers compare it with an earlier count and not
  // with zero.
  long requestsTo(const std::string& path) const {
    const auto all = peer_->streaming().requests();
    return std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; });
  }

  // From now on segment requests wait, unanswered, until released.
  void stallSegments() {
    // The hook blocks whichever thread calls it. Paths other than the segment path return at once,
    // so session requests still get their answer.
    peer_->streaming().setRequestHook([this](const std::string&, const std::string& path) {
      if (path != kSegmentPath) return;
      std::unique_lock lock(stallMutex_);
      // The predicate makes a release that came before the wait count as well: with released_
      // already true the request passes straight through.
      stallReleased_.wait(lock, [this] { return released_; });
    });
  }
  // released_ stays true afterwards, so a later stall blocks nothing until a test sets it back to
  // false.
  void releaseStalled() {
    {
      std::lock_guard lock(stallMutex_);
      released_ = true;
    }
    stallReleased_.notify_all();
  }

  media::testing::TempDir dir_;
  std::unique_ptr<BackendPeer> peer_;
  std::shared_ptr<HLSPlayerHandle> handle_;
  std::mutex stallMutex_;
  std::condition_variable stallReleased_;
  bool released_ = false;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<PlaybackEngine> engine_;  // last: its reads end before the bridge and the peer go
};

TEST_F(BridgedPlaybackOnPostgres, TheHandlesSessionMakesItemsOfItsBridgeAndResetsItsPlaybackSession) {
  const auto session = streamSessionOf(handle_);
  ASSERT_TRUE(session);
  // kClip is written in capitals, yet the session gives its id in lower case.
  EXPECT_EQ(session->clipID(), kClip.toLowerString());

  const MediaItemPtr first = session->makeItem();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind(), media::playback::MediaItem::Kind::stream);
  EXPECT_EQ(first->source(), handle_->asset().url);
  EXPECT_TRUE(first->source().starts_with(first->origin() + "/")) << "origin " << first->origin();
  EXPECT_TRUE(first->origin().starts_with("http://127.0.0.1:"));

  // Taken before anything plays, so sessions minted earlier do not matter and the checks below
  // compare differences.
  const long minted = requestsTo(kSessionPath);
  engine_ = makeEngine();
  engine_->replaceCurrentItem(first);
  // shown_ is never reset in this test, so the thresholds rise with the items: above 0, above 1,
  // above 2. The clock stands still and play() is not called, so a higher count has to come from
  // the newly set item's first picture.
  ASSERT_TRUE(recorder_->waitFor([&] { return recorder_->shown_ > 0; })) << "no picture through the bridge";
  EXPECT_EQ(requestsTo(kSessionPath), minted + 1);

  // Another item reuses the cached session; after a reset the next one mints.
  const MediaItemPtr second = session->makeItem();
  EXPECT_NE(second, first);
  engine_->replaceCurrentItem(second);
  ASSERT_TRUE(recorder_->waitFor([&] { return recorder_->shown_ > 1; }));
  EXPECT_EQ(requestsTo(kSessionPath), minted + 1);
  // Drops the cached session but leaves the item on screen alone. The next item is the one that
  // causes the second mint.
  session->resetSession();
  engine_->replaceCurrentItem(session->makeItem());
  ASSERT_TRUE(recorder_->waitFor([&] { return recorder_->shown_ > 2; }));
  EXPECT_EQ(requestsTo(kSessionPath), minted + 2);
  // Engine threads write failed_, so it is read under the recorder's lock even at the end.
  std::lock_guard lock(recorder_->mutex_);
  EXPECT_TRUE(recorder_->failed_.empty());
}

TEST_F(BridgedPlaybackOnPostgres, AnUpstreamThatStopsFailsThatItemInABoundedWait) {
  struct Case {
    const char* how;
    std::function<void()> stop;
  };
  // The two cases fail in different ways: the first gets an error answer at once, the second gets
  // silence and depends on streamReadTimeout.
  const Case cases[] = {
      {"the service answers 503", [this] { peer_->streaming().setConfigured(false); }},
      {"segment requests go unanswered", [this] { stallSegments(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    engine_.reset();  // the previous case's stalled read ends here
    releaseStalled();
    peer_->streaming().setRequestHook({});
    peer_->streaming().setConfigured(true);
    {
      std::lock_guard lock(stallMutex_);
      released_ = false;
    }
    // The old engine is already gone, so nothing calls into the recorder replaced here. With the
    // old one, counts and failures from the previous case would satisfy this case's waits at once.
    recorder_ = std::make_shared<Recorder>();
    clock_->set(0);

    engine_ = makeEngine();
    const MediaItemPtr item = streamSessionOf(handle_)->makeItem();
    engine_->replaceCurrentItem(item);
    engine_->play();
    ASSERT_TRUE(recorder_->waitFor([&] { return recorder_->shown_ > 0; })) << "no picture through the bridge";
    // Waiting for a picture near 1.0 s proves that playback was running through the bridge before
    // the upstream stops.
    clock_->set(1.0);
    ASSERT_TRUE(recorder_->waitFor([&] { return recorder_->lastShown_ >= 0.9; }));

    c.stop();
    // 13 s lies past the end of the 12 s clip, so what is already buffered cannot satisfy the
    // engine: it has to ask for segments that the upstream no longer delivers.
    clock_->set(kSeconds + 1);
    // Waiting for either outcome lets a clip that wrongly plays to its end fail the checks below
    // at once, without using up the 30 s limit.
    ASSERT_TRUE(recorder_->waitFor([&] { return !recorder_->failed_.empty() || !recorder_->ended_.empty(); }))
        << "neither failed nor ended";
    std::lock_guard lock(recorder_->mutex_);
    ASSERT_EQ(recorder_->failed_.size(), 1u);
    EXPECT_EQ(recorder_->failed_[0], item);
    EXPECT_EQ(recorder_->errors_[0].code(), media::MediaError::Code::readFailed) << recorder_->errors_[0].what();
    EXPECT_TRUE(recorder_->ended_.empty());
    // The last picture has to lie before 11 s, which shows that the failure came during playback
    // and not at the clip's end.
    EXPECT_LT(recorder_->lastShown_, kSeconds - 1);
  }
}

}  // namespace
}  // namespace vantorel::app
