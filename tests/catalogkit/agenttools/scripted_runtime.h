#pragma once

// A model runtime that answers with scripted chunks or an error, and notes what it was asked
// and whether its model was under a lease meanwhile.

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogkit/agenttools/local_model_runtime.h"
#include "catalogkit/models/resource_governor.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit::testing {

class ScriptedRuntime final : public LocalModelRuntime {
 public:
  ScriptedRuntime(MLXResourceGovernor& governor, std::vector<std::string> chunks,
                  std::optional<std::int64_t> generationTokens = std::nullopt)
      : governor_(governor), chunks_(std::move(chunks)), generationTokens_(generationTokens) {}

  LocalGenerationResult generate(const LocalGenerationRequest& request,
                                 const std::function<void(std::string_view)>& onText, std::stop_token stop) override {
    requests.push_back(request);
    leasedDuringGeneration = governor_.protectedModels().contains("tiny/model");
    if (error) throw std::runtime_error(*error);
    for (const auto& chunk : chunks_) {
      throwIfCancelled(stop);
      onText(chunk);
    }
    return {12, generationTokens_ ? generationTokens_ : static_cast<std::int64_t>(chunks_.size())};
  }
  void prewarm(const std::string& schema) override { prewarmed.push_back(schema); }

  std::vector<LocalGenerationRequest> requests;
  std::vector<std::string> prewarmed;
  bool leasedDuringGeneration = false;
  std::optional<std::string> error;

 private:
  MLXResourceGovernor& governor_;
  std::vector<std::string> chunks_;
  std::optional<std::int64_t> generationTokens_;
};

inline bool isGreedy(const lm::GenerateParameters& p, int maxTokens) {
  return p.maxTokens == maxTokens && p.temperature == 0.0f && p.topP == 1.0f && p.topK == 0 && p.minP == 0.0f &&
         !p.repetitionPenalty && p.repetitionContextSize == 20 && p.prefillStepSize == 512;
}

struct GovernorFixture {
  MLXResourceGovernor governor{MLXResourceGovernor::Policy{}, [](std::int64_t) {}, [] {}};

  // True when no lease is left: a probe lease taken and released afterwards is then the only
  // one the governor has seen since.
  bool noLeaseLeft() {
    governor.release(governor.acquire({"probe"}));
    return governor.protectedModels() == std::set<std::string>{"probe"};
  }
};

}  // namespace vantorel::catalogkit::testing
