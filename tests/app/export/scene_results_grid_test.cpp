// The scene results grid over its export model: card states and the files a card's drag hands
// over, the uncut-scenes sheet a blocked drag opens, the grid export it starts; and on an X
// server, a drag of a card onto a drop area.
#include "app/export/scene_results_grid_model.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <fstream>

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

struct NoDialog : FolderDialog {
  int shown = 0;
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override {
    ++shown;
    return std::nullopt;
  }
};

QUrl fileUrl(const fs::path& file) { return QUrl::fromLocalFile(QString::fromStdString(file.string())); }

// Three scenes of one clip in a chosen export folder; the first is cut already. The cutter
// writes the destination as a real cut would.
class SceneResultsGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "Day1");
    std::ofstream(dir_ / "Day1" / "A001.mov") << "source";
    clip_ = std::make_unique<VideoAsset>(VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(dir_ / "Day1" / "A001.mov"),
                                                    "A001.mov", std::nullopt, {}, {}, VideoAsset::Category::bRoll,
                                                    dates::fromMillis(1714564800000)));
    fs::create_directories(dir_ / "exports");
    const std::string data = system::FolderBookmark::make(dir_ / "exports")->encode();
    defaults_.setValue(SceneExportService::kFolderBookmarkKey,
                       QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    controller_ = std::make_unique<SceneDragExportController>(defaults_, dialog_, nullptr, dir_ / "data");
    controller_->setCutter([this](const VideoAsset&, const VideoAsset::AIInsights::SceneSegment&, const fs::path& d,
                                  const ExportConfiguration&, const std::optional<fs::path>&) {
      ++cuts_;
      std::ofstream(d) << "cut";
    });
    scenes_ = {scene(0, 5, "Cold open"), scene(5, 12, "The big reveal"), scene(65.4, 130.9, "Closing shot")};
    cut(scenes_[0]);
    model_ = std::make_unique<SceneResultsGridModel>(*controller_);
    model_->setSections(scenes_);
  }

  SectionSearchResult scene(double start, double end, std::string title) {
    VideoAsset::AIInsights::SceneSegment s;
    s.start = start;
    s.end = end;
    s.title = std::move(title);
    return SectionSearchResult(SectionSearchResult::makeKey(clip_->id(), s), *clip_, s, 1.0);
  }
  fs::path cut(const SectionSearchResult& s) {
    const fs::path file = *controller_->destinationURL(s);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "cut";
    return file;
  }
  QVariant role(int row, SceneResultsGridModel::Role r) { return model_->data(model_->index(row), r); }
  QList<QUrl> dragUrls(int row) { return role(row, SceneResultsGridModel::DragUrlsRole).value<QList<QUrl>>(); }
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
  int cuts_ = 0;
};

TEST_F(SceneResultsGridTest, CardsDragOnlyFinishedCutsAndABlockedSelectionOpensTheUncutSheet) {
  EXPECT_EQ(role(2, SceneResultsGridModel::TitleRole).toString(), "Closing shot");
  EXPECT_EQ(role(2, SceneResultsGridModel::TimeRole).toString(), "1:05 – 2:10");
  EXPECT_TRUE(role(0, SceneResultsGridModel::FinishedRole).toBool());
  EXPECT_FALSE(role(1, SceneResultsGridModel::FinishedRole).toBool());
  const fs::path first = *controller_->destinationURL(scenes_[0]);
  EXPECT_EQ(dragUrls(0), QList<QUrl>{fileUrl(first)});
  EXPECT_TRUE(dragUrls(1).isEmpty());
  EXPECT_FALSE(model_->canExport());

  // A selection with an uncut scene blocks the drag of every selected card, the cut one too.
  model_->toggleSelected(0);
  model_->toggleSelected(1);
  EXPECT_TRUE(dragUrls(0).isEmpty());
  EXPECT_TRUE(dragUrls(1).isEmpty());
  EXPECT_EQ(dragUrls(2), QList<QUrl>{});
  EXPECT_TRUE(model_->canExport());
  model_->blockedDrag();
  EXPECT_TRUE(model_->showUncutSheet());
  EXPECT_EQ(model_->uncutCount(), 1);

  // The sheet's Export cuts only the pending scene; then the selection drags both files.
  model_->cutUncut();
  EXPECT_FALSE(model_->showUncutSheet());
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cuts_, 1);
  EXPECT_EQ(model_->sheetState(), "done");
  EXPECT_EQ(model_->sheetCount(), 1);
  const QList<QUrl> both = {fileUrl(first), fileUrl(*controller_->destinationURL(scenes_[1]))};
  EXPECT_EQ(dragUrls(0), both);
  EXPECT_EQ(dragUrls(1), both);
  EXPECT_FALSE(model_->canExport());
  model_->dismissSheet();
  EXPECT_EQ(model_->sheetState(), "");
}

TEST_F(SceneResultsGridTest, ABlockedDragOfFinishedScenesOnlyOpensNothingAndUnselectDropsTheUncut) {
  model_->toggleSelected(0);
  model_->blockedDrag();  // the selection is all cut: nothing to offer
  EXPECT_FALSE(model_->showUncutSheet());

  model_->toggleSelected(2);
  model_->blockedDrag();
  ASSERT_TRUE(model_->showUncutSheet());
  model_->unselectUncut();
  EXPECT_FALSE(model_->showUncutSheet());
  EXPECT_FALSE(role(2, SceneResultsGridModel::SelectedRole).toBool());
  EXPECT_TRUE(role(0, SceneResultsGridModel::SelectedRole).toBool());
  EXPECT_EQ(cuts_, 0);
}

QString view(const char* name) { return QStringLiteral("qrc:/Vantorel/qml/export/%1.qml").arg(QLatin1String(name)); }

void drag(QWindow* window, QPoint from, QPoint to) {
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  QTest::mouseMove(window, from + QPoint(20, 20));
  QTest::mouseMove(window, to);
  QTest::mouseRelease(window, Qt::LeftButton, {}, to);
}

QPoint centreOf(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

TEST_F(SceneResultsGridTest, ScreenshotClickSelectsAndAnUncutDragLeadsToTheExport) {
  AppState state;
  QmlScreen screen(view("SceneResultsGrid"), &state, {}, QSize(720, 420));
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model_.get())));
  QTest::qWait(50);
  QQuickItem* card0 = screen.require("sceneCard_0");
  QQuickItem* card1 = screen.require("sceneCard_1");
  EXPECT_EQ(card0->findChild<QQuickItem*>("sceneCardState")->property("text").toString(), "Exported");
  EXPECT_EQ(card1->findChild<QQuickItem*>("sceneCardState")->property("text").toString(), "Not exported");

  EXPECT_FALSE(screen.require("uncutSelectionNote")->isVisible());
  screen.click("sceneCard_1");
  EXPECT_TRUE(role(1, SceneResultsGridModel::SelectedRole).toBool());
  EXPECT_TRUE(screen.require("uncutSelectionNote")->isVisible());
  ASSERT_FALSE(screen.screenshot("scene_results_grid").isNull());

  // The note opens the sheet as a blocked drag does.
  screen.click("uncutSelectionNote");
  ASSERT_TRUE(screen.require("uncutScenesSheet")->isVisible());
  screen.click("uncutDismiss");
  EXPECT_FALSE(screen.require("uncutScenesSheet")->isVisible());

  drag(screen.window(), centreOf(card1), centreOf(card1) + QPoint(200, 150));
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.require("uncutScenesSheet")->isVisible(); }, 2000));
  EXPECT_EQ(screen.require("uncutScenesText")->property("text").toString(), "1 selected scene(s) not exported yet");
  screen.screenshot("scene_results_grid_uncut");

  screen.click("uncutCut");
  ASSERT_TRUE(waitUntilIdle());
  EXPECT_EQ(cuts_, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen.require("gridExportSheet")->isVisible(); }, 2000));
  EXPECT_FALSE(screen.require("uncutScenesSheet")->isVisible());
  screen.screenshot("scene_results_grid_done");
  screen.click("exportSheetButton");
  EXPECT_FALSE(screen.require("gridExportSheet")->isVisible());
  EXPECT_EQ(card1->findChild<QQuickItem*>("sceneCardState")->property("text").toString(), "Exported");
}

// A real drag needs a window system: QDrag runs its own loop, fed here by posted mouse events.
TEST_F(SceneResultsGridTest, OnAnXServerADragOntoADropAreaDeliversOneFileUrlPerFinishedCut) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (run on Xvfb)";
  cut(scenes_[1]);
  AppState state;
  QmlScreen screen(view("SceneResultsGrid"), &state, {}, QSize(720, 420));
  screen.root()->setProperty("model", QVariant::fromValue(static_cast<QObject*>(model_.get())));
  QQmlComponent dropComponent(&screen.engine());
  dropComponent.setData(R"(import QtQuick
DropArea {
    property var urls: []
    property var formats: []
    onDropped: (drop) => { urls = drop.urls; formats = drop.formats; drop.accept(Qt.CopyAction) }
})", QUrl());
  std::unique_ptr<QObject> dropObject(dropComponent.create());
  ASSERT_TRUE(dropObject) << dropComponent.errorString().toStdString();
  auto* dropArea = qobject_cast<QQuickItem*>(dropObject.get());
  dropArea->setParentItem(screen.window()->contentItem());
  dropArea->setPosition(QPointF(500, 0));
  dropArea->setSize(QSizeF(220, 420));

  model_->toggleSelected(0);
  model_->toggleSelected(1);
  QTest::qWait(50);
  QQuickItem* card1 = screen.require("sceneCard_1");
  const QPoint from = centreOf(card1);
  const QPoint target(610, 300);
  QWindow* window = screen.window();
  // Inside the drag's loop: move over the drop area, then let go.
  QTimer::singleShot(100, window, [=] { QTest::mouseMove(window, target - QPoint(10, 0)); });
  QTimer::singleShot(200, window, [=] { QTest::mouseMove(window, target); });
  QTimer::singleShot(300, window, [=] { QTest::mouseRelease(window, Qt::LeftButton, {}, target); });
  QTest::mousePress(window, Qt::LeftButton, {}, from);
  QTest::mouseMove(window, from + QPoint(20, 20));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !dropArea->property("urls").toList().isEmpty(); }, 5000));
  QList<QUrl> got;
  for (const QVariant& u : dropArea->property("urls").toList()) got << u.toUrl();
  const QList<QUrl> expected = {fileUrl(*controller_->destinationURL(scenes_[0])),
                                fileUrl(*controller_->destinationURL(scenes_[1]))};
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(dropArea->property("formats").toStringList().contains("text/uri-list"));
  EXPECT_EQ(controller_->retainedScopeURL(), dir_ / "exports");  // held from the drag's start
}

}  // namespace
}  // namespace vantorel::app
