// A folder run of the main window on three real clips, through the real pipeline service, task
// queue and on-device stack on tiny random checkpoints (served by a loopback hub into a fresh
// model cache), into a real catalog, holding its inhibitor on a private bus. Asserts only what
// holds whatever the random checkpoint answers.
#include <gtest/gtest.h>

#include <QThread>

#include <memory>
#include <set>
#include <utility>

#include "../../catalogkit/describe/scripted_generator.h"
#include "../../catalogkit/models/served_models.h"
#include "app/mainwindow/content_view.h"
#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "catalogkit/describe/description_test_support.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/store/catalog_store.h"
#include "embedding/tiny_embedding.h"
#include "main_window_fixture.h"
#include "media_fixtures.h"
#include "player/wait_for.h"
#include "run_fakes.h"
#include "scan/tiny_pipeline_stack.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::TinyStack;
using testing::waitFor;

// Wires a window to a real PipelineService and follows one folder run from the scan to the stored
// descriptions. Status and stage texts are gathered from signals while it runs. Afterwards the
// order of those texts, the catalog on disk, the window's state and the calls to the login and
// screen saver fakes are checked.
TEST(MainWindowRunEndToEnd, ThreeClipsThroughTheRealPipelineEndDescribedWithOneInhibitor) {
  media::testing::TempDir models;
  // The checkpoints are written before the stack is built on the same folder, so that it finds
  // them.
  lm::testing::writeTinyVlm(models.path() / "vlm");
  lm::testing::writeTinyEmbeddingModel(models.path() / "embedder");
  TinyStack stack(models.path());

  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  testing::FakeLogin login;
  testing::FakeScreenSaver saver;
  QDBusConnection services = bus.connect("services");
  ASSERT_TRUE(login.registerOn(services) && saver.registerOn(services));
  QDBusConnection client = bus.connect("client");
  // The same client connection stands for both buses, since both fakes live on the one private
  // bus.
  ProcessActivity activity(client, client);

  // Declared before the window, which receives a raw pointer to it, so that it outlives the
  // window. It can only be filled inside the callback, where the window's defaults are at hand.
  std::unique_ptr<PipelineService> service;
  testing::MainWindow w(false, false, testing::MainWindow::Count{}, [&](ContentView::Environment& e) {
    PipelineService::Environment pe;
    pe.defaults = e.defaults;
    pe.unloadAllModels = [] {};
    // Ignores the configuration and clients it is offered and hands back the tiny stack's
    // services. The stack is captured by reference, so it has to outlive the pipeline service.
    pe.makeServices = [&stack](const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
                               std::shared_ptr<catalogkit::JobStatusProviding>) { return stack.bundle(); };
    service = std::make_unique<PipelineService>(std::move(pe));
    e.service = service.get();
    e.runs = makePipelineRuns(*service, nullptr);
    e.activity = &activity;
  });

  const fs::path footage = fs::path(w.home.path().toStdString()) / "Footage";
  fs::create_directories(footage);
  const char* sources[] = {"testsrc", "smptebars", "testsrc2"};
  const char* names[] = {"harbour.mp4", "market.mp4", "sunrise.mp4"};
  for (int i = 0; i < 3; ++i) {
    // Makes three seconds at 25 frames a second, 75 frames of 320 by 240, per clip. Each uses
    // another test pattern, so the three files differ in content.
    media::testing::ffmpeg({"-f", "lavfi", "-i", std::string(sources[i]) + "=size=320x240:rate=25:duration=3",
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            (footage / names[i]).string()});
  }

  // What the state sees, and on which thread.
  QStringList statuses;
  std::vector<QString> labels;
  bool offThread = false;
  // Connected before the scan starts, so the first status is not missed. Without a receiver object
  // the lambda runs on whichever thread emits the signal, which is what lets it notice a change
  // made off the GUI thread.
  QObject::connect(&w.state, &AppState::scanStatusChanged, [&] {
    offThread |= QThread::currentThread() != qApp->thread();
    statuses.append(w.state.scanStatus());
  });
  QObject::connect(&w.state, &AppState::stageLabelChanged, [&] {
    offThread |= QThread::currentThread() != qApp->thread();
    // Repeats of the same text in a row are stored once; a text that comes back after a different
    // one is stored again.
    if (labels.empty() || labels.back() != w.state.stageLabel()) labels.push_back(w.state.stageLabel());
  });

  w.view->handleFolderChoice(ContentView::PanelResponse::ok, footage);
  w.view->startScan();
  // The window drops its processing task when the run is over, so an empty task marks the end for
  // success and failure alike; the error message is checked below.
  ASSERT_TRUE(waitFor([&] { return !w.view->processingTask(); }, 900000));
  w.settle();

  EXPECT_FALSE(offThread);
  EXPECT_FALSE(w.state.errorMessage()) << w.state.errorMessage()->toStdString();
  ASSERT_FALSE(statuses.isEmpty());
  EXPECT_EQ(statuses.front(), "Scanning...");
  EXPECT_TRUE(statuses.contains("Found 3 clips")) << statuses.join(" | ").toStdString();
  // One preview batch per clip comes back before the description.
  EXPECT_LT(statuses.indexOf("Found 3 clips"), statuses.indexOf("Generated previews"));
  EXPECT_LT(statuses.indexOf("Generated previews"), statuses.indexOf("3 clips ready"));
  EXPECT_EQ(statuses.back(), "3 clips ready");

  // The stage texts in order: the hand-over's first, the description's, then the later stages.
  std::vector<std::string> stages;
  // Reduces the progress texts to stage names. Several "AI description" texts with different
  // counts, one after another, become a single entry, so only changes of stage remain.
  for (const QString& label : labels) {
    for (const char* prefix : {"AI description", "Scene extraction", "Folder planning", "Indexing", "Complete"}) {
      if (label.startsWith(prefix) && (stages.empty() || stages.back() != prefix)) stages.push_back(prefix);
    }
  }
  ASSERT_FALSE(labels.empty());
  // The hand-over text must appear once: a second one would mean that the description stage had
  // been announced again.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), QStringLiteral("AI description (0/\u2026)")), 1);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "AI description");
  EXPECT_EQ(stages.back(), "Complete");
  const auto indexOf = [&](const std::string& s) { return std::find(stages.begin(), stages.end(), s) - stages.begin(); };
  EXPECT_LT(indexOf("AI description"), indexOf("Indexing"));

  // Opens the catalog file through a store of its own, so the summaries are proved to be on disk
  // and not just in the window's state.
  catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
  const auto clips = store.allAssetsLightweight();
  ASSERT_EQ(clips.size(), 3u);
  for (const auto& clip : clips) EXPECT_FALSE(clip.insights.summary.empty()) << clip.url;
  EXPECT_EQ(w.state.assets().size(), 3u);
  EXPECT_EQ(w.state.currentView(), ViewType::descriptions);
  EXPECT_FALSE(w.state.isScanning());

  // One call to each service for the whole run shows that the inhibitor is held across the
  // hand-over from scan to queue, not released and taken again.
  EXPECT_EQ(login.calls.size(), 1);
  EXPECT_EQ(saver.reasons.size(), 1);
  EXPECT_TRUE(waitFor([&] { return login.held() == 0 && saver.active.empty(); }));
}

// A run stopped before its queue worked anything off leaves every clip's tasks pending; Resume
// then works them off through the same pipeline, describing each clip once.
TEST(MainWindowRunEndToEnd, AResumeFinishesTheTasksAStoppedRunLeftPending) {
  // Runs the same window and pipeline twice: a first run that is paused and cancelled before any
  // description, then a resume that has to complete it. The catalog is read between the two, to
  // prove that the second run did the describing.
  media::testing::TempDir models;
  lm::testing::writeTinyVlm(models.path() / "vlm");
  lm::testing::writeTinyEmbeddingModel(models.path() / "embedder");
  TinyStack stack(models.path());

  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  testing::FakeLogin login;
  testing::FakeScreenSaver saver;
  QDBusConnection services = bus.connect("services");
  ASSERT_TRUE(login.registerOn(services) && saver.registerOn(services));
  QDBusConnection client = bus.connect("client");
  ProcessActivity activity(client, client);

  // Shared by the stopped run and the resume, so the second also shows that the service can be
  // used again after a cancellation.
  std::unique_ptr<PipelineService> service;
  testing::MainWindow w(false, false, testing::MainWindow::Count{}, [&](ContentView::Environment& e) {
    PipelineService::Environment pe;
    pe.defaults = e.defaults;
    pe.unloadAllModels = [] {};
    pe.makeServices = [&stack](const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
                               std::shared_ptr<catalogkit::JobStatusProviding>) { return stack.bundle(); };
    service = std::make_unique<PipelineService>(std::move(pe));
    e.service = service.get();
    e.runs = makePipelineRuns(*service, nullptr);
    e.activity = &activity;
  });

  const fs::path footage = fs::path(w.home.path().toStdString()) / "Footage";
  fs::create_directories(footage);
  const char* sources[] = {"testsrc", "smptebars", "testsrc2"};
  const char* names[] = {"harbour.mp4", "market.mp4", "sunrise.mp4"};
  for (int i = 0; i < 3; ++i) {
    media::testing::ffmpeg({"-f", "lavfi", "-i", std::string(sources[i]) + "=size=320x240:rate=25:duration=3",
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            (footage / names[i]).string()});
  }

  // Paused at the hand-over to the queue, then stopped: nothing is described yet.
  bool paused = false;
  // Pausing from inside the signal handler catches the run at the moment the label changes,
  // without a race against a polling test. The flag keeps later changes of the label from pausing
  // it again.
  QObject::connect(&w.state, &AppState::stageLabelChanged, [&] {
    if (!paused && w.state.stageLabel() == QStringLiteral("AI description (0/\u2026)")) {
      paused = true;
      w.view->pauseProcessing();
    }
  });
  w.view->handleFolderChoice(ContentView::PanelResponse::ok, footage);
  w.view->startScan();
  ASSERT_TRUE(waitFor([&] { return paused; }, 900000));
  EXPECT_TRUE(w.view->isPaused());
  // The tasks are recorded and the queue's work waits on the paused control.
  const auto control = w.view->processingControl();
  ASSERT_TRUE(control);
  // A held count above zero means that work has actually reached the pause. Cancelling on the flag
  // alone could stop the run before the queue had started.
  ASSERT_TRUE(waitFor([&] { return control->heldCount() > 0; }, 900000));
  w.view->cancelProcessing();
  // The status changes within the cancel call, while the work behind it may still be winding down;
  // hence the wait that follows.
  EXPECT_EQ(w.state.scanStatus(), "Cancelled");
  // The stopped run and its queue run unwind before anything else reads the catalog.
  ASSERT_TRUE(waitFor([&] { return login.held() == 0 && activity.activeCount() == 0; }, 900000));
  w.settle();
  {
    // The inner scope closes this store before the resume begins to write to the same file.
    catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
    for (const auto& clip : store.allAssetsLightweight()) EXPECT_TRUE(clip.insights.summary.empty()) << clip.url;
  }

  // The test sets the number of pending clips itself. Recovery must be flagged before the resume
  // call returns, so no wait stands between the two.
  w.state.setPendingRecoveryCount(3);
  w.view->resumeIncompleteProcessing();
  EXPECT_TRUE(w.state.isRecovering());
  ASSERT_TRUE(waitFor([&] { return !w.view->processingTask(); }, 900000));
  w.settle();
  EXPECT_FALSE(w.state.errorMessage()) << w.state.errorMessage()->toStdString();
  EXPECT_EQ(w.state.scanStatus(), QStringLiteral("Resume complete \u2014 3 clips"));
  EXPECT_FALSE(w.state.isRecovering());
  // A random checkpoint may leave a clip degraded, never failed, and each clip's stage once.
  std::set<std::pair<std::string, int>> stages;
  for (const auto& failed : w.state.failedTasks()) {
    EXPECT_EQ(failed.severity, catalogkit::FailureSeverity::degraded) << failed.fileName << ": " << failed.error;
    // The insert reports false for a pair already present, so a clip listed twice for the same
    // task type fails here, while one clip with two different task types passes.
    EXPECT_TRUE(stages.insert({failed.fileName, static_cast<int>(failed.taskType)}).second) << failed.fileName;
  }
  catalogkit::CatalogStore store(w.folder / "catalog.sqlite3");
  const auto clips = store.allAssetsLightweight();
  ASSERT_EQ(clips.size(), 3u);
  for (const auto& clip : clips) EXPECT_FALSE(clip.insights.summary.empty()) << clip.url;
  // The resume takes a lock of its own, which has to be given back as well.
  EXPECT_TRUE(waitFor([&] { return login.held() == 0; }));
}

}  // namespace
}  // namespace vantorel::app
