// The application's first and second start on a fresh home: the real application object, launch
// sequence and pipeline prefetch, with tiny random checkpoints served under the required model
// ids by a loopback hub (reached through the public hub client's HF_ENDPOINT) into the empty
// model cache of this process's home.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QQuickItem>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/tessarine_ui_app.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/describe/embedding_container.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/on_device_query_embedder.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "platform/log/logger.h"
#include "embedding/tiny_embedding.h"
#include "fake_hub.h"
#include "hub_test_support.h"
#include "qml_screen.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::ModelHub;
using hub::testing::FakeHub;
using testing::QmlScreen;

constexpr const char* kVisionModel = "mlx-community/gemma-4-e4b-it-8bit";
constexpr const char* kEmbeddingModel = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ";
// Only the embedding model has it, and its download cannot end while the file is held.
constexpr const char* kHeldFile = "1_Pooling/config.json";

// Every file of `folder`, by its relative name, as the repository `id` at "main".
void serve(FakeHub& hub, const std::string& id, const fs::path& folder) {
  std::vector<FakeHub::File> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({entry.path().lexically_relative(folder).generic_string(),
                     std::make_shared<const std::string>(hub::testing::readFile(entry.path())), false});
  }
  hub.addRepo(id, "0123456789abcdef0123456789abcdef01234567", std::move(files));
}

bool pumpUntil(const std::function<bool()>& done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

// The services' log lines, for the failure messages.
struct LogLines {
  std::mutex mutex;
  std::string text;
  LogLines() {
    Logger::setHandler([this](Logger::Level, std::string_view line) {
      std::lock_guard lock(mutex);
      text.append(line).append("\n");
    });
  }
  ~LogLines() { Logger::setHandler({}); }
  std::string all() {
    std::lock_guard lock(mutex);
    return text;
  }
};

// One start of the application: its object with the real services and the main window over it,
// the window content appeared.
struct Start {
  std::unique_ptr<TessarineUIApp> app = std::make_unique<TessarineUIApp>(false);  // the launch task runs
  QmlScreen screen{QString::fromLatin1(kMainWindowQml), app->state(), {{"tessarineApp", app.get()}}};
  std::vector<double> progressSeen;
  QStringList rootsSeen{app->rootContent()};

  Start() {
    QObject::connect(&app->loadingScreen(), &LoadingScreenModel::changed,
                     [this] { progressSeen.push_back(app->loadingScreen().progress()); });
    QObject::connect(app.get(), &TessarineUIApp::rootContentChanged, [this] { rootsSeen << app->rootContent(); });
    app->start(std::nullopt);
  }
  bool shows(const QString& root, int timeoutMs) {
    return pumpUntil([&] { return app->rootContent() == root; }, timeoutMs);
  }
  bool shown(const char* name) const {
    QQuickItem* item = screen.item(name);
    return item && item->isVisible();
  }
};

TEST(AppLaunchEndToEnd, ScreenshotsOfAFirstStartThatDownloadsTheModelsAndASecondStraightToTheMainWindow) {
  QTemporaryDir models;
  const fs::path folder = models.path().toStdString();
  lm::testing::writeTinyVlm(folder / "vlm");
  lm::testing::writeTinyEmbeddingModel(folder / "embedder");
  FakeHub hub;
  serve(hub, kVisionModel, folder / "vlm");
  serve(hub, kEmbeddingModel, folder / "embedder");
  ASSERT_EQ(::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1), 0);
  ASSERT_EQ(ModelHub::endpoint(), hub.endpoint());

  // The fresh home: no consent, no onboarding, no models.
  ASSERT_FALSE(UserDefaults::standard().integerValue(kConsentVersionKey).has_value());
  ASSERT_FALSE(UserDefaults::standard().boolValue("hasSeenOnboarding", false));
  ASSERT_FALSE(ModelHub::isModelDownloaded(kVisionModel));
  ASSERT_FALSE(ModelHub::isModelDownloaded(kEmbeddingModel));
  hub.setHold(kHeldFile, true);
  LogLines log;

  {
    Start first;
    EXPECT_TRUE(first.app->showAgreement());
    EXPECT_TRUE(first.shown("appLoadingScreen"));
    QTest::qWait(100);
    first.screen.screenshot("app_start_1_consent_over_loading");
    first.screen.click("rightsCheckbox");
    first.screen.click("agreeButton");
    EXPECT_FALSE(first.app->showAgreement());
    EXPECT_EQ(UserDefaults::standard().integerValue(kConsentVersionKey), std::optional<std::int64_t>(3));

    ASSERT_TRUE(first.shows("onboarding", 60000));
    EXPECT_EQ(hub.totalContentRequests(), 0) << "no model is fetched before the onboarding is finished";
    EXPECT_DOUBLE_EQ(first.progressSeen.back(), 1.0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.shown("onboardingView"); }, 10000));
    first.screen.screenshot("app_start_2_onboarding");

    first.progressSeen.clear();
    first.screen.click("skipButton");
    // The last page slides in; the click waits until it is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.shown("onboardingFinalPage"); }, 10000));
    first.screen.settledCentreOf("onboardingFinalPage");
    first.screen.click("onboardingMainButton");
    EXPECT_EQ(first.app->rootContent(), "loading");
    // Held mid-download: the vision model is in the cache, the embedding model's download waits.
    ASSERT_TRUE(pumpUntil([&] { return hub.stalledNow() > 0 && ModelHub::isModelDownloaded(kVisionModel); }, 120000))
        << "progress " << first.app->loadingScreen().progress() << ", message "
        << first.app->launch().values().prefetchMessage.toStdString() << ", fetched "
        << hub.totalContentRequests() << ", vision " << ModelHub::isModelDownloaded(kVisionModel) << ", log:\n"
        << log.all();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.shown("firstRunPanel"); }, 10000));
    const double held = first.app->loadingScreen().progress();
    EXPECT_GT(held, 0.0);
    EXPECT_LT(held, 0.88);
    EXPECT_TRUE(first.app->launch().values().isFirstRunDownload);
    EXPECT_TRUE(first.shown("firstRunPanel"));
    EXPECT_TRUE(first.screen.require("firstRunExplanation")->property("text").toString().contains("(~12 GB)"));
    first.screen.screenshot("app_start_3_downloading");

    hub.releaseStalls();
    ASSERT_TRUE(first.shows("main", 300000))
        << "message " << first.app->launch().values().prefetchMessage.toStdString() << ", log:\n" << log.all();
    EXPECT_TRUE(ModelHub::isModelDownloaded(kEmbeddingModel)) << log.all();
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.screen.item("sidebarSlot") != nullptr; }, 10000));
    first.screen.screenshot("app_start_4_main_window");

    // The progress rose through the downloads, in order, and ended at 1.
    std::vector<double> downloading;
    for (double p : first.progressSeen) {
      if (p > 0 && p < 0.88) downloading.push_back(p);
    }
    EXPECT_GE(downloading.size(), 5u);
    EXPECT_TRUE(std::is_sorted(downloading.begin(), downloading.end()));
    EXPECT_LT(downloading.front(), held);
    EXPECT_DOUBLE_EQ(first.progressSeen.back(), 1.0);
    EXPECT_EQ(first.rootsSeen, QStringList({"loading", "onboarding", "loading", "main"}));
  }

  // The second start: no sheet, no onboarding, no download.
  const int fetched = hub.totalContentRequests();
  Start second;
  EXPECT_FALSE(second.app->showAgreement());
  ASSERT_TRUE(second.shows("main", 120000));
  EXPECT_FALSE(second.app->launch().values().isFirstRunDownload);
  EXPECT_EQ(hub.totalContentRequests(), fetched) << "the cached models are not fetched again";
  EXPECT_TRUE(QTest::qWaitFor([&] { return second.screen.item("sidebarSlot") != nullptr; }, 10000));
  second.screen.screenshot("app_start_5_second_start");
  EXPECT_EQ(second.rootsSeen, QStringList({"loading", "main"}));
}

// A fresh home whose user chooses Fast on the engine page: the seven pages, then the e2b
// checkpoint arrives with the fraction rising, then the main window; the choices are in the
// settings file.
TEST(AppLaunchEndToEnd, AFirstRunThroughTheSevenPagesOnFastDownloadsTheFastCheckpoint) {
  constexpr const char* kFastModel = "mlx-community/gemma-4-e2b-it-8bit";
  QTemporaryDir models;
  const fs::path folder = models.path().toStdString();
  lm::testing::writeTinyVlm(folder / "vlm");
  lm::testing::writeTinyEmbeddingModel(folder / "embedder");
  FakeHub hub;
  serve(hub, kFastModel, folder / "vlm");
  serve(hub, kEmbeddingModel, folder / "embedder");
  ASSERT_EQ(::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1), 0);
  LogLines log;
  UserDefaults::standard().setValue(QString::fromLatin1(kConsentVersionKey),
                                    QVariant::fromValue<qint64>(kCurrentConsentVersion));

  Start first;
  EXPECT_FALSE(first.app->showAgreement()) << "accepted before the start";
  ASSERT_TRUE(first.shows("onboarding", 60000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return first.shown("onboardingHeroPage"); }, 10000));
  const char* const pages[] = {"onboardingHeroPage",     "onboardingTheaterPage", "onboardingSearchPage",
                               "onboardingDirectorPage", "onboardingSyncPage",    "onboardingPrivacyPage",
                               "onboardingFinalPage"};
  for (int page = 0; page < 7; ++page) {
    ASSERT_TRUE(first.shown(pages[page])) << page;
    first.screen.settledCentreOf(pages[page]);  // the slide has ended: the next click lands on this page
    QTest::qWait(300);                          // the reveals, for the picture only
    if (page == 5) {
      first.screen.clickWhenStill("tierCard_fast");
      QTest::qWait(300);
    }
    first.screen.screenshot(QStringLiteral("first_run_page_%1").arg(page));
    if (page < 6) first.screen.click("onboardingMainButton");
  }
  EXPECT_EQ(hub.totalContentRequests(), 0) << "nothing is fetched before Get Started";

  // Held mid-download: the fast checkpoint is in, the embedding model waits on one file.
  hub.setHold(kHeldFile, true);
  std::vector<double> fractions;
  QObject::connect(&first.app->launch(), &LaunchSequence::valuesChanged, [&] {
    const double f = first.app->launch().values().downloadFraction;
    if (fractions.empty() || fractions.back() != f) fractions.push_back(f);
  });
  first.screen.click("onboardingMainButton");
  EXPECT_EQ(first.app->rootContent(), "loading");
  ASSERT_TRUE(pumpUntil([&] { return hub.stalledNow() > 0 && ModelHub::isModelDownloaded(kFastModel); }, 120000))
      << log.all();
  EXPECT_FALSE(ModelHub::isModelDownloaded("mlx-community/gemma-4-e4b-it-8bit")) << "the tier chosen, not medium";
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.shown("firstRunPanel"); }, 10000));
  EXPECT_GT(first.app->launch().values().downloadFraction, 0.0);
  EXPECT_LT(first.app->launch().values().downloadFraction, 1.0);
  first.screen.screenshot("first_run_loading_mid_download");
  hub.releaseStalls();
  ASSERT_TRUE(first.shows("main", 300000)) << log.all();
  QTest::qWait(200);
  first.screen.screenshot("first_run_main_window");
  EXPECT_GE(fractions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << "the fraction only rises";
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  EXPECT_FALSE(first.app->state()->errorMessage())
      << first.app->state()->errorMessage()->toStdString() << ", log:\n" << log.all();
  EXPECT_EQ(log.all().find("gemma-4-e4b"), std::string::npos)
      << "the pipeline's prefetch and planner asked for the medium model, not the tier chosen:\n" << log.all();

  // What the settings file holds, read as the next start reads it.
  UserDefaults::standard().sync();
  UserDefaults stored(UserDefaults::standard().fileName());
  EXPECT_EQ(stored.boolValue("hasSeenOnboarding"), std::optional<bool>(true));
  EXPECT_EQ(stored.stringValue("settings.model.processingTier"), std::optional<QString>("fast"));
  EXPECT_EQ(stored.stringValue("settings.model.directorTier"), std::optional<QString>("fast"));
}

// No hub to reach (a closed loopback port): the panel names the model and the reason, the launch
// still ends, and the main window opens with the error row.
TEST(AppLaunchEndToEnd, WithoutANetworkTheLaunchEndsInTheMainWindowWithTheErrorRow) {
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(closedPort);
  ASSERT_EQ(::setenv("HF_ENDPOINT", endpoint.c_str(), 1), 0);
  UserDefaults::standard().setValue(QString::fromLatin1(kConsentVersionKey),
                                    QVariant::fromValue<qint64>(kCurrentConsentVersion));
  UserDefaults::standard().setValue("hasSeenOnboarding", true);

  Start start;
  QStringList messages;
  QObject::connect(&start.app->launch(), &LaunchSequence::valuesChanged,
                   [&] { messages << start.app->launch().values().prefetchMessage; });
  ASSERT_TRUE(start.shows("main", 120000)) << messages.join(" | ").toStdString();
  const auto failed = std::ranges::find_if(
      messages, [](const QString& m) { return m.startsWith("Vision AI download failed: ") && m.size() > 27; });
  EXPECT_NE(failed, messages.end()) << messages.join(" | ").toStdString();
  const std::optional<QString> error = start.app->state()->errorMessage();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->startsWith("The on-device models could not be downloaded: ")) << error->toStdString();
  EXPECT_TRUE(error->endsWith(". They download at the next start, or from Settings › Processing."));
  EXPECT_TRUE(QTest::qWaitFor([&] { return start.shown("errorRow"); }, 10000));
  start.screen.screenshot("first_run_offline_main_window");
}

// A start over a catalog with a described clip: the search warm-up runs, but behind the loading
// screen it only fetches the search models into the cache; nothing is loaded until a search.
TEST(AppLaunchEndToEnd, AStartWithDescribedClipsFetchesTheSearchModelsWithoutLoadingThem) {
  QTemporaryDir models;
  const fs::path folder = models.path().toStdString();
  lm::testing::writeTinyVlm(folder / "vlm");
  lm::testing::writeTinyEmbeddingModel(folder / "embedder");
  FakeHub hub;
  serve(hub, kVisionModel, folder / "vlm");
  serve(hub, kEmbeddingModel, folder / "embedder");
  ASSERT_EQ(::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1), 0);
  UserDefaults::standard().setValue(QString::fromLatin1(kConsentVersionKey),
                                    QVariant::fromValue<qint64>(kCurrentConsentVersion));
  UserDefaults::standard().setValue("hasSeenOnboarding", true);
  {
    catalogkit::CatalogStore store(PipelineService::catalogDatabaseURL());
    store.upsert(catalogkit::testing::makeClip("/footage/harbour.mov", "Boats leave the harbour at dawn"));
    ASSERT_EQ(store.analyzedAssetCount(), 1);
  }
  LogLines log;

  Start start;
  QStringList messages;
  QObject::connect(&start.app->launch(), &LaunchSequence::valuesChanged,
                   [&] { messages << start.app->launch().values().prefetchMessage; });
  ASSERT_TRUE(start.shows("main", 300000)) << messages.join(" | ").toStdString() << "\nlog:\n" << log.all();
  EXPECT_TRUE(messages.contains("Loading search models…")) << messages.join(" | ").toStdString();
  EXPECT_TRUE(ModelHub::isModelDownloaded(kVisionModel)) << log.all();
  EXPECT_TRUE(ModelHub::isModelDownloaded(kEmbeddingModel)) << log.all();

  // The answer writer and the extractor share the vision model, which the folder planner's
  // preparation loads by then; what the search holds of its own is its query embedder's model.
  const std::shared_ptr<catalogkit::HybridSearchService> search = start.app->searchService();
  ASSERT_TRUE(search);
  EXPECT_FALSE(search->isWarm()) << "the search models wait for the first search; log:\n" << log.all();
  const auto* embedder = dynamic_cast<const catalogkit::OnDeviceQueryEmbedder*>(search->embedder().get());
  ASSERT_TRUE(embedder) << "the application embeds queries on this computer";
  EXPECT_FALSE(embedder->service()->embedderLoader().isLoaded()) << log.all();
  EXPECT_FALSE(start.app->state()->errorMessage()) << start.app->state()->errorMessage()->toStdString();
}

// A start at the Fast tier over a catalog with a described clip: the search warm-up fetches
// its models from the tier chosen; the Medium checkpoint, served too, is never asked for.
TEST(AppLaunchEndToEnd, AFastTierStartWithDescribedClipsAsksTheHubForNoMediumModel) {
  constexpr const char* kFastModel = "mlx-community/gemma-4-e2b-it-8bit";
  QTemporaryDir models;
  const fs::path folder = models.path().toStdString();
  lm::testing::writeTinyVlm(folder / "vlm");
  lm::testing::writeTinyEmbeddingModel(folder / "embedder");
  FakeHub hub;
  serve(hub, kFastModel, folder / "vlm");
  serve(hub, kVisionModel, folder / "vlm");
  serve(hub, kEmbeddingModel, folder / "embedder");
  ASSERT_EQ(::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1), 0);
  UserDefaults::standard().setValue(QString::fromLatin1(kConsentVersionKey),
                                    QVariant::fromValue<qint64>(kCurrentConsentVersion));
  UserDefaults::standard().setValue("hasSeenOnboarding", true);
  UserDefaults::standard().setValue("settings.model.tier", "fast");
  UserDefaults::standard().setValue("settings.model.processingTier", "fast");
  UserDefaults::standard().setValue("settings.model.directorTier", "fast");
  {
    catalogkit::CatalogStore store(PipelineService::catalogDatabaseURL());
    store.upsert(catalogkit::testing::makeClip("/footage/harbour.mov", "Boats leave the harbour at dawn"));
    ASSERT_EQ(store.analyzedAssetCount(), 1);
  }
  LogLines log;

  Start start;
  QStringList messages;
  QObject::connect(&start.app->launch(), &LaunchSequence::valuesChanged,
                   [&] { messages << start.app->launch().values().prefetchMessage; });
  ASSERT_TRUE(start.shows("main", 300000)) << messages.join(" | ").toStdString() << "\nlog:\n" << log.all();
  EXPECT_TRUE(messages.contains("Loading search models…")) << messages.join(" | ").toStdString();
  EXPECT_TRUE(ModelHub::isModelDownloaded(kFastModel)) << log.all();
  EXPECT_TRUE(ModelHub::isModelDownloaded(kEmbeddingModel)) << log.all();
  EXPECT_EQ(hub.requestsFor(kVisionModel), 0) << "the declined Medium model was asked for; log:\n" << log.all();
  EXPECT_FALSE(ModelHub::isModelDownloaded(kVisionModel));
  EXPECT_GT(hub.requestsFor(kFastModel), 0);
  EXPECT_FALSE(start.app->state()->errorMessage()) << start.app->state()->errorMessage()->toStdString();
}

}  // namespace
}  // namespace vantorel::app
