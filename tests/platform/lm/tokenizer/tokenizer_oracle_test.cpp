// Our tokenizer against the reference `tokenizers` package on the same tokenizer.json files (one
// in the style of each model family) and a multilingual, emoji and markup corpus.
#include "platform/lm/tokenizer/tokenizer.h"

#include "../oracle.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vantorel::lm {
namespace {

using testing::dataDir;

nlohmann::json corpus() {
  std::ifstream in(dataDir() / "tokenizer_corpus.json");
  return nlohmann::json::parse(in);
}

class TokenizerOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(TokenizerOracle, EncodesAndDecodesTheCorpusAsTheReferenceDoes) {
  const auto folder = dataDir() / GetParam();
  const auto tokenizer = Tokenizer::load(folder);
  const auto texts = corpus();
  const auto expected = testing::runOracle(
      "tokenizers_oracle.py", {(folder / "tokenizer.json").string(), (dataDir() / "tokenizer_corpus.json").string()});
  const auto& results = expected.at("results");
  ASSERT_EQ(results.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto text = texts[i].get<std::string>();
    SCOPED_TRACE("text " + std::to_string(i) + ": " + text);
    const auto& r = results[i];
    const auto ids = tokenizer->encode(text, Tokenizer::SpecialTokens::Add);
    EXPECT_EQ(ids, r.at("ids").get<std::vector<std::int32_t>>());
    EXPECT_EQ(tokenizer->encode(text, Tokenizer::SpecialTokens::Omit), r.at("ids_plain").get<std::vector<std::int32_t>>());
    const auto referenceIds = r.at("ids").get<std::vector<std::int32_t>>();
    EXPECT_EQ(tokenizer->decode(referenceIds, Tokenizer::SpecialTokenText::Keep), r.at("decoded").get<std::string>());
    EXPECT_EQ(tokenizer->decode(referenceIds, Tokenizer::SpecialTokenText::Skip), r.at("decoded_skip").get<std::string>());
  }
}

INSTANTIATE_TEST_SUITE_P(Families, TokenizerOracle, ::testing::Values("qwen3_style", "gemma_style"));

}  // namespace
}  // namespace vantorel::lm
