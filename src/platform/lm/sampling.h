#pragma once

#include <mlx/array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel::lm {

// Settings of one generation.
struct GenerateParameters {
  std::optional<int> maxTokens;   // nothing: until a stop token, the callback or cancellation
  float temperature = 0.6f;       // 0: always the most likely token
  float topP = 1.0f;              // nucleus probability; 1 keeps every token
  int topK = 0;                   // 0: off
  float minP = 0.0f;              // 0: off
  std::optional<float> repetitionPenalty;  // nothing or 1: off
  int repetitionContextSize = 20;
  int prefillStepSize = 512;      // prompt tokens per forward pass while prefilling
  std::optional<uint64_t> seed;   // nothing: a random seed
};

// Picks the next token from the logits of the last position, [batch, vocabulary] -> [batch]
// int32. Lazy: nothing is evaluated here.
class Sampler {
 public:
  virtual ~Sampler();
  virtual mlx::core::array sample(const mlx::core::array& logits) = 0;
  // The arrays it carries from one draw to the next (its random key), for a caller that moves it
  // to another thread: a lazy array stays tied to the stream of the thread that built it.
  virtual std::vector<mlx::core::array> stateArrays() const { return {}; }
};

// Argmax at temperature 0; otherwise top-k, top-p and min-p filtering, then a draw at the
// temperature from the sampler's own random key (seeded: the same seed gives the same draws).
std::unique_ptr<Sampler> makeSampler(const GenerateParameters& parameters);

// Changes logits before sampling (penalties, grammars). It is told the prompt once and every
// token that becomes part of the text, in order.
class LogitProcessor {
 public:
  virtual ~LogitProcessor();
  virtual void prompt(const mlx::core::array& tokens) = 0;          // [n] int32
  virtual mlx::core::array process(const mlx::core::array& logits) = 0;  // [batch, vocabulary]
  virtual void didSample(const mlx::core::array& token) = 0;         // [1] int32
  virtual std::unique_ptr<LogitProcessor> clone() const = 0;
  // The arrays it carries between tokens (as Sampler::stateArrays).
  virtual std::vector<mlx::core::array> stateArrays() const { return {}; }
};

// Sign-aware multiplicative penalty on the logits of the last `contextSize` tokens.
std::unique_ptr<LogitProcessor> makeRepetitionPenalty(float penalty, int contextSize);

// The processor the parameters ask for; nothing when no penalty is set.
std::unique_ptr<LogitProcessor> makeLogitProcessor(const GenerateParameters& parameters);

// Runs `first`, then `second`, on the same logits and tells both every token; either may be
// null.
std::unique_ptr<LogitProcessor> chainProcessors(std::unique_ptr<LogitProcessor> first,
                                                std::unique_ptr<LogitProcessor> second);

}  // namespace vantorel::lm
