/*
 * Checks the JSON envelope of thought, tool and args that carries a tool call, from both ends. The
 * schema side builds one branch for each tool, puts the fixed respond_to_user branch in front and
 * joins them under anyOf. The reading side parses a complete reply strictly, while separate
 * helpers pull values and tool names out of a reply that is still arriving or was cut off. Schemas
 * are compared as exact text, so key order and spacing count. Bad tool names and unparsable
 * replies surface as EnvelopeError, which the tests compare by value.
 */
#include "catalogkit/agenttools/gemma_tool_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

namespace env = GemmaToolEnvelope;

// Only the name and the parameter schema matter to these tests; the other fields are fixed filler.
// The default schema has no properties, for cases where the name alone is at stake.
agent::AgentToolSpec tool(std::string name, std::string_view parametersJSON = R"({"type":"object"})") {
  return agent::AgentToolSpec(std::move(name), agent::ToolDescription{"does a thing", ""},
                              JSONSchema::fromJsonText(parametersJSON), agent::ToolPermission::readOnly,
                              agent::ToolConcurrency::shared, false);
}

TEST(GemmaToolEnvelope, RespondSchemaIsTheFixedText) {
  EXPECT_EQ(env::respondSchema(),
            R"({"type":"object","properties":{"thought":{"type":"string"},"tool":{"const":"respond_to_user"},)"
            R"("args":{"type":"object","properties":{"text":{"type":"string"}},"required":["text"],)"
            R"("additionalProperties":false}},"required":["thought","tool","args"],"additionalProperties":false})");
}

TEST(GemmaToolEnvelope, ToolSchemaWrapsTheClosedParameterSchema) {
  const auto spec = tool("get_scenes",
                         R"({"type":"object","properties":{"clip_ref":{"type":"string"},"limit":{"type":"integer"}},)"
                         R"("required":["clip_ref"]})");
  // The parameters were given without additionalProperties, so the inner false is added by
  // toolSchema; the outer one closes the envelope itself.
  EXPECT_EQ(env::toolSchema(spec),
            R"({"type":"object","properties":{"thought":{"type":"string"},"tool":{"const":"get_scenes"},)"
            R"("args":{"type":"object","properties":{"clip_ref":{"type":"string"},"limit":{"type":"integer"}},)"
            R"("required":["clip_ref"],"additionalProperties":false}},"required":["thought","tool","args"],)"
            R"("additionalProperties":false})");
}

TEST(GemmaToolEnvelope, ToolSchemaDropsNumberedDoubleUnderscoreMarkers) {
  // Only two underscores, digits and two more underscores form a marker, and it vanishes without a
  // space: a__12__b becomes ab. The other three stay, having single underscores, a letter in the
  // middle or an incomplete end.
  const auto spec = tool("search_footage",
                         R"({"type":"object","properties":{"query":{"type":"string","description":)"
                         R"("a__12__b c_3_d e__x__f g__4_h"}}})");
  const std::string schema = env::toolSchema(spec);
  EXPECT_NE(schema.find(R"("description":"ab c_3_d e__x__f g__4_h")"), std::string::npos) << schema;
}

TEST(GemmaToolEnvelope, ToolNamesOutsideTheAlphabetAreRejected) {
  for (const std::string name : {"Search_footage", "get-scenes", "", "find similar", "caf\xc3\xa9"}) {
    try {
      // Caught by hand instead of with EXPECT_THROW, so that the error can be compared together
      // with the name it carries.
      env::toolSchema(tool(name));
      ADD_FAILURE() << "accepted \"" << name << "\"";
    } catch (const env::EnvelopeError& e) {
      EXPECT_EQ(e, env::EnvelopeError::invalidToolName(name));
    }
  }
  for (const std::string name : {"search_footage", "get_scenes", "tool2"}) {
    EXPECT_NO_THROW(env::toolSchema(tool(name))) << name;
  }
}

TEST(GemmaToolEnvelope, CloseObjectSchemaOnlyClosesOpenTopLevelObjects) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The key is added only if the top-level type is exactly the string "object" and
  // additionalProperties is absent. An existing value is kept, even true, and the nested object in
  // the first case stays open. A list of types, an array and text that does not parse come back
  // unchanged.
  const std::vector<Case> cases = {
      {R"({"type":"object","properties":{"a":{"type":"object"}}})",
       R"({"type":"object","properties":{"a":{"type":"object"}},"additionalProperties":false})"},
      {R"({"type":"object","additionalProperties":true})", R"({"type":"object","additionalProperties":true})"},
      {R"({"type":"object","additionalProperties":false})", R"({"type":"object","additionalProperties":false})"},
      {R"({"type":"object","additionalProperties":{"type":"string"}})",
       R"({"type":"object","additionalProperties":{"type":"string"}})"},
      {R"({"type":"string"})", R"({"type":"string"})"},
      {R"({"properties":{}})", R"({"properties":{}})"},
      {R"({"type":["object","null"]})", R"({"type":["object","null"]})"},
      {R"([{"type":"object"}])", R"([{"type":"object"}])"},
      {R"({"type":"object")", R"({"type":"object")"},
  };
  for (const auto& c : cases) EXPECT_EQ(env::closeObjectSchema(c.in), c.out) << c.in;
}

TEST(GemmaToolEnvelope, ResponseSchemaOffersRespondFirstAndOnlyOnce) {
  EXPECT_EQ(env::responseSchema({}), R"({"anyOf":[)" + env::respondSchema() + "]}");

  const auto scenes = tool("get_scenes");
  // The respond_to_user tool sits in the middle to show that its own spec is dropped in favour of
  // the fixed branch, while the other tools keep their order.
  const std::string combined = env::responseSchema({scenes, tool("respond_to_user"), tool("find_similar")});
  EXPECT_EQ(combined, R"({"anyOf":[)" + env::respondSchema() + "," + env::toolSchema(scenes) + "," +
                          env::toolSchema(tool("find_similar")) + "]}");
  std::size_t branches = 0;
  for (std::size_t at = combined.find(R"("const":"respond_to_user")"); at != std::string::npos;
       at = combined.find(R"("const":"respond_to_user")", at + 1)) {
    ++branches;
  }
  EXPECT_EQ(branches, 1u);
  const auto parsed = json::parse(combined);
  EXPECT_EQ(parsed.at("anyOf").size(), 3u);

  try {
    env::responseSchema({scenes, tool("Bad"), tool("also-bad")});
    ADD_FAILURE() << "accepted a bad tool name";
  } catch (const env::EnvelopeError& e) {
    // The first bad name in the order of the tools is the one reported; also-bad comes too late to
    // matter.
    EXPECT_EQ(e.toolName(), "Bad");
  }
}

TEST(GemmaToolEnvelope, ParseReadsTrimmedEnvelopesStrictly) {
  const auto call = env::parse("  \t" R"({"thought":"look","tool":"get_scenes","args":{"clip_ref":"beach"}})" "\n");
  EXPECT_EQ(call, (env::ParsedCall{"get_scenes", R"({"clip_ref":"beach"})"}));
  // The reader is more lenient than the schema here: a missing thought is accepted, while tool and
  // args are required.
  EXPECT_EQ(env::parse(R"({"tool":"respond_to_user","args":{}})").toolName, "respond_to_user");

  const std::vector<std::string> broken = {
      R"({"thought":"look","tool":"get_scenes"})",
      R"({"thought":"look","tool":"get_scenes","args":"beach"})",
      R"({"thought":"look","tool":7,"args":{"clip_ref":"beach"}})",
      R"(["tool","args"])",
      R"({"thought":"caf\u00e9 \u2014","tool":"get_scenes","args":{)",
      "",
      "caf\xc3\xa9 \xe2\x80\x94 not json",
  };
  for (const auto& reply : broken) {
    // The expected length is taken from reply and not from padded, because the error counts the
    // text after trimming.
    const std::string padded = "  " + reply + "\n";
    try {
      env::parse(padded);
      ADD_FAILURE() << "parsed " << reply;
    } catch (const env::EnvelopeError& e) {
      EXPECT_EQ(e, env::EnvelopeError::unparsableOutput(static_cast<std::int64_t>(text::graphemeCount(reply)))) << reply;
    }
  }
  // Lengths count characters, not bytes.
  try {
    env::parse("\n caf\xc3\xa9 \xe2\x80\x94 not json ");
    ADD_FAILURE() << "parsed plain text";
  } catch (const env::EnvelopeError& e) {
    // The trimmed text has 4 + 1 + 1 + 1 + 3 + 1 + 4 = 15 characters but 18 bytes, since the
    // accented letter takes two bytes and the dash three.
    EXPECT_EQ(e.length(), 15);
  }
}

TEST(GemmaToolEnvelope, RespondTextOnlyForAStringTextOfRespondToUser) {
  EXPECT_EQ(env::respondText("respond_to_user", R"({"text":"Here you go"})"), "Here you go");
  EXPECT_EQ(env::respondText("respond_to_user", R"({"text":5})"), std::nullopt);
  EXPECT_EQ(env::respondText("respond_to_user", R"({"other":"x"})"), std::nullopt);
  EXPECT_EQ(env::respondText("respond_to_user", R"({"text":)"), std::nullopt);
  // The arguments are those of the first check, so the tool name alone makes the difference.
  EXPECT_EQ(env::respondText("get_scenes", R"({"text":"Here you go"})"), std::nullopt);
}

TEST(GemmaToolEnvelope, ReadStringValueDecodesWhatHasArrived) {
  struct Case {
    std::string text;  // the value's text after its opening quote
    std::string value;
    bool closed;
  };
  const std::vector<Case> cases = {
      {R"(line\none \u00e9t\u00C9" rest)", "line\none \xc3\xa9t\xc3\x89", true},
      {R"(tab\tcr\rq\"bs\\sl\/b\bf\f")", "tab\tcr\rq\"bs\\sl/b\bf\f", true},
      {R"(ends in a backslash \)", "ends in a backslash ", false},
      {R"(short \u00)", "short ", false},
      {R"(bad hex \u00zz more")", "bad hex ", true},
      {R"(lone high \ud83d then")", "lone high ", true},
      {R"(lone low \ude00 then")", "lone low ", true},
      {R"(pair \ud83d\ude00 ok")", "pair \xf0\x9f\x98\x80 ok", true},
      {R"(pair upper \uD83D\uDE00")", "pair upper \xf0\x9f\x98\x80", true},
      {R"(high then bmp \ud83d\u0041")", "high then bmp ", true},
      {R"(cut after high \ud83d)", "cut after high ", false},
      {R"(cut in low \ud83d\ude)", "cut in low ", false},
      {R"(\q")", "q", true},
      {"raw caf\xc3\xa9 stays\"", "raw caf\xc3\xa9 stays", true},
      {"", "", false},
  };
  for (const auto& c : cases) {
    const std::string text = R"({"text":")" + c.text;
    // The prefix is nine characters long, so index 9 is the first one after the opening quote.
    EXPECT_EQ(env::readStringValue(text, 9), (env::StringValue{c.value, c.closed})) << c.text;
  }
}

TEST(GemmaToolEnvelope, ValueStartsAndSalvagedNamesFollowThePatterns) {
  EXPECT_EQ(env::thoughtValueStart(R"({"thought" :	"x)"), 14u);
  EXPECT_EQ(env::thoughtValueStart(R"({"thought":)"), std::nullopt);
  // The first thought holds a number and is passed over. The result 24 equals the length of the
  // text: the value has been opened, but nothing of it has arrived.
  EXPECT_EQ(env::thoughtValueStart(R"({"thought":5,"thought":")"), 24u);
  // The escaped "text" inside the thought must not be taken for the key, or the wrong string would
  // be read out as the answer.
  EXPECT_EQ(env::textValueStart(R"({"thought":"the \"text\": part","tool":"respond_to_user","args":{"text":"hi)"),
            73u);
  EXPECT_EQ(env::textValueStart(R"({"thought":"x","tool":"respond_to_user","args":{"text")"), std::nullopt);

  struct Case {
    std::string reply;
    std::optional<std::string> name;
  };
  // A name counts only once its closing quote has arrived, so find_sim is not returned as if it
  // were complete. Empty names are skipped in favour of a later match, names with capitals are
  // refused, and an escaped "tool" inside the thought is no key.
  const std::vector<Case> cases = {
      {R"({"thought":"similar ones","tool":"find_similar","args":{"clip_r)", "find_similar"},
      {R"({"thought":"I will call \"tool\":)", std::nullopt},
      {R"({"thought":"x","tool" : "get_scenes")", "get_scenes"},
      {R"({"thought":"x","tool":"Find_similar","args":{}})", std::nullopt},
      {R"({"thought":"x","tool":"find_sim)", std::nullopt},
      {R"({"tool":"","tool":"get_scenes"})", "get_scenes"},
  };
  for (const auto& c : cases) EXPECT_EQ(env::salvageToolName(c.reply), c.name) << c.reply;
}

}  // namespace
}  // namespace vantorel::catalogkit
