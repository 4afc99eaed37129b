#pragma once

// What the model sees of a thread: its stored events turned into engine messages, starting at
// the newest summary, thinking removed from assistant text, calls paired with their results,
// results cut to a size and web data fenced. Pure functions, and a cache of their messages for
// a history that grows.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/engine.h"
#include "agentkit/pieces.h"

namespace vantorel::agent {

namespace Transcript {

struct Limits {
  // The most characters of a tool result that reach the model; below 1 nothing is cut.
  std::int64_t maxToolResultChars = 0;
};

inline constexpr std::string_view interruptedToolResultText =
    "Tool call was interrupted before completion \xE2\x80\x94 you may retry.";

// A long history is built in pieces on several threads (see Parallelism): the same messages.
EngineMessages messages(std::span<const AgentEvent> events, Limits limits, Parallelism parallelism = {});

// messages() of a history that only grows, each event built once: a call builds the events
// appended since the previous one and shares what was built before. Between calls the events
// already taken in must stay as they were; a history shorter than the last call's, or holding
// another event where the last one taken in was, is built afresh.
class MessageCache {
 public:
  explicit MessageCache(Limits limits, Parallelism parallelism = {});
  ~MessageCache();
  MessageCache(MessageCache&&) noexcept;
  MessageCache& operator=(MessageCache&&) noexcept;

  // Equal to messages(events, limits, parallelism).
  EngineMessages messages(const std::vector<AgentEvent>& events);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether `events` begins with `prefix`, event by event by id and payload: what messages and
// the character measure read. A long prefix is compared in pieces on several threads.
bool startsWith(std::span<const AgentEvent> events, std::span<const AgentEvent> prefix, Parallelism parallelism = {});

// From the last summary event (included) to the end; all events when there is none.
std::vector<AgentEvent> eventsSinceLastSummary(const std::vector<AgentEvent>& events);
// The same events in place, valid while `events` is not changed.
std::span<const AgentEvent> sinceLastSummary(const std::vector<AgentEvent>& events);

// Whole lines from the top while they fit the limit (characters, the line feeds between kept
// lines counting one each), then "+N more (truncated — refine the query)" for the N lines left.
// Only a lone line feed ends a line: CR LF is one character.
std::string truncate(std::string_view text, std::int64_t maxCharacters);

// Removes closed and unclosed "<think>" and "<|channel|>thought" blocks, then trims.
std::string stripThinking(std::string_view text);

// Fences text in <untrusted-data> tags, neutralising any such tag inside it first.
std::string wrapUntrusted(std::string_view text);

}  // namespace Transcript

}  // namespace vantorel::agent
