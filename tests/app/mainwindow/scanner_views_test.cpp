// The scanner page and the top bar as the window shows them, over a window whose runs go to the
// scripted double: clicks on "Analyze Folder", Start, the banner and the hold-to-stop control,
// and the page's screenshots.
#include <gtest/gtest.h>

#include <QTest>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/pipeline/processing_control.h"
#include "main_window_fixture.h"
#include "player/wait_for.h"
#include "progress/progress_clock.h"
#include "qml_screen.h"
#include "run_fakes.h"
#include "run_window.h"
#include "window_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;
using testing::RunWindow;
using testing::waitFor;


// The window's views over a run window, with the test's folder chooser.
struct ScannerScreen : testing::WindowScreen {
  // The base is built over the window's state and view first, because the chooser can only be
  // checked and replaced on a view that exists.
  explicit ScannerScreen(RunWindow& w) : WindowScreen(&w.state(), &w.view()), window(w) {
    // The views offer the application's chooser, its dialog titled; the test's replaces it.
    EXPECT_TRUE(w.view().folderChooser());
    // EXPECT_TRUE does not stop the constructor, so a missing chooser must not be dereferenced
    // here.
    if (QObject* own = w.view().folderChooser()) {
      QObject* dialog = own->property("dialog").value<QObject*>();
      EXPECT_EQ(dialog ? dialog->property("title").toString() : QString(), "Choose a Folder of Footage to Analyze");
    }
    w.view().setFolderChooser(&chooser);
    settle();
  }
  // The view outlives this screen in these tests, so it must let go of the chooser before that
  // member is destroyed.
  ~ScannerScreen() { window.view().setFolderChooser(nullptr); }
  // Brings the page to a run that stays put: discovery answers with one clip, and the held queue
  // keeps the run from finishing until the test calls finishQueue. The page must show the start
  // button once a folder is selected.
  void startHeldRun() {
    window.runs->holdQueue = true;
    window.runs->discovery = {window.footage, {window.footage / "a.mov"}, 0};
    window.view().setSelectedFolder(window.footage);
    settle();
    screen.clickWhenStill("startAnalysisButton");
    ASSERT_TRUE(waitFor([&] { return !window.runs->pendingQueue.empty(); }));
    // Written by hand only once the run waits in the queue, so that the page has fixed figures to
    // show: 5 of 12 clips, the bar at 0.45.
    window.state().setScanProgress(0.45);
    window.state().setTotalToScan(12);
    window.state().setCompletedCount(5);
    settle();
  }

  RunWindow& window;
  testing::FakeChooser chooser;
};

TEST(ScannerViews, AnalyzeFolderOpensTheChooserOverTheScannerPage) {
  RunWindow w;
  // Starting on another page makes the later check meaningful: only the click can have brought the
  // scanner page.
  w.state().setCurrentView(ViewType::descriptions);
  ScannerScreen s(w);
  ASSERT_TRUE(s.shows("analyzeFolderButton"));
  s.screen.clickWhenStill("analyzeFolderButton");
  EXPECT_EQ(s.chooser.opened, 1);
  EXPECT_EQ(w.state().currentView(), ViewType::scanner);
  s.settle();
  EXPECT_TRUE(waitFor([&] { return s.shows("scannerIdleContent"); }));
  // Stands for the user's answer in the dialog; the page gets a list of folder paths, here with
  // one entry.
  emit s.chooser.chosen(QVariantList{QString::fromStdString(w.footage.string())});
  s.settle();
  // The card shows the folder; nothing runs.
  EXPECT_TRUE(s.shows("startAnalysisButton"));
  EXPECT_FALSE(w.view().processingTask());
  // Changing the folder goes through the same chooser, so the count rises from 1 to 2.
  s.screen.clickWhenStill("changeFolderButton");
  EXPECT_EQ(s.chooser.opened, 2);
}

TEST(ScannerViews, StartShowsTheProgressViewAndTheHoldControlPausesAndStops) {
  RunWindow w;
  ScannerScreen s(w);
  // The control's clocks are the screen's.
  testing::ProgressClock time{s.screen.clock()};
  // Installed before the run shows the hold control, so that time.advance below drives the hold
  // and the test need not wait in real time.
  testing::ProgressServicesScope services{time.services()};
  s.startHeldRun();
  ASSERT_TRUE(s.shows("scanningView"));
  EXPECT_FALSE(s.shows("scannerIdleContent"));
  EXPECT_EQ(s.screen.require("scanningView")->property("currentPhase").toString(), "analyzing");
  // The 5 is the completed count that startHeldRun wrote, not the one clip discovery returned.
  EXPECT_EQ(s.screen.require("scanningView")->property("analyzed").toInt(), 5);
  ASSERT_TRUE(s.screen.item("holdToStop"));

  // A tap pauses, another resumes.
  s.screen.clickWhenStill("holdToStop");
  ASSERT_TRUE(waitFor([&] { return w.view().isPaused(); }));
  EXPECT_EQ(w.state().scanStatus(), "Paused");
  s.settle();
  EXPECT_TRUE(s.screen.require("holdToStop")->property("isPaused").toBool());
  s.screen.clickWhenStill("holdToStop");
  ASSERT_TRUE(waitFor([&] { return !w.view().isPaused(); }));

  // A hold of three seconds stops the run.
  QQuickItem* hold = s.screen.require("holdToStop");
  const QPoint centre = hold->mapToScene(QPointF(hold->width() / 2, hold->height() / 2)).toPoint();
  QTest::mousePress(s.screen.window(), Qt::LeftButton, Qt::NoModifier, centre);
  // 2500 ms is short of the three seconds, so the run must still be there; the next 1000 ms make
  // 3500 and pass the limit.
  time.advance(std::chrono::milliseconds(2500));
  EXPECT_TRUE(w.view().processingTask()) << "not yet";
  time.advance(std::chrono::milliseconds(1000));
  // The stop comes while the button is still down; the release afterwards only ends the press.
  ASSERT_TRUE(waitFor([&] { return w.state().scanStatus() == "Cancelled"; }));
  QTest::mouseRelease(s.screen.window(), Qt::LeftButton, Qt::NoModifier, centre);
  s.settle();
  EXPECT_FALSE(w.view().processingTask());
  EXPECT_TRUE(s.shows("scannerIdleContent"));
  // The view has already dropped its task, but the double still holds the queue; ending it with a
  // cancellation lets the run finish before the holds are checked.
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  EXPECT_TRUE(w.released());
}

TEST(ScannerViews, TheBannersResumeAndDismiss) {
  RunWindow w;
  w.runs->holdQueue = true;
  // Set before the screen is built, so the banner is there at the first showing.
  w.state().setPendingRecoveryCount(1);
  ScannerScreen s(w);
  ASSERT_TRUE(s.shows("incompleteProcessingBanner"));
  EXPECT_EQ(s.screen.require("incompleteProcessingText")->property("text").toString(),
            "1 clip have incomplete AI processing");
  s.screen.clickWhenStill("dismissIncompleteButton");
  s.settle();
  EXPECT_FALSE(s.shows("incompleteProcessingBanner"));
  EXPECT_FALSE(w.view().processingTask());

  // A new count brings back the banner that was dismissed at 1.
  w.state().setPendingRecoveryCount(2);
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("incompleteProcessingBanner"); }));
  s.screen.clickWhenStill("resumeIncompleteButton");
  // Checked without a wait: the click itself must have set the task and the recovering flag.
  EXPECT_TRUE(w.view().processingTask());
  EXPECT_TRUE(w.state().isRecovering());
  s.settle();
  EXPECT_TRUE(waitFor([&] { return s.shows("scanningView"); }));
  ASSERT_TRUE(waitFor([&] { return !w.runs->pendingQueue.empty(); }));
  // Called without an exception, this lets the queue end normally, unlike the cancelled runs in
  // the other tests.
  w.runs->finishQueue();
  ASSERT_TRUE(w.ended());
  s.settle();
  EXPECT_TRUE(waitFor([&] { return s.shows("scannerIdleContent"); }));
  EXPECT_FALSE(s.shows("incompleteProcessingBanner"));
}

TEST(ScannerViews, TheColumnCopiesTheLegacyTierOnceAndTheRowWritesTheChoice) {
  RunWindow w;
  UserDefaults& defaults = *w.window->defaults;
  defaults.setValue("settings.model.tier", QStringLiteral("quality"));
  // Any page but the scanner will do: the column must stay unseen while the screen is built, or
  // the copy would already have happened.
  w.state().setCurrentView(ViewType::descriptions);
  ScannerScreen s(w);
  EXPECT_FALSE(w.view().tierMigrated()) << "not before the column shows";
  w.state().setCurrentView(ViewType::scanner);
  s.settle();
  ASSERT_TRUE(waitFor([&] { return s.shows("scannerIdleContent"); }));
  // The one legacy value fills both tiers, and the row shows it with the "local:" prefix, as
  // "local:quality".
  EXPECT_EQ(w.view().processingTier(), "quality");
  EXPECT_EQ(w.view().directorTier(), "quality");
  EXPECT_TRUE(w.view().tierMigrated());
  EXPECT_EQ(s.screen.require("modelPickerRow")->property("selection").toString(), "local:quality");

  // Later showings change nothing, whatever the legacy key says.
  defaults.setValue("settings.model.tier", QStringLiteral("fast"));
  // Leaving and coming back shows the column again while the legacy key says "fast"; a second copy
  // would turn both tiers from "quality" to "fast".
  w.state().setCurrentView(ViewType::descriptions);
  s.settle();
  w.state().setCurrentView(ViewType::scanner);
  s.settle();
  EXPECT_EQ(w.view().processingTier(), "quality");
  EXPECT_EQ(w.view().directorTier(), "quality");

  // The row's pick is stored and shown with the note.
  QMetaObject::invokeMethod(s.screen.require("modelPickerRow"), "select", Q_ARG(QString, QStringLiteral("cloudGemini")));
  s.settle();
  // The choice is stored in a shorter form than the row uses: "cloudGemini" in the row, "cloud" as
  // the backend.
  EXPECT_EQ(w.view().descriptionBackend(), "cloud");
  EXPECT_TRUE(s.shows("cloudModeNote"));
  EXPECT_EQ(s.screen.require("modelPickerRow")->property("selection").toString(), "cloudGemini");
}

// Screenshot tests run twice: off screen in software, and on an X server with OpenGL.
TEST(ScannerScreenshot, IdleCloudNoteBannerRunningAndPaused) {
  RunWindow w;
  w.view().setSelectedFolder(w.footage);
  // The outcome line takes its text from the scan status, so it is set before the screen first
  // shows.
  w.state().setScanStatus(QStringLiteral("All 12 clips already processed"));
  ScannerScreen s(w);
  EXPECT_FALSE(s.shows("cloudModeNote"));
  EXPECT_EQ(s.screen.require("outcomeLine")->property("text").toString(), "All 12 clips already processed");
  s.screen.screenshot("scanner_idle");
  // Applies the choice on the view directly; the row's own pick is covered by the test above.
  w.view().applyModelChoiceText("cloudGemini");
  s.settle();
  EXPECT_TRUE(waitFor([&] { return s.shows("cloudModeNote"); }));
  s.screen.screenshot("scanner_cloud_note");
  // Going back to a local model removes the cloud note, so the next picture has the banner alone.
  w.view().applyModelChoiceText("local:medium");
  w.state().setPendingRecoveryCount(3);
  s.settle();
  EXPECT_FALSE(s.shows("cloudModeNote"));
  EXPECT_TRUE(s.shows("incompleteProcessingBanner"));
  s.screen.screenshot("scanner_banner");

  s.startHeldRun();
  ASSERT_TRUE(s.shows("scanningView"));
  s.screen.screenshot("scanner_running");
  w.view().pauseProcessing();
  s.settle();
  s.screen.screenshot("scanner_paused");
  // The cancel comes first, then the held queue is ended with the matching exception, so the run
  // can unwind and give back its holds.
  w.view().cancelProcessing();
  w.runs->finishQueue(std::make_exception_ptr(CancellationError()));
  EXPECT_TRUE(w.released());
}

}  // namespace
}  // namespace vantorel::app
