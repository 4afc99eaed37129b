#include "agentkit/engine.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agentkit/scripted_engine.h"

namespace vantorel::agent {
namespace {

using testing::Latch;
using testing::ScriptedEngine;
using testing::textDelta;

TEST(EngineMessage, JsonFormOfEveryPartAndRole) {
  const struct {
    const char* name;
    EngineMessage message;
    const char* text;
  } cases[] = {
      {"empty text", {EngineMessage::Role::user, {EngineMessage::Text{""}}}, R"({"parts":[{"text":{"_0":""}}],"role":"user"})"},
      {"call without signature",
       {EngineMessage::Role::assistant, {EngineMessage::Text{"a"}, EngineMessage::ToolCall{"c1", "t", "{}", std::nullopt}}},
       R"({"parts":[{"text":{"_0":"a"}},{"toolCall":{"argumentsJSON":"{}","id":"c1","name":"t"}}],"role":"assistant"})"},
      {"call with signature", {EngineMessage::Role::assistant, {EngineMessage::ToolCall{"c1", "t", "{}", "s"}}},
       R"({"parts":[{"toolCall":{"argumentsJSON":"{}","id":"c1","name":"t","thoughtSignature":"s"}}],"role":"assistant"})"},
      {"result", {EngineMessage::Role::tool, {EngineMessage::ToolResult{"c1", "t", "ok"}}},
       R"({"parts":[{"toolResult":{"callID":"c1","content":"ok","toolName":"t"}}],"role":"tool"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::dump(c.message.toJson()), c.text);
    EXPECT_EQ(EngineMessage::fromJson(json::parse(c.text)), c.message);
  }
  const struct {
    const char* text;
    const char* detail;
  } bad[] = {
      {R"({"parts":[{"text":{"_0":"a"},"toolCall":{"argumentsJSON":"{}","id":"c","name":"t"}}],"role":"user"})",
       "Invalid number of keys found, expected one."},
      {R"({"parts":[{}],"role":"user"})", "Invalid number of keys found, expected one."},
      {R"({"parts":[],"role":"system"})", nullptr},
      {R"({"parts":[{"toolCall":{"id":"c","name":"t"}}],"role":"user"})", nullptr},
      {R"({"parts":[{"toolResult":{"callID":"c","toolName":"t"}}],"role":"tool"})", nullptr},
      {R"({"parts":[{"text":{}}],"role":"user"})", nullptr},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    try {
      EngineMessage::fromJson(json::parse(b.text));
      ADD_FAILURE() << "decoded";
    } catch (const json::JsonError& e) {
      if (b.detail) {
        EXPECT_EQ(e.detail(), b.detail);
      }
    }
  }
}

TEST(EngineMessages, ACopySharesTheMessagesAndComparesByValue) {
  const EngineMessage user{EngineMessage::Role::user, {EngineMessage::Text{"cut the intro"}}};
  const EngineMessage tool{EngineMessage::Role::tool, {EngineMessage::ToolResult{"c1", "t", "ok"}}};
  EngineRequest request;
  request.messages = {user, tool};
  const EngineRequest copy = request;
  ASSERT_EQ(copy.messages.size(), 2u);
  EXPECT_EQ(&copy.messages[1], &request.messages[1]);
  EXPECT_EQ(copy.messages.back(), tool);

  const EngineMessages built{std::vector<EngineMessage>{user, tool}};
  EXPECT_EQ(built, request.messages);  // other slots, same values
  EXPECT_NE(built, (EngineMessages{user}));
  EXPECT_NE(built, (EngineMessages{user, user}));
  EXPECT_EQ(std::vector<EngineMessage>(built.begin(), built.end()), (std::vector<EngineMessage>{user, tool}));
}

TEST(EngineValues, RawTextsAndCapabilityEquality) {
  EXPECT_EQ(toRaw(ToolChoice::automatic), "auto");
  EXPECT_EQ(toolChoiceFromRaw("none"), ToolChoice::none);
  EXPECT_EQ(toolChoiceFromRaw("Auto"), std::nullopt);
  EXPECT_EQ(finishReasonFromRaw("toolUse"), FinishReason::toolUse);
  EXPECT_EQ(finishReasonFromRaw("tool_use"), std::nullopt);
  EXPECT_EQ(costClassFromRaw("metered"), EngineCapabilities::CostClass::metered);
  EXPECT_EQ(roleFromRaw("tool"), EngineMessage::Role::tool);
  EXPECT_EQ(roleFromRaw("system"), std::nullopt);
  const EngineCapabilities a{32768, false, false, EngineCapabilities::CostClass::free, 50.0};
  EngineCapabilities b = a;
  b.tokensPerSecond.reset();
  EXPECT_NE(a, b);
  b.tokensPerSecond = 50.0;
  EXPECT_EQ(a, b);
}

std::vector<std::string> drain(EngineStream& stream) {
  std::vector<std::string> texts;
  while (auto d = stream.next()) {
    if (const auto* t = std::get_if<EngineDelta::Text>(&d->value)) texts.push_back(t->text);
  }
  return texts;
}

TEST(EngineStream, EndsNormallyOrWithTheProducersError) {
  ScriptedEngine engine({
      {{textDelta("a"), textDelta("b")}, nullptr, std::nullopt, nullptr},
      {{textDelta("x")}, std::make_exception_ptr(TypedAgentError(TypedAgentError::Network{"down"})), std::nullopt, nullptr},
      {},
  });
  EngineStream first = engine.stream(EngineRequest{{"system"}, {}, {}, ToolChoice::none, std::nullopt, std::nullopt});
  EXPECT_EQ(drain(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(first.next());  // the end repeats

  EngineStream second = engine.stream({});
  EXPECT_EQ(second.next()->value.index(), 0u);
  try {
    second.next();
    ADD_FAILURE() << "no error";
  } catch (const TypedAgentError& e) {
    EXPECT_EQ(e.value(), TypedAgentError::Case(TypedAgentError::Network{"down"}));
  }
  EngineStream empty = engine.stream({});
  EXPECT_TRUE(drain(empty).empty());
  engine.waitUntilIdle();
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].request.systemBlocks, std::vector<std::string>{"system"});
  EXPECT_EQ(calls[0].request.toolChoice, ToolChoice::none);
  EXPECT_FALSE(calls[0].stopped);
}

// A consumer that stops reading half-way must not leave its producer working for nobody.
TEST(EngineStream, DroppingTheStreamHalfWayStopsItsProducer) {
  auto hold = std::make_shared<Latch>();
  ScriptedEngine engine({{{textDelta("a"), textDelta("b"), textDelta("c")}, nullptr, 1, hold}});
  {
    EngineStream stream = engine.stream({});
    auto d = stream.next();
    ASSERT_TRUE(d);
  }  // dropped while the producer waits before "b"
  engine.waitUntilIdle();
  const auto calls = engine.calls();
  EXPECT_TRUE(calls[0].stopped);
  EXPECT_TRUE(calls[0].finished);
  EXPECT_EQ(calls[0].delivered, 1u);
}

TEST(EngineStream, ACancelledConsumerStopsTheProducerAndGetsCancellation) {
  auto hold = std::make_shared<Latch>();
  ScriptedEngine engine({{{textDelta("a"), textDelta("b")}, nullptr, 1, hold}});
  EngineStream stream = engine.stream({});
  ASSERT_TRUE(stream.next());
  std::stop_source consumer;
  std::thread canceller([&] { consumer.request_stop(); });
  // The producer waits at the latch, so nothing else arrives before the stop.
  EXPECT_THROW(stream.next(consumer.get_token()), CancellationError);
  canceller.join();
  engine.waitUntilIdle();
  EXPECT_TRUE(engine.calls()[0].stopped);
}

// A run crosses whole: its deltas come out one by one, between the single deltas around them and
// in order, also through a stream moved half-way through the run; a run given after the stop is
// dropped.
TEST(EngineStream, ARunOfDeltasArrivesWholeAndInOrder) {
  auto reached = std::make_shared<Latch>();
  auto release = std::make_shared<Latch>();
  std::atomic<bool> sawStop{false};
  EngineStream first = startEngineStream([&, reached, release](const DeltaSink& sink, std::stop_token stop) {
    sink(textDelta("a"));
    sink(DeltaRun{textDelta("b"), textDelta("c"), textDelta("d")});
    sink(DeltaRun{});
    sink(textDelta("e"));
    reached->open();
    release->wait();
    sawStop = stop.stop_requested();
    sink(DeltaRun{textDelta("late")});
  });
  EXPECT_EQ(first.next()->value.index(), 0u);
  EXPECT_EQ(std::get<EngineDelta::Text>(first.next()->value).text, "b");
  EngineStream moved = startEngineStream([](const DeltaSink&, std::stop_token) {});
  moved = std::move(first);
  reached->wait();
  std::vector<std::string> rest;
  for (int i = 0; i < 3; ++i) rest.push_back(std::get<EngineDelta::Text>(moved.next()->value).text);
  EXPECT_EQ(rest, (std::vector<std::string>{"c", "d", "e"}));
  moved.cancel();
  release->open();
  EXPECT_TRUE(drain(moved).empty());
  EXPECT_TRUE(sawStop);
}

// Whatever way a producer body ends, the consumer's wait ends too.
TEST(EngineStream, TheChannelClosesOnEveryPathOfTheBody) {
  EngineStream returns = startEngineStream([](const DeltaSink& sink, std::stop_token) { sink(textDelta("v")); });
  EXPECT_EQ(drain(returns), std::vector<std::string>{"v"});
  EngineStream throws = startEngineStream([](const DeltaSink&, std::stop_token) { throw std::runtime_error("bad"); });
  EXPECT_THROW(throws.next(), std::runtime_error);
  EngineStream cancelled = startEngineStream([](const DeltaSink&, std::stop_token) { throw CancellationError(); });
  EXPECT_THROW(cancelled.next(), CancellationError);
}

// Words ended by a space, one delta each; "!" is a byte it cannot read. At the end: the word
// held, then "end".
class WordDecoder final : public DeltaDecoder {
 public:
  void decode(std::string_view bytes, DeltaRun& out) override {
    for (char c : bytes) {
      if (c == '!') throw std::runtime_error("bad byte");
      if (c == ' ') {
        out.push_back(textDelta(held_));
        held_.clear();
      } else {
        held_ += c;
      }
    }
  }
  void finish(DeltaRun& out) override {
    if (!held_.empty()) out.push_back(textDelta(held_));
    out.push_back(textDelta("end"));
  }

 private:
  std::string held_;
};

std::string errorOf(EngineStream& stream) {
  try {
    stream.next();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Raw bytes are decoded on the consumer's thread into deltas in the order of the bytes, across
// runs and within a run longer than one decoded piece, also through a moved stream; the decoder
// finishes only after a normal end, and the end or the producer's error repeats.
TEST(EngineStream, RawBytesDecodeInOrderAndFinishOnlyAfterANormalEnd) {
  std::string many;
  std::vector<std::string> manyWords;
  for (int i = 0; i < 5000; ++i) {
    manyWords.push_back("w" + std::to_string(i));
    many += manyWords.back() + " ";
  }
  EngineStream first = startEngineStream(std::make_shared<WordDecoder>(), [&](const ByteSink& sink, std::stop_token) {
    sink("a b");
    sink(" c d ");
    sink("");
    sink(many);
    sink("e");
  });
  EXPECT_EQ(std::get<EngineDelta::Text>(first.next()->value).text, "a");
  EngineStream moved = std::move(first);
  std::vector<std::string> expected{"b", "c", "d"};
  expected.insert(expected.end(), manyWords.begin(), manyWords.end());
  expected.insert(expected.end(), {"e", "end"});
  EXPECT_EQ(drain(moved), expected);
  EXPECT_FALSE(moved.next());

  EngineStream failed = startEngineStream(std::make_shared<WordDecoder>(), [](const ByteSink& sink, std::stop_token) {
    sink("a b");
    throw std::runtime_error("down");
  });
  EXPECT_EQ(std::get<EngineDelta::Text>(failed.next()->value).text, "a");
  EXPECT_EQ(errorOf(failed), "down");  // "b" is held and never finished
  EXPECT_EQ(errorOf(failed), "down");
}

// A decoder's failure ends the stream after the deltas decoded before it, for good, and stops
// the producer, which would otherwise keep reading for nobody.
TEST(EngineStream, ADecodersFailureEndsTheStreamAfterItsDeltasAndStopsTheProducer) {
  auto never = std::make_shared<Latch>();
  auto done = std::make_shared<Latch>();
  std::atomic<bool> stopped{false};
  EngineStream stream = startEngineStream(
      std::make_shared<WordDecoder>(), [&, never, done](const ByteSink& sink, std::stop_token stop) {
        sink("a b !c d ");
        stopped = !never->wait(stop);
        done->open();
      });
  EXPECT_EQ(std::get<EngineDelta::Text>(stream.next()->value).text, "a");
  EXPECT_EQ(std::get<EngineDelta::Text>(stream.next()->value).text, "b");
  EXPECT_EQ(errorOf(stream), "bad byte");
  EXPECT_EQ(errorOf(stream), "bad byte");
  done->wait();
  EXPECT_TRUE(stopped);
}

// Words ended by a space, as WordDecoder reads them, but a word that lies whole in the bytes at
// hand is held as a view of them; one starting with "~" is reasoning, "#" gives a usage delta.
class ViewDecoder final : public DeltaDecoder {
 public:
  void decode(std::string_view bytes, DeltaRun& out) override {
    DecodedDeltas held;
    decodeInto(bytes, held);
    held.moveTo(out);
  }
  void finish(DeltaRun& out) override {
    DecodedDeltas held;
    finishInto(held);
    held.moveTo(out);
  }
  void decodeInto(std::string_view bytes, DecodedDeltas& out) override {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '!') throw std::runtime_error("bad byte");
      if (bytes[i] != ' ') continue;
      if (held_.empty()) {
        word(bytes.substr(start, i - start), out);
      } else {
        held_ += bytes.substr(start, i - start);
        word(std::exchange(held_, {}), out, false);
      }
      start = i + 1;
    }
    held_ += bytes.substr(start);
  }
  void finishInto(DecodedDeltas& out) override {
    if (!held_.empty()) word(held_, out, false);
    out.push(textDelta("end"));
  }

 private:
  static void word(std::string_view w, DecodedDeltas& out, bool inBytes = true) {
    if (w == "#") {
      out.push(EngineDelta{EngineDelta::Usage{1, 2}});
    } else if (!inBytes) {
      out.push(w.starts_with('~') ? EngineDelta{EngineDelta::Reasoning{std::string(w)}} : textDelta(std::string(w)));
    } else {
      out.pushText(w.starts_with('~'), w);
    }
  }
  std::string held_;
};

std::string shown(const EngineDelta& d) {
  if (const auto* t = std::get_if<EngineDelta::Text>(&d.value)) return "t:" + t->text;
  if (const auto* r = std::get_if<EngineDelta::Reasoning>(&d.value)) return "r:" + r->text;
  if (const auto* u = std::get_if<EngineDelta::Usage>(&d.value))
    return "u:" + std::to_string(u->inputTokens) + "/" + std::to_string(u->outputTokens);
  return "other";
}

// Texts held as views of the bytes come out as the whole deltas a decoder without views gives:
// through next() and through nextInto() into one reused slot (texts after other cases, and back),
// across runs short enough to lie in the string itself and through moves of the stream while
// views are pending; a failure comes after the views decoded before it, and nextInto() leaves
// the slot alone at the end.
TEST(EngineStream, TextsHeldAsViewsComeOutAsWholeDeltasThroughNextAndNextInto) {
  const std::vector<std::string> runs{"a ~b", "c # d ", "~e", " f ", "", "long-word-beyond-short ~g ", "h"};
  const std::vector<std::string> expected{"t:a", "r:~bc", "u:1/2", "t:d", "r:~e", "t:f", "t:long-word-beyond-short",
                                          "r:~g", "t:h", "t:end"};
  const auto producer = [runs](const ByteSink& sink, std::stop_token) {
    for (const auto& r : runs) sink(r);
  };
  for (const bool into : {false, true}) {
    SCOPED_TRACE(into ? "nextInto" : "next");
    std::vector<std::string> seen;
    EngineStream stream = startEngineStream(std::make_shared<ViewDecoder>(), producer);
    EngineDelta slot{EngineDelta::ToolCallEnd{"x"}};
    while (true) {
      if (into) {
        if (!stream.nextInto(slot)) break;
        seen.push_back(shown(slot));
      } else {
        auto d = stream.next();
        if (!d) break;
        seen.push_back(shown(*d));
      }
      EngineStream moved = std::move(stream);  // views of the run at hand stay valid
      stream = std::move(moved);
    }
    EXPECT_EQ(seen, expected);
    if (into) {
      EXPECT_EQ(shown(slot), "t:end");
    }
  }
  // Every length around the short copies, into a slot that held a longer text and a shorter one.
  std::string lengths;
  std::vector<std::string> lengthTexts;
  for (std::size_t n = 20; n >= 1; --n) {
    std::string word;
    for (std::size_t i = 0; i < n; ++i) word += static_cast<char>('a' + i);
    lengthTexts.push_back("t:" + word);
    lengthTexts.push_back("t:q");
    lengths += word + " q ";
  }
  lengthTexts.push_back("t:end");
  EngineStream byLength = startEngineStream(std::make_shared<ViewDecoder>(), [lengths](const ByteSink& sink, std::stop_token) {
    sink(lengths);
  });
  std::vector<std::string> seenLengths;
  for (EngineDelta slot; byLength.nextInto(slot);) seenLengths.push_back(shown(slot));
  EXPECT_EQ(seenLengths, lengthTexts);

  // Decoded without views, the same deltas.
  EngineStream whole = startEngineStream(std::make_shared<WordDecoder>(), producer);
  std::vector<std::string> wholeTexts;
  while (auto d = whole.next()) wholeTexts.push_back(std::get<EngineDelta::Text>(d->value).text);
  EXPECT_EQ(wholeTexts, (std::vector<std::string>{"a", "~bc", "#", "d", "~e", "f", "long-word-beyond-short", "~g", "h",
                                                  "end"}));

  EngineStream failed = startEngineStream(std::make_shared<ViewDecoder>(), [](const ByteSink& sink, std::stop_token) {
    sink("a ~b !c ");
  });
  EngineDelta slot;
  ASSERT_TRUE(failed.nextInto(slot));
  EXPECT_EQ(shown(slot), "t:a");
  ASSERT_TRUE(failed.nextInto(slot));
  EXPECT_EQ(shown(slot), "r:~b");
  EXPECT_THROW(failed.nextInto(slot), std::runtime_error);
  EXPECT_EQ(shown(slot), "r:~b");

  // A stream of whole runs hands out through nextInto() too.
  EngineStream runsOnly = startEngineStream([](const DeltaSink& sink, std::stop_token) {
    sink(textDelta("p"));
    sink(EngineDelta{EngineDelta::Usage{3, 4}});
  });
  ASSERT_TRUE(runsOnly.nextInto(slot));
  EXPECT_EQ(shown(slot), "t:p");
  ASSERT_TRUE(runsOnly.nextInto(slot));
  EXPECT_EQ(shown(slot), "u:3/4");
  EXPECT_FALSE(runsOnly.nextInto(slot));
  EXPECT_EQ(shown(slot), "u:3/4");
}

// A consumer waiting on a stalled producer of raw bytes ends at once when stopped, and the
// producer is asked to stop.
TEST(EngineStream, ACancelledConsumerOfRawBytesStopsTheStalledProducer) {
  auto never = std::make_shared<Latch>();
  auto done = std::make_shared<Latch>();
  std::atomic<bool> stopped{false};
  EngineStream stream = startEngineStream(
      std::make_shared<WordDecoder>(), [&, never, done](const ByteSink& sink, std::stop_token stop) {
        sink("a ");
        stopped = !never->wait(stop);
        sink("late ");
        done->open();
      });
  EXPECT_EQ(std::get<EngineDelta::Text>(stream.next()->value).text, "a");
  std::stop_source consumer;
  std::thread canceller([&] { consumer.request_stop(); });
  EXPECT_THROW(stream.next(consumer.get_token()), CancellationError);
  canceller.join();
  done->wait();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(drain(stream).empty());  // what came after the stop was dropped
}

}  // namespace
}  // namespace vantorel::agent
