// The application object on a home past its first run (consent given, introduction seen, Fast
// chosen, tiny random checkpoints in the model cache under the required ids): a folder of three
// clips chosen through the top bar's chooser and started runs through the real pipeline into the
// library; and a run killed by SIGKILL in a child process leaves its clips pending, so that the
// next start shows the incomplete-processing banner and its Resume describes each clip once.
// Asserts only what holds whatever the random checkpoints answer.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/mainwindow/content_view.h"
#include "app/shell/app_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/store/catalog_store.h"
#include "e2e/app_session.h"
#include "player/wait_for.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::FootageClip;
using testing::isRole;
using testing::kHandOverLabel;
using testing::kRunStallMs;
using testing::Session;
using testing::TinyHub;
using testing::waitFor;
using testing::waitWhileProgressing;

constexpr const char* kHandedOver = "handed-over";

const std::vector<FootageClip> kFootage = {
    {"testsrc", "harbour.mp4"}, {"smptebars", "market.mp4"}, {"testsrc2", "sunrise.mp4"}};

std::unique_ptr<QProcess> startChild(const QString& home, const char* role, const char* test) {
  return testing::startChild(home, role, QStringLiteral("ScanResumeChild.%1").arg(test));
}

TEST(ScanResumeEndToEnd, AFolderOfThreeClipsChosenAndStartedShowsThreeClipsInTheLibrary) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  TinyHub served;
  const fs::path footage =
      testing::prepareHome(qEnvironmentVariable("HOME").toStdString(), UserDefaults::standard(), served, kFootage);
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  // The bar and the unit count while the first clip is described, before its count appears.
  std::vector<double> firstClipProgress;
  std::vector<std::int64_t> firstClipUnits;
  const auto inFirstClip = [&] {
    const QString label = s.state().stageLabel();
    return label.startsWith("AI description") && label.contains("(0/") && label != kHandOverLabel;
  };
  QObject::connect(s.app->state(), &AppState::scanProgressChanged, [&] {
    if (inFirstClip()) firstClipProgress.push_back(s.state().scanProgress());
  });
  QObject::connect(s.app->state(), &AppState::completedCountChanged, [&] {
    if (inFirstClip()) firstClipUnits.push_back(s.state().completedCount());
  });
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(footage));

  // The first clip stored is in the library while the run goes on: its pages open, and the
  // library shows the clip, not an empty library.
  ASSERT_TRUE(waitWhileProgressing([&] { return !s.state().assets().empty() || !s.view().processingTask(); },
                                   [&] { return testing::runProgress(s); }, kRunStallMs));
  EXPECT_TRUE(s.view().processingTask()) << "no clip in the library before the run ended";
  if (s.view().processingTask()) {
    for (const char* entry : {"sidebarEntry_descriptions", "sidebarEntry_search", "sidebarEntry_tree"}) {
      EXPECT_TRUE(waitFor([&] { return s.screen.item(entry) && !s.screen.item(entry)->property("isDisabled").toBool(); }))
          << entry;
    }
    s.screen.clickWhenStill("sidebarEntry_descriptions");
    EXPECT_TRUE(waitFor([&] { return s.shown("mainLibraryPage"); }));
    EXPECT_FALSE(s.shown("libraryEmptyState")) << "the library says it is empty";
    QTest::qWait(300);
    s.screen.screenshot("scan_e2e_library_during_the_run");
  }

  ASSERT_TRUE(waitWhileProgressing([&] { return !s.view().processingTask(); },
                                   [&] { return testing::runProgress(s); }, kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  EXPECT_FALSE(s.state().errorMessage()) << s.state().errorMessage()->toStdString();
  // More than the stage's opening value: the first clip's frames, prompt and tokens moved the bar.
  EXPECT_GE(std::set<double>(firstClipProgress.begin(), firstClipProgress.end()).size(), 2u)
      << firstClipProgress.size() << " reports inside the first clip";
  EXPECT_FALSE(firstClipUnits.empty()) << "the unit count stood still inside the first clip";
  EXPECT_TRUE(s.statuses.contains("Found 3 clips")) << s.statuses.join(" | ").toStdString();
  EXPECT_EQ(s.state().scanStatus(), "3 clips ready");

  const std::vector<std::string> stages = testing::stagesIn(s.labels);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "AI description");
  EXPECT_EQ(stages.back(), "Complete");
  s.expectEachClipDescribedAtMostOnce(3);

  EXPECT_EQ(s.state().assets().size(), 3u);
  EXPECT_EQ(s.state().currentView(), ViewType::descriptions);
  ASSERT_TRUE(waitFor([&] { return s.shown("mainLibraryPage"); }));
  QTest::qWait(300);
  s.screen.screenshot("scan_e2e_library_of_three");
}

// The child's first start: the run is held where the queue takes over (its tasks recorded, none
// worked off), the parent told, and the process waits for its SIGKILL.
TEST(ScanResumeChild, RunsToTheQueueAndWaitsThere) {
  if (!isRole("run")) GTEST_SKIP() << "a child of the kill test";
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  bool paused = false;
  QObject::connect(s.app->state(), &AppState::stageLabelChanged, [&] {
    if (!paused && s.state().stageLabel() == kHandOverLabel) {
      paused = true;
      s.view().pauseProcessing();
    }
  });
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(fs::path(qEnvironmentVariable("HOME").toStdString()) / "Footage"));
  ASSERT_TRUE(waitWhileProgressing([&] { return paused; }, [&] { return testing::runProgress(s); }, kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  const auto control = s.view().processingControl();
  ASSERT_TRUE(control);
  ASSERT_TRUE(waitFor([&] { return control->heldCount() > 0; }, kRunStallMs));
  // The parent kills this process on reading the line; it gives up on a child quiet for longer.
  testing::mark(kHandedOver);
  waitFor([] { return false; }, testing::kChildQuietMs);
  FAIL() << "not killed";
}

// The child's second start: the banner counts the three clips, and Resume works them off.
TEST(ScanResumeChild, ResumesWhatTheKilledRunLeft) {
  if (!isRole("resume")) GTEST_SKIP() << "a child of the kill test";
  {
    ASSERT_TRUE(fs::exists(AppPaths::catalogDatabaseFile()));
    catalogkit::CatalogStore store(AppPaths::catalogDatabaseFile());
    // The killed run recorded the clips' tasks and described none of them.
    for (const auto& clip : store.allAssetsLightweight()) {
      EXPECT_TRUE(clip.insights.summary.empty()) << clip.url << " described before the kill";
    }
  }
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  ASSERT_TRUE(waitFor([&] { return s.state().pendingRecoveryCount() == 3; }, 60000))
      << s.state().pendingRecoveryCount();
  if (s.state().currentView() != ViewType::scanner) s.state().setCurrentView(ViewType::scanner);
  ASSERT_TRUE(waitFor([&] { return s.shown("incompleteProcessingBanner"); }));
  EXPECT_EQ(s.screen.require("incompleteProcessingText")->property("text").toString(),
            "3 clips have incomplete AI processing");
  QTest::qWait(300);
  s.screen.screenshot("scan_e2e_banner_after_kill");

  s.screen.clickWhenStill("resumeIncompleteButton");
  EXPECT_TRUE(s.state().isRecovering());
  ASSERT_TRUE(waitWhileProgressing([&] { return !s.view().processingTask(); },
                                   [&] { return testing::runProgress(s); }, kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  EXPECT_FALSE(s.state().errorMessage()) << s.state().errorMessage()->toStdString();
  EXPECT_EQ(s.state().scanStatus(), QStringLiteral("Resume complete \u2014 3 clips"));
  EXPECT_FALSE(s.state().isRecovering());
  s.expectEachClipDescribedAtMostOnce(3);
  // A random checkpoint may leave a clip degraded, never failed, and each clip's stage once.
  std::set<std::pair<std::string, int>> failedStages;
  for (const auto& failed : s.state().failedTasks()) {
    EXPECT_EQ(failed.severity, catalogkit::FailureSeverity::degraded) << failed.fileName << ": " << failed.error;
    EXPECT_TRUE(failedStages.insert({failed.fileName, static_cast<int>(failed.taskType)}).second) << failed.fileName;
  }
  catalogkit::CatalogStore store(AppPaths::catalogDatabaseFile());
  const auto clips = store.allAssetsLightweight();
  ASSERT_EQ(clips.size(), 3u);
  for (const auto& clip : clips) EXPECT_FALSE(clip.insights.summary.empty()) << clip.url;
}

TEST(ScanResumeEndToEnd, ARunKilledMidwayShowsTheBannerAtTheNextStartAndResumeDescribesEachClipOnce) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  TinyHub served;
  QTemporaryDir home;
  testing::makeHomeFolders(home.path());
  {
    UserDefaults defaults(home.filePath("config/Vantorel/Vantorel.json"));
    testing::prepareHome(home.path().toStdString(), defaults, served, kFootage);
  }

  {
    auto run = startChild(home.path(), "run", "RunsToTheQueueAndWaitsThere");
    QByteArray out;
    // The child's own step limits end it when a step fails; the watch only ends a child that hangs.
    ASSERT_TRUE(testing::watchChild(*run, out, [](const QByteArray& o) { return o.contains(kHandedOver); }))
        << "the run wrote nothing for " << testing::kChildQuietMs << " ms";
    ASSERT_EQ(run->state(), QProcess::Running) << out.toStdString();
    ::kill(static_cast<pid_t>(run->processId()), SIGKILL);
    ASSERT_TRUE(run->waitForFinished(60000));
    EXPECT_EQ(run->exitStatus(), QProcess::CrashExit);
  }
  auto resume = startChild(home.path(), "resume", "ResumesWhatTheKilledRunLeft");
  QByteArray out;
  ASSERT_TRUE(testing::watchChild(*resume, out, [](const QByteArray&) { return false; }))
      << "the resumed start wrote nothing for " << testing::kChildQuietMs << " ms";
  out += resume->readAllStandardOutput();
  EXPECT_EQ(resume->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(resume->exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace vantorel::app

