// The whole application on a fresh home with nothing between its window and the desktop: the
// top bar's real folder dialog (Qt Quick's own, not the platform's) opened, navigated and
// accepted by mouse clicks, the folder analysed, and the clip's sound heard on a sound server's
// null sink while the overlay's player plays it. The child runs beside the server
// (with_sound_server.sh) on an X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/detail/detail_overlay_host.h"
#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "e2e/app_session.h"
#include "media_fixtures.h"
#include "player/wait_for.h"
#include "support/sound/sink_monitor.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::isRole;
using testing::Session;
using testing::TinyHub;
using testing::waitStep;

fs::path homePath() { return qEnvironmentVariable("HOME").toStdString(); }

// Every visible item under `from` that `matches`.
void collect(QQuickItem* from, const std::function<bool(QQuickItem*)>& matches, std::vector<QQuickItem*>& out) {
  if (!from) return;
  if (from->isVisible() && matches(from)) out.push_back(from);
  for (QQuickItem* child : from->childItems()) collect(child, matches, out);
}

QQuickItem* findVisible(Session& s, const std::function<bool(QQuickItem*)>& matches) {
  std::vector<QQuickItem*> found;
  collect(s.screen.window()->contentItem(), matches, found);
  return found.empty() ? nullptr : found.front();
}

void clickCentre(Session& s, QQuickItem* item) {
  const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseClick(s.screen.window(), Qt::LeftButton, Qt::NoModifier, at);
}

// The top bar's real dialog, as the window's source chooser holds it.
QObject* sourceDialog(Session& s) {
  QObject* chooser = s.view().folderChooser();
  return chooser ? chooser->property("dialog").value<QObject*>() : nullptr;
}

fs::path shownFolder(QObject* dialog) {
  return fs::path(dialog->property("currentFolder").toUrl().toLocalFile().toStdString());
}

// The dialog's row of that folder name, once the folder list has read its folder.
QQuickItem* dialogRow(Session& s, const QString& name) {
  QQuickItem* row = nullptr;
  waitStep([&] {
    row = findVisible(s, [&](QQuickItem* item) {
      return item->objectName().startsWith("folderDialogDelegate") && item->property("fileName").toString() == name;
    });
    return row != nullptr;
  });
  return row;
}

QQuickItem* dialogButton(Session& s, const QString& text) {
  QQuickItem* button = nullptr;
  waitStep([&] {
    button = findVisible(s, [&](QQuickItem* item) {
      // The standard buttons' texts may carry a mnemonic ("&Open").
      return item->inherits("QQuickAbstractButton") && item->property("text").toString().remove('&') == text &&
             item->width() > 0;
    });
    return button != nullptr;
  });
  return button;
}

bool dialogShown(Session& s) {
  QQuickItem* list = s.screen.item("folderDialogListView");
  return list && list->isVisible() && list->width() > 0;
}

TEST(WholeApplicationChild, OnTheDesktop) {
  if (!isRole("desktop")) GTEST_SKIP() << "a child of the whole-application desktop test";
  Session s;
  ASSERT_TRUE(waitStep([&] { return s.app->rootContent() == "main"; }, 120000)) << s.app->rootContent().toStdString();
  ASSERT_TRUE(waitStep([&] { return s.shown("analyzeFolderButton"); }));
  ASSERT_TRUE(s.view().folderChooser()) << "the top bar gives the window its chooser";
  const fs::path footage = homePath() / "Footage";

  // 1. "Analyze Folder" opens the real dialog in home (there is no Videos folder), not in the
  // program's working folder, dressed in the window's dark colours and with no row highlighted:
  // Open chooses the folder shown, not its first subfolder.
  s.screen.clickWhenStill("analyzeFolderButton");
  ASSERT_TRUE(waitStep([&] { return dialogShown(s); })) << "the folder dialog did not open";
  QObject* dialog = sourceDialog(s);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(shownFolder(dialog), homePath());
  ASSERT_TRUE(dialogRow(s, "Footage")) << "no Footage row in the dialog";
  QQuickItem* list = s.screen.item("folderDialogListView");
  EXPECT_EQ(list->property("currentIndex").toInt(), -1) << "a row is highlighted before any click";
  const QImage look = s.screen.screenshot("desktop_01_folder_dialog");
  const QPointF empty = list->mapToScene(QPointF(list->width() / 2, list->height() - 8));
  const auto lightnessAt = [&](QPointF at) { return look.pixelColor((at * look.devicePixelRatio()).toPoint()).lightnessF(); };
  EXPECT_LT(lightnessAt(empty), 0.25) << "the dialog is drawn light over the dark window";
  QQuickItem* pathBar = findVisible(s, [](QQuickItem* item) { return item->inherits("QQuickFolderBreadcrumbBar"); });
  ASSERT_TRUE(pathBar);
  EXPECT_LT(lightnessAt(pathBar->mapToScene(QPointF(pathBar->width() - 6, pathBar->height() / 2))), 0.25)
      << "the path bar stays white under the dialog's white folder names";
  QQuickItem* accept = dialogButton(s, "Open");
  ASSERT_TRUE(accept);
  EXPECT_TRUE(accept->isEnabled());
  clickCentre(s, accept);
  ASSERT_TRUE(waitStep([&] { return s.view().selectedFolder().has_value(); })) << "the choice did not arrive";
  EXPECT_EQ(*s.view().selectedFolder(), homePath()) << "Open chose a row nobody clicked";
  EXPECT_TRUE(waitStep([&] { return !dialogShown(s); }));

  // 2. Browsed into "Footage", a folder without subfolders: Open chooses the folder shown.
  s.screen.clickWhenStill("analyzeFolderButton");
  ASSERT_TRUE(waitStep([&] { return dialogShown(s); }));
  QQuickItem* row = dialogRow(s, "Footage");
  ASSERT_TRUE(row) << "no Footage row in the dialog";
  const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
  QTest::mouseClick(s.screen.window(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(s.screen.window(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(waitStep([&] { return shownFolder(dialog) == footage; })) << shownFolder(dialog);
  accept = dialogButton(s, "Open");
  ASSERT_TRUE(accept);
  EXPECT_TRUE(waitStep([&] { return accept->isEnabled(); })) << "Open stays disabled in a folder without subfolders";
  s.screen.screenshot("desktop_01b_folder_dialog_inside");
  clickCentre(s, accept);
  ASSERT_TRUE(waitStep([&] { return s.view().selectedFolder() == footage; })) << "the shown folder was not chosen";
  EXPECT_TRUE(waitStep([&] { return !dialogShown(s); }));

  // 2. The run over the chosen folder.
  ASSERT_TRUE(waitStep([&] { return s.shown("startAnalysisButton"); }));
  s.screen.clickWhenStill("startAnalysisButton");
  ASSERT_TRUE(waitStep([&] { return s.view().processingTask() != nullptr; }, 60000));
  ASSERT_TRUE(testing::waitWhileProgressing([&] { return !s.view().processingTask(); },
                                            [&] { return testing::runProgress(s); }, testing::kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  ASSERT_EQ(s.state().assets().size(), 1u) << s.state().scanStatus().toStdString();

  // 3. The dialog opens again where the last choice was made (in it, or beside it with it
  // selected, as Qt's dialog shows a folder it chose before); Cancel leaves it.
  s.screen.clickWhenStill("analyzeFolderButton");
  ASSERT_TRUE(waitStep([&] { return dialogShown(s); }));
  const fs::path selected(dialog->property("selectedFolder").toUrl().toLocalFile().toStdString());
  EXPECT_TRUE(shownFolder(dialog) == footage || (shownFolder(dialog) == homePath() && selected == footage))
      << shownFolder(dialog) << " with " << selected << " selected";
  QQuickItem* cancel = dialogButton(s, "Cancel");
  ASSERT_TRUE(cancel);
  clickCentre(s, cancel);
  EXPECT_TRUE(waitStep([&] { return !dialogShown(s); }));

  // 4. The clip's overlay plays it, and the sink's monitor hears the tone.
  vantorel::testing::SinkMonitor monitor;
  ASSERT_TRUE(monitor.available()) << "no monitor of the sound server's sink";
  const QString clipId = QString::fromStdString(s.state().assets().front().id().toString());
  ASSERT_NO_FATAL_FAILURE(s.screen.clickWhenStill("sidebarEntry_descriptions"));
  const QString card = "libraryCard_" + clipId;
  ASSERT_TRUE(waitStep([&] { return s.shown(card); })) << card.toStdString();
  s.screen.settledCentreOf(card);
  s.screen.doubleClick(card);
  ASSERT_TRUE(waitStep([&] { return s.view().detailHost().pane() != nullptr && s.shown("videoPreviewView"); }));
  ASSERT_TRUE(waitStep([&] { return s.shown("playerFrame"); }));
  const QPoint frame = s.screen.settledCentreOf("playerFrame");
  QTest::mouseMove(s.screen.window(), frame);
  ASSERT_TRUE(waitStep([&] { return s.shown("playPauseButton"); }));
  monitor.peak();  // what the sink played before the clip
  s.screen.clickWhenStill("playPauseButton");
  int loudest = 0;
  EXPECT_TRUE(waitStep([&] {
    loudest = std::max(loudest, monitor.peak());
    return loudest > 1000;
  })) << "the loudest sample heard while the clip plays: " << loudest;
  s.screen.screenshot("desktop_02_playing");
}

TEST(WholeApplicationOnTheDesktop, TheRealFolderDialogChoosesTheFolderAndTheClipIsHeard) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) GTEST_SKIP() << "needs a sound server (with_sound_server.sh)";
  TinyHub served;
  QTemporaryDir home;
  testing::makeHomeFolders(home.path());
  {
    UserDefaults defaults(home.filePath("config/Vantorel/Vantorel.json"));
    testing::prepareHome(home.path().toStdString(), defaults, served, {});
  }
  // One clip with a tone, so that the player has something to be heard.
  const fs::path footage = fs::path(home.path().toStdString()) / "Footage";
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=4", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                          "-preset", "ultrafast", "-c:a", "aac", "-shortest", (footage / "tone.mp4").string()});

  auto child = testing::startChild(home.path(), "desktop", "WholeApplicationChild.OnTheDesktop");
  QByteArray out;
  EXPECT_TRUE(testing::endedPassing(*child, out));
}

}  // namespace
}  // namespace vantorel::app
