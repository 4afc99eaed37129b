#pragma once

// Generation under a JSON schema: every sampled token keeps the text inside the schema's
// grammar, the generation ends only where the value is complete, and the finished text is
// decoded into the caller's record type.

#include "platform/foundation/json_schema.h"
#include "platform/lm/generate.h"
#include "platform/lm/grammar/grammar_matcher.h"
#include "platform/lm/lm_error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace vantorel::lm {

class Tokenizer;

// A constrained generation that produced no complete value. what() says which way.
class StructuredGenerationError : public LmError {
 public:
  enum class Code {
    tokenBudgetExhausted,  // the token limit came before the value was complete
    noAllowedToken,        // no token of the vocabulary can continue the value
  };
  StructuredGenerationError(Code code, std::string message, std::string partialText);
  ~StructuredGenerationError() override;
  Code code() const { return code_; }
  // What was generated before the failure (never reported as a value).
  const std::string& partialText() const { return partialText_; }

 private:
  Code code_;
  std::string partialText_;
};

// Masks the logits so that only tokens the grammar allows can be sampled (stop tokens only
// where the value is complete). Learns each sampled token when the next logits come.
class GrammarLogitProcessor final : public LogitProcessor {
 public:
  explicit GrammarLogitProcessor(std::shared_ptr<const grammar::CompiledGrammar> compiled);
  void prompt(const mlx::core::array& tokens) override;
  mlx::core::array process(const mlx::core::array& logits) override;
  void didSample(const mlx::core::array& token) override;
  std::unique_ptr<LogitProcessor> clone() const override;

  const grammar::GrammarMatcher& matcher() const { return matcher_; }
  // Seconds spent computing masks so far.
  double maskSeconds() const { return maskSeconds_; }

 private:
  std::shared_ptr<const grammar::CompiledGrammar> compiled_;
  grammar::GrammarMatcher matcher_;
  std::optional<mlx::core::array> pending_;
  grammar::TokenMask mask_;
  std::vector<std::uint8_t> allowed_;
  double maskSeconds_ = 0;
};

struct StructuredGenerationResult {
  std::string text;  // the complete JSON text
  CompletionInfo info;
};

// Receives the generated text in pieces that never end inside a UTF-8 character.
using TextCallback = std::function<void(const std::string& text)>;

// The wrapper callers use: one per tokenizer and model, holding the prepared vocabulary and the
// grammars compiled so far (keyed by schema text). Thread-safe.
class StructuredGenerator {
 public:
  StructuredGenerator(std::shared_ptr<const grammar::TokenVocabulary> vocabulary);
  // The vocabulary of a loaded tokenizer for a model's logits; stop tokens are the model's.
  static std::shared_ptr<StructuredGenerator> forModel(const Tokenizer& tokenizer, const LanguageModel& model);

  std::shared_ptr<const grammar::CompiledGrammar> compile(const JSONSchema& schema);
  std::shared_ptr<const grammar::CompiledGrammar> compile(const std::string& schemaText);

  // Generates the text of one value of the schema. Throws StructuredGenerationError when the
  // budget (parameters.maxTokens) runs out first or the vocabulary cannot continue,
  // CancellationError when `cancel` is requested, GrammarError for an unsupported schema.
  StructuredGenerationResult generate(LanguageModel& model, const std::vector<int>& prompt,
                                      const GenerateParameters& parameters,
                                      std::shared_ptr<const grammar::CompiledGrammar> compiled,
                                      const TextCallback& onText = {}, std::stop_token cancel = {},
                                      KVCacheList* cache = nullptr) const;

  // Generate under the schema, decode as T (T::fromJson of the parsed text).
  template <class T>
  T generateDecoded(LanguageModel& model, const std::vector<int>& prompt, const GenerateParameters& parameters,
                    const JSONSchema& schema, std::stop_token cancel = {}) {
    const auto result = generate(model, prompt, parameters, compile(schema), {}, cancel);
    return T::fromJson(nlohmann::json::parse(result.text));
  }

  const grammar::TokenVocabulary& vocabulary() const { return *vocabulary_; }

 private:
  std::shared_ptr<const grammar::TokenVocabulary> vocabulary_;
  std::mutex mutex_;  // guards grammars_
  std::map<std::string, std::shared_ptr<const grammar::CompiledGrammar>> grammars_;
};

}  // namespace vantorel::lm
