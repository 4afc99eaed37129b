// The player's source chain against counting fakes of the Photos, stream and cloud-drive
// services: which source wins, what each failure falls through to, the labels shown on the way,
// the watched inputs, and answers that arrive after the view went away.
#include "app/player/player_source_chain.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <atomic>
#include <fstream>
#include <future>

#include "fake_media_player.h"
#include "media_fixtures.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::FakeMediaPlayer;

using testing::waitFor;

// makeItem() returns an item of the stream kind, and the table test recognises the stream by that
// kind rather than by a path.
class FakeSession final : public StreamSession {
 public:
  void resetSession() override {}
  MediaItemPtr makeItem() override {
    return media::playback::MediaItem::stream("http://127.0.0.1:9/t/clip/master.m3u8", "http://127.0.0.1:9");
  }
  std::string clipID() const override { return "clip"; }
};

// A service answer the test may hold back until it releases it.
class Gate {
 public:
  // Call this before the look-up starts, because pass() reads future_ on the look-up's thread
  // without a lock. It works once per Gate: a second get_future() on the same promise throws, so
  // the loops below assign a fresh Gate() first.
  void hold() { future_ = promise_.get_future().share(); }
  // The value stays set, so a look-up that reaches pass() after the release goes straight through.
  // A second release would throw.
  void release() { promise_.set_value(); }
  // A gate that was never held has no valid future and lets the caller through at once, so tests
  // that don't care about timing need no release.
  void pass() const {
    if (future_.valid()) future_.wait();
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_;
};

class PlayerSourceChainTest : public ::testing::Test {
 protected:
  // A001.mov is the one media file a test puts on disk. The tests stand for a missing original
  // with gone.mov, which is never created.
  void SetUp() override {
    original = dir / "A001.mov";
    std::ofstream(original) << "movie";
  }

  // Builds a new model and chain over the fixture's one pane and pool. The services read the
  // answer fields through `this` when they are called, so a test may fill them in after make(),
  // but must do so before the input that starts the look-up. When a test calls this again it
  // resets the chain first, since the model assigned here would otherwise replace one the old
  // chain still points to.
  void make() {
    model = std::make_unique<VideoPlayerModel>(&pane, false);
    PlayerSourceServices services;
    services.pool = &pool;
    services.photosPlayerItem = [this](const std::string& id) {
      // Counted before the gate, so a look-up that is still held already shows as started. The
      // look-up has to run off the test's thread: otherwise viewAppeared() would block on a held
      // gate and the release would never be reached.
      ++photosCalls;
      photosGate.pass();
      lastCloudId = id;
      return photosAnswer;
    };
    services.fetchLocalCopy = [this](const std::string& path, const std::optional<std::string>& sha, std::stop_token) {
      ++proxyCalls;
      proxyGate.pass();
      // An absent checksum is recorded as an empty string, so the two cases look alike in
      // lastProxy.
      lastProxy = {path, sha.value_or("")};
      return proxyAnswer;
    };
    services.cachedSceneURL = [this](const std::string& id) {
      lastCachedId = id;
      return cachedAnswer;
    };
    // Every player the chain asks for leaves its item in items, so items.size() is the number of
    // players made and an empty list proves that none was.
    services.makePlayer = [this](MediaItemPtr item) {
      items.push_back(item);
      auto player = std::make_shared<FakeMediaPlayer>(item);
      players.push_back(player);
      return player;
    };
    chain = std::make_unique<PlayerSourceChain>(model.get(), std::move(services));
    QObject::connect(chain.get(), &PlayerSourceChain::resolvingChanged, [this] {
      ++resolvingChanges;
      // A running stream look-up alone adds no label, which is why the row where the provider
      // answers none and there is no proxy expects an empty list.
      if (chain->isResolvingPhotos() || chain->isResolvingProxy()) {
        const std::string text = chain->loadingText().toStdString();
        if (labels.empty() || labels.back() != text) labels.push_back(text);
        EXPECT_EQ(model->surface(), QString("loading"));
      }
    });
  }

  HLSProvider provider() {
    return [this](std::stop_token) -> std::shared_ptr<StreamSession> {
      ++streamCalls;
      streamGate.pass();
      return streamAnswer;
    };
  }

  bool idle() const {
    return !chain->isResolvingPhotos() && !chain->isResolvingProxy() && !chain->isResolvingHLS();
  }
  // The flags come first, then the pool, since a worker may still be returning when its flag is
  // down, and last the events it left for this thread. With no look-up started the first wait ends
  // at once. A timeout leaves only this helper, not the test that called it.
  void settle() {
    ASSERT_TRUE(waitFor([this] { return idle(); }));
    pool.waitForDone();
    QCoreApplication::processEvents();
  }

  media::testing::TempDir dir;
  fs::path original;
  QThreadPool pool;
  PlayerPaneState pane;
  std::unique_ptr<VideoPlayerModel> model;
  // Members are destroyed in reverse order, so the chain goes before the model it points to, and
  // the model before its pane.
  std::unique_ptr<PlayerSourceChain> chain;

  // Raised on the look-up's thread and read on the test's, hence atomic. The plain fields below
  // have no such protection and are read only after the pool has finished.
  std::atomic<int> photosCalls = 0, proxyCalls = 0, streamCalls = 0;
  Gate photosGate, proxyGate, streamGate;
  std::optional<fs::path> photosAnswer, proxyAnswer, cachedAnswer;
  std::shared_ptr<StreamSession> streamAnswer;
  std::string lastCloudId, lastCachedId;
  std::pair<std::string, std::string> lastProxy;
  std::vector<MediaItemPtr> items;
  std::vector<std::shared_ptr<FakeMediaPlayer>> players;
  std::vector<std::string> labels;
  int resolvingChanges = 0;
};

// One row per path through the chain: what is there, what each service answers, and what plays.
TEST_F(PlayerSourceChainTest, EachSourceWinsOrFallsThroughAsItsRowSays) {
  enum class Plays { nothing, original, photos, cached, stream, proxy };
  struct Row {
    const char* name;
    bool hasOriginal, cloudId, checked, provider, proxyPath;
    bool photosFound, cachedFound, streamFound, proxyFound;
    Plays plays;
    // "missing original" is a key, not the text shown: the check below swaps it for the sentence
    // holding the path of gone.mov.
    const char* error;  // "" for none
    std::vector<std::string> labels;
    int photos, stream, proxy;  // look-ups started
  };
  const std::string P = "Loading from the photo library…", I = "Downloading from the cloud drive…";
  // Take "photos none, the stream": the original is gone, so Photos is asked under label P and
  // finds nothing, no cached copy exists, and the provider returns a session. The counts are
  // therefore 1, 1, 0: the proxy has a path and an answer but is never asked.
  const Row rows[] = {
      {"the original wins over all", true, true, true, true, true, true, true, true, true, Plays::original, "", {}, 0,
       0, 0},
      {"nothing yet, not checked", false, false, false, false, false, false, false, false, false, Plays::nothing, "",
       {}, 0, 0, 0},
      {"nothing, checked", false, false, true, false, false, false, false, false, false, Plays::nothing,
       "missing original", {}, 0, 0, 0},
      {"photos found", false, true, true, true, true, true, false, false, false, Plays::photos, "", {P}, 1, 0, 0},
      {"photos none, a cached copy of the stream", false, true, true, true, true, false, true, true, true,
       Plays::cached, "", {P}, 1, 0, 0},
      {"photos none, the stream", false, true, true, true, true, false, false, true, true, Plays::stream, "", {P}, 1,
       1, 0},
      {"photos none, no provider, the proxy fails", false, true, true, false, true, false, false, false, false,
       Plays::nothing, "Not available on this computer", {P, I}, 1, 0, 1},
      {"photos none, nothing else", false, true, true, false, false, false, false, false, false, Plays::nothing,
       "Original not available on this computer", {P}, 1, 0, 0},
      {"the provider answers none, no proxy", false, false, true, true, false, false, false, false, false,
       Plays::nothing, "Not available on this computer", {}, 0, 1, 0},
      {"the provider answers none, the proxy", false, false, true, true, true, false, false, false, true, Plays::proxy,
       "", {I}, 0, 1, 1},
      {"only the proxy", false, false, false, false, true, false, false, false, true, Plays::proxy, "", {I}, 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The pane outlives each row's model. A player left from the row before would make hasPlayer()
    // true in a row where nothing plays.
    pane.setPlayer(nullptr);
    items.clear();
    labels.clear();
    photosCalls = proxyCalls = streamCalls = 0;
    make();
    // None of these three is written to disk. The rows compare only the path carried by the item
    // that was made.
    const fs::path photosFile = dir / "photos.mov", cachedFile = dir / "cached-all-x.mp4", proxyFile = dir / "p.mov";
    photosAnswer = row.photosFound ? std::optional(photosFile) : std::nullopt;
    cachedAnswer = row.cachedFound ? std::optional(cachedFile) : std::nullopt;
    streamAnswer = row.streamFound ? std::make_shared<FakeSession>() : nullptr;
    proxyAnswer = row.proxyFound ? std::optional(proxyFile) : std::nullopt;
    chain->setMediaURL(row.hasOriginal ? original : dir / "gone.mov");
    if (row.cloudId) chain->setPhotoCloudId("CLOUD-1");
    chain->setPhotoCloudChecked(row.checked);
    if (row.provider) chain->setHlsProvider(provider());
    if (row.proxyPath) chain->setProxyRefPath("Proxies/owner/clip.mov");
    // Set in every row, like the clip identifier below, to show that neither starts a look-up by
    // itself: the rows without a proxy path still expect a proxy count of 0.
    chain->setProxyRefSHA("ab12");
    chain->setHlsCacheClipID("CLIP-UUID");
    // All inputs are in place before this call, so the chain starts once with the whole row rather
    // than once per setter.
    chain->viewAppeared();
    settle();

    EXPECT_EQ(labels, row.labels);
    // Nothing plays the clip: the text says where its original was.
    const std::string error = std::string(row.error) == "missing original"
                                  ? "The original file is missing. It was at " + (dir / "gone.mov").string() + "."
                                  : row.error;
    EXPECT_EQ(model->loadError().toStdString(), error);
    EXPECT_EQ(photosCalls.load(), row.photos);
    EXPECT_EQ(streamCalls.load(), row.stream);
    EXPECT_EQ(proxyCalls.load(), row.proxy);
    // The stream has no entry because it is checked by its kind. Adding another file source to
    // Plays needs an entry here, or at() throws.
    const std::map<Plays, std::optional<fs::path>> files = {
        {Plays::original, original}, {Plays::photos, photosFile}, {Plays::cached, cachedFile}, {Plays::proxy, proxyFile}};
    if (row.plays == Plays::nothing) {
      EXPECT_FALSE(pane.hasPlayer());
      EXPECT_TRUE(items.empty());
      // The first character decides: an empty error text means a black surface, any other text the
      // error surface.
      EXPECT_EQ(model->surface(), QString(*row.error ? "error" : "black"));
    } else {
      // This must stop the test rather than carry on, since items[0] is read next. The rows after
      // a failing one do not run then.
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(model->surface(), QString("video"));
      if (row.plays == Plays::stream) {
        EXPECT_EQ(items[0]->kind(), media::playback::MediaItem::Kind::stream);
      } else {
        EXPECT_EQ(fs::path(items[0]->source()), *files.at(row.plays));
      }
    }
    EXPECT_EQ(model->servingFromStream(), row.plays == Plays::stream);
    EXPECT_EQ(model->servingFromProxy(), row.plays == Plays::proxy);
    const QString badge = chain->sourceBadge().value("text").toString();
    EXPECT_EQ(badge, row.plays == Plays::stream ? "Encrypted Stream" : row.plays == Plays::proxy ? "Proxy" : "");
    if (row.plays == Plays::original) { EXPECT_EQ(resolvingChanges, 0) << "no resolving flag is ever set"; }
    if (row.plays == Plays::stream) { EXPECT_GE(players.back()->failureObserverCount(), 1u) << "the stream is watched"; }
    if (row.plays == Plays::cached) {
      EXPECT_EQ(lastCachedId, "CLIP-UUID");
      EXPECT_EQ(players.back()->failureObserverCount(), 1u) << "a cached copy is a plain file";
    }
    if (row.proxy > 0) { EXPECT_EQ(lastProxy, (std::pair<std::string, std::string>{"Proxies/owner/clip.mov", "ab12"})); }
    if (row.photos > 0) { EXPECT_EQ(lastCloudId, "CLOUD-1"); }
    // The chain goes before the model because it holds a bare pointer to it. The signal counter is
    // cleared by hand, as make() does not reset it.
    chain.reset();
    model.reset();
    resolvingChanges = 0;
  }
}

TEST_F(PlayerSourceChainTest, TheBadgesCarryTheirSymbolsColoursAndHelpTexts) {
  make();
  model->setStreamServed(std::make_shared<FakeSession>());
  EXPECT_EQ(chain->sourceBadge(),
            (QVariantMap{{"symbol", "lock.icloud"},
                         {"text", "Encrypted Stream"},
                         {"outline", "gold"},
                         {"help", "Streaming the end-to-end-encrypted proxy from Vantorel cloud."}}));
  // The stream is taken away first so that the second badge comes from the proxy flag alone. No
  // look-up runs here: the badge follows the model's state directly.
  model->setStreamServed(nullptr);
  model->setServingFromProxy(true);
  EXPECT_EQ(chain->sourceBadge(),
            (QVariantMap{{"symbol", "arrow.down.circle"},
                         {"text", "Proxy"},
                         {"outline", "red"},
                         {"help", "Playing a reduced-quality proxy — the original isn't on this computer."}}));
}

TEST_F(PlayerSourceChainTest, APhotosIdentifierArrivingLaterStartsTheLookupAndPlays) {
  make();
  chain->setMediaURL(dir / "gone.mov");
  chain->viewAppeared();
  // The library check has not been reported as done, so a missing original is not yet an error and
  // the surface stays black.
  EXPECT_EQ(model->loadError(), QString());
  EXPECT_EQ(model->surface(), QString("black"));
  // Set before the identifier, whose arrival starts the look-up that reads this answer on another
  // thread.
  photosAnswer = dir / "photos.mov";
  chain->setPhotoCloudId("CLOUD-2");
  settle();
  EXPECT_EQ(photosCalls.load(), 1);
  EXPECT_EQ(lastCloudId, "CLOUD-2");
  EXPECT_TRUE(pane.hasPlayer());
}

TEST_F(PlayerSourceChainTest, ARepeatedSetupStartsNoSecondLookupOfAnyKind) {
  for (const char* kind : {"photos", "stream", "proxy"}) {
    SCOPED_TRACE(kind);
    // "photos" and "proxy" share their first letter, so the second one tells them apart.
    Gate& gate = kind[0] == 'p' && kind[1] == 'h' ? photosGate : kind[0] == 's' ? streamGate : proxyGate;
    gate = Gate();
    gate.hold();
    photosCalls = proxyCalls = streamCalls = 0;
    make();
    chain->setMediaURL(dir / "gone.mov");
    if (std::string(kind) == "photos") chain->setPhotoCloudId("CLOUD");
    if (std::string(kind) == "stream") chain->setHlsProvider(provider());
    if (std::string(kind) == "proxy") chain->setProxyRefPath("Proxies/o/c.mov");
    chain->viewAppeared();
    // While the gate holds the first look-up open, setup is asked for five times: by the view
    // appearing, by these three calls and by the play toggle. The sum of the counters must still
    // be 1, so a look-up of another kind would be noticed too.
    for (int i = 0; i < 3; ++i) chain->setupPlayer();
    model->togglePlayPause();  // no player: it only sets up, and plays nothing
    gate.release();
    settle();
    EXPECT_EQ(photosCalls + streamCalls + proxyCalls, 1);
    EXPECT_FALSE(pane.isPlaying());
    chain.reset();
    model.reset();
  }
}

TEST_F(PlayerSourceChainTest, ASourceChangeAfterThePlayerDoesNothingAndDuringAnErrorRetries) {
  make();
  chain->setMediaURL(dir / "gone.mov");
  // Checked, with no identifier and no other source, leaves nothing to wait for, so the error is
  // there as soon as the view appears and needs no settle().
  chain->setPhotoCloudChecked(true);
  chain->viewAppeared();
  EXPECT_EQ(model->loadError(), "The original file is missing. It was at " + QString::fromStdString((dir / "gone.mov").string()) + ".");

  proxyAnswer = dir / "p.mov";
  chain->setProxyRefPath("Proxies/o/c.mov");  // the error clears and the chain runs again
  EXPECT_EQ(model->loadError(), QString());
  // No gate is held, so this relies on the answer being applied only once this thread handles
  // events. Handling events before these two checks could let the look-up finish first.
  EXPECT_TRUE(chain->isResolvingProxy());
  EXPECT_EQ(model->surface(), QString("loading"));
  settle();
  ASSERT_TRUE(pane.hasPlayer());
  EXPECT_EQ(proxyCalls.load(), 1);

  chain->setPhotoCloudId("CLOUD");
  chain->setProxyRefPath("Proxies/o/other.mov");
  chain->setHlsProvider(provider());
  settle();
  // The 1 is the proxy look-up from before. The three changed inputs add nothing while a player
  // exists.
  EXPECT_EQ(photosCalls + proxyCalls + streamCalls, 1);
  EXPECT_EQ(items.size(), 1u);
}

TEST_F(PlayerSourceChainTest, ValuesSetBeforeTheViewAppearsAreTheInitialOnesAndRunNothing) {
  make();
  chain->setMediaURL(dir / "gone.mov");
  chain->setPhotoCloudId("CLOUD");
  chain->setProxyRefPath("Proxies/o/c.mov");
  // Gives a look-up queued by one of the setters the chance to show itself before the counters are
  // read.
  QCoreApplication::processEvents();
  EXPECT_EQ(photosCalls + proxyCalls, 0);
  chain->viewAppeared();
  settle();
  EXPECT_EQ(photosCalls.load(), 1);
  EXPECT_EQ(proxyCalls.load(), 1);  // Photos found nothing: the proxy next
}

TEST_F(PlayerSourceChainTest, AnAnswerArrivingAfterTheViewWentAwayCreatesNoPlayerAndNoObserver) {
  for (const char* kind : {"photos", "stream", "proxy"}) {
    SCOPED_TRACE(kind);
    Gate& gate = std::string(kind) == "photos" ? photosGate : std::string(kind) == "stream" ? streamGate : proxyGate;
    gate = Gate();
    gate.hold();
    // All three answers are usable, so the view having gone is the only thing that can keep a
    // player from being made.
    photosAnswer = dir / "photos.mov";
    streamAnswer = std::make_shared<FakeSession>();
    proxyAnswer = dir / "p.mov";
    make();
    chain->setMediaURL(dir / "gone.mov");
    if (std::string(kind) == "photos") chain->setPhotoCloudId("CLOUD");
    if (std::string(kind) == "stream") chain->setHlsProvider(provider());
    if (std::string(kind) == "proxy") chain->setProxyRefPath("Proxies/o/c.mov");
    chain->viewAppeared();
    EXPECT_TRUE(chain->hasKeyMonitor());
    // This has to return while the look-up is still held, because the gate opens only afterwards.
    // Waiting for the worker in here would hang the test.
    chain->viewDisappeared();
    EXPECT_FALSE(chain->hasKeyMonitor());
    gate.release();
    // Waits for the worker itself, as the resolving flags that settle() looks at need not say
    // whether it has ended. The second round of events below takes up whatever the first one
    // queued.
    pool.waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(pane.hasPlayer());
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(model->hasTimeObserver());
    EXPECT_FALSE(model->servingFromStream());
    EXPECT_EQ(model->loadError(), QString());
    chain.reset();
    model.reset();
  }
}

TEST_F(PlayerSourceChainTest, AChainDestroyedWhileALookupRunsDropsItsAnswer) {
  photosGate.hold();
  photosAnswer = dir / "photos.mov";
  make();
  chain->setMediaURL(dir / "gone.mov");
  chain->setPhotoCloudId("CLOUD");
  chain->viewAppeared();
  // The destructor must not wait for the held look-up, since the release comes after it. The model
  // and pane stay alive, so a late answer would still have somewhere to put a player and would be
  // seen.
  chain.reset();
  photosGate.release();
  pool.waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(pane.hasPlayer());
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace vantorel::app
