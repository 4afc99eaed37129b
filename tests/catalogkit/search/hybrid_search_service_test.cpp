// The search service's configuration, parts and cosines, and the readiness of its models on the
// tiny Gemma 4 VLM served by a loopback hub.
#include "catalogkit/search/hybrid_search_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "../describe/fake_media.h"
#include "../models/served_models.h"
#include "catalogkit/data/catalog_configuration.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/on_device_query_embedder.h"
#include "embedding/tiny_embedding.h"
#include "search_fixtures.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

using testing::RecordingLogger;
using testing::searchClip;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Level = Logger::Level;
using Service = HybridSearchService;
using Kind = SearchStage::Kind;

// NaN compares false with every number, so a plain "less than zero" check lets it through. That is
// why it gets a row of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each row starts from a default configuration, overwrites the fields under test and compares the
// clamped copy. Counts are raised to their floors, and negative or NaN weights become 0.
TEST(SearchServiceConfiguration, Clamps) {
  const struct {
    const char* label;
    int maxResults;
    // One value is written to both weights and both minimum scores, so a row checks four fields
    // with the same rule.
    double weight;
    int history;
    // The candidate count may not be below the clamped number of results: 5 with 20 results
    // becomes 20, while 40 stays 40.
    int rerankerCandidates;
    int wantResults, wantCandidates;
  } rows[] = {
      {"below the floors", 0, -1, -3, 5, 1, 5},
      {"NaN weights", 0, kNaN, 0, 5, 1, 5},
      {"candidates raised to the results", 20, 0.5, 8, 5, 20, 20},
      {"values kept", 20, 0.5, 8, 40, 20, 40},
  };
  for (const auto& r : rows) {
    Service::Configuration given;
    given.maxResults = r.maxResults;
    given.lexicalWeight = r.weight;
    given.vectorWeight = r.weight;
    given.minimumScore = r.weight;
    given.rerankerMinScore = r.weight;
    given.maxHistoryMessages = r.history;
    given.rerankerCandidateCount = r.rerankerCandidates;
    // The same in every row, because these two floors depend on nothing else. They differ:
    // response candidates rise from 0 to 1, while section results rise from -2 only to 0.
    given.maxResponseCandidates = 0;
    given.maxSectionResults = -2;
    const auto c = Service::Configuration::clamped(given);
    EXPECT_EQ(c.maxResults, r.wantResults) << r.label;
    EXPECT_EQ(c.rerankerCandidateCount, r.wantCandidates) << r.label;
    // The NaN test is needed here as well. Without it the expected value would be NaN, which
    // equals nothing, and the row would fail whatever the clamp returned.
    const double weight = std::isnan(r.weight) || r.weight < 0 ? 0 : r.weight;
    EXPECT_EQ(c.lexicalWeight, weight) << r.label;
    EXPECT_EQ(c.vectorWeight, weight) << r.label;
    EXPECT_EQ(c.minimumScore, weight) << r.label;
    EXPECT_EQ(c.rerankerMinScore, weight) << r.label;
    EXPECT_EQ(c.maxHistoryMessages, std::max(r.history, 0)) << r.label;
    EXPECT_EQ(c.maxResponseCandidates, 1) << r.label;
    EXPECT_EQ(c.maxSectionResults, 0) << r.label;
  }
}

// Only construction is examined: which parts the service builds itself, which it takes from the
// caller, and the settings each one ends up with. No model is asked for an answer.
TEST(SearchServiceConfiguration, ApplicationPartsAndTheFactoryWriter) {
  const auto app = Service::Configuration::application();
  EXPECT_EQ(app.maxResults, 20);
  EXPECT_EQ(app.rerankerCandidateCount, 40);
  EXPECT_EQ(app.embeddingConfiguration.embeddingModelIdentifier, "mlx-community/Qwen3-Embedding-4B-4bit-DWQ");
  EXPECT_EQ(app.embeddingSource, EmbeddingSource::preferCloud);
  // Null for the embedder and the writer makes the service build its own. The reranker stays null
  // because the application configuration does not enable it.
  const Service service(app, nullptr, nullptr, std::make_shared<RecordingLogger>());
  EXPECT_EQ(service.reranker(), nullptr);
  // Its own on-device embedder, on the embedding configuration it was given.
  const auto* embedder = dynamic_cast<const OnDeviceQueryEmbedder*>(service.embedder().get());
  // The cast gives null for any other embedder type, so the test must stop before the pointer is
  // used.
  ASSERT_NE(embedder, nullptr);
  EXPECT_TRUE(embedder->isOnDevice());
  EXPECT_EQ(embedder->service()->configuration(), app.embeddingConfiguration);
  // With embeddings off, a null embedder argument stays null and no on-device one is built in its
  // place.
  auto keywordsOnly = app;
  keywordsOnly.enableEmbeddings = false;
  EXPECT_EQ(Service(keywordsOnly, nullptr, nullptr, nullptr).embedder(), nullptr);
  EXPECT_EQ(service.searchModelId(), "mlx-community/gemma-4-e4b-it-8bit");
  EXPECT_EQ(service.queryExtractor()->configuration().modelIdentifier, "mlx-community/gemma-4-e4b-it-8bit");
  // The agents are held through a base type, so the casts are needed to reach mode and
  // configuration. The two roles are separate responders with different modes and system prompts.
  const auto* director = dynamic_cast<const SearchLLMResponder*>(service.directorAgent().get());
  const auto* summarizer = dynamic_cast<const SearchLLMResponder*>(service.retrievalAgent().get());
  ASSERT_TRUE(director && summarizer);
  EXPECT_EQ(director->mode(), SearchLLMResponder::Mode::director);
  EXPECT_EQ(director->configuration().systemPrompt, Prompts::directorSystemPrompt());
  EXPECT_EQ(director->configuration().maxGeneratedTokens, 3000);
  EXPECT_EQ(summarizer->mode(), SearchLLMResponder::Mode::summarizer);
  EXPECT_EQ(summarizer->configuration().systemPrompt, Prompts::summarizerSystemPrompt());
  EXPECT_EQ(service.clarifierAgent()->promptText(), Prompts::clarifierPrompt());

  // A given writer serves both roles; no on-device writer is built.
  auto writer = std::make_shared<ClarifierAgent>("fixed");
  // The writer is a ClarifierAgent, not a SearchLLMResponder, so both roles must accept whatever
  // writer is given. The checks compare pointers: it is this very object, not a copy.
  const Service given(app, nullptr, writer, nullptr);
  EXPECT_EQ(given.directorAgent(), writer);
  EXPECT_EQ(given.retrievalAgent(), writer);

  auto withReranker = app;
  withReranker.enableReranker = true;
  ASSERT_NE(Service(withReranker, nullptr, nullptr, nullptr).reranker(), nullptr);

  // The factory's writer settings start from the catalogue configuration and allow 5000 generated
  // tokens, against the 3000 of the director above.
  const auto factory = SearchLLMResponder::Configuration::serviceFactoryLocal(CatalogConfiguration::defaults());
  EXPECT_EQ(factory.maxGeneratedTokens, 5000);
  EXPECT_FLOAT_EQ(factory.repetitionPenalty, 1.1f);
  EXPECT_EQ(factory.modelRevision, "main");
  EXPECT_EQ(factory.maxSummaryCharacters, 220);
  EXPECT_EQ(factory.modelIdentifier, CatalogConfiguration::defaults().search.modelIdentifier);
}

// Checks which stored vector each source picks and that an unusable one leaves the clip out of the
// map.
TEST(SearchServiceCosines, VectorBySourceAndLength) {
  const std::vector<float> query = {1, 0, 0};
  // The local vector gives a cosine of 1 and the cloud vector 0 against this query, so the score
  // alone tells which was compared.
  const auto both = searchClip({.path = "/f/a.mov", .embedding = {1, 0, 0}, .cloudEmbedding = {0, 1, 0}});
  // Its cosine is 1/√2, about 0.707. The expected values call the same cosine function, so exact
  // comparison holds.
  const auto localOnly = searchClip({.path = "/f/b.mov", .embedding = {1, 1, 0}});
  // The cloud vector has two elements against the query's three, so it cannot be compared. The
  // local one would score 1, which would expose a fallback under preferCloud.
  const auto shortCloud = searchClip({.path = "/f/c.mov", .embedding = {1, 0, 0}, .cloudEmbedding = {1, 0}});
  const std::vector clips = {both, localOnly, shortCloud};
  const struct {
    EmbeddingSource source;
    // A clip missing here must be missing from the result. That is not the same as a score of 0,
    // which stays in the map as it does for the first clip under the cloud source.
    std::vector<std::pair<Uuid, double>> want;
  } rows[] = {
      {EmbeddingSource::local,
       {{both.id(), 1.0}, {localOnly.id(), HybridScoring::cosineSimilarity(query, localOnly.insights.embedding)},
        {shortCloud.id(), 1.0}}},
      {EmbeddingSource::cloud, {{both.id(), 0.0}}},
      // The cloud vector of the wrong length is skipped; the local one is not tried instead.
      {EmbeddingSource::preferCloud,
       {{both.id(), 0.0}, {localOnly.id(), HybridScoring::cosineSimilarity(query, localOnly.insights.embedding)}}},
  };
  for (const auto& r : rows) {
    const ScoreMap got = Service::cosineScores(r.source, query, clips);
    EXPECT_EQ(got, ScoreMap(r.want.begin(), r.want.end())) << static_cast<int>(r.source);
  }
  EXPECT_TRUE(Service::cosineScores(EmbeddingSource::local, {}, clips).empty());
  EXPECT_TRUE(Service::cosineScores(EmbeddingSource::local, query, {}).empty());
}

// An on-device embedder whose preload can be held open.
class HeldEmbedder final : public QueryEmbedding {
 public:
  // The empty vector is enough, since the tests using this embedder look at loading and never at a
  // query's cosine.
  std::vector<float> embed(const std::string&, std::stop_token) override { return {}; }
  bool isOnDevice() const override { return true; }
  void downloadModels(std::stop_token) override { ++downloads; }
  // Announces that it has been entered, then blocks for as long as hold is set. With hold at its
  // default of false it returns at once, so tests that need no pause can ignore it.
  void preload(std::stop_token) override {
    std::unique_lock lock(mutex);
    ++preloads;
    entered = true;
    changed.notify_all();
    // Waiting gives up the mutex, which lets waitEntered and letGo take it. The predicate covers
    // spurious wake-ups and a letGo that came first.
    changed.wait(lock, [&] { return !hold; });
  }
  void release() override { ++releases; }

  // The flag is never reset, so this waits only for the first preload. After that it returns
  // immediately.
  void waitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void letGo() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by the mutex once threads run. Tests set hold without it, which is sound only because
  // they do so before starting the thread that preloads.
  bool hold = false, entered = false;
  // Atomic because the tests read them without taking the mutex, and downloads and releases are
  // counted without it too.
  std::atomic<int> downloads = 0, preloads = 0, releases = 0;
};

// These identifiers also appear in the log lines the tests count, so a change here must be carried
// into those strings.
constexpr const char* kWriter = "tiny/writer";
constexpr const char* kExtractor = "tiny/extractor";
// SetUp does not serve this one. The test that uses the service's own embedder adds it.
constexpr const char* kEmbedder = "tiny/embedder";

// Each test gets a fresh hub, log and held embedder, while the tiny checkpoints are written once
// for the suite. Tests follow the work mainly through log lines and the embedder's counters.
class SearchServiceWarmupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new lm::testing::TempFolder();
    lm::testing::writeTinyVlm(*models_ / "vlm");
    lm::testing::writeTinyEmbeddingModel(*models_ / "embedder");
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  // Both identifiers point at the same checkpoint folder, yet they count as two models, so each
  // shows its own load in the log.
  void SetUp() override {
    served_.serve(kWriter, models_->path() / "vlm");
    served_.serve(kExtractor, models_->path() / "vlm");
  }

  // Builds a service on the held embedder, with a null writer so that the on-device ones are
  // built. Passing the writer's identifier as extractorId puts both roles on one model.
  std::unique_ptr<Service> service(std::string extractorId = kExtractor) {
    auto c = Service::Configuration::application();
    c.responderConfiguration.modelIdentifier = kWriter;
    c.queryExtractorModelIdentifier = std::move(extractorId);
    Service::Environment environment;
    // A plain pointer into the fixture, and the downloader factory below captures the fixture too.
    // The service must therefore not outlive the test, which holds because each test keeps it in a
    // local.
    environment.loader = &served_.loader();
    environment.makeDownloader = [this] { return served_.downloader(); };
    return std::make_unique<Service>(c, embedder_, nullptr, log_, environment);
  }

  // Counts matching info lines since the test began. The log is never cleared, so a second load
  // shows as 2, not 1.
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& line : log_->texts(Level::info)) n += line.starts_with(prefix);
    return n;
  }

  static lm::testing::TempFolder* models_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<HeldEmbedder> embedder_ = std::make_shared<HeldEmbedder>();
  testing::ServedModels served_;
};

lm::testing::TempFolder* SearchServiceWarmupTest::models_ = nullptr;

// The first warm-up is held inside the embedder's preload while a second one starts. Both must
// succeed on a single load of each model and a single pair of stage reports.
TEST_F(SearchServiceWarmupTest, ConcurrentLoadingWarmupsLoadEachModelOnce) {
  auto s = service();
  std::vector<Kind> stages;
  // The same callback goes to both threads, so the vector needs a lock.
  std::mutex stagesMutex;
  const auto progress = [&](const SearchStage& st) {
    std::lock_guard lock(stagesMutex);
    stages.push_back(st.kind());
  };
  // Must be set before the first thread starts, or the preload could pass through before the
  // second warm-up begins.
  embedder_->hold = true;
  bool second = false;
  std::jthread first([&] { EXPECT_TRUE(s->warmUp(progress, Service::WarmupMode::load)); });
  embedder_->waitEntered();  // the first warm-up is under way
  std::jthread other([&] { second = s->warmUp(progress, Service::WarmupMode::load); });
  // Whether the second comes to wait for the first or finds it done, nothing loads twice.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  embedder_->letGo();
  // Both joins come before the reads below, which makes it sound to read the plain bool and the
  // stages without a lock.
  first.join();
  other.join();
  EXPECT_TRUE(second);
  EXPECT_TRUE(s->isWarm());
  EXPECT_EQ(count("Loading search LLM (tiny/writer)"), 1u);
  EXPECT_EQ(count("[QueryExtractor] Loading tiny/extractor"), 1u);
  EXPECT_EQ(embedder_->preloads.load(), 1);
  // Two calls shared this callback, yet there is one start and one completion: the second call
  // reported nothing of its own.
  EXPECT_THAT(stages, ElementsAre(Kind::warmupStart, Kind::warmupComplete));
  EXPECT_EQ(count("[Chat] Warmup started"), 1u);
  EXPECT_EQ(count("[Chat] Warmup complete"), 1u);

  // Warm: no report, no load.
  stages.clear();
  EXPECT_TRUE(s->warmUp(progress, Service::WarmupMode::load));
  // A warm service answers true even to a download-only request and fetches nothing, as the
  // missing log line confirms.
  EXPECT_TRUE(s->warmUp(progress, Service::WarmupMode::downloadOnly));
  EXPECT_TRUE(stages.empty());
  EXPECT_EQ(count("Downloading search LLM assets: "), 0u);

  // After an unload the next warm-up loads again.
  s->unloadModels();
  EXPECT_FALSE(s->isWarm());
  // The unload also removes the writer from the loader's cache, so the next warm-up has to load it
  // again.
  EXPECT_FALSE(served_.loader().isCached(kWriter));
  EXPECT_EQ(embedder_->releases.load(), 1);
  EXPECT_TRUE(s->warmUp(nullptr, Service::WarmupMode::load));
  EXPECT_EQ(count("Loading search LLM (tiny/writer)"), 2u);
}

// The writer is loaded first under the same identifier, so the extractor finds the model in the
// loader's cache and logs no load.
TEST_F(SearchServiceWarmupTest, TheExtractorOnTheWritersModelIsServedFromTheCache) {
  auto s = service(kWriter);
  EXPECT_TRUE(s->warmUp(nullptr, Service::WarmupMode::load));
  EXPECT_EQ(count("Loading search LLM (tiny/writer)"), 1u);
  EXPECT_EQ(count("[QueryExtractor] Loading"), 0u);
}

// The result tells whether the service is warm, not whether the fetch worked, so it is false here
// although everything succeeded.
TEST_F(SearchServiceWarmupTest, DownloadOnlyFetchesAndLeavesTheServiceCold) {
  auto s = service();
  std::vector<Kind> stages;
  EXPECT_FALSE(s->warmUp([&](const SearchStage& st) { stages.push_back(st.kind()); }, Service::WarmupMode::downloadOnly));
  EXPECT_FALSE(s->isWarm());
  // Download-only mode ends with an extra done stage, which the loading warm-up above does not
  // report.
  EXPECT_THAT(stages, ElementsAre(Kind::warmupStart, Kind::warmupComplete, Kind::done));
  EXPECT_TRUE(ModelHub::isModelDownloadedIn(served_.cacheRoot(), kWriter));
  EXPECT_TRUE(ModelHub::isModelDownloadedIn(served_.cacheRoot(), kExtractor));
  // The files are on disk, as the two checks above show, but no model has been brought into
  // memory.
  EXPECT_FALSE(served_.loader().isCached(kWriter));
  EXPECT_EQ(count("Loading search LLM"), 0u);
  EXPECT_EQ(log_->texts(Level::info).back(), "[Chat] Done");
  // At least one, since a download may log its progress more than once.
  EXPECT_GE(count("Downloading search LLM assets: "), 1u);
  EXPECT_EQ(embedder_->downloads.load(), 1);
  EXPECT_EQ(embedder_->preloads.load(), 0);
  EXPECT_TRUE(log_->texts(Level::warning).empty());

  // A second download-only warm-up fetches again; it stores no task.
  EXPECT_FALSE(s->warmUp(nullptr, Service::WarmupMode::downloadOnly));
  EXPECT_EQ(embedder_->downloads.load(), 2);
}

// The hub serves neither model. Each failure must end as a warning, an error stage or a fallback
// value, and no exception may reach the caller.
TEST_F(SearchServiceWarmupTest, FailuresAreLoggedNeverThrown) {
  auto c = Service::Configuration::application();
  c.responderConfiguration.modelIdentifier = "tiny/not-served";
  c.queryExtractorModelIdentifier = "tiny/not-served";
  // Without an embedder only the writer and the extractor can warn, which is what makes the exact
  // count of two below possible.
  c.enableEmbeddings = false;
  Service::Environment environment;
  environment.loader = &served_.loader();
  environment.makeDownloader = [this] { return served_.downloader(); };
  Service s(c, nullptr, nullptr, log_, environment);

  EXPECT_FALSE(s.warmUp(nullptr, Service::WarmupMode::downloadOnly));
  const auto fetchWarnings = log_->texts(Level::warning);
  // The second warning shows that a failed writer download does not stop the extractor's. The size
  // is asserted because the next lines index the vector.
  ASSERT_EQ(fetchWarnings.size(), 2u);
  EXPECT_THAT(fetchWarnings[0], ::testing::StartsWith("Search LLM download failed: "));
  EXPECT_THAT(fetchWarnings[1], ::testing::StartsWith("[QueryExtractor] Download failed: "));

  // Keeps whole stages and not just their kinds, because the error text is checked too.
  std::vector<SearchStage> stages;
  EXPECT_FALSE(s.warmUp([&](const SearchStage& st) { stages.push_back(st); }, Service::WarmupMode::load));
  EXPECT_FALSE(s.isWarm());
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_EQ(stages[1].kind(), Kind::error);
  EXPECT_EQ(stages[1].text(), "Warmup failed");
  EXPECT_EQ(log_->texts(Level::info).back(), "[Chat] Error: Warmup failed");
  EXPECT_THAT(log_->texts(Level::warning).back(), ::testing::StartsWith("Search warm-up failed: "));

  // The extractor cannot be had: the raw query, retrieve, no lists, no filter.
  EXPECT_EQ(s.analyzeQuery("surf at dawn"), (Service::QueryAnalysis{"surf at dawn", "retrieve", {}, {}, false}));
  EXPECT_THAT(log_->texts(Level::warning).back(), ::testing::StartsWith("[QueryExtractor] Failed: "));
  EXPECT_THAT(log_->texts(Level::warning).back(), ::testing::EndsWith("; using raw query"));
}

// An unload that arrives in mid-warm-up has to win: the warm-up, when it finishes later, may not
// mark the service warm.
TEST_F(SearchServiceWarmupTest, AnUnloadDuringAWarmupLeavesTheServiceCold) {
  auto s = service();
  embedder_->hold = true;
  // Starts as true, so the false expected below can only have come from warmUp.
  bool result = true;
  std::jthread warming([&] { result = s->warmUp(nullptr, Service::WarmupMode::load); });
  embedder_->waitEntered();  // the answer and extractor models are loaded by now
  // Must return while the preload is still blocked. If it waited for the warm-up, the test would
  // hang, since letGo comes only afterwards.
  s->unloadModels();
  embedder_->letGo();
  warming.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(s->isWarm());
  // And the next warm-up loads again.
  EXPECT_TRUE(s->warmUp(nullptr, Service::WarmupMode::load));
  // One load belongs to the interrupted warm-up and one to the repeat. The repeat does not block,
  // because letGo cleared hold for good.
  EXPECT_EQ(count("Loading search LLM (tiny/writer)"), 2u);
}

// The service's own embedder on the tiny Qwen3 embedding checkpoint, with the tiny VLM as its
// vision model: fetched by a download-only warm-up, loaded once by a loading one, dropped by an
// unload; an embedding model that cannot be had leaves the warm-up warm and the query unembedded.
TEST_F(SearchServiceWarmupTest, TheOwnOnDeviceEmbedderOnTheTinyQwen3Checkpoint) {
  served_.serve(kEmbedder, models_->path() / "embedder");
  // The writer, the extractor and the embedder's vision model share one served identifier, so only
  // the embedding model changes between the two services.
  const auto make = [&](std::string embeddingModel) {
    auto c = Service::Configuration::application();
    c.responderConfiguration.modelIdentifier = kWriter;
    c.queryExtractorModelIdentifier = kWriter;
    c.embeddingConfiguration.modelIdentifier = kWriter;
    c.embeddingConfiguration.embeddingModelIdentifier = std::move(embeddingModel);
    Service::Environment environment;
    environment.loader = &served_.loader();
    environment.makeDownloader = [this] { return served_.downloader(); };
    // The null embedder makes the service build its own from the embedding configuration, in place
    // of the fixture's held one.
    return std::make_unique<Service>(c, nullptr, nullptr, log_, environment);
  };

  auto s = make(kEmbedder);
  ASSERT_TRUE(s->embedder() && s->embedder()->isOnDevice());
  EXPECT_FALSE(s->warmUp(nullptr, Service::WarmupMode::downloadOnly));
  EXPECT_TRUE(ModelHub::isModelDownloadedIn(served_.cacheRoot(), kEmbedder));
  EXPECT_EQ(count("Loading embedding model ("), 0u);
  EXPECT_TRUE(log_->texts(Level::warning).empty());

  EXPECT_TRUE(s->warmUp(nullptr, Service::WarmupMode::load));
  EXPECT_EQ(count("Loading embedding model (tiny/embedder)"), 1u);
  const std::vector<float> query = s->embedder()->embed("surf at dawn", {});
  // Asserted because an embedder that cannot load its model returns an empty vector, as the end of
  // this test shows.
  ASSERT_EQ(query.size(), 64u);
  double norm = 0;
  for (const float x : query) norm += double{x} * x;
  EXPECT_NEAR(norm, 1.0, 1e-4);  // the search preset normalises
  // Blank text yields no vector, not an error, and does not cause another load.
  EXPECT_TRUE(s->embedder()->embed(" \n ", {}).empty());
  EXPECT_EQ(count("Loading embedding model ("), 1u);  // the preloaded model serves the query
  // A query vector, not a stored document's: the two prefixes differ.
  auto& own = *dynamic_cast<OnDeviceQueryEmbedder&>(*s->embedder()).service();
  EXPECT_NE(query, own.generateDocumentEmbedding("surf at dawn"));

  s->unloadModels();
  // The embedder loads its model on demand after the unload and must give exactly the same vector.
  // The count of 2 below confirms the reload.
  EXPECT_EQ(s->embedder()->embed("surf at dawn", {}), query);
  EXPECT_EQ(count("Loading embedding model ("), 2u);

  // Unlike a missing writer, which fails the whole warm-up, a missing embedding model costs only a
  // warning. The service becomes warm and a query simply gets an empty vector.
  auto absent = make("tiny/absent");
  EXPECT_TRUE(absent->warmUp(nullptr, Service::WarmupMode::load));
  EXPECT_THAT(log_->texts(Level::warning), Contains(StartsWith("Embedding model warm-up failed: ")));
  EXPECT_TRUE(absent->embedder()->embed("surf at dawn", {}).empty());
}

}  // namespace
}  // namespace vantorel::catalogkit
