#pragma once

#include <mlx/array.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::lm {

// How a sentence-embedding checkpoint turns per-position hidden states into one vector, as
// its sentence-transformers files beside the weights declare it: "1_Pooling/config.json"
// (the pooling mode) and "modules.json" (whether a Normalize module follows).
class Pooling {
 public:
  enum class Strategy { mean, meanSqrtLength, max, first, lastToken };

  explicit Pooling(Strategy strategy, std::optional<int> dimension = std::nullopt,
                   bool normalizeDeclared = false);

  // Reads the folder's pooling files. A folder without "1_Pooling/config.json" pools the last
  // token: the only position of a causal decoder that has seen the whole text. Fails naming
  // the file when it is not JSON, sets no mode or combines several.
  static Pooling load(const std::filesystem::path& directory);

  Strategy strategy() const { return strategy_; }
  // "word_embedding_dimension" when the file gives it.
  std::optional<int> dimension() const { return dimension_; }
  // True when modules.json ends the pipeline with a Normalize module.
  bool normalizeDeclared() const { return normalizeDeclared_; }

  // hidden [batch, positions, dims] and mask [batch, positions] (nonzero = a position of the
  // text; padding is zero) -> [batch, dims] float32. Last-token pooling takes each row's last
  // masked position, so right-padded rows pool their own last token. Layer normalisation
  // (without weights) comes before the L2 normalisation.
  mlx::core::array operator()(const mlx::core::array& hidden, const mlx::core::array& mask,
                              bool normalize, bool applyLayerNorm) const;

  static std::string name(Strategy strategy);

 private:
  Strategy strategy_;
  std::optional<int> dimension_;
  bool normalizeDeclared_;
};

}  // namespace vantorel::lm
