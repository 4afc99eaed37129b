// The shared clip's player with a scripted player: one re-mint after the current item fails,
// resuming exactly where the observer last reported, the stop after a second failure, and the
// teardown; the sheet's one opening and its checks of the clip's ids.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/collections/shared_clip_player.h"
#include "fake_media_player.h"
#include "wait_for.h"

namespace vantorel::app {
namespace {

using testing::FakeMediaPlayer;
using testing::waitFor;

// A session that counts resets and keeps each item it hands out. Since every item has the same
// URL, the tests tell them apart by pointer: items[0] is the first mint, items[1] the one after a
// failure, and items.size() is the number of mints.
class CountingSession final : public StreamSession {
 public:
  void resetSession() override { ++resets; }
  MediaItemPtr makeItem() override {
    items.push_back(media::playback::MediaItem::stream("http://127.0.0.1:9/t/clip/manifest.m3u8", "http://127.0.0.1:9"));
    return items.back();
  }
  std::string clipID() const override { return "clip"; }
  int resets = 0;
  std::vector<MediaItemPtr> items;
};

// The order of members matters. The controller's initialiser needs `session` and assigns `fake`
// through the callback, so both are declared before it; a `fake` declared later would be
// initialised after that assignment. The callback captures `this`, so a Rig must stay where it was
// built.
struct Rig {
  std::shared_ptr<CountingSession> session = std::make_shared<CountingSession>();
  std::shared_ptr<FakeMediaPlayer> fake;
  std::unique_ptr<SharedClipPlayerController> controller = std::make_unique<SharedClipPlayerController>(
      session, [this](MediaItemPtr item) { return fake = std::make_shared<FakeMediaPlayer>(item); });
  // For checks that nothing happens: there is no condition to wait for, so pending events get one
  // pass and the state is compared afterwards.
  void drain() { QCoreApplication::processEvents(); }
};

// Building the controller is enough to start playback. The whole list of calls is compared, so a
// stray "replace" or "seek" at the start would fail here too.
TEST(SharedClipPlayerController, StartsPlayingWithAQuarterSecondObserver) {
  Rig rig;
  ASSERT_EQ(rig.session->items.size(), 1u);
  EXPECT_EQ(rig.fake->currentItem(), rig.session->items[0]);
  EXPECT_EQ(rig.fake->intervals, std::vector<double>{0.25});
  EXPECT_EQ(rig.fake->calls, std::vector<std::string>{"play"});
}

// The bound is strict: a report of 3.0 is resumed, while 0.4 and exactly 0.5 start from the
// beginning, as does a clip that never reported. Each row needs its own Rig because a controller
// re-mints only once.
TEST(SharedClipPlayerController, FirstFailureReMintsAndResumesOnlyPastHalfASecond) {
  struct Row {
    const char* name;
    std::optional<double> reported;
    bool seeks;
  };
  for (const Row& row : {Row{"at 3.0", 3.0, true}, Row{"at 0.4", 0.4, false}, Row{"at 0.5", 0.5, false},
                         Row{"no report", std::nullopt, false}}) {
    SCOPED_TRACE(row.name);
    Rig rig;
    if (row.reported) rig.fake->reportTime(*row.reported);
    // Drops the "play" made during construction, so that the lists below hold only what the retry
    // did.
    rig.fake->calls.clear();
    rig.fake->fail();
    ASSERT_TRUE(waitFor([&] { return rig.controller->didRetryStream(); }));
    EXPECT_EQ(rig.session->resets, 1);
    ASSERT_EQ(rig.session->items.size(), 2u);
    // The "replace" in the call list and this item together show that the existing player took
    // over the new item.
    EXPECT_EQ(rig.fake->currentItem(), rig.session->items[1]);
    EXPECT_FALSE(rig.controller->playbackFailed());
    if (row.seeks) {
      ASSERT_EQ(rig.fake->seeks.size(), 1u);
      EXPECT_EQ(rig.fake->seeks[0].seconds, 3.0);
      // Zero tolerance on both sides asks for exactly the reported second.
      EXPECT_EQ(rig.fake->seeks[0].before, 0);
      EXPECT_EQ(rig.fake->seeks[0].after, 0);
      // Seeking must follow the replacement, or it would move the failed item, and must precede
      // play, or the clip would briefly run from its start.
      EXPECT_EQ(rig.fake->calls, (std::vector<std::string>{"replace", "seek", "play"}));
    } else {
      EXPECT_TRUE(rig.fake->seeks.empty());
      EXPECT_EQ(rig.fake->calls, (std::vector<std::string>{"replace", "play"}));
    }
  }
}

TEST(SharedClipPlayerController, SecondFailureStopsForGoodAndOldItemsAreIgnored) {
  Rig rig;
  // Kept now because currentItem() gives the second item after the re-mint, and the late failure
  // below has to name the first.
  const MediaItemPtr first = rig.fake->currentItem();
  rig.fake->fail();
  ASSERT_TRUE(waitFor([&] { return rig.controller->didRetryStream(); }));
  // The replaced item failing late changes nothing.
  rig.fake->fail(first);
  rig.drain();
  // Had the old item's failure counted, it would have been the second one and would have stopped
  // playback.
  EXPECT_FALSE(rig.controller->playbackFailed());
  EXPECT_EQ(rig.session->items.size(), 2u);

  // A position far past half a second shows that the stop doesn't depend on where the clip was:
  // even a resumable clip gets no third item.
  rig.fake->reportTime(20.0);
  rig.fake->calls.clear();
  rig.fake->fail();
  ASSERT_TRUE(waitFor([&] { return rig.controller->playbackFailed(); }));
  EXPECT_EQ(rig.session->items.size(), 2u);  // no third item
  EXPECT_EQ(rig.session->resets, 1);
  // The player stays as it is under the overlay: neither paused nor emptied.
  EXPECT_TRUE(rig.fake->calls.empty());
  // The stop is a state of the controller, not a command to the player, so the fake still counts
  // as playing.
  EXPECT_TRUE(rig.fake->isPlaying());
  // Once stopped, a further failure must not start another round of minting.
  rig.fake->fail();
  rig.drain();
  EXPECT_EQ(rig.session->items.size(), 2u);
}

// The teardown runs after a retry, so it also covers observers as they stand once the item has
// been replaced.
TEST(SharedClipPlayerController, TeardownRemovesObserversPausesAndEmpties) {
  Rig rig;
  rig.fake->fail();
  ASSERT_TRUE(waitFor([&] { return rig.controller->didRetryStream(); }));
  auto fake = rig.fake;
  fake->calls.clear();
  // Destroying the controller is the teardown; the fake outlives it through the shared pointers
  // held here.
  rig.controller.reset();
  EXPECT_EQ(fake->timeObserverCount(), 0u);
  EXPECT_EQ(fake->failureObserverCount(), 0u);
  // Pause comes first, then the replacement with no item, which is why currentItem() is null
  // below.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"pause", "replace"}));
  EXPECT_EQ(fake->currentItem(), nullptr);
  // A failure queued before the teardown reaches nobody.
  rig.drain();
}

// A clip that passes every id check: lower-case UUIDs for clip and owner and a plain upload id.
// Tests change single fields of it to get a bad one.
sync_core::SharedClip sharedClip() {
  sync_core::SharedClip clip;
  clip.clipID = "0b7f3c1e-2d4a-4e5f-8a6b-9c0d1e2f3a4b";
  clip.collectionID = "c1";
  clip.ownerUserId = "5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";
  clip.meta.title = "Harbour";
  clip.meta.durationSeconds = 42.5;
  clip.meta.uploadID = "u-1";
  clip.meta.profile = "hls-aes128-abr";
  return clip;
}

// Records what the sheet asks of its opener. The lambdas point back to the rig, so it is declared
// before the sheet in each test and is destroyed after it.
struct SheetRig {
  std::vector<sync_core::CatalogRecord::FileRef> references;
  std::vector<double> durations;
  std::vector<std::string> ids;
  bool answer = true;
  std::shared_ptr<FakeMediaPlayer> fake;
  SharedClipPlayerSheet::Services services() {
    SharedClipPlayerSheet::Services s;
    s.open = [this](const Uuid& id, const sync_core::CatalogRecord::FileRef& ref, double duration, auto done) {
      ids.push_back(id.toLowerString());
      references.push_back(ref);
      durations.push_back(duration);
      // Answers inside the call, so a test can check the sheet's state right after openStream()
      // without waiting. A null session stands for a stream that could not be opened.
      done(answer ? std::make_shared<CountingSession>() : nullptr);
    };
    s.makePlayer = [this](MediaItemPtr item) { return fake = std::make_shared<FakeMediaPlayer>(item); };
    return s;
  }
};

TEST(SharedClipPlayerSheet, OpensOnceWithThePublishedPrefixAndTheProfile) {
  SheetRig rig;
  SharedClipPlayerSheet sheet(sharedClip(), nullptr, nullptr, rig.services());
  EXPECT_EQ(sheet.state(), SharedClipPlayerSheet::State::loading);
  sheet.openStream();
  ASSERT_EQ(sheet.state(), SharedClipPlayerSheet::State::playing);
  ASSERT_NE(sheet.controller(), nullptr);
  ASSERT_EQ(rig.references.size(), 1u);
  const auto& ref = rig.references[0];
  // The prefix is "proxies/", then owner id, clip id and upload id, each followed by a slash.
  EXPECT_EQ(ref.path, "proxies/5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f/0b7f3c1e-2d4a-4e5f-8a6b-9c0d1e2f3a4b/u-1/");
  // The shared clip supplies no hash, size, fingerprint or device, so the reference leaves them
  // empty; only the profile and the duration come from its metadata.
  EXPECT_EQ(ref.sha256, "");
  EXPECT_EQ(ref.size, 0);
  EXPECT_EQ(ref.backend, "tigris");
  EXPECT_EQ(ref.profile, "hls-aes128-abr");
  EXPECT_FALSE(ref.fingerprint.has_value());
  EXPECT_FALSE(ref.generatorDeviceId.has_value());
  EXPECT_EQ(rig.durations, std::vector<double>{42.5});
  // Running the task again makes nothing.
  sheet.openStream();
  EXPECT_EQ(rig.references.size(), 1u);

  SheetRig refused;
  refused.answer = false;
  SharedClipPlayerSheet failed(sharedClip(), nullptr, nullptr, refused.services());
  failed.openStream();
  // A refusal is final as well: the second openStream() below makes no new request.
  EXPECT_EQ(failed.state(), SharedClipPlayerSheet::State::failed);
  failed.openStream();
  EXPECT_EQ(refused.references.size(), 1u);
}

TEST(SharedClipPlayerSheet, IdsThatCannotFormAPrefixFailWithoutOpening) {
  struct Row {
    const char* name;
    // Changes one field of an otherwise valid clip, so a failing row points at that field alone.
    std::function<void(sync_core::SharedClip&)> spoil;
  };
  const Row rows[] = {
      {"clip id not a UUID", [](auto& c) { c.clipID = "not-a-uuid"; }},
      {"clip id upper case", [](auto& c) { c.clipID = "0B7F3C1E-2D4A-4E5F-8A6B-9C0D1E2F3A4B"; }},
      {"owner with a slash", [](auto& c) { c.ownerUserId = "../5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f"; }},
      {"upload id climbing", [](auto& c) { c.meta.uploadID = ".."; }},
      {"upload id with a separator", [](auto& c) { c.meta.uploadID = "u/../../x"; }},
      {"upload id empty", [](auto& c) { c.meta.uploadID = ""; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto clip = sharedClip();
    row.spoil(clip);
    SheetRig rig;
    SharedClipPlayerSheet sheet(clip, nullptr, nullptr, rig.services());
    sheet.openStream();
    EXPECT_EQ(sheet.state(), SharedClipPlayerSheet::State::failed);
    // The rig would have answered with a session, so the failed state can only come from the check
    // made before opening.
    EXPECT_TRUE(rig.references.empty());
  }
}

}  // namespace
}  // namespace vantorel::app
