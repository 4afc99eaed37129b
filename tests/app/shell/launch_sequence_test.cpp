#include "app/shell/launch_sequence.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <set>

#include "app/shell/user_defaults.h"
#include "fake_hub.h"
#include "platform/concurrency/main_executor.h"

namespace vantorel::app {
namespace {

using catalogkit::ModelTier;
using catalogkit::SearchStage;
using Stage = catalogkit::VideoProcessingPipeline::ModelPrefetchStage;

constexpr const char* kE4B = "mlx-community/gemma-4-e4b-it-8bit";
constexpr const char* kEmbedding = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ";

TEST(LaunchTables, EstimatesByIdentifierFirstRuleWins) {
  const std::vector<std::pair<std::string, double>> cases{
      {kEmbedding, 2.7},
      {"mlx-community/gemma-4-e2b-it-8bit", 6},
      {kE4B, 9},
      {"mlx-community/gemma-4-12b-it-8bit", 13},
      {"MLX/GEMMA-E4B", 9},      // case-insensitive
      {"x/e4b-embedding", 2.7},  // "embedding" is checked first
      {"mlx-community/other-model", 6},
  };
  for (const auto& [identifier, gigabytes] : cases) {
    EXPECT_DOUBLE_EQ(launch::downloadEstimateGB(identifier), gigabytes) << identifier;
  }
}

TEST(LaunchTables, RequiredModelsFollowTheTierAndTheDescriptionBackend) {
  EXPECT_EQ(launch::requiredModels(false, ModelTier::medium), (std::vector<std::string>{kE4B, kEmbedding}));
  EXPECT_EQ(launch::requiredModels(false, ModelTier::quality),
            (std::vector<std::string>{"mlx-community/gemma-4-12b-it-8bit", kEmbedding}));
  EXPECT_EQ(launch::requiredModels(false, ModelTier::fast),
            (std::vector<std::string>{"mlx-community/gemma-4-e2b-it-8bit", kEmbedding}));
  EXPECT_EQ(launch::requiredModels(true, ModelTier::quality), (std::vector<std::string>{kEmbedding}));
  EXPECT_DOUBLE_EQ(launch::downloadEstimateGB(launch::requiredModels(false, ModelTier::quality)[0]), 13);
  EXPECT_DOUBLE_EQ(launch::downloadEstimateGB(launch::requiredModels(false, ModelTier::fast)[0]), 6);
}

TEST(LaunchTables, TiersFallBackToTheBaseTierAndUnknownTextIsMedium) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  auto tiers = launch::readTiers(defaults);
  EXPECT_EQ(tiers.base, ModelTier::medium);
  EXPECT_EQ(tiers.processing, ModelTier::medium);
  defaults.setValue("settings.model.tier", QString("fast"));
  defaults.setValue("settings.model.directorTier", QString("Quality"));
  tiers = launch::readTiers(defaults);
  EXPECT_EQ(tiers.processing, ModelTier::fast);
  EXPECT_EQ(tiers.director, ModelTier::medium) << "matched exactly";
  defaults.setValue("settings.model.processingTier", QString("quality"));
  EXPECT_EQ(launch::readTiers(defaults).processing, ModelTier::quality);
}

TEST(LaunchTables, LowDiskWarningBelowOnePointTwoTimesTheEstimate) {
  EXPECT_EQ(launch::lowDiskWarning(12, 11.7), QString("Low disk space — about 12 GB needed, 12 GB free. Free up "
                                                      "space to avoid a failed setup."));
  EXPECT_EQ(launch::lowDiskWarning(20, 11.7), std::nullopt);
  EXPECT_EQ(launch::lowDiskWarning(14.04, 11.7), std::nullopt) << "exactly the margin is enough";
  EXPECT_EQ(launch::lowDiskWarning(std::nullopt, 11.7), std::nullopt) << "unknown free space warns of nothing";
}

TEST(LaunchTables, FreeSpaceIsReadOnTheFoldersVolume) {
  QTemporaryDir dir;
  const auto free = launch::freeGigabytesAt(dir.path().toStdString());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  EXPECT_EQ(launch::freeGigabytesAt(dir.filePath("missing/folder").toStdString()), std::nullopt);
}

TEST(LaunchTables, PhaseMessagesAndProgressReceivers) {
  EXPECT_EQ(launch::modelPhaseMessage(Stage::vision, true, false), "Vision AI ready");
  EXPECT_EQ(launch::modelPhaseMessage(Stage::formatter, false, true), "Downloading Frame Formatter…");
  EXPECT_EQ(launch::modelPhaseMessage(Stage::embedding, false, false), "Loading Embedding Model…");
  EXPECT_EQ(launch::modelPhaseMessage(Stage::folderPlanner, true, true), "Folder Planner ready");

  LaunchValues values;
  launch::applyModelDownloadProgress(values, 0.88, 0.5);
  EXPECT_DOUBLE_EQ(values.prefetchProgress, 0.44);
  EXPECT_DOUBLE_EQ(values.downloadFraction, 0.5);
  launch::applyPlannerProgress(values, 0.88, 0.07, 0.5);
  EXPECT_DOUBLE_EQ(values.prefetchProgress, 0.88 + 0.035);
  EXPECT_EQ(values.prefetchMessage, "Downloading Folder Planner…");
  EXPECT_DOUBLE_EQ(values.downloadFraction, 0.5) << "the planner leaves the download fraction";
  launch::applyEmbeddingDownloadProgress(values, 0.5);
  EXPECT_DOUBLE_EQ(values.prefetchProgress, 0.475);
}

TEST(LaunchTables, WarmupStagesStepByATenthAndOnlyDoneCaps) {
  struct Case {
    SearchStage stage;
    const char* message;
    double step;
  };
  const std::vector<Case> cases{
      {SearchStage::toolCall("search"), "Calling tool: search…", 0},
      {SearchStage::error("no model"), "Search warm-up failed: no model", 0},
      {SearchStage::warmupStart(), "Loading search models…", 0},
      {SearchStage::warmupComplete(), "Search models ready", 0.1},
      {SearchStage::embedding(), "Embedding query model…", 0.1},
      {SearchStage::ranking(), "Ranking search indices…", 0.1},
      {SearchStage::reranking(), "Downloading reranker model…", 0.1},
      {SearchStage::thinking(), "Thinking…", 0.1},
      {SearchStage::responding(), "Responding…", 0.1},
      {SearchStage::done(), "Search warm-up done", 0.1},
  };
  for (const Case& c : cases) {
    LaunchValues values;
    values.prefetchProgress = 0.4;
    launch::applySearchWarmupStage(values, c.stage);
    EXPECT_EQ(values.prefetchMessage, QString::fromUtf8(c.message));
    EXPECT_NEAR(values.prefetchProgress, 0.4 + c.step, 1e-12) << c.message;
  }
  LaunchValues values;
  values.prefetchProgress = 0.95;
  launch::applySearchWarmupStage(values, SearchStage::responding());
  EXPECT_NEAR(values.prefetchProgress, 1.05, 1e-12) << "only done caps";
  launch::applySearchWarmupStage(values, SearchStage::done());
  EXPECT_DOUBLE_EQ(values.prefetchProgress, 1.0);
}

// Services that answer at once (through the executor where a real one would
// call back from its own thread), recording what was asked.
struct FakeLaunch {
  QTemporaryDir dir;
  UserDefaults defaults{dir.filePath("defaults.json")};
  ManualMainExecutor executor;
  std::set<std::string> cached;
  std::optional<double> freeGB = 100;
  bool signedIn = true;  // an account with an API client
  std::int64_t describedClips = 0;
  std::optional<std::string> downloadError;
  std::vector<std::string> prefetchWarnings;  // what the pipeline's prefetch reports not ready
  std::vector<std::string> downloads;
  std::vector<std::string> calls;
  std::vector<SearchStage> stages{SearchStage::warmupStart(), SearchStage::warmupComplete(), SearchStage::done()};
  std::vector<double> progress;  // every prefetchProgress the screen saw
  std::vector<QString> messages;
  std::unique_ptr<LaunchSequence> sequence;

  FakeLaunch() {
    LaunchSequence::Services services;
    services.restoreSession = [this](LaunchSequence::Done done) {
      calls.push_back("restoreSession");
      executor.post(std::move(done));
    };
    services.configureCloudProcessing = [this] { calls.push_back("configure"); };
    services.countDescribedClips = [this](std::function<void(std::int64_t)> done) {
      calls.push_back("count");
      executor.post([this, done] { done(describedClips); });
    };
    services.isModelDownloaded = [this](const std::string& id) {
      calls.push_back("isModelDownloaded " + id);
      return cached.contains(id);
    };
    services.freeSpaceGB = [this] { return freeGB; };
    services.cloudAccountReady = [this] { return signedIn; };
    services.downloadModel = [this](const std::string& id, LaunchSequence::Fraction progressOf,
                                    std::function<void(std::optional<std::string>)> done, std::stop_token) {
      downloads.push_back(id);
      if (downloadError) {
        done(downloadError);
        return;
      }
      progressOf(0.5);
      progressOf(1.0);
      cached.insert(id);
      done(std::nullopt);
    };
    services.prefetchModels = [this](LaunchSequence::PrefetchReceivers receivers, LaunchSequence::PrefetchDone done) {
      calls.push_back("prefetch");
      receivers.phase(Stage::vision, false);
      // It reports its download progress even for models the launch has just fetched.
      for (double f : {0.25, 0.5, 1.0}) receivers.download(f);
      receivers.phase(Stage::vision, true);
      receivers.planner(0.5);
      receivers.phase(Stage::folderPlanner, true);
      done(prefetchWarnings);
    };
    services.warmUpSearch = [this](std::function<void(SearchStage)> stage, LaunchSequence::Done done) {
      calls.push_back("warmUp");
      for (const SearchStage& s : stages) stage(s);
      done();
    };
    services.finished = [this] { calls.push_back("finished"); };
    sequence = std::make_unique<LaunchSequence>(std::move(services), defaults, executor);
    QObject::connect(sequence.get(), &LaunchSequence::valuesChanged, [this] {
      const LaunchValues& v = sequence->values();
      if (progress.empty() || progress.back() != v.prefetchProgress) progress.push_back(v.prefetchProgress);
      if (messages.empty() || messages.back() != v.prefetchMessage) messages.push_back(v.prefetchMessage);
    });
  }

  void runToEnd() {
    bool ended = false;
    sequence->run([&ended] { ended = true; });
    executor.runPending();
    ASSERT_TRUE(ended);
  }
  const LaunchValues& values() const { return sequence->values(); }
  bool called(const std::string& call) const { return std::ranges::find(calls, call) != calls.end(); }
  std::vector<std::string> modelLookups() const {
    std::vector<std::string> lookups;
    for (const auto& call : calls) {
      if (call.starts_with("isModelDownloaded")) lookups.push_back(call);
    }
    return lookups;
  }
};

TEST(LaunchSequence, BeforeTheOnboardingNoModelIsLookedUpAndProgressGoesToPointFourThenOne) {
  FakeLaunch f;
  f.runToEnd();
  EXPECT_EQ(f.progress, (std::vector<double>{0, 0.4, 1.0}));
  EXPECT_EQ(f.messages, (std::vector<QString>{"Preparing models…"}));
  EXPECT_TRUE(f.modelLookups().empty());
  EXPECT_TRUE(f.downloads.empty());
  EXPECT_FALSE(f.called("warmUp")) << "the catalog is empty";
  EXPECT_FALSE(f.values().isPrefetching);
  EXPECT_EQ(f.calls.front(), "restoreSession");
  EXPECT_EQ(f.calls.back(), "finished");
}

TEST(LaunchSequence, BeforeTheOnboardingDescribedClipsStillWarmTheSearch) {
  FakeLaunch f;
  f.describedClips = 3;
  f.runToEnd();
  EXPECT_TRUE(f.called("warmUp"));
  EXPECT_TRUE(f.modelLookups().empty());
  EXPECT_EQ(f.progress, (std::vector<double>{0, 0.4, 0.5, 0.6, 1.0}));
}

TEST(LaunchSequence, EmptyCacheAfterTheOnboardingEstimatesAndWarnsByFreeSpace) {
  for (const auto& [free, warns] :
       std::vector<std::pair<std::optional<double>, bool>>{{12, true}, {20, false}, {std::nullopt, false}}) {
    FakeLaunch f;
    f.defaults.setValue("hasSeenOnboarding", true);
    f.freeGB = free;
    f.runToEnd();
    EXPECT_EQ(f.modelLookups(), (std::vector<std::string>{std::string("isModelDownloaded ") + kE4B,
                                                          std::string("isModelDownloaded ") + kEmbedding}));
    EXPECT_TRUE(f.values().isFirstRunDownload);
    EXPECT_NEAR(f.values().downloadEstimateGB, 11.7, 1e-9);
    EXPECT_EQ(f.values().diskWarning.has_value(), warns);
    if (warns) {
      EXPECT_EQ(*f.values().diskWarning,
                "Low disk space — about 12 GB needed, 12 GB free. Free up "
                "space to avoid a failed setup.");
    }
    EXPECT_TRUE(f.called("prefetch")) << "the local prefetch downloads the description model";
  }
}

TEST(LaunchSequence, LocalPrefetchProgressIsMTimesFThenMPlusPTimesF) {
  // First-run download: M 0.88, P 0.07, the missing models fetched first, each over its share of
  // the estimate (9 and 2.7 of 11.7 GB); models present: M 0.3, P 0.1.
  for (const bool cachedModels : {false, true}) {
    FakeLaunch f;
    f.defaults.setValue("hasSeenOnboarding", true);
    if (cachedModels) f.cached = {kE4B, kEmbedding};
    f.runToEnd();
    const double m = cachedModels ? 0.3 : 0.88;
    const double p = cachedModels ? 0.1 : 0.07;
    const std::vector<double> expected =
        cachedModels ? std::vector<double>{0, m * 0.25, m * 0.5, m, m + p * 0.5, m + p, 1.0}
                     : std::vector<double>{0, m * 4.5 / 11.7, m * 9 / 11.7, m * 10.35 / 11.7, m, m + p * 0.5, m + p, 1.0};
    ASSERT_EQ(f.progress.size(), expected.size()) << cachedModels;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(f.progress[i], expected[i], 1e-12) << i;
    EXPECT_EQ(f.values().isFirstRunDownload, !cachedModels);
    const std::vector<std::string> downloaded =
        cachedModels ? std::vector<std::string>() : std::vector<std::string>({kE4B, kEmbedding});
    EXPECT_EQ(f.downloads, downloaded);
    EXPECT_DOUBLE_EQ(f.values().downloadFraction, 1.0);
    std::vector<QString> messages{"Preparing models…", "Loading Vision AI…", "Vision AI ready",
                                  "Downloading Folder Planner…", "Folder Planner ready"};
    if (!cachedModels) {
      messages[1] = "Downloading Vision AI…";
      messages.insert(messages.begin() + 1, {"Downloading Vision AI…", "Downloading Embedding Model…"});
    }
    EXPECT_EQ(f.messages, messages);
    EXPECT_FALSE(f.values().modelDownloadError);
    EXPECT_FALSE(f.called("warmUp"));
  }
}

TEST(LaunchSequence, WarmupAfterPresentModelsAddsATenthPerCountedStage) {
  FakeLaunch f;
  f.defaults.setValue("hasSeenOnboarding", true);
  f.cached = {kE4B, kEmbedding};
  f.describedClips = 1;
  f.stages = {SearchStage::warmupStart(), SearchStage::embedding(), SearchStage::ranking(), SearchStage::error("x"),
              SearchStage::done()};
  bool sawWarmup = false;
  QObject::connect(f.sequence.get(), &LaunchSequence::valuesChanged, [&] {
    if (f.values().prefetchMessage == "Search warm-up done" && !sawWarmup) {
      sawWarmup = true;
      EXPECT_NEAR(f.values().prefetchProgress, 0.7, 1e-12);
    }
  });
  f.runToEnd();
  EXPECT_TRUE(sawWarmup);
  EXPECT_FALSE(f.values().isFirstRunDownload) << "no download panel";
  EXPECT_DOUBLE_EQ(f.values().prefetchProgress, 1.0);
}

TEST(LaunchSequence, CloudDescriptionNeedsOnlyTheEmbeddingModel) {
  {
    FakeLaunch f;
    f.defaults.setValue("hasSeenOnboarding", true);
    f.defaults.setValue("settings.cloud.descriptionBackend", QString("cloud"));
    f.cached = {kEmbedding};
    f.runToEnd();
    EXPECT_TRUE(f.downloads.empty());
    EXPECT_FALSE(f.called("prefetch"));
    EXPECT_EQ(f.messages,
              (std::vector<QString>{"Preparing models…", "Loading Embedding Model…", "Embedding Model ready"}));
    EXPECT_EQ(f.progress, (std::vector<double>{0, 0.95, 1.0}));
  }
  {
    FakeLaunch f;
    f.defaults.setValue("hasSeenOnboarding", true);
    f.defaults.setValue("settings.cloud.descriptionBackend", QString("cloud"));
    f.runToEnd();
    EXPECT_EQ(f.downloads, (std::vector<std::string>{kEmbedding}));
    EXPECT_NEAR(f.values().downloadEstimateGB, 2.7, 1e-12);
    EXPECT_EQ(f.messages[1], "Downloading Embedding Model…");
    EXPECT_EQ(f.progress, (std::vector<double>{0, 0.475, 0.95, 1.0}));
    EXPECT_EQ(f.messages.back(), "Embedding Model ready");
  }
}

TEST(LaunchSequence, TheModelStepTakesTheCloudOnlyWithASignedInAccount) {
  const struct {
    const char* backend;
    bool signedIn;
    std::vector<std::string> downloads;
    bool prefetch;
  } cases[] = {
      {"cloud", true, {kEmbedding}, false},
      // Every run falls back to on-device without an account, so its models are fetched.
      {"cloud", false, {kE4B, kEmbedding}, true},
      {"local", true, {kE4B, kEmbedding}, true},
  };
  for (const auto& c : cases) {
    FakeLaunch f;
    f.defaults.setValue("hasSeenOnboarding", true);
    f.defaults.setValue("settings.cloud.descriptionBackend", QString(c.backend));
    f.signedIn = c.signedIn;
    f.runToEnd();
    EXPECT_EQ(f.downloads, c.downloads) << c.backend << " signed in " << c.signedIn;
    EXPECT_EQ(f.called("prefetch"), c.prefetch) << c.backend << " signed in " << c.signedIn;
  }
}

TEST(LaunchSequence, AFailedVisionDownloadNamesTheModelAndTheReasonSkipsThePrefetchAndStillEnds) {
  FakeLaunch f;
  f.defaults.setValue("hasSeenOnboarding", true);
  f.defaults.setValue("settings.model.processingTier", QString("fast"));
  f.downloadError = "Could not connect to the server.";
  std::vector<QString> shown;
  QObject::connect(f.sequence.get(), &LaunchSequence::valuesChanged,
                   [&] { shown.push_back(f.values().prefetchMessage); });
  f.runToEnd();
  EXPECT_EQ(f.downloads, (std::vector<std::string>{"mlx-community/gemma-4-e2b-it-8bit"})) << "no second attempt";
  EXPECT_NE(std::ranges::find(shown, QString("Vision AI download failed: Could not connect to the server.")),
            shown.end());
  EXPECT_EQ(f.values().modelDownloadError, std::optional<QString>("Could not connect to the server."));
  EXPECT_FALSE(f.called("prefetch")) << "the pipeline would only try the same hub again";
  EXPECT_FALSE(f.values().isPrefetching);
  EXPECT_DOUBLE_EQ(f.values().prefetchProgress, 1.0);
  EXPECT_EQ(launch::modelDownloadErrorMessage("Could not connect to the server."),
            "The on-device models could not be downloaded: Could not connect to the server. They download at the "
            "next start, or from Settings › Processing.");
  EXPECT_EQ(launch::modelDownloadErrorMessage("timed out"),
            "The on-device models could not be downloaded: timed out. They download at the next start, or from "
            "Settings › Processing.");
}

// The pipeline's prefetch finds a model not ready: its first sentence is on the loading screen's
// one line, all of them in the run's values for the error row, and the launch still warms the
// search and ends.
TEST(LaunchSequence, APrefetchThatFindsModelsNotReadyShowsItsWarningsAndStillEnds) {
  struct Case {
    std::vector<std::string> warnings;
    std::optional<QString> shown;
    std::optional<QString> onScreen;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"The vision model is not downloaded; clips cannot be described yet."},
       QString("The vision model is not downloaded; clips cannot be described yet."),
       QString("The vision model is not downloaded; clips cannot be described yet.")},
      {{"The vision model is not downloaded; clips cannot be described yet.",
        "The embedding model is not downloaded; clips cannot be indexed for search yet."},
       QString("The vision model is not downloaded; clips cannot be described yet. The embedding model is not "
               "downloaded; clips cannot be indexed for search yet."),
       QString("The vision model is not downloaded; clips cannot be described yet.")},
  };
  for (const Case& c : cases) {
    FakeLaunch f;
    f.defaults.setValue("hasSeenOnboarding", true);
    f.cached = {"mlx-community/gemma-4-e4b-it-8bit", "mlx-community/Qwen3-Embedding-4B-4bit-DWQ"};
    f.describedClips = 1;
    f.prefetchWarnings = c.warnings;
    f.runToEnd();
    EXPECT_EQ(f.values().modelWarning, c.shown) << c.warnings.size();
    if (c.onScreen) {
      EXPECT_NE(std::ranges::find(f.messages, *c.onScreen), f.messages.end()) << c.warnings.size();
    }
    EXPECT_FALSE(f.values().modelDownloadError);
    EXPECT_TRUE(f.called("warmUp"));
    EXPECT_FALSE(f.values().isPrefetching);
    EXPECT_DOUBLE_EQ(f.values().prefetchProgress, 1.0);
  }
}

// A download that answers only when the test lets it, to stop it midway.
struct HeldDownload {
  std::function<void(std::optional<std::string>)> done;
  std::stop_token stop;
  int started = 0;
};

TEST(LaunchSequence, AStopReachesTheRunningDownloadAndTheSequenceGoesNoFurther) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  defaults.setValue("hasSeenOnboarding", true);
  ManualMainExecutor executor;
  HeldDownload held;
  std::vector<std::string> calls;
  LaunchSequence::Services services;
  services.isModelDownloaded = [](const std::string&) { return false; };
  services.downloadModel = [&held](const std::string&, LaunchSequence::Fraction,
                                   std::function<void(std::optional<std::string>)> done, std::stop_token stop) {
    ++held.started;
    held.done = std::move(done);
    held.stop = std::move(stop);
  };
  services.prefetchModels = [&calls](LaunchSequence::PrefetchReceivers, LaunchSequence::PrefetchDone done) {
    calls.push_back("prefetch");
    done({});
  };
  services.finished = [&calls] { calls.push_back("finished"); };
  LaunchSequence sequence(std::move(services), defaults, executor);
  sequence.run();
  executor.runPending();
  ASSERT_EQ(held.started, 1);
  EXPECT_FALSE(held.stop.stop_requested());

  bool stopped = false;
  sequence.stop([&stopped] { stopped = true; });
  EXPECT_TRUE(held.stop.stop_requested()) << "the transfer is told at once";
  EXPECT_FALSE(stopped) << "not before the transfer has let go";
  held.done(std::string("cancelled"));
  executor.runPending();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(held.started, 1) << "the embedding model is not started after a stop";
  EXPECT_TRUE(calls.empty()) << "no prefetch, no finish";
  EXPECT_FALSE(sequence.values().modelDownloadError) << "a quit is no failure to report";

  // With nothing running, a stop answers at once; a later run does nothing.
  bool again = false;
  sequence.stop([&again] { again = true; });
  EXPECT_TRUE(again);
}

// The description and embedding models from the loopback hub into a real cache: the first start
// is quit while the large file stalls after its first megabyte, and the next start resumes it.
TEST(LaunchSequence, AQuitStopsAStalledTransferAtOnceAndTheNextStartResumesThePartialFile) {
  const auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  std::string weights(3 << 20, '\0');
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = char(i * 31 % 251);
  hub::testing::FakeHub server;
  server.addRepo(kE4B, "0123456789abcdef0123456789abcdef01234567",
                 {{"config.json", text(R"({"model": "vision"})"), false}, {"model.safetensors", text(weights), true}});
  server.addRepo(kEmbedding, "89abcdef0123456789abcdef0123456789abcdef",
                 {{"config.json", text(R"({"model": "embedding"})"), false},
                  {"tokenizer_config.json", text(R"({"tokenizer": 1})"), false},
                  {"model.safetensors.index.json",
                   text(R"({"weight_map": {"embed": "model-00001-of-00001.safetensors"}})"), false},
                  {"model-00001-of-00001.safetensors", text(std::string(4096, 'e')), true}});
  constexpr std::size_t kFirstMegabyte = 1 << 20;
  server.stallAfter("model.safetensors", kFirstMegabyte);

  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("defaults.json"));
  defaults.setValue("hasSeenOnboarding", true);
  const std::filesystem::path cache = dir.filePath("hub").toStdString();
  const auto start = [&](ManualMainExecutor& executor) {
    LaunchSequence::Services services;
    LaunchSequence::useModelHub(services, cache, [cache, endpoint = server.endpoint()] {
      return catalogkit::ModelHub::makeHubClientFor(cache, endpoint);
    });
    services.prefetchModels = [](LaunchSequence::PrefetchReceivers, LaunchSequence::PrefetchDone done) { done({}); };
    return std::make_unique<LaunchSequence>(std::move(services), defaults, executor);
  };
  const auto partialBlobs = [&cache] {
    std::vector<std::uintmax_t> sizes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(cache)) {
      if (entry.path().extension() == ".incomplete") sizes.push_back(entry.file_size());
    }
    return sizes;
  };
  {
    ManualMainExecutor executor;
    auto sequence = start(executor);
    double fraction = 0;
    QObject::connect(sequence.get(), &LaunchSequence::valuesChanged,
                     [&] { fraction = sequence->values().downloadFraction; });
    sequence->run();
    ASSERT_TRUE(executor.runUntil([&] { return server.stalledNow() > 0; }, std::chrono::seconds(60)));
    ASSERT_TRUE(executor.runUntil([&] { return fraction > 0; }, std::chrono::seconds(30)))
        << "the first megabyte shows on the bar";
    bool stopped = false;
    sequence->stop([&stopped] { stopped = true; });
    // Well inside the client's idle timeout: the stop itself ended the stalled transfer.
    ASSERT_TRUE(executor.runUntil([&] { return stopped; }, std::chrono::seconds(20)));
    EXPECT_FALSE(sequence->values().modelDownloadError) << "stopped, not failed";
    EXPECT_FALSE(catalogkit::ModelHub::isModelDownloadedIn(cache, kE4B));
    EXPECT_EQ(std::ranges::count(partialBlobs(), kFirstMegabyte), 1) << "the partial file is kept";

    EXPECT_EQ(server.contentRequests("model-00001-of-00001.safetensors"), 0);
  }
  {
    ManualMainExecutor executor;
    auto sequence = start(executor);
    bool ended = false;
    QStringList messages;
    QObject::connect(sequence.get(), &LaunchSequence::valuesChanged, [&] {
      if (messages.isEmpty() || messages.back() != sequence->values().prefetchMessage) {
        messages << sequence->values().prefetchMessage;
      }
    });
    sequence->run([&ended] { ended = true; });
    ASSERT_TRUE(executor.runUntil([&] { return ended; }, std::chrono::seconds(60)));
    EXPECT_FALSE(sequence->values().modelDownloadError) << messages.join(" | ").toStdString() << sequence->values().modelDownloadError->toStdString();
    EXPECT_TRUE(catalogkit::ModelHub::isModelDownloadedIn(cache, kE4B));
    EXPECT_TRUE(catalogkit::ModelHub::isModelDownloadedIn(cache, kEmbedding)) << messages.join(" | ").toStdString();
    EXPECT_EQ(server.rangesSeen("model.safetensors"),
              (std::vector<std::string>{"", "bytes=" + std::to_string(kFirstMegabyte) + "-"}))
        << "resumed at the partial file's size";
    // The small configuration file may have been cut by the quit too (then fetched again).
    EXPECT_LE(server.contentRequests("config.json"), 3);
    for (const char* file :
         {"tokenizer_config.json", "model.safetensors.index.json", "model-00001-of-00001.safetensors"}) {
      EXPECT_EQ(server.contentRequests(file), 1) << file << " crosses once";
    }
    EXPECT_TRUE(partialBlobs().empty());
  }
}

TEST(LaunchSequence, AFailedEmbeddingDownloadSaysSoAndTheLaunchStillEnds) {
  FakeLaunch f;
  f.defaults.setValue("hasSeenOnboarding", true);
  f.defaults.setValue("settings.cloud.descriptionBackend", QString("cloud"));
  f.downloadError = "The network connection was lost.";
  f.describedClips = 2;
  QString afterDownload;
  QObject::connect(f.sequence.get(), &LaunchSequence::valuesChanged, [&] {
    if (f.values().prefetchMessage.startsWith("Embedding Model")) afterDownload = f.values().prefetchMessage;
  });
  f.runToEnd();
  EXPECT_EQ(afterDownload, "Embedding Model download failed: The network connection was lost.");
  EXPECT_EQ(f.values().modelDownloadError, std::optional<QString>("The network connection was lost."));
  EXPECT_TRUE(f.called("warmUp"));
  EXPECT_FALSE(f.values().isPrefetching);
}

TEST(LaunchSequence, EveryWaitIsAContinuationAndASecondRunKeepsTheFirstRunsValues) {
  FakeLaunch f;
  f.defaults.setValue("hasSeenOnboarding", true);
  f.freeGB = 1;
  bool ended = false;
  f.sequence->run([&ended] { ended = true; });
  EXPECT_FALSE(ended) << "the session restore is awaited through the event loop";
  EXPECT_TRUE(f.values().isPrefetching);
  f.sequence->run();  // ignored while running
  f.executor.runPending();
  EXPECT_TRUE(ended);
  EXPECT_EQ(std::ranges::count(f.calls, std::string("restoreSession")), 1);

  f.cached = {kE4B, kEmbedding};
  f.runToEnd();
  EXPECT_TRUE(f.values().isFirstRunDownload) << "set only once and never cleared";
  EXPECT_TRUE(f.values().diskWarning.has_value());
}

TEST(LaunchSequence, ReportsArrivingAfterTheSequenceIsGoneAreDropped) {
  FakeLaunch f;
  f.defaults.setValue("hasSeenOnboarding", true);
  LaunchSequence::PrefetchReceivers kept;
  // A prefetch that never finishes, whose receivers outlive the sequence.
  LaunchSequence::Services services;
  services.isModelDownloaded = [](const std::string&) { return true; };
  services.prefetchModels = [&kept](LaunchSequence::PrefetchReceivers receivers, LaunchSequence::PrefetchDone) {
    kept = std::move(receivers);
  };
  auto sequence = std::make_unique<LaunchSequence>(std::move(services), f.defaults, f.executor);
  sequence->run();
  f.executor.runPending();
  ASSERT_TRUE(kept.download);
  kept.download(0.5);
  sequence.reset();
  EXPECT_EQ(f.executor.runPending(), 1u);  // runs and does nothing
}

// The embedding-only path over a real model cache and the loopback hub: the model is fetched with
// rising progress, or the failure is shown, and the launch ends either way.
TEST(LaunchSequence, TheEmbeddingDownloadFromTheHubRisesToReadyOrSaysItFailed) {
  const auto text = [](std::string s) { return std::make_shared<const std::string>(std::move(s)); };
  for (const bool served : {true, false}) {
    hub::testing::FakeHub server;
    if (served) {
      std::string weights(1 << 20, '\0');
      for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = char(i * 31 % 251);
      server.addRepo(kEmbedding, "0123456789abcdef0123456789abcdef01234567",
                     {{"config.json", text("{}"), false},
                      {"model.safetensors", text(std::move(weights)), true},
                      {"tokenizer_config.json", text("{}"), false}});
    }
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    defaults.setValue("hasSeenOnboarding", true);
    defaults.setValue("settings.cloud.descriptionBackend", QString("cloud"));
    const std::filesystem::path cache = dir.filePath("hub").toStdString();
    LaunchSequence::Services services;
    services.cloudAccountReady = [] { return true; };
    LaunchSequence::useModelHub(services, cache, [cache, endpoint = server.endpoint()] {
      return catalogkit::ModelHub::makeHubClientFor(cache, endpoint);
    });
    ManualMainExecutor executor;
    LaunchSequence sequence(std::move(services), defaults, executor);
    std::vector<double> progress;
    QString afterDownload;
    QObject::connect(&sequence, &LaunchSequence::valuesChanged, [&] {
      progress.push_back(sequence.values().prefetchProgress);
      if (sequence.values().prefetchMessage.startsWith("Embedding Model")) {
        afterDownload = sequence.values().prefetchMessage;
      }
    });
    bool ended = false;
    sequence.run([&ended] { ended = true; });
    ASSERT_TRUE(executor.runUntil([&ended] { return ended; }, std::chrono::seconds(30))) << served;
    EXPECT_TRUE(sequence.values().isFirstRunDownload);
    EXPECT_NEAR(sequence.values().downloadEstimateGB, 2.7, 1e-12);
    EXPECT_DOUBLE_EQ(sequence.values().prefetchProgress, 1.0);
    if (served) {
      EXPECT_EQ(afterDownload, "Embedding Model ready");
      EXPECT_TRUE(catalogkit::ModelHub::isModelDownloadedIn(cache, kEmbedding));
      EXPECT_DOUBLE_EQ(sequence.values().downloadFraction, 1.0);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << "the bar only rises";
    } else {
      EXPECT_TRUE(afterDownload.startsWith("Embedding Model download failed: ")) << afterDownload.toStdString();
      EXPECT_GT(afterDownload.size(), QString("Embedding Model download failed: ").size());
    }
  }
}

}  // namespace
}  // namespace vantorel::app
