#include "cloud_engine/step_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "delta_text.h"
#include "platform/foundation/json.h"

namespace vantorel::cloud {
namespace {

using agent::ByteSink;
using agent::DeltaRun;
using agent::DeltaSink;
using agent::EngineDelta;
using agent::EngineStream;
using agent::TypedAgentError;

constexpr const char* kToken = "tok-Secret-77";

using testing::render;

// The deltas a consumer sees, then how the stream ended.
std::vector<std::string> drain(EngineStream stream) {
  std::vector<std::string> seen;
  try {
    while (auto d = stream.next()) seen.push_back(render(*d));
    seen.push_back("(end)");
  } catch (const TypedAgentError& e) {
    seen.push_back("(error) " + json::dump(e.toJson()));
  } catch (const std::exception& e) {
    seen.push_back(std::string("(other error) ") + e.what());
  }
  return seen;
}

// The same, taken with nextInto() into one reused delta.
std::vector<std::string> drainInto(EngineStream stream) {
  std::vector<std::string> seen;
  try {
    EngineDelta slot;
    while (stream.nextInto(slot)) seen.push_back(render(slot));
    seen.push_back("(end)");
  } catch (const TypedAgentError& e) {
    seen.push_back("(error) " + json::dump(e.toJson()));
  } catch (const std::exception& e) {
    seen.push_back(std::string("(other error) ") + e.what());
  }
  return seen;
}

// The step as it was read on the connection's thread: each piece decoded there and its deltas
// pushed as events, before any failure they end with; a dropped connection ends with network.
EngineStream eventStream(const std::string& body, std::size_t piece, bool dropped) {
  return agent::startEngineStream([body, piece, dropped](const DeltaSink& sink, std::stop_token) {
    StepDecoder decoder;
    decoder.setToken(kToken);
    for (std::size_t at = 0; at < body.size(); at += piece) {
      DeltaRun run;
      try {
        decoder.decode(std::string_view(body).substr(at, piece), run);
      } catch (...) {
        sink(std::move(run));
        throw;
      }
      sink(std::move(run));
    }
    if (dropped) throw TypedAgentError(TypedAgentError::Network{"The connection failed."});
    DeltaRun run;
    try {
      decoder.finish(run);
    } catch (...) {
      sink(std::move(run));
      throw;
    }
    sink(std::move(run));
  });
}

// The same bytes as raw runs of the given sizes, decoded in the consumer's next().
EngineStream rawStream(const std::string& body, std::vector<std::size_t> runs, bool dropped) {
  auto decoder = std::make_shared<StepDecoder>();
  decoder->setToken(kToken);
  return agent::startEngineStream(decoder, [body, runs = std::move(runs), dropped](const ByteSink& sink,
                                                                                   std::stop_token) {
    for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
      const std::size_t n = std::min(runs[i % runs.size()], body.size() - at);
      sink(body.substr(at, n));
      at += n;
    }
    if (dropped) throw TypedAgentError(TypedAgentError::Network{"The connection failed."});
  });
}

std::string sse(const std::string& event, const std::string& data) {
  return (event.empty() ? "" : "event: " + event + "\n") + "data: " + data + "\n\n";
}

// Over the reader's edge bodies and the frames' and splitter's edges, whole, cut off by a dropped
// connection, and in random runs: the raw bytes decoded by the consumer give the deltas, their
// order and the ending that decoding on the connection's thread a byte at a time gives.
TEST(StepDecoder, RawRunsGiveTheEventStreamsDeltasAndEnding) {
  const std::string bytes8MiB(8u << 20, 'x');
  std::string manyDataLines;
  for (std::size_t i = 0; i < (8u << 20) / 4000; ++i) manyDataLines += "data: " + std::string(4090, 'y') + "\n";
  const struct {
    const char* name;
    std::string body;
  } rows[] = {
      {"CR LF line ends", "data: {\"text\":\"x\"}\r\n\r\n"},
      {"spaces", "data:  {\"text\":\"x\"}\n\ndata:{\"text\":\"y\"}\n\n"},
      {"multi-line data", "data: {\"text\":\ndata: \"ab\"}\n\n"},
      {"named event, then the name resets",
       sse("usage", R"({"tokens_in":3,"tokens_out":4})") + "data: {\"text\":\"after\"}\n\n"},
      {"[DONE] and comments", ": ping\nid: 4\ndata: [DONE]\n\n" + sse("", R"({"text":"z"})")},
      {"event then blank resets the name", "event: usage\n\n" + sse("", R"({"text":"w"})")},
      {"no final line feed", "event: usage\ndata: {\"tokens_in\":1,\"tokens_out\":2}"},
      {"no final blank line", "data: {\"text\":\"last\"}\n"},
      {"lone CR", "data: {\"text\":\"a\rb\"}\n\n"},
      {"invalid UTF-8", "data: {\"text\":\"a\xff" "b\"}\n\n" + sse("", "{\"text\":\"\xc3\xa9\"}")},
      {"escaped and parsed text", sse("message", R"({"text":"a\"b\u00e9"})") + sse("", R"({"text":1})")},
      {"think markers across events",
       sse("", R"({"text":"a<thi"})") + sse("", R"({"text":"nk>b</th"})") + sse("", R"({"text":"ink>c<"})")},
      {"held-back text before a tool call and usage",
       sse("", R"({"text":"x<th"})") + sse("tool_call", R"({"id":"c1","name":"cut","args":{"b":[1,2.5],"a":"/"},"thought_signature":"s"})") +
           sse("", R"({"text":"<think>r"})") + sse("usage", R"({"tokens_in":1,"tokens_out":2})")},
      {"undecodable frames are skipped", sse("tool_call", "{") + sse("usage", "[]") + sse("other", "{}")},
      {"an error frame after deltas", sse("", R"({"text":"partial"})") +
                                          sse("error", R"({"class":"server_error","message":"down"})") +
                                          sse("", R"({"text":"never"})")},
      {"an error frame echoing the token",
       sse("error", std::string(R"({"class":"bad_request","message":"Bearer )") + kToken + "\"}")},
      {"an undecodable error frame", sse("", R"({"text":"p"})") + sse("error", "not json")},
      {"an error frame with no blank line", sse("", R"({"text":"p"})") + "event: error\ndata: x"},
      {"a line past the cap", "data: {\"text\":\"ok\"}\n\ndata: " + bytes8MiB},
      {"an event past the cap", "data: {\"text\":\"ok\"}\n\n" + manyDataLines + "\n"},
      {"an empty body", ""},
  };
  std::mt19937 random(40);  // fixed seed: the runs are reproducible
  for (const auto& row : rows) {
    const bool large = row.body.size() > (1u << 20);
    for (const bool dropped : {false, true}) {
      // A byte at a time is the reference; the bodies past the cap are read in pieces there.
      const auto expected = drain(eventStream(row.body, large ? 65536 : 1, dropped));
      SCOPED_TRACE(std::string(row.name) + (dropped ? ", dropped" : ""));
      EXPECT_EQ(drain(rawStream(row.body, {row.body.size() + 1}, dropped)), expected) << "whole";
      EXPECT_EQ(drainInto(rawStream(row.body, {row.body.size() + 1}, dropped)), expected) << "whole, nextInto";
      EXPECT_EQ(drainInto(rawStream(row.body, {large ? 40000u : 7u}, dropped)), expected) << "runs, nextInto";
      for (int round = 0; round < 4; ++round) {
        std::vector<std::size_t> runs;
        for (int i = 0; i < 8; ++i) runs.push_back(large ? 1 + random() % 100000 : 1 + random() % 23);
        EXPECT_EQ(drain(rawStream(row.body, runs, dropped)), expected) << "round " << round;
      }
      for (const auto& seen : expected) EXPECT_EQ(seen.find(kToken), std::string::npos) << seen;
    }
  }
}

}  // namespace
}  // namespace vantorel::cloud
