#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "catalogkit/data/model_tier.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/models/reranker_service.h"
#include "catalogkit/models/thinking_folder_planner.h"
#include "catalogkit/search/search_llm_responder.h"

namespace vantorel::catalogkit {

// The maker's processing API; every cloud path is relative to it.
inline constexpr const char* kMakerApiBaseUrl = "https://api.vantorel.app/";

struct CloudConfiguration {
  std::string baseURL = kMakerApiBaseUrl;  // an absolute URL
  double videoFPS = 1.0;
  friend bool operator==(const CloudConfiguration&, const CloudConfiguration&) = default;
};

// For every model-driven phase: where it runs, which model it uses and with which instruction
// texts. Plain values, safe to copy and share. A value built without arguments has the defaults;
// the process-wide defaults (defaults() of the configuration and of each phase) are built once,
// on first use, and never change.
struct CatalogConfiguration {
  // Clip description with a vision-language model.
  struct VLMPhase {
    ProcessingBackend backend = ProcessingBackend::local;
    std::string modelIdentifier = "mlx-community/gemma-4-e2b-it-8bit";
    std::optional<std::string> drafterModelIdentifier;  // a drafter for speculative decoding
    std::string systemPrompt = Prompts::vlmChronologicalPrompt();
    std::string formatterPrompt = Prompts::formatterPrompt();
    std::string userPromptPrefix;
    static VLMPhase defaults();
    friend bool operator==(const VLMPhase&, const VLMPhase&) = default;
  };

  // Text embeddings of clips and scenes.
  struct EmbeddingPhase {
    ProcessingBackend backend = ProcessingBackend::local;
    std::string modelIdentifier = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ";
    std::string documentPrefix = "passage:";  // put before documents given to the embedding model
    bool normalize = true;
    bool applyLayerNorm = true;
    EmbeddingMode embeddingMode = EmbeddingMode::local;
    static EmbeddingPhase defaults();
    friend bool operator==(const EmbeddingPhase&, const EmbeddingPhase&) = default;
  };

  struct FolderPlannerPhase {
    ProcessingBackend backend = ProcessingBackend::local;
    std::string modelIdentifier = "mlx-community/gemma-4-e2b-it-8bit";
    std::optional<std::string> drafterModelIdentifier;
    std::string systemPrompt = Prompts::folderPlannerSystemPrompt();
    std::string userPromptTemplate = Prompts::folderPlannerUserPromptTemplate();
    bool enableThinking = false;
    static FolderPlannerPhase defaults();
    friend bool operator==(const FolderPlannerPhase&, const FolderPlannerPhase&) = default;
  };

  // The search conversation and its answers.
  struct SearchPhase {
    ProcessingBackend backend = ProcessingBackend::local;
    std::string modelIdentifier = "mlx-community/gemma-4-e4b-it-8bit";
    std::string directorSystemPrompt = Prompts::directorSystemPrompt();
    std::string summarizerSystemPrompt = Prompts::summarizerSystemPrompt();
    std::string intentSystemPrompt = Prompts::intentSystemPrompt();
    std::string clarifierPrompt = Prompts::clarifierPrompt();
    bool enableThinking = true;
    static SearchPhase defaults();
    friend bool operator==(const SearchPhase&, const SearchPhase&) = default;
  };

  struct RerankerPhase {
    bool enabled = true;
    std::string modelIdentifier = "mlx-community/Qwen3-Reranker-0.6B-mxfp8";
    std::string instruct =
        "Given a user search query for video footage, retrieve the most relevant video clips that "
        "match the query.";
    friend bool operator==(const RerankerPhase&, const RerankerPhase&) = default;
  };

  VLMPhase vlm;
  EmbeddingPhase embedding;
  FolderPlannerPhase folderPlanner;
  SearchPhase search;
  RerankerPhase reranker;
  CloudConfiguration cloud;

  // The configuration of the phase defaults, built once per process; a copy.
  static CatalogConfiguration defaults();
  friend bool operator==(const CatalogConfiguration&, const CatalogConfiguration&) = default;

  // A copy with the processing tier's model on vlm and folderPlanner (their drafters dropped)
  // and the chat tier's model on search; nothing else changes.
  CatalogConfiguration applyingModelTiers(ModelTier processing, ModelTier chat) const;
  CatalogConfiguration applyingModelTier(ModelTier tier) const;

  // True when vlm, embedding, folderPlanner or search runs in the cloud (the reranker and the
  // embedding mode do not count).
  bool usesCloud() const;

  // The reranker phase as the reranker service's settings; `enabled` is the caller's to consult.
  RerankerService::Configuration rerankerConfiguration() const;

  ThinkingFolderPlanner::Configuration folderPlannerConfiguration(std::int64_t maxGeneratedTokens,
                                                                  float temperature, float topP,
                                                                  float repetitionPenalty) const;

  SearchLLMResponder::Configuration searchResponderConfiguration(int maxGeneratedTokens,
                                                                 int maxSummaryCharacters,
                                                                 float temperature, float topP,
                                                                 float repetitionPenalty) const;

  // What a caller chooses for a description run; the rest comes from vlm and embedding or is
  // fixed.
  struct DescriptionParameters {
    float temperature = 0;
    float topP = 0;
    float repetitionPenalty = 0;
    int maxGeneratedTokens = 0;
    int videoMaxPixels = 0;
    double videoFPS = 0;
    bool enableChunking = false;
    bool enableFormatterDebugLogs = false;
    std::optional<std::filesystem::path> previewsRoot;
    double chunkDuration = 0;  // at least 10 s is used
    double chunkOverlap = 0;   // clamped to [0, half the chunk duration]
    int maxFramesPerBatch = 0;  // at least 1 is used
    int previewFrameCount = 0;  // at least 0 is used
  };
  MLXDescriptionService::Configuration descriptionConfiguration(
      const DescriptionParameters& parameters) const;
};

}  // namespace vantorel::catalogkit
