#pragma once

// Writes a tiny Gemma 4 vision-language checkpoint: the tiny Gemma 4 text model joined to a
// small vision tower with the real weight names and config schema, its processor settings, a
// byte-level tokenizer with the family's special tokens and the family's chat template.
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::lm::testing {

// Token ids of the tiny checkpoint (inside its 256-entry vocabulary).
struct TinyVlmTokens {
  static constexpr int pad = 0;
  static constexpr int eos = 1;
  static constexpr int bos = 2;
  static constexpr int endOfTurn = 106;
  static constexpr int image = 250;
  static constexpr int video = 251;
  static constexpr int beginImage = 252;
  static constexpr int endImage = 253;
  static constexpr int audio = 254;
};

struct TinyVlmOptions {
  int imageSoftTokens = 16;  // the image processor's budget
  int videoSoftTokens = 4;   // per video frame
  int videoFrames = 32;
  bool quantized = false;
  // Sizes (the tests' tiny defaults; the benchmarks pass larger ones).
  int textWidth = 64;
  int textLayers = 0;  // 0: the tiny Gemma 4 default
  int visionWidth = 32;
  int visionLayers = 2;
  int visionHeads = 2;
  int slidingWindow = 8;  // of the text model's sliding-window layers
  // Token ids every position ranks above the rest of the vocabulary, the first highest. The
  // final norm then keeps one dimension that all embeddings share, so the ranking no longer
  // depends on the input: greedy decoding under a grammar takes the favoured token wherever the
  // grammar allows it (a model that closes strings and objects at once, for example).
  std::vector<int> favouredTokens{};
};

void writeTinyVlm(const std::filesystem::path& directory, const TinyVlmOptions& options = {});

}  // namespace vantorel::lm::testing
