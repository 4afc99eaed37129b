#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/lm/sampling.h"

namespace vantorel::lm {
class ModelContainer;
struct ModelContext;
}

namespace vantorel::catalogkit {

// What a speculative generation hands back.
struct SpeculativeGeneration {
  std::string text;         // the text chunks in order
  int generatedTokens = 0;  // 0 when no completion came
  double generationSeconds = 0;
  std::optional<int> proposedDrafts;  // of the completion, when it counts drafts
  std::optional<int> acceptedDrafts;
};

// A loaded drafter that proposes blocks of tokens for a main model.
class SpeculativeDrafter {
 public:
  virtual ~SpeculativeDrafter() = default;
  // Generates from `tokens` on `main` (its context held by the caller), drafting `blockSize`
  // tokens at a time, with no cache handed in.
  virtual SpeculativeGeneration generate(lm::ModelContext& main, const std::vector<int>& tokens,
                                         const lm::GenerateParameters& parameters, int blockSize,
                                         std::stop_token stop) = 0;
};

// A drafter that cannot serve the main model it was asked for.
class DrafterUnfitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The process-wide drafters by identifier.
class SpeculativeDrafterSource {
 public:
  virtual ~SpeculativeDrafterSource() = default;
  // The drafter of `identifier` for `main`, loaded once per process. Throws DrafterUnfitError
  // when it does not fit `main`, or the download or load failure.
  virtual std::shared_ptr<SpeculativeDrafter> drafter(const std::string& identifier, const lm::ModelContainer& main,
                                                      std::stop_token stop) = 0;
};

}  // namespace vantorel::catalogkit
