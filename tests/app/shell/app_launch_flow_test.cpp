#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/shell/app_state.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/open_file_limit.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/tessarine_ui_app.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/main_executor.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

class NoLimit final : public OpenFileLimit {
 public:
  std::optional<Limits> read() override { return std::nullopt; }
  bool write(const Limits&) override { return false; }
};

// The main window over the application object, on a fresh defaults file, with services that
// download from a worker thread: a cache that is empty until the first download ends.
struct LaunchFlow {
  UserDefaults& defaults;
  ManualMainExecutor executor;
  AppState state;
  NoLimit limit;
  std::atomic<bool> cached;
  std::vector<std::jthread> workers;
  std::unique_ptr<TessarineUIApp> app;
  std::unique_ptr<QmlScreen> screen;
  std::vector<double> progressSeen;

  LaunchFlow(UserDefaults& d, bool modelsCached) : defaults(d), cached(modelsCached) {
    TessarineUIApp::Environment environment;
    environment.defaults = &defaults;
    environment.executor = &executor;
    environment.state = &state;
    environment.openFiles = &limit;
    environment.testHost = false;  // the launch task runs
    // The session restore answers through the event loop, as the account's does.
    environment.launch.restoreSession = [this](LaunchSequence::Done done) { executor.post(std::move(done)); };
    environment.launch.isModelDownloaded = [this](const std::string&) { return cached.load(); };
    environment.launch.freeSpaceGB = [] { return std::optional<double>(500); };
    environment.launch.prefetchModels = [this](LaunchSequence::PrefetchReceivers receivers, LaunchSequence::PrefetchDone done) {
      workers.emplace_back([this, receivers = std::move(receivers), done = std::move(done)] {
        if (!cached) {
          receivers.phase(catalogkit::VideoProcessingPipeline::ModelPrefetchStage::vision, false);
          for (int i = 1; i <= 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            receivers.download(i / 10.0);
          }
          cached = true;
        }
        receivers.phase(catalogkit::VideoProcessingPipeline::ModelPrefetchStage::vision, true);
        receivers.planner(1.0);
        done({});
      });
    };
    app = std::make_unique<TessarineUIApp>(std::move(environment));
    QObject::connect(&app->loadingScreen(), &LoadingScreenModel::changed,
                     [this] { progressSeen.push_back(app->loadingScreen().progress()); });
    screen = std::make_unique<QmlScreen>(QString::fromLatin1(kMainWindowQml), &state,
                                         QmlScreen::ContextObjects{{"tessarineApp", app.get()}});
    app->start(std::nullopt);
  }
  ~LaunchFlow() {
    workers.clear();  // joined before the executor goes
    executor.runPending();
  }

  // Runs the event loop and the application's posts until the window shows `root`.
  bool until(const QString& root, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      executor.runPending();
      if (app->rootContent() == root) return screen->nextFrame();
      QTest::qWait(10);
    }
    return false;
  }
  bool shown(const char* name) const {
    QQuickItem* item = screen->item(name);
    return item && item->isVisible();
  }
};

TEST(AppLaunchFlow, ConsentLoadingOnboardingDownloadThenTheMainWindowAndStraightThereNextTime) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  {
    LaunchFlow flow(defaults, false);
    EXPECT_TRUE(flow.app->showAgreement());
    EXPECT_TRUE(flow.shown("appLoadingScreen"));
    QTest::qWait(100);
    flow.screen->screenshot("app_launch_1_consent_over_loading");
    EXPECT_FALSE(flow.shown("closeButton")) << "hidden while loading";
    flow.screen->click("rightsCheckbox");
    flow.screen->click("agreeButton");
    EXPECT_FALSE(flow.app->showAgreement());
    EXPECT_EQ(defaults.integerValue(kConsentVersionKey), std::optional<std::int64_t>(3));

    ASSERT_TRUE(flow.until("onboarding"));
    EXPECT_TRUE(flow.shown("onboardingView"));
    EXPECT_FALSE(flow.shown("appLoadingScreen"));
    EXPECT_TRUE(flow.shown("closeButton")) << "shown again once the launch has ended";
    flow.screen->screenshot("app_launch_2_onboarding");
    // "Get Started" finishes the onboarding once, however often it is pressed.
    int finishes = 0;
    QObject::connect(flow.app.get(), &TessarineUIApp::rootContentChanged, [&] {
      if (flow.app->rootContent() == "loading") ++finishes;
    });

    flow.progressSeen.clear();
    flow.screen->click("skipButton");
    // The last page slides in; the click waits until it is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return flow.shown("onboardingFinalPage"); }, 10000));
    flow.screen->settledCentreOf("onboardingFinalPage");
    flow.screen->click("onboardingMainButton");
    EXPECT_EQ(flow.app->rootContent(), "loading");
    EXPECT_EQ(finishes, 1);
    // Mid-download: the first-run panel with its estimate.
    const auto downloading = [&flow] {
      return flow.app->launch().values().isFirstRunDownload && flow.app->loadingScreen().progress() >= 0.4;
    };
    for (int i = 0; i < 500 && !downloading(); ++i) {
      flow.executor.runPending();
      QTest::qWait(10);
    }
    ASSERT_TRUE(downloading());
    EXPECT_TRUE(QTest::qWaitFor([&] { return flow.shown("firstRunPanel"); }, 10000));
    EXPECT_TRUE(flow.screen->require("firstRunExplanation")->property("text").toString().contains("(~12 GB)"));
    flow.screen->screenshot("app_launch_3_downloading");

    ASSERT_TRUE(flow.until("main"));
    EXPECT_TRUE(flow.screen->item("sidebarSlot"));
    flow.screen->screenshot("app_launch_4_main_window");
    // The progress rose through the download, then ended at 1.
    std::vector<double> rising;
    for (double p : flow.progressSeen) {
      if (p > 0 && p < 0.88 + 1e-9) rising.push_back(p);
    }
    EXPECT_GE(rising.size(), 5u);
    EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end()));
    EXPECT_DOUBLE_EQ(flow.progressSeen.back(), 1.0);
  }
  // The second start: no sheet, no onboarding, no download panel.
  LaunchFlow again(defaults, true);
  EXPECT_FALSE(again.app->showAgreement());
  ASSERT_TRUE(again.until("main"));
  EXPECT_FALSE(again.app->launch().values().isFirstRunDownload);
  EXPECT_TRUE(again.screen->item("sidebarSlot"));
}

// "Get Started" hands the window over with an ease-in-out fade of 0.3 s, on the test clock.
TEST(AppLaunchFlow, FinishingTheOnboardingFadesTheNextContentInOverAThirdOfASecond) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  defaults.setValue(QString::fromLatin1(kConsentVersionKey), QVariant::fromValue<qint64>(kCurrentConsentVersion));
  LaunchFlow flow(defaults, true);
  ASSERT_TRUE(flow.until("onboarding"));
  QQuickItem* content = flow.screen->require("rootContentLoader");
  EXPECT_DOUBLE_EQ(content->opacity(), 1.0);
  testing::TestClock& clock = flow.screen->clock();

  flow.screen->click("skipButton");
  clock.advance(1000);
  flow.screen->click("onboardingMainButton");
  ASSERT_EQ(flow.app->rootContent(), "loading");
  EXPECT_TRUE(flow.shown("appLoadingScreen"));
  // Slow at both ends: a quarter of the way in it has covered an eighth.
  const struct {
    int ms;
    double opacity;
  } steps[] = {{75, 0.125}, {75, 0.5}, {75, 0.875}, {75, 1.0}};
  int at = 0;
  for (const auto& step : steps) {
    clock.advance(step.ms);
    at += step.ms;
    EXPECT_NEAR(content->opacity(), step.opacity, 0.02) << at << " ms";
  }
  clock.advance(100);
  EXPECT_DOUBLE_EQ(content->opacity(), 1.0);
  EXPECT_TRUE(flow.shown("appLoadingScreen"));
  ASSERT_TRUE(flow.until("main"));
  EXPECT_DOUBLE_EQ(content->opacity(), 1.0);
}

}  // namespace
}  // namespace vantorel::app
