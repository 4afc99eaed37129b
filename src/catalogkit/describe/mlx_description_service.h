#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/describe/chunk_context.h"
#include "catalogkit/describe/chunk_job.h"
#include "catalogkit/describe/chunk_progress_reporting.h"
#include "catalogkit/describe/description_generating.h"
#include "catalogkit/describe/embedding_generating.h"
#include "catalogkit/describe/inference_gate.h"
#include "catalogkit/describe/insight_generating.h"
#include "catalogkit/describe/media_resources.h"
#include "catalogkit/describe/memory_budget.h"
#include "catalogkit/describe/sampling_plan.h"
#include "catalogkit/describe/speculative_drafting.h"
#include "catalogkit/describe/structured_response.h"
#include "catalogkit/describe/system_memory_meter.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/pipeline/document_embedding.h"
#include "platform/concurrency/channel.h"
#include "platform/log/logger.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_time.h"
#include "platform/media/rgba_image.h"

namespace vantorel::lm {
class ModelContainer;
}

namespace vantorel::media {
class AssetOpener;
class ImageGenerator;
}

namespace vantorel::catalogkit {

struct CatalogConfiguration;
class EmbeddingContainer;
class EmbeddingModelLoader;
class HubClientDownloader;
class MLXResourceGovernor;
class SharedVLMLoader;
struct PreparedVisionInput;
struct VisionPassOutput;

// What the description service uses of the process-wide model services; tests substitute parts.
struct DescriptionServiceEnvironment {
  SharedVLMLoader* visionLoader = nullptr;  // null: SharedVLMLoader::shared()
  MLXResourceGovernor* governor = nullptr;  // null: MLXResourceGovernor::shared()
  std::function<HubClientDownloader()> makeDownloader;  // null: ModelHub::makeHubClient
  std::shared_ptr<const media::AssetOpener> opener;     // null: the FFmpeg opener
  std::shared_ptr<SpeculativeDrafterSource> drafters;   // null: the process-wide shared drafters
  std::function<std::optional<SystemMemorySnapshot>()> memorySampler;  // null: SystemMemoryMeter::snapshot
  std::function<void()> clearGPUCache;                  // null: MLX's buffer cache
  std::function<void()> returnFreedHeap;                // null: lm::MlxMemory::returnFreedHeap
  std::shared_ptr<DescriptionGenerating> generator;     // null: the on-device runtime
};

// The on-device description service: frames to a free-text description, insights and
// embeddings. The vision-language model is never the service's own: it comes from the
// process-wide shared loader by identifier.
class MLXDescriptionService final : public InsightGenerating,
                                    public EmbeddingGenerating,
                                    public DocumentEmbedding,
                                    public ChunkProgressConfiguring {
 public:
  enum class EmbeddingFallbackStrategy { none, hash };
  enum class ChunkExportStrategy { exportClips, framesOnly };

  struct Configuration {
    std::string modelIdentifier;
    std::optional<std::string> drafterModelIdentifier;
    float temperature = 0;
    float topP = 0;
    int maxGeneratedTokens = 0;
    float repetitionPenalty = 0;
    std::string systemPrompt;
    std::string formatterPrompt;  // holds "{{SAFE_END_TIMECODE}}"
    std::string userPromptPrefix;
    std::string embeddingModelIdentifier;
    std::string embeddingDocumentPrefix;
    bool embeddingNormalize = false;
    bool embeddingApplyLayerNorm = false;
    EmbeddingFallbackStrategy embeddingFallbackStrategy = EmbeddingFallbackStrategy::none;
    int videoMaxPixels = 0;
    double videoFPS = 0;  // frames per second
    double minVideoFPS = 0;
    double maxVideoFPS = 0;
    bool enableChunking = false;
    double chunkDuration = 0;  // seconds
    double chunkOverlap = 0;   // seconds
    int maxChunkCount = 0;
    std::optional<double> temporalStrideFPS;
    std::optional<int> patchMultiple;
    double frameBatchDuration = 0;  // seconds
    int maxFramesPerBatch = 0;
    int maxConcurrentChunkProcessors = 0;
    int maxConcurrentChunkExports = 0;
    int maxConcurrentInferences = 0;
    std::uint64_t minSystemFreeMemoryForParallelProcessing = 0;  // bytes
    ChunkExportStrategy chunkExportStrategy = ChunkExportStrategy::exportClips;
    bool enableFormatterDebugLogs = false;
    std::optional<std::filesystem::path> previewsRoot;  // a folder
    int previewFrameCount = 0;
    double minimumSceneDuration = 0;  // seconds
    friend bool operator==(const Configuration&, const Configuration&) = default;

    // The initialiser: `given` with its out-of-range values clamped (chunk windows of at least
    // 10 s with at most half of that as overlap, frame batches of at least 5 s, counts of at
    // least 1, ...). Fields assigned afterwards keep what they are given.
    static Configuration clamped(Configuration given);

    // The settings of the pipeline's service set: models and prompts of the catalog's vision
    // and embedding phases, and frames per batch by the machine's physical memory.
    static Configuration pipelinePreset(const CatalogConfiguration& catalog, std::uint64_t physicalMemoryBytes);
    // The settings of the search and director services.
    static Configuration searchPreset();
    // 2 below 16 GiB, 4 below 24 GiB, else 8. The kernel reports a little less than what is
    // installed (24 GiB reads as about 23.4), so the figure is rounded up to whole GiB first.
    static int maxFramesPerBatchFor(std::uint64_t physicalMemoryBytes);
  };

  using Environment = DescriptionServiceEnvironment;
  using Scene = VideoAsset::AIInsights::SceneSegment;
  using LLMStructuredResponse = catalogkit::LLMStructuredResponse;
  using LLMSegment = catalogkit::LLMSegment;

  MLXDescriptionService(Configuration configuration, std::shared_ptr<const Logging> logger,
                        std::shared_ptr<MemoryBudgetTracking> memoryTracker, Environment environment = {});
  ~MLXDescriptionService() override;
  MLXDescriptionService(const MLXDescriptionService&) = delete;
  MLXDescriptionService& operator=(const MLXDescriptionService&) = delete;

  const Configuration& configuration() const { return configuration_; }
  const std::shared_ptr<const Logging>& logger() const { return logger_; }
  const std::shared_ptr<MemoryBudgetTracking>& memoryTracker() const { return memoryTracker_; }
  const std::string& vlmModelId() const { return vlmModelId_; }

  // --- Work folders
  // The private folder for intermediate media: "IntermediateMedia" in this user's caches
  // folder (mode 0700), or a fresh private folder when that one is refused; the temporary
  // folder only when not even that can be made.
  static std::filesystem::path intermediateMediaRoot();
  const std::filesystem::path& intermediateRoot() const { return intermediateRoot_; }
  // The private sub-folder `name` of the intermediate root; when it is refused, a fresh private
  // folder kept for the service's life. Throws std::system_error when neither can be made.
  std::filesystem::path intermediateDirectory(std::string_view name) const;

  // --- Settings the pipeline changes between runs
  bool deferEmbeddingDuringDescription() const { return deferEmbeddingDuringDescription_; }
  bool visionOnlyMode() const { return visionOnlyMode_; }
  void setVisionOnlyMode(bool on) { visionOnlyMode_ = on; }
  std::optional<std::filesystem::path> previewsRootOverride() const;
  void setPreviewsRootOverride(std::optional<std::filesystem::path> folder);
  // Clamped to [minVideoFPS, maxVideoFPS], logging when that changed it; nothing clears it.
  void setVideoFPSOverride(std::optional<double> fps);
  std::optional<double> videoFPSOverride() const;

  std::shared_ptr<ChunkProgressReporting> chunkProgressReporter() const override;
  void setChunkProgressReporter(std::weak_ptr<ChunkProgressReporting> reporter) override;

  InferenceGate& inferenceGate() const { return inferenceGate_; }

  // --- Counters
  std::int64_t inferenceFlushCounter() const { return inferenceFlushCounter_.load(); }
  std::int64_t incrementInferenceFlushCounter() { return ++inferenceFlushCounter_; }
  std::int64_t formatterPlainSuccess() const { return formatterPlainSuccess_.load(); }
  void countFormatterPlainSuccess() { ++formatterPlainSuccess_; }
  std::int64_t formatterConstrainedFallback() const { return formatterConstrainedFallback_.load(); }
  void countFormatterConstrainedFallback() { ++formatterConstrainedFallback_; }

  // --- The vision model
  // The load the shared loader runs once per model: the 32 MiB idle cache limit, the model
  // downloaded when the cache lacks it, then loaded. Throws what the download or load throws.
  std::shared_ptr<lm::ModelContainer> loadVisionContainer(std::stop_token stop = {}) const;
  // The shared container of vlmModelId, loaded through loadVisionContainer when needed.
  std::shared_ptr<lm::ModelContainer> visionContainer(std::stop_token stop = {}) const;
  void warmUpVisionModel();
  // Logs a failure as a warning instead of throwing it.
  void warmUpFormatter();
  // Drops the shared container (for every service of the model) and MLX's buffer cache.
  void unloadVisionModel();
  void warmUp() override { warmUpVisionModel(); }

  // --- Chunks and frames
  // The ranges a clip of `duration` is cut into, at timescale 600.
  std::vector<media::MediaTimeRange> planChunkRanges(media::MediaTime duration) const;
  SamplingPlan samplingPlan() const;

  // A capture time reduced to the parts that identify it.
  struct TimeKey {
    std::int64_t value = 0;
    std::int32_t timescale = 0;
    friend auto operator<=>(const TimeKey&, const TimeKey&) = default;
  };

  // Evenly spaced JPEG frames of the clip (or of the chunk's stretch of it), at most
  // maxFramesPerBatch, in time order; possibly none. Only a failure to open the clip and read
  // its duration is thrown (the media layer's error, unchanged); frames that cannot be captured
  // or saved are left out.
  std::vector<SavedFrame> extractModelFrames(const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
                                             const SamplingPlan& plan, const std::optional<ChunkContext>& chunk) const;
  // Whether a clip without frames may be handed to the model as video (whole clips only).
  enum class VideoHandover { allowed, refused };
  // Frames or video for one model input: pre-stored frames when every file exists, else a
  // track check, fresh frames, the solid test and previews for a whole clip or chunk 0. Throws
  // MediaPrepSkip, or what extractModelFrames throws.
  MediaResources prepareMediaResources(const std::filesystem::path& clip, const VideoAsset::MediaMetadata& metadata,
                                       const SamplingPlan& plan, const std::optional<ChunkContext>& chunk,
                                       VideoHandover handover,
                                       const std::optional<std::vector<std::filesystem::path>>& preStoredFrames) const;
  // The chunk-frame cache: every chunk's model frames copied into `destination` as
  // "<UUID>_c<i>_<j>.jpg", keyed by the chunk index ("0", "1", ...); empty for a clip processed
  // whole. Throws only when the clip's duration cannot be read.
  std::map<std::string, std::vector<std::string>> extractFrames(const std::filesystem::path& clip,
                                                                const VideoAsset::MediaMetadata& metadata,
                                                                const std::filesystem::path& destination) const;
  // One frame per time whose capture and saving succeeded, in the order of the times.
  std::vector<SavedFrame> generateFrames(media::ImageGenerator& generator, std::span<const media::MediaTime> times,
                                         std::int64_t maxPixels) const;
  // Scales the image to fit a square of the cap's whole square root, tests it for a solid colour
  // and writes it as "Frames/frame-<UUID>.jpg" through a temporary file. Throws ChunkError
  // (exportFailed, frameEncodingFailed) or the write's media error.
  SavedFrame saveFrame(const media::RgbaImage& image, std::int64_t maxPixels) const;
  // Dark or bright and one colour throughout, over the image's packed RGBA bytes.
  static bool isSolidColorFrame(const media::RgbaImage& image, std::uint8_t rangeThreshold, double varianceThreshold);
  // Throws ChunkError frameEncodingFailed.
  static std::vector<std::uint8_t> encodeJPEG(const media::RgbaImage& image, double quality);

  // --- Vision input
  // The token floor: 384, or 256 in low-memory runs.
  enum class MemoryMode { normal, low };
  // The clip or chunk as a model input: the shared container, chat messages with its frames
  // (or the clip as video), generation settings with a duration-dependent token limit. Nothing
  // when there is no usable media. Throws the container's load failure, MediaPrepSkip, or the
  // frame extraction's error.
  std::optional<PreparedVisionInput> prepareVisionInput(
      const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata, MemoryMode memoryMode,
      const std::optional<ChunkContext>& chunk, const std::optional<std::string>& systemPrompt = std::nullopt,
      const std::optional<std::vector<std::filesystem::path>>& preExtractedFrames = std::nullopt,
      std::stop_token stop = {}) const;
  // maxGeneratedTokens for clips up to a minute, proportionally fewer beyond, never below the floor.
  int tokenBudget(std::optional<double> duration, MemoryMode memoryMode) const;
  // The trimmed userPromptPrefix, then duration, resolution, frame rate, camera and codec, as
  // far as present, joined by spaces.
  std::string metadataPrompt(const VideoAsset::MediaMetadata& metadata) const;
  // The time tag of frame `index` of `count` over `duration` seconds, then its image part.
  static nlohmann::ordered_json frameContentParts(std::size_t index, const FramePayload& payload, std::size_t count,
                                                  double duration);

  // --- Vision pass
  // The model's free text about a prepared input, under the inference gate, with the drafter
  // route when a drafter is configured and can be had. Runs the input's cleanup once on every
  // path. Throws the generation's error unchanged, or CancellationError while waiting at the gate.
  VisionPassOutput runVisionPass(const PreparedVisionInput& input, std::stop_token stop = {});

  // --- Formatter pass
  // Structured insights of a free-text description: a plain generation under the gate, then,
  // when its output does not parse, up to three schema-constrained ones. Nothing when all
  // three fail. `duration` is what the text covers (0 when unknown). Throws only what the plain
  // generation throws, or CancellationError while waiting at the gate.
  std::optional<FormattedInsights> runFormatterPass(const std::string& source, const std::optional<ChunkContext>& chunk,
                                                    const std::string& logPrefix, const std::filesystem::path& url,
                                                    const std::shared_ptr<lm::ModelContainer>& container, double duration,
                                                    std::stop_token stop = {});
  // min(max(characters / 2, 100), 3596) + 500 tokens.
  static int formatterTokenBudget(std::string_view source);
  // The time code of the covered duration (the clip's end), at least 0.5 s.
  static std::string safeEndTimecode(double duration);
  // Scenes moved into clip time and clipped to the chunk's window; the raw text as summary
  // when the answer has none.
  FormattedInsights makeInsights(const LLMStructuredResponse& response, const std::string& rawText,
                                 const std::optional<ChunkContext>& chunk, double duration) const;

  // --- Insights assembly
  // The editorial category of a description under the category schema; nothing for a text
  // shorter than 8 characters or a failed generation (logged). Throws only CancellationError.
  std::optional<VideoAsset::Category> classifyCategory(const std::string& description,
                                                       const std::shared_ptr<lm::ModelContainer>& container,
                                                       std::stop_token stop = {});
  static JSONSchema categorySchema();
  // Duration, frame-rate and resolution tags and the summary's keywords, sorted, at most 24;
  // the rule tags are always among them.
  static std::vector<std::string> heuristicTags(const VideoAsset::MediaMetadata& metadata, const std::string& summary);
  // The sorted distinct keywords of a text: no stop words, nothing after a negation word in
  // its sentence, no word shorter than 3 or longer than 32 characters or without a letter.
  static std::vector<std::string> keywordTags(std::string_view text);
  // "Video file clip.mov could not be described automatically. Duration approximately 01:15.
  // Resolution 1920x1080."
  static std::string fallbackInsights(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata);
  // One scene "Single scene" from `start` over max(duration, 1) seconds.
  static std::vector<Scene> singleSceneFallback(const std::string& text, double duration, double start = 0);
  // One vision output as insights: the formatter pass, else the output parsed directly, else
  // the output as summary with the flagged single scene (a chunk's at the chunk's time), else
  // the could-not-be-described summary without scenes. Throws only CancellationError.
  VideoAsset::AIInsights assembleInsights(const std::string& rawOutput, const std::vector<std::string>& previewImagePaths,
                                          const VideoAsset::MediaMetadata& metadata, const std::optional<ChunkContext>& chunk,
                                          const std::string& label, const std::shared_ptr<lm::ModelContainer>& container,
                                          const std::filesystem::path& url, std::stop_token stop = {});

  // --- Chunk merge
  // The insights of a whole clip from its chunks' insights in chunk order; `described` holds the
  // windows those chunks came from.
  VideoAsset::AIInsights mergeChunkInsights(const std::vector<VideoAsset::AIInsights>& chunks,
                                            const std::vector<media::MediaTimeRange>& described) const;
  // The mean of the vectors as long as the first non-empty one; others are ignored.
  static std::vector<float> averageEmbeddings(const std::vector<std::vector<float>>& vectors);
  // The most counted, the first seen on a tie; nothing for an empty list.
  static std::optional<VideoAsset::Category> majorityCategory(
      const std::vector<std::pair<VideoAsset::Category, int>>& firstSeenWithCounts);
  static std::vector<Scene> mergeOverlappingScenes(const std::vector<Scene>& sorted);
  static std::vector<Scene> mergeSimilarScenes(const std::vector<Scene>& scenes, double threshold);
  // Gaps longer than `largestGap` are closed only where the windows in `described` hold them:
  // a stretch no chunk described stays without a scene.
  static std::vector<Scene> closeSceneGaps(std::vector<Scene> scenes, double largestGap,
                                           const std::vector<media::MediaTimeRange>& described);
  // Jaccard similarity of the two texts' lower-cased word sets; 0 when both have none.
  static double descriptionSimilarity(std::string_view a, std::string_view b);

  // --- Two-pass description
  // The describing operation: a clip longer than one chunk chunk by chunk, else as one piece.
  VideoAsset::AIInsights generateInsights(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                          std::stop_token stop = {}) override;
  // Vision pass, then the formatter and assembly (or the raw text in vision-only mode). A clip
  // with nothing visual gets the could-not-be-described insights. Throws what preparation
  // (other than MediaPrepSkip), the vision pass or the container load throw.
  VideoAsset::AIInsights describeSingleClip(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                            std::stop_token stop = {});
  // The clip cut by the chunk plan, every chunk described by its own vision pass, then
  // formatted and merged; a plan of one range is described as one piece.
  VideoAsset::AIInsights describeLongClip(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                          std::stop_token stop = {});
  // --- Chunk jobs
  // Chunks processed at once: maxConcurrentChunkProcessors while the system has at least
  // minSystemFreeMemoryForParallelProcessing free (logged when it has not), else 1.
  int chunkProcessingConcurrency() const;
  // Exports at once, by the same rule; 1 for framesOnly, without a memory check.
  int chunkExportConcurrency() const;
  // One job per range, each on the clip's own file with the chunk's stretch in its context;
  // the stream ends with ChunkError missingVideoTrack when there is no clip file.
  std::shared_ptr<Channel<ChunkJob>> frameOnlyChunkJobs(const std::filesystem::path& clip,
                                                        const std::vector<media::MediaTimeRange>& ranges,
                                                        const VideoAsset::MediaMetadata& metadata) const;
  // One job per range, each an exported chunk file: at most `limit` exports at once, jobs in the
  // order the exports finish. A failed export stops the others (their files are removed) and
  // ends the stream with its error. Ending the returned stream stops the exports still to come.
  ChunkJobStream exportingChunkJobs(const std::filesystem::path& clip, const std::vector<media::MediaTimeRange>& ranges,
                                    const VideoAsset::MediaMetadata& metadata, int limit, std::stop_token stop = {}) const;
  // Vision passes of the stream's jobs, at most `limit` at once, the running count reported to
  // the progress observer at every change; outputs in chunk order. Throws the stream's or a
  // chunk's error (the chunks still running are stopped and waited for).
  std::vector<VisionPassOutput> runChunkJobs(Channel<ChunkJob>& jobs, int limit, std::stop_token stop = {});
  // One chunk's vision output (the empty output when there is nothing to describe); the job is
  // released on every path.
  std::pair<std::int64_t, VisionPassOutput> processChunkJob(const ChunkJob& job, std::stop_token stop = {});
  // Removes the job's file when it is due; a solid chunk's file is kept and logged.
  void releaseChunkJob(const ChunkJob& job) const;

  // --- Chunk export
  struct ChunkExportResult {
    std::filesystem::path url;
    bool isSolid = false;  // solid or static frames: the file is kept for inspection
  };
  // The range of the clip's first video track as "Chunks/chunk-<UUID>.mp4" under the
  // intermediate folder: H.264, no audio, the timeline from 0, downscaled to about
  // videoMaxPixels, checked and tested for solid frames, every step logged. Throws ChunkError
  // (missingVideoTrack, exportFailed for an unusable file), the media layer's error or
  // CancellationError; a failed export's file is removed.
  ChunkExportResult exportChunk(const std::filesystem::path& clip, const media::MediaTimeRange& range,
                                const std::optional<ChunkContext>& context, std::stop_token stop = {}) const;
  // ⌊w·s⌋×⌊h·s⌋ (even, at least 2) with s = min(√(videoMaxPixels / (w·h)), 1); none when s is
  // 0.999 or more, or the size is empty.
  static std::optional<media::Size> downscaleRenderSize(media::Size natural, std::int64_t videoMaxPixels);
  // A positive, finite duration and more than 1024 bytes.
  static bool exportedChunkIsUsable(double seconds, std::uintmax_t bytes);
  // Two or more of the frames at 25, 50 and 75 % (at most 256², zero tolerance) are one solid
  // colour; true for a file without duration. Throws the media layer's error when it cannot be opened.
  bool chunkLooksSolid(const std::filesystem::path& file) const;

  // Each output as insights in order (raw in vision-only mode), one after the other.
  std::vector<VideoAsset::AIInsights> formatChunkOutputs(const std::vector<VisionPassOutput>& outputs,
                                                         const std::shared_ptr<lm::ModelContainer>& container,
                                                         std::stop_token stop = {});
  // The raw vision text as summary and raw description, nothing else filled.
  static VideoAsset::AIInsights rawInsights(const VisionPassOutput& output);

  // --- Combined description
  // The combined route's entry: the clip's duration (the media layer's error is thrown when it
  // cannot be read), then its windows one by one when the chunk plan gives two or more (even
  // with enableChunking off), else the clip whole under the structured prompt. A clip with
  // nothing visual gets explaining insights instead of an error. `chunkFrames` maps a chunk
  // index ("0", "1", ...) to its stored frames. Throws what preparation (other than
  // MediaPrepSkip) or the container load throws, or CancellationError.
  VideoAsset::AIInsights describeClip(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                      MemoryMode memoryMode = MemoryMode::normal,
                                      const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>&
                                          chunkFrames = std::nullopt,
                                      std::stop_token stop = {});
  // One generation whose answer is the structured JSON itself, read leniently; up to three
  // schema-constrained attempts when it does not parse (none for the fast tier); else the
  // flagged single scene of the raw text. A failed generation gives the could-not-be-described
  // summary. Runs the input's cleanup once on every path. Throws only CancellationError.
  VideoAsset::AIInsights describePreparedInput(const PreparedVisionInput& input, std::stop_token stop = {});
  // The insights of a clip without usable media: the could-not-be-described summary and its tags.
  static VideoAsset::AIInsights noMediaInsights(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata);
  // Whether the configured model is the fast tier ("e2b" in its identifier, any case).
  bool isFastTier() const;

  // --- Text embeddings
  static constexpr const char* kQueryPrefix = "query:";
  std::vector<float> generateDocumentEmbedding(const std::string& text, std::stop_token stop = {}) override;
  std::vector<float> generateEmbedding(const std::string& text, std::stop_token stop = {}) override;
  // The embedding stage's view of the document operation: a stopped embedding gives no vector.
  std::vector<float> embedDocument(const std::string& text, std::stop_token stop) override;
  // The vector of the trimmed text after the prefix (the override, else the document prefix)
  // and one space: under the inference gate, through the embedding model loaded once. Empty
  // for a blank text; the hash vector or empty, as the fallback strategy says, without a model
  // or when loading or computing fails. Throws only CancellationError.
  std::vector<float> embed(const std::string& text, const std::optional<std::string>& prefixOverride,
                           std::stop_token stop = {});
  // Fetches the embedding model into the cache when it is missing, then loads it. Throws the
  // download's or the runtime's error.
  std::shared_ptr<EmbeddingContainer> loadEmbeddingContainer(std::stop_token stop = {}) const;
  // Loads the embedding model once, ahead of the first embedding; true when it is loaded. A
  // failure (cancellation included) is logged as a warning, never thrown.
  bool preloadEmbeddingModel(std::stop_token stop = {});
  // Forgets the loaded embedding model and cancels a load under way.
  void unloadEmbeddingModel();
  // Eight floats in [0, 0.9999] from the SHA-256 of the text's bytes; empty for text that is
  // not UTF-8.
  static std::vector<float> hashEmbedding(std::string_view text);
  static const std::vector<std::string>& embeddingDownloadPatterns();
  const EmbeddingModelLoader& embedderLoader() const { return *embedderLoader_; }

  // --- Model downloads
  using Progress = std::function<void(double)>;
  // Which of the two models can be used after a preparation.
  struct ModelReadiness {
    bool visionModel = false;
    bool embeddingModel = false;
    bool ready() const { return visionModel && embeddingModel; }
    friend bool operator==(const ModelReadiness&, const ModelReadiness&) = default;
  };
  enum class Preparation { downloadOnly, load };
  // Fetch the model's files into the model cache unless it holds them; progress from 0 to 1.
  // Failures are logged, never thrown (cancellation included).
  void downloadVisionModel(const Progress& progress = {}, std::stop_token stop = {});
  void downloadEmbeddingModel(const Progress& progress = {}, std::stop_token stop = {});
  // Downloads both models (the vision model's progress as 0 ... 0.8, the embedding model's as
  // 0.8 ... 1, then 1.0 only when both are in the cache), or loads both. Never throws.
  ModelReadiness prepareModels(Preparation mode, const Progress& progress = {}, std::stop_token stop = {});

  // The memory part of the vision pass's log line: " peakProc=1.2 GB minSysFree=3.4 GB samples=5".
  static std::string memoryProbeSummary(std::optional<std::uint64_t> peakProcessBytes,
                                        std::optional<std::uint64_t> lowestFreeBytes,
                                        const std::vector<SystemMemorySnapshot>* snapshots);

 private:
  DescriptionGenerating& generator() const;
  // The vision pass over the clip or chunk; the empty output when there is nothing to describe.
  VisionPassOutput visionOutput(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                const std::optional<ChunkContext>& chunk, std::stop_token stop);
  // Counts a finished generation: each hands the heap's freed pages back, every 20th clears
  // MLX's buffer cache.
  void countGeneration();
  // The configured drafter for the input's model, or null when none is configured or it cannot
  // be had (a drafter that does not fit is logged).
  std::shared_ptr<SpeculativeDrafter> drafterFor(const PreparedVisionInput& input, std::stop_token stop) const;
  // The timings and speed of a generation to the progress observer, unawaited.
  void reportGeneration(std::int64_t tokens, double encodeSeconds, double promptSeconds, double generationSeconds) const;
  // The combined route's windows one after the other over their stored frames, merged.
  VideoAsset::AIInsights describeCombinedChunks(const std::filesystem::path& url, const VideoAsset::MediaMetadata& metadata,
                                                MemoryMode memoryMode,
                                                const std::optional<std::map<std::string, std::vector<std::filesystem::path>>>& chunkFrames,
                                                const std::vector<media::MediaTimeRange>& ranges, std::stop_token stop);
  bool isModelInCache(const std::string& identifier) const;
  int parallelismFor(int wanted, const char* what) const;
  void download(const std::string& identifier, const std::vector<std::string>& patterns, const std::string& what,
                const Progress& progress, std::stop_token stop);

  const Configuration configuration_;
  const std::shared_ptr<const Logging> logger_;
  const std::shared_ptr<MemoryBudgetTracking> memoryTracker_;
  const Environment environment_;
  const std::filesystem::path intermediateRoot_;
  const std::string vlmModelId_;
  const std::shared_ptr<DescriptionGenerating> generator_;
  mutable InferenceGate inferenceGate_;

  std::atomic<bool> deferEmbeddingDuringDescription_{false};
  std::atomic<bool> visionOnlyMode_{false};
  std::atomic<std::int64_t> inferenceFlushCounter_{0};
  std::atomic<std::int64_t> formatterPlainSuccess_{0};
  std::atomic<std::int64_t> formatterConstrainedFallback_{0};

  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::optional<std::filesystem::path> previewsRootOverride_;
  std::optional<double> videoFPSOverride_;
  std::weak_ptr<ChunkProgressReporting> chunkProgressReporter_;
  mutable std::map<std::string, std::filesystem::path, std::less<>> fallbackDirectories_;

  // Last: its destructor waits for a load under way, which uses the members above.
  const std::unique_ptr<EmbeddingModelLoader> embedderLoader_;
};

// The display name of a four-character codec ("hvc1" -> "H.265/HEVC"); an unknown code as given.
std::string codecDisplayName(const std::string& codec);
// An absolute file URL of a path, every byte outside the unreserved set and "/" %-escaped.
std::string fileURLString(const std::filesystem::path& path);

std::string_view toRaw(MLXDescriptionService::EmbeddingFallbackStrategy strategy);  // "none", "hash"
std::optional<MLXDescriptionService::EmbeddingFallbackStrategy> embeddingFallbackStrategyFromRaw(std::string_view raw);
std::string_view toRaw(MLXDescriptionService::ChunkExportStrategy strategy);  // "exportClips", "framesOnly"
std::optional<MLXDescriptionService::ChunkExportStrategy> chunkExportStrategyFromRaw(std::string_view raw);

}  // namespace vantorel::catalogkit
