/*
 * Measures a history by the text a model would read, shrinks it in stages until it fits a
 * character target, and asks a summariser for a condensed text. Pruning goes from the mildest
 * stage to the harshest and stops at the first result that fits. Summarising is a separate step
 * the caller starts: the events are rendered to plain text, and EngineSummarizer sends that to an
 * engine and gathers the streamed answer. The running counts are the only state that changes
 * between calls; they remember how far a growing history has been measured.
 */
#include "agentkit/condenser.h"

#include <algorithm>
#include <exception>
#include <map>

#include "agentkit/prompt_assembler.h"
#include "agentkit/transcript.h"
#include "platform/foundation/text.h"

namespace vantorel::agent {
namespace {

// Counts grapheme clusters, not bytes: an "e" followed by a combining acute accent is three bytes
// but one character.
std::int64_t chars(std::string_view s) { return static_cast<std::int64_t>(text::graphemeCount(s)); }

bool over(const std::vector<AgentEvent>& events, const Condenser::Limits& limits) {
  return Condenser::characterCount(events) > limits.targetCharacters;
}

std::string_view roleText(EngineMessage::Role role) { return toRaw(role); }

// Built at first use and kept for the rest of the process, so the returned reference stays valid.
const Logging& defaultLog() {
  static const Logger logger;
  return logger;
}

}  // namespace

namespace {

// The texts of an event that the model reads, measured by `measure`.
template <typename Measure>
std::int64_t measureEvent(const AgentEvent& event, Measure measure) {
  return std::visit(
      [&](const auto& p) -> std::int64_t {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, AgentEvent::UserMessage> || std::is_same_v<P, AgentEvent::AssistantText> ||
                      std::is_same_v<P, AgentEvent::Summary>) {
          return measure(p.text);
        } else if constexpr (std::is_same_v<P, ToolCallEvent>) {
          return measure(p.name) + measure(p.argumentsJSON);
        } else if constexpr (std::is_same_v<P, ToolResultEvent>) {
          return measure(p.modelText);
        } else if constexpr (std::is_same_v<P, AgentEvent::MemoryBlockWrite>) {
          return measure(p.content);
        } else {
          // Any other payload weighs nothing. A new event type whose text the model reads would
          // land here without a compile error and be left out of both counts.
          return 0;
        }
      },
      event.payload);
}

std::int64_t bytes(std::string_view s) { return static_cast<std::int64_t>(s.size()); }

}  // namespace

std::int64_t Condenser::characterCount(const AgentEvent& event) { return measureEvent(event, chars); }

std::int64_t Condenser::byteCount(const AgentEvent& event) { return measureEvent(event, bytes); }

std::int64_t Condenser::characterCount(std::span<const AgentEvent> events) {
  std::int64_t total = 0;
  for (const AgentEvent& e : events) total += characterCount(e);
  return total;
}

template <typename Measure>
std::int64_t Condenser::RunningCount::advance(Cursor& cursor, const std::vector<AgentEvent>& events, Measure measure) {
  // The size is tested first, which keeps the index in range. Only the last measured event is
  // compared by id, so an earlier event edited in place would go unnoticed and leave a stale
  // total.
  if (cursor.measured > events.size() || (cursor.measured > 0 && events[cursor.measured - 1].id != cursor.lastID)) {
    cursor = Cursor{};
  }
  for (; cursor.measured < events.size(); ++cursor.measured) {
    const AgentEvent& e = events[cursor.measured];
    // The measure starts again at each summary, which it includes.
    if (std::holds_alternative<AgentEvent::Summary>(e.payload)) cursor.total = 0;
    // Events of 100 and 50, a summary of 20 and then an event of 30 give 100, 150, 20 and 50: the
    // total returned is 50.
    cursor.total += measure(e);
    cursor.lastID = e.id;
  }
  return cursor.total;
}

std::int64_t Condenser::RunningCount::sinceLastSummary(const std::vector<AgentEvent>& events) {
  return advance(characters_, events, [](const AgentEvent& e) { return characterCount(e); });
}

bool Condenser::RunningCount::exceeds(const std::vector<AgentEvent>& events, std::int64_t limit) {
  // With a limit of 100, 90 bytes settle the answer without any grapheme work, while 150 bytes
  // lead to a real count, which may still be under the limit. The character cursor can lag behind
  // the byte cursor; it catches up on the next real count.
  if (advance(bytes_, events, [](const AgentEvent& e) { return byteCount(e); }) <= limit) return false;
  return sinceLastSummary(events) > limit;
}

std::vector<AgentEvent> Condenser::prune(const std::vector<AgentEvent>& events, const Limits& limits) {
  // A history exactly at the target counts as fitting and comes back unchanged.
  if (!over(events, limits)) return events;
  auto stage1 = truncateToolResults(events, limits.maxToolResultChars);
  if (!over(stage1, limits)) return stage1;
  auto stage2 = elideStaleToolResults(stage1, limits.staleResultKeepRecent);
  if (!over(stage2, limits)) return stage2;
  // The last stage cuts by position and its result is not measured again, so it may still be over
  // the target.
  return dropMiddle(stage2, limits.keepFirst, limits.recentWindow);
}

std::vector<AgentEvent> Condenser::truncateToolResults(const std::vector<AgentEvent>& events, std::int64_t maxCharacters) {
  std::vector<AgentEvent> out = events;
  for (AgentEvent& e : out) {
    if (auto* r = std::get_if<ToolResultEvent>(&e.payload)) {
      if (chars(r->modelText) > maxCharacters) r->modelText = Transcript::truncate(r->modelText, maxCharacters);
    }
  }
  return out;
}

std::vector<AgentEvent> Condenser::elideStaleToolResults(const std::vector<AgentEvent>& events, std::int64_t keepRecent) {
  std::vector<std::size_t> results;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (std::holds_alternative<ToolResultEvent>(events[i].payload)) results.push_back(i);
  }
  const auto spare = static_cast<std::size_t>(std::max<std::int64_t>(keepRecent, 0));
  if (results.size() <= spare) return events;
  std::vector<AgentEvent> out = events;
  // The positions are in history order, so the oldest results go first: with 6 results and 4 to
  // keep, k takes 0 and 1 and the last four stay whole.
  for (std::size_t k = 0; k + spare < results.size(); ++k) {
    auto& r = std::get<ToolResultEvent>(out[results[k]].payload);
    r.modelText = std::string(staleResultPlaceholder);
    // The flag described the text just replaced; what is left is this class's own constant.
    r.untrustedEnvelope = false;
  }
  return out;
}

std::vector<AgentEvent> Condenser::dropMiddle(const std::vector<AgentEvent>& events, std::int64_t keepFirst,
                                              std::int64_t recentWindow) {
  const auto n = static_cast<std::int64_t>(events.size());
  keepFirst = std::max<std::int64_t>(keepFirst, 0);
  recentWindow = std::max<std::int64_t>(recentWindow, 0);
  // Also keeps the subtraction below from going negative or crossing keepFirst. With 4 first and
  // 24 recent, 28 events come back whole, while 40 offer positions 4 to 15 for the cut.
  if (keepFirst + recentWindow >= n) return events;
  const auto [lo, hi] = safeCutRange(events, static_cast<std::size_t>(keepFirst), static_cast<std::size_t>(n - recentWindow));
  if (lo >= hi) return events;
  std::vector<AgentEvent> out;
  out.reserve(events.size() - (hi - lo));
  out.insert(out.end(), events.begin(), events.begin() + static_cast<std::ptrdiff_t>(lo));
  out.insert(out.end(), events.begin() + static_cast<std::ptrdiff_t>(hi), events.end());
  return out;
}

std::pair<std::size_t, std::size_t> Condenser::safeCutRange(const std::vector<AgentEvent>& events, std::size_t lowerBound,
                                                            std::size_t upperBound) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // call position, result position
  std::map<std::string, std::size_t, std::less<>> openCalls;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (const auto* call = std::get_if<ToolCallEvent>(&events[i].payload)) {
      // A repeated callID replaces the earlier open call, so a result is paired with the latest
      // call before it.
      openCalls[call->callID] = i;
    } else if (const auto* result = std::get_if<ToolResultEvent>(&events[i].payload)) {
      const auto it = openCalls.find(result->callID);
      // A result with no open call has nothing to be separated from and does not restrict the cut.
      if (it == openCalls.end()) continue;
      pairs.emplace_back(it->second, i);
      openCalls.erase(it);
    }
  }
  std::size_t lo = lowerBound;
  std::size_t hi = upperBound;
  bool moved = true;
  // Moving a bound can split a pair that was already passed, so the passes repeat until none moves
  // anything. For a range of 2 to 8 with pairs (3, 6) and (5, 9), the first pass lowers the upper
  // bound to 5, which splits (3, 6), and the second lowers it to 3.
  while (moved && lo < hi) {
    moved = false;
    for (const auto& [call, result] : pairs) {
      if (call < lo && result >= lo && result < hi) {
        lo = call;
        moved = true;
      } else if (call >= lo && call < hi && result >= hi) {
        // The result lies in the part that is kept, so the cut ends before its call and both stay.
        hi = call;
        moved = true;
      }
    }
  }
  // Bounds that arrive crossed skip the loop and come back as an empty range, which dropMiddle()
  // takes as nothing to cut.
  return {lo, std::max(hi, lo)};
}

std::string Condenser::renderTranscript(const std::vector<AgentEvent>& events) {
  std::string out;
  bool first = true;
  for (const EngineMessage& m : Transcript::messages(events, Transcript::Limits{8000})) {
    for (const EngineMessage::Part& part : m.parts) {
      // The break goes before each part except the first, so a history without parts renders as an
      // empty string, which summarize() relies on to skip the engine.
      if (!first) out.push_back('\n');
      first = false;
      if (const auto* t = std::get_if<EngineMessage::Text>(&part)) {
        out.append(roleText(m.role)).append(": ").append(t->text);
      } else if (const auto* c = std::get_if<EngineMessage::ToolCall>(&part)) {
        out.append("assistant \xE2\x86\x92 tool call ").append(c->name).append(" ").append(c->argumentsJSON);
      } else if (const auto* r = std::get_if<EngineMessage::ToolResult>(&part)) {
        out.append("tool result (").append(r->toolName).append("): ").append(r->content);
      }
    }
  }
  return out;
}

std::optional<std::string> Condenser::summarize(const std::vector<AgentEvent>& events, std::stop_token stop) const {
  if (!summarizer) return std::nullopt;
  const std::string rendering = renderTranscript(events);
  if (rendering.empty()) return std::nullopt;
  try {
    return summarizer->summarize(rendering, stop);
  } catch (const std::exception& e) {
    // The loop goes on with the pruned events; say why no summary came.
    const Logging& log = log_ ? *log_ : defaultLog();
    const std::string what = e.what();
    log.warning([&] { return "[Condenser] summary failed, continuing with pruned history: " + what; });
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

std::string EngineSummarizer::shorten(std::string_view transcript, std::int64_t maxCharacters) {
  const auto max = static_cast<std::size_t>(std::max<std::int64_t>(maxCharacters, 0));
  // A character takes at least one byte, so a text this short in bytes fits without being split
  // into graphemes.
  if (transcript.size() <= max) return std::string(transcript);
  const std::vector<std::string> characters = text::graphemes(transcript);
  if (characters.size() <= max) return std::string(transcript);
  // A limit of 1000 keeps 333 characters from the start and 667 from the end. Taking the tail as
  // the remainder loses nothing to rounding; the marker comes on top of the limit.
  const std::size_t head = max / 3;
  const std::size_t tail = max - head;
  std::string out;
  for (std::size_t i = 0; i < head; ++i) out.append(characters[i]);
  out.append("\n(\xE2\x80\xA6 transcript truncated \xE2\x80\xA6)\n");
  for (std::size_t i = characters.size() - tail; i < characters.size(); ++i) out.append(characters[i]);
  return out;
}

std::string EngineSummarizer::summarize(const std::string& transcript, std::stop_token stop) {
  EngineRequest request;
  request.systemBlocks = {std::string(compactionPromptText())};
  request.messages = {EngineMessage{EngineMessage::Role::user, {EngineMessage::Text{shorten(transcript, maxTranscriptCharacters_)}}}};
  request.toolChoice = ToolChoice::none;
  request.agentID = agentID_;
  EngineStream stream = engine_->stream(std::move(request));
  std::string collected;
  while (auto delta = stream.next(stop)) {
    // Deltas of other kinds are read and dropped; the loop ends when the stream yields no more.
    if (const auto* t = std::get_if<EngineDelta::Text>(&delta->value)) collected.append(t->text);
  }
  // Stripping comes before the emptiness test, so an answer with nothing left after it counts as
  // no output. The error thrown then becomes an empty optional in Condenser::summarize().
  std::string summary = Transcript::stripThinking(collected);
  if (summary.empty()) throw EngineSummarizerError(EngineSummarizerError::Kind::emptyOutput);
  return summary;
}

}  // namespace vantorel::agent
