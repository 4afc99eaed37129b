// The export progress sheet rendered off screen, and the scene card's drag source: only
// finished files leave as URLs, a card without them asks for the uncut sheet.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "app/export/scene_drag_item.h"
#include "app/export/scene_export_service.h"
#include "app/shell/app_state.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

QString view(const char* name) { return QStringLiteral("qrc:/Vantorel/qml/export/%1.qml").arg(QLatin1String(name)); }

TEST(ExportProgressSheet, ShowsTheRunningExportAndItsCancelStopsTheTask) {
  AppState state;
  SceneExportService service;
  auto task = std::make_shared<SceneExportService::ExportTask>();
  service.beginDrivenRun(task);
  service.setDrivenProgress(2.0 / 3.0);
  service.setDrivenName(QStringLiteral("A001_mov_01m15s-01m32s.mp4"));

  QmlScreen screen(view("ExportProgressSheet"), &state, {}, QSize(460, 200));
  QObject* sheet = screen.root();
  sheet->setProperty("service", QVariant::fromValue(static_cast<QObject*>(&service)));
  QTest::qWait(50);
  EXPECT_NEAR(screen.require("exportSheetProgress")->property("value").toDouble(), 2.0 / 3.0, 1e-9);
  EXPECT_EQ(screen.require("exportSheetDetail")->property("text").toString(), "A001_mov_01m15s-01m32s.mp4");
  const QImage shot = screen.screenshot("export_progress_sheet");
  ASSERT_FALSE(shot.isNull());

  QSignalSpy closed(sheet, SIGNAL(closeRequested()));
  screen.click("exportSheetButton");
  EXPECT_TRUE(task->isCancelled());
  EXPECT_EQ(closed.count(), 1);

  sheet->setProperty("sheetState", QStringLiteral("failed_The disk is full."));
  QTest::qWait(50);
  EXPECT_EQ(screen.require("exportSheetDetail")->property("text").toString(), "The disk is full.");
  EXPECT_FALSE(screen.require("exportSheetProgress")->isVisible());
  screen.screenshot("export_progress_sheet_failed");
}

TEST(SceneDragItem, MimeDataHoldsExactlyTheFinishedFilesAsFileURLs) {
  const QList<QUrl> files = {QUrl::fromLocalFile("/exports/Day1/A001/A001_mov_00m00s-00m05s.mp4"),
                             QUrl::fromLocalFile("/exports/Day 2/B002/B002 #1_mp4_00m05s-00m10s.mov")};
  auto data = SceneDragItem::mimeDataFor(files + QList<QUrl>{QUrl("https://example.com/x.mp4")});
  EXPECT_EQ(data->urls(), files);
  EXPECT_TRUE(data->hasFormat("text/uri-list"));
  const QString list = QString::fromUtf8(data->data("text/uri-list"));
  EXPECT_TRUE(list.contains("file:///exports/Day%202/B002/B002%20%231_mp4_00m05s-00m10s.mov")) << list.toStdString();
  EXPECT_EQ(list.count("file://"), 2);
  EXPECT_TRUE(SceneDragItem::mimeDataFor({})->urls().isEmpty());
}

TEST(SceneDragItem, AnUnfinishedCardStartsNoDragAndAsksForTheUncutSheet) {
  QQuickWindow window;
  window.resize(200, 200);
  SceneDragItem item(window.contentItem());
  item.setSize(QSizeF(200, 200));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy blocked(&item, &SceneDragItem::blockedDrag);
  QSignalSpy started(&item, &SceneDragItem::dragStarted);
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseMove(&window, QPoint(90, 90));
  QTest::mouseMove(&window, QPoint(120, 120));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(120, 120));
  EXPECT_EQ(blocked.count(), 1);
  EXPECT_EQ(started.count(), 0);
}

}  // namespace
}  // namespace vantorel::app
