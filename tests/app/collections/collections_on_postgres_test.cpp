// End to end over real PostgreSQL, the hosted tables' gateway and the streaming
// stand-in: the owner publishes a generated clip on demand and shares it with a
// member found by e-mail and pinned; the member lists it with its poster and
// plays it through a playback handle; after re-secures the member still plays
// it, and a replaced upload goes only once nothing names it. The member's page
// plays the clip through the bridge on the playback engine and recovers once
// from an upstream that stopped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "app/backend/supabase_collection_key_backend.h"
#include "app/collections/collections_service.h"
#include "app/collections/share_to_collection_sheet.h"
#include "app/collections/shared_clip_player.h"
#include "app/collections/shared_with_me_view.h"
#include "app/media/hls_player_handle.h"
#include "app/media/player_controller.h"
#include "app/proxy/hls_proxy_publisher.h"
#include "app/shell/user_defaults.h"
#include "backend_peer.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "media_fixtures.h"
#include "platform/foundation/user_folders.h"
#include "sync_core/collections/collection_key_engine.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using FileRef = sync_core::CatalogRecord::FileRef;
using vantorel::testing::BackendPeer;

const std::string kOwner = "0a000000-0000-4000-8000-0000000000a1";
const std::string kMember = "0b000000-0000-4000-8000-0000000000b2";

crypto::SymmetricKey masterKeyOf(std::uint8_t seed) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + 11 * i);
  return crypto::SymmetricKey(raw);
}
std::uint8_t seedOf(const std::string &user) { return user == kOwner ? 1 : 2; }

constexpr qint64 kStillLimitMs = 180'000;

template <typename Ready>
bool spinUntil(Ready ready) {
  QElapsedTimer timer;
  timer.start();
  while (!ready()) {
    if (timer.elapsed() > kStillLimitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}
// For work whose length follows the machine's load, such as a publish that re-encodes a long
// clip (over three minutes at a load of six times the cores): it fails only once `progress`
// has stood still for the limit.
template <typename Ready, typename Progress>
bool spinWhileMoving(Ready ready, Progress progress) {
  QElapsedTimer still;
  QElapsedTimer sampled;
  still.start();
  sampled.start();
  auto last = progress();
  while (!ready()) {
    if (sampled.elapsed() > 250) {
      sampled.restart();
      if (auto now = progress(); now != last) {
        last = std::move(now);
        still.restart();
      }
    }
    if (still.elapsed() > kStillLimitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}
template <typename T, typename Start>
T awaitValue(Start start) {
  std::optional<T> value;
  start([&](T v) { value = std::move(v); });
  EXPECT_TRUE(spinUntil([&] { return value.has_value(); }));
  return value.value_or(T{});
}
template <typename Start>
void awaitDone(Start start) {
  bool finished = false;
  start([&] { finished = true; });
  EXPECT_TRUE(spinUntil([&] { return finished; }));
}

class CollectionsOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
    peer_ = std::make_unique<BackendPeer>();
    peer_->reset();
    fs::create_directories(database_.parent_path());
    fs::create_directories(root_ / "media");
    catalogkit::CatalogStore::Options options;
    options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
    catalog_ = std::make_unique<catalogkit::CatalogStore>(database_, std::make_shared<Logger>(), options);
    source_ = media::testing::makePatternClip(root_ / "media" / "harbour.mp4", 4.0, "320x240", "ultrafast", true);
    // Both accounts have their identity keys published, as after their first
    // use of the engine.
    for (const std::string &user : {kOwner, kMember}) {
      sync_core::CollectionKeyEngine(backendOf(user), masterKeyOf(seedOf(user)), user).selfCollection();
    }
    std::error_code ignored;
    fs::remove_all(CollectionsService::posterCacheDirectory(), ignored);
  }

  std::unique_ptr<sync_core::CollectionKeyBackend> backendOf(const std::string &user) const {
    return std::make_unique<SupabaseCollectionKeyBackend>(peer_->clientFor(user), user);
  }

  std::unique_ptr<CollectionsService> serviceOf(const std::string &user) {
    CollectionsService::Services s;
    s.keyBackend = [this](const CollectionsAccount &, const std::string &id) { return backendOf(id); };
    s.accessToken = [this, user] { return peer_->tokenFor(user); };
    s.streamingAPIBaseURL = peer_->streaming().baseURL();
    s.defaults = &defaults_;
    s.catalogDatabase = database_;
    auto service = std::make_unique<CollectionsService>(s);
    EXPECT_TRUE(service->configure(CollectionsAccount{user, nullptr, masterKeyOf(seedOf(user))}));
    return service;
  }

  CollectionsService::Services servicesFor(const std::string &user) {
    CollectionsService::Services s;
    s.keyBackend = [this](const CollectionsAccount &, const std::string &id) { return backendOf(id); };
    s.accessToken = [this, user] { return peer_->tokenFor(user); };
    s.streamingAPIBaseURL = peer_->streaming().baseURL();
    s.defaults = &defaults_;
    s.catalogDatabase = database_;
    return s;
  }
  static CollectionsAccount accountOf(const std::string &user) {
    return CollectionsAccount{user, nullptr, masterKeyOf(seedOf(user))};
  }

  HLSProxyPublisher::Services publisherServices() {
    HLSProxyPublisher::Services s;
    s.catalogDatabase = database_;
    s.streamingAPIBaseURL = peer_->streaming().baseURL();
    s.accessToken = [this](const HLSPublishAccount &account) { return peer_->tokenFor(*account.userId); };
    s.keyBackend = [this](const HLSPublishAccount &, const std::string &id) { return backendOf(id); };
    s.materialize = [](const FileRef &, std::stop_token) { return std::optional<fs::path>(); };
    // The generated H.264 clip stands in for the HEVC encoder's proxy.
    s.transcode = [this](const fs::path &, const fs::path &output, const sync_core::ProxyEncodingConfiguration &) {
      fs::copy_file(source_, output);
    };
    s.workRoot = root_ / "work";
    s.defaults = &defaults_;
    s.printLine = [](const std::string &) {};
    return s;
  }
  static HLSPublishAccount publishAccount() { return {kOwner, nullptr, masterKeyOf(seedOf(kOwner))}; }

  // Publishes `clip` and says whether the publish ended. It moves while its phase changes, its
  // re-encode writes segments into a work folder (the publisher's, or the private one its
  // pipeline authors in), or it uploads them.
  bool publishClip(HLSProxyPublisher &publisher, const catalogkit::VideoAsset &clip) {
    std::optional<bool> ended;
    publisher.publish(clip, publishAccount(), {}, HLSProxyPublisher::ReplacedUpload::keep,
                      [&](bool value) { ended = value; });
    const bool finished = spinWhileMoving([&] { return ended.has_value(); },
                                          [&] {
                                            return std::tuple(publisher.phase().kind, writtenBytes(root_ / "work"),
                                                              writtenBytes(privateWorkFolder()),
                                                              peer_->streaming().requests().size());
                                          });
    EXPECT_TRUE(finished) << "the publish stood still for " << kStillLimitMs / 1000 << " s";
    return ended.value_or(false);
  }
  static std::uintmax_t writtenBytes(const fs::path &folder) {
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      std::error_code sizeError;
      if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
    }
    return total;
  }

  // The member's handle of a listed clip, as the shared-with-me browser builds
  // it.
  std::unique_ptr<HLSPlayerHandle> memberHandle(const sync_core::SharedClip &clip) {
    const FileRef ref{clip.publishedPrefix(), "", 0, "tigris", clip.meta.profile, std::nullopt, std::nullopt};
    return memberHandle(*Uuid::fromString(clip.clipID), ref, clip.meta.durationSeconds, clip.clipKey);
  }
  // As the shared clip's sheet opens it: with the key its listing gave (the handle looks up the
  // member's own clips only).
  std::unique_ptr<HLSPlayerHandle> memberHandle(const Uuid &clip, const FileRef &ref, double seconds,
                                                const std::vector<std::uint8_t> &clipKey) {
    HLSPlaybackAccess access;
    access.clipKey = crypto::SymmetricKey(clipKey);
    access.userId = kMember;
    access.rest = peer_->clientFor(kMember);
    access.accessToken = [this](std::stop_token) { return peer_->tokenFor(kMember); };
    access.catalogKey = masterKeyOf(seedOf(kMember));
    return HLSPlayerHandle::make(clip, ref, seconds, access, {peer_->streaming().baseURL(), [](const std::string &) {}});
  }
  long requestsTo(const std::string &path) const {
    const auto all = peer_->streaming().requests();
    return std::count_if(all.begin(), all.end(), [&](const auto &r) { return r.path == path; });
  }
  static double probedDuration(HLSPlayerHandle &handle) {
    const auto probe = nlohmann::json::parse(media::testing::ffprobeJson(handle.asset().url));
    return std::stod(probe["format"]["duration"].get<std::string>());
  }
  bool published(const std::string &prefix) const {
    const auto prefixes = peer_->streaming().publishedPrefixes();
    return std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
  }

  QTemporaryDir dir_;
  fs::path root_{dir_.path().toStdString()};
  std::unique_ptr<BackendPeer> peer_;
  UserDefaults defaults_{QString::fromStdString((root_ / "defaults.json").string())};
  fs::path database_ = root_ / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  fs::path previews_ = database_.parent_path() / "Previews";
  std::unique_ptr<catalogkit::CatalogStore> catalog_;
  fs::path source_;
};

TEST_F(CollectionsOnPostgres, AMemberPlaysAClipPublishedOnDemandAndReSecured) {
  peer_->streaming().addAccount("member@example.com", kMember);
  auto clip = catalogkit::testing::makeClip((root_ / "media" / "harbour.mov").string(), "summary");
  clip.metadata.duration = 4.0;
  {
    // A preview frame of the generated clip, where the catalog keeps its
    // previews.
    const std::string relative = "frames/" + clip.id().toLowerString() + ".jpg";
    fs::create_directories(previews_ / "frames");
    QImage frame(320, 240, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    ASSERT_TRUE(frame.save(QString::fromStdString((previews_ / relative).string()), "jpg"));
    clip.insights.previewImagePaths = {relative};
  }
  catalog_->upsert(clip);

  HLSProxyPublisher publisher(publisherServices());
  ASSERT_TRUE(publishClip(publisher, clip));
  ASSERT_EQ(publisher.phase().kind, HLSProxyPublisher::Phase::Kind::done) << publisher.phase().text;
  const FileRef original = *catalog_->syncFileRefs(clip.id()).hlsProxy;

  // The owner invites the member by e-mail, resolves and pins them, and shares
  // the clip.
  auto owner = serviceOf(kOwner);
  const auto collection = awaitValue<std::optional<std::string>>(
      [&](auto done) { owner->createCollection("Harbour", "manual", std::nullopt, done); });
  ASSERT_TRUE(collection) << owner->lastError().value_or("");
  awaitDone([&](auto done) { owner->inviteByEmail("member@example.com", *collection, done); });
  using Resolved = std::vector<std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>>;
  const auto resolved = awaitValue<Resolved>([&](auto done) { owner->resolvePendingInvites(done); });
  ASSERT_EQ(resolved.size(), 1u) << owner->lastError().value_or("");
  EXPECT_EQ(resolved[0].second.userId, kMember);
  ASSERT_TRUE(awaitValue<bool>([&](auto done) { owner->addResolvedMember(resolved[0].second, *collection, done); }));
  EXPECT_EQ(awaitValue<CollectionsService::ShareOutcome>(
                [&](auto done) { owner->shareClips({clip}, previews_, *collection, done); }),
            (CollectionsService::ShareOutcome{1, 0, 0}));
  awaitDone([&](auto done) { owner->loadMembers(*collection, done); });
  ASSERT_EQ(owner->membersByCollection().at(*collection).size(), 1u);
  EXPECT_EQ(owner->membersByCollection().at(*collection)[0].pinnedFingerprint, resolved[0].second.fingerprint);

  // The member lists it with its poster and plays it.
  auto member = serviceOf(kMember);
  awaitDone([&](auto done) { member->refresh(done); });
  ASSERT_EQ(member->collections().size(), 1u) << member->lastError().value_or("");
  awaitDone([&](auto done) { member->loadClips(*collection, done); });
  ASSERT_EQ(member->clipsByCollection().at(*collection).size(), 1u) << member->lastError().value_or("");
  const auto first = member->clipsByCollection().at(*collection)[0];
  ASSERT_TRUE(first.poster.has_value());
  EXPECT_EQ(first.poster->size(), QSize(320, 240));
  EXPECT_EQ(first.clip.publishedPrefix(), original.path);
  {
    const auto handle = memberHandle(first.clip);
    ASSERT_TRUE(handle);
    EXPECT_NEAR(probedDuration(*handle), 4.0, 0.5);
  }

  // A re-secure whose rewrap is refused leaves the collection naming the
  // original: it stays.
  std::atomic<bool> refuseClipWrites = false;
  peer_->setRequestHook([&](const std::string &method, const std::string &target) {
    if (refuseClipWrites && method != "GET" && target.find("/collection_clips") != std::string::npos) {
      throw std::runtime_error("refused");
    }
  });
  // Once the publish is done: it stores the new clip key in a clip row of its
  // own.
  const auto refuseAfterPublish = QObject::connect(&publisher, &HLSProxyPublisher::phaseChanged, [&] {
    if (publisher.phase().kind == HLSProxyPublisher::Phase::Kind::done) refuseClipWrites = true;
  });
  EXPECT_FALSE(awaitValue<bool>(
      [&](auto done) { owner->resecureClip(clip, publisher, publishAccount(), {}, previews_, done); }));
  QObject::disconnect(refuseAfterPublish);
  refuseClipWrites = false;
  ASSERT_TRUE(owner->lastError());
  EXPECT_TRUE(owner->lastError()->starts_with("Re-secure re-published, but rewrapping failed: "))
      << *owner->lastError();
  const FileRef unshared = *catalog_->syncFileRefs(clip.id()).hlsProxy;
  EXPECT_NE(unshared.path, original.path);
  EXPECT_TRUE(published(original.path));
  EXPECT_EQ(publisher.replacedAwaitingDeletion(clip.id().toString()), std::vector{original});

  // The next re-secure reaches the collection: the member plays the new stream
  // under its new key, and neither earlier upload is named any more, so both
  // go.
  ASSERT_TRUE(awaitValue<bool>([&](auto done) {
    owner->resecureClip(clip, publisher, publishAccount(), {}, previews_, done);
  })) << owner->lastError().value_or("");
  awaitDone([&](auto done) { member->loadClips(*collection, done); });
  const auto renewed = member->clipsByCollection().at(*collection)[0];
  EXPECT_NE(renewed.clip.meta.uploadID, first.clip.meta.uploadID);
  EXPECT_NE(renewed.clip.clipKey, first.clip.clipKey);
  EXPECT_TRUE(renewed.poster.has_value());
  EXPECT_EQ(renewed.clip.publishedPrefix(), catalog_->syncFileRefs(clip.id()).hlsProxy->path);
  {
    const auto handle = memberHandle(renewed.clip);
    ASSERT_TRUE(handle);
    EXPECT_NEAR(probedDuration(*handle), 4.0, 0.5);
  }
  EXPECT_TRUE(published(renewed.clip.publishedPrefix()));
  EXPECT_FALSE(published(original.path));
  EXPECT_FALSE(published(unshared.path));
  EXPECT_FALSE(publisher.lastReplacedRef().has_value());
  EXPECT_TRUE(publisher.replacedAwaitingDeletion(clip.id().toString()).empty());
}

TEST_F(CollectionsOnPostgres, TheSheetSharesWithAPersonFoundByEmailAfterTheCheckAndTheirPageListsIt) {
  peer_->streaming().addAccount("member@example.com", kMember);
  auto clip = catalogkit::testing::makeClip((root_ / "media" / "harbour.mov").string(), "summary");
  clip.metadata.duration = 4.0;
  {
    const std::string relative = "frames/" + clip.id().toLowerString() + ".jpg";
    fs::create_directories(previews_ / "frames");
    QImage frame(320, 240, QImage::Format_RGB32);
    frame.fill(Qt::darkCyan);
    ASSERT_TRUE(frame.save(QString::fromStdString((previews_ / relative).string()), "jpg"));
    clip.insights.previewImagePaths = {relative};
  }
  catalog_->upsert(clip);
  HLSProxyPublisher publisher(publisherServices());
  ASSERT_TRUE(publishClip(publisher, clip));

  // The owner's sheet: create, look the person up, compare, add, share.
  ShareToCollectionSheet sheet({clip}, previews_, std::nullopt, servicesFor(kOwner));
  auto settled = [&] { return spinUntil([&] { return sheet.pendingOperations() == 0; }); };
  sheet.loadOnAppear(accountOf(kOwner));
  ASSERT_TRUE(settled());
  ASSERT_TRUE(sheet.configured());
  sheet.setNewCollectionName("Harbour");
  sheet.createCollection();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(sheet.selectedCollectionID()) << sheet.lastErrorText().toStdString();
  const std::string collection = *sheet.selectedCollectionID();
  sheet.setInviteEmail("member@example.com");
  sheet.lookUpInvitee();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(sheet.pendingInvitee().has_value()) << sheet.lastErrorText().toStdString();
  EXPECT_EQ(sheet.pendingInvitee()->userId, kMember);
  const std::string shown = sheet.inviteeFingerprint().toStdString();
  EXPECT_EQ(shown.size(), 29u);
  sheet.addVerifiedInvitee();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(sheet.verifying()) << sheet.lastErrorText().toStdString();
  ASSERT_EQ(sheet.memberRows().size(), 1);
  EXPECT_EQ(sheet.memberRows()[0].toMap()["fingerprint"].toString().toStdString(), shown);
  sheet.share();
  ASSERT_TRUE(settled());
  ASSERT_TRUE(sheet.outcome().has_value());
  EXPECT_EQ(*sheet.outcome(), (CollectionsService::ShareOutcome{1, 0, 0}));

  // The member's page lists it, selected first, with its poster once fetched.
  SharedWithMeView::Services pageServices;
  pageServices.collections = servicesFor(kMember);
  SharedWithMeView page(pageServices);
  page.reload(accountOf(kMember));
  ASSERT_TRUE(spinUntil([&] { return page.pendingOperations() == 0; }));
  EXPECT_EQ(page.selectedCollectionID(), collection);
  EXPECT_FALSE(page.selectedIsOwned());
  ASSERT_TRUE(spinUntil([&] {
    const auto cards = page.clipCards();
    return cards.size() == 1 && cards[0].toMap()["hasPoster"].toBool();
  }));
  EXPECT_EQ(page.clipCards()[0].toMap()["duration"].toString(), "0:04");
}

// The handle's session as the sheet gets it, counting what the player asks of
// it.
class CountingSession final : public StreamSession {
 public:
  explicit CountingSession(std::shared_ptr<StreamSession> inner) : inner_(std::move(inner)) {}
  void resetSession() override {
    ++resets;
    inner_->resetSession();
  }
  MediaItemPtr makeItem() override {
    ++items;
    return inner_->makeItem();
  }
  std::string clipID() const override { return inner_->clipID(); }
  int items = 0;
  int resets = 0;

 private:
  std::shared_ptr<StreamSession> inner_;
};

TEST_F(CollectionsOnPostgres, TheMembersPagePlaysTheClipThroughTheBridgeAndReMintsOnceWhenTheUpstreamStops) {
  // Long enough, in the publisher's segments, that most of it is still to be
  // fetched when the upstream stops: the bridge reads a few segments ahead.
  constexpr double kSeconds = 80.0;
  constexpr const char *kSessionPath = "/api/v2/proxy/playback-session";
  source_ = media::testing::makePatternClip(root_ / "media" / "long.mp4", kSeconds, "320x240", "ultrafast", true);
  peer_->streaming().addAccount("member@example.com", kMember);
  auto clip = catalogkit::testing::makeClip((root_ / "media" / "long.mov").string(), "summary");
  clip.metadata.duration = kSeconds;
  catalog_->upsert(clip);
  HLSProxyPublisher publisher(publisherServices());
  ASSERT_TRUE(publishClip(publisher, clip));
  auto owner = serviceOf(kOwner);
  const auto collection = awaitValue<std::optional<std::string>>(
      [&](auto done) { owner->createCollection("Harbour", "manual", std::nullopt, done); });
  ASSERT_TRUE(collection) << owner->lastError().value_or("");
  awaitDone([&](auto done) { owner->inviteByEmail("member@example.com", *collection, done); });
  using Resolved = std::vector<std::pair<sync_core::PendingInvite, CollectionsService::ResolvedInvitee>>;
  const auto resolved = awaitValue<Resolved>([&](auto done) { owner->resolvePendingInvites(done); });
  ASSERT_EQ(resolved.size(), 1u) << owner->lastError().value_or("");
  ASSERT_TRUE(awaitValue<bool>([&](auto done) { owner->addResolvedMember(resolved[0].second, *collection, done); }));
  ASSERT_EQ(awaitValue<CollectionsService::ShareOutcome>(
                [&](auto done) { owner->shareClips({clip}, previews_, *collection, done); }),
            (CollectionsService::ShareOutcome{1, 0, 0}));

  // The member's page opens the sheet of the listed clip; its stream plays on
  // the playback engine, through the handle's bridge, on a clock the test
  // moves.
  auto clock = std::make_shared<media::playback::ManualClock>();
  std::shared_ptr<CountingSession> session;
  std::vector<std::uint8_t> sharedKey;
  SharedClipPlayerSheet::Services player;
  player.open = [&](const Uuid &id, const FileRef &ref, double seconds, auto done) {
    std::shared_ptr<HLSPlayerHandle> handle = memberHandle(id, ref, seconds, sharedKey);
    session = handle ? std::make_shared<CountingSession>(streamSessionOf(handle)) : nullptr;
    done(session);
  };
  player.makePlayer = [clock](MediaItemPtr item) -> std::shared_ptr<MediaPlayer> {
    media::playback::PlaybackOptions options;
    options.clock = clock;
    options.streamReadTimeout = std::chrono::milliseconds(800);
    auto controller = std::make_shared<PlayerController>(options);
    controller->replaceCurrentItem(std::move(item));
    return controller;
  };
  SharedWithMeView::Services pageServices;
  pageServices.collections = servicesFor(kMember);
  pageServices.makePlayerSheet = [&](const sync_core::SharedClip &shared) -> std::unique_ptr<QObject> {
    sharedKey = shared.clipKey;
    return std::make_unique<SharedClipPlayerSheet>(shared, nullptr, nullptr, player);
  };
  SharedWithMeView page(pageServices);
  page.reload(accountOf(kMember));
  ASSERT_TRUE(spinUntil([&] { return page.pendingOperations() == 0 && page.clipCards().size() == 1; }));
  page.play(page.clipCards()[0].toMap()["clipID"].toString());
  auto *sheet = qobject_cast<SharedClipPlayerSheet *>(page.playerSheet());
  ASSERT_TRUE(sheet);
  sheet->openStream();
  ASSERT_EQ(sheet->state(), SharedClipPlayerSheet::State::playing);
  SharedClipPlayerController *controller = sheet->controller();
  auto engine = std::dynamic_pointer_cast<PlayerController>(controller->sharedPlayer());
  ASSERT_TRUE(engine);
  int shown = 0;
  double lastShown = -1;
  std::vector<double> seeks;
  QObject::connect(engine.get(), &PlayerController::framePresented, [&] {
    ++shown;
    lastShown = static_cast<double>(engine->lastFrame().startTime()) / 1e6;
  });
  QObject::connect(engine.get(), &PlayerController::seekCompleted, [&](double seconds) { seeks.push_back(seconds); });

  ASSERT_TRUE(spinUntil([&] { return shown > 0; })) << "no picture through the bridge";
  clock->set(3.0);
  ASSERT_TRUE(spinUntil([&] { return lastShown >= 2.9 && controller->lastPosition().seconds() >= 2.9; }));
  EXPECT_EQ(session->items, 1);

  // The upstream stops until the next session is minted: the controller's one
  // re-mint, which resumes where playback was. The clock runs past the next
  // segment too, which the bridge may have fetched already.
  std::atomic<bool> resumeOnMint = true;
  peer_->streaming().setRequestHook([&](const std::string &method, const std::string &path) {
    if (method == "POST" && path == kSessionPath && resumeOnMint) peer_->streaming().setConfigured(true);
  });
  const long minted = requestsTo(kSessionPath);
  const double playedTo = controller->lastPosition().seconds();
  peer_->streaming().setConfigured(false);
  clock->set(30.0);
  ASSERT_TRUE(spinUntil([&] { return controller->didRetryStream() && !seeks.empty(); })) << "no re-mint";
  EXPECT_EQ(session->resets, 1);
  EXPECT_EQ(session->items, 2);
  EXPECT_EQ(requestsTo(kSessionPath), minted + 1);
  const double resumedAt = seeks.back();
  EXPECT_GT(resumedAt, SharedClipPlayerController::kResumeAfterSeconds);
  // Where the last report before the failure had it: the stop may come
  // before the clock's jump was reported.
  EXPECT_GE(resumedAt, playedTo - 1e-3);
  EXPECT_LE(resumedAt, 30.0);
  const int shownBefore = shown;
  clock->advance(1.0);
  ASSERT_TRUE(spinUntil([&] { return shown > shownBefore && lastShown >= resumedAt + 0.9; })) << "not resumed";
  EXPECT_FALSE(controller->playbackFailed());
  EXPECT_EQ(sheet->state(), SharedClipPlayerSheet::State::playing);

  // It stops again, for good: the sheet shows the stop and makes no third
  // item.
  resumeOnMint = false;
  peer_->streaming().setConfigured(false);
  clock->advance(25.0);
  ASSERT_TRUE(spinUntil([&] { return controller->playbackFailed(); })) << "the second stop was not shown";
  EXPECT_EQ(session->items, 2);
  EXPECT_EQ(session->resets, 1);
  EXPECT_EQ(requestsTo(kSessionPath), minted + 1);
  EXPECT_LT(lastShown, kSeconds - 1);

  // Closing the sheet empties the player.
  const QPointer<SharedClipPlayerSheet> closing(sheet);
  page.stopPlaying();
  EXPECT_EQ(page.playerSheet(), nullptr);
  ASSERT_TRUE(spinUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return closing.isNull();
  }));
  EXPECT_EQ(engine->currentItem(), nullptr);
  EXPECT_FALSE(engine->isPlaying());
  peer_->streaming().setRequestHook({});
}

}  // namespace
}  // namespace vantorel::app
