#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "platform/foundation/json_schema.h"
#include "platform/lm/generate.h"
#include "platform/lm/sampling.h"
#include "platform/lm/vision/user_input.h"

namespace vantorel::lm {
class ModelContainer;
}

namespace vantorel::catalogkit {

struct GeneratedText {
  std::string text;
  lm::CompletionInfo info;
};

// The text generations of the description passes that turn text into structure (formatter
// attempts, the combined pass, the category classification). The caller holds the inference
// gate; the generation holds the container for its whole run.
class DescriptionGenerating {
 public:
  virtual ~DescriptionGenerating() = default;
  // The model's text for `input`, ending at the model's own end or after parameters.maxTokens
  // tokens. Throws what the runtime throws.
  virtual GeneratedText generate(lm::ModelContainer& container, const lm::UserInput& input,
                                 const lm::GenerateParameters& parameters, std::stop_token stop) = 0;
  // The same, telling `generated` the count of tokens so far after each one (on the generating
  // thread). By default the plain generation, which tells nothing.
  using TokenCount = std::function<void(std::int64_t)>;
  virtual GeneratedText generateCounting(lm::ModelContainer& container, const lm::UserInput& input,
                                         const lm::GenerateParameters& parameters, const TokenCount& generated,
                                         std::stop_token stop) {
    (void)generated;
    return generate(container, input, parameters, std::move(stop));
  }
  // The complete JSON text of one value of `schema`. Throws lm::StructuredGenerationError when
  // the token budget runs out before the value is complete (a partial value is never returned),
  // CancellationError, or what the runtime throws.
  virtual GeneratedText generateConstrained(lm::ModelContainer& container, const lm::UserInput& input,
                                            const lm::GenerateParameters& parameters, const JSONSchema& schema,
                                            std::stop_token stop) = 0;
};

// Generations on the on-device runtime, with one constrained decoder per loaded model.
std::shared_ptr<DescriptionGenerating> makeRuntimeDescriptionGenerator();

}  // namespace vantorel::catalogkit
