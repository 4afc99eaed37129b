/*
 * Stands in for a model engine: each stream call takes the next script, records its request and
 * plays the deltas into the sink. A latch can hold a script midway, and waitUntilIdle blocks until
 * every recorded call has finished. One mutex guards the call records, which the streams update
 * while tests read copies.
 */
#include "agentkit/scripted_engine.h"

namespace vantorel::agent::testing {

void Latch::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  changed_.notify_all();
}

bool Latch::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // False means that stop was requested while the latch was still closed.
  return changed_.wait(lock, stop, [this] { return open_; });
}

ScriptedEngine::ScriptedEngine(std::vector<Script> scripts, EngineCapabilities capabilities)
    : capabilities_(std::move(capabilities)), scripts_(std::move(scripts)) {}

EngineStream ScriptedEngine::stream(EngineRequest request) {
  Script script;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    index = calls_.size();
    // A call beyond the last script keeps the empty one and ends without deltas.
    if (index < scripts_.size()) script = scripts_[index];
    calls_.push_back(Call{std::move(request)});
  }
  return startEngineStream([this, index, script = std::move(script)](const DeltaSink& sink, std::stop_token stop) {
    struct Finish {
      ScriptedEngine* engine;
      std::size_t index;
      const std::stop_token& stop;
      // Runs on normal end, cancellation and error alike; otherwise waitUntilIdle would wait
      // forever.
      ~Finish() {
        std::lock_guard lock(engine->mutex_);
        engine->calls_[index].finished = true;
        engine->calls_[index].stopped = stop.stop_requested();
        engine->changed_.notify_all();
      }
    } finish{this, index, stop};
    for (std::size_t i = 0; i < script.deltas.size(); ++i) {
      // The hold comes before delta i: with holdAt 2, deltas 0 and 1 go out first.
      if (script.holdAt && *script.holdAt == i && script.hold && !script.hold->wait(stop)) {
        throw CancellationError();
      }
      throwIfCancelled(stop);
      sink(script.deltas[i]);
      // Locked only after the sink returns, so the sink may call back into the engine.
      std::lock_guard lock(mutex_);
      ++calls_[index].delivered;
    }
    if (script.error) std::rethrow_exception(script.error);
  });
}

std::vector<ScriptedEngine::Call> ScriptedEngine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedEngine::waitUntilIdle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] {
    for (const auto& c : calls_) {
      if (!c.finished) return false;
    }
    return true;
  });
}

EngineDelta textDelta(std::string text) { return EngineDelta{EngineDelta::Text{std::move(text)}}; }
EngineDelta finishDelta(FinishReason reason) { return EngineDelta{EngineDelta::Finish{reason}}; }

std::vector<EngineDelta> toolCallDeltas(const std::string& id, const std::string& name, const std::string& arguments) {
  return {EngineDelta{EngineDelta::ToolCallStart{id, name, std::nullopt}},
          EngineDelta{EngineDelta::ToolCallDelta{id, arguments}}, EngineDelta{EngineDelta::ToolCallEnd{id}}};
}

CapabilityProfile testProfile(std::int64_t maxTurns) {
  CapabilityProfile p;
  p.contextBudget = 32768;
  p.maxTurns = maxTurns;
  p.maxParallelTools = 4;
  p.maxVisibleTools = 50;
  p.condenseAt = 0.65;
  p.turnTokenBudget = 1'000'000;
  p.maxToolResultChars = 8000;
  return p;
}

}  // namespace vantorel::agent::testing
