#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/chunk_context.h"
#include "catalogkit/describe/sampling_plan.h"
#include "platform/lm/sampling.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::lm {
class ModelContainer;
}

namespace vantorel::catalogkit {

// Everything one generation over a clip or chunk needs. Owns the input's temporary frame files
// through `cleanup`, which its consumer runs once generation is over.
struct PreparedVisionInput {
  std::filesystem::path url;
  VideoAsset::MediaMetadata metadata;
  std::shared_ptr<lm::ModelContainer> container;
  lm::UserInput baseInput;
  lm::GenerateParameters generationParameters;
  int effectiveMaxTokens = 0;
  std::string chunkPrefix;  // the chunk's label, empty for a whole clip
  std::optional<ChunkContext> chunkContext;
  std::function<void()> cleanup;
  std::chrono::steady_clock::time_point totalStart;
  double mediaDuration = 0;   // seconds
  double encodeDuration = 0;  // seconds
  std::vector<std::filesystem::path> previewPaths;
  SamplingPlan sampling;
  // The share of the pass done (0 to below 1): told from the generating thread once the prompt
  // is read and as tokens come; may be empty.
  std::function<void(double)> progress;
};

// The share of a pass done after `generated` of at most `limit` tokens: a quarter once the prompt
// is read (the first token), then the tokens' share of the rest, short of the whole until the
// pass returns.
double passShareDone(std::int64_t generated, std::int64_t limit);
// Whether a pass tells its progress after this token: the first, then every 16th.
inline bool reportsPassShareAt(std::int64_t generated) { return generated == 1 || generated % 16 == 0; }

// The vision pass's free text, with what the formatter pass needs beside it.
struct VisionPassOutput {
  std::string rawOutput;  // trimmed; may be empty
  std::vector<std::string> previewImagePaths;
  std::optional<ChunkContext> context;
  VideoAsset::MediaMetadata metadata;
  std::filesystem::path sourceURL;
};

}  // namespace vantorel::catalogkit
