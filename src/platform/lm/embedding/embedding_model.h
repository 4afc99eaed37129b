#pragma once

#include "platform/lm/embedding/pooling.h"
#include "platform/lm/language_model.h"
#include "platform/lm/tokenizer/tokenizer.h"

#include <mlx/array.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantorel::lm {

// A batch of token rows padded on the right to one length, with the mask of real positions.
struct EmbeddingBatch {
  mlx::core::array tokens;  // [batch, positions] int32
  mlx::core::array mask;    // [batch, positions] int32: 1 for a token of the row, 0 for padding

  // Pads `rows` with `padId`. The mask follows each row's length, never token ids: a row's own
  // end-of-sequence token is a real position (last-token pooling reads exactly that token).
  static EmbeddingBatch make(const std::vector<std::vector<std::int32_t>>& rows, std::int32_t padId);
};

struct EmbeddingOptions {
  bool normalize = true;
  bool applyLayerNorm = false;
};

// A text-embedding model: a decoder checkpoint (Qwen3, as the Qwen3 embedding releases) whose
// final hidden states are pooled as its sentence-transformers files declare, with the
// tokenizer of the same folder. Not thread-safe: one computation at a time (the container
// serialises access).
class EmbeddingModel {
 public:
  // Loads config.json, the weights (with or without the "model." prefix of the causal-LM
  // export), the pooling files and, when present, tokenizer.json. Fails with an LmError naming
  // what is missing or unsupported.
  static std::unique_ptr<EmbeddingModel> load(const std::filesystem::path& directory);

  EmbeddingModel(std::unique_ptr<LanguageModel> model, Pooling pooling,
                 std::shared_ptr<const Tokenizer> tokenizer);

  LanguageModel& model() { return *model_; }
  const Pooling& pooling() const { return pooling_; }
  // Null when the folder has no tokenizer.json.
  const std::shared_ptr<const Tokenizer>& tokenizer() const { return tokenizer_; }
  int dimension() const { return model_->hiddenSize(); }
  // The id that pads a batch (the tokenizer's pad token, else its end of sequence, else 0).
  std::int32_t padId() const;

  // Final hidden states [batch, positions, hidden] of a right-padded batch. In a causal decoder
  // a position never sees the padding after it, so padding changes no real position.
  mlx::core::array hiddenStates(const EmbeddingBatch& batch);
  // Pooled vectors [batch, dims] (float32, lazy).
  mlx::core::array embed(const EmbeddingBatch& batch, const EmbeddingOptions& options);
  // Evaluated vectors, one per row; an empty row yields an empty vector.
  std::vector<std::vector<float>> embed(const std::vector<std::vector<std::int32_t>>& rows,
                                        const EmbeddingOptions& options);
  // Texts encoded with special tokens added, then embedded. Needs the tokenizer.
  std::vector<std::vector<float>> embedTexts(const std::vector<std::string>& texts,
                                             const EmbeddingOptions& options);

 private:
  std::unique_ptr<LanguageModel> model_;
  Pooling pooling_;
  std::shared_ptr<const Tokenizer> tokenizer_;
};

}  // namespace vantorel::lm
