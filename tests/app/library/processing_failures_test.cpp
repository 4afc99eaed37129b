// The processing issues sheet's model: one row per file, the summary, the stage labels, and
// reveal and open handed only to listed, existing regular files; reveal over D-Bus to a test
// file manager on a private bus, and the parent folder where none answers.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>

#include "app/library/processing_failures_model.h"
#include "app/shell/app_state.h"
#include "app/shell/desktop_files.h"
#include "app/shell/desktop_hand_off.h"
#include "failures_fixtures.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::FailedTask;
using catalogkit::FailureSeverity;
using catalogkit::ProcessingTaskType;
using testing::task;

TEST(ProcessingFailures, SummaryCountsFailedAndDegraded) {
  const struct {
    int failed;
    int degraded;
    const char* text;
  } rows[] = {{3, 0, "3 failed"}, {0, 2, "2 degraded"}, {3, 2, "3 failed \u00B7 2 degraded"}, {0, 0, ""}};
  for (const auto& row : rows) {
    std::vector<FailedTask> tasks;
    // Every path differs, /f/f0, /f/f1 for failed and /f/d0, /f/d1 for degraded, so uniqueTasks
    // drops nothing and the text must show the row's own numbers. A count of zero leaves its part
    // out, and two zeros give an empty text.
    for (int i = 0; i < row.failed; ++i) tasks.push_back(task("/f/f" + std::to_string(i), FailureSeverity::failed));
    for (int i = 0; i < row.degraded; ++i) tasks.push_back(task("/f/d" + std::to_string(i), FailureSeverity::degraded));
    EXPECT_EQ(failuresSummaryText(uniqueTasks(tasks)), row.text) << row.failed << ", " << row.degraded;
  }
}

TEST(ProcessingFailures, OneEntryPerFileTheFirstListedDecides) {
  const std::vector<FailedTask> tasks = {
      task("/f/a.mov", FailureSeverity::degraded, ProcessingTaskType::scenes, "no scenes"),
      task("/f/b.mov", FailureSeverity::failed, ProcessingTaskType::description),
      task("/f/a.mov", FailureSeverity::failed, ProcessingTaskType::embedding, "no vector"),
      task("", FailureSeverity::failed, ProcessingTaskType::folderPlan, "first", "lost.mov"),
      task("", FailureSeverity::failed, ProcessingTaskType::embedding, "second", "lost.mov"),
      task("", FailureSeverity::failed, ProcessingTaskType::embedding, "other", "other.mov"),
  };
  // Six tasks become four: the second a.mov goes because its path is already listed, and the
  // second lost.mov because its name is. other.mov also has an empty path but a name of its own,
  // so it stays. The order of first appearance is kept.
  const std::vector<FailedTask> unique = uniqueTasks(tasks);
  ASSERT_EQ(unique.size(), 4u);
  EXPECT_EQ(unique[0].filePath, "/f/a.mov");
  EXPECT_EQ(unique[0].severity, FailureSeverity::degraded) << "the first listed task decides";
  EXPECT_EQ(unique[0].error, "no scenes");
  EXPECT_EQ(unique[2].error, "first") << "an empty path is keyed by the name";
  EXPECT_EQ(unique[3].fileName, "other.mov");
  // Counted after the merge: b.mov, lost.mov and other.mov failed, and a.mov is degraded. Its
  // later failed task is gone and does not count.
  EXPECT_EQ(failuresSummaryText(unique), "3 failed \u00B7 1 degraded");

  AppState state;
  // The state gets the raw list with its duplicates; the four rows below show that the model
  // merges them itself.
  state.setFailedTasks(tasks);
  ProcessingFailuresModel model;
  model.attach(state);
  ASSERT_EQ(model.rowCount(), 4);
  const auto at = [&](int row, int role) { return model.data(model.index(row), role); };
  EXPECT_EQ(at(0, ProcessingFailuresModel::StageLabelRole).toString(), QString("Scene extraction"));
  EXPECT_TRUE(at(0, ProcessingFailuresModel::IsDegradedRole).toBool());
  EXPECT_EQ(at(1, ProcessingFailuresModel::StageLabelRole).toString(), QString("AI description"));
  EXPECT_EQ(at(2, ProcessingFailuresModel::StageLabelRole).toString(), QString("Folder planning"));
  EXPECT_EQ(at(3, ProcessingFailuresModel::StageLabelRole).toString(), QString("Embedding"));
  // Row 2 is lost.mov, listed by name with an empty path, so there is no file for its buttons to
  // act on.
  EXPECT_FALSE(at(2, ProcessingFailuresModel::HasPathRole).toBool());
  EXPECT_TRUE(at(1, ProcessingFailuresModel::HasPathRole).toBool());
  EXPECT_EQ(model.summaryText(), QString::fromUtf8("3 failed \u00B7 1 degraded"));

  // The sheet follows the list while it is shown.
  QSignalSpy summary(&model, &ProcessingFailuresModel::summaryChanged);
  // No second attach is needed, as the model follows the state it was given. Emptying the list
  // must be told as one change of the summary, not one per removed row.
  state.setFailedTasks({});
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.summaryText(), QString());
  EXPECT_EQ(summary.count(), 1);
}

// The actions are set on the class, not on one model, so they outlast a test. These capture the
// fixture, and the destructor must therefore put the defaults back, or a later model would call
// into a destroyed object. root_ is computed from dir_ and so is declared after it.
class FailureActions : public ::testing::Test {
 protected:
  FailureActions() : root_(dir_.path().toStdString()) {
    ProcessingFailuresModel::setActions({[this](const fs::path& f) { revealed_.push_back(f); },
                                         [this](const fs::path& f) { opened_.push_back(f); }});
    // The temporary stream closes at the end of the statement, so the file is on disk for the link
    // made below.
    std::ofstream(root_ / "clip.mov") << "x";
    // The folder bears a clip's extension, so a check by name alone would let it through.
    fs::create_directory(root_ / "folder.mov");
    fs::create_symlink(root_ / "clip.mov", root_ / "link.mov");
  }
  ~FailureActions() override { ProcessingFailuresModel::setActions(ProcessingFailuresModel::defaultActions()); }

  QTemporaryDir dir_;
  fs::path root_;
  std::vector<fs::path> revealed_;
  std::vector<fs::path> opened_;
};

TEST_F(FailureActions, OnlyListedExistingRegularFilesReachTheDesktop) {
  AppState state;
  // gone.mov is listed but was not created, and unlisted.mov is missing from this list on purpose.
  state.setFailedTasks({task((root_ / "clip.mov").string(), FailureSeverity::failed),
                        task((root_ / "folder.mov").string(), FailureSeverity::failed),
                        task((root_ / "gone.mov").string(), FailureSeverity::failed),
                        task((root_ / "link.mov").string(), FailureSeverity::failed)});
  ProcessingFailuresModel model;
  model.attach(state);
  const struct {
    fs::path path;
    bool handed;
  } rows[] = {{root_ / "clip.mov", true},
              {root_ / "folder.mov", false},
              {root_ / "gone.mov", false},
              {root_ / "link.mov", true},  // a link to a regular file is that file
              {root_ / "unlisted.mov", false},
              {"", false}};
  // The file exists on disk, so its refusal can come from nothing but its absence from the list.
  std::ofstream(root_ / "unlisted.mov") << "x";
  for (const auto& row : rows) {
    const QString path = QString::fromStdString(row.path.string());
    EXPECT_EQ(model.reveal(path), row.handed) << row.path;
    EXPECT_EQ(model.open(path), row.handed) << row.path;
  }
  // The link is handed on under its own path, not under that of its target. Refused rows leave no
  // trace, and the order is that of the calls.
  EXPECT_EQ(revealed_, (std::vector<fs::path>{root_ / "clip.mov", root_ / "link.mov"}));
  EXPECT_EQ(opened_, revealed_);
}

TEST_F(FailureActions, AfterTheListChangesARowActsOnTheTaskItShows) {
  // The second file has to exist, or it would be refused as missing whatever the list says.
  std::ofstream(root_ / "second.mov") << "x";
  AppState state;
  state.setFailedTasks({task((root_ / "clip.mov").string(), FailureSeverity::failed),
                        task((root_ / "second.mov").string(), FailureSeverity::failed)});
  ProcessingFailuresModel model;
  model.attach(state);
  state.setFailedTasks({task((root_ / "second.mov").string(), FailureSeverity::failed)});
  // Row 0 now shows the second file; its button hands on the path it shows.
  const QString shown = model.data(model.index(0), ProcessingFailuresModel::FilePathRole).toString();
  EXPECT_TRUE(model.reveal(shown));
  // clip.mov is still on disk; what refuses it is the new list, although the old one had it.
  EXPECT_FALSE(model.reveal(QString::fromStdString((root_ / "clip.mov").string()))) << "no longer listed";
  EXPECT_EQ(revealed_, std::vector<fs::path>{root_ / "second.mov"});
}

TEST(DesktopFiles, RevealSendsOneUriToTheFileManager) {
  // A private bus keeps the test away from the file manager of the session it runs in. It is
  // declared first, so it outlives the connection and the manager that depend on it.
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  // Service and client use separately named connections to the bus, as two programs would.
  QDBusConnection service = bus.connect("file-manager");
  testing::FileManagerStandIn manager;
  ASSERT_TRUE(manager.registerOn(service));
  testing::DesktopUrlRecorder desktop;

  // The space and the # must be escaped: a bare # in a URI starts the fragment, and the file
  // manager would be given a path ending in "clip ". The path need not exist for this test.
  revealInFileManager("/footage/a b/clip #1.mov", bus.connect("client"));
  // The call arrives through the event loop, so the test polls for it; the size check below guards
  // the index.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.calls.isEmpty(); }, 10000));
  ASSERT_EQ(manager.calls.size(), 1);
  EXPECT_EQ(manager.calls[0], QStringList{"file:///footage/a%20b/clip%20%231.mov"});
  // Nothing may follow: a fallback would open as soon as the file manager's answer came back on
  // the loopback bus. The watch is bounded, as the absence of an event has no signal.
  QTest::qWait(100);
  EXPECT_TRUE(desktop.urls.isEmpty()) << "no fallback when the file manager answers";
}

// A file manager that never answers leaves the reveal's watch waiting; quitting frees it, which
// the leak check at this process's exit sees.
TEST(DesktopFiles, ARevealStillUnansweredAtQuitGoesWithTheApplication) {
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  QDBusConnection service = bus.connect("file-manager");
  testing::FileManagerStandIn manager;
  // Set before the manager is registered, so that even the first call goes unanswered.
  manager.holdReplies = true;
  ASSERT_TRUE(manager.registerOn(service));
  revealInFileManager("/footage/clip.mov", bus.connect("client"));
  // Waiting for the call makes sure that it is under way when the test ends; without the wait the
  // test could finish before anything was pending.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.calls.isEmpty(); }, 10000));
}

TEST(DesktopFiles, WithoutAFileManagerTheFolderOpens) {
  // Nothing registers a file manager on this bus, so the call fails and the folder is opened
  // instead. That failure comes back over the bus, hence the wait below.
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  testing::DesktopUrlRecorder desktop;
  revealInFileManager("/footage/day 1/clip.mov", bus.connect("client"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 10000));
  EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile("/footage/day 1")});

  desktop.urls.clear();
  // A connection name that was never opened gives an unconnected QDBusConnection. There is no
  // answer to wait for, and the folder must have been opened by the time the call returns, as the
  // check follows without a wait.
  revealInFileManager("/footage/clip.mov", QDBusConnection("not-connected"));
  EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile("/footage")});
  desktop.urls.clear();
  // Opening hands over the file itself, where the reveal's fallback hands over its parent folder.
  openWithDefaultApplication("/footage/clip.mov");
  EXPECT_EQ(desktop.urls, QList<QUrl>{QUrl::fromLocalFile("/footage/clip.mov")});
}

// The offscreen desktop has no application for files and no file manager: each hand-off says so,
// and one the desktop takes says nothing.
TEST(DesktopFiles, AHandOffTheDesktopRefusesIsSaid) {
  // On another platform the desktop may have handlers, and the calls below would then open real
  // windows instead of being refused.
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) GTEST_SKIP() << "needs a desktop without handlers";
  DesktopHandOff& notices = DesktopHandOff::shared();
  // The notices object is shared by the whole process. It is emptied before each case, so that a
  // message left by an earlier one cannot pass for the new one.
  notices.dismiss();
  EXPECT_FALSE(openWithDefaultApplication("/footage/day 1/clip.mov"));
  EXPECT_EQ(notices.message(), QStringLiteral("No application on this computer opens \"clip.mov\"."));

  notices.dismiss();
  // The message names the clip although it was the folder that could not be opened, since the clip
  // is what was asked for.
  revealInFileManager("/footage/day 1/harbour.mov", QDBusConnection("not-connected"));
  EXPECT_EQ(notices.message(), QStringLiteral("No file manager on this computer could show \"harbour.mov\"."));

  // No file manager on the bus, and nothing opens the folder either.
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  notices.dismiss();
  revealInFileManager("/footage/market.mov", bus.connect("client"));
  // The refusal takes two steps here: the bus reports that there is no file manager, then the
  // folder fails to open. The first is asynchronous, so the message is polled for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.message().isEmpty(); }, 10000));
  EXPECT_EQ(notices.message(), QStringLiteral("No file manager on this computer could show \"market.mov\"."));

  notices.dismiss();
  {
    // While the recorder lives it takes the URLs, so the kind of call refused above now succeeds.
    // The block ends it before the message is checked.
    testing::DesktopUrlRecorder desktop;
    EXPECT_TRUE(openWithDefaultApplication("/footage/clip.mov"));
  }
  EXPECT_TRUE(notices.message().isEmpty()) << "a hand-off the desktop took says nothing";
}

}  // namespace
}  // namespace vantorel::app
