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

namespace vantorel::lm {
namespace {

// The Qwen3 embedding and reranker checkpoints append <|endoftext|> after the text (their
// post-processor template is "$A <|endoftext|>"); the embedding's last-token pooling relies on it.
TEST(TokenizerPostProcessorOracle, AppendsTrailingSpecialTokensOfTheTemplate) {
  testing::TempDir dir;
  std::ifstream in(dataDir() / "qwen3_style/tokenizer.json");
  auto json = nlohmann::json::parse(in);
  const int endOfText = Tokenizer::load(dataDir() / "qwen3_style")->tokenToId("<|endoftext|>").value();
  json["post_processor"] = {
      {"type", "TemplateProcessing"},
      {"single", {{{"Sequence", {{"id", "A"}, {"type_id", 0}}}}, {{"SpecialToken", {{"id", "<|endoftext|>"}, {"type_id", 0}}}}}},
      {"pair", {{{"Sequence", {{"id", "A"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "B"}, {"type_id", 1}}}}}},
      {"special_tokens", {{"<|endoftext|>", {{"id", "<|endoftext|>"}, {"ids", {endOfText}}, {"tokens", {"<|endoftext|>"}}}}}}};
  testing::writeFile(dir.path() / "tokenizer.json", json.dump());
  const auto tokenizer = Tokenizer::load(dir.path());
  const auto expected = testing::runOracle(
      "tokenizers_oracle.py", {(dir.path() / "tokenizer.json").string(), (dataDir() / "tokenizer_corpus.json").string()});
  const auto texts = corpus();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto ids = tokenizer->encode(texts[i].get<std::string>());
    EXPECT_EQ(ids, expected["results"][i]["ids"].get<std::vector<std::int32_t>>()) << texts[i];
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), endOfText);
  }
}

}  // namespace
}  // namespace vantorel::lm
