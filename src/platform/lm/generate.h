#pragma once

#include "platform/lm/language_model.h"
#include "platform/lm/sampling.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace vantorel::lm {

// Decodes one token at a time: prefill of the prompt in steps, then one forward pass per
// token. The next step is queued on MLX before the current token is read back, so the
// model computes while the caller handles a token (the cache may thus hold one token more
// than was handed out).
class TokenIterator {
 public:
  // Runs the prefill. `cache` is used and advanced when given, else a fresh one is made.
  // `processor` (a grammar, say) runs after the parameters' penalty.
  TokenIterator(LanguageModel& model, const std::vector<int>& prompt,
                const GenerateParameters& parameters, KVCacheList* cache = nullptr,
                std::unique_ptr<Sampler> sampler = nullptr,
                std::unique_ptr<LogitProcessor> processor = nullptr);

  // The next token id; nothing once `maxTokens` tokens were handed out.
  std::optional<int> next();

  int tokenCount() const { return tokenCount_; }
  std::optional<int> maxTokens() const { return maxTokens_; }
  double promptPrefillTime() const { return promptPrefillSeconds_; }
  KVCacheList& cache() { return *cache_; }

 private:
  mlx::core::array step(const mlx::core::array& tokens);

  LanguageModel& model_;
  KVCacheList ownCache_;
  KVCacheList* cache_;
  std::unique_ptr<Sampler> sampler_;
  std::unique_ptr<LogitProcessor> processor_;
  std::optional<int> maxTokens_;
  std::optional<mlx::core::array> y_;      // the token to hand out next (queued)
  std::optional<mlx::core::array> nextY_;  // the one after it (queued)
  int tokenCount_ = 0;
  double promptPrefillSeconds_ = 0;
};

enum class StopReason { stopToken, maxTokens, callback, cancelled };

// What a generation reports when it ends.
struct CompletionInfo {
  int promptTokenCount = 0;
  int generationTokenCount = 0;
  double promptTime = 0;      // seconds: prefill up to the first token
  double generationTime = 0;  // seconds: from the first token to the end
  StopReason stopReason = StopReason::maxTokens;

  double promptTokensPerSecond() const;
  double tokensPerSecond() const;
};

enum class TokenDisposition { more, stop };
// Receives each generated token (never a stop token) as soon as it is known.
using TokenCallback = std::function<TokenDisposition(int token)>;

// Generates from `prompt` until a stop token (the model's end-of-sequence tokens when
// `stopTokens` is nothing), `maxTokens`, the callback's stop or cancellation, which is checked
// between steps.
CompletionInfo generate(LanguageModel& model, const std::vector<int>& prompt,
                        const GenerateParameters& parameters, const TokenCallback& onToken,
                        std::stop_token cancel = {},
                        const std::optional<std::set<int>>& stopTokens = std::nullopt,
                        KVCacheList* cache = nullptr,
                        std::unique_ptr<LogitProcessor> processor = nullptr);

}  // namespace vantorel::lm
