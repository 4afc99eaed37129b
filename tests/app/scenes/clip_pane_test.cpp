// The least clip pane: its host state for the scene cards, the pictures of its scenes, and the
// export of the selected scenes, on a real catalog with a clip made by the ffmpeg program, the
// real cut and ffprobe; end to end from a double click on the library card.
#include "app/detail/clip_pane_model.h"

#include <gtest/gtest.h>

#include "player/wait_for.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/export/export_paths.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/shell/app_state.h"
#include "app/shell/image_load_service.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "media_fixtures.h"
#include "platform/foundation/dates.h"
#include "proxy/fake_folder_chooser.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using vantorel::app::testing::waitFor;

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using Scene = VideoAsset::AIInsights::SceneSegment;

// The description is built from s.title because the parameter has been moved from by then.
Scene scene(double start, double end, std::string title) {
  Scene s;
  s.start = start;
  s.end = end;
  s.title = std::move(title);
  s.description = "What happens in " + s.title + ".";
  return s;
}

// Each call gives a new random id, so two clips over the same file are still different clips to
// the catalog. Preview paths are relative to the previews folder, and the default length of 20 s
// matches the real footage; a different one would shift the clamping and the choice of frames.
VideoAsset clipAt(const fs::path& file, std::string relativePath, std::vector<Scene> scenes,
                  std::vector<std::string> previews = {}, double seconds = 20) {
  VideoAsset::MediaMetadata metadata;
  metadata.duration = seconds;
  VideoAsset::AIInsights insights;
  insights.summary = "A harbour morning from the first boats to the market.";
  insights.scenes = std::move(scenes);
  insights.previewImagePaths = std::move(previews);
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), std::move(relativePath), std::nullopt,
                    metadata, insights, VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

// ffprobe writes the duration as a string inside its JSON, hence the conversion. A file without
// one makes this throw, which fails the test.
double durationOf(const fs::path& file) {
  const auto j = nlohmann::json::parse(media::testing::ffprobeJson(file));
  return std::stod(j["format"]["duration"].get<std::string>());
}

// The clip (20 s, made by the ffmpeg program) and its four preview frames, written once.
struct Footage {
  media::testing::TempDir dir;
  fs::path clip = dir / "Day1" / "A001.mp4";
  fs::path previews = dir / "Previews";
  Footage() {
    // The folders come first: ffmpeg does not create the directory it writes to.
    fs::create_directories(clip.parent_path());
    fs::create_directories(previews / "A001");
    media::testing::makePatternClip(clip, 20.0, "320x240", "ultrafast", false);
    // One frame for each 5 s of a 20 s clip gives four pictures, numbered from 1. previewPaths()
    // lists exactly these names.
    media::testing::ffmpeg({"-i", clip.string(), "-vf", "fps=1/5", "-q:v", "5", (previews / "A001" / "%d.jpg").string()});
  }
  std::vector<std::string> previewPaths() const { return {"A001/1.jpg", "A001/2.jpg", "A001/3.jpg", "A001/4.jpg"}; }
};

// Made on the first call, so a run that picks none of these tests does not pay for the encoding.
const Footage& footage() {
  static const Footage* made = new Footage;  // kept for the process: every test reads it
  return *made;
}

// Clips by id that a test can delete, as sync would. The reader shares the clips, so that a
// look-up still running on the pool when the test ends reads nothing freed.
struct MemoryCatalog {
  struct Clips {
    std::mutex mutex;
    std::map<Uuid, VideoAsset> byId;
  };
  std::shared_ptr<Clips> clips = std::make_shared<Clips>();
  void put(const VideoAsset& clip) {
    std::lock_guard lock(clips->mutex);
    // Putting a clip with a known id replaces the old one; a plain insert would silently keep it.
    clips->byId.insert_or_assign(clip.id(), clip);
  }
  void remove(const Uuid& id) {
    std::lock_guard lock(clips->mutex);
    clips->byId.erase(id);
  }
  // Gives out a copy made under the lock, so the caller may keep it after the entry is erased. An
  // absent id yields nullopt, which is how the pane learns that a clip is gone.
  ClipPaneModel::ClipRead reader() {
    return [clips = clips](const Uuid& id) -> std::optional<VideoAsset> {
      std::lock_guard lock(clips->mutex);
      const auto found = clips->byId.find(id);
      if (found == clips->byId.end()) return std::nullopt;
      return found->second;
    };
  }
};

// `pane_` is declared last on purpose. Its initializer calls deps(), which hands out the catalog's
// reader and the addresses of images_ and defaults_, so those must exist already, and it is
// destroyed before any of them.
class ClipPaneModelTest : public ::testing::Test {
 protected:
  ClipPaneModelTest() : defaults_(QString::fromStdString((out_ / "defaults.json").string())), pane_(deps()) {
    pane_.setChooser(&chooser_);
  }

  ClipPaneModel::Dependencies deps() {
    ClipPaneModel::Dependencies d;
    d.readOne = catalog_.reader();
    d.previewsFolder = footage().previews;
    d.images = &images_;
    d.defaults = &defaults_;
    return d;
  }

  // All clips made here share one file and one relative path and differ in id, scenes and
  // previews. Their exports therefore land under the same "Day1" folder.
  VideoAsset add(std::vector<Scene> scenes, std::vector<std::string> previews = {}) {
    VideoAsset clip = clipAt(footage().clip, "Day1/A001.mp4", std::move(scenes), std::move(previews));
    catalog_.put(clip);
    return clip;
  }

  // The spy is connected before the call, and wait() counts a signal that comes after waiting
  // began: the pane looks the clip up in the background and announces it through the event loop.
  // An assertion that fails here leaves this helper but not the test that called it.
  void open(const VideoAsset& clip) {
    QSignalSpy changed(&pane_, &ClipPaneModel::clipChanged);
    pane_.open(QString::fromStdString(clip.id().toString()));
    ASSERT_TRUE(changed.wait(10000));
  }

  // Selects `indices`, exports them into `folder_` and waits for the run's end.
  void exportScenes(std::initializer_list<int> indices) {
    // This toggles, so a scene that is already selected would be dropped from the export. Callers
    // start with the given scenes unselected.
    for (const int i : indices) pane_.toggleSceneSelection(i);
    pane_.exportSelectedScenes();
    ASSERT_EQ(chooser_.prompt, QString("Export Here"));
    ASSERT_EQ(chooser_.message, QString("Choose a folder for the exported scene clips"));
    chooser_.choose({QString::fromStdString(folder_.string())});
    // Waits for the service and the sheet both, because the tests read sheetState right after this
    // returns.
    ASSERT_TRUE(waitFor([&] { return !pane_.service().isExporting() && pane_.sheetState() != "exporting"; }, 60000));
  }

  media::testing::TempDir out_;
  fs::path folder_ = out_ / "exports";
  MemoryCatalog catalog_;
  ImageLoadService images_{ImageLoadService::Dependencies{}};
  UserDefaults defaults_;
  testing::FakeFolderChooser chooser_;
  ClipPaneModel pane_;
};

// Both clips have three scenes, so a pane that compared just the number of scenes would miss the
// change. The first clip is given a selection, an open list and a position, and none of these may
// carry over.
TEST_F(ClipPaneModelTest, AnotherClipWithAsManyScenesReplacesEverythingShown) {
  const VideoAsset first = add({scene(0, 5, "Boats"), scene(5, 12.5, "Nets"), scene(12.5, 20, "Gulls")});
  const VideoAsset second = add({scene(0, 4, "Market"), scene(4, 9, "Crowd"), scene(9, 20, "Rain")});
  open(first);
  EXPECT_TRUE(pane_.isOpen());
  pane_.toggleSceneSelection(1);
  pane_.toggleSceneList();
  // 6 s lies in the second scene, 5 to 12.5 s, hence index 1.
  pane_.jumpTo(6);
  EXPECT_EQ(pane_.activeIndex(), 1);

  open(second);
  const QVariantList scenes = pane_.segments();
  ASSERT_EQ(scenes.size(), 3);
  EXPECT_EQ(scenes[0].toMap()["title"].toString(), QString("Market"));
  EXPECT_EQ(scenes[2].toMap()["title"].toString(), QString("Rain"));
  EXPECT_DOUBLE_EQ(scenes[1].toMap()["end"].toDouble(), 9);
  EXPECT_EQ(pane_.clipId(), QString::fromStdString(second.id().toString()));
  EXPECT_EQ(pane_.selectedCount(), 0);
  EXPECT_FALSE(pane_.isExpanded());
  // Opening a clip resets the active scene to none, although time 0 lies within the new first
  // scene. A seek is what picks one.
  EXPECT_EQ(pane_.activeIndex(), -1);
  EXPECT_DOUBLE_EQ(pane_.currentTime(), 0);
}

TEST_F(ClipPaneModelTest, SeeksAreClampedIntoTheClipAndPickTheCurrentScene) {
  open(add({scene(0, 5, "Boats"), scene(5, 12.5, "Nets"), scene(12.5, 20, "Gulls")}));
  struct Row {
    double seek, time;
    int active;
  };
  // A shared boundary belongs to the scene that starts there: 12.5 gives index 2, not 1. The
  // clip's very end still counts as the last scene, so 90 is clamped to 20 and gives 2. NaN
  // follows that row on purpose: it must go to 0, not stay at 20.
  const Row rows[] = {{12.5, 12.5, 2}, {-4, 0, 0}, {90, 20, 2}, {std::nan(""), 0, 0}, {7, 7, 1}};
  for (const Row& row : rows) {
    pane_.jumpTo(row.seek);
    EXPECT_DOUBLE_EQ(pane_.currentTime(), row.time) << row.seek;
    EXPECT_EQ(pane_.activeIndex(), row.active) << row.seek;
  }
  // Selection: toggle, all, none.
  pane_.toggleSceneSelection(2);
  pane_.toggleSceneSelection(0);
  pane_.toggleSceneSelection(2);
  EXPECT_EQ(pane_.selectedIDs(), QVariantList{0});
  pane_.selectAllScenes();
  EXPECT_EQ(pane_.selectedIDs(), (QVariantList{0, 1, 2}));
  pane_.clearSceneSelection();
  EXPECT_EQ(pane_.selectedCount(), 0);
}

TEST_F(ClipPaneModelTest, EachSceneShowsThePreviewFrameAtItsMiddleAndThePosterIsTheFirst) {
  // The last scene starts at NaN, so it has no middle from which a frame could be chosen.
  const VideoAsset clip = add({scene(0, 4, "A"), scene(4, 9, "B"), scene(16, 20, "C"), scene(std::nan(""), 1, "D")},
                              footage().previewPaths());
  QSignalSpy pictures(&pane_, &ClipPaneModel::segmentImagesChanged);
  QSignalSpy poster(&pane_, &ClipPaneModel::posterChanged);
  open(clip);
  ASSERT_TRUE(waitFor([&] { return !pane_.poster().isNull(); }, 10000));
  // The list keeps one entry for each scene, with a null image where there is no picture, so
  // indexes into it match the scene indexes.
  ASSERT_TRUE(waitFor([&] { return pane_.segmentImages().size() == 4; }, 10000));
  const QVariantList images = pane_.segmentImages();
  // Decodes the frame from the same file the pane should have read, so the images can be compared
  // pixel by pixel.
  const auto frame = [](const char* name) {
    return QImage(QString::fromStdString((footage().previews / "A001" / name).string()));
  };
  // Four frames over 20 s, 5 s each: the middles at 2, 6.5 and 18 s fall in the first, second
  // and last frame's stretch.
  EXPECT_EQ(images[0].value<QImage>(), frame("1.jpg"));
  // The scene from 4 to 9 s has its middle at 6.5 s; 6.5 / 5 is 1.3, so it takes the frame at
  // index 1, which is 2.jpg.
  EXPECT_EQ(images[1].value<QImage>(), frame("2.jpg"));
  // The middle of 16 to 20 s is 18 s; 18 / 5 is 3.6, index 3, so 4.jpg. No scene falls in the
  // stretch of 3.jpg.
  EXPECT_EQ(images[2].value<QImage>(), frame("4.jpg"));
  // Shows that the frames really differ; with two equal pictures the checks above would prove
  // nothing about the choice.
  EXPECT_NE(images[0].value<QImage>(), images[1].value<QImage>());
  EXPECT_TRUE(images[3].value<QImage>().isNull()) << "a start that is not a number has no frame";
}

TEST_F(ClipPaneModelTest, PreviewPathsLeadingOutOfThePreviewsFolderAreNotRead) {
  const fs::path outside = out_ / "secret.jpg";
  fs::copy_file(footage().previews / "A001" / "1.jpg", outside);
  // One path climbs out with "..", the other is absolute. The absolute one needs its own refusal,
  // because joining an absolute path to a folder with std::filesystem drops the folder.
  open(add({scene(0, 20, "A")}, {"../" + outside.filename().string(), outside.string()}));
  // No preview can be read, so the scene's picture is grabbed from the movie (at most
  // 240 × 135), never the 320 × 240 file outside.
  ASSERT_TRUE(waitFor([&] { return pane_.segmentImages().size() == 1; }, 20000));
  const QImage grabbed = pane_.segmentImages()[0].value<QImage>();
  EXPECT_LE(grabbed.width(), 240);
  EXPECT_LE(grabbed.height(), 135);
  // The size limits alone would also accept a scaled picture or an empty one from elsewhere, so
  // the content is compared with the outside file too.
  EXPECT_NE(grabbed, QImage(QString::fromStdString(outside.string())));
  // The grab from the movie stands in for scene pictures, not for the poster, which stays empty.
  EXPECT_TRUE(pane_.poster().isNull());
}

TEST_F(ClipPaneModelTest, ACancelledExportClosesTheSheetQuietlyAndKeepsTheSelection) {
  open(add({scene(0, 5, "Boats"), scene(5, 12.5, "Nets"), scene(12.5, 20, "Gulls")}));
  // The first cut cancels the run, as the sheet's button would while it is under way.
  std::atomic<int> cuts = 0;
  // Replaces the real cut. Writing a small file lets this cut count as done, so it is the
  // cancellation alone that keeps the other two scenes from being cut.
  pane_.service().setCutter([&](const VideoAsset&, const Scene&, const fs::path& destination, const ExportConfiguration&,
                                const std::optional<fs::path>&) {
    ++cuts;
    std::ofstream(destination) << "cut";
    // The cutter runs off the GUI thread, and cancelExport has to run on it. The blocking
    // connection returns after the cancellation has taken place, so it is in force before the
    // second cut could begin. It works because the test's thread is turning its event loop in
    // exportScenes; called from the GUI thread itself it would deadlock.
    QMetaObject::invokeMethod(&pane_, [this] { pane_.service().cancelExport(); }, Qt::BlockingQueuedConnection);
  });
  QSignalSpy sheet(&pane_, &ClipPaneModel::sheetChanged);
  exportScenes({0, 1, 2});
  // Three scenes were asked for, and the run stopped after the first.
  EXPECT_EQ(cuts.load(), 1);
  // An empty state means that no sheet is shown. A cancelled run ends there, with neither "done"
  // nor a failure text.
  EXPECT_EQ(pane_.sheetState(), QString());
  EXPECT_GE(sheet.count(), 2);  // shown, then closed
  EXPECT_EQ(pane_.selectedCount(), 3);
}

TEST_F(ClipPaneModelTest, ASceneWithATimeThatIsNotANumberIsRefusedByTheCut) {
  open(add({scene(0, 5, "Boats"), scene(std::numeric_limits<double>::quiet_NaN(), 12.5, "Broken")}));
  exportScenes({1});
  const QString state = pane_.sheetState();
  ASSERT_TRUE(state.startsWith("failed_")) << state.toStdString();
  // "failed_" has 7 characters; anything longer carries a message after the prefix.
  EXPECT_GT(state.size(), 7);
  EXPECT_EQ(pane_.selectedCount(), 1) << "a failed run keeps the selection";
  EXPECT_FALSE(pane_.clipGone());
}

TEST_F(ClipPaneModelTest, AClipDeletedWhileItsPaneIsOpenIsRefusedAndSaidToBeGone) {
  const VideoAsset clip = add({scene(0, 5, "Boats"), scene(5, 12.5, "Nets")});
  open(clip);
  // Removed after the pane has read the clip, so the scenes are still shown and can be selected.
  // The export has to look the clip up again to notice.
  catalog_.remove(clip.id());
  exportScenes({0});
  EXPECT_EQ(pane_.sheetState(), QString("failed_\"Day1/A001.mp4\" is no longer in the library."));
  // The notice in the pane comes from a look-up of its own and may arrive after the sheet's
  // failure, so it is waited for.
  ASSERT_TRUE(waitFor([&] { return pane_.clipGone(); }, 5000));
  EXPECT_EQ(pane_.notice(), QString("This clip is no longer in the library."));
  // The refusal comes before anything is written: not even the clip's folder is created.
  EXPECT_FALSE(fs::exists(folder_ / "Day1"));
}

TEST_F(ClipPaneModelTest, AFinishedFileIsReplacedOnlyWhenThePersonSaysSo) {
  open(add({scene(0, 5, "Boats"), scene(5, 12.5, "Nets")}));
  std::atomic<int> cuts = 0;
  // Counts the cuts and leaves a real file at the destination, since the question about replacing
  // depends on files that exist. The running total over the test is 1, 1, 2, 4, 4.
  pane_.service().setCutter([&](const VideoAsset&, const Scene&, const fs::path& destination, const ExportConfiguration&,
                                const std::optional<fs::path>&) {
    ++cuts;
    std::ofstream(destination) << "cut " << cuts.load();
  });
  exportScenes({0});
  ASSERT_EQ(pane_.sheetState(), QString("done"));
  pane_.dismissSheet();

  // The same scene again: the question comes before anything is written; cancel writes nothing.
  pane_.toggleSceneSelection(0);
  pane_.toggleSceneSelection(1);
  pane_.exportSelectedScenes();
  chooser_.choose({QString::fromStdString(folder_.string())});
  // Two scenes are selected, but just scene 0 has a file from the first run, so one file is in
  // question.
  EXPECT_EQ(pane_.overwriteCount(), 1);
  EXPECT_EQ(pane_.sheetState(), QString());
  pane_.cancelOverwrite();
  EXPECT_EQ(pane_.overwriteCount(), 0);
  EXPECT_EQ(cuts.load(), 1);

  // Skip cuts only the new scene; replace cuts both.
  pane_.exportSelectedScenes();
  chooser_.choose({QString::fromStdString(folder_.string())});
  // Scene 0 is left as it is and scene 1 is cut, so the total goes from 1 to 2.
  pane_.skipExisting();
  ASSERT_TRUE(waitFor([&] { return pane_.sheetState() == "done"; }, 10000));
  EXPECT_EQ(cuts.load(), 2);
  pane_.dismissSheet();
  pane_.toggleSceneSelection(0);
  pane_.toggleSceneSelection(1);
  pane_.exportSelectedScenes();
  chooser_.choose({QString::fromStdString(folder_.string())});
  // Both files exist by now. Replacing them adds two cuts, and the total reaches 4.
  EXPECT_EQ(pane_.overwriteCount(), 2);
  pane_.replaceExisting();
  ASSERT_TRUE(waitFor([&] { return pane_.sheetState() == "done"; }, 10000));
  EXPECT_EQ(cuts.load(), 4);

  // A cancelled folder choice starts nothing.
  pane_.toggleSceneSelection(0);
  pane_.exportSelectedScenes();
  chooser_.cancel();
  // The last run's sheet was not dismissed, so "done" is still its state; a new run would have
  // changed it.
  EXPECT_EQ(pane_.sheetState(), QString("done"));
  EXPECT_EQ(cuts.load(), 4);
}

// End to end: the library page and the pane in the content view over a real catalog.
class ClipPaneEndToEndTest : public ::testing::Test {
 protected:
  ClipPaneEndToEndTest()
      : defaults_(QString::fromStdString((out_ / "defaults.json").string())),
        clip_(clipAt(footage().clip, "Day1/A001.mp4",
                     {scene(0, 5, "Arrival"), scene(5, 12.5, "Fish market"), scene(12.5, 20, "Departure")},
                     footage().previewPaths())) {
    {
      catalogkit::CatalogStore store(catalogFile_);
      store.upsert(clip_);
    }
    LibraryGridModel::Dependencies gridDeps;
    gridDeps.read = LibraryGridModel::catalogPageRead(catalogFile_);
    gridDeps.readOne = LibraryGridModel::catalogClipRead(catalogFile_);
    gridDeps.previewsFolder = footage().previews;
    grid_ = std::make_unique<LibraryGridModel>(gridDeps);
    // The page keeps to the state, the view model and the grid it is given, which is why all three
    // are declared before it.
    page_ = std::make_unique<LibraryPage>(state_, viewModel_, *grid_, footage().previews);
    ClipPaneModel::Dependencies paneDeps;
    paneDeps.readOne = LibraryGridModel::catalogClipRead(catalogFile_);
    paneDeps.previewsFolder = footage().previews;
    paneDeps.defaults = &defaults_;
    pane_ = std::make_unique<ClipPaneModel>(paneDeps);
    pane_->setChooser(&chooser_);
    state_.setCurrentView(ViewType::descriptions);
    // The spy comes before setAssets, which sets off the grid's read. Waiting for the first page
    // here means that each test starts with the card's data in place.
    QSignalSpy shown(grid_.get(), &LibraryGridModel::pageShown);
    catalogkit::CatalogStore store(catalogFile_);
    state_.setAssets(store.allAssetsForLibrary());
    // A non-fatal check, because googletest's ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(shown.wait(20000));
  }

  // Declared first, since the catalog file, the export folder and the defaults all take their
  // paths from it. The pane and its chooser come last.
  media::testing::TempDir out_;
  fs::path catalogFile_ = out_ / "catalog.sqlite3";
  fs::path folder_ = out_ / "exports";
  UserDefaults defaults_;
  VideoAsset clip_;
  AppState state_;
  LibraryViewModel viewModel_;
  std::unique_ptr<LibraryGridModel> grid_;
  std::unique_ptr<LibraryPage> page_;
  testing::FakeFolderChooser chooser_;
  std::unique_ptr<ClipPaneModel> pane_;
};

TEST_F(ClipPaneEndToEndTest, DoubleClickTickTwoScenesExportAndAskBeforeReplacingScreenshot) {
  testing::QmlScreen screen("qrc:/Vantorel/qml/ContentView.qml", &state_, {}, QSize(1400, 1300));
  screen.root()->setProperty("library", QVariant::fromValue(static_cast<QObject*>(page_.get())));
  screen.root()->setProperty("clipPane", QVariant::fromValue(static_cast<QObject*>(pane_.get())));
  // Cards are named after the clip's id, so the test finds its card without relying on position.
  const QString card = QStringLiteral("card_") + QString::fromStdString(clip_.id().toString());
  ASSERT_TRUE(waitFor([&] { return screen.item(card); }, 10000));
  screen.doubleClick(card);
  ASSERT_TRUE(waitFor([&] { return screen.item("clipPane"); }, 10000));
  // The pane's item can exist before its clip has been read, so the wait goes on until the second
  // row shows its title.
  ASSERT_TRUE(waitFor([&] { return screen.require("sceneRowTitleText_1")->property("text").toString() == QString("Fish market"); }, 10000));

  // Pictures that arrive late change the layout under the clicks.
  ASSERT_TRUE(waitFor([&] { return !pane_->poster().isNull() && pane_->segmentImages().size() == 3; }, 10000));

  // A title seeks; the strip's cell of the last scene too.
  screen.clickWhenStill("sceneRowTitle_1");
  EXPECT_DOUBLE_EQ(pane_->currentTime(), 5);
  screen.clickWhenStill("sceneStripCell_2");
  EXPECT_DOUBLE_EQ(pane_->currentTime(), 12.5);
  EXPECT_EQ(pane_->activeIndex(), 2);

  screen.clickWhenStill("sceneRowCheckbox_0");
  screen.clickWhenStill("sceneRowCheckbox_2");
  EXPECT_EQ(pane_->selectedIDs(), (QVariantList{0, 2}));
  // The bar may exist while hidden, so both its presence and its visibility are awaited before its
  // text is read.
  ASSERT_TRUE(waitFor([&] { return screen.item("sceneExportBar") && screen.item("sceneExportBar")->isVisible(); }));
  EXPECT_EQ(screen.require("sceneExportButtonText")->property("text").toString(), QString("Export 2 scenes"));
  ASSERT_TRUE(waitFor([&] { return !pane_->poster().isNull() && pane_->segmentImages().size() == 3; }, 10000));
  QTest::qWait(300);
  screen.screenshot("clip_pane");

  screen.click("sceneExportButton");
  ASSERT_EQ(chooser_.opened, 1);
  chooser_.choose({QString::fromStdString(folder_.string())});
  ASSERT_TRUE(waitFor([&] { return pane_->sheetState() == QString("done"); }, 120000));
  QTest::qWait(50);
  EXPECT_EQ(screen.require("exportSheetDoneCount")->property("text").toString(),
            QString("2 scenes exported successfully."));
  EXPECT_EQ(pane_->sheetCount(), 2);
  // A finished export clears the selection, and with it the export bar goes away. The later clicks
  // on the checkboxes rely on this: they tick the scenes again.
  EXPECT_EQ(pane_->selectedCount(), 0);
  EXPECT_FALSE(screen.item("sceneExportBar")->isVisible());
  QTest::qWait(300);  // the checkboxes' fade
  screen.screenshot("clip_pane_export_done");

  // Two files under the path rule's names, as long as their scenes within one frame (25 fps).
  std::size_t files = 0;
  // The walk also meets the folders that the path rule creates, so regular files alone are
  // counted.
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  const std::pair<double, double> ranges[] = {{0, 5}, {12.5, 20}};
  for (const auto& [start, end] : ranges) {
    // Asks the same path function that names the exports, so the expected names follow the rule.
    // It can return no path, which is checked before the file is looked for.
    const auto file = exportDestinationURL(folder_, clip_, start, end, "", ExportConfiguration::Codec::h264);
    ASSERT_TRUE(file && fs::exists(*file)) << (file ? file->string() : "no path");
    // One frame at 25 a second is 0.04 s: the scene from 12.5 to 20 s may come out between 7.46
    // and 7.54 s. The tiny extra absorbs rounding in the printed duration.
    EXPECT_NEAR(durationOf(*file), end - start, 1.0 / 25 + 1e-6) << file->string();
  }

  // Exporting again asks before replacing.
  screen.click("exportSheetDone");
  EXPECT_EQ(pane_->sheetState(), QString());
  screen.click("sceneRowCheckbox_0");
  screen.click("sceneRowCheckbox_2");
  screen.click("sceneExportButton");
  chooser_.choose({QString::fromStdString(folder_.string())});
  ASSERT_TRUE(waitFor([&] { return screen.item("overwritePrompt") && screen.item("overwritePrompt")->isVisible(); }));
  // The same two scenes go to the same folder, so both files are in question, and cancelling
  // leaves no sheet open.
  EXPECT_EQ(pane_->overwriteCount(), 2);
  screen.screenshot("clip_pane_overwrite_prompt");
  screen.click("overwriteCancel");
  EXPECT_EQ(pane_->overwriteCount(), 0);
  EXPECT_EQ(pane_->sheetState(), QString());

  screen.click("clipPaneClose");
  EXPECT_FALSE(pane_->isOpen());
  // The model closes at once, while the item leaves the screen after the event loop has turned, so
  // this is waited for.
  ASSERT_TRUE(waitFor([&] { return !screen.item("clipPane"); }));
}

}  // namespace
}  // namespace vantorel::app
