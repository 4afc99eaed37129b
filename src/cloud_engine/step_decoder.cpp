/*
 * Turns the bytes of a reply into engine deltas. decodeInto() records the output and the current
 * bytes, then feeds the reader; each completed event is tried by handledInLine() first and falls
 * back to handle(). The splitter may hold text from one call to the next, so it is flushed before
 * tool call and usage deltas and again at the end. finishInto() must be the last call, as it
 * closes the reader and emits Finish. decode() and finish() wrap the same two paths for callers
 * that need whole deltas.
 */
#include "cloud_engine/step_decoder.h"

#include <cstdint>

#include "cloud_engine/ascii_scan.h"
#include "cloud_engine/cloud_engine.h"
#include "platform/foundation/text.h"
#include "platform/net/http_session.h"

namespace vantorel::cloud {

using agent::EngineDelta;
using agent::TypedAgentError;

// The token never reaches a message.
TypedAgentError scrubbed(const TypedAgentError& error, const std::string& token) {
  // A copy, as the error is const; kinds that match none of the branches are returned unchanged.
  auto value = error.value();
  if (auto* failure = std::get_if<TypedAgentError::EngineFailure>(&value)) {
    failure->message = net::redacted(failure->message, token);
  } else if (auto* blocked = std::get_if<TypedAgentError::ContentBlocked>(&value)) {
    if (blocked->reason) blocked->reason = net::redacted(*blocked->reason, token);
  } else if (auto* network = std::get_if<TypedAgentError::Network>(&value)) {
    network->message = net::redacted(network->message, token);
  }
  return TypedAgentError(std::move(value));
}

namespace {

template <typename Decode>
void guarded(const std::string& token, Decode&& decode) {
  try {
    decode();
  } catch (const EventStreamTooLarge& e) {
    // Not scrubbed: this text is built from fixed words and holds nothing from the reply.
    throw TypedAgentError(TypedAgentError::EngineFailure{e.what()});
  } catch (const TypedAgentError& e) {
    throw scrubbed(e, token);
  }
}

}  // namespace

void StepDecoder::decodeInto(std::string_view bytes, agent::DecodedDeltas& out) {
  // Both members refer to the caller's storage and count for this call only. They are set before
  // the feed because the event callbacks append through them.
  out_ = &out;
  bytes_ = bytes;
  guarded(token_, [&] {
    reader_.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                 [this](const EventStreamReader::EventView& event) {
                   if (!handledInLine(event)) handle(event);
                 });
  });
}

void StepDecoder::finishInto(agent::DecodedDeltas& out) {
  out_ = &out;
  // The last event lies in the reader's own buffer, and the bytes of earlier calls may be gone. An
  // empty view makes appendText() copy.
  bytes_ = {};
  guarded(token_, [&] {
    // The order matters: the last event may add text to the splitter, the flush releases what it
    // holds, and Finish closes the stream. Finish says toolUse if a tool call was seen, otherwise
    // stop.
    if (auto event = reader_.finish()) handle({event->name, event->data});
    flushSplitter();
    append(EngineDelta::Finish{finish_});
  });
}

namespace {

// `decode` into held deltas, made whole into `out` whether it returns or throws.
template <typename Decode>
void madeWhole(agent::DeltaRun& out, Decode&& decode) {
  agent::DecodedDeltas held;
  try {
    decode(held);
  } catch (...) {
    // Deltas made before the failure still reach the caller: text followed by an error event in
    // the same bytes gives the text, then the exception.
    held.moveTo(out);
    throw;
  }
  held.moveTo(out);
}

}  // namespace

void StepDecoder::decode(std::string_view bytes, agent::DeltaRun& out) {
  madeWhole(out, [&](agent::DecodedDeltas& held) { decodeInto(bytes, held); });
}

void StepDecoder::finish(agent::DeltaRun& out) {
  madeWhole(out, [&](agent::DecodedDeltas& held) { finishInto(held); });
}

void StepDecoder::yield(ThinkSplitter::Segment&& s) {
  if (s.isReasoning) {
    append(EngineDelta::Reasoning{std::move(s.text)});
  } else {
    append(EngineDelta::Text{std::move(s.text)});
  }
}

void StepDecoder::flushSplitter() {
  if (auto s = splitter_.flush()) yield(std::move(*s));
}

void StepDecoder::message(std::string_view text) {
  // A text the splitter passes whole skips the segments and goes out in one piece, as reasoning or
  // text by the current mode. An empty one makes no delta.
  if (!splitter_.passesWhole(text)) {
    for (auto& s : splitter_.feed(text)) yield(std::move(s));
  } else if (!text.empty()) {
    appendText(splitter_.inReasoning(), text);
  }
}

// Events with any other name are ignored, and so are message, tool_call and usage frames that do
// not decode. An error event always throws, decodable or not.
void StepDecoder::handle(const EventStreamReader::EventView& event) {
  if (sameText(event.name, "message")) {
    // A plain frame's text is read where it lies; one delta is its only copy.
    if (const auto plain = AgentWire::MessageFrame::plainText(event.data)) {
      message(*plain);
    } else if (const auto frame = AgentWire::MessageFrame::decodeByParser(event.data)) {
      message(frame->text);
    }
  } else if (sameText(event.name, "tool_call")) {
    if (auto frame = AgentWire::ToolCallFrame::decode(event.data)) {
      // Text still held came before this event, so it has to go out first or the order would flip.
      flushSplitter();
      // Never set back, so text after a tool call does not change the finish reason.
      finish_ = agent::FinishReason::toolUse;
      append(EngineDelta::ToolCallStart{frame->id, frame->name, frame->thoughtSignature});
      // The frame carries the arguments complete, so a single delta stands between start and end.
      append(EngineDelta::ToolCallDelta{frame->id, frame->args.compactJSONText()});
      append(EngineDelta::ToolCallEnd{frame->id});
    }
  } else if (sameText(event.name, "usage")) {
    if (auto frame = AgentWire::UsageFrame::decode(event.data)) {
      flushSplitter();
      append(EngineDelta::Usage{frame->tokensIn, frame->tokensOut});
    }
  } else if (sameText(event.name, "error")) {
    if (auto frame = AgentWire::ErrorFrame::decode(event.data)) throw CloudEngine::errorForFrame(*frame);
    // The excerpt is cut at 200 graphemes, which bounds the message without splitting a character;
    // guarded() then scrubs it.
    throw TypedAgentError(TypedAgentError::EngineFailure{
        "Undecodable error frame: " + text::graphemePrefix(event.data, 200)});
  }
}

}  // namespace vantorel::cloud
