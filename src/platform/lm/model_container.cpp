#include "platform/lm/model_container.h"

#include "platform/lm/model_factory.h"

namespace vantorel::lm {

std::shared_ptr<ModelContainer> ModelContainer::load(const std::filesystem::path& directory) {
  return std::make_shared<ModelContainer>(
      ModelContext{std::shared_ptr<LanguageModel>(ModelFactory::shared().load(directory))});
}

}  // namespace vantorel::lm
