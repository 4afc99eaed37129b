// The clip detail overlay's views on the application's QML module: the export bar's looks and
// refusals, the pane with its cards over a fake export, and end to end from the library grid
// over a real catalog of ffmpeg-made clips: the original plays, a related clip opens, two
// scenes are cut by the real export, and a clip whose original is gone plays its proxy from the
// cloud-drive container.
#include <gtest/gtest.h>

#include "wait_for.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/detail/detail_overlay_host.h"
#include "app/export/export_paths.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_view_model.h"
#include "app/media/player_controller.h"
#include "app/shell/app_state.h"
#include "app/shell/image_load_service.h"
#include "app/shell/user_defaults.h"
#include "app/sync/icloud_file_backend.h"
#include "catalogkit/store/catalog_store.h"
#include "comma_locale.h"
#include "detail_fixtures.h"
#include "media_fixtures.h"
#include "platform/clouddrive/cloud_drive_agent.h"
#include "proxy/fake_folder_chooser.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::waitFor;

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using testing::clipAt;
using testing::inputsOf;
using testing::QmlScreen;
using testing::scene;

// Writes body into Host.qml inside dir and returns the file's URL for a QmlScreen. The text
// reaches the disk when the QFile goes out of scope at the return, so a screen made from the
// result reads a finished document. The folder must still exist when the screen loads it, and a
// second call with the same folder overwrites the first document.
QString hostDocument(const QTemporaryDir& dir, const QString& body) {
  const QString path = dir.filePath("Host.qml");
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // The body follows the dark rectangle because QML paints later siblings above earlier ones;
  // placed first, it would be hidden.
  file.write(("import QtQuick\nimport Vantorel\nItem {\nRectangle { anchors.fill: parent; color: \"#141414\" }\n" +
              body + "\n}\n").toUtf8());
  return QUrl::fromLocalFile(path).toString();
}

// ffprobe gives the duration as a JSON string, not a number, hence the string read and std::stod.
// std::stod follows the decimal separator of the C locale, so call this under a locale that uses a
// point.
double durationOf(const fs::path& file) {
  const auto j = nlohmann::json::parse(media::testing::ffprobeJson(file));
  return std::stod(j["format"]["duration"].get<std::string>());
}

// Two clips made by the ffmpeg program (20 s and 4 s, 25 fps), previews of the first, and a
// proxy of a third whose original is gone, in a cloud-drive container.
struct Footage {
  // Declared first: the paths below are built from it while the members are initialized in order.
  media::testing::TempDir dir;
  fs::path clip = dir / "Day1" / "A001.mp4";
  fs::path related = dir / "Day1" / "A002.mp4";
  fs::path previews = dir / "Previews";
  fs::path container = dir / "CloudDrive";
  // Relative to the container's Documents folder. The same text goes into the catalog's file
  // reference, so the file made below and the record have to agree on it.
  std::string proxyPath = "CatalogFiles/proxies/C001.mov";
  Footage() {
    fs::create_directories(clip.parent_path());
    // ffmpeg does not create folders for its picture output, so this one must exist before the
    // previews are written.
    fs::create_directories(previews / "A001");
    fs::create_directories(container / "Documents" / "CatalogFiles" / "proxies");
    media::testing::makePatternClip(clip, 20.0);
    media::testing::makePatternClip(related, 4.0);
    // One picture for five seconds of film: 20 s give 1.jpg to 4.jpg, since ffmpeg counts from 1.
    // previewPaths lists exactly these four, so a change of length or rate has to be carried over
    // there.
    media::testing::ffmpeg({"-i", clip.string(), "-vf", "fps=1/5", "-q:v", "5", (previews / "A001" / "%d.jpg").string()});
    media::testing::makePatternClip(container / "Documents" / proxyPath, 3.0);
  }
  // Paths relative to the previews folder, which the models receive separately as their previews
  // root.
  std::vector<std::string> previewPaths() const { return {"A001/1.jpg", "A001/2.jpg", "A001/3.jpg", "A001/4.jpg"}; }
};

// The clips are made on the first call, so a run of the export bar's test alone starts no ffmpeg.
// The tests share one set and must leave its files as they are; one that needs to remove a clip
// copies it first.
const Footage& footage() {
  static const Footage* made = new Footage;  // kept for the process: every test reads it
  return *made;
}

// --- The export bar.

TEST(SceneExportBarView, ItsTextFollowsTheCountAndWhileExportingNeitherButtonAnswers) {
  QTemporaryDir dir;
  AppState state;
  QmlScreen screen(hostDocument(dir, "SceneExportBar { objectName: \"bar\"; width: 560; y: 20 }"), &state, {},
                   QSize(600, 120));
  QQuickItem* bar = screen.require("bar");
  QSignalSpy exported(bar, SIGNAL(exportRequested()));
  QSignalSpy cleared(bar, SIGNAL(clearRequested()));
  // The exporting row has to stay last, as the clicks after the loop rely on the bar being left in
  // that state. The rows also show that one scene is singular, zero is plural, and that exporting
  // replaces the count in the text even with three scenes.
  const struct {
    int count;
    bool exporting;
    const char* text;
  } cases[] = {{0, false, "Export 0 scenes"},
               {1, false, "Export 1 scene"},
               {3, false, "Export 3 scenes"},
               {3, true, "Exporting…"}};
  for (const auto& c : cases) {
    bar->setProperty("count", c.count);
    bar->setProperty("isExporting", c.exporting);
    EXPECT_EQ(screen.require("sceneExportButtonText")->property("text").toString(), QString::fromUtf8(c.text));
    EXPECT_EQ(screen.require("sceneExportSpinner")->isVisible(), c.exporting);
  }
  screen.screenshot("scene_export_bar_exporting");
  screen.click("sceneExportButton");
  screen.click("sceneExportClear");
  EXPECT_EQ(exported.count(), 0);
  EXPECT_EQ(cleared.count(), 0);
  // The same two clicks now count once each, which shows that the zeros above came from the bar's
  // refusal and not from clicks that missed the buttons.
  bar->setProperty("isExporting", false);
  screen.click("sceneExportButton");
  screen.click("sceneExportClear");
  EXPECT_EQ(exported.count(), 1);
  EXPECT_EQ(cleared.count(), 1);
}

// --- The pane with its cards.

class PaneViewTest : public ::testing::Test {
 protected:
  PaneViewTest() : defaults_(QString::fromStdString((dir_ / "defaults.json").string())) {}

  // Builds a pane over real footage files but with a fake exporter and no player. The dependencies
  // are raw pointers to the fixture's members, so the returned pane has to go before the fixture
  // does; the tests hold it in a local.
  std::unique_ptr<VideoPreviewModel> makePane() {
    VideoAsset clip = clipAt(footage().clip,
                             {scene(0, 5, "Arrival"), scene(5, 12.5, "Fish market"), scene(12.5, 20, "Departure")},
                             20, {"harbour", "boats", "morning", "market", "fish", "crates", "gulls"},
                             footage().previewPaths());
    // More decimals than the card shows, and a negative value with fewer, so that both rounding
    // and padding are seen.
    VideoAsset::GeoCoordinate where;
    where.latitude = 12.3456789;
    where.longitude = -0.5;
    // Shares two tags with the clip, harbour and boats, while the next one shares only boats. The
    // test expects them as related rows 0 and 1 in this order.
    clip.metadata.location = where;
    // Two related clips: the first with its preview, the second's preview file is missing.
    VideoAsset withPreview = clipAt(footage().related, {}, 4, {"harbour", "boats"}, {"A001/2.jpg"});
    VideoAsset missingPreview = clipAt(dir_ / "A003.mp4", {}, 65, {"boats"}, {"A003/1.jpg"});
    VideoPreviewInputs inputs =
        inputsOf(clip, relatedVideos(clip, std::vector<VideoAsset>{withPreview, missingPreview}));
    // The preview paths of the clip and its related clips are relative, and are resolved against
    // this folder.
    inputs.previewsRoot = footage().previews;
    VideoPreviewModel::Dependencies d;
    d.defaults = &defaults_;
    d.exporter = &exporter_;
    d.images = &images_;
    // A null player keeps playback out of these tests: the cards and layers are checked without
    // decoding anything.
    d.playerServices.makePlayer = [](MediaItemPtr) { return std::shared_ptr<MediaPlayer>(); };
    auto pane = std::make_unique<VideoPreviewModel>(inputs, d);
    pane->setChooser(&chooser_);
    return pane;
  }

  // Comes before defaults_, whose file path is built from it in the constructor.
  media::testing::TempDir dir_;
  QTemporaryDir hostDir_;
  AppState state_;
  UserDefaults defaults_;
  ImageLoadService images_{ImageLoadService::Dependencies{}};
  testing::FakeExporter exporter_;
  testing::FakeFolderChooser chooser_;
};

TEST_F(PaneViewTest, CardsRelatedRowsAndTheSelectionBarScreenshot) {
  auto pane = makePane();
  // The document refers to the pane by the name testPane. The pane is declared before the screen,
  // so it is destroyed after the views bound to it.
  QmlScreen screen(hostDocument(hostDir_, "VideoPreviewView { anchors.fill: parent; pane: testPane }"), &state_,
                   {{"testPane", pane.get()}}, QSize(1440, 1500));
  // Five decimals: 12.3456789 rounds to 12.34568 and -0.5 is filled up to -0.50000.
  EXPECT_EQ(screen.require("locationText")->property("text").toString(), QString("12.34568, -0.50000"));
  EXPECT_EQ(screen.require("detailClipName")->property("text").toString(), QString("A001.mp4"));
  // Three quick actions: sharing to a collection is not offered here.
  EXPECT_TRUE(screen.item("quickAction_share"));
  // makePane sets neither isSignedIn nor hasKey, and sharing to a collection needs both.
  EXPECT_FALSE(screen.item("quickAction_collection"));
  // The first related row shows its picture, the second the placeholder.
  ASSERT_TRUE(waitFor([&] { return screen.require("relatedRow_0")->property("hasImage").toBool(); }, 10000));
  // Looked at once the first row has its picture, so the loading of related pictures is known to
  // work by then.
  EXPECT_FALSE(screen.require("relatedRow_1")->property("hasImage").toBool());
  // One image for each of the clip's three scenes.
  ASSERT_TRUE(waitFor([&] { return pane->segmentImages().size() == 3; }, 20000));

  // Ticking scenes brings the bar; clicking the backdrop-free sheet does not close the pane.
  QSignalSpy closed(pane.get(), &VideoPreviewModel::closeRequested);
  screen.clickWhenStill("sceneRowCheckbox_0");
  screen.clickWhenStill("sceneRowCheckbox_2");
  ASSERT_TRUE(waitFor([&] { return screen.require("sceneExportButtonText")->property("text").toString() == QString("Export 2 scenes"); }));
  screen.clickWhenStill("detailClipName");
  // The spy stays in use to the end of the test, so the count of 1 after the close control also
  // proves that no click in between closed the pane.
  EXPECT_EQ(closed.count(), 0);
  QTest::qWait(400);  // the bar's spring
  screen.screenshot("detail_pane_selection");

  // Sharing leaves the file on the clipboard and says so for a moment.
  screen.clickWhenStill("quickAction_share");
  // Read straight after the click, without waiting: the label changes within the click itself, and
  // the wait below covers its return to the usual text.
  EXPECT_EQ(screen.require("quickAction_share")->property("text").toString(), QString("Copied"));
  ASSERT_TRUE(waitFor([&] { return screen.require("quickAction_share")->property("text").toString() == "Share Video"; },
                      10000));

  // A related row asks for its clip; the close control closes once.
  QSignalSpy related(pane.get(), &VideoPreviewModel::relatedSelected);
  screen.clickWhenStill("relatedRow_0");
  ASSERT_EQ(related.count(), 1);
  // The signal carries the clip's id as text, which is compared with the first related clip in the
  // pane's own inputs.
  EXPECT_EQ(related[0][0].toString(), QString::fromStdString(pane->inputs().relatedVideos[0].asset.id().toString()));
  screen.click("previewClose");
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(PaneViewTest, TheFullScreenLayerFollowsThePaneAndItsExitButtonLeaves) {
  auto pane = makePane();
  QmlScreen screen(hostDocument(hostDir_, "VideoPreviewView { anchors.fill: parent; pane: testPane }"), &state_,
                   {{"testPane", pane.get()}}, QSize(1200, 900));
  pane->setFullscreen(true, false);
  ASSERT_TRUE(waitFor([&] { return screen.item("fullscreenPlayer"); }));
  // The player item can be there while the layer is still fading in, so the picture is taken at
  // full opacity.
  ASSERT_TRUE(waitFor([&] { return screen.require("fullscreenLayer")->opacity() == 1.0; }));
  screen.screenshot("detail_pane_fullscreen");
  // The pane took the window into full screen; leaving by the window's own means closes the
  // layer.
  ASSERT_TRUE(waitFor([&] { return screen.window()->visibility() == QWindow::FullScreen; }, 10000));
  // This changes the window without telling the pane. The pane has to notice the change and drop
  // its own flag, or the layer would stay up in a normal window.
  screen.window()->showNormal();
  ASSERT_TRUE(waitFor([&] { return !pane->isFullscreen(); }, 10000));
  ASSERT_TRUE(waitFor([&] { return !screen.item("fullscreenPlayer"); }));

  pane->setFullscreen(true, false);
  // The button is tested first so that require is not reached before the layer exists. The second
  // entry also shows that leaving by the window left the pane able to go in again.
  ASSERT_TRUE(waitFor([&] { return screen.item("fullscreenExit") && screen.require("fullscreenLayer")->opacity() == 1; }));
  screen.clickWhenStill("fullscreenExit");
  // The flag falls within the click, while the window's own state arrives later through the event
  // loop; so this line does not wait and the one on the window does.
  EXPECT_FALSE(pane->isFullscreen());
  EXPECT_TRUE(pane->pane().showControls());
  ASSERT_TRUE(waitFor([&] { return screen.window()->visibility() != QWindow::FullScreen; }, 10000))
      << int(screen.window()->windowStates()) << " " << int(screen.window()->visibility());
  ASSERT_TRUE(waitFor([&] { return !screen.item("fullscreenPlayer"); }));
}

// --- End to end.

class DetailEndToEndTest : public ::testing::Test {
 protected:
  // Sets up the whole path from catalog to overlay: stores three clips, builds grid, page and host
  // over the same catalog file, then hands the list to the state and waits for the grid's first
  // page. The file of gone_ lies in a folder that is not created, so its original is missing from
  // the start.
  DetailEndToEndTest()
      : defaults_(QString::fromStdString((out_ / "defaults.json").string())),
        clip_(clipAt(footage().clip,
                     {scene(0, 5, "Arrival"), scene(5, 12.5, "Fish market"), scene(12.5, 20, "Departure")}, 20,
                     {"harbour", "boats"}, footage().previewPaths())),
        related_(clipAt(footage().related, {scene(0, 4, "Gulls")}, 4, {"Harbour"})),
        gone_(clipAt(out_ / "Day2" / "C001.mov", {scene(0, 3, "Night")}, 3, {"night"})) {
    {
      // The enclosing block ends this store before the readers of the grid and the host are set up
      // on the file.
      catalogkit::CatalogStore store(catalogFile_);
      store.upsert(clip_);
      store.upsert(related_);
      store.upsert(gone_);
      catalogkit::SyncFileRefs refs;
      // Hash and size are taken from the proxy file just made, so the record matches what lies in
      // the container. The backend name "icloud" is the one the container's backend is given
      // further down.
      refs.proxy = sync_core::CatalogRecord::FileRef{
          footage().proxyPath, ICloudFileBackend::sha256Hex(footage().container / "Documents" / footage().proxyPath),
          static_cast<std::int64_t>(fs::file_size(footage().container / "Documents" / footage().proxyPath)),
          "icloud", std::string("hevc"), std::nullopt, std::nullopt};
      store.updateSyncFiles(gone_.id(), *refs.jsonString());
      // The photo identifier is keyed by the clip's id in lower case, unlike the upper calls,
      // which take the id itself.
      store.setPhotoCloudId("photo-cloud-id", gone_.id().toLowerString());
    }
    LibraryGridModel::Dependencies gridDeps;
    gridDeps.read = LibraryGridModel::catalogPageRead(catalogFile_);
    gridDeps.readOne = LibraryGridModel::catalogClipRead(catalogFile_);
    gridDeps.previewsFolder = footage().previews;
    grid_ = std::make_unique<LibraryGridModel>(gridDeps);
    // The page works on the grid, so page_ is declared after grid_ and is destroyed before it.
    page_ = std::make_unique<LibraryPage>(state_, viewModel_, *grid_, footage().previews);

    ICloudFileBackend::Options options;
    options.cachesFolder = out_ / "caches";
    // The container is a plain folder of the footage, served by the folder agent, so no cloud
    // account takes part.
    auto container = std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(footage().container),
                                                         std::make_shared<clouddrive::FolderCloudDriveAgent>(), options);
    DetailOverlayHost::Dependencies hostDeps;
    hostDeps.readOne = LibraryGridModel::catalogClipRead(catalogFile_);
    hostDeps.allAssets = [this] { return state_.assets(); };
    hostDeps.previewsRoot = footage().previews;
    hostDeps.pane = DetailOverlayHost::applicationPaneDependencies(nullptr, nullptr, container);
    // These overrides must follow the assignment of hostDeps.pane, which replaces the whole
    // structure. They point the pane at the test's defaults file and catalog.
    hostDeps.pane.defaults = &defaults_;
    hostDeps.pane.lookUp = [this](const Uuid& id) { return fetchCatalogReferences(catalogFile_, id); };
    // Kept so that a test can build another host from the same dependencies with a few of them
    // changed.
    hostDeps_ = hostDeps;
    host_ = std::make_unique<DetailOverlayHost>(hostDeps);
    // Before the view binds to it: every new pane gets the test's chooser.
    QObject::connect(host_.get(), &DetailOverlayHost::paneChanged, host_.get(), [this] {
      // pane() is null while nothing is open, so it is checked before the chooser is set.
      if (host_->pane()) host_->pane()->setChooser(&chooser_);
    });

    state_.setCurrentView(ViewType::descriptions);
    // QSignalSpy::wait answers true only for a signal that arrives while it waits. The grid
    // therefore has to show its page from the event loop and not inside setAssets, or the wait
    // below would run out.
    QSignalSpy shown(grid_.get(), &LibraryGridModel::pageShown);
    catalogkit::CatalogStore store(catalogFile_);
    state_.setAssets(store.allAssetsForLibrary());
    // EXPECT and not ASSERT, because a fatal assertion returns from the function, which does not
    // compile in a constructor.
    EXPECT_TRUE(shown.wait(20000));
  }

  // Null while no pane is open, while the pane has no player yet, or when its player is of another
  // class. Tests wait on it before they use it.
  PlayerController* controller() const {
    return host_->pane() ? qobject_cast<PlayerController*>(host_->pane()->pane().playerObject()) : nullptr;
  }
  // An empty string stands for no player or no item, so a comparison fails with a readable message
  // instead of a crash.
  std::string playingSource() const {
    PlayerController* c = controller();
    return c && c->currentItem() ? c->currentItem()->source() : std::string();
  }
  bool openedOn(const VideoAsset& clip) const {
    return host_->pane() && host_->pane()->clipId() == QString::fromStdString(clip.id().toString());
  }

  // First among the members, as the catalog, export and defaults paths are derived from it.
  media::testing::TempDir out_;
  fs::path catalogFile_ = out_ / "catalog.sqlite3";
  // Not created here. The export has to make it, which lets a test see that a refused export left
  // nothing behind.
  fs::path folder_ = out_ / "exports";
  UserDefaults defaults_;
  VideoAsset clip_;
  VideoAsset related_;
  VideoAsset gone_;
  AppState state_;
  LibraryViewModel viewModel_;
  std::unique_ptr<LibraryGridModel> grid_;
  std::unique_ptr<LibraryPage> page_;
  testing::FakeFolderChooser chooser_;
  DetailOverlayHost::Dependencies hostDeps_;
  // Last, so it is destroyed first: its dependencies point at defaults_ and state_, and its panes
  // use chooser_.
  std::unique_ptr<DetailOverlayHost> host_;
};

// The window's side of the share payload: what the overlay asked it to share.
class ShareSheetRecorder : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* shareSheet READ shareSheet CONSTANT)

 public:
  QObject* shareSheet() const { return nullptr; }
  // The defaults let QML call this with the ids alone. A share of clips must come without a
  // folder's id or title, which the check inside enforces.
  Q_INVOKABLE void openShareSheet(const QStringList& assetIds, const QString& folderID = {},
                                  const QString& folderTitle = {}) {
    opened.push_back(assetIds);
    EXPECT_TRUE(folderID.isEmpty() && folderTitle.isEmpty());
  }
  // One entry for each call, so a share that was asked for twice shows as two entries.
  std::vector<QStringList> opened;
};

TEST_F(DetailEndToEndTest, DoubleClickPlaysTheOriginalARelatedClipOpensAndTwoScenesExportScreenshot) {
  QmlScreen screen("qrc:/Vantorel/qml/ContentView.qml", &state_, {}, QSize(1440, 1400));
  // Page and host belong to the fixture and outlive the screen, which is a local of the test.
  screen.root()->setProperty("library", QVariant::fromValue(static_cast<QObject*>(page_.get())));
  screen.root()->setProperty("detailHost", QVariant::fromValue(static_cast<QObject*>(host_.get())));
  const QString card = QStringLiteral("card_") + QString::fromStdString(clip_.id().toString());
  ASSERT_TRUE(waitFor([&] { return screen.item(card); }, 10000));
  screen.doubleClick(card);
  ASSERT_TRUE(waitFor([&] { return screen.item("videoPreviewView"); }, 10000));
  ASSERT_TRUE(openedOn(clip_));
  // True when the clip was read from the catalog; a clip known only from the list opens with this
  // false.
  EXPECT_TRUE(host_->hasFullDetailAsset());
  ASSERT_TRUE(waitFor([&] { return controller(); }, 20000));
  EXPECT_EQ(playingSource(), footage().clip.string());
  QSignalSpy ready(controller(), &PlayerController::ready);
  EXPECT_TRUE(ready.count() > 0 || ready.wait(20000));
  // The original carries no badge; the proxy's test finds "Proxy" there.
  EXPECT_TRUE(qobject_cast<PlayerSourceChain*>(host_->pane()->inlineChain())->sourceBadge().isEmpty());

  ASSERT_TRUE(waitFor([&] { return host_->pane()->segmentImages().size() == 3; }, 20000));
  screen.clickWhenStill("sceneRowCheckbox_0");
  screen.clickWhenStill("sceneRowCheckbox_2");
  ASSERT_TRUE(waitFor([&] { return screen.require("sceneExportButtonText")->property("text").toString() == QString("Export 2 scenes"); }));
  QTest::qWait(400);
  screen.screenshot("detail_overlay");

  screen.click("sceneExportButton");
  // The button only opens the folder chooser. The export begins with the answer given in the next
  // line.
  ASSERT_EQ(chooser_.opened, 1);
  chooser_.choose({QString::fromStdString(folder_.string())});
  // The real export encodes two scenes here, hence the long limit.
  ASSERT_TRUE(waitFor([&] { return host_->pane()->sheetState() == QString("done"); }, 120000));
  EXPECT_EQ(host_->pane()->sheetCount(), 2);
  // A finished export clears the ticks; the sheet still reports the two scenes it wrote.
  EXPECT_EQ(host_->pane()->selectedCount(), 0);
  QTest::qWait(300);
  screen.screenshot("detail_overlay_export_done");
  // The times of the ticked scenes 0 and 2, which are 5 s and 7.5 s long. The middle scene was
  // left out.
  const std::pair<double, double> ranges[] = {{0, 5}, {12.5, 20}};
  for (const auto& [start, end] : ranges) {
    const auto file = exportDestinationURL(folder_, clip_, start, end, "", ExportConfiguration::Codec::h264);
    ASSERT_TRUE(file && fs::exists(*file)) << (file ? file->string() : "no path");
    // One frame at 25 fps is 0.04 s, with a little more for floating-point error: the second file
    // may last from 7.46 to 7.54 s.
    EXPECT_NEAR(durationOf(*file), end - start, 1.0 / 25 + 1e-6) << file->string();
  }
  screen.click("exportSheetDone");

  // The related clip (tags differ only in case) opens in a new pane, from its own record.
  ASSERT_TRUE(waitFor([&] { return screen.item("relatedRow_0"); }));
  screen.clickWhenStill("relatedRow_0");
  ASSERT_TRUE(waitFor([&] { return openedOn(related_); }, 10000));
  // The new pane makes a player of its own, so the wait is needed again before the source is read.
  ASSERT_TRUE(waitFor([&] { return controller(); }, 20000));
  EXPECT_EQ(playingSource(), footage().related.string());
  EXPECT_TRUE(host_->hasFullDetailAsset()) << "the related clip was not read again";
  // The related clip starts at its beginning and does not take over the position of the clip left
  // behind.
  EXPECT_EQ(host_->detailSeekTime(), 0);

  screen.clickWhenStill("previewClose");
  // The host is closed as soon as the click returns; the view is taken down afterwards, which the
  // next line waits for.
  EXPECT_FALSE(host_->isOpen());
  ASSERT_TRUE(waitFor([&] { return !screen.item("videoPreviewView"); }));
}

TEST_F(DetailEndToEndTest, AClipWithoutItsOriginalPlaysItsProxyWithTheBadgeScreenshot) {
  QmlScreen screen("qrc:/Vantorel/qml/ContentView.qml", &state_, {}, QSize(1440, 1100));
  screen.root()->setProperty("library", QVariant::fromValue(static_cast<QObject*>(page_.get())));
  screen.root()->setProperty("detailHost", QVariant::fromValue(static_cast<QObject*>(host_.get())));
  const QString card = QStringLiteral("card_") + QString::fromStdString(gone_.id().toString());
  ASSERT_TRUE(waitFor([&] { return screen.item(card); }, 10000));
  screen.doubleClick(card);
  ASSERT_TRUE(waitFor([&] { return openedOn(gone_); }, 10000));
  // The catalog's photo identifier finds nothing on this machine; the proxy plays.
  ASSERT_TRUE(waitFor([&] { return controller(); }, 30000));
  EXPECT_EQ(host_->pane()->photoCloudId(), std::optional<std::string>("photo-cloud-id"));
  // The missing original is called C001.mov too, so the name alone does not tell the two apart.
  // The badge checked next does.
  EXPECT_EQ(fs::path(playingSource()).filename(), "C001.mov");
  ASSERT_TRUE(waitFor([&] { return screen.require("sourceBadgeText")->property("text").toString() == QString("Proxy"); }, 10000));
  QSignalSpy ready(controller(), &PlayerController::ready);
  EXPECT_TRUE(ready.count() > 0 || ready.wait(20000));
  QTest::qWait(300);
  screen.screenshot("detail_overlay_proxy");
}

TEST_F(DetailEndToEndTest, ARecordGoneFromTheCatalogOpensWithTheNoticeAndRefusesTheExport) {
  // The temporary store is gone at the end of this statement. The fixture had already put the clip
  // into the state's list, so the host still finds it there although the catalog no longer gives
  // it.
  catalogkit::CatalogStore(catalogFile_).softDeleteAsset(related_.id(), 1);
  host_->open(QString::fromStdString(related_.id().toString()));
  ASSERT_TRUE(waitFor([&] { return openedOn(related_); }, 10000));
  EXPECT_FALSE(host_->hasFullDetailAsset());
  EXPECT_TRUE(host_->pane()->clipGone());
  EXPECT_EQ(host_->pane()->notice(), QString("This clip is no longer in the library."));
  host_->pane()->toggleSceneSelection(0);
  host_->pane()->exportSelectedScenes();
  // The refusal comes before a folder is asked for, even with a scene ticked.
  EXPECT_EQ(chooser_.opened, 0);

  // Neither in the list nor in the catalog: nothing opens.
  host_->open(QString::fromStdString(Uuid::random().toString()));
  ASSERT_TRUE(waitFor([&] { return !host_->isOpen(); }, 10000));
  EXPECT_FALSE(host_->pane());
}

// Exports through the window of clips the real cut cannot serve, under a desktop whose numbers
// take a decimal comma: what the sheet says, and what the export folder is left with.
TEST_F(DetailEndToEndTest, AnExportThatCannotWorkSaysWhyBeforeMakingFoldersAndWritesSecondsWithAPoint) {
  // Held for the whole test, so the messages are formed under it; formatted with the locale's
  // comma, 25.000 would read 25,000.
  testing::CommaDecimalLocale german;
  if (!german.active()) GTEST_SKIP() << "no comma-decimal locale can be had here";
  const fs::path moved = out_ / "Trip" / "Moved.mp4";
  const fs::path late = out_ / "Trip" / "Late.mp4";
  fs::create_directories(moved.parent_path());
  fs::copy_file(footage().related, moved);
  fs::copy_file(footage().related, late);
  struct Row {
    const char* name;
    VideoAsset clip;
    int choosers;  // folder choosers opened
    std::string message;
  };
  // Kept apart from the rows because its expected message is computed from the same clip.
  const VideoAsset movedClip = clipAt(moved, {scene(0, 2, "Gulls")}, 4);
  // The second clip claims a length of 30 s while its file lasts 4 s. Its scene at 25 s looks
  // valid in the catalog and fails only against the file itself, after the folder was chosen. The
  // first clip fails before that, so no chooser opens.
  Row rows[] = {
      {"original moved away", movedClip, 0, SceneExportService::missingSourceMessage(movedClip)},
      {"scene past the end", clipAt(late, {scene(25, 30, "Dusk")}, 30), 1,
       "The scene starts at 25.000 s, after the end of Late.mp4 (4.000 s)."},
  };
  {
    catalogkit::CatalogStore store(catalogFile_);
    // The clips go into the catalog but not into the state's list; the host has to read them by
    // id.
    for (const Row& row : rows) store.upsert(row.clip);
  }
  fs::remove(moved);
  QmlScreen screen("qrc:/Vantorel/qml/ContentView.qml", &state_, {}, QSize(1440, 1400));
  screen.root()->setProperty("detailHost", QVariant::fromValue(static_cast<QObject*>(host_.get())));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The chooser's count runs on through both rows, so the difference is compared.
    const int before = chooser_.opened;
    host_->open(QString::fromStdString(row.clip.id().toString()));
    // Also waits for the look-up of other sources to end, so the export is not pressed while one
    // might still turn up.
    ASSERT_TRUE(waitFor([&] { return openedOn(row.clip) && host_->pane()->photoCloudChecked(); }, 10000));
    screen.clickWhenStill("sceneRowCheckbox_0");
    ASSERT_EQ(host_->pane()->selectedCount(), 1);
    // Once the bar has slid in under the scenes.
    screen.clickWhenStill("sceneExportButton");
    ASSERT_EQ(chooser_.opened - before, row.choosers);
    if (row.choosers > 0) chooser_.choose({QString::fromStdString(folder_.string())});
    // The state is the prefix "failed_" followed by the message itself, so only its start is
    // tested here.
    ASSERT_TRUE(waitFor([&] { return host_->pane()->sheetState().startsWith("failed_"); }, 60000))
        << host_->pane()->sheetState().toStdString();
    const std::string message = host_->pane()->sheetMessage().toStdString();
    EXPECT_EQ(message, row.message);
    EXPECT_EQ(screen.require("exportSheetMessage")->property("text").toString().toStdString(), message);
    if (row.choosers == 0) {
      QTest::qWait(300);
      screen.screenshot("detail_overlay_export_without_source");
    }
    // Nothing was cut, and nothing is left in the export folder.
    std::error_code ec;
    // With an error code given, a folder that does not exist yields an empty range instead of an
    // exception. The loop body therefore runs only for something left behind, and reports it.
    for (const auto& entry : fs::recursive_directory_iterator(folder_, ec)) ADD_FAILURE() << entry.path();
    // Gives the next row a clean start; removing a folder that is not there is no error.
    fs::remove_all(folder_);
    screen.clickWhenStill("exportSheetDismiss");
    host_->close();
    // The next row looks for items by the same names, so the old view has to be gone before it
    // begins.
    ASSERT_TRUE(waitFor([&] { return !screen.item("videoPreviewView"); }));
  }
}

TEST_F(DetailEndToEndTest, ShareToCollectionAsksTheWindowToShareTheOpenedClipOnlyWhenSignedInWithTheKey) {
  for (const bool signedIn : {false, true}) {
    SCOPED_TRACE(signedIn ? "signed in with the key" : "signed out");
    auto deps = hostDeps_;
    // Account and key change together here; one without the other is covered by the table in the
    // pane model's tests.
    deps.pane.isSignedIn = [signedIn] { return signedIn; };
    deps.pane.hasKey = [signedIn] { return signedIn; };
    // Replaces the fixture's host, and the chooser connection goes with the old one. No export is
    // started in this test.
    host_ = std::make_unique<DetailOverlayHost>(deps);
    // Declared before the screen, so the QML that calls it is destroyed first.
    ShareSheetRecorder window;
    QmlScreen screen("qrc:/Vantorel/qml/ContentView.qml", &state_, {{"mainWindow", &window}}, QSize(1440, 1100));
    screen.root()->setProperty("library", QVariant::fromValue(static_cast<QObject*>(page_.get())));
    screen.root()->setProperty("detailHost", QVariant::fromValue(static_cast<QObject*>(host_.get())));
    const QString card = QStringLiteral("card_") + QString::fromStdString(clip_.id().toString());
    ASSERT_TRUE(waitFor([&] { return screen.item(card); }, 10000));
    screen.doubleClick(card);
    // Waiting for the card makes the absence checked below mean something: without it the action
    // could be missing just because the card was not built yet.
    ASSERT_TRUE(waitFor([&] { return openedOn(clip_) && screen.item("quickActionsCard"); }, 10000));
    if (!signedIn) {
      EXPECT_FALSE(screen.item("quickAction_collection"));
      continue;
    }
    ASSERT_TRUE(waitFor([&] { return screen.item("quickAction_collection"); }, 10000));
    screen.clickWhenStill("quickAction_collection");
    ASSERT_TRUE(waitFor([&] { return !window.opened.empty(); }, 10000));
    // Exactly one request, holding exactly the opened clip's id.
    EXPECT_EQ(window.opened, std::vector<QStringList>{QStringList{QString::fromStdString(clip_.id().toString())}});
  }
}

}  // namespace
}  // namespace vantorel::app

#include "detail_views_test.moc"
