#include "platform/lm/grammar/grammar_matcher.h"

#include "test_schemas.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace vantorel::lm::grammar {
namespace {

using testing::categorySchema;
using testing::folderPlanSchema;
using testing::structuredResponseSchema;
using testing::toolEnvelopeSchemaText;

// Every single byte, plus pieces that span JSON structure, as real vocabularies have them.
std::shared_ptr<const TokenVocabulary> smallVocabulary() {
  std::vector<std::optional<std::string>> tokens;
  tokens.emplace_back(std::nullopt);  // 0: end of text
  for (int b = 0; b < 256; ++b) tokens.emplace_back(std::string(1, static_cast<char>(b)));
  for (const char* t : {"{\"", "\":\"", "\",\"", "\"}", "\"]", "\":", "\",", "Roll", "B-Roll", "\"B", "-R",
                        "oll\"", "top_level", "sub", "category", "ab", "abc", "  ", " the", "\\n", "\\\"", "\\u00",
                        "\xE4\xB8", "\xE4\xB8\xAD", "\xAD", "\xF0\x9F", "\x98\x80", "12", "0.", ".5", "-1", "e+",
                        "true", "null", "},{\"", "}]", "\"},", "00:", ":00", "\"}]", "thought", "respond_to_user",
                        "\"tool\":\"", "get_scenes", "\"args\":{\"", "\"]}}", "\x09", "a\"b"}) {
    tokens.emplace_back(std::string(t));
  }
  return std::make_shared<const TokenVocabulary>(std::move(tokens), static_cast<int>(tokens.size()) + 3,
                                                 std::set<std::int32_t>{0});
}

std::shared_ptr<const CompiledGrammar> compile(const JSONSchema& schema,
                                               std::shared_ptr<const TokenVocabulary> v = smallVocabulary()) {
  return std::make_shared<const CompiledGrammar>(Grammar::fromSchema(schema), std::move(v));
}

bool acceptsDocument(const std::shared_ptr<const CompiledGrammar>& c, const std::string& doc) {
  GrammarMatcher m(c);
  return m.acceptBytes(doc) && m.isAccepting();
}

struct DocumentCase {
  const char* name;
  JSONSchema (*schema)();
  std::string document;
  bool accepted;
};

JSONSchema structured30() { return structuredResponseSchema(30); }
JSONSchema structuredNoDuration() { return structuredResponseSchema(0); }
JSONSchema envelope() { return JSONSchema::fromJsonText(toolEnvelopeSchemaText()); }

TEST(GrammarMatcherTest, DocumentsOfTheSchemas) {
  const std::string seg = R"({"start":"00:00","end":"00:05","title":"A","description":"Waves"})";
  const std::vector<DocumentCase> cases = {
      {"plan minimal", folderPlanSchema, R"({"top_level":"B-Roll","subcategory":"Cars"})", true},
      {"plan full", folderPlanSchema, R"({"top_level":"Interviews","subcategory":"Talking Head","explanation":"Faces."})", true},
      {"plan non-ascii", folderPlanSchema, "{\"top_level\":\"A-Roll\",\"subcategory\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", true},
      {"plan empty explanation", folderPlanSchema, R"({"top_level":"A-Roll","subcategory":"ab","explanation":""})", true},
      {"plan unknown top level", folderPlanSchema, R"({"top_level":"Interview","subcategory":"Cars"})", false},
      {"plan subcategory too short", folderPlanSchema, R"({"top_level":"A-Roll","subcategory":"C"})", false},
      {"plan subcategory too long", folderPlanSchema,
       R"({"top_level":"A-Roll","subcategory":")" + std::string(41, 'x') + "\"}", false},
      {"plan subcategory at limit", folderPlanSchema,
       R"({"top_level":"A-Roll","subcategory":")" + std::string(40, 'x') + "\"}", true},
      {"plan missing required", folderPlanSchema, R"({"top_level":"A-Roll"})", false},
      {"plan extra member", folderPlanSchema, R"({"top_level":"A-Roll","subcategory":"ab","mood":"calm"})", false},
      {"plan members out of order", folderPlanSchema, R"({"subcategory":"ab","top_level":"A-Roll"})", false},
      {"plan white space", folderPlanSchema, R"({"top_level": "A-Roll","subcategory":"ab"})", false},
      {"plan escape in bounded string", folderPlanSchema, R"({"top_level":"A-Roll","subcategory":"a\nb"})", false},
      {"plan raw tab", folderPlanSchema, "{\"top_level\":\"A-Roll\",\"subcategory\":\"a\tb\"}", false},
      {"plan surrogate", folderPlanSchema, "{\"top_level\":\"A-Roll\",\"subcategory\":\"a\xED\xA0\x80\"}", false},
      {"plan overlong", folderPlanSchema, "{\"top_level\":\"A-Roll\",\"subcategory\":\"a\xC0\xAF\"}", false},
      {"plan trailing", folderPlanSchema, R"({"top_level":"A-Roll","subcategory":"ab"}x)", false},
      {"category", categorySchema, R"({"category":"Establishing"})", true},
      {"category other", categorySchema, R"({"category":"Landscape"})", false},
      {"structured", structured30, R"({"description":"A long beach","segments":[)" + seg + R"(],"category":"B-Roll"})", true},
      {"structured seconds", structured30,
       R"({"description":"A long beach","summary":"s","segments":[{"start":"00:00:01","end":"00:05","startSeconds":0,"endSeconds":29.5,"title":"A","description":"Waves"},)" +
           seg + R"(],"category":"B-Roll"})",
       true},
      {"structured seconds above duration", structured30,
       R"({"description":"A long beach","segments":[{"start":"00:00","end":"00:05","endSeconds":30.5,"title":"A","description":"Waves"}],"category":"B-Roll"})",
       false},
      {"structured seconds at duration", structured30,
       R"({"description":"A long beach","segments":[{"start":"00:00","end":"00:05","endSeconds":30.000,"title":"A","description":"Waves"}],"category":"B-Roll"})",
       true},
      {"structured negative seconds", structuredNoDuration,
       R"({"description":"A long beach","segments":[{"start":"00:00","end":"00:05","startSeconds":-1,"title":"A","description":"Waves"}],"category":"B-Roll"})",
       false},
      {"structured large seconds without duration", structuredNoDuration,
       R"({"description":"A long beach","segments":[{"start":"00:00","end":"00:05","startSeconds":12345.25,"title":"A","description":"Waves"}],"category":"B-Roll"})",
       true},
      {"structured bad time", structured30,
       R"({"description":"A long beach","segments":[{"start":"0:00","end":"00:05","title":"A","description":"Waves"}],"category":"B-Roll"})",
       false},
      {"structured no segments", structured30, R"({"description":"A long beach","segments":[],"category":"B-Roll"})", false},
      {"structured description too short", structured30, R"({"description":"short","segments":[)" + seg + R"(],"category":"B-Roll"})", false},
      {"envelope answer", envelope, R"({"thought":"Say hi.","tool":"respond_to_user","args":{"text":"Hi \"there\"\n\u00e9"}})", true},
      {"envelope tool", envelope, R"({"thought":"","tool":"get_scenes","args":{"clip_refs":["C1636","C2705"]}})", true},
      {"envelope empty list", envelope, R"({"thought":"","tool":"get_scenes","args":{"clip_refs":[]}})", true},
      {"envelope nullable", envelope, R"({"thought":"t","tool":"search_footage","args":{"query":"q","limit":null,"include_scenes":true}})", true},
      {"envelope integer", envelope, R"({"thought":"t","tool":"search_footage","args":{"query":"q","limit":-12}})", true},
      {"envelope fraction for integer", envelope, R"({"thought":"t","tool":"search_footage","args":{"query":"q","limit":1.5}})", false},
      {"envelope unknown tool", envelope, R"({"thought":"t","tool":"delete_all","args":{}})", false},
      {"envelope wrong args", envelope, R"({"thought":"t","tool":"respond_to_user","args":{"clip_refs":[]}})", false},
      {"envelope bad escape", envelope, R"({"thought":"\x","tool":"respond_to_user","args":{"text":""}})", false},
      {"envelope raw line break", envelope, "{\"thought\":\"a\nb\",\"tool\":\"respond_to_user\",\"args\":{\"text\":\"\"}}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptsDocument(compile(c.schema()), c.document), c.accepted) << c.name << ": " << c.document;
  }
}

// The trie walk and its cache against trying every token on a copy of the matcher.
TokenMask bruteForceMask(const GrammarMatcher& m) {
  const TokenVocabulary& v = m.compiled().vocabulary();
  TokenMask mask(static_cast<std::size_t>(v.maskWords()), 0);
  for (int id = 0; id < v.vocabularySize(); ++id) {
    GrammarMatcher copy = m;
    if (copy.acceptToken(id)) mask[static_cast<std::size_t>(id) >> 5] |= 1U << (id & 31);
  }
  return mask;
}

TEST(GrammarMatcherTest, MaskEqualsTryingEveryTokenAlongRandomDocuments) {
  const std::vector<std::pair<const char*, JSONSchema>> schemas = {
      {"folder plan", folderPlanSchema()},
      {"category", categorySchema()},
      {"structured", structuredResponseSchema(12.5)},
      {"envelope", envelope()},
  };
  for (const auto& [name, schema] : schemas) {
    const auto c = compile(schema);
    for (std::uint32_t seed = 1; seed <= 2; ++seed) {
      std::mt19937 rng(seed);
      GrammarMatcher m(c);
      for (int step = 0; step < 120 && !m.isTerminated(); ++step) {
        const TokenMask mask = m.nextTokenMask();
        ASSERT_EQ(mask, bruteForceMask(m)) << name << " seed " << seed << " step " << step;
        std::vector<std::int32_t> allowed;
        for (int id = 0; id < c->vocabulary().vocabularySize(); ++id) {
          if (maskAllows(mask, id)) allowed.push_back(id);
        }
        ASSERT_FALSE(allowed.empty()) << name << " seed " << seed << ": a dead end at step " << step;
        const auto id = allowed[std::uniform_int_distribution<std::size_t>(0, allowed.size() - 1)(rng)];
        ASSERT_TRUE(m.acceptToken(id));
      }
    }
  }
}

TEST(GrammarMatcherTest, StopTokenOnlyWhereTheValueIsComplete) {
  const auto c = compile(categorySchema());
  GrammarMatcher m(c);
  EXPECT_FALSE(m.acceptToken(0));
  ASSERT_TRUE(m.acceptBytes(R"({"category":"A-Roll")"));
  EXPECT_FALSE(m.isAccepting());
  EXPECT_FALSE(maskAllows(m.nextTokenMask(), 0));
  ASSERT_TRUE(m.acceptBytes("}"));
  EXPECT_TRUE(m.isAccepting());
  EXPECT_FALSE(m.canContinue());
  const TokenMask mask = m.nextTokenMask();
  EXPECT_TRUE(maskAllows(mask, 0));
  EXPECT_EQ(std::count_if(mask.begin(), mask.end(), [](std::uint32_t w) { return w != 0; }), 1);
  EXPECT_TRUE(m.acceptToken(0));
  EXPECT_TRUE(m.isTerminated());
}

TEST(GrammarMatcherTest, RejectedTokenLeavesTheStateAsItWas) {
  const auto c = compile(folderPlanSchema());
  GrammarMatcher m(c);
  ASSERT_TRUE(m.acceptBytes(R"({"top_level":"B)"));
  EXPECT_FALSE(m.acceptBytes("-Rolx"));
  EXPECT_TRUE(m.acceptBytes(R"(-Roll","subcategory":"ab"})"));
  EXPECT_TRUE(m.isAccepting());
}

TEST(GrammarMatcherTest, SchemasOutsideTheSupportedSetFailWithTheirPath) {
  EXPECT_THROW(JSONSchema::fromJsonText(R"({"type":"object","properties":{"a":{"$ref":"#/x"}}})"), JSONSchemaError);
  try {
    JSONSchema::fromJsonText(R"({"type":"object","properties":{"a":{"oneOf":[]}}})");
    FAIL();
  } catch (const JSONSchemaError& e) {
    EXPECT_NE(std::string(e.what()).find("properties.a.oneOf"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Grammar::fromSchemaText(R"j({"type":"string","pattern":"(?=a)"})j"), GrammarError);
  EXPECT_THROW(Grammar::fromSchemaText(R"({"type":"object","properties":{},"required":["x"]})"), GrammarError);
}

TEST(JSONSchemaTest, PropertiesKeepTheirOrderThroughText) {
  const auto s = folderPlanSchema();
  const std::string text = s.toJsonText();
  EXPECT_LT(text.find("top_level"), text.find("subcategory"));
  EXPECT_LT(text.find("subcategory"), text.find("explanation"));
  const auto back = JSONSchema::fromJsonText(text);
  EXPECT_EQ(back.toJsonText(), text);
  ASSERT_EQ(back.properties.size(), 3u);
  EXPECT_EQ(back.properties[2].first, "explanation");
  const auto env = JSONSchema::fromJsonText(toolEnvelopeSchemaText());
  // Keyword order is free; the values must survive.
  EXPECT_EQ(nlohmann::json::parse(env.toJsonText()), nlohmann::json::parse(toolEnvelopeSchemaText()));
}

}  // namespace
}  // namespace vantorel::lm::grammar
