#pragma once

// The bounds under which the agent loop drives one engine, derived from the engine's
// capabilities and the machine it runs on.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "agentkit/engine.h"

namespace vantorel::agent {

struct HostEnvironment {
  enum class ThermalState { nominal, fair, serious, critical };

  std::uint64_t physicalMemoryBytes = 0;
  ThermalState thermalState = ThermalState::nominal;
  bool onACPower = true;
  std::optional<std::string> modelTier;

  // The running machine: its physical memory, the thermal state (this platform reports none
  // per process, so nominal), mains power assumed, no model tier.
  static HostEnvironment current();
  // The operating system's numeric thermal state: 0 to 3 in order, anything else fair.
  static ThermalState thermalStateFromNumber(std::int64_t value);
  friend bool operator==(const HostEnvironment&, const HostEnvironment&) = default;
};

std::string_view toRaw(HostEnvironment::ThermalState s);
std::optional<HostEnvironment::ThermalState> thermalStateFromRaw(std::string_view raw);

struct SubagentCaps {
  std::int64_t maxConcurrent = 0;
  bool sequentialOnly = false;
  friend bool operator==(const SubagentCaps&, const SubagentCaps&) = default;
};

struct CapabilityProfile {
  std::int64_t contextBudget = 0;
  std::int64_t maxTurns = 0;
  std::int64_t maxParallelTools = 1;
  std::int64_t maxVisibleTools = 0;
  ToolChoice toolChoice = ToolChoice::automatic;
  double condenseAt = 0;
  SubagentCaps subagentBudget;
  bool fewShotToolExamples = false;
  std::int64_t turnTokenBudget = 0;
  std::int64_t maxToolResultChars = 0;
  bool serverAssemblesPrompt = false;

  // A metered engine gets wide limits whatever the machine; a free one narrow limits that
  // follow the machine's memory (below 2^35 bytes halves the context) and heat.
  static CapabilityProfile make(const EngineCapabilities& capabilities, const HostEnvironment& host);
  friend bool operator==(const CapabilityProfile&, const CapabilityProfile&) = default;
};

}  // namespace vantorel::agent
