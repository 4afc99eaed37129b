#include "platform/lm/embedding/embedding_model.h"

#include "platform/lm/lm_error.h"
#include "platform/lm/model_config.h"
#include "platform/lm/qwen3_model.h"
#include "platform/lm/weight_store.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <algorithm>
#include <unordered_map>

namespace fs = std::filesystem;
namespace mx = mlx::core;

namespace vantorel::lm {

EmbeddingBatch EmbeddingBatch::make(const std::vector<std::vector<std::int32_t>>& rows,
                                    std::int32_t padId) {
  if (rows.empty()) throw LmError("an embedding batch needs at least one row");
  size_t width = 1;
  for (const auto& r : rows) width = std::max(width, r.size());
  std::vector<std::int32_t> tokens(rows.size() * width, padId);
  std::vector<std::int32_t> mask(rows.size() * width, 0);
  for (size_t b = 0; b < rows.size(); ++b) {
    std::copy(rows[b].begin(), rows[b].end(), tokens.begin() + static_cast<long>(b * width));
    std::fill_n(mask.begin() + static_cast<long>(b * width), rows[b].size(), 1);
  }
  const mx::Shape shape{static_cast<int>(rows.size()), static_cast<int>(width)};
  return EmbeddingBatch{mx::array(tokens.data(), shape, mx::int32),
                        mx::array(mask.data(), shape, mx::int32)};
}

namespace {

// The sentence-transformers export of a Qwen3 embedding model stores the bare decoder
// ("embed_tokens.weight", "layers.N..."); the causal-LM export nests it under "model.".
WeightStore withDecoderPrefix(WeightStore weights) {
  if (weights.has("model.embed_tokens.weight") || !weights.has("embed_tokens.weight")) {
    return weights;
  }
  std::unordered_map<std::string, mx::array> renamed;
  for (const auto& [name, array] : weights.arrays()) {
    renamed.emplace(name.rfind("lm_head.", 0) == 0 ? name : "model." + name, array);
  }
  return WeightStore(std::move(renamed), weights.origin());
}

}  // namespace

std::unique_ptr<EmbeddingModel> EmbeddingModel::load(const fs::path& directory) {
  ModelConfiguration configuration = ModelConfiguration::load(directory);
  if (configuration.modelType != "qwen3") {
    throw LmError(directory.string() + ": embedding models of type \"" + configuration.modelType +
                  "\" are not supported");
  }
  const ConfigJson raw = ConfigJson::load(directory / "config.json");
  WeightStore weights = withDecoderPrefix(WeightStore::open(directory));
  // The output head plays no part in an embedding; a checkpoint that ships none reads as tied.
  nlohmann::json json = raw.json();
  if (!weights.has("lm_head.weight")) json["tie_word_embeddings"] = true;
  const ConfigJson config(std::move(json), raw.source());
  auto model = makeQwen3Model(std::move(configuration), config, weights);
  Pooling pooling = Pooling::load(directory);
  if (pooling.dimension() && *pooling.dimension() != model->hiddenSize()) {
    throw LmError((directory / "1_Pooling" / "config.json").string() + ": the embedding dimension " +
                  std::to_string(*pooling.dimension()) + " differs from the model's hidden size " +
                  std::to_string(model->hiddenSize()));
  }
  std::shared_ptr<const Tokenizer> tokenizer;
  if (fs::exists(directory / "tokenizer.json")) tokenizer = Tokenizer::load(directory);
  return std::make_unique<EmbeddingModel>(std::move(model), std::move(pooling), std::move(tokenizer));
}

EmbeddingModel::EmbeddingModel(std::unique_ptr<LanguageModel> model, Pooling pooling,
                               std::shared_ptr<const Tokenizer> tokenizer)
    : model_(std::move(model)), pooling_(std::move(pooling)), tokenizer_(std::move(tokenizer)) {}

std::int32_t EmbeddingModel::padId() const {
  if (tokenizer_) {
    if (const auto& pad = tokenizer_->padToken()) {
      if (auto id = tokenizer_->tokenToId(*pad)) return *id;
    }
    if (auto eos = tokenizer_->eosTokenId()) return *eos;
  }
  return 0;
}

mx::array EmbeddingModel::hiddenStates(const EmbeddingBatch& batch) {
  auto cache = model_->newCache();
  ForwardOptions options;
  options.hiddenStates = true;
  auto out = model_->forward(batch.tokens, cache, options);
  return *out.hiddenStates;
}

mx::array EmbeddingModel::embed(const EmbeddingBatch& batch, const EmbeddingOptions& options) {
  return pooling_(hiddenStates(batch), batch.mask, options.normalize, options.applyLayerNorm);
}

std::vector<std::vector<float>> EmbeddingModel::embed(
    const std::vector<std::vector<std::int32_t>>& rows, const EmbeddingOptions& options) {
  std::vector<std::vector<float>> out(rows.size());
  std::vector<std::vector<std::int32_t>> nonEmpty;
  std::vector<size_t> where;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].empty()) continue;
    nonEmpty.push_back(rows[i]);
    where.push_back(i);
  }
  if (nonEmpty.empty()) return out;
  auto vectors = embed(EmbeddingBatch::make(nonEmpty, padId()), options);
  mx::eval(vectors);
  const int dims = vectors.shape(1);
  const float* data = vectors.data<float>();
  for (size_t k = 0; k < where.size(); ++k) {
    out[where[k]].assign(data + k * static_cast<size_t>(dims), data + (k + 1) * static_cast<size_t>(dims));
  }
  return out;
}

std::vector<std::vector<float>> EmbeddingModel::embedTexts(const std::vector<std::string>& texts,
                                                           const EmbeddingOptions& options) {
  if (!tokenizer_) throw LmError("this embedding model has no tokenizer.json");
  std::vector<std::vector<std::int32_t>> rows;
  rows.reserve(texts.size());
  for (const auto& t : texts) rows.push_back(tokenizer_->encode(t, Tokenizer::SpecialTokens::Add));
  return embed(rows, options);
}

}  // namespace vantorel::lm
