// The whole application as a member of someone else's collection meets it: signed in on the hosted
// backend's stand-in (real PostgreSQL, its auth server and the streaming API's stand-in behind one
// project address), the Shared page lists the clips another account shared, and a click on a card
// plays the clip's encrypted stream through the real playback handle, its loopback bridge and the
// window's video surface. The owner's side (publishing real HLS made by ffmpeg, the collection, the
// invitation) runs in this process on its own catalog, as another computer would. Runs under
// with_postgres.sh and with_secret_service.sh on an X server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/account/auth_manager.h"
#include "app/account/backend_configuration.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/collections/collections_service.h"
#include "app/collections/shared_clip_player.h"
#include "app/collections/shared_with_me_view.h"
#include "app/mainwindow/content_view.h"
#include "app/proxy/hls_proxy_publisher.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_sync_key_manager.h"
#include "auth_peer.h"
#include "backend_peer.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "e2e/app_session.h"
#include "project_front.h"
#include "media_fixtures.h"
#include "player/wait_for.h"
#include "sync_core/collections/collection_key_engine.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using FileRef = sync_core::CatalogRecord::FileRef;
using testing::Session;
using testing::TinyHub;
using testing::waitStep;
using vantorel::testing::AuthPeer;
using vantorel::testing::BackendPeer;

const std::string kOwner = "0a000000-0000-4000-8000-0000000000a1";
constexpr const char* kMemberEmail = "member@example.com";
constexpr const char* kMemberPassword = "harbour-lights-7";
// Publishing transcodes under the sanitizers; on a loaded machine that alone took over a minute.
constexpr int kBackendStepMs = 180000;

fs::path homePath() { return qEnvironmentVariable("HOME").toStdString(); }

crypto::SymmetricKey keyOf(std::uint8_t seed, std::size_t size = 32) {
  std::vector<std::uint8_t> raw(size);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + 11 * i);
  return crypto::SymmetricKey(raw);
}

template <typename T, typename Start>
T awaitValue(Start start) {
  std::optional<T> value;
  start([&](T v) { value = std::move(v); });
  EXPECT_TRUE(waitStep([&] { return value.has_value(); }, kBackendStepMs));
  return value.value_or(T{});
}

// The share of the item's area drawn in something other than near-black: the video surface's black
// before a frame, a picture after.
double litShare(const QImage& window, QQuickItem* item) {
  const qreal ratio = window.devicePixelRatio();
  const QRect area = QRectF(item->mapToScene(QPointF(0, 0)) * ratio, item->size() * ratio).toRect() & window.rect();
  if (area.isEmpty()) return 0;
  qint64 lit = 0;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2)
      if (window.pixelColor(x, y).lightnessF() > 0.2) ++lit;
  return static_cast<double>(lit) / ((area.width() / 2 + 1) * (area.height() / 2 + 1));
}

// The card of that clip on the Shared page, by its index in the grid; -1 when not listed.
int cardIndexOf(SharedWithMeView& page, const std::string& clipId) {
  const QVariantList cards = page.clipCards();
  for (qsizetype i = 0; i < cards.size(); ++i)
    if (cards[i].toMap()["clipID"].toString().compare(QString::fromStdString(clipId), Qt::CaseInsensitive) == 0)
      return static_cast<int>(i);
  return -1;
}

// Another computer's account: it publishes its clips' streams and shares them.
struct Owner {
  BackendPeer& peer;
  UserDefaults defaults;
  fs::path database;
  fs::path previews = database.parent_path() / "Previews";
  catalogkit::CatalogStore catalog;
  fs::path source;

  Owner(BackendPeer& peer, const fs::path& root)
      : peer(peer),
        defaults(QString::fromStdString((root / "defaults.json").string())),
        database(root / "Vantorel" / "VideoCatalog" / "catalog.sqlite3"),
        catalog((fs::create_directories(root / "Vantorel" / "VideoCatalog"), database), std::make_shared<Logger>(),
                [] {
                  catalogkit::CatalogStore::Options options;
                  options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
                  return options;
                }()),
        // A moving test pattern, so that a drawn frame is no flat colour.
        source(media::testing::makePatternClip(root / "harbour.mp4", 30.0, "320x240")) {}

  std::unique_ptr<sync_core::CollectionKeyBackend> backendOf(const std::string& user) const {
    return std::make_unique<SupabaseCollectionKeyBackend>(peer.clientFor(user), user);
  }
  CollectionsService::Services services() {
    CollectionsService::Services s;
    s.keyBackend = [this](const CollectionsAccount&, const std::string& id) { return backendOf(id); };
    s.accessToken = [this] { return peer.tokenFor(kOwner); };
    s.streamingAPIBaseURL = peer.streaming().baseURL();
    s.defaults = &defaults;
    s.catalogDatabase = database;
    return s;
  }
  // A clip of the owner's catalog, published as encrypted HLS on the streaming stand-in.
  catalogkit::VideoAsset publish(const std::string& name) {
    auto clip = catalogkit::testing::makeClip(name, "summary");
    clip.metadata.duration = 30.0;
    catalog.upsert(clip);
    HLSProxyPublisher::Services s;
    s.catalogDatabase = database;
    s.streamingAPIBaseURL = peer.streaming().baseURL();
    s.accessToken = [this](const HLSPublishAccount&) { return peer.tokenFor(kOwner); };
    s.keyBackend = [this](const HLSPublishAccount&, const std::string& id) { return backendOf(id); };
    s.materialize = [](const FileRef&, std::stop_token) { return std::optional<fs::path>(); };
    // The generated H.264 clip stands in for the HEVC encoder's proxy.
    s.transcode = [this](const fs::path&, const fs::path& output, const sync_core::ProxyEncodingConfiguration&) {
      fs::copy_file(source, output);
    };
    s.workRoot = database.parent_path().parent_path() / "work";
    s.defaults = &defaults;
    s.printLine = [](const std::string&) {};
    HLSProxyPublisher publisher(s);
    const HLSPublishAccount account{kOwner, nullptr, keyOf(1)};
    EXPECT_TRUE(awaitValue<bool>([&](auto done) {
      publisher.publish(clip, account, {}, HLSProxyPublisher::ReplacedUpload::keep, done);
    })) << publisher.phase().text;
    return clip;
  }
};

TEST(WholeApplicationSharedPlayer, AMemberPlaysAClipSharedIntoACollectionFromTheSharedPage) {
  if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
  QTemporaryDir ownerFolder;
  BackendPeer peer;
  peer.reset();
  AuthPeer::Options authOptions;
  authOptions.publishableKey = peer.publishableKey();
  authOptions.jwtSecret = peer.jwtSecret();
  authOptions.now = [&peer] { return peer.nowSeconds(); };
  AuthPeer auth(authOptions);
  vantorel::testing::ProjectFront front(auth.url(), peer.url());
  ::setenv(kBackendURLVariable, front.url().c_str(), 1);
  ::setenv(kBackendKeyVariable, peer.publishableKey().c_str(), 1);

  // The member: an account of the auth server whose collection identity was published from another
  // of their computers under their sync key, with a row of their own for the clip's id under
  // another key, so that a player that took the member's own key would show no picture.
  const std::string member = auth.addUser(kMemberEmail, kMemberPassword);
  peer.streaming().addAccount(kMemberEmail, member);
  const crypto::SymmetricKey memberKey = keyOf(2);
  sync_core::CollectionKeyEngine memberEngine(
      std::make_unique<SupabaseCollectionKeyBackend>(peer.clientFor(member), member), memberKey, member);
  memberEngine.selfCollection();
  sync_core::CollectionKeyEngine(std::make_unique<SupabaseCollectionKeyBackend>(peer.clientFor(kOwner), kOwner),
                                 keyOf(1), kOwner)
      .selfCollection();

  // The owner publishes two clips and shares both with the member, found by e-mail and pinned.
  Owner owner(peer, ownerFolder.path().toStdString());
  const catalogkit::VideoAsset played = owner.publish("/Volumes/Footage/harbour.mov");
  const catalogkit::VideoAsset unreadable = owner.publish("/Volumes/Footage/pier.mov");
  memberEngine.storeOwnClipKey(keyOf(9, 16).bytes(), played.id().toString());
  CollectionsService sharing(owner.services());
  ASSERT_TRUE(sharing.configure(CollectionsAccount{kOwner, nullptr, keyOf(1)}));
  const auto collection = awaitValue<std::optional<std::string>>(
      [&](auto done) { sharing.createCollection("Harbour", "manual", std::nullopt, done); });
  ASSERT_TRUE(collection) << sharing.lastError().value_or("");
  bool invited = false;
  sharing.inviteByEmail(kMemberEmail, *collection, [&] { invited = true; });
  ASSERT_TRUE(waitStep([&] { return invited; }, kBackendStepMs));
  using Resolved = std::vector<std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>>;
  const auto resolved = awaitValue<Resolved>([&](auto done) { sharing.resolvePendingInvites(done); });
  ASSERT_EQ(resolved.size(), 1u) << sharing.lastError().value_or("");
  ASSERT_TRUE(awaitValue<bool>([&](auto done) { sharing.addResolvedMember(resolved[0].second, *collection, done); }));
  ASSERT_EQ(awaitValue<CollectionsService::ShareOutcome>([&](auto done) {
              sharing.shareClips({played, unreadable}, owner.previews, *collection, done);
            }),
            (CollectionsService::ShareOutcome{2, 0, 0}))
      << sharing.lastError().value_or("");

  // The member's computer: the application past its first run, signed in with a password, with the
  // sync key their other computer made.
  TinyHub hub;
  prepareHome(homePath(), UserDefaults::standard(), hub, {});
  Session s;
  s.app->useStreamingService(peer.streaming().baseURL());
  s.showMain();
  AuthManager& account = *s.app->authManager();
  // As the application's main wires it: the account's id reaches the key manager and sync.
  QObject::connect(&account, &AuthManager::userIdChanged, s.app.get(), [&] {
    const std::optional<QString>& id = account.userId();
    s.app->handleUserIdChange(id ? std::optional<std::string>(id->toStdString()) : std::nullopt);
  });
  account.signIn(QString::fromLatin1(kMemberEmail), QString::fromLatin1(kMemberPassword));
  ASSERT_TRUE(waitStep([&] { return account.isSignedIn() && account.pendingOperations() == 0; }))
      << account.errorMessage().value_or(QString()).toStdString();
  MacSyncKeyManager& keys = *s.app->syncKeyManager();
  ASSERT_TRUE(waitStep([&] { return keys.userId().has_value(); })) << "the key manager never heard of the account";
  keys.set(memberKey);
  ASSERT_TRUE(keys.cryptoBox());

  // The Shared page lists the collection and both clips.
  s.screen.clickWhenStill("sidebarEntry_shared");
  ASSERT_TRUE(waitStep([&] { return s.shown("sharedWithMeView"); }));
  SharedWithMeView* page = nullptr;
  ASSERT_TRUE(waitStep(
      [&] {
        page = qobject_cast<SharedWithMeView*>(s.view().sharedPage());
        return page && page->pendingOperations() == 0 && page->clipCards().size() == 2;
      },
      kBackendStepMs))
      << (page ? page->clipCards().size() : -1);
  EXPECT_FALSE(s.shown("sharedStreamingNotice")) << "the stand-in of the streaming service counts as the maker's";
  s.screen.screenshot("shared_01_page");

  // A click on the card plays it: the picture is drawn and the clock runs.
  const int playedCard = cardIndexOf(*page, played.id().toLowerString());
  ASSERT_GE(playedCard, 0);
  s.screen.clickWhenStill(QStringLiteral("sharedClipCard_%1").arg(playedCard));
  auto sheetOf = [&] { return qobject_cast<SharedClipPlayerSheet*>(page->playerSheet()); };
  ASSERT_TRUE(waitStep([&] { return sheetOf() && s.shown("sharedPlayerSheet"); })) << "the card opened no player";
  SharedClipPlayerSheet* sheet = sheetOf();
  EXPECT_EQ(s.screen.require("sharedPlayerTitle")->property("text").toString(), sheet->title());
  ASSERT_TRUE(waitStep([&] { return sheet->state() != SharedClipPlayerSheet::State::loading; }, kBackendStepMs));
  ASSERT_EQ(sheet->state(), SharedClipPlayerSheet::State::playing) << "the handle was refused";
  SharedClipPlayerController* controller = sheet->controller();
  ASSERT_TRUE(
      waitStep([&] { return controller->positionSeconds() >= 1.0 || controller->playbackFailed(); }, kBackendStepMs));
  ASSERT_FALSE(controller->playbackFailed()) << "the stream did not play (the clip's key or the bridge)";
  const double first = controller->positionSeconds();
  EXPECT_TRUE(waitStep([&] { return controller->positionSeconds() >= first + 1.0; }, kBackendStepMs))
      << "the position stays at " << first;
  EXPECT_TRUE(controller->isPlaying());
  QQuickItem* area = s.screen.require("sharedPlayerArea");
  double lit = 0;
  EXPECT_TRUE(waitStep([&] {
    lit = litShare(s.screen.window()->grabWindow(), area);
    return lit > 0.2;
  })) << "the video area stays blank: "
      << lit;
  EXPECT_NE(s.screen.require("sharedPlayerElapsed")->property("text").toString(), QStringLiteral("0:00"));
  s.screen.screenshot("shared_02_playing");
  // The picture needs the key of the clip's row in the collection: the member's own row of the id
  // holds another.
  const auto listed = memberEngine.listClips(*collection);
  const auto row = std::find_if(listed.begin(), listed.end(), [&](const sync_core::SharedClip& c) {
    return c.clipID == played.id().toLowerString();
  });
  ASSERT_NE(row, listed.end());
  EXPECT_NE(crypto::SymmetricKey(row->clipKey), memberEngine.ownClipKey(played.id().toString()));

  // Closed, the player goes.
  s.screen.clickWhenStill("sharedPlayerClose");
  ASSERT_TRUE(waitStep([&] { return page->playerSheet() == nullptr && !s.shown("sharedPlayerSheet"); }));

  // A stream the service no longer serves: the player says so where the picture would be.
  peer.streaming().setConfigured(false);
  const int unreadableCard = cardIndexOf(*page, unreadable.id().toLowerString());
  ASSERT_GE(unreadableCard, 0);
  s.screen.clickWhenStill(QStringLiteral("sharedClipCard_%1").arg(unreadableCard));
  ASSERT_TRUE(waitStep([&] { return sheetOf() && s.shown("sharedPlayerSheet"); }));
  sheet = sheetOf();
  ASSERT_TRUE(waitStep(
      [&] {
        return sheet->state() == SharedClipPlayerSheet::State::failed ||
               (sheet->controller() && sheet->controller()->playbackFailed());
      },
      kBackendStepMs))
      << "no failure shown for a stream that cannot be read";
  ASSERT_TRUE(waitStep([&] { return s.shown("sharedPlayerStopped") || s.shown("sharedPlayerFailed"); }));
  s.screen.screenshot("shared_03_unreadable");
  EXPECT_LT(litShare(s.screen.window()->grabWindow(), s.screen.require("sharedPlayerArea")), 0.05)
      << "a picture beside the failure";
  peer.streaming().setConfigured(true);
  s.screen.clickWhenStill("sharedPlayerClose");
  ASSERT_TRUE(waitStep([&] { return page->playerSheet() == nullptr; }));
}

}  // namespace
}  // namespace vantorel::app
