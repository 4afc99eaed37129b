// The cloud engine's readers of the agent endpoint's reply: the event stream reader fed the
// bytes in chunks the input chooses, every event decoded as each frame kind, message texts
// through the reasoning splitter. Nothing throws but the reader's size cap; tool-call arguments
// written compact read back equal; the direct read of plain message frames agrees with the
// parser, and so does the one-pass read of ASCII frames; the splitter never hands out an empty segment or a marker
// outside its kind. The step's decoder gives the same deltas and the same failure over runs of
// the chunk size as over single bytes, and fails only with a typed agent error.
//
// Input: one byte of chunk size (1 + byte % 64), then the reply body.
#include "fuzz_target.h"

#include "cloud_engine/agent_wire.h"
#include "cloud_engine/event_stream_reader.h"
#include "cloud_engine/step_decoder.h"
#include "cloud_engine/think_splitter.h"
#include "platform/foundation/json.h"

#include <string>
#include <vector>

namespace {

namespace cloud = vantorel::cloud;

void handle(const cloud::EventStreamReader::Event& e, cloud::ThinkSplitter& splitter) {
  const auto m = cloud::AgentWire::MessageFrame::decode(e.data);
  FUZZ_CHECK(m == cloud::AgentWire::MessageFrame::decodeByParser(e.data));
  // The one-pass ASCII read takes only what the full decoding reads the same, with no marker byte.
  if (const auto ascii = cloud::AgentWire::MessageFrame::plainAsciiText(e.data, '<')) {
    FUZZ_CHECK(m && m->text == *ascii && ascii->find('<') == std::string_view::npos);
  }
  if (m) {
    for (const auto& s : splitter.feed(m->text)) FUZZ_CHECK(!s.text.empty());
  }
  if (auto call = cloud::AgentWire::ToolCallFrame::decode(e.data)) {
    const std::string text = call->args.compactJSONText();
    const auto back = cloud::JSONValue::fromJsonText(text);
    FUZZ_CHECK(back.has_value() && *back == call->args);
    if (auto s = splitter.flush()) FUZZ_CHECK(!s->text.empty());
  }
  (void)cloud::AgentWire::UsageFrame::decode(e.data);
  (void)cloud::AgentWire::ErrorFrame::decode(e.data);
}

// Every delta the step's decoder makes of the bytes in runs of `run`, then its failure if any.
std::vector<std::string> decoded(const std::uint8_t* data, std::size_t size, std::size_t run) {
  namespace agent = vantorel::agent;
  cloud::StepDecoder decoder;
  decoder.setToken("tok");
  agent::DeltaRun out;
  std::vector<std::string> seen;
  try {
    for (std::size_t at = 0; at < size; at += run) {
      decoder.decode(std::string_view(reinterpret_cast<const char*>(data) + at, std::min(run, size - at)), out);
    }
    decoder.finish(out);
  } catch (const agent::TypedAgentError& e) {
    seen.push_back(vantorel::json::dump(e.toJson()));
  }
  for (const auto& d : out) {
    seen.push_back(std::to_string(d.value.index()) + std::visit(
                                                          [](const auto& v) -> std::string {
                                                            using V = std::decay_t<decltype(v)>;
                                                            if constexpr (requires { v.text; }) return v.text;
                                                            else if constexpr (std::is_same_v<V, agent::EngineDelta::ToolCallDelta>)
                                                              return v.id + v.argumentsFragment;
                                                            else if constexpr (requires { v.id; }) return v.id;
                                                            else return "";
                                                          },
                                                          d.value));
  }
  return seen;
}

}  // namespace

VANTOREL_FUZZ_TARGET(agent_stream) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  cloud::EventStreamReader reader;
  cloud::ThinkSplitter splitter;
  // Runs of `chunk` bytes through the bulk feed; the same bytes one by one must give the same
  // events.
  std::vector<cloud::EventStreamReader::Event> bulk, single;
  cloud::EventStreamReader byByte;
  try {
    for (std::size_t at = 1; at < size; at += chunk) {
      reader.feed(data + at, std::min(chunk, size - at),
                  [&](cloud::EventStreamReader::Event e) { bulk.push_back(std::move(e)); });
    }
    if (auto e = reader.finish()) bulk.push_back(*e);
    for (std::size_t i = 1; i < size; ++i) {
      if (auto e = byByte.feed(data[i])) single.push_back(*e);
    }
    if (auto e = byByte.finish()) single.push_back(*e);
  } catch (const cloud::EventStreamTooLarge&) {
    return 0;
  }
  FUZZ_CHECK(bulk == single);
  FUZZ_CHECK(decoded(data + 1, size - 1, chunk) == decoded(data + 1, size - 1, 1));
  for (const auto& e : bulk) handle(e, splitter);
  if (auto s = splitter.flush()) FUZZ_CHECK(!s->text.empty());
  return 0;
}
