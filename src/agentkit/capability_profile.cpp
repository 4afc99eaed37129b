/*
 * Turns an engine's cost class and the host's memory and heat into the fixed bounds of an agent
 * run, and converts thermal states to and from text and numbers. current() takes a snapshot of the
 * machine, and make() reads such a snapshot together with the engine's capabilities to fill a
 * fresh profile. No state is kept between calls, so a profile holds the values it was made with
 * even if the host changes later.
 */
#include "agentkit/capability_profile.h"

#include "agentkit/coding.h"
#include "platform/system/memory_info.h"

namespace vantorel::agent {

namespace {

using ThermalState = HostEnvironment::ThermalState;

// Both text conversions search this table; a state without a row would come out as an empty text
// and could not be read back.
constexpr std::pair<ThermalState, std::string_view> kThermalStates[]{{ThermalState::nominal, "nominal"},
                                                                     {ThermalState::fair, "fair"},
                                                                     {ThermalState::serious, "serious"},
                                                                     {ThermalState::critical, "critical"}};

// 2^35 bytes, which is 32 GiB.
constexpr std::uint64_t kLargeMachineBytes = std::uint64_t{1} << 35;

}  // namespace

std::string_view toRaw(ThermalState s) { return coding::rawOf<ThermalState>(kThermalStates, s); }
std::optional<ThermalState> thermalStateFromRaw(std::string_view raw) {
  return coding::fromRawOf<ThermalState>(kThermalStates, raw);
}

ThermalState HostEnvironment::thermalStateFromNumber(std::int64_t value) {
  switch (value) {
    case 0: return ThermalState::nominal;
    case 1: return ThermalState::fair;
    case 2: return ThermalState::serious;
    case 3: return ThermalState::critical;
    default: return ThermalState::fair;
  }
}

HostEnvironment HostEnvironment::current() {
  // Linux keeps no per-process thermal pressure; the value it would report is nominal's.
  return HostEnvironment{system::physicalMemoryBytes(), thermalStateFromNumber(0), true, std::nullopt};
}

CapabilityProfile CapabilityProfile::make(const EngineCapabilities& capabilities, const HostEnvironment& host) {
  CapabilityProfile p;
  if (capabilities.costClass == EngineCapabilities::CostClass::metered) {
    p.contextBudget = capabilities.contextWindow;
    p.maxTurns = 24;
    p.maxParallelTools = 4;
    p.maxVisibleTools = std::numeric_limits<std::int64_t>::max();
    p.toolChoice = ToolChoice::automatic;
    p.condenseAt = 0.85;
    p.subagentBudget = SubagentCaps{3, false};
    p.fewShotToolExamples = false;
    p.turnTokenBudget = 400000;
    p.maxToolResultChars = 8000;
    p.serverAssemblesPrompt = true;
    return p;
  }
  // Fair does not count as hot, so a number unknown to thermalStateFromNumber() leaves the cooler
  // limits in force.
  const bool hot = host.thermalState == ThermalState::serious || host.thermalState == ThermalState::critical;
  // With a window of 8192, a 16 GiB host gets 4096, while one with exactly 2^35 bytes keeps 8192,
  // since the comparison is strict.
  p.contextBudget =
      host.physicalMemoryBytes < kLargeMachineBytes ? capabilities.contextWindow / 2 : capabilities.contextWindow;
  p.maxTurns = hot ? 8 : 10;
  p.maxParallelTools = 1;
  p.maxVisibleTools = 7;
  p.toolChoice = ToolChoice::automatic;
  p.condenseAt = hot ? 0.5 : 0.65;
  p.subagentBudget = SubagentCaps{1, true};
  p.fewShotToolExamples = true;
  p.turnTokenBudget = 24000;
  p.maxToolResultChars = 2000;
  p.serverAssemblesPrompt = false;
  return p;
}

}  // namespace vantorel::agent
