/*
 * Drives CardLoader against a fake world whose loads and waits are only recorded, so a test
 * decides when each one finishes and looks at the frames in between. The fixture installs that
 * world as the process-wide services and puts a loader on screen. From there a run tries the
 * director's entry and the cache, waits once, looks at both again, and then loads file by file.
 * The main executor and the worker pool are the real ones, so a test has to process Qt events
 * before a run's effects show.
 */
#include "app/library/card_loader.h"

#include <gtest/gtest.h>

#include "player/wait_for.h"

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

using vantorel::app::testing::waitFor;

namespace fs = std::filesystem;

// One flat grey per image, so that reading a single pixel tells which source a frame came from.
QImage tinted(int shade) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(QColor(shade, shade, shade));
  return image;
}

// The loader's world as fakes: a cache, loads that answer when the test says, the 80 ms wait
// run on demand, director entries and file sizes.
struct FakeWorld {
  // Keyed by path string. Answering a load does not add to this map, so a hit here always means
  // that the test put the image there.
  std::map<std::string, QImage> cache;
  std::map<std::string, QImage> files;  // what a load answers
  struct PendingLoad {
    fs::path file;
    std::function<void(std::optional<QImage>)> done;
  };
  std::vector<PendingLoad> loads;
  // A cancelled run's callback stays in this list and is still called by runWait(); the loader
  // itself has to ignore it.
  std::vector<std::function<void()>> waits;
  // No entry and an entry with an empty list are different cases: the first gives nullopt, the
  // second an engaged but empty list.
  std::map<Uuid, QList<QImage>> director;  // the director store's entries
  std::map<std::string, std::string> sizes;  // readable files
  std::map<std::string, std::string> sizeCache;
  int sizeReads = 0;

  // The lambdas capture `this`, so the world must stay at its address and outlive every use of the
  // services made here.
  CardLoader::Services services() {
    CardLoader::Services s;
    s.mainExecutor = &QtMainExecutor::shared();
    s.pool = &WorkerPool::shared();
    s.cacheLookup = [this](const fs::path& p) -> std::optional<QImage> {
      const auto found = cache.find(p.string());
      if (found == cache.end()) return std::nullopt;
      return found->second;
    };
    s.load = [this](const fs::path& p, std::function<void(std::optional<QImage>)> done) {
      loads.push_back({p, std::move(done)});
    };
    s.directorFrames = [this](const Uuid& id) -> std::optional<QList<QImage>> {
      const auto found = director.find(id);
      if (found == director.end()) return std::nullopt;
      return found->second;
    };
    s.readSize = [this](const fs::path& p) -> std::optional<std::string> {
      ++sizeReads;
      const auto found = sizes.find(p.string());
      if (found == sizes.end()) return std::nullopt;
      return found->second;
    };
    s.cachedSize = [this](const fs::path& p) -> std::optional<std::string> {
      const auto found = sizeCache.find(p.string());
      if (found == sizeCache.end()) return std::nullopt;
      return found->second;
    };
    s.storeSize = [this](const fs::path& p, const std::string& text) { sizeCache[p.string()] = text; };
    s.after = [this](std::chrono::milliseconds wait, std::function<void()> then) {
      // Checked on every request; a different delay fails the test but is still queued, so the run
      // can go on.
      EXPECT_EQ(wait.count(), 80);
      waits.push_back(std::move(then));
    };
    return s;
  }

  // Answers the oldest pending load from `files`.
  void answerLoad() {
    ASSERT_FALSE(loads.empty());
    // Taken out of the list before it is answered, because `done` starts the next load from within
    // the call, and that appends to this same vector.
    PendingLoad load = std::move(loads.front());
    loads.erase(loads.begin());
    const auto found = files.find(load.file.string());
    load.done(found == files.end() ? std::nullopt : std::optional<QImage>(found->second));
  }
  // Ends the 80 ms waits asked for so far (those of cancelled runs do nothing).
  void runWait() {
    // A run that was only just posted gets to ask for its wait first; otherwise the list could
    // still be empty below.
    QCoreApplication::processEvents();
    ASSERT_FALSE(waits.empty());
    // Emptied before the callbacks run, so a wait requested by one of them is kept for the next
    // runWait().
    auto pending = std::move(waits);
    waits.clear();
    for (auto& wait : pending) wait();
  }
};

class CardLoaderTest : public ::testing::Test {
 protected:
  CardLoaderTest() {
    CardLoader::setServices(world_.services());
    for (int i = 0; i < 4; ++i) paths_ << QString("/previews/%1.jpg").arg(i);
  }
  // The default services go back in while world_ still exists: members are destroyed only after
  // this body, and the fake lambdas point into world_.
  ~CardLoaderTest() override { CardLoader::setServices(CardLoader::defaultServices()); }

  // A loader on screen for a clip with four frames and a file whose size is cached.
  std::unique_ptr<CardLoader> loader(const Uuid& id, const QStringList& paths) {
    world_.sizeCache["/footage/a.mov"] = "12 MB";
    auto l = std::make_unique<CardLoader>();
    l->setFilePath("/footage/a.mov");
    l->setFramePaths(paths);
    l->setClipId(QString::fromStdString(id.toString()));
    l->setActive(true);
    QCoreApplication::processEvents();  // the task starts once the bindings have settled
    return l;
  }

  FakeWorld world_;
  QStringList paths_;
};

// With four frames each one covers 200 / 4 = 50 points: 49 is still frame 0, 50 is frame 1 and 199
// is frame 3. Positions outside the range stick to the nearest end, so 250 gives 3 and -10 gives
// 0. With one frame or none the index is 0 wherever the pointer is.
TEST(CardHover, FrameFollowsThePointerOverTheFirst200Points) {
  struct Row {
    double x;
    int frames;
    int expected;
  };
  for (const Row& row : std::vector<Row>{{0, 4, 0}, {49, 4, 0}, {50, 4, 1}, {199, 4, 3}, {250, 4, 3},
                                         {-10, 4, 0}, {120, 1, 0}, {120, 0, 0}}) {
    EXPECT_EQ(CardLoader::hoverFrameIndex(row.x, row.frames), row.expected) << "x " << row.x << " frames " << row.frames;
  }
}

TEST_F(CardLoaderTest, PreloadedFramesOrADirectorEntryMeanNoLoad) {
  const Uuid id = Uuid::random();
  auto preloaded = std::make_unique<CardLoader>();
  // Two images against four paths: a count of 2 can only come from the preloaded set.
  preloaded->setPreloadedFrames({tinted(1), tinted(2)});
  preloaded->setFramePaths(paths_);
  preloaded->setClipId(QString::fromStdString(id.toString()));
  preloaded->setActive(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(preloaded->frameCount(), 2);

  // A clip the director has shown draws the store's frames, with no load of its own.
  const Uuid directed = Uuid::random();
  world_.director[directed] = {tinted(3), tinted(4), tinted(5)};
  auto fromDirector = loader(directed, paths_);
  QCoreApplication::processEvents();
  // Both loaders share world_, so the two empty lists speak for the preloaded card as well.
  EXPECT_TRUE(world_.loads.empty());
  EXPECT_TRUE(world_.waits.empty());
  ASSERT_EQ(fromDirector->frameCount(), 3);
  EXPECT_EQ(fromDirector->shownFrames().front().pixelColor(0, 0), QColor(3, 3, 3));
}

TEST_F(CardLoaderTest, ADirectorEntryWithoutFramesLoadsTheCardsOwn) {
  const Uuid directed = Uuid::random();
  world_.director[directed] = {};
  for (const QString& p : paths_) world_.cache[p.toStdString()] = tinted(9);
  auto l = loader(directed, paths_);
  EXPECT_EQ(l->frameCount(), 4);
}

TEST_F(CardLoaderTest, AnEntryThatArrivesWhileWaitingIsTaken) {
  const Uuid id = Uuid::random();
  auto l = loader(id, paths_);
  ASSERT_EQ(world_.waits.size(), 1u);
  // The entry appears after the first look and before the wait ends. Two frames against four paths
  // show that the second look asked the director again.
  world_.director[id] = {tinted(7), tinted(8)};
  world_.runWait();
  EXPECT_TRUE(world_.loads.empty());
  EXPECT_EQ(l->frameCount(), 2);
}

TEST_F(CardLoaderTest, AllCachedTakesThemWithoutWaiting) {
  for (const QString& p : paths_) world_.cache[p.toStdString()] = tinted(9);
  auto l = loader(Uuid::random(), paths_);
  EXPECT_EQ(l->frameCount(), 4);
  EXPECT_TRUE(world_.waits.empty());
  EXPECT_TRUE(world_.loads.empty());
}

TEST_F(CardLoaderTest, TwoOfFourCachedRecheckOnceThenLoadOneAtATime) {
  world_.cache[paths_[0].toStdString()] = tinted(1);
  world_.cache[paths_[1].toStdString()] = tinted(2);
  for (const QString& p : paths_) world_.files[p.toStdString()] = tinted(5);
  world_.files.erase(paths_[2].toStdString());  // one frame cannot be read
  auto l = loader(Uuid::random(), paths_);
  // A partial cache hit is held back at first: two of four frames are not shown until the wait has
  // passed.
  EXPECT_EQ(l->frameCount(), 0);
  world_.runWait();
  EXPECT_EQ(l->frameCount(), 2);  // the re-check's partial set is shown meanwhile
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(world_.loads.size(), 1u) << "loads run one after another";
    // All four paths are requested in order, including the two already cached, so the loads build
    // a full set of their own. It replaces the partial one at the end: 4 paths less 1 unreadable
    // gives 3 frames.
    EXPECT_EQ(world_.loads[0].file, fs::path(paths_[i].toStdString()));
    world_.answerLoad();
  }
  EXPECT_EQ(l->frameCount(), 3);  // what arrived, in path order, the unreadable one left out
  EXPECT_TRUE(world_.waits.empty());
}

TEST_F(CardLoaderTest, FramesNeverShrinkAndCompactLoadsOne) {
  world_.cache[paths_[0].toStdString()] = tinted(1);
  world_.cache[paths_[1].toStdString()] = tinted(2);
  world_.cache[paths_[2].toStdString()] = tinted(3);
  auto l = loader(Uuid::random(), paths_);
  world_.runWait();
  EXPECT_EQ(l->frameCount(), 3);
  ASSERT_EQ(world_.loads.size(), 1u);
  world_.loads[0].done(std::nullopt);  // every load fails: fewer than shown, ignored
  for (int i = 1; i < 4; ++i) {
    // These answers leave the list as it is, so it grows by one each round: 2 entries after the
    // first failure, 4 after the third.
    ASSERT_EQ(world_.loads.size(), 1u + static_cast<std::size_t>(i));
    world_.loads.back().done(std::nullopt);
  }
  EXPECT_EQ(l->frameCount(), 3);

  auto compact = std::make_unique<CardLoader>();
  // In compact mode one cached frame is already the complete set, so it shows without a wait. The
  // full card above, with three of four cached, had to wait first.
  compact->setCompact(true);
  compact->setFramePaths(paths_);
  compact->setClipId(QString::fromStdString(Uuid::random().toString()));
  compact->setActive(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(compact->frameCount(), 1);  // the first frame is cached; the rest are never asked for
}

TEST_F(CardLoaderTest, AReusedLoaderNeverTakesTheFramesOfTheClipBefore) {
  for (const QString& p : paths_) world_.files[p.toStdString()] = tinted(7);
  auto l = loader(Uuid::random(), paths_);
  world_.runWait();
  ASSERT_EQ(world_.loads.size(), 1u);
  // The grid reuses the delegate for another clip while the first clip's load is under way.
  QStringList otherPaths;
  for (int i = 0; i < 4; ++i) otherPaths << QString("/previews/other%1.jpg").arg(i);
  // Shade 200 against the first clip's 7, so the red value at the end tells whose frame is shown.
  world_.cache[otherPaths[0].toStdString()] = tinted(200);
  l->setFramePaths(otherPaths);
  l->setClipId(QString::fromStdString(Uuid::random().toString()));
  // No events have been processed since the switch, so the old clip's frames must be dropped by
  // the setters themselves.
  EXPECT_EQ(l->frameCount(), 0);
  world_.answerLoad();  // the late answer for the first clip
  EXPECT_EQ(l->frameCount(), 0);
  EXPECT_TRUE(world_.loads.empty()) << "the first clip's loop ended with its answer";
  world_.runWait();  // the second clip's own wait
  EXPECT_EQ(l->frameCount(), 1);
  EXPECT_EQ(l->frame(0).pixelColor(0, 0).red(), 200);
}

TEST_F(CardLoaderTest, LeavingTheScreenCancelsTheWaitAndTheLoads) {
  auto l = loader(Uuid::random(), paths_);
  l->setActive(false);
  // Cached only after the loader went inactive: a run that carried on would find this frame, show
  // it and start loading.
  world_.cache[paths_[0].toStdString()] = tinted(1);
  world_.runWait();
  EXPECT_EQ(l->frameCount(), 0);
  EXPECT_TRUE(world_.loads.empty());
}

TEST_F(CardLoaderTest, SizeIsReadOffTheGuiThreadAndAFailureCachesNothing) {
  world_.sizes["/footage/b.mov"] = "1.5 GB";
  auto l = std::make_unique<CardLoader>();
  QSignalSpy changed(l.get(), &CardLoader::sizeTextChanged);
  l->setFilePath("/footage/b.mov");
  l->setClipId(QString::fromStdString(Uuid::random().toString()));
  l->setActive(true);
  // The dash stands in until a size is known. The result returns through the event loop, which has
  // not run yet.
  EXPECT_EQ(l->sizeText(), QString("—"));
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(l->sizeText(), QString("1.5 GB"));
  EXPECT_EQ(world_.sizeCache["/footage/b.mov"], "1.5 GB");

  // This path is in neither size map, so the cache lookup misses and the read returns nullopt.
  auto missing = std::make_unique<CardLoader>();
  missing->setFilePath("/footage/gone.mov");
  missing->setClipId(QString::fromStdString(Uuid::random().toString()));
  missing->setActive(true);
  ASSERT_TRUE(waitFor([&] { return world_.sizeReads == 2; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(missing->sizeText(), QString("—"));
  EXPECT_FALSE(world_.sizeCache.contains("/footage/gone.mov"));
  // A second card of the cached file shows its size at once, without a read.
  auto second = std::make_unique<CardLoader>();
  // Neither a clip id nor setActive() is needed here: setting the path is enough to pick up a
  // cached size.
  second->setFilePath("/footage/b.mov");
  EXPECT_EQ(second->sizeText(), QString("1.5 GB"));
}

TEST(CardEntrance, OncePerClipIdPerProcessWithAStableStagger) {
  const QString id = QString::fromStdString(Uuid::random().toString());
  EXPECT_FALSE(CardLoader::hasAppeared(id));
  // The first call returns true and records the id for the whole process; a random id keeps this
  // independent of other tests and repeated runs.
  EXPECT_TRUE(CardLoader::takeEntrance(id));
  EXPECT_FALSE(CardLoader::takeEntrance(id));
  EXPECT_TRUE(CardLoader::hasAppeared(id));
  std::set<int> delays;
  for (int i = 0; i < 200; ++i) {
    const QString other = QString::fromStdString(Uuid::random().toString());
    const int delay = CardLoader::entranceDelayMs(other);
    EXPECT_EQ(delay, CardLoader::entranceDelayMs(other));
    delays.insert(delay);
  }
  // Equality checks both ways: no other delay may occur and all six must. If they are equally
  // likely, the odds that 200 ids miss one are far below one in a billion.
  EXPECT_EQ(delays, (std::set<int>{0, 17, 33, 50, 67, 83}));
}

}  // namespace
}  // namespace vantorel::app
