#pragma once

// Keeps what the loop sends an engine within a character target: three cheap pruning stages
// that keep the conversation's shape, then, when those are not enough, a summary. Pruning works
// on copies; the stored history never changes here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentkit/agent_event.h"
#include "agentkit/engine.h"
#include "platform/log/logger.h"

namespace vantorel::agent {

class Condenser {
 public:
  struct Limits {
    std::int64_t targetCharacters = 0;
    std::int64_t maxToolResultChars = 0;
    std::int64_t staleResultKeepRecent = 4;  // not negative
    std::int64_t keepFirst = 4;              // not negative
    std::int64_t recentWindow = 24;          // not negative
  };

  static constexpr std::string_view staleResultPlaceholder = "(stale tool result elided)";

  explicit Condenser(std::shared_ptr<Summarizer> summarizer = nullptr, const Logging* log = nullptr)
      : summarizer(std::move(summarizer)), log_(log) {}

  std::shared_ptr<Summarizer> summarizer;

  // Characters of the texts the model reads: user, assistant and summary texts, a call's name
  // and arguments, a result's model text, a memory write's content.
  static std::int64_t characterCount(std::span<const AgentEvent> events);
  static std::int64_t characterCount(const AgentEvent& event);

  // characterCount of a history's events from its last summary on, for a history that only
  // grows: each event is measured once, and the events measured must stay as they were. A
  // history shorter than the last one, or holding another event where the last measured one
  // was, is measured afresh.
  class RunningCount {
   public:
    std::int64_t sinceLastSummary(const std::vector<AgentEvent>& events);
    // Whether sinceLastSummary is over limit. Every character is at least one byte, so the
    // characters are counted only once the bytes since the last summary pass the limit.
    bool exceeds(const std::vector<AgentEvent>& events, std::int64_t limit);

   private:
    struct Cursor {
      std::int64_t total = 0;
      std::size_t measured = 0;
      Uuid lastID;
    };
    template <typename Measure>
    static std::int64_t advance(Cursor& cursor, const std::vector<AgentEvent>& events, Measure measure);

    Cursor characters_;
    Cursor bytes_;
  };
  // The bytes of the texts characterCount measures: never fewer than their characters.
  static std::int64_t byteCount(const AgentEvent& event);

  static std::vector<AgentEvent> prune(const std::vector<AgentEvent>& events, const Limits& limits);
  static std::vector<AgentEvent> truncateToolResults(const std::vector<AgentEvent>& events, std::int64_t maxCharacters);
  static std::vector<AgentEvent> elideStaleToolResults(const std::vector<AgentEvent>& events, std::int64_t keepRecent);
  static std::vector<AgentEvent> dropMiddle(const std::vector<AgentEvent>& events, std::int64_t keepFirst,
                                            std::int64_t recentWindow);
  // The half-open range of positions inside [lowerBound, upperBound) that can go without
  // separating a tool call from its result.
  static std::pair<std::size_t, std::size_t> safeCutRange(const std::vector<AgentEvent>& events, std::size_t lowerBound,
                                                          std::size_t upperBound);
  // One line per message part, for the summariser.
  static std::string renderTranscript(const std::vector<AgentEvent>& events);

  // The summariser's text for the rendered events; nothing without a summariser, for an empty
  // rendering, or when the summariser fails (logged as a warning, never thrown).
  std::optional<std::string> summarize(const std::vector<AgentEvent>& events, std::stop_token stop = {}) const;

 private:
  const Logging* log_;
};

// A summariser over any engine: one tool-free request with the compaction prompt.
class EngineSummarizer final : public Summarizer {
 public:
  class EngineSummarizerError : public std::runtime_error {
   public:
    enum class Kind { emptyOutput };
    explicit EngineSummarizerError(Kind kind)
        : std::runtime_error("The engine produced no summary text."), kind_(kind) {}
    Kind kind() const { return kind_; }
    friend bool operator==(const EngineSummarizerError& a, const EngineSummarizerError& b) { return a.kind_ == b.kind_; }

   private:
    Kind kind_;
  };

  // The limit is never below 1000. `agentID` goes with every request: an engine that assembles
  // its prompts on the server refuses a request without one.
  EngineSummarizer(std::shared_ptr<InferenceEngine> engine, std::int64_t maxTranscriptCharacters,
                   std::optional<std::string> agentID = std::nullopt)
      : engine_(std::move(engine)), maxTranscriptCharacters_(std::max<std::int64_t>(maxTranscriptCharacters, 1000)),
        agentID_(std::move(agentID)) {}

  std::int64_t maxTranscriptCharacters() const { return maxTranscriptCharacters_; }
  const std::shared_ptr<InferenceEngine>& engine() const { return engine_; }

  // Throws the stream's own error, EngineSummarizerError for no text, CancellationError when
  // stopped.
  std::string summarize(const std::string& transcript, std::stop_token stop) override;

  // The transcript cut to `maxCharacters`: its first third and last two thirds around a marker.
  static std::string shorten(std::string_view transcript, std::int64_t maxCharacters);

 private:
  std::shared_ptr<InferenceEngine> engine_;
  std::int64_t maxTranscriptCharacters_;
  std::optional<std::string> agentID_;
};

}  // namespace vantorel::agent
