#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/mlx_thread.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <type_traits>

namespace vantorel::lm {

class Tokenizer;

// The loaded model of one model folder with its tokenizer (absent when the folder has no
// tokenizer.json).
struct ModelContext {
  std::shared_ptr<LanguageModel> model;
  std::shared_ptr<const Tokenizer> tokenizer;

  // The tokens that end a generation: the end-of-sequence ids of config.json and
  // generation_config.json, and the tokenizer's end-of-sequence token.
  std::set<int> stopTokens() const;
};

// A loaded model behind serial access: `perform` runs one action at a time with the context,
// so one generation runs at a time per container while others wait their turn.
class ModelContainer {
 public:
  explicit ModelContainer(ModelContext context) : context_(std::move(context)) {}

  // Loads the folder's model through the shared factory, and its tokenizer when present.
  static std::shared_ptr<ModelContainer> load(const std::filesystem::path& directory);

  ModelContainer(const ModelContainer&) = delete;
  ModelContainer& operator=(const ModelContainer&) = delete;

  template <typename F>
  std::invoke_result_t<F, ModelContext&> perform(F&& action) {
    std::lock_guard lock(mutex_);
    ensureMlxStream();
    return std::forward<F>(action)(context_);
  }

  // Fixed at creation, so readable without waiting for a running action.
  const ModelConfiguration& configuration() const { return configuration_; }
  // The loaded model for its fixed properties only (family, sizes), readable without waiting
  // for a running action; forward passes go through perform.
  const LanguageModel& loadedModel() const { return model_; }

 private:
  std::mutex mutex_;  // held for the whole of one action; guards context_
  ModelContext context_;
  const LanguageModel& model_ = *context_.model;
  const ModelConfiguration& configuration_ = context_.model->configuration();
};

}  // namespace vantorel::lm
