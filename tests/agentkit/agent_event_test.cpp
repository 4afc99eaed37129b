/*
 * Pins the stored JSON of agent events, because text already written must stay readable. One table
 * drives events through toJsonText and fromJsonText and compares both directions; a second feeds
 * hand-written text to the reader and records which deviations it accepts. The remaining tests
 * cover values that have no direct JSON form, the retry policy of each error case, and UIPayload,
 * which carries a tool's own value as JSON text. The events under test share one fixed id and
 * time, so the expected text can be written out literally.
 */
#include "agentkit/agent_event.h"

#include <gtest/gtest.h>

#include "agentkit/coding.h"

namespace vantorel::agent {
namespace {

// Given in lower case on purpose: the stored text expects upper case, so each exact comparison
// also checks that ids are normalised when written.
const Uuid kId = *Uuid::fromString("0d3f5d9c-1111-4a2b-8c3d-00000000000a");
const Uuid kTurn = *Uuid::fromString("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
// The half second is exact in binary, so the timestamp prints as 800000000.5 with no rounding
// digits to allow for.
const TimePoint kAt = dates::fromReferenceSeconds(800000000.5);

// Passing the id and time explicitly keeps the output repeatable; the schema version is left to
// the constructor, and stored() expects it to be 1.
AgentEvent eventOf(AgentEvent::Payload payload) { return AgentEvent(std::move(payload), kId, kAt); }

// Wraps a payload's text in the envelope members in sorted order: id, payload, schemaVersion,
// timestamp. A table row therefore spells out only its payload.
std::string stored(const std::string& payload) {
  return R"({"id":"0D3F5D9C-1111-4A2B-8C3D-00000000000A","payload":)" + payload +
         R"(,"schemaVersion":1,"timestamp":800000000.5})";
}

// Every payload case in its exact stored text, members sorted at every level, and back.
TEST(AgentEvent, EveryPayloadCaseHasItsStoredTextAndReadsBackEqual) {
  // The initialisers follow the structs' member order, which differs from the sorted text: in
  // toolCall the flags false, true mean not malformed but truncated, while the text names
  // argumentsTruncated first. In toolResult the three flags are isError, synthesized and
  // untrustedEnvelope. The uiPayload data is base64 of its bytes as given, so "b" stays ahead of
  // "a" there: sorting does not reach inside it. Optionals without a value leave their member out
  // instead of writing null.
  const struct {
    const char* name;
    AgentEvent::Payload payload;
    std::string text;
  } cases[] = {
      {"userMessage", AgentEvent::UserMessage{"hi"}, R"({"userMessage":{"text":"hi"}})"},
      {"assistantText", AgentEvent::AssistantText{"ok"}, R"({"assistantText":{"text":"ok"}})"},
      {"reasoning", AgentEvent::Reasoning{"hmm"}, R"({"reasoning":{"text":"hmm"}})"},
      {"toolCall", ToolCallEvent{"c1", "search_footage", R"({"q":1})", false, true, "sig"},
       R"({"toolCall":{"_0":{"argumentsJSON":"{\"q\":1}","argumentsTruncated":true,)"
       R"("argumentsWereMalformed":false,"callID":"c1","name":"search_footage","thoughtSignature":"sig"}}})"},
      {"toolCall without signature", ToolCallEvent{"c1", "t", "{}", true, false, std::nullopt},
       R"({"toolCall":{"_0":{"argumentsJSON":"{}","argumentsTruncated":false,)"
       R"("argumentsWereMalformed":true,"callID":"c1","name":"t"}}})"},
      {"toolResult", ToolResultEvent{"c1", "deliver_script", "done", false, true, false, UIPayload{"deliver_script", "{\"b\":1,\"a\":2}"}},
       R"({"toolResult":{"_0":{"callID":"c1","isError":false,"modelText":"done","synthesized":true,)"
       R"("toolName":"deliver_script","uiPayload":{"data":"eyJiIjoxLCJhIjoyfQ==","kind":"deliver_script"},)"
       R"("untrustedEnvelope":false}}})"},
      {"toolResult without payload", ToolResultEvent{"c2", "t", "x", true, false, true, std::nullopt},
       R"({"toolResult":{"_0":{"callID":"c2","isError":true,"modelText":"x","synthesized":false,)"
       R"("toolName":"t","untrustedEnvelope":true}}})"},
      {"summary", AgentEvent::Summary{"so far"}, R"({"summary":{"text":"so far"}})"},
      {"memoryBlockWrite", AgentEvent::MemoryBlockWrite{"working_notes", "n"},
       R"({"memoryBlockWrite":{"block":"working_notes","content":"n"}})"},
      {"typedError rateLimited", TypedAgentError(TypedAgentError::RateLimited{2.5}),
       R"({"typedError":{"_0":{"rateLimited":{"retryAfterSeconds":2.5}}}})"},
      {"typedError rateLimited without wait", TypedAgentError(TypedAgentError::RateLimited{}),
       R"({"typedError":{"_0":{"rateLimited":{}}}})"},
      {"typedError contentBlocked without reason", TypedAgentError(TypedAgentError::ContentBlocked{}),
       R"({"typedError":{"_0":{"contentBlocked":{}}}})"},
      {"typedError contentBlocked", TypedAgentError(TypedAgentError::ContentBlocked{"policy"}),
       R"({"typedError":{"_0":{"contentBlocked":{"reason":"policy"}}}})"},
      {"typedError network", TypedAgentError(TypedAgentError::Network{"down"}),
       R"({"typedError":{"_0":{"network":{"message":"down"}}}})"},
      {"typedError engineFailure", TypedAgentError(TypedAgentError::EngineFailure{"boom"}),
       R"({"typedError":{"_0":{"engineFailure":{"message":"boom"}}}})"},
      {"typedError toolFailure", TypedAgentError(TypedAgentError::ToolFailure{"remember", "full"}),
       R"({"typedError":{"_0":{"toolFailure":{"message":"full","tool":"remember"}}}})"},
      {"typedError notAuthenticated", TypedAgentError(TypedAgentError::NotAuthenticated{}),
       R"({"typedError":{"_0":{"notAuthenticated":{}}}})"},
      {"turnStart", AgentEvent::TurnStart{kTurn}, R"({"turnStart":{"turnID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}})"},
      {"turnEnd answerTool", AgentEvent::TurnEnd{kTurn, StopReason{StopReason::AnswerTool{"deliver_script"}}},
       R"({"turnEnd":{"reason":{"answerTool":{"name":"deliver_script"}},"turnID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}})"},
      {"turnEnd aborted", AgentEvent::TurnEnd{kTurn, StopReason{StopReason::Aborted{}}},
       R"({"turnEnd":{"reason":{"aborted":{}},"turnID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}})"},
      {"permissionRequest", PermissionRequestEvent{kTurn, "c3", "research_online", ToolPermission::external},
       R"({"permissionRequest":{"_0":{"callID":"c3","permission":"external",)"
       R"("requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","toolName":"research_online"}}})"},
      {"permissionResolution", PermissionResolutionEvent{kTurn, PermissionDecision::timedOut},
       R"({"permissionResolution":{"_0":{"decision":"timedOut","requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}}})"},
  };
  // Collects the variant indexes seen, so that the table can be checked for completeness after the
  // loop.
  std::set<std::size_t> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentEvent event = eventOf(c.payload);
    const std::string text = event.toJsonText();
    // The exact text is compared as well as the round trip, since a writer and reader that changed
    // together would still agree with each other while no longer matching stored events.
    EXPECT_EQ(text, stored(c.text));
    EXPECT_EQ(AgentEvent::fromJsonText(text), event);
    covered.insert(c.payload.index());
  }
  // A set counts the eight typedError rows as one index, so this compares distinct payload
  // alternatives, not rows. Adding an alternative to the variant fails here until it gets a row.
  // The cases nested inside an alternative, such as the error kinds or stop reasons, are not
  // counted and have to be added by hand.
  EXPECT_EQ(covered.size(), std::variant_size_v<AgentEvent::Payload>);
}

// What the reader accepts and refuses beside well-formed events.
TEST(AgentEvent, DecodingIsStrictAboutCasesAndLenientAboutUnknownMembers) {
  // Kept apart from the lambda's other parts so that the "bad uuid" row, which needs a different
  // id, writes out its whole text instead.
  const std::string id = R"("id":"0D3F5D9C-1111-4A2B-8C3D-00000000000A")";
  // The rest parameter replaces both trailing members at once, so a row can alter the version or
  // timestamp, or omit one of them, while id and payload stay well formed.
  const auto event = [&](const std::string& payload, const std::string& rest = R"("schemaVersion":1,"timestamp":1.5)") {
    return "{" + id + R"(,"payload":)" + payload + "," + rest + "}";
  };
  // Only known case names count towards the one expected key: "shout" beside userMessage still
  // leaves one, "shout" alone leaves zero, and two known names give two. A field-less case needs
  // an object, so {} is read and null refused, whereas null for an optional member is accepted.
  // The first base64 row has three characters, not a full group of four. In the second the raw
  // string keeps \n as a JSON escape, so the base64 reader receives a real line break after
  // otherwise complete data.
  const struct {
    const char* name;
    std::string text;
    bool decodes;
    const char* detail;  // of the failure, when one is fixed
  } cases[] = {
      {"two case members", event(R"({"userMessage":{"text":"a"},"summary":{"text":"b"}})"), false,
       "Invalid number of keys found, expected one."},
      {"only an unknown member", event(R"({"shout":{"text":"a"}})"), false, "Invalid number of keys found, expected one."},
      {"unknown member beside a case", event(R"({"shout":1,"userMessage":{"text":"a"}})"), true, nullptr},
      {"empty payload object", event(R"({})"), false, "Invalid number of keys found, expected one."},
      {"field-less case from {}", event(R"({"turnEnd":{"turnID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","reason":{"failed":{}}}})"),
       true, nullptr},
      {"field-less case from null", event(R"({"typedError":{"_0":{"notAuthenticated":null}}})"), false, nullptr},
      {"case value null", event(R"({"userMessage":null})"), false, nullptr},
      {"case value a string", event(R"({"userMessage":"hi"})"), false, nullptr},
      {"decision granted", event(R"({"permissionResolution":{"_0":{"decision":"granted","requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}}})"), true, nullptr},
      {"decision cancelled", event(R"({"permissionResolution":{"_0":{"decision":"cancelled","requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}}})"), true, nullptr},
      {"decision maybe", event(R"({"permissionResolution":{"_0":{"decision":"maybe","requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"}}})"), false, nullptr},
      {"permission in other case", event(R"({"permissionRequest":{"_0":{"callID":"c","permission":"External","requestID":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","toolName":"t"}}})"), false, nullptr},
      {"schemaVersion 2", event(R"({"userMessage":{"text":"a"}})", R"("schemaVersion":2,"timestamp":1.5)"), true, nullptr},
      {"schemaVersion a fraction", event(R"({"userMessage":{"text":"a"}})", R"("schemaVersion":1.5,"timestamp":1.5)"), false, nullptr},
      {"timestamp out of range", event(R"({"userMessage":{"text":"a"}})", R"("schemaVersion":1,"timestamp":1e300)"), false, nullptr},
      {"timestamp a string", event(R"({"userMessage":{"text":"a"}})", R"("schemaVersion":1,"timestamp":"now")"), false, nullptr},
      {"missing timestamp", event(R"({"userMessage":{"text":"a"}})", R"("schemaVersion":1)"), false, nullptr},
      {"optional signature null", event(R"({"toolCall":{"_0":{"argumentsJSON":"{}","argumentsTruncated":false,"argumentsWereMalformed":false,"callID":"c","name":"t","thoughtSignature":null}}})"), true, nullptr},
      {"optional payload missing", event(R"({"toolResult":{"_0":{"callID":"c","isError":false,"modelText":"m","synthesized":false,"toolName":"t","untrustedEnvelope":false}}})"), true, nullptr},
      {"required flag missing", event(R"({"toolResult":{"_0":{"callID":"c","isError":false,"modelText":"m","synthesized":false,"toolName":"t"}}})"), false, nullptr},
      {"bad base64", event(R"({"toolResult":{"_0":{"callID":"c","isError":false,"modelText":"m","synthesized":false,"toolName":"t","untrustedEnvelope":false,"uiPayload":{"kind":"k","data":"eyJ"}}}})"), false, nullptr},
      {"base64 with a line break", event(R"({"toolResult":{"_0":{"callID":"c","isError":false,"modelText":"m","synthesized":false,"toolName":"t","untrustedEnvelope":false,"uiPayload":{"kind":"k","data":"e30=\n"}}}})"), false, nullptr},
      {"bad uuid", R"({"id":"0D3F5D9C","payload":{"userMessage":{"text":"a"}},"schemaVersion":1,"timestamp":1.5})", false, nullptr},
      {"not json", "{\"id\":", false, nullptr},
      {"not an object", "[1]", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only JsonError is caught, so every refusal, including broken JSON and a malformed uuid, has
    // to surface as that type; another exception escapes the loop and fails the test.
    try {
      const AgentEvent e = AgentEvent::fromJsonText(c.text);
      // Reached only when reading succeeded, so a row meant to be refused fails here, while a row
      // meant to decode that throws fails in the handler.
      EXPECT_TRUE(c.decodes) << "decoded";
      // The name is a char pointer, so it is wrapped in a string_view to compare characters and
      // not addresses. The version read is kept as 2, not reset to the current one.
      if (std::string_view(c.name) == "schemaVersion 2") {
        EXPECT_EQ(e.schemaVersion, 2);
      }
      // A null signature must come back as no value, the same as when the member is missing, and
      // not as an empty string.
      if (std::string_view(c.name) == "optional signature null") {
        EXPECT_EQ(std::get<ToolCallEvent>(e.payload).thoughtSignature, std::nullopt);
      }
    } catch (const json::JsonError& e) {
      EXPECT_FALSE(c.decodes) << e.what();
      // Rows without a fixed detail check only that reading is refused, which leaves the wording
      // of those messages free to change.
      if (c.detail) {
        EXPECT_EQ(e.detail(), c.detail);
      }
    }
  }
}

TEST(AgentEvent, InvalidUtf8InAToolResultIsStoredWithReplacementCharacters) {
  // Neither 0xFF nor 0xFE can occur in valid UTF-8, as may happen with file names, and JSON text
  // has to be valid Unicode.
  const AgentEvent event = eventOf(ToolResultEvent{"c", "list_files", "clip\xff\xfe.mov", false, false, false, {}});
  const std::string text = event.toJsonText();
  const AgentEvent back = AgentEvent::fromJsonText(text);
  // Each bad byte becomes its own U+FFFD, bytes EF BF BD, so two bad bytes give two characters,
  // not one for the run. The replacement loses the original bytes, so the event read back differs
  // from the one written and only modelText is compared.
  EXPECT_EQ(std::get<ToolResultEvent>(back.payload).modelText, "clip\xEF\xBF\xBD\xEF\xBF\xBD.mov");
}

TEST(AgentEvent, RetryPolicyFollowsTheErrorCase) {
  const struct {
    // Holds the bare error variant, which the loop wraps in a TypedAgentError; its index is
    // printed on failure to identify the row, as these rows have no names.
    TypedAgentError::Case error;
    RetryPolicy policy;
  } cases[] = {
      {TypedAgentError::RateLimited{}, RetryPolicy::automaticBackoff},
      {TypedAgentError::ContentBlocked{}, RetryPolicy::none},
      {TypedAgentError::Network{"x"}, RetryPolicy::userInitiated},
      {TypedAgentError::EngineFailure{"x"}, RetryPolicy::userInitiated},
      {TypedAgentError::ToolFailure{"t", "x"}, RetryPolicy::none},
      {TypedAgentError::NotAuthenticated{}, RetryPolicy::userInitiated},
  };
  for (const auto& c : cases) EXPECT_EQ(TypedAgentError(c.error).retryPolicy(), c.policy) << c.error.index();
}

// A wait with no JSON form would make the whole event unwritable; it is left out instead.
TEST(AgentEvent, ANonFiniteWaitIsLeftOutRatherThanFailingTheEvent) {
  // JSON has no number for infinity. The result is the same text as for RateLimited without a
  // wait, so after reading back the wait is simply unknown.
  const AgentEvent event = eventOf(TypedAgentError(TypedAgentError::RateLimited{std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(event.toJsonText(), stored(R"({"typedError":{"_0":{"rateLimited":{}}}})"));
}

// A sample value whose declared order, title, seconds, note, differs from the sorted order, note,
// seconds, title. That difference lets the test below tell the two apart.
struct Shot {
  std::string title;
  std::int64_t seconds = 0;
  std::optional<std::string> note;
  // Pairs each JSON name with its member; the order of this tuple is the order in which the
  // members are written.
  static auto fields() {
    return std::make_tuple(field("title", &Shot::title, "t"), field("seconds", &Shot::seconds, "s"),
                           field("note", &Shot::note, "n"));
  }
  friend bool operator==(const Shot&, const Shot&) = default;
};

TEST(UIPayload, MakeKeepsTheValuesFieldOrderAndDecodeIgnoresTheKind) {
  const UIPayload p = UIPayload::make("storyboard", Shot{"Open", 4, std::nullopt});
  EXPECT_EQ(p.kind, "storyboard");
  // Title comes before seconds, unlike the sorted members of an event, and the empty note is left
  // out entirely.
  EXPECT_EQ(p.data, R"({"title":"Open","seconds":4})");
  // The same data under an unrelated kind must still decode, so a caller that cares about the kind
  // has to check it before choosing the type.
  const UIPayload other{"something_else", p.data};
  EXPECT_EQ(other.decode<Shot>(), (Shot{"Open", 4, std::nullopt}));
  // An array is valid JSON but not the object Shot needs, so the failure is a DecodingError about
  // shape and not about syntax.
  EXPECT_THROW(UIPayload({"k", "[1]"}).decode<Shot>(), DecodingError);
}

}  // namespace
}  // namespace vantorel::agent
