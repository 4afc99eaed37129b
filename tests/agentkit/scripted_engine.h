#pragma once

// An inference engine that plays scripted deltas, one script per stream() call, and records
// what it was asked and whether each producer was stopped.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agentkit/capability_profile.h"
#include "agentkit/engine.h"

namespace vantorel::agent::testing {

// A one-shot gate: wait() blocks until open() (or the stop token) lets it through.
class Latch {
 public:
  void open();
  // False when `stop` was requested before the latch opened.
  bool wait(std::stop_token stop = {});

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = false;
};

class ScriptedEngine final : public InferenceEngine {
 public:
  struct Script {
    std::vector<EngineDelta> deltas;
    // Ends the stream with this error after the deltas instead of normally.
    std::exception_ptr error;
    // When set, the producer waits at delta `holdAt` until `hold` opens (or it is stopped).
    std::optional<std::size_t> holdAt;
    std::shared_ptr<Latch> hold;
  };

  // Each producer's record.
  struct Call {
    EngineRequest request;
    bool stopped = false;   // saw its stop request
    bool finished = false;  // its body returned or threw
    std::size_t delivered = 0;
  };

  explicit ScriptedEngine(std::vector<Script> scripts,
                          EngineCapabilities capabilities = EngineCapabilities{32768, false, false,
                                                                               EngineCapabilities::CostClass::free, 50.0});

  // Waits for the producers, which point back at this engine.
  ~ScriptedEngine() override { waitUntilIdle(); }

  EngineCapabilities capabilities() const override { return capabilities_; }
  // A call beyond the scripts plays an empty, normal stream.
  EngineStream stream(EngineRequest request) override;

  std::vector<Call> calls() const;
  // Waits until every started producer has finished.
  void waitUntilIdle() const;

 private:
  EngineCapabilities capabilities_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // --- guarded by mutex_
  std::vector<Script> scripts_;
  std::vector<Call> calls_;
};

// Deltas written briefly.
EngineDelta textDelta(std::string text);
EngineDelta finishDelta(FinishReason reason);
// One complete tool call: its start, the whole arguments as one fragment, its end.
std::vector<EngineDelta> toolCallDeltas(const std::string& id, const std::string& name, const std::string& arguments);

// Bounds wide enough that only what a test sets matters: 32768 tokens of context, four
// parallel tools, 50 visible, no practical token budget, results cut at 8000 characters.
CapabilityProfile testProfile(std::int64_t maxTurns = 6);

}  // namespace vantorel::agent::testing
