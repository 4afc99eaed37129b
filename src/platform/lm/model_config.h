#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantorel::lm {

// One JSON object of a model folder (config.json, or a nested object of it such as
// "text_config"). Every accessor fails with an LmError that names the file and the key.
class ConfigJson {
 public:
  ConfigJson(nlohmann::json object, std::string source);

  // Reads and parses `file`; the error names the file when it is missing or not JSON.
  static ConfigJson load(const std::filesystem::path& file);

  const std::string& source() const { return source_; }
  const nlohmann::json& json() const { return object_; }
  bool has(const std::string& key) const;

  int requireInt(const std::string& key) const;
  double requireDouble(const std::string& key) const;
  std::string requireString(const std::string& key) const;
  ConfigJson requireObject(const std::string& key) const;

  int intOr(const std::string& key, int fallback) const;
  double doubleOr(const std::string& key, double fallback) const;
  bool boolOr(const std::string& key, bool fallback) const;
  std::optional<int> optionalInt(const std::string& key) const;
  std::optional<double> optionalDouble(const std::string& key) const;
  std::optional<bool> optionalBool(const std::string& key) const;
  std::optional<std::string> optionalString(const std::string& key) const;
  std::optional<ConfigJson> optionalObject(const std::string& key) const;
  std::optional<std::vector<std::string>> optionalStrings(const std::string& key) const;

 private:
  const nlohmann::json* find(const std::string& key) const;
  [[noreturn]] void wrongType(const std::string& key, const char* expected) const;

  nlohmann::json object_;
  std::string source_;
};

// How one layer's weights are quantized: the group size, the bits per weight and the MLX mode
// ("affine", "mxfp4", "mxfp8").
struct QuantizationSpec {
  int groupSize = 64;
  int bits = 4;
  std::string mode = "affine";

  bool operator==(const QuantizationSpec&) const = default;
};

// The "quantization" entry of config.json: defaults plus per-layer overrides keyed by the
// layer's weight prefix ("model.layers.0.mlp.down_proj"); an override of false leaves that
// layer in full precision.
struct QuantizationConfig {
  QuantizationSpec defaults;
  std::map<std::string, std::optional<QuantizationSpec>> overrides;

  // The spec for the layer with weight prefix `prefix`; nothing when it is left unquantized.
  std::optional<QuantizationSpec> forLayer(const std::string& prefix) const;

  // Reads "quantization" (or the legacy "quantization_config" of mxfp exports); nothing
  // when the checkpoint is not quantized.
  static std::optional<QuantizationConfig> fromConfig(const ConfigJson& config);
};

// What the runtime reads from a model folder besides the weights: the family, the
// quantization and the end-of-sequence tokens of config.json and generation_config.json.
struct ModelConfiguration {
  std::filesystem::path directory;
  std::string modelType;
  std::optional<QuantizationConfig> quantization;
  std::set<int> eosTokenIds;

  static ModelConfiguration load(const std::filesystem::path& directory);
};

}  // namespace vantorel::lm
