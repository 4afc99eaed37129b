#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/mlx_thread.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <type_traits>

namespace vantorel::lm {

// The loaded model of one model folder. The tokenizer and chat template of the folder join
// it when the text layer loads them.
struct ModelContext {
  std::shared_ptr<LanguageModel> model;
};

// A loaded model behind serial access: `perform` runs one action at a time with the context,
// so one generation runs at a time per container while others wait their turn.
class ModelContainer {
 public:
  explicit ModelContainer(ModelContext context) : context_(std::move(context)) {}

  // Loads the folder's model through the shared factory.
  static std::shared_ptr<ModelContainer> load(const std::filesystem::path& directory);

  ModelContainer(const ModelContainer&) = delete;
  ModelContainer& operator=(const ModelContainer&) = delete;

  template <typename F>
  std::invoke_result_t<F, ModelContext&> perform(F&& action) {
    std::lock_guard lock(mutex_);
    ensureMlxStream();
    return std::forward<F>(action)(context_);
  }

  const ModelConfiguration& configuration() const { return context_.model->configuration(); }

 private:
  std::mutex mutex_;  // held for the whole of one action
  ModelContext context_;
};

}  // namespace vantorel::lm
