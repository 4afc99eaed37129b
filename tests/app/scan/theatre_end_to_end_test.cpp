// Start Analysis on a folder of three real clips, through the real pipeline service, task queue
// and on-device stack on tiny random checkpoints (served by a loopback hub into a fresh model
// cache), into a real catalog, with the scanner page on screen. Asserts only what holds whatever
// the random checkpoint answers.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <set>

#include "../../catalogkit/describe/scripted_generator.h"
#include "../../catalogkit/models/served_models.h"
#include "app/pipeline/pipeline_service.h"
#include "app/progress/film_strip_model.h"
#include "app/progress/theater_model.h"
#include "app/scan/scan_controller.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/describe/description_test_support.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/pipeline/on_device_description_adapter.h"
#include "catalogkit/store/catalog_store.h"
#include "embedding/tiny_embedding.h"
#include "media_fixtures.h"
#include "qml_screen.h"
#include "scan/scripted_queue.h"
#include "scan/tiny_pipeline_stack.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::pumpUntil;
using testing::QmlScreen;
using testing::TinyStack;

constexpr const char* kScannerPageQml = "qrc:/Vantorel/qml/progress/ScannerPage.qml";

// Runs in phases that depend on each other: build models and clips, click the button, wait for a
// projected frame, pause and resume, wait for the end, then compare what the handlers recorded
// with what the catalog holds. The waits are long because real inference runs here, even if on
// tiny models.
TEST(TheatreEndToEnd, ScreenshotsOfStartAnalysisOnThreeClipsThroughTheRealPipeline) {
  media::testing::TempDir models;
  // The folder names "vlm" and "embedder" are the ones TinyStack serves from, so both checkpoints
  // must be written before the stack is built.
  lm::testing::writeTinyVlm(models.path() / "vlm");
  lm::testing::writeTinyEmbeddingModel(models.path() / "embedder");
  TinyStack stack(models.path());

  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  const fs::path footage = root / "Footage";
  fs::create_directories(footage);
  // Three different generated patterns, 3 s at 25 frames a second each, so 75 frames a clip. The
  // number of clips matters below, where the stage texts are expected to count to 3.
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-pix_fmt", "yuv420p",
                          "-c:v", "libx264", "-preset", "ultrafast", (footage / "harbour.mp4").string()});
  media::testing::ffmpeg({"-f", "lavfi", "-i", "smptebars=size=320x240:rate=25:duration=3", "-pix_fmt", "yuv420p",
                          "-c:v", "libx264", "-preset", "ultrafast", (footage / "market.mp4").string()});
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-pix_fmt", "yuv420p",
                          "-c:v", "libx264", "-preset", "ultrafast", (footage / "sunrise.mp4").string()});

  UserDefaults defaults(dir.filePath("defaults.json"));
  AppState state;
  // No queue is set here, unlike in the controller's own tests, so the service works with its real
  // one.
  PipelineService::Environment e;
  e.defaults = &defaults;
  // The stack is captured by reference and is declared before the service, so it outlives each
  // bundle handed out.
  e.makeServices = [&stack](const catalogkit::CatalogConfiguration&, std::shared_ptr<catalogkit::APIClient>,
                            std::shared_ptr<catalogkit::JobStatusProviding>) { return stack.bundle(); };
  e.unloadAllModels = [] {};
  PipelineService service(e);
  ScanController::Dependencies d;
  d.state = &state;
  d.service = &service;
  d.catalog = root / "VideoCatalog" / "catalog.sqlite3";
  d.defaults = &defaults;
  fs::create_directories(d.catalog.parent_path());
  ScanController controller(d);
  controller.setSelectedFolder(QString::fromStdString(footage.string()));

  // What the state sees, and on which thread.
  std::vector<QString> labels;
  std::vector<std::pair<qint64, qint64>> counts;
  // Handlers connected without a context object run on the thread that emits the signal, so
  // comparing threads inside them shows where the state was changed. The |= keeps one bad change
  // on record whatever follows.
  bool offThread = false;
  QObject::connect(&state, &AppState::stageLabelChanged, [&] {
    offThread |= QThread::currentThread() != qApp->thread();
    // Just immediate repeats are dropped. A label that comes back after another one is recorded
    // again, so the order check sees a stage that is re-entered.
    if (labels.empty() || labels.back() != state.stageLabel()) labels.push_back(state.stageLabel());
  });
  QObject::connect(&state, &AppState::completedCountChanged, [&] {
    offThread |= QThread::currentThread() != qApp->thread();
    const std::pair<qint64, qint64> now{state.completedCount(), state.totalToScan()};
    if (counts.empty() || counts.back() != now) counts.push_back(now);
  });

  // A timeline of what the page was given, for the failure messages.
  std::string timeline;
  // Null until the screen exists. The handlers below are connected earlier than that, so `note`
  // has to cope with there being no screen and no film strip.
  QmlScreen* shown = nullptr;
  const auto note = [&] {
    if (QQuickItem* strip = shown ? shown->item("filmStrip") : nullptr) {
      auto* m = strip->property("model").value<FilmStripModel*>();
      timeline += "  strip on " + std::to_string(m->isOnScreen()) + " visible " +
                  std::to_string(m->visibleThumbnailCount()) + " reroll " + std::to_string(m->rerollOpacity()) +
                  " timers " + std::to_string(TimerSource::animationTimers()->liveTimers()) + " cell " +
                  std::to_string(!m->thumbnailForCell(4).isNull()) + "\n";
    }
    timeline += state.stageLabel().toStdString() + " [" + std::string(toRaw(state.processingStage())) + "] " +
                std::to_string(state.scanProgress()) + " frames " + std::to_string(state.currentClipImages().size()) +
                "\n";
  };
  QObject::connect(&state, &AppState::currentClipImagesChanged, note);
  QObject::connect(&state, &AppState::processingStageChanged, note);

  QmlScreen screen(kScannerPageQml, &state, {}, QSize(1000, 800));
  shown = &screen;
  ASSERT_TRUE(screen.root());
  screen.window()->setColor(QColor(13, 13, 13));
  // The page takes its controller as a property, and the variant must hold a QObject pointer for
  // QML to accept it; hence the cast.
  screen.root()->setProperty("controller", QVariant::fromValue(static_cast<QObject*>(&controller)));
  ASSERT_TRUE(pumpUntil([&] { return screen.item("startAnalysisButton") != nullptr; }));
  screen.click("startAnalysisButton");
  ASSERT_TRUE(controller.isRunning());

  // The screen shows a frame of the clip being processed.
  TheaterModel* theater = nullptr;
  // Waits up to five minutes for a picture, but also gives up as soon as the run has ended, so a
  // run that fails early is reported at once. That is why the assertion asks for a running
  // controller again.
  const bool projected = pumpUntil(
      [&] {
        // Looked up anew at each poll, because the scanning view and its model appear some time
        // after the click.
        QQuickItem* view = screen.item("scanningView");
        theater = view ? view->property("model").value<TheaterModel*>() : nullptr;
        return (theater && theater->projectedPreview()->hasImage()) || !controller.isRunning();
      },
      300000);
  ASSERT_TRUE(projected && controller.isRunning())
      << "outcome: " << controller.outcomeMessage().toStdString() << "; status: " << state.scanStatus().toStdString()
      << "; stage: " << state.stageLabel().toStdString() << "; frames: " << state.currentClipImages().size()
      << "; progress: " << state.scanProgress() << "\n" << timeline;
  pumpUntil([] { return false; }, 400);
  QQuickItem* projection = screen.require("projectionScreen");
  const QImage running = screen.screenshot("theatre_end_to_end_running");
  // Scene coordinates are in logical pixels and the screenshot in physical ones. At a ratio of 2
  // the point (500, 400) is the screenshot's pixel (1000, 800).
  const QPointF centre = projection->mapToScene(QPointF(projection->width() / 2, projection->height() / 2)) *
                         running.devicePixelRatio();
  // The window's background (13, 13, 13) has a lightness of 13, so a screen that shows nothing but
  // background stays below the limit of 30.
  EXPECT_GT(running.pixelColor(centre.toPoint()).lightness(), 30);

  // A tap on the hold-to-stop control pauses; the run holds at its next safe point.
  QQuickItem* hold = screen.require("holdArea");
  ASSERT_TRUE(hold);
  const QPoint at = hold->mapToScene(QPointF(hold->width() / 2, hold->height() / 2)).toPoint();
  // Press and release lie about 60 ms apart, short enough to count as a tap on a control that
  // stops the run when held.
  const auto tap = [&] {
    QTest::mousePress(screen.window(), Qt::LeftButton, Qt::NoModifier, at);
    pumpUntil([] { return false; }, 60);
    QTest::mouseRelease(screen.window(), Qt::LeftButton, Qt::NoModifier, at);
  };
  // Tiny models may finish the run before this point. Then there is nothing to pause, and the
  // whole section is skipped.
  if (controller.isRunning()) {
    tap();
    ASSERT_TRUE(pumpUntil([&] { return controller.isPaused(); }, 2000));
    // A shared copy that stays valid even if the run ends while the test is still asking it.
    auto control = controller.control();
    ASSERT_TRUE(control && control->isPaused());
    EXPECT_EQ(state.scanStatus(), "Paused");
    // Work under way when the pause came ends at its next safe point; from then on nothing moves.
    pumpUntil([&] { return control->heldCount() > 0; }, 120000);
    // Gives reports already posted to the GUI thread time to arrive, so that the values read next
    // are the settled ones.
    pumpUntil([] { return false; }, 500);
    const double heldProgress = state.scanProgress();
    const qint64 heldCount = state.completedCount();
    // The run is compared over 1.5 s, but just when a worker really is held at a gate; otherwise
    // work under way could still move the numbers.
    if (control->heldCount() > 0) {
      pumpUntil([] { return false; }, 1500);
      EXPECT_EQ(state.scanProgress(), heldProgress);
      EXPECT_EQ(state.completedCount(), heldCount);
    }
    screen.screenshot("theatre_end_to_end_paused");
    tap();
    ASSERT_TRUE(pumpUntil([&] { return !controller.isPaused(); }, 2000));
  }

  // Up to fifteen minutes for the rest of the run.
  ASSERT_TRUE(pumpUntil([&] { return !controller.isRunning(); }, 900000));
  pumpUntil([] { return false; }, 200);
  EXPECT_FALSE(offThread);
  EXPECT_EQ(controller.outcome(), ScanController::Outcome::completed) << controller.outcomeMessage().toStdString();
  ASSERT_TRUE(screen.item("folderSelectorCard"));
  EXPECT_FALSE(screen.item("scanningView"));
  screen.screenshot("theatre_end_to_end_finished");

  // The stage texts in order, each stretch once.
  std::vector<std::string> stages;
  // Folds the labels into stages by their beginnings: "AI description (1/3)", "AI description
  // (2/3)", "Indexing" becomes two entries. Labels with none of the five beginnings are passed
  // over.
  for (const QString& label : labels) {
    for (const char* prefix : {"AI description", "Scene extraction", "Folder planning", "Indexing", "Complete"}) {
      if (label.startsWith(prefix) && (stages.empty() || stages.back() != prefix)) stages.push_back(prefix);
    }
  }
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "AI description");
  EXPECT_EQ(stages.back(), "Complete");
  const auto indexOf = [&](const std::string& s) { return std::find(stages.begin(), stages.end(), s) - stages.begin(); };
  EXPECT_LT(indexOf("AI description"), indexOf("Indexing"));
  // The clips one by one, 1/3 to 3/3, in the description's stage texts; the finished-work count
  // (frames, while describing) only rises, up to its total.
  std::vector<int> clipNumbers;
  for (const QString& label : labels) {
    if (!label.startsWith("AI description")) continue;
    for (int n = 1; n <= 3; ++n) {
      // Matches the end of the label, so "(2/3)" gives 2; several labels of one clip in a row
      // count once, and a return to an earlier clip would show up as an extra number.
      if (label.endsWith(QString("(%1/3)").arg(n)) && (clipNumbers.empty() || clipNumbers.back() != n)) {
        clipNumbers.push_back(n);
      }
    }
  }
  EXPECT_EQ(clipNumbers, (std::vector<int>{1, 2, 3}));
  std::string countText;
  for (auto [done, total] : counts) countText += std::to_string(done) + "/" + std::to_string(total) + " ";
  ASSERT_FALSE(counts.empty());
  // Equal neighbours are allowed: pairs are recorded when either half changes, so a new total with
  // the same finished count is a step of its own.
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i].first, counts[i - 1].first) << countText;
  EXPECT_EQ(counts.back().first, counts.back().second) << countText;
  // Rules out an end at 0/0, which would satisfy the equality above.
  EXPECT_GT(counts.back().first, 0) << countText;

  // Three described clips stored.
  catalogkit::CatalogStore store(d.catalog);
  const auto clips = store.allAssetsLightweight();
  ASSERT_EQ(clips.size(), 3u);
  // The model's weights are random, so its text can be anything; it just has to be there.
  for (const auto& clip : clips) EXPECT_FALSE(clip.insights.summary.empty()) << clip.url;
  EXPECT_EQ(state.assets().size(), 3u);
  EXPECT_EQ(state.scanStatus(), "3 clips ready");
}

}  // namespace
}  // namespace vantorel::app
