/*
 * Drives the application's quit from request to leave and checks who ends it, when, and that it
 * happens once. A quit is asked for by a direct call, a SIGTERM or a window's close; a pipeline
 * service over a fake queue, or a stop hook, then delays it for a chosen time or for good. The
 * in-process tests replace the `leave` callback with a recorder, so a quit becomes a reason and a
 * time instead of the end of the process. They pump the event loop themselves, as nothing else
 * runs it. Two tests cover the pruning of saved window frames, and the last sends the signal to a
 * separate process and inspects the catalog it leaves behind.
 */
#include "app/shell/app_delegate.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QCloseEvent>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>

#include <atomic>
#include <thread>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/termination_signals.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;
using Reason = AppDelegate::QuitReason;
using Reply = AppDelegate::TerminateReply;

// Runs the event loop until `until` holds or `span` has passed; the caller has to check which it
// was. With a span of 0 the body is skipped, so no event is processed.
template <typename F>
void pumpFor(std::chrono::milliseconds span, F until) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < span.count() && !until()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(1ms);
  }
}

// A task queue whose run ends `runLength` after the cancel, or never (until the test ends).
struct SlowQueue final : PipelineService::TaskQueue {
  // Read when `cancelAndWait` is called, so a test sets it before asking for the quit. Without a
  // value the task lasts an hour, far beyond the waits in these tests.
  std::optional<std::chrono::milliseconds> runLength;  // none: hangs
  // Shared with the pool task, which holds its own reference: the flag stays valid even if the
  // queue goes first.
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);

  Future<catalogkit::QueueResult> start(std::shared_ptr<const catalogkit::VideoProcessingPipeline>,
                                        std::filesystem::path, catalogkit::VideoProcessingPipeline::Options,
                                        std::weak_ptr<catalogkit::PipelineProgressReporting>) override {
    return WorkerPool::shared().submit([] { return catalogkit::QueueResult{}; });
  }
  void enqueue(const std::vector<std::filesystem::path>&, const std::filesystem::path&, const std::filesystem::path&) override {}
  void cancel() override {}
  Future<void> cancelAndWait() override {
    return WorkerPool::shared().submit([released = released, length = runLength] {
      const auto until = std::chrono::steady_clock::now() + length.value_or(std::chrono::hours(1));
      while (!*released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    });
  }
};

// Declaration order matters: `defaults` takes its path from `dir`, and the delegate's callback
// writes to `leaves` and reads `clock`, so these are declared before it.
struct QuitFixture {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("defaults.json")};
  std::shared_ptr<SlowQueue> queue = std::make_shared<SlowQueue>();
  std::unique_ptr<PipelineService> service;
  std::vector<std::pair<Reason, qint64>> leaves;  // reason, milliseconds after the first request
  QElapsedTimer clock;
  std::unique_ptr<AppDelegate> delegate;

  // Without a pipeline `service` stays null. The delegate's environment is the same either way and
  // names no service; whether one has been constructed is the only difference.
  explicit QuitFixture(bool withPipeline) {
    if (withPipeline) {
      PipelineService::Environment e;
      e.queue = queue;
      e.defaults = &defaults;
      e.makeServices = [](const auto&, auto, auto) { return catalogkit::ServiceBundle{}; };
      e.unloadAllModels = [] {};
      service = std::make_unique<PipelineService>(e);
    }
    AppDelegate::Environment environment;
    environment.defaults = &defaults;
    // Returns, so the test goes on after a leave, and a second one would show as a second entry.
    environment.leave = [this](Reason reason) { leaves.emplace_back(reason, clock.elapsed()); };
    delegate = std::make_unique<AppDelegate>(environment);
    clock.start();
  }
  // The flag comes first: a hung task sees it within about 5 ms, instead of holding its pool
  // thread for the rest of the hour.
  ~QuitFixture() {
    *queue->released = true;
    delegate.reset();
    service.reset();
  }
};

enum class Pipeline { none, twoSeconds, hung };
enum class Request { call, sigterm };

struct QuitCase {
  const char* name;
  Pipeline pipeline;
  Request request;
  bool secondRequest;   // half a second after the first
  Reply firstReply;
  bool terminating;     // isTerminating after the first request
  Reason reason;        // of the one leave
  // Bounds for the time of the leave, counted from the end of the fixture's constructor, just
  // before the first request.
  qint64 atLeastMs, atMostMs;
};

// Writes `reply` for a direct call only. A signal has no answer to give, so the caller's initial
// value stays and must not be checked.
void send(AppDelegate& delegate, Request request, Reply* reply) {
  if (request == Request::call) {
    *reply = delegate.applicationShouldTerminate();
  } else {
    ::kill(::getpid(), SIGTERM);
  }
}

TEST(AppDelegate, QuitTable) {
  // The time windows tell the causes apart. A hung shutdown alone leaves between 5900 and 7000 ms,
  // around the 6 s fallback; with a second request it leaves between 450 and 1500 ms, too early
  // for the fallback, so the second request must have ended it.
  const QuitCase cases[] = {
      {"no pipeline", Pipeline::none, Request::call, false, Reply::now, false, Reason::finished, 0, 100},
      {"two-second shutdown", Pipeline::twoSeconds, Request::call, false, Reply::later, true, Reason::finished, 1900, 3500},
      {"hung shutdown", Pipeline::hung, Request::call, false, Reply::later, true, Reason::unfinished, 5900, 7000},
      {"second request", Pipeline::hung, Request::call, true, Reply::later, true, Reason::unfinished, 450, 1500},
      {"SIGTERM, no pipeline", Pipeline::none, Request::sigterm, false, Reply::now, false, Reason::finished, 0, 500},
      {"SIGTERM, two-second shutdown", Pipeline::twoSeconds, Request::sigterm, false, Reply::later, true, Reason::finished, 1900, 3500},
      {"SIGTERM twice", Pipeline::hung, Request::sigterm, true, Reply::later, true, Reason::unfinished, 450, 1500},
  };
  for (const QuitCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuitFixture f(c.pipeline != Pipeline::none);
    // For `hung` the length stays unset, which makes the queue's task outlast the case.
    if (c.pipeline == Pipeline::twoSeconds) f.queue->runLength = 2s;
    TerminationSignals termination;
    f.delegate->attachTerminationSignals(termination);

    Reply reply = Reply::later;
    send(*f.delegate, c.request, &reply);
    // A signal reaches the delegate through the event loop.
    pumpFor(c.request == Request::sigterm ? 300ms : 0ms, [&] { return f.delegate->isTerminating() || !f.leaves.empty(); });
    if (c.request == Request::call) {
      EXPECT_EQ(reply, c.firstReply);
    }
    EXPECT_EQ(f.delegate->isTerminating(), c.terminating);
    if (c.secondRequest) {
      // Pumps the full half second, as the predicate is never true. The check after it shows that
      // the leave counted below came from the second request and not from the first.
      pumpFor(500ms, [] { return false; });
      ASSERT_TRUE(f.leaves.empty()) << "nothing answered before the second request";
      Reply second = Reply::later;
      send(*f.delegate, c.request, &second);
      if (c.request == Request::call) {
        EXPECT_EQ(second, Reply::now);
      }
    }
    // Long enough for the fallback to fire had it not been stopped.
    pumpFor(c.pipeline == Pipeline::none || c.secondRequest ? 1500ms : 7000ms, [] { return false; });
    // Also catches a fallback that fires after the shutdown has finished: in the two-second cases
    // the pumping goes on past 6 s.
    ASSERT_EQ(f.leaves.size(), 1u) << "one reply";
    EXPECT_EQ(f.leaves[0].first, c.reason);
    EXPECT_GE(f.leaves[0].second, c.atLeastMs);
    EXPECT_LE(f.leaves[0].second, c.atMostMs);
  }
}

TEST(AppDelegate, TheWindowsCloseWaitsForTheShutdownAndIsRefusedMeanwhile) {
  QuitFixture f(true);
  // Long enough to observe the waiting state: a 10 ms timer can tick about 30 times in 300 ms, so
  // the check for more than 10 leaves room for a slow machine.
  f.queue->runLength = 300ms;
  QWindow window;
  window.setGeometry(40, 50, 1200, 900);
  f.delegate->attachWindow(&window);
  QCloseEvent close;
  QCoreApplication::sendEvent(&window, &close);
  // The close is refused, yet it starts the quit; the leave comes later, from the event loop.
  EXPECT_FALSE(close.isAccepted());
  EXPECT_TRUE(f.delegate->isTerminating());
  EXPECT_TRUE(f.leaves.empty());
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  pumpFor(3000ms, [&] { return !f.leaves.empty(); });
  ASSERT_EQ(f.leaves.size(), 1u);
  EXPECT_EQ(f.leaves[0].first, Reason::finished);
  EXPECT_GT(ticks, 10) << "the event loop ran while the quit waited";
  // The frame was saved as the quit was given: the window's, then its screen's.
  const QStringList saved = f.defaults.stringValue(AppDelegate::kMainFrameKey).value_or(QString()).split(' ');
  ASSERT_EQ(saved.size(), 8);
  EXPECT_EQ(saved.mid(0, 4), (QStringList{"40", "50", "1200", "900"}));
  EXPECT_EQ(f.delegate->savedWindowFrame(), QRect(40, 50, 1200, 900));
}

// A frame is a string of numbers split at single spaces, with the width third and the height
// fourth. It goes if the width exceeds `widest` or the height is under 864; both limits themselves
// stay. Text that does not parse is kept: in "0 0  3100 900" the double space makes the third
// piece empty, so 3100 is not taken as the width, and "0 0 3100" has too few pieces.
TEST(AppDelegate, SavedFramesArePrunedAgainstTheWidestScreen) {
  struct Row {
    const char* name;
    double widest;
    QString frame;
    bool kept;
  } rows[] = {
      {"no screen: 2560 stays", AppDelegate::kWidthWithoutScreens, "0 0 2560 900 0 0 2560 1440", true},
      {"no screen: 2561 goes", AppDelegate::kWidthWithoutScreens, "0 0 2561 900 0 0 2560 1440", false},
      {"1920 and 3008: 2800 stays", 3008, "0 0 2800 900 0 0 3008 1692", true},
      {"1920 and 3008: 3100 goes", 3008, "0 0 3100 900 0 0 3008 1692", false},
      {"width equal to the screen", 3008, "0 0 3008 900 0 0 3008 1692", true},
      {"864 high stays", 3008, "10 10 1200 864 0 0 3008 1692", true},
      {"863.5 high goes", 3008, "10 10 1200 863.5 0 0 3008 1692", false},
      {"three numbers stay", 100, "0 0 3100", true},
      {"letters as the width", 100, "0 0 wide 900 0 0 3008 1692", true},
      {"a number with letters after it", 100, "0 0 3100px 900 0 0 3008 1692", true},
      {"double space: empty width piece", 100, "0 0  3100 900 0 0 3008 1692", true},
      {"a piece with white space before the number", 100, "0 0 \t3100 900", true},
  };
  // A new folder and settings file for each row, so no key carries over.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("d.json"));
    defaults.setValue("NSWindow Frame main", row.frame);
    AppDelegate::pruneSavedWindowFrames(defaults, row.widest);
    EXPECT_EQ(defaults.contains("NSWindow Frame main"), row.kept);
  }
}

// Each entry has 9999 as its width, above the 2560 allowed, so only the key or the type of the
// value can save it. The string under the `NSWindow Frame ` prefix goes; the list under that
// prefix stays, as do the keys that merely contain or resemble it.
TEST(AppDelegate, OnlyWindowFrameKeysArePruned) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  defaults.setValue("NSWindow Frame settings", "0 0 9999 900 0 0 2560 1440");
  defaults.setValue("NSWindow Frame numbers", QVariantList{0, 0, 9999, 100});
  defaults.setValue("Window Frame main", "0 0 9999 100 0 0 2560 1440");
  defaults.setValue("xNSWindow Frame main", "0 0 9999 100 0 0 2560 1440");
  AppDelegate::pruneSavedWindowFrames(defaults, 2560);
  EXPECT_EQ(defaults.allKeys(), (QStringList{"NSWindow Frame numbers", "Window Frame main", "xNSWindow Frame main"}));
}


TEST(AppDelegate, TheQuitWaitsForEveryStopHookWithinTheOneBound) {
  // The waits run side by side. In the first row the pipeline takes 200 ms and the hooks 300 and
  // 900, so the leave is due at about 900 ms; one after another they would need 1400. In the
  // second row one hook never reports, and the 1500 ms fallback ends the quit.
  struct Row {
    const char* name;
    std::vector<std::optional<std::chrono::milliseconds>> hooks;  // none: never stops
    Reason reason;
    qint64 atLeastMs, atMostMs;
  } rows[] = {
      {"the slowest of the hooks and the pipeline", {300ms, 900ms}, Reason::finished, 850, 1400},
      {"a hook that never stops meets the fallback", {100ms, std::nullopt}, Reason::unfinished, 1450, 2100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QuitFixture f(true);
    f.queue->runLength = 200ms;
    AppDelegate::Environment environment;
    environment.defaults = &f.defaults;
    environment.fallback = 1500ms;
    environment.leave = [&f](Reason reason) { f.leaves.emplace_back(reason, f.clock.elapsed()); };
    // A second delegate beside the fixture's, as the fallback is set through the environment at
    // construction. It records into the fixture's `leaves` and `clock`.
    AppDelegate delegate(environment);
    std::vector<int> asked(row.hooks.size(), 0);
    for (std::size_t i = 0; i < row.hooks.size(); ++i) {
      // `i` and the length are captured by value because the hook runs after this loop has ended.
      // With the delegate as its context, a pending timer is dropped when the delegate is
      // destroyed.
      delegate.addStopHook([&asked, i, length = row.hooks[i], &delegate](std::function<void()> done) {
        ++asked[i];
        if (length) QTimer::singleShot(*length, &delegate, done);
      });
    }
    // If it were still registered it would fail the test by running, and it would also hold the
    // quit until the fallback, since it never calls its `done`.
    const int removed = delegate.addStopHook([](std::function<void()>) { ADD_FAILURE() << "a removed hook ran"; });
    delegate.removeStopHook(removed);
    f.clock.restart();
    EXPECT_EQ(delegate.applicationShouldTerminate(), Reply::later);
    // Does not stop at the first leave: the span passes the 1500 ms fallback, so a late second
    // leave would be counted.
    pumpFor(2500ms, [] { return false; });
    EXPECT_EQ(asked, std::vector<int>(row.hooks.size(), 1));
    ASSERT_EQ(f.leaves.size(), 1u);
    EXPECT_EQ(f.leaves[0].first, row.reason);
    EXPECT_GE(f.leaves[0].second, row.atLeastMs);
    EXPECT_LE(f.leaves[0].second, row.atMostMs);
  }
}

// The real quit path in a process of its own: SIGTERM, a shutdown that never ends and a worker
// inside a write transaction. The fallback leaves after 6 s with status 0 and without running
// static destructors under the worker; the catalog rolls the transaction back.
TEST(AppDelegate, AHungShutdownLeavesAfterTheFallbackWithTheCatalogIntact) {
  QTemporaryDir home;
  const QString catalog = home.filePath("catalog.sqlite3");
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The child's home and XDG folders all lie in the temporary folder, so its settings and data
  // stay apart from those of the user running the test.
  environment.insert("HOME", home.path());
  environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
  environment.insert("XDG_DATA_HOME", home.filePath("data"));
  environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
  child.setProcessEnvironment(environment);
  child.start(QString::fromUtf8(VANTOREL_APP_CHILD), {"quit", catalog});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray out;
  QElapsedTimer wait;
  wait.start();
  // Ends when the line has arrived, after 20 s, or when the child has exited early. The output is
  // collected in `out` because the line may arrive in pieces.
  while (!out.contains("in transaction") && wait.elapsed() < 20000 && child.state() == QProcess::Running) {
    child.waitForReadyRead(100);
    out += child.readAllStandardOutput();
  }
  // The child's signal handlers are in place before its writer starts.
  ASSERT_TRUE(out.contains("in transaction")) << child.readAllStandardError().toStdString();
  QElapsedTimer quit;
  quit.start();
  ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
  // Longer than the 9 s accepted below, so a quit that is merely late fails on its time and not as
  // a hang.
  ASSERT_TRUE(child.waitForFinished(15000));
  const qint64 elapsed = quit.elapsed();
  const QByteArray errors = child.readAllStandardError();
  // Rules out death by a signal: an unhandled SIGTERM or an abort in the writer would be reported
  // as a crash exit.
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
  EXPECT_FALSE(errors.contains("Sanitizer")) << errors.toStdString();
  EXPECT_GE(elapsed, 5800);
  EXPECT_LE(elapsed, 9000);

  sqlite3* db = nullptr;
  // Opened only after the child has ended; SQLite discards what the dead connection left
  // uncommitted when the catalog is next read.
  ASSERT_EQ(sqlite3_open(catalog.toUtf8().constData(), &db), SQLITE_OK);
  std::string integrity;
  // A sound database gives the single row "ok". Problems come as one row each and are appended, so
  // the comparison fails with their text.
  sqlite3_exec(db, "PRAGMA integrity_check", [](void* into, int, char** values, char**) {
    *static_cast<std::string*>(into) += values[0] ? values[0] : "";
    return 0;
  }, &integrity, nullptr);
  // Starts at -1 so that a query that fails, for instance because the table is missing, cannot
  // pass for an empty table.
  int rows = -1;
  sqlite3_exec(db, "SELECT count(*) FROM processing_tasks", [](void* into, int, char** values, char**) {
    *static_cast<int*>(into) = std::atoi(values[0]);
    return 0;
  }, &rows, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(integrity, "ok");
  EXPECT_EQ(rows, 0) << "the unfinished transaction rolled back";
}

}  // namespace
}  // namespace vantorel::app
