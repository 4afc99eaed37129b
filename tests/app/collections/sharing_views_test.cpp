// The sharing views on screen over the real service, the in-memory key store and the streaming
// stand-in: the share sheet through look-up, fingerprint check, add, group and share; its
// not-found, saved and failed look-ups; the "shared" page with its cards, re-secure confirmation
// and player sheet; the player sheet's loading, failed and stopped states.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "collections_fixture.h"
#include "fake_media_player.h"

#include "app/account/backend_configuration.h"
#include "app/collections/share_to_collection_sheet.h"
#include "app/collections/shared_clip_player.h"
#include "app/collections/shared_with_me_view.h"
#include "app/shell/app_state.h"
#include "platform/foundation/base64.h"
#include "qml_screen.h"
#include "view_fetch_recorder.h"

namespace vantorel::app::testing {
namespace {

// Turns a bare view name into the URL of its QML file in the application's resources.
QString view(const char* name) { return QStringLiteral("qrc:/Vantorel/qml/collections/%1.qml").arg(QLatin1String(name)); }

// Shows real QML views over real models. `state` belongs to the fixture, so it outlives the
// screens, which are locals of the tests.
class SharingViewsTest : public CollectionsFixture {
 protected:
  AppState state;

  // Loads the view first and hands it the model through a property afterwards. The screen doesn't
  // own the model, so tests declare the model before the screen, which is then destroyed first.
  std::unique_ptr<QmlScreen> show(const char* name, const char* property, QObject* model, QSize size) {
    auto screen = std::make_unique<QmlScreen>(view(name), &state, QmlScreen::ContextObjects{}, size);
    screen->root()->setProperty(property, QVariant::fromValue(model));
    // The pages lie on the window's dark backdrop in the application.
    screen->window()->setColor(QColor(13, 13, 13));
    // Waits for a frame drawn with the model in place, so that items can be looked up as soon as
    // this returns.
    EXPECT_TRUE(screen->nextFrame());
    return screen;
  }
  // An item that doesn't exist counts as not shown, so a negative check holds both for a hidden
  // item and for one never created. isVisible() also takes hidden parents into account.
  static bool shown(QmlScreen& screen, const QString& name) {
    QQuickItem* item = screen.item(name);
    return item && item->isVisible();
  }
  static QString textOf(QmlScreen& screen, const QString& name) { return screen.require(name)->property("text").toString(); }
  // The click gives the field the focus that the key events need. Each character goes through
  // Latin-1, so `text` has to stay within it.
  static void type(QmlScreen& screen, const QString& field, const QString& text) {
    screen.clickWhenStill(field + "Input");
    for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
  }
  // Writes straight to the key store as the owner; a sheet sees the collection once it loads.
  std::string makeCollection(const std::string& name) {
    return sync_core::CollectionKeyEngine(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner)
        .createCollection(name, "manual", std::nullopt);
  }
  // A clip with a published stream recorded in the catalog, which sharing needs. Tests use plain
  // addClip() where a clip without a stream will do.
  catalogkit::VideoAsset publishedClip(const std::string& name) {
    auto clip = addClip(name, std::nullopt);
    catalogkit::SyncFileRefs refs;
    // An upload id as the publisher makes them, a lower-case UUID: the page takes no poster
    // (nor stream) of a clip whose sealed upload id is anything else.
    const std::string upload = Uuid::random().toLowerString();
    refs.hlsProxy = publishStub(kOwner, clip, upload);
    catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    return clip;
  }
};

// Follows one sheet from start to finish. Each step relies on the one before: the look-up gives a
// key to verify, the verified key gives a member, and the member makes a group possible.
TEST_F(SharingViewsTest, ShareSheetScreenshotsThroughLookUpCheckAddGroupAndShare) {
  makeCollection("Beach");
  // Registers the address, so that the look-up below finds an account.
  peer_.addAccount("b@example.com", kUserB);
  const auto published = publishedClip("pub.mov");
  // Has no published stream, so the summary at the end counts it as not shared yet, next to the
  // one clip that is shared.
  const auto raw = addClip("raw.mov", std::nullopt);
  ShareToCollectionSheet sheet({published, raw}, previewsRoot_, std::nullopt, services(kOwner));
  sheet.loadOnAppear(account(kOwner));
  // Loading ends before the view is made, so its first frame already lists the collection.
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0; }));

  auto screen = show("ShareToCollectionSheet", "sheet", &sheet, QSize(560, 760));
  EXPECT_EQ(textOf(*screen, "shareSheetTitle"), "Share 2 clips");
  EXPECT_TRUE(shown(*screen, "shareCollectionRow_0"));
  EXPECT_TRUE(shown(*screen, "shareButton"));
  EXPECT_FALSE(shown(*screen, "shareSheetSignIn"));
  // Both buttons start disabled, as neither an address nor a group name has been typed.
  EXPECT_FALSE(screen->require("lookUpButton")->isEnabled());
  EXPECT_FALSE(screen->require("saveGroupButton")->isEnabled());
  screen->screenshot("share_sheet");

  // The spaces are deliberate: the model keeps the text as typed, while the look-up and the
  // panel's title use the address without them.
  type(*screen, "inviteEmail", " b@example.com ");
  EXPECT_EQ(sheet.inviteEmail(), " b@example.com ");
  screen->clickWhenStill("lookUpButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "verificationPanel"); }));
  EXPECT_FALSE(shown(*screen, "inviteBlock"));
  EXPECT_EQ(textOf(*screen, "verifyTitle"), "Verify b@example.com");
  // Only the length of the printed fingerprint is checked, here and in the member's row; the key
  // itself is not compared.
  EXPECT_EQ(textOf(*screen, "inviteeFingerprint").size(), 29);
  EXPECT_TRUE(shown(*screen, "inviteeQR"));
  // The user's own code stays hidden until the toggle is clicked, while the invitee's is there
  // from the start.
  EXPECT_FALSE(shown(*screen, "myQR"));
  screen->clickWhenStill("myQRToggle");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "myQR"); }));
  screen->screenshot("share_sheet_verify");

  screen->clickWhenStill("addVerified");
  // Waits for both the service and the view, since the member's row is an item the view still has
  // to create after the model changes.
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0 && screen->item("memberRow_0"); }));
  EXPECT_FALSE(shown(*screen, "verificationPanel"));
  EXPECT_TRUE(shown(*screen, "inviteBlock"));
  // The field is emptied after the addition, ready for the next address.
  EXPECT_EQ(textOf(*screen, "inviteEmailInput"), "");
  EXPECT_EQ(textOf(*screen, "memberFingerprint_0").size(), 29);

  type(*screen, "newGroupName", "Crew");
  // The group now has a name and a member to hold, so the button is enabled.
  ASSERT_TRUE(screen->require("saveGroupButton")->isEnabled());
  screen->clickWhenStill("saveGroupButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "groupNotice"); }));
  EXPECT_EQ(textOf(*screen, "groupNotice"), "Group “Crew” saved with 1 member.");
  EXPECT_TRUE(shown(*screen, "addGroupMenuButton"));
  screen->screenshot("share_sheet_member");

  screen->clickWhenStill("shareButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "shareSummary"); }));
  // The summary takes the editor's place instead of appearing beside it.
  EXPECT_FALSE(shown(*screen, "shareSheetEditor"));
  EXPECT_EQ(screen->require("shareSummaryLine_0")->property("text").toString(), "1 clip shared");
  EXPECT_TRUE(screen->require("shareSummaryLine_1")->property("text").toString().startsWith("1 not shared yet"));
  screen->screenshot("share_sheet_summary");
  // A spy records only what is emitted after it is made, so it has to exist before the click.
  QSignalSpy dismissed(&sheet, &ShareToCollectionSheet::dismissRequested);
  screen->clickWhenStill("shareDoneButton");
  // The button only asks to be dismissed; the sheet is a local here and lives on until the test
  // ends.
  EXPECT_EQ(dismissed.count(), 1);
}


// Shows that a group adds only people whose keys were verified before: it has three members, but
// the preview names two.
TEST_F(SharingViewsTest, ShareSheetScreenshotOfAGroupShowingWhoItAdds) {
  const auto beach = makeCollection("Beach");
  const auto earlier = makeCollection("Earlier");
  sync_core::CollectionKeyEngine engine(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner);
  for (const auto* user : {&kUserB, &kUserC}) {
    // Being added to the earlier collection with a key is what makes B and C verified. D never
    // gets such an entry.
    engine.addMember(*user, *base64Decode(store_->account(kOwner)->fetchPublicKey(*user)->publicKey), earlier);
  }
  const auto crew = engine.createGroup("Crew");
  // A group member is stored by user id alone, so the keys have to come from earlier verification.
  for (const auto* user : {&kUserB, &kUserC, &kUserD}) engine.addGroupMember(*user, crew);
  ShareToCollectionSheet sheet({addClip("a.mov", std::nullopt)}, previewsRoot_, std::nullopt, services(kOwner));
  sheet.loadOnAppear(account(kOwner));
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0; }));
  // The preview tells who would join the selected collection, so the target is chosen first. It
  // has no members yet, so nobody is left out for being in it already.
  sheet.selectCollection(QString::fromStdString(beach));
  auto screen = show("ShareToCollectionSheet", "sheet", &sheet, QSize(560, 760));
  sheet.previewGroup(QString::fromStdString(crew));
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0 && shown(*screen, "groupPreview"); }));
  // B and C have verified keys and D has none, hence 2 out of 3.
  EXPECT_EQ(textOf(*screen, "groupPreviewTitle"), "“Crew” adds 2 people with the keys you verified:");
  EXPECT_EQ(textOf(*screen, "groupPreviewLine_0").size(), 29);
  EXPECT_TRUE(screen->require("confirmGroupShare")->isEnabled());
  screen->screenshot("share_sheet_group_preview");
  screen->clickWhenStill("confirmGroupShare");
  // Row numbers start at zero, so memberRow_1 means that both people have arrived.
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0 && screen->item("memberRow_1"); }));
  EXPECT_FALSE(shown(*screen, "groupPreview"));
  EXPECT_TRUE(textOf(*screen, "groupNotice").startsWith("Added 2"));
}

// The same address is looked up twice. The first pass verifies and adds its key; the second gets a
// different answer and must be compared with what was verified.
TEST_F(SharingViewsTest, ShareSheetScreenshotOfAKnownAddressAnsweredForSomeoneElse) {
  makeCollection("Beach");
  peer_.addAccount("b@example.com", kUserB);
  ShareToCollectionSheet sheet({addClip("a.mov", std::nullopt)}, previewsRoot_, std::nullopt, services(kOwner));
  sheet.loadOnAppear(account(kOwner));
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0; }));
  auto screen = show("ShareToCollectionSheet", "sheet", &sheet, QSize(560, 760));
  type(*screen, "inviteEmail", "b@example.com");
  screen->clickWhenStill("lookUpButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "verificationPanel"); }));
  screen->clickWhenStill("addVerified");
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0 && screen->item("memberRow_0"); }));

  // The server answers the verified address with another account's id and key.
  const std::string otherKey = store_->account(kOwner)->fetchPublicKey(kUserC)->publicKey;
  // With status 200 the prepared reply is an ordinary successful answer, only with C's id and key.
  // Each raw string ends inside an open JSON quote: the first yields {"user_id":" and the next
  // piece closes that quote after the id.
  peer_.failRequests("resolve-member", 200,
                     R"({"user_id":")" + kUserC + R"(","x25519_pub":")" + otherKey + R"(","key_version":1})");
  type(*screen, "inviteEmail", "b@example.com");
  screen->clickWhenStill("lookUpButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "verificationPanel") && shown(*screen, "inviteeKeyNotice"); }));
  EXPECT_TRUE(textOf(*screen, "inviteeKeyNotice").startsWith("key changed"));
  EXPECT_TRUE(textOf(*screen, "inviteeKeyNotice").contains("Verified before: "));
  // The new fingerprint in the notice must be the one the panel shows, so the user compares the
  // same text in both places.
  EXPECT_TRUE(textOf(*screen, "inviteeKeyNotice").contains("Now published: " + textOf(*screen, "inviteeFingerprint")));
  // A changed key can't be added with the button that accepts a new one.
  EXPECT_FALSE(screen->require("addVerified")->isEnabled());
  screen->screenshot("share_sheet_key_changed");
}
// Keeps two outcomes apart: an address without an account, for which an invite can be saved, and a
// look-up that failed and so says nothing about the address.
TEST_F(SharingViewsTest, ShareSheetShowsOnlyWhatTheLookUpAndSaveReported) {
  makeCollection("Beach");
  ShareToCollectionSheet sheet({addClip("a.mov", std::nullopt)}, previewsRoot_, std::nullopt, services(kOwner));
  sheet.loadOnAppear(account(kOwner));
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0; }));
  auto screen = show("ShareToCollectionSheet", "sheet", &sheet, QSize(560, 760));
  EXPECT_EQ(textOf(*screen, "shareSheetTitle"), "Share 1 clip");

  // Never registered with the peer, so the look-up succeeds but finds nobody.
  type(*screen, "inviteEmail", "nobody@example.com");
  screen->clickWhenStill("lookUpButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "inviteeNotFound"); }));
  EXPECT_FALSE(shown(*screen, "verificationPanel"));
  screen->clickWhenStill("saveInviteButton");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "savedInviteNotice") && screen->item("waitingInvite_0"); }));
  EXPECT_FALSE(shown(*screen, "inviteeNotFound"));
  EXPECT_TRUE(shown(*screen, "withdrawInvite_0"));
  // The saved invite can be withdrawn but not verified, as the address still has no account and so
  // no key to check.
  EXPECT_FALSE(shown(*screen, "verifyAndAdd_0"));
  screen->screenshot("share_sheet_invite_saved");

  // A failing server: its error shows, the not-found notice does not.
  peer_.failRequests("resolve-member", 500, "boom");
  type(*screen, "inviteEmail", "x@example.com");
  screen->clickWhenStill("lookUpButton");
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0 && shown(*screen, "shareSheetError"); }));
  EXPECT_TRUE(textOf(*screen, "shareSheetError").startsWith("Lookup failed: "));
  // A failed request must not be taken for "no such account", or the user would be offered an
  // invite for someone who may already have one.
  EXPECT_FALSE(shown(*screen, "inviteeNotFound"));

  // Signed out: only the sign-in line under the header.
  ShareToCollectionSheet signedOut({}, previewsRoot_, std::nullopt, services(kOwner));
  // Only the master key is given, without a user or an account; holding the key alone doesn't
  // count as being signed in.
  signedOut.loadOnAppear(CollectionsAccount{std::nullopt, nullptr, masterKeyOf(seedOf(kOwner))});
  auto out = show("ShareToCollectionSheet", "sheet", &signedOut, QSize(560, 240));
  EXPECT_TRUE(shown(*out, "shareSheetSignIn"));
  EXPECT_FALSE(shown(*out, "shareSheetEditor"));
  EXPECT_FALSE(shown(*out, "shareSummary"));
  out->screenshot("share_sheet_signed_out");
}

// Adds the page and the player sheet to the screen fixture. Re-securing waits for the test, and
// the stream opener answers as `openSucceeds` says.
class SharedPageViewsTest : public SharingViewsTest {
 protected:
  std::vector<catalogkit::VideoAsset> library;
  // The page's completion callback. While a test holds it, the card stays dimmed, so that state
  // can be checked.
  std::function<void(bool)> pendingResecure;
  std::shared_ptr<FakeMediaPlayer> fake;
  // Read when a sheet opens its stream, not when it is built. With the default, playback ends in
  // the failed state.
  bool openSucceeds = false;

  std::unique_ptr<SharedWithMeView> page(const std::string& user, const QString& backendNotice = {}) {
    SharedWithMeView::Services s;
    s.backendNotice = backendNotice;
    s.collections = services(user);
    s.assets = [this] { return library; };
    s.previewsRoot = previewsRoot_;
    s.resecure = [this](CollectionsService&, const catalogkit::VideoAsset&, std::function<void(bool)> done) {
      pendingResecure = std::move(done);
    };
    // The page gets the sheet as a plain QObject, so it doesn't depend on the sheet's type.
    s.makePlayerSheet = [this](const sync_core::SharedClip& clip) -> std::unique_ptr<QObject> {
      return std::make_unique<SharedClipPlayerSheet>(clip, nullptr, nullptr, playerServices());
    };
    return std::make_unique<SharedWithMeView>(std::move(s));
  }
  SharedClipPlayerSheet::Services playerServices() {
    SharedClipPlayerSheet::Services s;
    s.open = [this](const Uuid&, const sync_core::CatalogRecord::FileRef&, double,
                    std::function<void(std::shared_ptr<StreamSession>)> done) {
      // Calls back within the call; a null session tells the sheet that the stream could not be
      // opened.
      done(openSucceeds ? std::make_shared<OneItemSession>() : nullptr);
    };
    // Keeps the player most recently made, so a test can make it fail or report a time. It stays
    // null until a stream has opened.
    s.makePlayer = [this](MediaItemPtr item) { return fake = std::make_shared<FakeMediaPlayer>(item); };
    return s;
  }
  // Makes a new item at each call, so a retry after the first failure has something to play.
  // Nothing is counted here, as these tests look at the screen.
  class OneItemSession final : public StreamSession {
   public:
    void resetSession() override {}
    MediaItemPtr makeItem() override {
      return media::playback::MediaItem::stream("http://127.0.0.1:9/t/clip/manifest.m3u8", "http://127.0.0.1:9");
    }
    std::string clipID() const override { return "clip"; }
  };
  // A clip of the owner's shared into `name`, the clip in the library as its source.
  std::string sharedCollection(const std::string& name, const std::string& file) {
    const auto clip = publishedClip(file);
    // Puts the clip among the local assets, so that re-securing finds its source and isn't refused
    // with a notice.
    library.push_back(clip);
    auto owner = serviceOf(kOwner);
    // The service answers through a callback; awaitValue waits for it, and the dereference takes
    // the id out of the optional.
    const auto id = *awaitValue<std::optional<std::string>>(
        [&](auto done) { owner->createCollection(name, "manual", std::nullopt, done); });
    awaitValue<CollectionsService::ShareOutcome>([&](auto done) { owner->shareClips({clip}, previewsRoot_, id, done); });
    return id;
  }
};

TEST_F(SharedPageViewsTest, PageListsCardsConfirmsReSecureDimsAndPlays) {
  sharedCollection("Beach", "Waves.mov");
  auto shared = page(kOwner);
  // The view is shown before the reload, so the rows and cards have to appear through the model's
  // change signals.
  auto screen = show("SharedWithMeView", "page", shared.get(), QSize(1000, 620));
  shared->reload(account(kOwner));
  ASSERT_TRUE(spinUntil([&] { return shared->pendingOperations() == 0 && screen->item("sharedClipCard_0"); }));
  // The poster is waited for separately, as it may still be on its way when the page's own
  // operations have ended.
  ASSERT_TRUE(spinUntil([&] {
    const auto cards = shared->clipCards();
    return cards.size() == 1 && cards[0].toMap()["hasPoster"].toBool();
  })) << "the card's poster never arrived";
  EXPECT_FALSE(shown(*screen, "sharedSignIn"));
  EXPECT_TRUE(shown(*screen, "sharedCollectionRow_0"));
  EXPECT_FALSE(shown(*screen, "noClips"));
  screen->screenshot("shared_page");

  // The context menu's re-secure asks first; confirmed, the card dims until the service answers.
  QTest::mouseClick(screen->window(), Qt::RightButton, {},
                    screen->require("sharedClipCard_0")->mapToScene(QPointF(40, 40)).toPoint());
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "resecureClip_0"); }));
  screen->clickWhenStill("resecureClip_0");
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "resecureConfirmation"); }));
  screen->screenshot("shared_page_resecure_confirm");
  screen->clickWhenStill("resecureConfirm");
  EXPECT_FALSE(shown(*screen, "resecureConfirmation"));
  // Confirming has passed the request to the service, whose callback is now held; calling an empty
  // one below would throw.
  ASSERT_TRUE(pendingResecure);
  // Waits instead of checking at once, which also allows for a gradual change of opacity.
  ASSERT_TRUE(spinUntil([&] { return screen->require("sharedClipCard_0")->opacity() < 0.5; }));
  pendingResecure(true);
  ASSERT_TRUE(spinUntil([&] { return shared->pendingOperations() == 0 && shown(*screen, "sharedNotice"); }));
  // The title is read back from the service, so the notice is compared with the title that was
  // shared and not with the file's name. There is one collection with one clip, so begin() and [0]
  // pick it.
  EXPECT_EQ(textOf(*screen, "sharedNotice").toStdString(),
            "Re-secured “" + shared->service().clipsByCollection().begin()->second[0].clip.meta.title +
                "” — members now stream the new key.");
  EXPECT_EQ(screen->require("sharedClipCard_0")->opacity(), 1.0);

  // A card plays in the player sheet; a stream that cannot open says so; close ends it.
  screen->clickWhenStill("sharedClipCard_0");
  // `openSucceeds` was left false, so the click leads to the failed state, and the loading text
  // must have given way to it.
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "sharedPlayerFailed"); }));
  EXPECT_FALSE(shown(*screen, "sharedPlayerLoading"));
  screen->screenshot("shared_page_player_failed");
  screen->clickWhenStill("sharedPlayerClose");
  ASSERT_TRUE(spinUntil([&] { return !shown(*screen, "sharedPlayerSheet"); }));
  // Closing has to clear the model's clip too, not just hide the sheet.
  EXPECT_FALSE(shared->playingClip().has_value());
}

// Covers three pages that offer less than the owner's: a member's, a signed-out one, and one
// without a backend.
TEST_F(SharedPageViewsTest, CollectionsSharedWithTheUserHaveNoMenuAndTheSignedOutPageSaysWhy) {
  const auto beach = sharedCollection("Beach", "Waves.mov");
  // Makes B a member with B's own published key, so B's page can open the collection and read its
  // clip.
  sync_core::CollectionKeyEngine(store_->account(kOwner), masterKeyOf(seedOf(kOwner)), kOwner)
      .addMember(kUserB, *base64Decode(store_->account(kOwner)->fetchPublicKey(kUserB)->publicKey), beach);
  auto theirs = page(kUserB);
  auto screen = show("SharedWithMeView", "page", theirs.get(), QSize(1000, 620));
  theirs->reload(account(kUserB));
  ASSERT_TRUE(spinUntil([&] { return theirs->pendingOperations() == 0 && screen->item("sharedClipCard_0"); }));
  QTest::mouseClick(screen->window(), Qt::RightButton, {},
                    screen->require("sharedClipCard_0")->mapToScene(QPointF(40, 40)).toPoint());
  // The menu must not appear, so there is no condition to wait for; a short fixed pause gives it
  // time to show up if it were going to.
  QTest::qWait(100);
  EXPECT_FALSE(shown(*screen, "resecureClip_0"));
  screen->screenshot("shared_page_member");

  auto signedOut = page(kOwner);
  auto out = show("SharedWithMeView", "page", signedOut.get(), QSize(800, 400));
  // Without an account there is nothing to fetch, so the sign-in text is checked right after the
  // call.
  signedOut->reload(CollectionsAccount{std::nullopt, nullptr, masterKeyOf(seedOf(kOwner))});
  EXPECT_TRUE(shown(*out, "sharedSignIn"));
  EXPECT_EQ(textOf(*out, "sharedSignInText"), "Sign in and enable cloud sync to see collections shared with you.");
  EXPECT_FALSE(shown(*out, "sharedCollectionRow_0"));
  out->screenshot("shared_page_signed_out");

  // No backend configured: the page says that, and names the setting, instead of asking to sign in.
  BackendConfiguration none;
  none.settingsFile = "/home/ann/.config/Vantorel/Vantorel.json";
  // The notice is handed over when the page is made and takes the place of the usual request to
  // sign in.
  auto unconfigured = page(kOwner, QString::fromStdString(none.notice()));
  auto bare = show("SharedWithMeView", "page", unconfigured.get(), QSize(800, 400));
  unconfigured->reload(CollectionsAccount{std::nullopt, nullptr, masterKeyOf(seedOf(kOwner))});
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown(*bare, "sharedSignIn"); }, 10000));
  EXPECT_EQ(textOf(*bare, "sharedSignInText").toStdString(), none.notice());
  // The setting's name has to appear in its JSON quotes, as the user would write it in the
  // settings file.
  EXPECT_NE(none.notice().find("\"SupabaseURL\""), std::string::npos);
  bare->screenshot("shared_page_no_backend");
}

// The user sees only the second failure. The first is answered with a new item while the picture
// stays as it is.
TEST_F(SharedPageViewsTest, PlayerSheetShowsLoadingThenThePictureAreaAndTheStopAfterTheSecondFailure) {
  // Must be set before the sheet is shown, because showing it is what starts the opening.
  openSucceeds = true;
  sync_core::SharedClip clip;
  clip.clipID = "5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";
  clip.ownerUserId = kOwner;
  clip.collectionID = "c";
  clip.meta.title = "Harbour at dawn";
  clip.meta.uploadID = "u-1";
  clip.meta.durationSeconds = 12;
  SharedClipPlayerSheet sheet(clip, nullptr, nullptr, playerServices());
  auto screen = show("SharedClipPlayerSheet", "sheet", &sheet, QSize(700, 440));
  ASSERT_TRUE(spinUntil([&] { return sheet.state() == SharedClipPlayerSheet::State::playing; }));
  // The test never calls openStream() itself, so this one opening came from the view.
  EXPECT_EQ(sheet.openCount(), 1);
  EXPECT_EQ(textOf(*screen, "sharedPlayerTitle"), "Harbour at dawn");
  EXPECT_FALSE(shown(*screen, "sharedPlayerFailed"));
  EXPECT_FALSE(shown(*screen, "sharedPlayerStopped"));
  fake->fail();
  // The retry has to be complete before the next failure, or both could fall on the same item and
  // the second would not count.
  ASSERT_TRUE(spinUntil([&] { return sheet.controller()->didRetryStream(); }));
  EXPECT_FALSE(shown(*screen, "sharedPlayerStopped"));
  fake->fail();
  // Waits for the overlay itself, which proves that the controller's state has reached the view.
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "sharedPlayerStopped"); }));
  screen->screenshot("shared_player_stopped");
}

// Names and titles written by another user or the backend render as text: an <img> in them
// fetches nothing from the loopback listener it names.
TEST_F(SharedPageViewsTest, NamesAndTitlesFromOthersFetchNothing) {
  ViewFetchRecorder listener;
  // Without a working listener no request could be recorded, and the test would pass without
  // having checked anything.
  ASSERT_TRUE(listener.listening());
  const std::string name = listener.hostileImage("name").toStdString();
  // The collection's name carries the image tag. It is listed on the page and again in the share
  // sheet, so one collection serves both screens.
  sharedCollection(name, "Waves.mov");
  auto shared = page(kOwner);
  auto screen = show("SharedWithMeView", "page", shared.get(), QSize(1000, 620));
  shared->reload(account(kOwner));
  ASSERT_TRUE(spinUntil([&] { return shared->pendingOperations() == 0 && screen->item("sharedClipCard_0"); }));
  EXPECT_TRUE(shown(*screen, "sharedCollectionRow_0"));

  ShareToCollectionSheet sheet({addClip("a.mov", std::nullopt)}, previewsRoot_, std::nullopt, services(kOwner));
  sheet.loadOnAppear(account(kOwner));
  ASSERT_TRUE(spinUntil([&] { return sheet.pendingOperations() == 0; }));
  auto share = show("ShareToCollectionSheet", "sheet", &sheet, QSize(560, 760));
  EXPECT_TRUE(shown(*share, "shareCollectionRow_0"));

  sync_core::SharedClip clip;
  clip.clipID = "5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";
  clip.ownerUserId = kOwner;
  clip.collectionID = "c";
  // The player's title comes from the clip's metadata, a different source from the collection's
  // name, so it gets a tag of its own.
  clip.meta.title = listener.hostileImage("title").toStdString();
  clip.meta.uploadID = "u-1";
  SharedClipPlayerSheet player(clip, nullptr, nullptr, playerServices());
  auto playing = show("SharedClipPlayerSheet", "sheet", &player, QSize(700, 440));
  // The tag is still there as written: it is neither stripped nor turned into a picture.
  EXPECT_EQ(textOf(*playing, "sharedPlayerTitle").toStdString(), clip.meta.title);

  // Drawing comes first, since a text may only load its images once it is rendered. Each screen is
  // then drained through its own engine, so a request still under way is seen before the final
  // check.
  for (QmlScreen* s : {screen.get(), share.get(), playing.get()}) {
    s->screenshot("hostile_names");
    ASSERT_TRUE(listener.drain(s->engine()));
  }
  // On failure the message lists the requests that arrived, which tells which text was rendered as
  // markup.
  EXPECT_TRUE(listener.unasked().isEmpty()) << listener.unasked().join(QLatin1Char(' ')).toStdString();
}

TEST_F(SharedPageViewsTest, PlayerSheetControlsPlayPauseMuteAndScrub) {
  openSucceeds = true;
  sync_core::SharedClip clip;
  clip.clipID = "5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f";
  clip.ownerUserId = kOwner;
  clip.collectionID = "c";
  clip.meta.title = "Harbour at dawn";
  clip.meta.uploadID = "u-1";
  // Chosen for easy numbers: 80 seconds print as "1:20", and three quarters of them are exactly
  // 60.
  clip.meta.durationSeconds = 80;
  SharedClipPlayerSheet sheet(clip, nullptr, nullptr, playerServices());
  auto screen = show("SharedClipPlayerSheet", "sheet", &sheet, QSize(700, 500));
  ASSERT_TRUE(spinUntil([&] { return shown(*screen, "sharedPlayerControls"); }));
  EXPECT_TRUE(fake->isPlaying());
  EXPECT_EQ(textOf(*screen, "sharedPlayerDuration"), "1:20");
  EXPECT_EQ(textOf(*screen, "sharedPlayerElapsed"), "0:00");
  fake->reportTime(7.4);
  // The report of 7.4 seconds reaches the text through signals, hence the wait; it prints as whole
  // seconds, "0:07".
  ASSERT_TRUE(spinUntil([&] { return textOf(*screen, "sharedPlayerElapsed") == "0:07"; }));

  screen->clickWhenStill("sharedPlayerPlayPause");
  // The click acts on the player directly, so its state is checked without waiting, and the same
  // button starts it again.
  EXPECT_FALSE(fake->isPlaying());
  screen->clickWhenStill("sharedPlayerPlayPause");
  EXPECT_TRUE(fake->isPlaying());
  screen->clickWhenStill("sharedPlayerMute");
  EXPECT_TRUE(fake->isMuted());

  // A click three quarters along the bar seeks exactly to a minute.
  QQuickItem* scrub = screen->require("sharedPlayerScrub");
  QTest::mouseClick(screen->window(), Qt::LeftButton, {},
                    scrub->mapToScene(QPointF(scrub->width() * 0.75, scrub->height() / 2)).toPoint());
  // An ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(fake->seeks.empty());
  // The click lands on a whole pixel, so the target may be off by up to one pixel's share of the
  // 80 seconds: on a bar 400 wide that is 0.2 seconds.
  EXPECT_NEAR(fake->seeks.back().seconds, 60, 80.0 / scrub->width());
  EXPECT_EQ(fake->seeks.back().before, 0);
  EXPECT_EQ(fake->seeks.back().after, 0);
  // The text follows the seek itself: the last time reported by the test is still 7.4 seconds.
  EXPECT_EQ(textOf(*screen, "sharedPlayerElapsed"), "1:00");
  screen->screenshot("shared_player_controls");
}

}  // namespace
}  // namespace vantorel::app::testing
