#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "agentkit/agent_event.h"
#include "agentkit/engine.h"
#include "cloud_engine/agent_wire.h"
#include "cloud_engine/event_stream_reader.h"
#include "cloud_engine/think_splitter.h"

namespace vantorel::cloud {

// `error` with every occurrence of `token` in its texts redacted: a server may echo the
// request's header into an error page or frame.
agent::TypedAgentError scrubbed(const agent::TypedAgentError& error, const std::string& token);

// One step's reader, splitter and finish reason, run on the consumer's thread over the bytes of
// the reply as they arrive: a reply of short events makes a delta every few dozen bytes, and
// deltas made on the connection's thread would cross to the consumer several times the reply's
// size in memory.
class StepDecoder final : public agent::DeltaDecoder {
 public:
  // Set by the step before it hands over any bytes: failures are scrubbed of it.
  void setToken(std::string token) { token_ = std::move(token); }

  // Failures: TypedAgentError (engineFailure naming the cap, or the error frame's), scrubbed of
  // the token.
  void decode(std::string_view bytes, agent::DeltaRun& out) override;
  void finish(agent::DeltaRun& out) override;
  // The same, a plain frame's text held as a view of `bytes` (the common event's only copy is then
  // the one its consumer makes).
  void decodeInto(std::string_view bytes, agent::DecodedDeltas& out) override;
  void finishInto(agent::DecodedDeltas& out) override;

 private:
  template <typename Case>
  void append(Case&& value) {
    out_->push(agent::EngineDelta{std::forward<Case>(value)});
  }
  void yield(ThinkSplitter::Segment&& s);
  void flushSplitter();
  void message(std::string_view text);
  // A text that lies in the bytes being decoded is held as a view, copied once when it is handed
  // out; one elsewhere (the reader's own buffer, a parsed frame) is copied into its delta now.
  void appendText(bool reasoning, std::string_view text) {
    const std::less_equal<const char*> atOrBefore;
    if (atOrBefore(bytes_.data(), text.data()) &&
        atOrBefore(text.data() + text.size(), bytes_.data() + bytes_.size())) {
      out_->pushText(reasoning, text);
    } else if (reasoning) {
      append(agent::EngineDelta::Reasoning{std::string(text)});
    } else {
      append(agent::EngineDelta::Text{std::string(text)});
    }
  }
  void handle(const EventStreamReader::EventView& event);
  // The commonest event, a plain ASCII "message" frame with no marker byte while the splitter holds
  // nothing, taken in line: its text goes out whole as the full path would give it. False for
  // any other event, which handle() reads.
  bool handledInLine(const EventStreamReader::EventView& event) {
    if (!sameText(event.name, "message") || !splitter_.holdsNothing()) return false;
    const auto text = AgentWire::MessageFrame::plainAsciiText(event.data, '<');
    if (!text) return false;
    if (text->empty()) return true;
    const std::less_equal<const char*> atOrBefore;
    if (atOrBefore(bytes_.data(), text->data()) &&
        atOrBefore(text->data() + text->size(), bytes_.data() + bytes_.size())) {
      out_->pushText(splitter_.inReasoning(), *text);  // the event lies in the bytes, as nearly every one does
    } else {
      appendText(splitter_.inReasoning(), *text);
    }
    return true;
  }

  std::string token_;
  agent::DecodedDeltas* out_ = nullptr;  // where the call being made appends
  std::string_view bytes_;               // what it decodes, which a text it holds may lie in
  EventStreamReader reader_;
  ThinkSplitter splitter_;
  agent::FinishReason finish_ = agent::FinishReason::stop;
};

}  // namespace vantorel::cloud
