// The two export sheets rendered off screen: the uncut-scenes sheet's wording and its three
// choices, and the progress sheet's exporting, done and failed contents over a live service, its
// Cancel and its reveal; and the reveal of several files through the desktop's file manager.
#include <gtest/gtest.h>

#include <QColor>
#include <QSignalSpy>
#include <QTest>

#include "app/chat/export_sheet_support.h"
#include "app/export/scene_export_service.h"
#include "app/shell/app_state.h"
#include "app/shell/desktop_files.h"
#include "library/failures_fixtures.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::QmlScreen;

// The sheets are loaded from the compiled-in Qt resources, so a QML file has to be part of them to
// be found here.
QString view(const char* name) { return QStringLiteral("qrc:/Vantorel/qml/export/%1.qml").arg(QLatin1String(name)); }

// Reads the text property of the item with this object name, so renaming an item in QML breaks the
// tests that look for it.
QString textOf(QmlScreen& screen, const char* name) {
  return screen.require(QString::fromLatin1(name))->property("text").toString();
}

// One sheet is reused for the three counts, which also shows that its texts are bound to
// sceneCount and not set once at loading.
TEST(UncutScenesSheet, WordingFollowsTheCountAndEachButtonCallsOneAction) {
  AppState state;
  QmlScreen screen(view("UncutScenesSheet"), &state, {}, QSize(560, 260));
  screen.window()->setColor(QColor(13, 13, 13));
  QObject* sheet = screen.root();
  struct Case {
    int count;
    const char* title;
    const char* exportLabel;
    const char* unselectLabel;
    const char* gap;
  };
  // Only a count of one takes the singular, and the title then drops the number. Zero is worded
  // like two.
  const Case cases[] = {{0, "0 scenes aren't exported yet", "Export scenes now", "Unselect scenes", "them"},
                        {1, "Scene isn't exported yet", "Export scene now", "Unselect scene", "it"},
                        {2, "2 scenes aren't exported yet", "Export scenes now", "Unselect scenes", "them"}};
  for (const Case& c : cases) {
    sheet->setProperty("sceneCount", c.count);
    EXPECT_EQ(textOf(screen, "uncutTitle"), c.title);
    // The pronoun has to follow the count inside the sentence: "or unselect it to" for one scene,
    // "or unselect them to" otherwise.
    EXPECT_TRUE(textOf(screen, "uncutExplanation").contains(QStringLiteral("or unselect %1 to").arg(c.gap)));
    // The label is not a property of the named button; it is read from an item below it, so
    // restructuring the button can break this lookup.
    EXPECT_EQ(screen.require("uncutCut")->findChild<QQuickItem*>()->property("text").toString(), c.exportLabel);
    EXPECT_EQ(screen.require("uncutUnselect")->findChild<QQuickItem*>()->property("text").toString(), c.unselectLabel);
  }
  sheet->setProperty("sceneCount", 2);
  // Gives the window time to draw the changed count before the picture is taken.
  QTest::qWait(50);
  ASSERT_FALSE(screen.screenshot("uncut_scenes_sheet").isNull());

  // These signals are declared in QML and have no C++ member to point to, so the spies name them
  // with the SIGNAL text form.
  QSignalSpy cut(sheet, SIGNAL(cut()));
  QSignalSpy unselect(sheet, SIGNAL(unselect()));
  QSignalSpy dismiss(sheet, SIGNAL(dismiss()));
  const std::pair<const char*, QSignalSpy*> buttons[] = {{"uncutCut", &cut}, {"uncutUnselect", &unselect},
                                                         {"uncutDismiss", &dismiss}};
  for (const auto& [name, spy] : buttons) {
    screen.click(QString::fromLatin1(name));
    // A total of one together with one on the button's own spy means the other two signals stayed
    // silent.
    EXPECT_EQ(cut.count() + unselect.count() + dismiss.count(), 1) << name;
    EXPECT_EQ(spy->count(), 1) << name;
    // All three spies start the next round at zero, otherwise the total would carry over the
    // earlier clicks.
    cut.clear();
    unselect.clear();
    dismiss.clear();
  }

  // Without the unselect choice the row holds the export button and Cancel; the text still
  // mentions unselecting.
  sheet->setProperty("offersUnselect", false);
  EXPECT_FALSE(screen.require("uncutUnselect")->isVisible());
  EXPECT_TRUE(screen.require("uncutCut")->isVisible());
  EXPECT_TRUE(screen.require("uncutDismiss")->isVisible());
  EXPECT_TRUE(textOf(screen, "uncutExplanation").contains("or unselect"));
}

// The sheet reads a real SceneExportService, whose driven calls set progress, names and files by
// hand without cutting anything.
class ExportProgressSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records each reveal in place of opening a file manager. The revealer is set through a static
    // call and captures this fixture, so TearDown has to clear it before the fixture is gone.
    ExportSheetSupport::setRevealer([this](const std::vector<fs::path>& files) { revealed_.push_back(files); });
    screen_ = std::make_unique<QmlScreen>(view("ExportProgressSheet"), &state_, QmlScreen::ContextObjects{},
                                          QSize(460, 320));
    screen_->window()->setColor(QColor(13, 13, 13));
    sheet_ = screen_->root();
    sheet_->setProperty("service", QVariant::fromValue(static_cast<QObject*>(&service_)));
  }
  void TearDown() override { ExportSheetSupport::setRevealer({}); }

  AppState state_;
  SceneExportService service_;
  // Declared after state_ and service_, so it is destroyed before them and the QML never outlives
  // the objects it is given.
  std::unique_ptr<QmlScreen> screen_;
  QObject* sheet_ = nullptr;
  // One entry per reveal, each holding the files passed in that call.
  std::vector<std::vector<fs::path>> revealed_;
};

// Cancel does two things while a task runs: it cancels that task and asks for the sheet to be
// closed. The sheet does not close itself; it only sends closeRequested.
TEST_F(ExportProgressSheetTest, WhileExportingThePercentFollowsTheServiceAndCancelStopsTheTask) {
  auto task = std::make_shared<SceneExportService::ExportTask>();
  // The task is shared with the service, so the test can see the cancellation on its own pointer.
  service_.beginDrivenRun(task);
  EXPECT_EQ(textOf(*screen_, "exportSheetPercent"), "0%");
  EXPECT_FALSE(screen_->require("exportSheetDetail")->isVisible()) << "no name yet, no line";
  // Progress is a fraction from 0 to 1 and the sheet shows it as whole percent: 0.5 becomes 50%.
  service_.setDrivenProgress(0.5);
  service_.setDrivenName(QStringLiteral("A001_mov_01m15s-01m32s.mp4"));
  EXPECT_EQ(textOf(*screen_, "exportSheetPercent"), "50%");
  EXPECT_TRUE(screen_->require("exportSheetDetail")->isVisible());
  EXPECT_EQ(textOf(*screen_, "exportSheetDetail"), "A001_mov_01m15s-01m32s.mp4");
  QTest::qWait(50);
  ASSERT_FALSE(screen_->screenshot("export_progress_sheet").isNull());

  QSignalSpy closed(sheet_, SIGNAL(closeRequested()));
  screen_->click("exportSheetCancel");
  EXPECT_TRUE(task->isCancelled());
  EXPECT_EQ(closed.count(), 1);

  // With no task left the same Cancel only closes.
  service_.endDrivenRun(task);
  // Precondition for the second click: the service holds no task now, so Cancel must cope with a
  // null one.
  ASSERT_EQ(service_.exportTask(), nullptr);
  screen_->click("exportSheetCancel");
  EXPECT_EQ(closed.count(), 2);
}

// The closed count runs through the whole test: both reveals and the final Done each add one,
// three in all.
TEST_F(ExportProgressSheetTest, DoneWordingNoticesAndTheRevealOfWrittenFilesElseTheDoneUrl) {
  // The sheet is driven by plain properties here, so the done contents can be shown without a
  // finished run in the service.
  sheet_->setProperty("sheetState", QStringLiteral("done"));
  sheet_->setProperty("outputDir", QStringLiteral("/exports"));
  struct Case {
    int count;
    const char* counted;
    const char* drag;
  };
  // The count changes both the noun and the pronoun: one scene is dragged as "it", zero and two as
  // "them".
  const Case cases[] = {{0, "0 scenes exported successfully.", "You can now drag them directly to your video editor."},
                        {1, "1 scene exported successfully.", "You can now drag it directly to your video editor."},
                        {2, "2 scenes exported successfully.", "You can now drag them directly to your video editor."}};
  for (const Case& c : cases) {
    sheet_->setProperty("count", c.count);
    EXPECT_EQ(textOf(*screen_, "exportSheetDoneCount"), c.counted);
    EXPECT_EQ(textOf(*screen_, "exportSheetDoneDrag"), c.drag);
  }
  EXPECT_FALSE(screen_->require("exportSheetNotices")->isVisible());
  // The two lines are compared with each other and not with a fixed colour, so a new theme does
  // not break the check.
  EXPECT_EQ(screen_->require("exportSheetDoneDrag")->property("color").value<QColor>(),
            screen_->require("exportSheetDoneCount")->property("color").value<QColor>())
      << "a success drawn in the error colour";

  // No written files listed: the done URL is revealed.
  QSignalSpy closed(sheet_, SIGNAL(closeRequested()));
  screen_->click("exportSheetReveal");
  ASSERT_EQ(revealed_.size(), 1u);
  // With nothing completed in the service, the output folder itself is the one target.
  EXPECT_EQ(revealed_[0], std::vector<fs::path>{"/exports"});
  EXPECT_EQ(closed.count(), 1);

  // The run is begun before files and notices are added, because beginning one clears both lists.
  service_.beginDrivenRun(std::make_shared<SceneExportService::ExportTask>());
  service_.addDrivenCompleted("/exports/Day1/A001/a b.mp4");
  service_.addDrivenCompleted("/exports/Day1/A001/c.mp4");
  service_.addFallbackNotice("c.mp4: AV1 not available on this device — exported as H.265 instead.");
  service_.addFallbackNotice("second notice");
  // Waits with the event loop running, up to 10 seconds, until the notices line shows; it returns
  // as soon as it does.
  EXPECT_TRUE(QTest::qWaitFor([&] { return screen_->require("exportSheetNotices")->isVisible(); }, 10000));
  EXPECT_EQ(screen_->root()->property("notices").toStringList(),
            (QStringList{"c.mp4: AV1 not available on this device — exported as H.265 instead.", "second notice"}));
  ASSERT_FALSE(screen_->screenshot("export_progress_sheet_done").isNull());
  screen_->click("exportSheetReveal");
  ASSERT_EQ(revealed_.size(), 2u);
  // Once files are listed they replace the folder as targets, in the order they were completed,
  // and go out in one call.
  EXPECT_EQ(revealed_[1], (std::vector<fs::path>{"/exports/Day1/A001/a b.mp4", "/exports/Day1/A001/c.mp4"}));
  EXPECT_EQ(closed.count(), 2);

  // A new run starts without the last one's files and notices.
  service_.beginDrivenRun(std::make_shared<SceneExportService::ExportTask>());
  // Checked right after the new run begins, since a leftover file would be revealed again as if
  // this run had written it.
  EXPECT_TRUE(service_.completedURLs().empty());
  EXPECT_TRUE(service_.fallbackNotices().empty());

  screen_->click("exportSheetDone");
  EXPECT_EQ(closed.count(), 3);
  // Done closes without revealing, so the number of reveals stays at two.
  EXPECT_EQ(revealed_.size(), 2u);
}

TEST_F(ExportProgressSheetTest, FailedShowsTheMessageAndDismisses) {
  // The state text carries its own message: what follows "failed_" is shown as it stands, and the
  // progress part is hidden.
  sheet_->setProperty("sheetState", QStringLiteral("failed_No export folder could be found or created."));
  EXPECT_EQ(textOf(*screen_, "exportSheetMessage"), "No export folder could be found or created.");
  EXPECT_FALSE(screen_->require("exportSheetProgress")->isVisible());
  QTest::qWait(50);
  screen_->screenshot("export_progress_sheet_failed");
  QSignalSpy closed(sheet_, SIGNAL(closeRequested()));
  screen_->click("exportSheetDismiss");
  EXPECT_EQ(closed.count(), 1);
}

TEST(DesktopFiles, RevealOfSeveralFilesIsOneShowItemsCallInOrder) {
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  QDBusConnection service = bus.connect("file-manager");
  testing::FileManagerStandIn manager;
  ASSERT_TRUE(manager.registerOn(service));
  // Records URLs opened through the desktop, so a fallback that opens the folder would be noticed.
  testing::DesktopUrlRecorder desktop;

  // The names hold a blank and a hash sign on purpose. Left unescaped, the hash would start a URL
  // fragment and cut the file name off, so it has to arrive as %23.
  revealItemsInFileManager({"/exports/Day1/A001/a b.mp4", "/exports/Day1/A001/#2.mov"}, bus.connect("client"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.calls.isEmpty(); }, 10000));
  ASSERT_EQ(manager.calls.size(), 1);
  EXPECT_EQ(manager.calls[0],
            (QStringList{"file:///exports/Day1/A001/a%20b.mp4", "file:///exports/Day1/A001/%232.mov"}));
  // Leaves time for a late fallback to appear before the recorder is checked for being empty.
  QTest::qWait(100);
  EXPECT_TRUE(desktop.urls.isEmpty());
  // Only file URLs can be revealed, so the web address is dropped. As one file remains, the folder
  // given as second argument is not used.
  EXPECT_EQ(ExportSheetSupport::revealTargets({"file:///x/a.mp4", "https://example.com/b.mp4"}, "/x"),
            std::vector<fs::path>{"/x/a.mp4"});
}

}  // namespace
}  // namespace vantorel::app
