#include "platform/lm/grammar/structured_generation.h"

#include "platform/concurrency/cancellation_error.h"
#include "platform/lm/mlx_thread.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/lm/tokenizer/utf8.h"

#include <mlx/ops.h>
#include <mlx/transforms.h>

#include <array>
#include <cstring>
#include <chrono>
#include <limits>

namespace mx = mlx::core;

namespace vantorel::lm {

using grammar::CompiledGrammar;
using grammar::GrammarMatcher;
using grammar::TokenVocabulary;

StructuredGenerationError::StructuredGenerationError(Code code, std::string message, std::string partialText)
    : LmError(std::move(message)), code_(code), partialText_(std::move(partialText)) {}
StructuredGenerationError::~StructuredGenerationError() = default;

namespace {

// Runs the repetition penalty (or any other processor) before the grammar's mask.
class ChainedProcessor final : public LogitProcessor {
 public:
  ChainedProcessor(std::unique_ptr<LogitProcessor> first, std::unique_ptr<LogitProcessor> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void prompt(const mx::array& tokens) override {
    first_->prompt(tokens);
    second_->prompt(tokens);
  }
  mx::array process(const mx::array& logits) override { return second_->process(first_->process(logits)); }
  void didSample(const mx::array& token) override {
    first_->didSample(token);
    second_->didSample(token);
  }
  std::unique_ptr<LogitProcessor> clone() const override {
    return std::make_unique<ChainedProcessor>(first_->clone(), second_->clone());
  }

 private:
  std::unique_ptr<LogitProcessor> first_;
  std::unique_ptr<LogitProcessor> second_;
};

std::string noTokenMessage() {
  return "No token of the model's vocabulary can continue the structured output";
}

}  // namespace

GrammarLogitProcessor::GrammarLogitProcessor(std::shared_ptr<const CompiledGrammar> compiled)
    : compiled_(std::move(compiled)), matcher_(compiled_) {}

void GrammarLogitProcessor::prompt(const mx::array&) {}

void GrammarLogitProcessor::didSample(const mx::array& token) { pending_ = token; }

mx::array GrammarLogitProcessor::process(const mx::array& logits) {
  // The forward pass needs only the (lazy) previous token; start it now so that it runs while
  // that token is read back and the mask is computed.
  mx::async_eval({logits});
  if (pending_) {
    // The mask for this step depends on the token just sampled, so it is read back here.
    const int id = mx::reshape(*pending_, {-1}).item<int>();
    pending_.reset();
    if (!matcher_.acceptToken(id)) {
      throw StructuredGenerationError(StructuredGenerationError::Code::noAllowedToken, noTokenMessage(), "");
    }
    // A stop token ended the value: the generation ends with it, and this step's logits (queued
    // ahead by the iterator) are never sampled from.
    if (matcher_.isTerminated()) return logits;
  }
  const int vocabulary = logits.shape(-1);
  const auto start = std::chrono::steady_clock::now();
  matcher_.fillNextTokenMask(mask_);
  // One byte per logit: the mask goes to MLX as a Boolean array for a single select. Bits
  // are spread eight at a time through a table.
  static const auto spread = [] {
    std::array<std::uint64_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      for (int k = 0; k < 8; ++k) {
        if (b & (1 << k)) t[static_cast<std::size_t>(b)] |= std::uint64_t{1} << (8 * k);
      }
    }
    return t;
  }();
  const std::size_t padded = (static_cast<std::size_t>(vocabulary) + 31) / 32 * 32;
  allowed_.assign(padded, 0);
  bool any = false;
  const std::size_t words = std::min(mask_.size(), padded / 32);
  for (std::size_t w = 0; w < words; ++w) {
    const std::uint32_t bits = mask_[w];
    if (!bits) continue;
    any = true;
    for (int k = 0; k < 4; ++k) {
      const std::uint64_t bytes = spread[(bits >> (8 * k)) & 0xFF];
      std::memcpy(allowed_.data() + w * 32 + static_cast<std::size_t>(k) * 8, &bytes, 8);
    }
  }
  maskSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!any) throw StructuredGenerationError(StructuredGenerationError::Code::noAllowedToken, noTokenMessage(), "");
  mx::array allowed(reinterpret_cast<const bool*>(allowed_.data()), {vocabulary}, mx::bool_);
  return mx::where(allowed, logits, mx::array(-std::numeric_limits<float>::infinity(), logits.dtype()));
}

std::unique_ptr<LogitProcessor> GrammarLogitProcessor::clone() const {
  return std::make_unique<GrammarLogitProcessor>(compiled_);
}

StructuredGenerator::StructuredGenerator(std::shared_ptr<const TokenVocabulary> vocabulary)
    : vocabulary_(std::move(vocabulary)) {}

std::shared_ptr<StructuredGenerator> StructuredGenerator::forModel(const Tokenizer& tokenizer, const LanguageModel& model) {
  std::set<std::int32_t> stops(model.configuration().eosTokenIds.begin(), model.configuration().eosTokenIds.end());
  if (stops.empty()) {
    if (auto eos = tokenizer.eosTokenId()) stops.insert(*eos);
  }
  return std::make_shared<StructuredGenerator>(
      TokenVocabulary::fromTokenizer(tokenizer, model.vocabularySize(), std::move(stops)));
}

std::shared_ptr<const CompiledGrammar> StructuredGenerator::compile(const JSONSchema& schema) {
  return compile(schema.toJsonText());
}

std::shared_ptr<const CompiledGrammar> StructuredGenerator::compile(const std::string& schemaText) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = grammars_.find(schemaText); it != grammars_.end()) return it->second;
  }
  auto compiled = std::make_shared<const CompiledGrammar>(grammar::Grammar::fromSchemaText(schemaText), vocabulary_);
  std::lock_guard lock(mutex_);
  return grammars_.emplace(schemaText, std::move(compiled)).first->second;
}

StructuredGenerationResult StructuredGenerator::generate(LanguageModel& model, const std::vector<int>& prompt,
                                                         const GenerateParameters& parameters,
                                                         std::shared_ptr<const CompiledGrammar> compiled,
                                                         const TextCallback& onText, std::stop_token cancel,
                                                         KVCacheList* cache) const {
  ensureMlxStream();
  throwIfCancelled(cancel);
  StructuredGenerationResult result;
  result.info.promptTokenCount = static_cast<int>(prompt.size());
  const TokenVocabulary& v = compiled->vocabulary();
  // The processor masks the logits; `tracker` follows the tokens handed out here (the iterator
  // samples one step ahead, so the processor's matcher runs one token in front).
  std::unique_ptr<LogitProcessor> processor = std::make_unique<GrammarLogitProcessor>(compiled);
  if (auto penalty = makeLogitProcessor(parameters)) {
    processor = std::make_unique<ChainedProcessor>(std::move(penalty), std::move(processor));
  }
  GrammarMatcher tracker(compiled);
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> firstToken;
  std::size_t emitted = 0;
  auto flush = [&](bool all) {
    if (!onText) return;
    const std::size_t end = all ? result.text.size()
                                : emitted + utf8::completePrefixLength(std::string_view(result.text).substr(emitted));
    if (end > emitted) onText(result.text.substr(emitted, end - emitted));
    emitted = end;
  };
  auto finish = [&](StopReason reason) {
    if (firstToken) result.info.generationTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - *firstToken).count();
    result.info.stopReason = reason;
    flush(true);
  };
  try {
    TokenIterator iterator(model, prompt, parameters, cache, nullptr, std::move(processor));
    while (true) {
      throwIfCancelled(cancel);
      const auto token = iterator.next();
      if (!firstToken) {
        firstToken = std::chrono::steady_clock::now();
        result.info.promptTime = std::chrono::duration<double>(*firstToken - start).count();
      }
      if (!token) {
        if (tracker.isAccepting()) {
          finish(StopReason::maxTokens);
          return result;
        }
        throw StructuredGenerationError(
            StructuredGenerationError::Code::tokenBudgetExhausted,
            "The token budget of " + std::to_string(parameters.maxTokens.value_or(result.info.generationTokenCount)) +
                " tokens ran out before the structured output was complete",
            result.text);
      }
      ++result.info.generationTokenCount;
      if (!tracker.acceptToken(*token)) {
        throw StructuredGenerationError(StructuredGenerationError::Code::noAllowedToken, noTokenMessage(), result.text);
      }
      if (tracker.isTerminated()) {  // a stop token where the value is complete
        finish(StopReason::stopToken);
        return result;
      }
      result.text += *v.bytes(*token);
      flush(false);
      if (tracker.isAccepting() && !tracker.canContinue()) {
        // Nothing but a stop token could follow: the value is complete.
        finish(StopReason::stopToken);
        return result;
      }
    }
  } catch (StructuredGenerationError& e) {
    if (e.partialText().empty() && !result.text.empty()) {
      throw StructuredGenerationError(e.code(), e.what(), result.text);
    }
    throw;
  }
}

}  // namespace vantorel::lm
