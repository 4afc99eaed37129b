#include "catalogkit/describe/description_generating.h"

#include <mutex>
#include <vector>

#include "platform/lm/grammar/structured_generation.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_container.h"
#include "platform/lm/tokenizer/tokenizer.h"

namespace vantorel::catalogkit {

namespace {

class RuntimeDescriptionGenerator final : public DescriptionGenerating {
 public:
  GeneratedText generate(lm::ModelContainer& container, const lm::UserInput& input,
                         const lm::GenerateParameters& parameters, std::stop_token stop) override {
    return generateCounting(container, input, parameters, {}, std::move(stop));
  }

  GeneratedText generateCounting(lm::ModelContainer& container, const lm::UserInput& input,
                                 const lm::GenerateParameters& parameters, const TokenCount& generated,
                                 std::stop_token stop) override {
    return container.perform([&](lm::ModelContext& context) {
      const lm::PreparedVisionInput prepared = lm::prepareVisionInput(context, input);
      std::vector<std::int32_t> ids;
      GeneratedText out;
      out.info = lm::generate(
          *context.model, prepared.tokens, parameters,
          [&](int token) {
            ids.push_back(token);
            if (generated) generated(static_cast<std::int64_t>(ids.size()));
            return parameters.maxTokens && static_cast<int>(ids.size()) >= *parameters.maxTokens
                       ? lm::TokenDisposition::stop
                       : lm::TokenDisposition::more;
          },
          stop, context.stopTokens());
      out.text = context.tokenizer ? context.tokenizer->decode(ids, lm::Tokenizer::SpecialTokenText::Skip) : std::string();
      return out;
    });
  }

  GeneratedText generateConstrained(lm::ModelContainer& container, const lm::UserInput& input,
                                    const lm::GenerateParameters& parameters, const JSONSchema& schema,
                                    std::stop_token stop) override {
    return container.perform([&](lm::ModelContext& context) {
      const std::shared_ptr<lm::StructuredGenerator> generator = generatorFor(container, context);
      const auto compiled = generator->compile(schema);
      const lm::PreparedVisionInput prepared = lm::prepareVisionInput(context, input);
      lm::StructuredGenerationResult result =
          generator->generate(*context.model, prepared.tokens, parameters, compiled, {}, stop);
      return GeneratedText{std::move(result.text), result.info};
    });
  }

 private:
  // The vocabulary is prepared once per loaded model; a new container (a reload) gets its own.
  std::shared_ptr<lm::StructuredGenerator> generatorFor(const lm::ModelContainer& container, lm::ModelContext& context) {
    std::lock_guard lock(mutex_);
    if (generator_ && generatorContainer_ == &container && generatorModel_.lock() == context.model) return generator_;
    if (!context.tokenizer) throw lm::LmError("the model has no tokenizer.json");
    generator_ = lm::StructuredGenerator::forModel(*context.tokenizer, *context.model);
    generatorContainer_ = &container;
    generatorModel_ = context.model;
    return generator_;
  }

  std::mutex mutex_;
  // --- guarded by mutex_
  const lm::ModelContainer* generatorContainer_ = nullptr;
  std::weak_ptr<lm::LanguageModel> generatorModel_;
  std::shared_ptr<lm::StructuredGenerator> generator_;
};

}  // namespace

std::shared_ptr<DescriptionGenerating> makeRuntimeDescriptionGenerator() {
  return std::make_shared<RuntimeDescriptionGenerator>();
}

}  // namespace vantorel::catalogkit
