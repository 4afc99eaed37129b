#pragma once

// The agent's labelled memory: per thread a scratchpad and the deliverables' state, and one
// creator profile for the user; the rule that decides how long a block may be and whether a
// profile write is applied or queued; and the storage port.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/engine.h"
#include "agentkit/tool_arguments.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/json.h"

namespace vantorel::agent {

enum class MemoryBlockLabel { workingNotes, projectState, creatorProfile };

std::string_view toRaw(MemoryBlockLabel label);
std::optional<MemoryBlockLabel> memoryBlockLabelFromRaw(std::string_view raw);

template <>
struct RawEnum<MemoryBlockLabel> {
  static std::span<const std::pair<MemoryBlockLabel, std::string_view>> table();
};

struct MemoryBlockRecord {
  MemoryBlockLabel label = MemoryBlockLabel::workingNotes;
  std::string content;
  std::int64_t version = 0;
  TimePoint updatedAt;

  // {"label", "content", "version", "updatedAt" (seconds since 2001)}, members in that order.
  static MemoryBlockRecord fromJson(const json::Value& v);
  JSONSchema::Json toJson() const;
  friend bool operator==(const MemoryBlockRecord&, const MemoryBlockRecord&) = default;
};

// Storage of the blocks. Reads never fail (an implementation logs and answers empty); writes
// throw the storage error. Called from the loop and from tools at once.
class MemoryStore {
 public:
  virtual ~MemoryStore() = default;
  virtual std::vector<MemoryBlockRecord> threadBlocks(const AgentThreadID& thread) noexcept = 0;
  // workingNotes or projectState only.
  virtual void write(MemoryBlockLabel label, const std::string& content, const AgentThreadID& thread) = 0;
  virtual std::optional<MemoryBlockRecord> creatorProfile() noexcept = 0;
  virtual void writeCreatorProfile(const std::string& content) = 0;
  virtual void queueProfileProposal(const std::string& content, const AgentThreadID& thread) = 0;
};

struct MemoryPolicy {
  struct Route {
    enum class Kind { reject, writeBlock, queueProposal };
    Kind kind = Kind::writeBlock;
    std::string reason;  // reject only
    friend bool operator==(const Route&, const Route&) = default;
  };
  struct Outcome {
    std::string modelText;
    bool rejected = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // maxBlockCharacters below 1 acts as 1.
  MemoryPolicy(EngineCapabilities::CostClass engineCostClass, std::int64_t maxBlockCharacters)
      : engineCostClass(engineCostClass), maxBlockCharacters(std::max<std::int64_t>(maxBlockCharacters, 1)) {}

  // The length cap (in characters) first, then the creator-profile rule: an engine only
  // proposes, whatever its cost class; the user approves.
  Route route(MemoryBlockLabel label, std::string_view content) const;
  // Routes and carries out the write; throws the store's error.
  Outcome apply(MemoryBlockLabel label, const std::string& content, const AgentThreadID& thread, MemoryStore& store) const;

  EngineCapabilities::CostClass engineCostClass;
  std::int64_t maxBlockCharacters;
};

}  // namespace vantorel::agent
