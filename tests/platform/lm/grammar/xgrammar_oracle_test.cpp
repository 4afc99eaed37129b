// Allowed-token sets against the xgrammar package: the same schema, the same tokenizer, the
// same token sequences (documents valid and broken, and random walks), every position compared.
#include "platform/lm/tokenizer/tokenizer.h"

#include "../oracle.h"
#include "test_schemas.h"
#include "xgrammar_oracle.h"

#include <gtest/gtest.h>

#include <iostream>

namespace vantorel::lm::grammar {
namespace {

using lm::testing::dataDir;
using testing::XgrammarOracle;

struct TokenizerCase {
  const char* tokenizer;
  std::int32_t stop;
};

class XgrammarMaskTest : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(XgrammarMaskTest, AllowedTokensMatchAlongDocuments) {
  const TokenizerCase setup = GetParam();
  const auto tokenizer = Tokenizer::load(dataDir() / setup.tokenizer);
  const XgrammarOracle oracle(tokenizer, setup.stop);
  ASSERT_TRUE(oracle.usable());

  const std::string seg = R"({"start":"00:01","end":"00:04:09","startSeconds":0.25,"title":"Surf","description":"A surfer rides"})";
  struct SchemaCase {
    const char* name;
    std::string schema;
    std::size_t valid;                   // the first ones are complete documents of the schema
    std::vector<std::string> documents;  // valid, then broken
  };
  const std::vector<SchemaCase> cases = {
      {"folder plan", testing::folderPlanSchema().toJsonText(), 3,
       {R"({"top_level":"B-Roll","subcategory":"Aerial Landscapes","explanation":"Drone shots over hills."})",
        R"({"top_level":"Interviews","subcategory":"Talking Head"})",
        "{\"top_level\":\"Miscellaneous\",\"subcategory\":\"Caf\xC3\xA9 \xE4\xB8\xAD\"}",
        R"({"top_level":"Interview","subcategory":"x"})", R"({"top_level":"A-Roll","subcategory":"ab","mood":"x"})",
        R"({"top_level": "A-Roll"})"}},
      {"category", testing::categorySchema().toJsonText(), 1,
       {R"({"category":"BehindTheScenes"})", R"({"category":"Behind"})", R"({"category":"B-Roll","x":1})"}},
      {"structured response", testing::structuredResponseSchema(30).toJsonText(), 2,
       {R"({"description":"Waves at dusk on a beach","segments":[)" + seg + "," + seg + R"(],"category":"B-Roll"})",
        R"({"description":"Waves at dusk","summary":"Calm","segments":[{"start":"00:00","end":"00:30","endSeconds":30,"title":"T","description":"Desc"}],"category":"Establishing"})",
        R"({"description":"Waves at dusk","segments":[{"start":"00:00","end":"00:30","endSeconds":31,"title":"T","description":"Desc"}],"category":"Establishing"})",
        R"({"description":"Waves at dusk","segments":[{"start":"0:00","end":"00:30","title":"T","description":"Desc"}]})"}},
      {"tool envelope", testing::toolEnvelopeSchemaText(), 4,
       {R"({"thought":"The user greets me.","tool":"respond_to_user","args":{"text":"Hello! \"Quoted\"\nLine \u00e9"}})",
        R"({"thought":"Need scenes.","tool":"get_scenes","args":{"clip_refs":["C1636","GX010286"]}})",
        R"({"thought":"Search.","tool":"search_footage","args":{"query":"red car","limit":5,"include_scenes":false}})",
        R"({"thought":"Search.","tool":"search_footage","args":{"query":"red car","limit":null}})",
        R"({"thought":"x","tool":"get_scene","args":{}})", R"({"thought":"x","tool":"respond_to_user","args":{"text":1}})"}},
  };

  for (const auto& c : cases) {
    const auto summary = oracle.compare(c.name, c.schema, c.documents, c.valid);
    std::cout << c.name << " with " << setup.tokenizer << ": " << summary.sequences << " sequences, "
              << summary.explained << " known differences\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Tokenizers, XgrammarMaskTest,
                         ::testing::Values(TokenizerCase{"qwen3_style", 2}, TokenizerCase{"gemma_style", 1}),
                         [](const auto& info) { return std::string(info.param.tokenizer); });

}  // namespace
}  // namespace vantorel::lm::grammar
