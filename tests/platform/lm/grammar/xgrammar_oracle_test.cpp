// Allowed-token sets against the xgrammar package: the same schema, the same tokenizer, the
// same token sequences (documents valid and broken, and random walks), every position compared.
#include "platform/lm/grammar/grammar_matcher.h"
#include "platform/lm/tokenizer/tokenizer.h"

#include "../oracle.h"
#include "test_schemas.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <random>
#include <set>

namespace vantorel::lm::grammar {
namespace {

using lm::testing::dataDir;

nlohmann::json runXgrammar(const nlohmann::json& request) {
  lm::testing::TempDir dir;
  const auto in = dir.path() / "request.json";
  const auto out = dir.path() / "out.json";
  const auto err = dir.path() / "err.txt";
  lm::testing::writeFile(in, request.dump());
  const auto script = std::filesystem::path(VANTOREL_SOURCE_DIR) / "tests/platform/lm/grammar/oracle/xgrammar_masks.py";
  const std::string command = std::string("'") + VANTOREL_TEST_PYTHON + "' '" + script.string() + "' '" + in.string() +
                              "' >'" + out.string() + "' 2>'" + err.string() + "'";
  const int rc = std::system(command.c_str());
  std::ifstream o(out), e(err);
  std::stringstream os, es;
  os << o.rdbuf();
  es << e.rdbuf();
  if (rc != 0) throw std::runtime_error("xgrammar oracle failed: " + es.str());
  return nlohmann::json::parse(os.str());
}

struct TokenizerCase {
  const char* tokenizer;
  std::int32_t stop;
};

// Known, deliberate differences: xgrammar lets raw control characters into length-bounded
// strings and lets UTF-8-encoded surrogates into any string; neither is valid JSON text, so
// ours refuses both. A token only xgrammar allows must be one of those.
bool explainedDifference(const std::string& before, const std::string& token) {
  for (unsigned char c : token) {
    if (c < 0x20) return true;
  }
  const std::string text = before.substr(before.size() >= 3 ? before.size() - 3 : 0) + token;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]);
    const auto b = static_cast<unsigned char>(text[i + 1]);
    if (a == 0xED && b >= 0xA0 && b <= 0xBF) return true;
  }
  return false;
}

class XgrammarMaskTest : public ::testing::TestWithParam<TokenizerCase> {};

TEST_P(XgrammarMaskTest, AllowedTokensMatchAlongDocuments) {
  const TokenizerCase setup = GetParam();
  const auto tokenizer = Tokenizer::load(dataDir() / setup.tokenizer);
  const int vocabSize = static_cast<int>(tokenizer->vocabSize());
  const auto vocabulary = TokenVocabulary::fromTokenizer(*tokenizer, vocabSize, {setup.stop});
  const auto family = TokenVocabulary::detectFamily(*tokenizer);
  ASSERT_NE(family, TokenVocabulary::Family::raw);

  nlohmann::json vocab = nlohmann::json::array();
  for (int id = 0; id < vocabSize; ++id) {
    if (tokenizer->isSpecial(id) || id == setup.stop) {
      vocab.push_back(nullptr);
    } else {
      vocab.push_back(*tokenizer->idToToken(id));
    }
  }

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
    const auto compiled = std::make_shared<const CompiledGrammar>(Grammar::fromSchemaText(c.schema), vocabulary);
    std::vector<std::vector<std::int32_t>> sequences;
    for (const auto& doc : c.documents) {
      auto ids = tokenizer->encode(doc, Tokenizer::SpecialTokens::Omit);
      sequences.emplace_back(ids.begin(), ids.end());
    }
    // Random walks under our own masks, some ended by a token we refuse.
    std::mt19937 rng(11);
    for (int walk = 0; walk < 6; ++walk) {
      GrammarMatcher m(compiled);
      std::vector<std::int32_t> ids;
      const int length = 10 + walk * 12;
      for (int i = 0; i < length && !m.isTerminated(); ++i) {
        const TokenMask mask = m.nextTokenMask();
        std::vector<std::int32_t> allowed, refused;
        for (int id = 0; id < vocabSize; ++id) (maskAllows(mask, id) ? allowed : refused).push_back(id);
        if (allowed.empty()) break;
        const bool breakIt = walk % 2 == 1 && i == length - 1;
        const auto& pool = breakIt ? refused : allowed;
        const auto id = pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
        ids.push_back(id);
        if (!breakIt) {
          ASSERT_TRUE(m.acceptToken(id));
        }
      }
      sequences.push_back(ids);
    }

    nlohmann::json request;
    request["vocab"] = vocab;
    request["vocab_type"] = family == TokenVocabulary::Family::byteLevel ? "byte_level" : "byte_fallback";
    request["vocab_size"] = vocabSize;
    request["stop"] = nlohmann::json::array({setup.stop});
    request["schema"] = c.schema;
    request["sequences"] = sequences;
    const nlohmann::json theirs = runXgrammar(request)["results"];
    ASSERT_EQ(theirs.size(), sequences.size());
    int explained = 0;
    for (std::size_t s = 0; s < sequences.size(); ++s) {
      const auto& seq = sequences[s];
      GrammarMatcher m(compiled);
      std::string before;
      const auto& masks = theirs[s]["masks"];
      for (std::size_t pos = 0; pos < masks.size(); ++pos) {
        const TokenMask mask = m.nextTokenMask();
        std::set<std::int32_t> other(masks[pos].begin(), masks[pos].end());
        for (int id = 0; id < vocabSize; ++id) {
          const bool ours = maskAllows(mask, id);
          const bool xg = other.contains(id);
          if (ours == xg) continue;
          if (!ours && vocabulary->bytes(id) && explainedDifference(before, *vocabulary->bytes(id))) {
            ++explained;
            continue;
          }
          ADD_FAILURE() << c.name << ", sequence " << s << ", position " << pos << ": token " << id << " ("
                        << nlohmann::json(tokenizer->idToToken(id).value_or("?")).dump() << ") allowed by "
                        << (ours ? "us" : "xgrammar") << " only, after " << nlohmann::json(before).dump();
          return;
        }
        if (pos == seq.size()) break;
        const bool accepted = m.acceptToken(seq[pos]);
        const bool xgAccepted = !(theirs[s]["rejected_at"].is_number() && theirs[s]["rejected_at"].get<std::size_t>() == pos);
        ASSERT_EQ(accepted, xgAccepted) << c.name << ", sequence " << s << ", position " << pos;
        if (!accepted) break;
        if (vocabulary->bytes(seq[pos])) before += *vocabulary->bytes(seq[pos]);
      }
      if (s < c.valid) {
        EXPECT_TRUE(m.isAccepting()) << c.name << ": document " << s << " was not complete";
      }
    }
    std::cout << c.name << " with " << setup.tokenizer << ": " << sequences.size() << " sequences, " << explained
              << " known differences\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Tokenizers, XgrammarMaskTest,
                         ::testing::Values(TokenizerCase{"qwen3_style", 2}, TokenizerCase{"gemma_style", 1}),
                         [](const auto& info) { return std::string(info.param.tokenizer); });

}  // namespace
}  // namespace vantorel::lm::grammar
