// The scanner page's run against a scripted task queue behind the real PipelineService: what
// the page says follows how the run ended, not the last percentage it reported.
#include "app/scan/scan_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <fstream>
#include <memory>

#include "app/pipeline/pipeline_service.h"
#include "app/scan/display_path.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "library/library_catalog_fixture.h"
#include "proxy/fake_folder_chooser.h"
#include "scan/scripted_queue.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::FailedTask;
using catalogkit::QueueResult;
using testing::pumpUntil;
using testing::Script;
using testing::ScriptedQueue;

// The table fixes two rules: the home folder matches by whole path components, and a path outside
// it is shown unchanged. "/home/bobby" shares nine characters with "/home/bob" and still comes
// back whole.
TEST(DisplayPath, AgainstTheHomeFolder) {
  struct Row {
    const char* path;
    bool underHome;
    const char* text;
  } rows[] = {
      {"/home/bob", true, "Home"},
      {"/home/bob/", true, "Home"},
      {"/home/bob/Videos", true, "Videos"},
      {"/home/bob/Videos/Trip 2024", true, "Videos/Trip 2024"},
      // A look-alike that merely begins with the home folder's text.
      {"/home/bobby/x", false, "/home/bobby/x"},
      {"/home/bobby", false, "/home/bobby"},
      {"/media/bob/CARD01/DCIM", false, "/media/bob/CARD01/DCIM"},
      {"/home/alice/Videos", false, "/home/alice/Videos"},
      {"", false, ""},
  };
  // Each row is checked against the same home folder, and the path is streamed into both
  // expectations so that a failure names its row.
  for (const Row& r : rows) {
    const DisplayPath shown = DisplayPath::of(r.path, "/home/bob");
    EXPECT_EQ(shown.underHome, r.underHome) << r.path;
    EXPECT_EQ(shown.text.toStdString(), r.text) << r.path;
  }
  // A home folder given with a trailing slash reads the same.
  EXPECT_EQ(DisplayPath::of("/home/bob/Videos", "/home/bob/").text, "Videos");
  // The part in brackets appears for 3 excluded clips and is left out for 0.
  EXPECT_EQ(ScanController::foundText(12, 3), "Found 12 clips (3 excluded by filters)");
  EXPECT_EQ(ScanController::foundText(5, 0), "Found 5 clips");
}

// Members are destroyed in reverse order, so the controller goes before the service, and both go
// before the state, queue and defaults they were given. Keep that order when adding a member. The
// constructor stores `this` in a callback, so a fixture has to stay where it was built.
struct ScanFixture {
  QTemporaryDir dir;
  fs::path footage = fs::path(dir.path().toStdString()) / "Footage";
  fs::path catalog = fs::path(dir.path().toStdString()) / "catalog.sqlite3";
  UserDefaults defaults{dir.filePath("defaults.json")};
  std::shared_ptr<ScriptedQueue> queue = std::make_shared<ScriptedQueue>();
  AppState state;
  std::unique_ptr<PipelineService> service;
  std::unique_ptr<ScanController> controller;
  // The number of clips the catalog read returns. It is independent of the files in the folder, so
  // a test can tell a count taken from the catalog from one taken from the run.
  int catalogClips = 3;

  ScanFixture() {
    fs::create_directories(footage);
    // Three names count as footage and one does not. The contents are not real video, which is
    // enough because the scripted queue does not open the files it is handed.
    for (const char* name : {"a.mov", "b.mp4", "c.mov", "notes.txt"}) std::ofstream(footage / name) << "bytes";
    PipelineService::Environment e;
    e.queue = queue;
    e.defaults = &defaults;
    // An empty bundle will do: ScriptedQueue::start ignores the pipeline built from it.
    e.makeServices = [](const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
                        std::shared_ptr<catalogkit::JobStatusProviding>) { return catalogkit::ServiceBundle{}; };
    e.unloadAllModels = [] {};
    service = std::make_unique<PipelineService>(e);
    ScanController::Dependencies d;
    d.state = &state;
    d.service = service.get();
    d.catalog = catalog;
    d.defaults = &defaults;
    // Reads catalogClips at the time of the call, not when the fixture is built, so a changed
    // value shows at the next reload.
    d.readCatalog = [this] {
      std::vector<catalogkit::VideoAsset> clips;
      for (int i = 0; i < catalogClips; ++i) clips.push_back(testing::generatedClip(i));
      return clips;
    };
    controller = std::make_unique<ScanController>(d);
    controller->setSelectedFolder(QString::fromStdString(footage.string()));
  }
  // The worker's task uses the queue through a plain pointer and counts `running` down as its last
  // step. Waiting here, in the destructor body, happens while all members still exist. The wait
  // has pumpUntil's limit of ten seconds.
  ~ScanFixture() { pumpUntil([this] { return queue->running == 0; }); }

  // Progress reports reach the page as posts to the GUI thread, so the wait has to turn the event
  // loop; a plain sleep would leave them undelivered. False means that the run was still going
  // after ten seconds.
  bool ended() { return pumpUntil([this] { return !controller->isRunning(); }); }
};

TEST(ScanController, ARunThatCompletesReloadsTheCatalogAndSaysWhatFailed) {
  ScanFixture f;
  // Set before startAnalysis, because the queue copies the body into the worker's task when it
  // starts. A body assigned later affects the next run.
  f.queue->body = [](const Script& s) {
    s.stage("AI description (1/3)", "a.mov", 30);
    s.clipFinished(1, 3);
    s.clipFinished(3, 3);
    QueueResult r;
    // One completed clip against a catalog of three: the "3 clips ready" expected below therefore
    // cannot be this number.
    r.completed = 1;
    r.failed = {FailedTask{"b.mp4", "", catalogkit::ProcessingTaskType::description, "unreadable", catalogkit::FailureSeverity::failed},
                FailedTask{"c.mov", "", catalogkit::ProcessingTaskType::description, "unreadable", catalogkit::FailureSeverity::failed}};
    return r;
  };
  // Connected before the start, so an end cannot slip by, and its size of 1 below shows that the
  // end was announced once and not repeated.
  QSignalSpy ends(f.controller.get(), &ScanController::runEnded);
  f.controller->startAnalysis();
  // Checked before the event loop has turned: the switch to the running state happens inside
  // startAnalysis itself, not on the first report.
  EXPECT_TRUE(f.controller->isRunning());
  EXPECT_TRUE(f.controller->showsRun());
  EXPECT_TRUE(f.state.isScanning());
  ASSERT_TRUE(f.ended());
  EXPECT_EQ(f.queue->starts, 1);
  {
    // `enqueued` is guarded by the queue's mutex, so the test takes it too before reading.
    std::lock_guard lock(f.queue->mutex);
    EXPECT_EQ(f.queue->enqueued.size(), 3u);  // the text file is no clip
  }
  ASSERT_EQ(ends.size(), 1);
  EXPECT_EQ(f.controller->outcome(), ScanController::Outcome::completed);
  EXPECT_TRUE(f.controller->runCompleted());
  EXPECT_EQ(f.controller->outcomeMessage(), "3 clips ready \u00B7 2 clips failed");
  EXPECT_EQ(f.state.scanStatus(), "3 clips ready");
  // Clips that failed within a completed run give a warning; the error message stays empty, as the
  // last expectation of this test checks.
  EXPECT_EQ(f.state.warningMessage(), std::optional<QString>("2 clips failed"));
  EXPECT_EQ(f.state.failedTasks().size(), 2u);
  EXPECT_EQ(f.state.assets().size(), 3u);
  // The last stage report said 30 percent, yet a completed run leaves the bar full.
  EXPECT_EQ(f.state.scanProgress(), 1.0);
  EXPECT_EQ(f.state.completedCount(), 3);
  EXPECT_FALSE(f.state.isScanning());
  EXPECT_FALSE(f.controller->showsRun());
  EXPECT_FALSE(f.state.errorMessage());
}

// Both cases end in the same exception and differ in the percentage reported before it. The one at
// 100 % matters most, since a page that judged by progress would call it completed.
TEST(ScanController, FailuresAreShownAsFailuresWhateverTheLastPercentage) {
  struct Case {
    const char* name;
    double lastPercent;
  } cases[] = {{"a failure at 60 %", 60}, {"100 % reported, then a throw", 100}};
  for (const Case& c : cases) {
    ScanFixture f;
    // Holds the worker between its report and its throw, so the page can be examined in mid-run.
    // Without it the failure could arrive before the percentage had been seen.
    std::atomic<bool> release{false};
    // The return type is spelled out because the body has no return statement: it would be deduced
    // as void and would not fit the queue's function type.
    f.queue->body = [&release, p = c.lastPercent](const Script& s) -> QueueResult {
      s.stage("AI description (2/3)", "b.mp4", p);
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      throw std::runtime_error("The vision model could not be loaded.");
    };
    f.controller->startAnalysis();
    // The state keeps a fraction and the controller a percentage: a report of 60 is 0.6 here and
    // 60 in the next check.
    ASSERT_TRUE(pumpUntil([&] { return f.state.scanProgress() == c.lastPercent / 100; })) << c.name;
    EXPECT_EQ(f.controller->progressPercent(), c.lastPercent) << c.name;
    // At 100 % the run has not completed until it says so.
    EXPECT_FALSE(f.controller->runCompleted()) << c.name;
    release = true;
    ASSERT_TRUE(f.ended()) << c.name;
    EXPECT_EQ(f.controller->outcome(), ScanController::Outcome::failed) << c.name;
    EXPECT_FALSE(f.controller->runCompleted()) << c.name;
    EXPECT_TRUE(f.controller->outcomeIsFailure()) << c.name;
    EXPECT_EQ(f.controller->outcomeMessage(), "The vision model could not be loaded.") << c.name;
    EXPECT_EQ(f.state.errorMessage(), std::optional<QString>("The vision model could not be loaded.")) << c.name;
    EXPECT_FALSE(f.state.scanStatus().endsWith("clips ready")) << c.name;
    EXPECT_TRUE(f.state.assets().empty()) << c.name;  // no reload after a failure
    EXPECT_FALSE(f.state.isScanning()) << c.name;
  }
}

// Two flags steer the worker: `steps` shows whether it moves, and `holdTheEnd` stretches the time
// between the stop and the real end of the run, in which the page must accept neither a new start
// nor a pause.
TEST(ScanController, StopWhilePausedWakesTheRunAndTheCardComesBackOnlyAfterItEnded) {
  ScanFixture f;
  std::atomic<int> steps{0};
  std::atomic<bool> holdTheEnd{true};
  // The gate's exception is caught merely to delay it. Rethrowing is what lets the run end as
  // cancelled; swallowing it would leave the body without a result to return.
  f.queue->body = [&](const Script& s) -> QueueResult {
    try {
      for (;;) {
        // The gate comes before the counter, so a held worker cannot raise `steps`. The value read
        // once heldCount is 1 therefore stays valid for as long as the pause lasts.
        s.gate();
        s.stage("AI description (1/3)", "a.mov", 10 + steps);
        ++steps;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } catch (...) {
      // The run takes a while to wind down after the stop.
      while (holdTheEnd) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      throw;
    }
  };
  f.controller->startAnalysis();
  ASSERT_TRUE(pumpUntil([&] { return steps > 2; }));
  f.controller->togglePause();
  EXPECT_TRUE(f.controller->isPaused());
  EXPECT_EQ(f.state.scanStatus(), "Paused");
  // A shared copy, so the first run's control can still be asked after that run has ended or a
  // second one has replaced lastControl.
  auto control = f.queue->lastControl;
  ASSERT_TRUE(control);
  ASSERT_TRUE(pumpUntil([&] { return control->heldCount() == 1; }));
  const int heldAt = steps;
  // A condition that is never true turns pumpUntil into a 50 ms wait with the event loop running.
  // At about 5 ms a step, a run that ignored the pause would move several steps in that time.
  pumpUntil([] { return false; }, 50);
  EXPECT_EQ(steps, heldAt);  // progress holds while paused

  f.controller->cancelProcessing();
  EXPECT_TRUE(control->isCancelled());
  EXPECT_EQ(f.queue->cancels, 2);  // once at the start, once for the stop
  EXPECT_EQ(f.state.scanStatus(), "Cancelled");
  EXPECT_EQ(f.state.scanProgress(), 0);
  EXPECT_FALSE(f.controller->isPaused());
  // The stop must also wake a worker asleep in the gate; otherwise the run could not wind down.
  ASSERT_TRUE(pumpUntil([&] { return control->heldCount() == 0; }));
  // The old run is still winding down: the running face stays, without controls, and no
  // second run starts.
  pumpUntil([] { return false; }, 50);
  EXPECT_TRUE(f.controller->showsRun());
  EXPECT_FALSE(f.controller->controlsEnabled());
  // Both calls must do nothing now: the start count stays at 1, and the old control is not paused
  // again.
  f.controller->startAnalysis();
  f.controller->togglePause();
  EXPECT_EQ(f.queue->starts, 1);
  EXPECT_FALSE(control->isPaused());

  holdTheEnd = false;
  ASSERT_TRUE(f.ended());
  EXPECT_EQ(f.controller->outcome(), ScanController::Outcome::cancelled);
  EXPECT_EQ(f.controller->outcomeMessage(), "Cancelled");
  EXPECT_FALSE(f.state.errorMessage());
  EXPECT_FALSE(f.controller->showsRun());
  // Start Analysis is offered again, and works.
  f.queue->body = [](const Script&) { return QueueResult{}; };
  f.controller->startAnalysis();
  ASSERT_TRUE(f.ended());
  EXPECT_EQ(f.queue->starts, 2);
  EXPECT_EQ(f.controller->outcome(), ScanController::Outcome::completed);
}

// The folder is missing, so the run fails before the queue is started. The wording of the error is
// left open and is merely required not to be empty.
TEST(ScanController, AFolderThatIsNotThereEndsWithTheDiscoveryError) {
  ScanFixture f;
  f.controller->setSelectedFolder(QString::fromStdString((f.footage / "gone").string()));
  f.controller->startAnalysis();
  ASSERT_TRUE(f.ended());
  EXPECT_EQ(f.controller->outcome(), ScanController::Outcome::failed);
  EXPECT_FALSE(f.controller->outcomeMessage().isEmpty());
  EXPECT_EQ(f.queue->starts, 0);
}

// The chooser starts at the current folder, a cancelled choice leaves that folder alone, and a
// chosen path replaces it as given.
TEST(ScanController, BrowseOpensTheChooserAndTakesTheChosenFolder) {
  ScanFixture f;
  testing::FakeFolderChooser chooser;
  f.controller->setChooser(&chooser);
  f.controller->browse();
  EXPECT_EQ(chooser.opened, 1);
  EXPECT_EQ(chooser.startFolder.toStdString(), f.footage.string());
  chooser.cancel();
  EXPECT_EQ(f.controller->selectedFolder().toStdString(), f.footage.string());
  chooser.choose({"/media/card/DCIM"});
  EXPECT_EQ(f.controller->selectedFolder(), "/media/card/DCIM");
  // Pause and stop do nothing without a run.
  f.controller->togglePause();
  f.controller->cancelProcessing();
  EXPECT_FALSE(f.controller->isPaused());
  EXPECT_EQ(f.state.scanStatus(), "Idle");
}

}  // namespace
}  // namespace vantorel::app
