#pragma once

// Writes tiny models with random weights, the real key names and the config schema of each
// family, so that tests load them through the same paths as published checkpoints.
#include "platform/lm/model_config.h"

#include <mlx/array.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

namespace vantorel::lm::testing {

enum class Family { qwen3, gemma4 };

struct TinyModelOptions {
  Family family = Family::qwen3;
  std::optional<QuantizationSpec> quantization{};
  // Per-layer overrides written into the quantization entry (prefix -> spec, or nothing for
  // a layer left in full precision).
  std::map<std::string, std::optional<QuantizationSpec>> overrides{};
  bool tiedEmbeddings = true;
  bool sharded = false;
  int hiddenSize = 64;
  int vocabSize = 256;
  int layers = 0;  // 0: the family's tiny default
  int slidingWindow = 4;
  uint64_t seed = 7;
  mlx::core::Dtype dtype = mlx::core::float32;  // of the full-precision weights
  // Writes the weights dequantized (the reference for a quantized model).
  bool dequantizeAfterQuantizing = false;
};

nlohmann::json tinyConfig(const TinyModelOptions& options);

// Writes config.json, generation_config.json and the weights into `directory`.
void writeTinyModel(const std::filesystem::path& directory, const TinyModelOptions& options);

// A fresh folder under the system temporary folder, removed by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void writeJson(const std::filesystem::path& file, const nlohmann::json& json);

// The GPT-2 byte-to-symbol map of byte-level tokenizers, for the printable bytes, space, line
// break and tab (the bytes the tests' texts use).
std::string byteLevelSymbol(int byte);

}  // namespace vantorel::lm::testing
