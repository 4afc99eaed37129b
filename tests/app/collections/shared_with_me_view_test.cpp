// The "shared" page over the real service and the in-memory key store: the reload's order and
// its restart for another account, the first selection, removal failures shown on the page,
// re-securing with its notices and dimming, and the cards' duration text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <limits>

#include "collections_fixture.h"

#include "app/collections/shared_with_me_view.h"
#include "platform/foundation/base64.h"

namespace vantorel::app::testing {
namespace {

// Builds the page over the fixture's real service and store. Only re-securing is replaced, by a
// callback the test finishes by hand.
class SharedPageTest : public CollectionsFixture {
 protected:
  std::vector<catalogkit::VideoAsset> library;
  // The page's completion callback, held until a test calls it with success or failure; until then
  // the page stays busy.
  std::function<void(bool)> pendingResecure;
  int resecures = 0;

  std::unique_ptr<SharedWithMeView> page(const std::string& user = kOwner) {
    SharedWithMeView::Services s;
    s.collections = services(user);
    // Read at each call, so a test can change `library` after the page has been made.
    s.assets = [this] { return library; };
    s.previewsRoot = previewsRoot_;
    s.resecure = [this](CollectionsService&, const catalogkit::VideoAsset&, std::function<void(bool)> done) {
      ++resecures;
      pendingResecure = std::move(done);
    };
    return std::make_unique<SharedWithMeView>(std::move(s));
  }
  // Waits for all of the page's work to end. A failed ASSERT leaves only this helper; the calling
  // test goes on to its own checks.
  static void settle(SharedWithMeView& view) {
    ASSERT_TRUE(spinUntil([&] { return view.pendingOperations() == 0; }));
  }
  // Works on the key store directly as `user`, without a service or a page, to set up what another
  // account did.
  sync_core::CollectionKeyEngine engineOf(const std::string& user) {
    return sync_core::CollectionKeyEngine(store_->account(user), masterKeyOf(seedOf(user)), user);
  }
  // A published clip of the owner's shared into a new collection.
  std::pair<std::string, catalogkit::VideoAsset> sharedCollection(const std::string& name, const std::string& title,
                                                                  const std::string& scope = "manual") {
    auto clip = addClip(title + ".mov", std::nullopt);
    const auto ref = publishStub(kOwner, clip, "u-" + title);
    catalogkit::SyncFileRefs refs;
    refs.hlsProxy = ref;
    // The published reference must be in the catalog before the clip is shared, since a clip
    // without a stream is not shared.
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    // A service of its own, apart from the page's, so the page learns of the collection only
    // through its reload.
    auto owner = serviceOf(kOwner);
    const auto id = *awaitValue<std::optional<std::string>>(
        [&](auto done) { owner->createCollection(name, scope, std::nullopt, done); });
    awaitValue<CollectionsService::ShareOutcome>([&](auto done) { owner->shareClips({clip}, previewsRoot_, id, done); });
    return {id, clip};
  }
};

// Alps is created second yet listed first, so the rows don't follow the order of creation, and the
// first row is the one selected.
TEST_F(SharedPageTest, ReloadSelectsTheFirstCollectionAndLoadsItsClips) {
  const auto [beach, clip] = sharedCollection("Beach", "Waves");
  sharedCollection("Alps", "Snow");
  auto view = page();
  view->reload(account(kOwner));
  settle(*view);
  ASSERT_EQ(view->collectionRows().size(), 2);
  EXPECT_EQ(view->collectionRows()[0].toMap()["name"].toString(), "Alps");
  EXPECT_EQ(view->collectionRows()[0].toMap()["subtitle"].toString(), "Shared by you");
  ASSERT_TRUE(view->selectedCollectionID().has_value());
  EXPECT_EQ(view->collectionRows()[0].toMap()["collectionID"].toString().toStdString(), *view->selectedCollectionID());
  ASSERT_EQ(view->clipCards().size(), 1);
  EXPECT_EQ(view->clipCards()[0].toMap()["title"].toString(), "Snow");

  // A second reload keeps the selection.
  view->selectCollection(QString::fromStdString(beach));
  settle(*view);
  view->reload(account(kOwner));
  settle(*view);
  // Beach is the second row, so this result can't come from selecting the first row again.
  EXPECT_EQ(view->selectedCollectionID(), beach);
}

// The collection has scope "library", so a reload adds published clips from the library. With
// nothing to add one refresh is enough; after an addition a second one brings in the new clip,
// giving two refreshes and two cards.
TEST_F(SharedPageTest, AutoAddThatAddsRefreshesTwiceAndNoneOnce) {
  sharedCollection("Everything", "First", "library");
  // The store lives through both passes, so the pass that adds nothing must come first.
  for (bool newClip : {false, true}) {
    SCOPED_TRACE(newClip);
    library.clear();
    if (newClip) {
      auto extra = addClip("Second.mov", std::nullopt);
      const auto ref = publishStub(kOwner, extra, "u-2");
      catalogkit::SyncFileRefs refs;
      refs.hlsProxy = ref;
      catalog_->updateSyncFiles(extra.id(), *refs.jsonString());
      library.push_back(extra);
    }
    auto view = page();
    int refreshes = 0;
    QObject::connect(&view->service(), &CollectionsService::isRefreshingChanged, [&] {
      // The signal reports a change in either direction; counting only the changes to true gives
      // one per refresh.
      if (view->service().isRefreshing()) ++refreshes;
    });
    view->reload(account(kOwner));
    settle(*view);
    EXPECT_EQ(refreshes, newClip ? 2 : 1);
    EXPECT_EQ(view->clipCards().size(), newClip ? 2 : 1);
  }
}

TEST_F(SharedPageTest, AnotherAccountRerunsAndTheOldRunEnds) {
  sharedCollection("Owner's", "Mine");
  auto view = page();
  // Slow the first account's refresh so that the second run begins while it is under way.
  std::atomic<bool> hold{true};
  // Blocks only the owner's fetch, and off this thread, which has to go on to the second reload
  // and then release it. That is why `hold` is atomic. The other account's run passes straight
  // through.
  store_->setHook([&](const std::string& user, std::string_view op) {
    if (user == kOwner && op == "fetchCollections")
      while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  view->reload(account(kOwner));
  view->reload(account(kUserB));
  hold = false;
  settle(*view);
  // The hook refers to the local `hold`, so it is removed before the test ends.
  store_->setHook({});
  // One run gave up: the owner's, which found that the account had changed. Its rows must not
  // appear in the second account's page.
  EXPECT_EQ(view->endedRuns(), 1);
  EXPECT_EQ(view->service().userId(), kUserB);
  EXPECT_TRUE(view->collectionRows().isEmpty());
  EXPECT_TRUE(view->showsNothingShared());
  EXPECT_FALSE(view->selectedCollectionID().has_value());

  // Signed out: no engine, nothing loaded.
  view->reload(CollectionsAccount{std::nullopt, nullptr, std::nullopt});
  settle(*view);
  EXPECT_FALSE(view->configured());
}

// Another account signing in on the open page sees its own collections, never the selection
// (and the clips) of the account before it.
TEST_F(SharedPageTest, AnotherAccountStartsWithoutThePreviousAccountsSelection) {
  sharedCollection("Owner's", "Mine");
  auto view = page();
  view->reload(account(kOwner));
  settle(*view);
  // Makes sure there is a selection with a clip to lose, or the empty checks below would prove
  // nothing.
  ASSERT_TRUE(view->selectedCollectionID().has_value());
  ASSERT_EQ(view->clipCards().size(), 1);

  view->reload(account(kUserB));
  settle(*view);
  EXPECT_EQ(view->service().userId(), kUserB);
  EXPECT_FALSE(view->selectedCollectionID().has_value());
  EXPECT_TRUE(view->clipCards().isEmpty());
  EXPECT_FALSE(view->hasSelection());
}

// Takes one clip through the outcomes in turn: no source in the library, busy, success, failure.
TEST_F(SharedPageTest, ResecureNoticesAndDimming) {
  const auto [id, clip] = sharedCollection("Trip", "Harbour");
  auto view = page();
  view->reload(account(kOwner));
  settle(*view);
  ASSERT_TRUE(view->selectedIsOwned());
  const QString clipId = QString::fromStdString(clip.id().toLowerString());

  // Not in this machine's library: only the notice.
  view->beginResecure(clipId);
  EXPECT_EQ(view->notice(), SharedWithMeView::kNoSourceText);
  EXPECT_FALSE(view->resecureBusy());
  EXPECT_EQ(resecures, 0);

  library = {clip};
  view->beginResecure(clipId);
  EXPECT_TRUE(view->resecureBusy());
  // Starting a re-secure clears the notice left by the attempt before.
  EXPECT_FALSE(view->notice().has_value());
  EXPECT_TRUE(view->clipCards()[0].toMap()["dimmed"].toBool());
  // Ignored while the first is pending, so the service is called once and the stored callback is
  // still the first one's.
  view->beginResecure(clipId);  // one at a time
  EXPECT_EQ(resecures, 1);
  pendingResecure(true);
  settle(*view);
  EXPECT_EQ(view->notice(), "Re-secured “Harbour” — members now stream the new key.");
  EXPECT_FALSE(view->clipCards()[0].toMap()["dimmed"].toBool());

  // A failure without a service text.
  view->beginResecure(clipId);
  pendingResecure(false);
  settle(*view);
  // The callback carries only a bool, so without an error text from the service the page falls
  // back on its own.
  EXPECT_EQ(view->notice(), SharedWithMeView::kResecureFailedText);
}

TEST_F(SharedPageTest, AFailedRemovalIsShownAndTheClipStays) {
  const auto [id, clip] = sharedCollection("Trip", "Harbour");
  auto view = page();
  view->reload(account(kOwner));
  settle(*view);
  const QString clipId = QString::fromStdString(clip.id().toLowerString());
  // Only the deletion fails; the other store operations still work, and the exception's text ends
  // up in the notice.
  store_->setHook([](const std::string&, std::string_view op) {
    if (op == "deleteClip") throw std::runtime_error("down");
  });
  view->removeClip(clipId);
  settle(*view);
  // With the hook gone, the same removal succeeds, so the failed attempt left the clip in a state
  // that can be retried.
  store_->setHook({});
  EXPECT_EQ(view->notice(), "Couldn't remove the clip: down");
  EXPECT_EQ(view->clipCards().size(), 1);
  view->removeClip(clipId);
  settle(*view);
  EXPECT_TRUE(view->clipCards().isEmpty());

  // In a collection shared with the user nothing can be removed or re-secured.
  const auto theirs = engineOf(kUserB).createCollection("B's", "manual", std::nullopt);
  // Adding a member takes their public key, decoded from the store's base64 text, so the other
  // account can share with the owner.
  engineOf(kUserB).addMember(kOwner, *base64Decode(store_->account(kUserB)->fetchPublicKey(kOwner)->publicKey), theirs);
  view->reload(account(kOwner));
  settle(*view);
  // A reload keeps the selection on the owner's collection, so the shared one has to be chosen
  // explicitly.
  view->selectCollection(QString::fromStdString(theirs));
  settle(*view);
  EXPECT_FALSE(view->selectedIsOwned());
}

// Seconds are rounded first and split afterwards: 59.5 becomes 60 and so "1:00", never "0:60".
// Minutes don't roll over into hours: 3725 is 62 × 60 + 5, "62:05". NaN, infinity and values too
// large for an integer give "0:00".
TEST(SharedClipCard, DurationText) {
  struct Row {
    double seconds;
    const char* text;
  };
  for (const Row& row : {Row{0, "0:00"}, Row{59.4, "0:59"}, Row{59.5, "1:00"}, Row{3725, "62:05"},
                         Row{std::numeric_limits<double>::quiet_NaN(), "0:00"},
                         Row{std::numeric_limits<double>::infinity(), "0:00"}, Row{1e300, "0:00"}})
    EXPECT_EQ(SharedWithMeView::durationText(row.seconds), row.text) << row.seconds;
}

}  // namespace
}  // namespace vantorel::app::testing
