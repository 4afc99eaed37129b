#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/reranker_service.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/clarifier_agent.h"
#include "catalogkit/search/query_embedding.h"
#include "catalogkit/search/query_extractor.h"
#include "catalogkit/search/search_llm_responder.h"
#include "catalogkit/search/search_reranking.h"
#include "catalogkit/search/search_stage.h"
#include "catalogkit/search/search_types.h"
#include "catalogkit/search/section_search_result.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/uuid.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

class MLXResourceGovernor;
class SharedVLMLoader;

// The search service: answers chat and search messages over the library, with its models made
// ready ahead of use and released again. Thread-safe: its parts are immutable after
// construction except the warm-up state, which one mutex guards.
class HybridSearchService {
 public:
  // The service's settings. A plain value; only clamped() clamps.
  struct Configuration {
    int maxResults = 1;
    double lexicalWeight = 0;
    double vectorWeight = 0;
    double minimumScore = 0;
    int maxResponseCandidates = 1;
    int maxHistoryMessages = 0;
    bool enableEmbeddings = false;
    bool enableLLMResponder = false;
    MLXDescriptionService::Configuration embeddingConfiguration;
    SearchLLMResponder::Configuration responderConfiguration;
    int maxSectionResults = 0;
    EmbeddingSource embeddingSource = EmbeddingSource::local;
    bool enableReranker = false;
    RerankerService::Configuration rerankerConfiguration;
    int rerankerCandidateCount = 1;
    double rerankerMinScore = 0;
    std::string queryExtractorModelIdentifier;

    // The initialiser: counts of at least 1 (history and sections at least 0), weights and
    // scores that are negative or NaN made 0, and at least maxResults reranker candidates.
    static Configuration clamped(Configuration given);
    // What the application passes: 20 results, weights 0.15 and 0.65, minimum score 0.3, no
    // reranker, the search preset's embedder, the Gemma 4 E4B writer and extractor.
    static Configuration application();
  };

  // What the service uses of the outside world; tests substitute parts. Handed on to the
  // writers, the extractor and the reranker it builds.
  struct Environment {
    SharedVLMLoader* loader = nullptr;                    // null: SharedVLMLoader::shared()
    std::function<HubClientDownloader()> makeDownloader;  // null: ModelHub::makeHubClient
    // The on-device embedder of enableEmbeddings, built from embeddingConfiguration; null: an
    // OnDeviceQueryEmbedder over a description service of the search's own, on this loader,
    // downloader and governor.
    std::function<std::shared_ptr<QueryEmbedding>(const MLXDescriptionService::Configuration&,
                                                  std::shared_ptr<const Logging>)>
        makeOnDeviceEmbedder;
    // The reranker of enableReranker; null: the on-device RerankerService.
    std::shared_ptr<SearchReranking> reranker;
    MLXResourceGovernor* governor = nullptr;  // null: MLXResourceGovernor::shared()
    QueryExtractor::Generation extractorGeneration;  // null: the extractor's model
  };

  enum class WarmupMode { load, downloadOnly };
  using ProgressCallback = std::function<void(const SearchStage&)>;

  // The five results of analyzeQuery.
  struct QueryAnalysis {
    std::string retrievalQuery;
    std::string intent;  // "retrieve", "director" or "clarify"
    std::vector<std::string> paraphrases;
    std::vector<std::string> subQueries;
    bool hasFilters = false;  // a category, a minimum or a maximum duration applies
    friend bool operator==(const QueryAnalysis&, const QueryAnalysis&) = default;
  };

  // Builds the parts: the given embedder, else the on-device one when enableEmbeddings; the
  // given answer writer in both roles, else an on-device director and summarizer when
  // enableLLMResponder; the clarifier; the reranker when enableReranker; the extractor on
  // queryExtractorModelIdentifier. Loads nothing.
  HybridSearchService(Configuration configuration, std::shared_ptr<QueryEmbedding> embedder,
                      std::shared_ptr<SearchResponseGenerating> answerWriter, std::shared_ptr<const Logging> logger);
  HybridSearchService(Configuration configuration, std::shared_ptr<QueryEmbedding> embedder,
                      std::shared_ptr<SearchResponseGenerating> answerWriter, std::shared_ptr<const Logging> logger,
                      Environment environment);

  const Configuration& configuration() const { return configuration_; }
  const std::shared_ptr<const Logging>& logger() const { return logger_; }
  const std::shared_ptr<QueryEmbedding>& embedder() const { return embedder_; }
  const std::shared_ptr<SearchResponseGenerating>& directorAgent() const { return directorAgent_; }
  const std::shared_ptr<SearchResponseGenerating>& retrievalAgent() const { return retrievalAgent_; }
  const std::shared_ptr<ClarifierAgent>& clarifierAgent() const { return clarifierAgent_; }
  const std::shared_ptr<SearchReranking>& reranker() const { return reranker_; }
  const std::shared_ptr<QueryExtractor>& queryExtractor() const { return queryExtractor_; }
  const std::string& searchModelId() const { return searchModelId_; }

  // Each clip's cosine to the query vector (64-bit sums) with its vector by embeddingSource;
  // clips whose vector is empty or of another length are left out.
  static ScoreMap cosineScores(EmbeddingSource source, std::span<const float> queryVector,
                               std::span<const VideoAsset> clips);
  ScoreMap cosineScores(std::span<const float> queryVector, std::span<const VideoAsset> clips) const;

  // Makes the models ready; true when they are loaded. downloadOnly fetches them into the model
  // cache without loading and returns false (true at once when already warm). Concurrent
  // loading warm-ups share one: the later ones wait for it. Never throws.
  bool warmUp(const ProgressCallback& progress, WarmupMode mode);
  // Drops the answer model, the embedder's model and the reranker's from memory. A running
  // warm-up goes on, but leaves the service cold.
  void unloadModels();
  bool isWarm() const;

  // The extractor's plan of one message without history; its fallback when extraction fails.
  QueryAnalysis analyzeQuery(const std::string& query, std::stop_token stop = {}) const;

  // --- One chat message answered over the library
  enum class TurnMode { byIntent, director };  // director: an edit plan whatever the intent
  // The ranked clips (at most 20), scene sections (at most 20), the reply and, for an edit
  // plan, its beat references. Reads only the clips and sections handed in; never fails.
  HybridSearchResponse search(const std::string& message, const std::vector<VideoAsset>& assets,
                              const std::vector<CatalogStore::VideoSection>& storeSections,
                              const std::vector<SearchHistoryEntry>& history,
                              const std::vector<VideoAsset>& previousAssets,
                              const std::vector<SectionSearchResult>& previousSections, TurnMode mode,
                              const ProgressCallback& onStage,
                              const SearchResponseGenerating::PartialCallback& onPartial,
                              std::stop_token stop = {}) const;

  // What the scene-section stage of a turn is given.
  struct SectionStageInput {
    std::span<const float> queryVector;
    std::string retrievalQuery;
    std::span<const VideoAsset> filteredClips;
    std::span<const CatalogStore::VideoSection> storeSections;
    std::span<const VideoAsset> assets;
    std::span<const VideoAsset> resultClips;
    std::vector<std::string> negativeTerms;  // lower-cased, none blank
    bool rerank = false;
    std::optional<std::vector<SectionSearchResult>> reusedSections;
  };
  // Scored, cut, filtered and de-duplicated sections grouped by clip, with up to 20 guaranteed
  // sections of the best clips when the stored sections allow.
  std::vector<SectionSearchResult> sectionStage(const SectionStageInput& input, const ProgressCallback& onStage) const;

  // --- The director's "search_additional" tool over the turn's clips
  struct DirectoryResult {
    std::string text;
    std::vector<VideoAsset> clips;  // at most 10, best first
  };
  // The result text of one tool call; an error text for another tool or a query that is no
  // text.
  std::string executeTool(const std::string& name, const nlohmann::ordered_json& arguments,
                          std::span<const VideoAsset> clips, std::stop_token stop = {}) const;
  DirectoryResult directorySearch(const std::string& query, std::span<const VideoAsset> clips,
                                  std::stop_token stop = {}) const;

  using Intent = SearchIntent;
  // A director answer's beats block.
  using BeatSheet = catalogkit::BeatSheet;

  // A scene section scored by both signals before they are fused.
  struct RawCandidate {
    std::string key;
    VideoAsset asset;
    VideoAsset::AIInsights::SceneSegment segment;
    double cosine = 0;
    double lexical = 0;
  };

  // The scene sections of the clips scored against the query vector and text, best first, at
  // most `limit`; nothing without a query vector. Stored sections are used when there are any
  // (only those of the given clips), else the scenes inside the clips' insights. A section is a
  // candidate when its vector (by the configured source) has the query's length and a cosine of
  // at least 0; it is kept when its fused score reaches 0.4.
  static std::vector<SectionSearchResult> sectionCandidates(
      const Configuration& configuration, std::span<const float> queryVector,
      std::string_view queryText, std::span<const VideoAsset> clips,
      std::span<const CatalogStore::VideoSection> storedSections, std::size_t limit);

  // 3 for the phrase in the description, 2 in the title, then per query token 1 in the
  // description's tokens and 1.5 in the title's.
  static double sectionKeywordScore(std::string_view title, std::string_view description,
                                    std::string_view query);

  // Clip by clip: the groups by best section score, each group's sections by start time.
  static std::vector<SectionSearchResult> orderSectionsByClip(std::vector<SectionSearchResult> results);

  static std::unordered_map<Uuid, std::vector<CatalogStore::VideoSection>> sectionsByVideo(
      std::span<const CatalogStore::VideoSection> sections);

  // lexicalWeight x keyword / lexicalDivisor + vectorWeight x max(cosine, 0) / vectorDivisor per
  // clip, in clip order; scores of 0 or less are left out.
  // The same as positions into `clips` with their scores, copying no clip.
  static std::vector<std::pair<std::size_t, double>> fusedScorePositions(const Configuration& configuration,
                                                                         std::span<const VideoAsset> clips,
                                                                         const ScoreMap& keywordScores,
                                                                         const ScoreMap& cosineScores,
                                                                         double lexicalDivisor, double vectorDivisor);
  static std::vector<ScoredClip> fusedScores(const Configuration& configuration,
                                             std::span<const VideoAsset> clips,
                                             const ScoreMap& keywordScores,
                                             const ScoreMap& cosineScores, double lexicalDivisor,
                                             double vectorDivisor);

  // The element-wise mean of the non-empty vectors (32-bit sums); a vector whose length differs
  // from the first one's adds nothing but still counts. Empty when no vector has elements.
  static std::vector<float> meanVector(std::span<const std::vector<float>> vectors);

  // A request for video-game footage: a game title, "gameplay", "gaming" or "game footage".
  static bool isGamingQuery(std::string_view text);
  // A clip whose file or folder name holds a game title.
  static bool isGamingClip(const VideoAsset& clip);

  // The lower-cased words of a query: split at every character that is no letter or number,
  // pieces of one character dropped, duplicates kept.
  static std::vector<std::string> queryWords(std::string_view text);

  // --- Result lines
  // "- file | category | compact duration | first 6 tags | summary cut to 180 characters".
  static std::string compactClipLine(const VideoAsset& clip);
  // Count, clips per category, the span of known durations and of indexing months ("MMM yyyy"
  // in the POSIX locale and the user's time zone); nothing for no clips.
  static std::optional<std::string> resultOverviewLine(std::span<const VideoAsset> clips);
  // The same with the months in the time zone of an identifier ("Europe/Berlin").
  static std::optional<std::string> resultOverviewLine(std::span<const VideoAsset> clips,
                                                       std::string_view timeZoneId);

  // --- Beat references of a director answer, read from its text alone (no model, no catalog;
  // references are not checked against the library).
  struct BeatExtraction {
    std::string displayText;  // the answer without its beats block; a reasoning block stays
    std::vector<BeatRef> beats;
    friend bool operator==(const BeatExtraction&, const BeatExtraction&) = default;
  };
  // In order, the first that yields a beat: the last fenced JSON block, the last bare
  // {"beats" object, numbered "n. ... (Label): ref" lines, then "## Beat Sheet" labels paired with
  // "## Recommended Clips" entries. Without beats the text comes back unchanged.
  static BeatExtraction extractBeatRefs(std::string_view answer);
  static std::vector<BeatRef> parseNumberedBeatLines(std::string_view text);
  static std::vector<BeatRef> parseBeatSheetSections(std::string_view text);
  // The reasoning, a blank line and the trimmed prose; the trimmed prose alone without reasoning.
  static std::string joinReasoningAndProse(std::string_view prose, std::string_view reasoning);

 private:
  // One loading warm-up that later callers wait for.
  struct WarmupTask {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;  // guarded by mutex
  };

  SharedVLMLoader& loader() const;
  MLXResourceGovernor& governor() const;
  std::vector<float> queryVector(const std::vector<std::string>& texts, std::stop_token stop) const;
  bool loadModels() const;
  void fetchModels(const ProgressCallback& progress) const;
  void finishWarmup(bool success, std::uint64_t generation, const std::shared_ptr<WarmupTask>& task,
                    const ProgressCallback& progress);
  void stage(const SearchStage& s, const ProgressCallback& progress) const;

  const Configuration configuration_;
  const std::shared_ptr<const Logging> logger_;
  const Environment environment_;
  std::shared_ptr<QueryEmbedding> embedder_;
  std::shared_ptr<SearchResponseGenerating> directorAgent_;
  std::shared_ptr<SearchResponseGenerating> retrievalAgent_;
  std::shared_ptr<ClarifierAgent> clarifierAgent_;
  std::shared_ptr<SearchReranking> reranker_;
  std::shared_ptr<QueryExtractor> queryExtractor_;
  std::string searchModelId_;

  // --- The following fields are protected by warmupMutex_
  mutable std::mutex warmupMutex_;
  std::shared_ptr<WarmupTask> warmupTask_;
  bool didWarmup_ = false;
  // Counts unloads, so that a warm-up that ends after one leaves the service cold.
  std::uint64_t unloadGeneration_ = 0;
};

}  // namespace vantorel::catalogkit
