// The scene results grid over its model and export controller: the header, export button and
// drag chip with their help texts, the uncut check and its sheet, unselecting that cancels only
// the uncut scenes' cuts, the failed sheet when no folder can be had, a Cancel that stays
// cancelled, the filmstrip's own frames; the view with its screenshots, and on an X server a drag
// of the selection's cuts onto a drop area.
#include "app/export/scene_results_grid_model.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QStyleHints>
#include <QTimer>
#include <atomic>
#include <fstream>

#include "app/chat/export_texts.h"
#include "app/director/director_thumbnail_store.h"
#include "app/drag/multi_file_drag_item.h"
#include "app/export/export_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/foundation/dates.h"
#include "platform/system/folder_bookmark.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;
using media::testing::TempDir;
using testing::QmlScreen;

// Answers as a user who declines. The tests using it have a folder stored already, so they do not
// depend on an answer.
struct NoDialog : FolderDialog {
  int shown = 0;
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override {
    ++shown;
    return std::nullopt;
  }
};

// Builds the URL the way the expected values need it, so paths with characters that must be
// encoded compare equal.
QUrl fileUrl(const fs::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

// Three scenes of one clip in a chosen export folder; the first is cut already. The cutter
// writes the destination as a real cut would, and waits while `hold_` is set.
class SceneResultsGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "Day1");
    // Not a video. The replaced cutter does not read its source, so it is enough that the file
    // exists.
    std::ofstream(dir_ / "Day1" / "A001.mov") << "source";
    clip_ = std::make_unique<VideoAsset>(VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(dir_ / "Day1" / "A001.mov"),
                                                    "A001.mov", std::nullopt, {}, {}, VideoAsset::Category::bRoll,
                                                    dates::fromMillis(1714564800000)));
    fs::create_directories(dir_ / "exports");
    // The bookmark is made from the folder on disk, so the folder has to be created first.
    const std::string data = system::FolderBookmark::make(dir_ / "exports")->encode();
    defaults_.setValue(SceneExportService::kFolderBookmarkKey,
                       QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    // Comes last because it already needs the clip and the stored export folder to work out the
    // first scene's destination.
    makeModel(dir_ / "data");
  }

  void makeModel(fs::path defaultRoot) {
    // The model refers to the controller, so it goes first when the controller is replaced.
    model_.reset();
    controller_ = std::make_unique<SceneDragExportController>(defaults_, dialog_, nullptr, std::move(defaultRoot));
    controller_->setCutter([this](const VideoAsset&, const VideoAsset::AIInsights::SceneSegment&, const fs::path& d,
                                  const ExportConfiguration&, const std::optional<fs::path>&) {
      // Counted before the wait, so a test can see that a cut has begun while it is still being
      // held.
      ++cuts_;
      while (hold_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::ofstream(d) << "cut";
    });
    // The third scene has fractions of a second on purpose, to show how the texts shorten them.
    scenes_ = {scene(0, 5, "Cold open", 0.873), scene(5, 12, "The big reveal", 0.5),
               scene(65.4, 130.9, "Closing shot", 0.25)};
    // Written before the model gets its scenes, so the first card starts out as cut.
    cut(scenes_[0]);
    model_ = std::make_unique<SceneResultsGridModel>(*controller_);
    model_->setSections(scenes_);
  }

  // The key is made from the clip's id and the segment, so scenes of one clip are told apart by
  // their segment.
  SectionSearchResult scene(double start, double end, std::string title, double score) {
    VideoAsset::AIInsights::SceneSegment s;
    s.start = start;
    s.end = end;
    s.title = std::move(title);
    s.description = "A wide shot of the bay at dawn.";
    return SectionSearchResult(SectionSearchResult::makeKey(clip_->id(), s), *clip_, s, score);
  }
  // Puts the file in place without going through the cutter, so it does not add to cuts_. The
  // destination can be worked out because SetUp stored an export folder.
  fs::path cut(const SectionSearchResult& s) {
    const fs::path file = *controller_->destinationURL(s);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "cut";
    return file;
  }
  QVariant role(int row, SceneResultsGridModel::Role r) { return model_->data(model_->index(row), r); }
  void selectAllThree() { model_->selectAll(); }
  // Scenes can be cut as single tasks or in an export run, so both have to be over. The wait turns
  // the event loop, which lets the results reach the model.
  bool waitUntilIdle() {
    return QTest::qWaitFor([&] { return controller_->tasks().empty() && !controller_->service().isExporting(); },
                           20000);
  }

  TempDir dir_;
  UserDefaults defaults_{QString::fromStdString((dir_ / "defaults.json").string())};
  NoDialog dialog_;
  std::unique_ptr<VideoAsset> clip_;
  std::unique_ptr<SceneDragExportController> controller_;
  std::unique_ptr<SceneResultsGridModel> model_;
  std::vector<SectionSearchResult> scenes_;
  std::atomic<int> cuts_ = 0;
  std::atomic<bool> hold_ = false;
};

TEST_F(SceneResultsGridTest, CardsCarryTheirTextsAndTheHeaderCountsTheScenes) {
  EXPECT_EQ(model_->headerText(), "3 matching scenes");
  EXPECT_EQ(role(0, SceneResultsGridModel::FileNameRole).toString(), "A001.mov");
  // The seconds are cut off, not rounded: 65.4 becomes 01:05 and 130.9 becomes 02:10. The length
  // is 65.5 seconds, shown as 1:05.
  EXPECT_EQ(role(2, SceneResultsGridModel::TimeRangeRole).toString(), "01:05 \u2013 02:10");
  EXPECT_EQ(role(2, SceneResultsGridModel::LengthRole).toString(), "1:05");
  // 0.873 is shown as a whole percentage.
  EXPECT_EQ(role(0, SceneResultsGridModel::ScoreRole).toString(), "87%");
  EXPECT_EQ(role(0, SceneResultsGridModel::DragCutUrlRole).toUrl(), fileUrl(*controller_->destinationURL(scenes_[0])));
  // A card has a URL to drag only when its cut is on disk; the second scene has none yet.
  EXPECT_TRUE(role(1, SceneResultsGridModel::DragCutUrlRole).toUrl().isEmpty());
  model_->setSections({scenes_[0]});
  EXPECT_EQ(model_->headerText(), "1 matching scene");

  // Nothing selected: no export button or chip, Uncheck all disabled, Select all enabled.
  EXPECT_FALSE(model_->hasSelection());
  EXPECT_FALSE(model_->uncheckAllEnabled());
  EXPECT_TRUE(model_->selectAllEnabled());
  model_->selectAll();
  EXPECT_FALSE(model_->selectAllEnabled());
  model_->setSections({});
  EXPECT_FALSE(model_->selectAllEnabled()) << "every scene of none is selected";
}

TEST_F(SceneResultsGridTest, ThreeSelectedWithOneCutOfferTheExportAndAWaitingChip) {
  selectAllThree();
  EXPECT_EQ(model_->exportText(), "Export 3 scenes");
  EXPECT_TRUE(model_->exportEnabled());
  EXPECT_EQ(model_->exportHelp(), "Export the selected scenes to your export folder");
  EXPECT_FALSE(model_->chipActive());
  EXPECT_EQ(model_->chipText(), "Drag 3 to NLE");
  // Three are selected and one is cut, which leaves two.
  EXPECT_EQ(model_->chipHelp(), "2 selected scenes haven't been exported yet");
  // The first scene is cut itself, but its card would drag the whole selection, and that still
  // holds uncut scenes. So the drag is blocked and no URLs are offered.
  EXPECT_TRUE(role(0, SceneResultsGridModel::SelectionDragBlockedRole).toBool());
  EXPECT_TRUE(role(0, SceneResultsGridModel::SelectedCutUrlsRole).value<QList<QUrl>>().isEmpty());

  model_->uncutCheck();
  EXPECT_TRUE(model_->showUncutSheet());
  EXPECT_EQ(model_->uncutSheetCount(), 2);

  // Cutting them from the sheet: then everything is cut and the chip drags all three.
  model_->cutUncut();
  EXPECT_FALSE(model_->showUncutSheet());
  ASSERT_TRUE(waitUntilIdle());
  // The scene that was cut already is not cut again.
  EXPECT_EQ(cuts_, 2);
  EXPECT_EQ(model_->sheetState(), "done");
  EXPECT_EQ(model_->sheetCount(), 2);
  EXPECT_FALSE(model_->exportEnabled());
  EXPECT_EQ(model_->exportHelp(), "All selected scenes are already exported");
  EXPECT_TRUE(model_->chipActive());
  // In the order of the scenes in the grid, whichever cut finished first.
  const QList<QUrl> all = {fileUrl(*controller_->destinationURL(scenes_[0])),
                           fileUrl(*controller_->destinationURL(scenes_[1])),
                           fileUrl(*controller_->destinationURL(scenes_[2]))};
  EXPECT_EQ(model_->dragFileUrls(), all);
  EXPECT_EQ(model_->chipText(), "Drag 3 to NLE");
  // Asked of the second card, the role gives the files of the whole selection, not just its own.
  EXPECT_EQ(role(1, SceneResultsGridModel::SelectedCutUrlsRole).value<QList<QUrl>>(), all);
  // The export folder itself, not the subfolder the cuts lie in.
  EXPECT_EQ(model_->dragFolder(), fileUrl(dir_ / "exports"));
}

TEST_F(SceneResultsGridTest, WhileExportingTheButtonSaysSoAndIsDisabled) {
  selectAllThree();
  // Without the hold the small cuts could be over before the checks below look at the model.
  hold_ = true;
  model_->exportSelected();
  // True right after the call, with no event processed in between, so a second click at once finds
  // the button disabled.
  EXPECT_TRUE(model_->exporting());
  EXPECT_EQ(model_->exportText(), "Exporting\u2026");
  EXPECT_FALSE(model_->exportEnabled());
  EXPECT_GT(model_->uncutCount(), 0) << "drawn at full opacity while uncut scenes remain";
  hold_ = false;
  ASSERT_TRUE(waitUntilIdle());
}

TEST_F(SceneResultsGridTest, UnselectRemovesOnlyTheUncutAndCancelsTheirCuts) {
  selectAllThree();
  hold_ = true;
  // Starts a cut for one of the two uncut scenes. It is held and has no file yet, so the sheet
  // still counts it as uncut.
  auto job1 = controller_->ensureExportTask(scenes_[1]);
  ASSERT_TRUE(job1);
  model_->uncutCheck();
  ASSERT_EQ(model_->uncutSheetCount(), 2);
  model_->unselectUncut();
  EXPECT_FALSE(model_->showUncutSheet());
  // What stays selected is the scene with a finished cut.
  EXPECT_EQ(model_->selectedSceneIDs(), std::set<std::string>{scenes_[0].key()});
  // The cutter is still waiting at this point: the task is marked as cancelled at once, while the
  // cut itself ends when the hold is lifted.
  EXPECT_TRUE(job1->isCancelled());
  hold_ = false;
  ASSERT_TRUE(waitUntilIdle());

  // Uncheck all cancels what still runs, too.
  model_->selectAll();
  hold_ = true;
  // Lifting the hold before this would let the cut finish, and there would be nothing left to
  // cancel.
  auto job2 = controller_->ensureExportTask(scenes_[2]);
  ASSERT_TRUE(job2);
  model_->uncheckAll();
  EXPECT_TRUE(model_->selectedSceneIDs().empty());
  EXPECT_TRUE(job2->isCancelled());
  hold_ = false;
  ASSERT_TRUE(waitUntilIdle());
}

TEST_F(SceneResultsGridTest, NoUsableExportFolderShowsTheFailedSheetWhileDecliningDoesNothing) {
  // Replaces the folder stored by SetUp with an empty record, so the export has to ask.
  defaults_.setValue(SceneExportService::kFolderBookmarkKey, QByteArray());
  struct ScriptedDialog : FolderDialog {
    std::optional<fs::path> answer;
    std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return answer; }
  } dialog;
  controller_ = std::make_unique<SceneDragExportController>(defaults_, dialog, nullptr, dir_ / "data");
  model_ = std::make_unique<SceneResultsGridModel>(*controller_);
  model_->setSections(scenes_);
  model_->selectAll();

  model_->exportSelected();  // declined
  // The user's own choice not to pick a folder is no error, so no sheet appears.
  EXPECT_EQ(model_->sheetState(), "");

  dialog.answer = dir_ / "gone";  // a folder that is not there to be kept
  model_->exportSelected();
  // Here a folder was picked and could not be used, so the sheet gives the reason after the prefix
  // of the failed state.
  EXPECT_EQ(model_->sheetState(), QString("failed_") + kNoExportFolderMessage);
}

TEST_F(SceneResultsGridTest, ACancelDuringTheLastCutDoesNotComeBackAsDone) {
  // The second scene is uncut, so the export consists of one cut, which is its last one too.
  model_->toggle(1);
  hold_ = true;
  model_->exportSelected();
  // The cancel has to arrive while the cut is running. Cancelling before it has begun would test
  // another case.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cuts_ == 1; }, 10000));
  controller_->service().cancelExport();
  // The held cut now goes on and writes its file as if nothing had happened; the success must not
  // replace the cancelled state.
  hold_ = false;
  ASSERT_TRUE(waitUntilIdle());
  // Gives a late result some turns of the event loop to arrive before the sheet is checked.
  QTest::qWait(50);
  EXPECT_EQ(model_->sheetState(), "");
}

TEST_F(SceneResultsGridTest, AFilmstripWithoutFramesLoadsThemOncePerScene) {
  std::atomic<int> loads = 0;
  model_->setFrameLoader([&](const SectionSearchResult&, const fs::path&) {
    ++loads;
    QImage frame(8, 8, QImage::Format_RGB32);
    frame.fill(Qt::red);
    return QList<QImage>{frame, frame};
  });
  model_->requestFrames(1);
  // Asked again with no event processed in between, so the frames of the first request cannot be
  // in place yet; the load under way has to be enough.
  model_->requestFrames(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return role(1, SceneResultsGridModel::FramesRole).toList().size() == 2; }, 10000));
  EXPECT_EQ(loads, 1);
  // Frames are loaded for the scenes asked for, and the first was not.
  EXPECT_TRUE(role(0, SceneResultsGridModel::FramesRole).toList().isEmpty());
}

TEST_F(SceneResultsGridTest, TheStoresFramesTakeThePlaceOfACardsOwnAndSpareTheLoad) {
  // A clip with six preview JPEGs, as the scanner writes them.
  const fs::path previews = dir_ / "Previews";
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  for (int i = 0; i < 6; ++i) {
    fs::create_directories(previews / "B");
    QImage image(320, 180, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(i * 50, 200, 200));
    const std::string relative = "B/" + std::to_string(i) + ".jpg";
    ASSERT_TRUE(image.save(QString::fromStdString((previews / relative).string()), "JPEG"));
    // The clip stores paths relative to the previews folder, which is why the model and the store
    // are both given that folder.
    insights.previewImagePaths.push_back(relative);
  }
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 60.0;
  const VideoAsset clip(Uuid::random(), catalogkit::fileUrlFromPath(dir_ / "B.mov"), "B.mov", std::nullopt, metadata,
                        insights, VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
  VideoAsset::AIInsights::SceneSegment segment{12, 30, "Pier", "", std::nullopt, std::nullopt};
  const SectionSearchResult scene(SectionSearchResult::makeKey(clip.id(), segment), clip, segment, 0.5);

  DirectorThumbnailStore store;
  SceneResultsGridModel model(*controller_, &store);
  model.setPreviewsRoot(previews);
  std::atomic<int> loads = 0;
  model.setFrameLoader([&](const SectionSearchResult&, const fs::path&) {
    ++loads;
    // One frame, where the store will give two: the number of frames tells which source the card
    // is showing.
    return QList<QImage>{QImage(8, 8, QImage::Format_RGB32)};
  });
  model.setSections({scene});
  model.requestFrames(0);
  const auto frameCount = [&] { return model.data(model.index(0), SceneResultsGridModel::FramesRole).toList().size(); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return frameCount() == 1; }, 10000));

  // The store's frames arrive after the card's own and replace them, without the grid asking
  // again.
  store.prewarm({scene}, {}, previews);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frameCount() == 2; }, 10000)) << "frames 1 and 2 of the store";

  // With the store's frames in place a new grid loads nothing of its own.
  SceneResultsGridModel second(*controller_, &store);
  second.setFrameLoader([&](const SectionSearchResult&, const fs::path&) {
    // Raises the same counter as the first grid's loader, so a total of 1 below means that this
    // one was not called.
    ++loads;
    return QList<QImage>{};
  });
  second.setSections({scene});
  second.requestFrames(0);
  (void)QTest::qWaitFor([&] { return second.data(second.index(0), SceneResultsGridModel::FramesRole).toList().size() == 2; },
                  10000);
  EXPECT_EQ(loads, 1);
  // The loader here returns nothing, so two frames can only have come from the store.
  EXPECT_EQ(second.data(second.index(0), SceneResultsGridModel::FramesRole).toList().size(), 2);
}

// The views are loaded from the resources compiled into the program, so no source folder is needed
// to run the tests.
QString view(const char* name) { return QStringLiteral("qrc:/Vantorel/qml/export/%1.qml").arg(QLatin1String(name)); }

TEST_F(SceneResultsGridTest, ScreenshotClicksSelectAndPlayAndTheChipLeadsToTheExport) {
  // The middle card's strip finds frames of its own; the others show the placeholder.
  model_->setFrameLoader([this](const SectionSearchResult& s, const fs::path&) {
    QList<QImage> frames;
    // An empty list is a valid answer: the card then keeps its placeholder.
    if (s.key() != scenes_[1].key()) return frames;
    for (const QColor& c : {QColor(200, 120, 60), QColor(60, 120, 200), QColor(80, 180, 90)}) {
      QImage frame(160, 90, QImage::Format_RGB32);
      frame.fill(c);
      frames << frame;
    }
    return frames;
  });
  AppState state;
  QmlScreen screen(view("SceneResultsGrid"), &state, {}, QSize(1000, 560));
  screen.window()->setColor(QColor(13, 13, 13));  // the chat's dark backdrop
  // Handed over as a plain QObject pointer, the form in which a QML property takes an object.
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model_.get())));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.item("sceneCard_2") != nullptr; }, 10000));
  screen.settledCentreOf("sceneCard_2");  // the cards' first moves into their columns have ended
  QQuickItem* cards = screen.require("sceneCards");
  EXPECT_EQ(cards->property("columns").toInt(), 3);
  EXPECT_FALSE(screen.require("sceneExportButton")->isVisible());

  // Watches the model's signal, since the grid asks for playback and does not play by itself.
  QSignalSpy played(model_.get(), &SceneResultsGridModel::videoTapped);
  screen.doubleClick("sceneCard_2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return played.count() == 1; }, 2000));
  // The second argument is the scene's start in seconds, with its fraction kept.
  EXPECT_DOUBLE_EQ(played[0][1].toDouble(), 65.4);
  // A single click may be acted on only when the time for a second one has passed. Waiting a
  // little longer lets a wrongly kept toggle show itself.
  QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
  EXPECT_TRUE(model_->selectedSceneIDs().empty()) << "a double click plays, it does not toggle";

  screen.click("sceneCard_0");
  screen.click("sceneCard_1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->selectedSceneIDs().size() == 2; }, 3000));
  screen.click("sceneCardCheck");  // the first card's mark
  EXPECT_EQ(model_->selectedSceneIDs().size(), 1u);
  screen.click("sceneCardCheck");
  ASSERT_EQ(model_->selectedSceneIDs().size(), 2u);
  EXPECT_TRUE(screen.require("sceneExportButton")->isVisible());
  EXPECT_EQ(screen.require("sceneExportText")->property("text").toString(), "Export 2 scenes");
  EXPECT_EQ(screen.require("sceneDragChipText")->property("text").toString(), "Drag 2 to NLE");
  // The chip is dimmed, not disabled, while the selection holds an uncut scene: the click on it
  // below still has to open the sheet.
  EXPECT_DOUBLE_EQ(screen.require("sceneDragChip")->opacity(), 0.38);
  EXPECT_EQ(screen.require("sceneDragChip")->property("help").toString(), "1 selected scene hasn't been exported yet");
  // The frames are loaded in the background, so the strip becomes visible some time after the card
  // does.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto* frames = screen.require("sceneCard_1")->findChild<QQuickItem*>("filmstripFrames");
    return frames && frames->isVisible();
  }, 5000));
  QTest::qWait(300);
  ASSERT_FALSE(screen.screenshot("scene_results_grid").isNull());

  screen.click("sceneDragChip");
  ASSERT_TRUE(screen.require("uncutScenesSheet")->isVisible());
  // One of the two selected scenes is uncut, hence the singular.
  EXPECT_EQ(screen.require("uncutTitle")->property("text").toString(), "Scene isn't exported yet");
  screen.screenshot("scene_results_grid_uncut");

  screen.click("uncutCut");
  ASSERT_TRUE(waitUntilIdle());
  // The first card's file was there from the start, so one cut is enough for the two selected
  // scenes.
  EXPECT_EQ(cuts_, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.require("gridExportSheet")->isVisible(); }, 2000));
  EXPECT_FALSE(screen.require("uncutScenesSheet")->isVisible());
  EXPECT_EQ(screen.require("exportSheetDoneCount")->property("text").toString(), "1 scene exported successfully.");
  screen.screenshot("scene_results_grid_done");
  screen.click("exportSheetDone");
  EXPECT_FALSE(screen.require("gridExportSheet")->isVisible());
  // With both scenes cut the chip is at full opacity and can be dragged.
  EXPECT_DOUBLE_EQ(screen.require("sceneDragChip")->opacity(), 1.0);
  EXPECT_TRUE(screen.require("sceneCardScissors")->isVisible());
}

// The pointer moves in five steps of 12 by 8 pixels, 60 by 40 in total, as one jump need not be
// taken for a drag. The button is released at the last point, so no press is left over for the
// next drag.
void dragFrom(QWindow* window, QPoint from) {
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 5; ++step) QTest::mouseMove(window, from + QPoint(12 * step, 8 * step));
  QTest::mouseRelease(window, Qt::LeftButton, {}, from + QPoint(60, 40));
}

// Gives the centre in the coordinates of the scene, which are those the mouse events are sent in.
QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

TEST_F(SceneResultsGridTest, ADragThatWouldCarryUncutScenesOpensTheSheetAndTheMarksFollowTheCut) {
  AppState state;
  QmlScreen screen(view("SceneResultsGrid"), &state, {}, QSize(1000, 560));
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model_.get())));
  // The cards move into their columns first; the drags start once they are in place.
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.item("sceneCard_2") != nullptr; }, 10000));
  screen.settledCentreOf("sceneCard_0");
  screen.settledCentreOf("sceneCard_2");
  QQuickItem* card0 = screen.require("sceneCard_0");
  QQuickItem* card2 = screen.require("sceneCard_2");

  // An unselected card without a cut refuses; with nothing selected there is no sheet.
  dragFrom(screen.window(), centreOf(card2));
  EXPECT_FALSE(model_->showUncutSheet());

  // A selected, cut card whose selection holds an uncut scene refuses and opens the sheet.
  model_->toggle(0);
  model_->toggle(2);
  // The cards have to take in the new selection before the drag begins.
  ASSERT_TRUE(screen.nextFrame());
  dragFrom(screen.window(), centreOf(card0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return model_->showUncutSheet(); }, 3000));
  EXPECT_EQ(model_->uncutSheetCount(), 1);
  // Closes the sheet so that it does not lie over the cards for the rest of the test.
  model_->dismissUncut();

  // While its scene is cut the card shows the spinner, then the scissors.
  hold_ = true;
  ASSERT_TRUE(controller_->ensureExportTask(scenes_[2]));
  // Each card has marks of the same names, so they are looked up within the third card and not in
  // the whole window.
  auto* spinner = card2->findChild<QQuickItem*>("sceneCardSpinner");
  auto* scissors = card2->findChild<QQuickItem*>("sceneCardScissors");
  ASSERT_TRUE(QTest::qWaitFor([&] { return spinner->isVisible(); }, 3000));
  EXPECT_FALSE(scissors->isVisible());
  hold_ = false;
  ASSERT_TRUE(waitUntilIdle());
  ASSERT_TRUE(QTest::qWaitFor([&] { return scissors->isVisible(); }, 3000));
  EXPECT_FALSE(spinner->isVisible());
}

TEST_F(SceneResultsGridTest, AResizeSuppressesTheCardAnimationsUntilItHasBeenQuiet) {
  AppState state;
  QmlScreen screen(view("SceneResultsGrid"), &state, {}, QSize(1000, 560));
  QObject* grid = screen.root();
  grid->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model_.get())));
  auto* gridItem = qobject_cast<QQuickItem*>(grid);
  // Getting its first size counts as a resize too. The test has to start from the quiet state to
  // see the flag go up again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->property("isLiveResizing").toBool(); }, 5000));
  EXPECT_EQ(screen.require("sceneCards")->property("columns").toInt(), 3);
  gridItem->setWidth(700);
  // Raised together with the change of width, before any event is processed; the cards are placed
  // after that and must find it set.
  EXPECT_TRUE(grid->property("isLiveResizing").toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.require("sceneCards")->property("columns").toInt() == 2; }, 5000));
  // Placed at once, not animated, while the resize goes on: two columns of 345 at 0 and 355, the
  // third card moved from the third column to below the first.
  ASSERT_TRUE(grid->property("isLiveResizing").toBool());
  // With 700 pixels and a gap of 10, each column gets (700 - 10) / 2 = 345, so the second starts
  // at 355. A card is 172 high, so the next row starts at 182.
  const std::pair<const char*, QRectF> placed[] = {{"sceneCard_0", {0, 0, 345, 172}},
                                                   {"sceneCard_1", {355, 0, 345, 172}},
                                                   {"sceneCard_2", {0, 182, 345, 172}}};
  for (const auto& [name, frame] : placed) {
    QQuickItem* card = screen.require(QString::fromLatin1(name));
    // Compared exactly: a card still on its way would have a position in between.
    EXPECT_EQ(QRectF(card->x(), card->y(), card->width(), card->height()), frame) << name;
  }
  // The flag falls by itself after a pause, with no further call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->property("isLiveResizing").toBool(); }, 5000));
}

// A real drag needs a window system: QDrag runs its own loop, fed here by posted mouse events.
TEST_F(SceneResultsGridTest, OnAnXServerADragOfTheSelectionDeliversOneFileUrlPerCut) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run on Xvfb)";
  // Together with the first scene's cut from the fixture, both selected scenes now have a file, so
  // the drag is allowed.
  cut(scenes_[1]);
  AppState state;
  QmlScreen screen(view("SceneResultsGrid"), &state, {}, QSize(1000, 560));
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model_.get())));
  QQmlComponent dropComponent(&screen.engine());
  dropComponent.setData(R"(import QtQuick
DropArea {
    property var urls: []
    onDropped: (drop) => { urls = drop.urls; drop.accept(Qt.CopyAction) }
})", QUrl());
  std::unique_ptr<QObject> dropObject(dropComponent.create());
  ASSERT_TRUE(dropObject) << dropComponent.errorString().toStdString();
  auto* dropArea = qobject_cast<QQuickItem*>(dropObject.get());
  dropArea->setParentItem(screen.window()->contentItem());
  // From 700, 300 the area reaches to the window's lower right corner at 1000, 560, so the target
  // point of 850, 450 lies inside it.
  dropArea->setPosition(QPointF(700, 300));
  dropArea->setSize(QSizeF(300, 260));

  model_->toggle(0);
  model_->toggle(1);
  screen.settledCentreOf("sceneCard_1");  // the cards' first moves into their columns have ended
  // With both scenes cut the overlay is shown on the card; it is the item that starts the drag.
  QQuickItem* overlay = screen.require("sceneCard_1")->findChild<QQuickItem*>("sceneCardOverlay");
  ASSERT_TRUE(overlay && overlay->isVisible());
  const QPoint from = overlay->mapToScene(QPointF(overlay->width() / 2, overlay->height() / 2)).toPoint();
  const QPoint target(850, 450);
  QWindow* window = screen.window();
  // Fed once the drag's own loop is about to run; a second release ends a drag that missed the first.
  QObject::connect(qobject_cast<MultiFileDragItem*>(overlay), &MultiFileDragItem::dragStart, window, [=] {
    // Two moves, ten pixels apart, so the drop area sees the pointer arrive before the button is
    // released over it.
    QTimer::singleShot(100, window, [=] { QTest::mouseMove(window, target - QPoint(10, 0)); });
    QTimer::singleShot(200, window, [=] { QTest::mouseMove(window, target); });
    QTimer::singleShot(300, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
    QTimer::singleShot(3000, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
  });
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  // Moves 20 pixels each way, far enough from the press to count as a drag and not a click.
  QTest::mouseMove(window, from + QPoint(20, 20));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !dropArea->property("urls").toList().isEmpty(); }, 5000));
  QList<QUrl> got;
  for (const QVariant& u : dropArea->property("urls").toList()) got << u.toUrl();
  // The drag began on the second card, yet the files come in the order of the scenes.
  const QList<QUrl> expected = {fileUrl(*controller_->destinationURL(scenes_[0])),
                                fileUrl(*controller_->destinationURL(scenes_[1]))};
  EXPECT_EQ(got, expected) << QUrl::toStringList(got).join(" ").toStdString();
  EXPECT_EQ(controller_->retainedScopeURL(), dir_ / "exports");  // held from the drag's start
}

}  // namespace
}  // namespace vantorel::app
