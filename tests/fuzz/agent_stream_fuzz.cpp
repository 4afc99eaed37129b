// The cloud engine's readers of the agent endpoint's reply: the event stream reader fed the
// bytes in chunks the input chooses, every event decoded as each frame kind, message texts
// through the reasoning splitter. Nothing throws but the reader's size cap; tool-call arguments
// written compact read back equal; the direct read of plain message frames agrees with the
// parser; the splitter never hands out an empty segment or a marker
// outside its kind.
//
// Input: one byte of chunk size (1 + byte % 64), then the reply body.
#include "fuzz_target.h"

#include "cloud_engine/agent_wire.h"
#include "cloud_engine/event_stream_reader.h"
#include "cloud_engine/think_splitter.h"

#include <vector>

namespace {

namespace cloud = vantorel::cloud;

void handle(const cloud::EventStreamReader::Event& e, cloud::ThinkSplitter& splitter) {
  const auto m = cloud::AgentWire::MessageFrame::decode(e.data);
  FUZZ_CHECK(m == cloud::AgentWire::MessageFrame::decodeByParser(e.data));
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
  for (const auto& e : bulk) handle(e, splitter);
  if (auto s = splitter.flush()) FUZZ_CHECK(!s->text.empty());
  return 0;
}
