#include "platform/lm/model_factory.h"

#include "platform/lm/gemma4_model.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/mlx_thread.h"
#include "platform/lm/qwen3_model.h"

#include <mlx/transforms.h>

namespace vantorel::lm {

ModelFactory& ModelFactory::shared() {
  static ModelFactory* factory = [] {
    auto* f = new ModelFactory();
    registerQwen3(*f);
    registerGemma4(*f);
    return f;
  }();
  return *factory;
}

void ModelFactory::registerType(const std::string& modelType, Constructor constructor) {
  std::lock_guard lock(mutex_);
  constructors_[modelType] = std::move(constructor);
}

bool ModelFactory::supports(const std::string& modelType) const {
  std::lock_guard lock(mutex_);
  return constructors_.contains(modelType);
}

std::unique_ptr<LanguageModel> ModelFactory::load(const std::filesystem::path& directory) const {
  ensureMlxStream();
  auto configuration = ModelConfiguration::load(directory);
  Constructor constructor;
  {
    std::lock_guard lock(mutex_);
    auto it = constructors_.find(configuration.modelType);
    if (it == constructors_.end()) {
      throw LmError("Unsupported model type \"" + configuration.modelType + "\" in " +
                    (directory / "config.json").string());
    }
    constructor = it->second;
  }
  const auto config = ConfigJson::load(directory / "config.json");
  const auto weights = WeightStore::open(directory);
  return constructor(std::move(configuration), config, weights);
}

}  // namespace vantorel::lm
