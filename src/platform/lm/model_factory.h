#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/model_config.h"
#include "platform/lm/weight_store.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantorel::lm {

// Builds language models from model folders, picking the family from config.json's
// "model_type". Each family registers its constructor next to its own definition.
class ModelFactory {
 public:
  using Constructor = std::function<std::unique_ptr<LanguageModel>(
      ModelConfiguration, const ConfigJson& config, const WeightStore& weights)>;

  // The process-wide factory with every family of the runtime registered.
  static ModelFactory& shared();

  ModelFactory() = default;
  void registerType(const std::string& modelType, Constructor constructor);
  bool supports(const std::string& modelType) const;

  // Loads the model in `directory` (config.json, optional generation_config.json and the
  // safetensors weights). Fails with an LmError naming the unsupported model type, the
  // missing file or the missing key.
  std::unique_ptr<LanguageModel> load(const std::filesystem::path& directory) const;

 private:
  mutable std::mutex mutex_;  // guards constructors_
  std::map<std::string, Constructor> constructors_;
};

}  // namespace vantorel::lm
