#include "catalogkit/models/shared_vlm_loader.h"

#include "catalogkit/models/model_hub.h"
#include "catalogkit/models/resource_governor.h"

namespace vantorel::catalogkit {

SharedVLMLoader& SharedVLMLoader::shared() {
  // Never destroyed: it lives for the whole process and is only emptied.
  static SharedVLMLoader* loader = new SharedVLMLoader(Services{
      [](const std::string& id) { return ModelHub::isModelDownloaded(id); },
      [](const std::string& id, const Progress& progress, std::stop_token stop) {
        ModelHub::download(id, progress, std::move(stop));
      },
      [] { return MLXResourceGovernor::shared().protectedModels(); }});
  return *loader;
}

}  // namespace vantorel::catalogkit
