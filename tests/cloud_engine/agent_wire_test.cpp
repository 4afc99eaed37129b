/*
 * Pins both directions of the agent's wire format: the exact JSON body built from a request, and
 * the frames read back out of JSON text. The body tests start from one shared request and step
 * context and change the part under test, so an edit to that request shows up in several of them.
 * The value and schema tests cover the JSON type that both directions rest on. The frame tests run
 * tables of inputs, and for message frames they also hold the direct reads to the parser's answer.
 */
#include "cloud_engine/agent_wire.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantorel::cloud {
namespace {

using agent::EngineMessage;
using agent::EngineRequest;

// The marked name stands both as a property key and in the required list, so the two must be
// stripped alike, or the schema would require a property it does not declare.
agent::AgentToolSpec searchTool() {
  // A property name carrying the "__12__" marker of the tool model, and a "/" in a description.
  auto schema = JSONSchema::object(
      {{"query__12__", JSONSchema::string().described("what/where")}, {"limit", JSONSchema::integer()}},
      {"query__12__"});
  return agent::AgentToolSpec("search_footage", {"Find clips.", "the user names a file"}, schema,
                              agent::ToolPermission::readOnly, agent::ToolConcurrency::shared, false);
}

// Call c1 has valid arguments that are not an object and no signature, while c2 has arguments that
// do not parse and a signature. One body thus shows both argument paths and both signature paths.
EngineRequest goldenRequest() {
  EngineRequest r;
  // The golden body lists the first two blocks under dynamic_blocks, and the text of the third
  // appears nowhere in it.
  r.systemBlocks = {"block one", "block two", "block three"};
  r.messages = {
      {EngineMessage::Role::user, {EngineMessage::Text{"cut a/b roll"}}},
      {EngineMessage::Role::assistant,
       {EngineMessage::Text{"ok"}, EngineMessage::ToolCall{"c1", "search_footage", "[1, 2]", std::nullopt},
        EngineMessage::ToolCall{"c2", "search_footage", "{not json", "sig=="}}},
      {EngineMessage::Role::tool, {EngineMessage::ToolResult{"c1", "search_footage", "2 clips"}}},
  };
  r.tools = {searchTool()};
  r.agentID = "director";
  return r;
}

// The step is 1 rather than 0, so a body that ignored the context and wrote a zero would not
// match.
const AgentStepContext kContext{"thread-9", "turn-3", 1};

// Compares the text byte for byte, so key order counts: keys are sorted at each depth, which puts
// "limit" before "query" although the tool declares them the other way round. "a/b" and
// "what/where" keep a bare slash, "[1, 2]" loses its space, and the broken arguments of c2 go out
// as {}.
TEST(AgentWireBody, Golden) {
  EXPECT_EQ(
      AgentWire::requestBody(goldenRequest(), kContext),
      R"({"agent_id":"director","contract_version":1,"dynamic_blocks":["block one","block two"],)"
      R"("messages":[{"parts":[{"text":"cut a/b roll"}],"role":"user"},)"
      R"({"parts":[{"text":"ok"},{"tool_call":{"args":[1,2],"id":"c1","name":"search_footage"}},)"
      R"({"tool_call":{"args":{},"id":"c2","name":"search_footage","thought_signature":"sig=="}}],)"
      R"("role":"assistant"},{"parts":[{"tool_result":{"call_id":"c1","content":"2 clips"}}],"role":"tool"}],)"
      R"("schema_version":2,"step":1,"thread_hint":"thread-9","tool_catalog":"","tool_choice":"auto",)"
      R"("tools":[{"description":"Find clips. Do NOT use when: the user names a file","name":"search_footage",)"
      R"("parameters":{"properties":{"limit":{"type":"integer"},"query":{"description":"what/where",)"
      R"("type":"string"}},"required":["query"],"type":"object"}}],"turn_id":"turn-3"})");
}

// With no tools allowed, it is the empty tools array that keeps the model from calling one, since
// tool_choice still reads "auto". Cleared system blocks likewise give an empty array, not a
// missing key.
TEST(AgentWireBody, ToolChoiceNoneSendsNoToolsAndStillSaysAuto) {
  EngineRequest r = goldenRequest();
  r.toolChoice = agent::ToolChoice::none;
  r.systemBlocks.clear();
  r.toolCatalog = "catalog";
  const auto body = json::parse(AgentWire::requestBody(r, kContext));
  EXPECT_EQ(body["tools"], json::Value::array());
  EXPECT_EQ(body["tool_choice"], "auto");
  EXPECT_EQ(body["dynamic_blocks"], json::Value::array());
  EXPECT_EQ(body["tool_catalog"], "catalog");
}

// The agent ID is optional in the request type but required on the wire, so leaving it out throws
// instead of sending a null or empty ID.
TEST(AgentWireBody, NoAgentIdFailsBeforeAnythingIsBuilt) {
  EngineRequest r = goldenRequest();
  r.agentID.reset();
  EXPECT_THROW(AgentWire::requestBody(r, kContext), AgentWireError);
}

// Text that parses as one JSON value of whatever kind is sent in compact form with sorted keys.
// Empty text, a cut object and two values in a row ("1 2") do not parse as one value, and each
// becomes {}.
TEST(AgentWireBody, ArgumentsOfAnyJsonKind) {
  const std::pair<std::string, std::string> rows[] = {
      {"[1,2]", "[1,2]"}, {"7", "7"}, {"\"s\"", "\"s\""}, {"null", "null"},
      {"{\"b\": 1, \"a\": {\"d\": 2, \"c\": 3}}", "{\"a\":{\"c\":3,\"d\":2},\"b\":1}"},
      {"", "{}"}, {"{", "{}"}, {"1 2", "{}"},
  };
  for (const auto& [args, sent] : rows) {
    const auto m = AgentWire::Message::fromEngineMessage(
        {EngineMessage::Role::assistant, {EngineMessage::ToolCall{"i", "n", args, std::nullopt}}});
    EXPECT_EQ(m.parts.at(0).toolCall->args.compactJSONText(), sent) << args;
    // A call without a signature leaves the key out altogether; it is not sent as null.
    EXPECT_FALSE(m.parts.at(0).toJson().at("tool_call").contains("thought_signature"));
  }
}

// Numbers keep their written kind: "3" is an integer and "3.0" a double. 18446744073709551615 is
// beyond the signed 64-bit range, so it is read as a double instead of wrapping or failing.
TEST(JSONValueReading, KindsStayApart) {
  const std::pair<std::string, JSONValue> rows[] = {
      {"3", JSONValue(std::int64_t{3})},
      {"3.5", JSONValue(3.5)},
      {"3.0", JSONValue(3.0)},
      {"-9223372036854775808", JSONValue(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551615", JSONValue(18446744073709551615.0)},
      {"false", JSONValue(false)},
      {"\"x/y\"", JSONValue(std::string("x/y"))},
      {"{\"a\":null}", JSONValue(JSONValue::Object{{"a", JSONValue()}})},
      {"[1,[true]]", JSONValue(JSONValue::Array{JSONValue(std::int64_t{1}),
                                                JSONValue(JSONValue::Array{JSONValue(true)})})},
  };
  for (const auto& [text, value] : rows) {
    EXPECT_EQ(JSONValue::fromJsonText(text), value) << text;
  }
  EXPECT_NE(JSONValue(std::int64_t{1}), JSONValue(1.0));
  // Reading reports bad text as nullopt, so the {} used for unreadable call arguments is a choice
  // made by the message code, not by this reader.
  EXPECT_EQ(JSONValue::fromJsonText("{oops"), std::nullopt);
  // JSON has no way to write NaN, so the whole value falls back to an empty object.
  EXPECT_EQ(JSONValue(std::numeric_limits<double>::quiet_NaN()).compactJSONText(), "{}");
  EXPECT_EQ(JSONValue(std::string("a/b")).compactJSONText(), "\"a/b\"");
}

// A marker is two underscores, digits, two underscores. In "d___3___" taking out "__3__" leaves
// one underscore on either side, hence "d__"; "c__x__" has no digits and stays whole. Descriptions
// are stripped as well as names.
TEST(JSONValueSchema, NumberedMarkersAreRemovedEverywhereInTheText) {
  auto schema = JSONSchema::object({{"a__1__b", JSONSchema::string().described("what__77__ else")},
                                    {"c__x__", JSONSchema::string()},
                                    {"d___3___", JSONSchema::string()}});
  EXPECT_EQ(JSONValue::fromSchema(schema).compactJSONText(),
            R"({"properties":{"ab":{"description":"what else","type":"string"},)"
            R"("c__x__":{"type":"string"},"d__":{"type":"string"}},"type":"object"})");
  // The byte 0xff can't occur in UTF-8. It comes out as U+FFFD, the three bytes ef bf bd, so one
  // bad description does not make the schema unsendable.
  JSONSchema invalid = JSONSchema::string();
  invalid.description = std::string("bad ") + static_cast<char>(0xff) + " byte";
  EXPECT_EQ(JSONValue::fromSchema(invalid).compactJSONText(),
            "{\"description\":\"bad \xef\xbf\xbd byte\",\"type\":\"string\"}");
}

// Unknown keys are ignored, but a missing or wrongly typed required key refuses the whole frame.
// For tool calls a null signature counts as absent, while null args are a real value; leaving args
// out is what fails.
TEST(AgentWireFrames, DecodeTable) {
  using namespace AgentWire;
  EXPECT_EQ(MessageFrame::decode(R"({"text":"hi","x":1})"), (MessageFrame{"hi"}));
  EXPECT_EQ(MessageFrame::decode(R"({"text":5})"), std::nullopt);
  EXPECT_EQ(MessageFrame::decode(R"(hi)"), std::nullopt);
  EXPECT_EQ(ToolCallFrame::decode(R"({"id":"1","name":"n","args":{"q":"a/b"},"thought_signature":null})"),
            (ToolCallFrame{"1", "n", JSONValue(JSONValue::Object{{"q", JSONValue(std::string("a/b"))}}),
                           std::nullopt}));
  EXPECT_EQ(ToolCallFrame::decode(R"({"id":"1","name":"n","args":null,"thought_signature":"s"})"),
            (ToolCallFrame{"1", "n", JSONValue(), "s"}));
  EXPECT_EQ(ToolCallFrame::decode(R"({"id":"1","name":"n"})"), std::nullopt);
  EXPECT_EQ(ToolCallFrame::decode(R"({"id":"1","name":"n","args":{},"thought_signature":3})"), std::nullopt);
  EXPECT_EQ(UsageFrame::decode(R"({"tokens_in":10,"tokens_out":2})"), (UsageFrame{10, 2}));
  EXPECT_EQ(UsageFrame::decode(R"({"tokens_in":10})"), std::nullopt);
  EXPECT_EQ(UsageFrame::decode(R"({"tokens_in":"10","tokens_out":2})"), std::nullopt);
  EXPECT_EQ(ErrorFrame::decode(R"({"class":"rate_limited","message":"slow down"})"),
            (ErrorFrame{"rate_limited", "slow down"}));
  EXPECT_EQ(ErrorFrame::decode(R"({"errorClass":"x","message":"m"})"), std::nullopt);
}

// Plain message frames are read without the parser; every other shape goes to it. Both ways
// must agree, and the direct read must take only what the parser would read the same.
TEST(AgentWireFrames, PlainMessageTextsReadAsTheParserReadsThem) {
  using namespace AgentWire;
  // The flag says whether the direct read takes the frame, not whether the frame is valid:
  // {"text":"a","x":1} is refused here, yet the parser reads "a" from it.
  const struct {
    std::string data;
    bool plain;
  } rows[] = {
      {R"({"text":"the "})", true},
      {R"({"text":""})", true},
      {"{\"text\":\"\xc3\xa9t\xc3\xa9\"}", true},
      {"{\"text\":\"a\xff\"}", false},         // invalid UTF-8: the parser refuses it too
      {"{\"text\":\"\xe2\x82\"}", false},
      {R"({"text":"a\"b"})", false},             // an escape
      {R"({"text":"a\u00e9"})", false},
      {"{\"text\":\"a\tb\"}", false},           // a control character
      {R"({"text":"a"b"})", false},
      {R"({"text":"a","x":1})", false},
      {R"({"text": "a"})", false},
      {R"({"text":"a"} )", false},
      {R"({"text":"<think>a"})", true},
      {R"({"text":"})", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MessageFrame::plainText(row.data).has_value(), row.plain) << row.data;
    if (const auto plain = MessageFrame::plainText(row.data)) {
      EXPECT_EQ(MessageFrame{std::string(*plain)}, MessageFrame::decodeByParser(row.data)) << row.data;
    }
    // Checked for the refused rows too, so falling back to the parser must neither lose a readable
    // frame nor accept a broken one.
    EXPECT_EQ(MessageFrame::decode(row.data), MessageFrame::decodeByParser(row.data)) << row.data;
  }
}

// The one-pass read of ASCII frames takes a frame only when its text is ASCII with no escape,
// control byte or avoided byte, and then reads what the parser reads; at every length around
// the eight-byte words, each kind of byte it must refuse is found wherever it sits in the text.
TEST(AgentWireFrames, AsciiMessageTextsReadAsTheParserReadsThem) {
  using namespace AgentWire;
  // The row with a zero byte gives its length, 14, because a string built from the bare literal
  // would end at that byte.
  const struct {
    std::string data;
    bool taken;
  } rows[] = {
      {R"({"text":"the "})", true},
      {R"({"text":""})", true},
      {R"({"text":"horizon waves, and the shot holds"})", true},
      {"{\"text\":\"a\x7f" "b\"}", true},           // DEL needs no escape
      {"{\"text\":\"\xc3\xa9t\xc3\xa9\"}", false},  // UTF-8 beyond ASCII: plainText's
      {"{\"text\":\"a\xff\"}", false},
      {R"({"text":"a\"b"})", false},
      {R"({"text":"a\\b"})", false},
      {R"({"text":"a\u00e9"})", false},
      {R"({"text":"a\nb"})", false},
      {"{\"text\":\"a\tb\"}", false},
      {std::string("{\"text\":\"a\0b\"}", 14), false},
      {R"({"text":"<think>a"})", false},  // the avoided byte
      {R"({"text":"a</think>"})", false},
      {R"({"text":"a","x":1})", false},  // extra keys, white space, other types
      {R"({"x":1,"text":"a"})", false},
      {R"({"text": "a"})", false},
      {R"( {"text":"a"})", false},
      {R"({"text":"a"} )", false},
      {R"({"text":1})", false},
      {R"({"text":null})", false},
      {R"({"text":["a"]})", false},
      {R"({"text":"})", false},
      {R"({"text":"a"b"})", false},
      {R"({"text":"a""})", false},
      {"", false},
  };
  for (const auto& row : rows) {
    const auto taken = MessageFrame::plainAsciiText(row.data, '<');
    EXPECT_EQ(taken.has_value(), row.taken) << row.data;
    if (taken) {
      EXPECT_EQ(MessageFrame{std::string(*taken)}, MessageFrame::decode(row.data)) << row.data;
      // What this read takes must be a subset of what plainText takes. The reverse does not hold:
      // "<think>a" is plain text there but is refused here because of the avoided byte.
      EXPECT_EQ(taken, MessageFrame::plainText(row.data)) << row.data;
    }
  }
  // Includes the edges of the refused ranges: 0x1f is the last control byte and 0x80 the first
  // beyond ASCII.
  const unsigned char refused[] = {'"', '\\', '<', 0x00, 0x1f, 0x80, 0xc3, 0xff};
  // Lengths 1 to 40 cover zero to five whole words with each possible remainder, so both the word
  // loop and the tail get checked.
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string text(length, 'w');
    const std::string frame = "{\"text\":\"" + text + "\"}";
    ASSERT_EQ(MessageFrame::plainAsciiText(frame, '<'), std::string_view(text)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char c : refused) {
        std::string bad = frame;
        // The opening {"text":" is 9 bytes long, so index 9 + at is byte "at" of the text. With a
        // quote in the last place the frame ends in ""}, which must not pass for a normal ending.
        bad[9 + at] = static_cast<char>(c);
        EXPECT_EQ(MessageFrame::plainAsciiText(bad, '<'), std::nullopt) << "length " << length << " at " << at << " byte " << int(c);
      }
      std::string spaced = frame;  // a byte next to the refused ones is taken
      spaced[9 + at] = ' ';
      EXPECT_TRUE(MessageFrame::plainAsciiText(spaced, '<')) << "length " << length << " at " << at;
    }
  }
}

}  // namespace
}  // namespace vantorel::cloud
