// The search service's parts, its per-clip cosines and the readiness of its models.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "catalogkit/models/prompts.h"
#include "catalogkit/models/resource_governor.h"
#include "catalogkit/models/shared_vlm_loader.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/search/on_device_query_embedder.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {

namespace {

// NaN is tested by itself because every comparison with it is false, so "v < 0" alone would let it
// through into the scores.
double nonNegative(double v) { return std::isnan(v) || v < 0 ? 0 : v; }

}  // namespace

// Raises values that are too low and leaves high ones alone. maxResults must be settled before
// rerankerCandidateCount, which may not be below it: with 20 results, a candidate count of 10
// becomes 20, and with both at 0 both become 1.
HybridSearchService::Configuration HybridSearchService::Configuration::clamped(Configuration given) {
  Configuration c = std::move(given);
  c.maxResults = std::max(c.maxResults, 1);
  c.lexicalWeight = nonNegative(c.lexicalWeight);
  c.vectorWeight = nonNegative(c.vectorWeight);
  c.minimumScore = nonNegative(c.minimumScore);
  c.maxResponseCandidates = std::max(c.maxResponseCandidates, 1);
  c.maxHistoryMessages = std::max(c.maxHistoryMessages, 0);
  c.maxSectionResults = std::max(c.maxSectionResults, 0);
  c.rerankerCandidateCount = std::max(c.rerankerCandidateCount, c.maxResults);
  c.rerankerMinScore = nonNegative(c.rerankerMinScore);
  return c;
}

// The two weights add up to 0.8, so that is the highest fused score a clip can reach, when it is
// best by keywords and by vector.
HybridSearchService::Configuration HybridSearchService::Configuration::application() {
  Configuration c;
  c.maxResults = 20;
  c.lexicalWeight = 0.15;
  c.vectorWeight = 0.65;
  c.minimumScore = 0.3;
  c.maxResponseCandidates = 12;
  c.maxHistoryMessages = 8;
  c.enableEmbeddings = true;
  c.enableLLMResponder = true;
  c.embeddingConfiguration = MLXDescriptionService::Configuration::searchPreset();
  // Filled by position, so the values must follow the order of the fields. The prompts are
  // neighbouring texts, and swapping two of them would still compile.
  c.responderConfiguration = {"mlx-community/gemma-4-e4b-it-8bit",
                              "main",
                              0.4f,
                              0.8f,
                              3000,
                              1.0f,
                              Prompts::directorSystemPrompt(),
                              Prompts::summarizerSystemPrompt(),
                              Prompts::intentSystemPrompt(),
                              Prompts::clarifierPrompt(),
                              true,
                              220};
  c.maxSectionResults = 20;
  c.embeddingSource = EmbeddingSource::preferCloud;
  // While this is false the constructor creates no reranker unasked, and even one given in the
  // environment is not used; the reranker values below then have no effect on reranking.
  c.enableReranker = false;
  c.rerankerConfiguration = RerankerService::Configuration::defaults();
  c.rerankerCandidateCount = 40;
  c.rerankerMinScore = 0.35;
  c.queryExtractorModelIdentifier = "mlx-community/gemma-4-e4b-it-8bit";
  return clamped(std::move(c));
}

// An empty environment means the shared loader and governor, and the parts this class builds for
// itself.
HybridSearchService::HybridSearchService(Configuration configuration, std::shared_ptr<QueryEmbedding> embedder,
                                         std::shared_ptr<SearchResponseGenerating> answerWriter,
                                         std::shared_ptr<const Logging> logger)
    : HybridSearchService(std::move(configuration), std::move(embedder), std::move(answerWriter), std::move(logger),
                          Environment{}) {}

// Decides which parts exist. A part passed in comes before one built here, and directorAgent_,
// retrievalAgent_, embedder_ and reranker_ may stay null, so code using them must test first. The
// clarifier and the query extractor are always created.
HybridSearchService::HybridSearchService(Configuration configuration, std::shared_ptr<QueryEmbedding> embedder,
                                         std::shared_ptr<SearchResponseGenerating> answerWriter,
                                         std::shared_ptr<const Logging> logger, Environment environment)
    : configuration_(std::move(configuration)),
      logger_(logger ? std::move(logger) : std::make_shared<Logger>()),
      environment_(std::move(environment)),
      searchModelId_(configuration_.responderConfiguration.modelIdentifier) {
  embedder_ = std::move(embedder);
  // An embedder passed in is kept even when embeddings are switched off; the switch only governs
  // whether one is built.
  if (!embedder_ && configuration_.enableEmbeddings) {
    if (environment_.makeOnDeviceEmbedder) {
      embedder_ = environment_.makeOnDeviceEmbedder(configuration_.embeddingConfiguration, logger_);
    } else {
      DescriptionServiceEnvironment described;
      described.visionLoader = environment_.loader;
      described.governor = environment_.governor;
      described.makeDownloader = environment_.makeDownloader;
      embedder_ = std::make_shared<OnDeviceQueryEmbedder>(std::make_shared<MLXDescriptionService>(
          configuration_.embeddingConfiguration, logger_, nullptr, std::move(described)));
    }
  }

  const SearchLLMResponder::Environment writerEnvironment{environment_.loader, environment_.makeDownloader, nullptr,
                                                          nullptr};
  // One given writer serves both roles, so it is copied into the first member and moved only into
  // the second.
  if (answerWriter) {
    directorAgent_ = answerWriter;
    retrievalAgent_ = std::move(answerWriter);
  } else if (configuration_.enableLLMResponder) {
    directorAgent_ = std::make_shared<SearchLLMResponder>(configuration_.responderConfiguration, logger_,
                                                          SearchLLMResponder::Mode::director, writerEnvironment);
    // The summarizer works on its own copy, so replacing the system prompt leaves the director's
    // prompt as it was. Both keep the same model identifier, which fetchModels relies on.
    SearchLLMResponder::Configuration summarizer = configuration_.responderConfiguration;
    summarizer.systemPrompt = summarizer.summarizerPrompt;
    retrievalAgent_ = std::make_shared<SearchLLMResponder>(std::move(summarizer), logger_,
                                                           SearchLLMResponder::Mode::summarizer, writerEnvironment);
  }
  clarifierAgent_ = std::make_shared<ClarifierAgent>(configuration_.responderConfiguration.clarifierPrompt);
  if (configuration_.enableReranker) {
    reranker_ = environment_.reranker
                    ? environment_.reranker
                    : std::make_shared<RerankerServiceReranking>(std::make_shared<RerankerService>(
                          configuration_.rerankerConfiguration, logger_,
                          RerankerService::Environment{environment_.loader, environment_.makeDownloader}));
  }
  // Takes over the responder's settings and changes only the model, so a change to those settings
  // reaches query extraction too.
  SearchLLMResponder::Configuration extractor = configuration_.responderConfiguration;
  extractor.modelIdentifier = configuration_.queryExtractorModelIdentifier;
  queryExtractor_ = std::make_shared<QueryExtractor>(
      std::move(extractor), logger_, QueryExtractor::Environment{environment_.loader, environment_.makeDownloader, environment_.extractorGeneration});
}

// Loading and evicting must both go through this accessor; with an injected loader, calling the
// shared one directly would address a different instance.
SharedVLMLoader& HybridSearchService::loader() const {
  return environment_.loader ? *environment_.loader : SharedVLMLoader::shared();
}

MLXResourceGovernor& HybridSearchService::governor() const {
  return environment_.governor ? *environment_.governor : MLXResourceGovernor::shared();
}

// A clip whose vector is empty or of another length is left out of the map, which differs from a
// clip with a low score. With a duplicate id the later clip's cosine wins.
ScoreMap HybridSearchService::cosineScores(EmbeddingSource source, std::span<const float> queryVector,
                                           std::span<const VideoAsset> clips) {
  ScoreMap scores;
  if (queryVector.empty()) return scores;
  // The cosines in runs on the shared pool (a scan of every vector shares out over cores), then
  // the map in clip order.
  std::vector<std::optional<double>> cosines(clips.size());
  const auto cosineRun = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const auto& vector = vectorBySource(source, clips[i].insights.embedding, clips[i].insights.cloudEmbedding);
      if (vector.empty() || vector.size() != queryVector.size()) continue;
      cosines[i] = HybridScoring::cosineSimilarity(queryVector, vector);
    }
  };
  // Up to 1024 clips are scored on the calling thread. 3000 clips make three tasks, of 1024, 1024
  // and 952.
  constexpr std::size_t kRun = 1024;
  if (clips.size() <= kRun) {
    cosineRun(0, clips.size());
  } else {
    TaskGroup<void> group;
    for (std::size_t begin = 0; begin < clips.size(); begin += kRun) {
      group.spawn([&cosineRun, begin, end = std::min(clips.size(), begin + kRun)] { cosineRun(begin, end); });
    }
    // The tasks hold references to locals of this call, and the map below is filled from their
    // slots, so nothing may go on before all have ended.
    group.waitAll();
  }
  // The map is written by this thread alone, after the parallel part; the tasks touch only their
  // own slots and need no lock.
  for (std::size_t i = 0; i < clips.size(); ++i) {
    if (cosines[i]) scores[clips[i].id()] = *cosines[i];
  }
  return scores;
}

ScoreMap HybridSearchService::cosineScores(std::span<const float> queryVector,
                                           std::span<const VideoAsset> clips) const {
  return cosineScores(configuration_.embeddingSource, queryVector, clips);
}

// Runs the callback on the calling thread. The warm-up code calls this without holding
// warmupMutex_, so a callback may ask isWarm without blocking itself.
void HybridSearchService::stage(const SearchStage& s, const ProgressCallback& progress) const {
  logger_->info(s.logLine());
  if (progress) progress(s);
}

bool HybridSearchService::isWarm() const {
  std::lock_guard lock(warmupMutex_);
  return didWarmup_;
}

// Gets the models without marking the service as warm. Unlike loadModels it catches nothing, so an
// exception from a fetch reaches the caller and the two final stages are not reported.
void HybridSearchService::fetchModels(const ProgressCallback& progress) const {
  if (const auto* writer = dynamic_cast<const SearchLLMResponder*>(directorAgent_.get())) {
    writer->fetchModel();
  } else if (const auto* summarizer = dynamic_cast<const SearchLLMResponder*>(retrievalAgent_.get())) {
    summarizer->fetchModel();
  }
  queryExtractor_->fetchModel();
  // An embedder that does not run on the device has no local model to get, so it is passed over
  // here, in loadModels and in unloadModels.
  if (embedder_ && embedder_->isOnDevice()) embedder_->downloadModels({});
  if (reranker_) {
    stage(SearchStage::reranking(), progress);
    reranker_->prepare();
  }
  stage(SearchStage::warmupComplete(), progress);
  stage(SearchStage::done(), progress);
}

// Turns failure into false, so that warmUp still reaches finishWarmup and frees its waiters. The
// first exception ends the sequence, and models later in the order are not tried.
bool HybridSearchService::loadModels() const {
  try {
    // The writers' shared pointers keep them alive for a flight that outlives this call.
    for (const auto& agent : {directorAgent_, retrievalAgent_}) {
      // The cast gives null for an absent agent or another kind of writer, and both are skipped.
      if (auto writer = std::dynamic_pointer_cast<SearchLLMResponder>(agent)) {
        loader().container(writer->configuration().modelIdentifier, nullptr,
                           [writer](std::stop_token stop) { return writer->loadModel(std::move(stop)); });
      }
    }
    // The extractor is captured by value for the same reason as the writers: a load still running
    // must not outlive it.
    loader().container(queryExtractor_->configuration().modelIdentifier, nullptr,
                       [extractor = queryExtractor_](std::stop_token stop) { return extractor->loadModel(std::move(stop)); });
    if (embedder_ && embedder_->isOnDevice()) embedder_->preload({});
    if (reranker_) reranker_->ensureModelLoaded();
    return true;
  } catch (const std::exception& e) {
    logger_->warning(std::string("Search warm-up failed: ") + e.what());
    return false;
  }
}

// At most one load runs at a time. A caller that finds one running waits for it, whatever its own
// mode, and returns its outcome; a warm service returns at once. The result says whether the
// service is warm, not whether this call did the work.
bool HybridSearchService::warmUp(const ProgressCallback& progress, WarmupMode mode) {
  std::shared_ptr<WarmupTask> running;
  std::shared_ptr<WarmupTask> mine;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(warmupMutex_);
    if (didWarmup_) return true;
    if (warmupTask_) {
      running = warmupTask_;
    } else if (mode == WarmupMode::load) {
      // The task is registered under the same lock that found none, so two callers cannot both
      // start a load.
      mine = std::make_shared<WarmupTask>();
      warmupTask_ = mine;
      // Remembers the unload count from before the load. If it is 3 here and an unload makes it 4
      // meanwhile, finishWarmup sees the difference and leaves the service cold.
      generation = unloadGeneration_;
    }
  }
  if (running) {
    std::unique_lock taskLock(running->mutex);
    // The condition covers early wake-ups and also a load that finished before this wait began,
    // when no further notice would come.
    running->finished.wait(taskLock, [&] { return running->done; });
    // Released before warmupMutex_ is taken, so the two locks are never held together and cannot
    // block each other in opposite orders.
    taskLock.unlock();
    std::lock_guard lock(warmupMutex_);
    return didWarmup_;
  }
  stage(SearchStage::warmupStart(), progress);
  // Must return before finishWarmup, because in this mode no task was created and "mine" is null.
  // The result is false since the models are fetched but not loaded.
  if (mode == WarmupMode::downloadOnly) {
    fetchModels(progress);
    return false;
  }
  // The load runs before finishWarmup takes any lock, so isWarm and unloadModels do not have to
  // wait for it.
  finishWarmup(loadModels(), generation, mine, progress);
  std::lock_guard lock(warmupMutex_);
  return didWarmup_;
}

// The order serves the waiters: didWarmup_ is settled first and the task marked done last, so
// whoever wakes reads the final outcome. The task must not be null.
void HybridSearchService::finishWarmup(bool success, std::uint64_t generation, const std::shared_ptr<WarmupTask>& task,
                                       const ProgressCallback& progress) {
  {
    std::lock_guard lock(warmupMutex_);
    // Clearing the slot lets a later call try again after a failed load.
    if (warmupTask_ == task) warmupTask_.reset();
    // An unload while the models loaded dropped them again: the service stays cold.
    didWarmup_ = success && generation == unloadGeneration_;
  }
  if (success) {
    stage(SearchStage::warmupComplete(), progress);
  } else {
    stage(SearchStage::error("Warmup failed"), progress);
  }
  {
    // Set under the task's mutex; otherwise a waiter could test the flag, miss the notice sent
    // just then and sleep on.
    std::lock_guard taskLock(task->mutex);
    task->done = true;
  }
  task->finished.notify_all();
}

// Raises the count even when the service is cold, since a load may be under way that must not end
// as warm. The lock is taken only after the evictions, so it is not held while they run.
void HybridSearchService::unloadModels() {
  loader().evict(searchModelId_);
  if (embedder_ && embedder_->isOnDevice()) embedder_->release();
  if (reranker_) loader().evict(reranker_->modelIdentifier());
  std::lock_guard lock(warmupMutex_);
  didWarmup_ = false;
  ++unloadGeneration_;
}

// A failed extraction does not fail the analysis: the raw query is used with the retrieve intent
// and no paraphrases, sub-queries or filters.
HybridSearchService::QueryAnalysis HybridSearchService::analyzeQuery(const std::string& query,
                                                                     std::stop_token stop) const {
  QueryExtraction extraction;
  try {
    extraction = queryExtractor_->extract(query, {}, false, std::move(stop));
  } catch (const std::exception& e) {
    logger_->warning(std::string("[QueryExtractor] Failed: ") + e.what() + "; using raw query");
    extraction = QueryExtraction{query, SearchIntent::retrieve, false, {}, {}, {}, std::nullopt};
  }
  // Filters that are present but empty do not count; at least a category or one duration limit
  // must be set.
  const bool filtered = extraction.filters && (!extraction.filters->categories.empty() ||
                                               extraction.filters->minDuration || extraction.filters->maxDuration);
  return {extraction.retrievalQuery, toRaw(extraction.intent), extraction.paraphrases, extraction.subQueries, filtered};
}

}  // namespace vantorel::catalogkit
