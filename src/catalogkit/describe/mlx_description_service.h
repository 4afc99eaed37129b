#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::catalogkit {

// The on-device description service: frames to a free-text description, insights and
// embeddings.
class MLXDescriptionService {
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
  };
};

}  // namespace vantorel::catalogkit
