#include "platform/lm/tokenizer/tokenizer.h"

#include "platform/lm/chat_template/chat_template.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/tokenizer/streaming_detokenizer.h"
#include "platform/lm/tokenizer/utf8.h"

#include "../oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace vantorel::lm {
namespace {

using testing::dataDir;
using ::testing::HasSubstr;

std::vector<std::string> corpus() {
  std::ifstream in(dataDir() / "tokenizer_corpus.json");
  return nlohmann::json::parse(in).get<std::vector<std::string>>();
}

std::string nfc(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* n = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  n->normalize(icu::UnicodeString::fromUTF8(s), status).toUTF8String(out);
  return out;
}

TEST(Tokenizer, RoundTripsMultilingualAndEmojiText) {
  const auto qwen = Tokenizer::load(dataDir() / "qwen3_style");
  const auto gemma = Tokenizer::load(dataDir() / "gemma_style");
  for (const auto& text : corpus()) {
    SCOPED_TRACE(text);
    // Byte-level BPE loses nothing but what NFC composes.
    EXPECT_EQ(qwen->decode(qwen->encode(text, Tokenizer::SpecialTokens::Omit)), nfc(text));
    // Byte fallback reaches every character the vocabulary lacks.
    EXPECT_EQ(gemma->decode(gemma->encode(text, Tokenizer::SpecialTokens::Omit)), text);
  }
}

TEST(Tokenizer, ReadsSpecialTokensAndTemplateFromTheConfiguration) {
  const auto qwen = Tokenizer::load(dataDir() / "qwen3_style");
  EXPECT_FALSE(qwen->bosToken());
  EXPECT_EQ(qwen->eosToken(), "<|im_end|>");
  EXPECT_EQ(qwen->eosTokenId(), qwen->tokenToId("<|im_end|>"));
  ASSERT_TRUE(qwen->chatTemplate());
  EXPECT_THAT(*qwen->chatTemplate(), HasSubstr("enable_thinking"));
  const auto think = qwen->tokenToId("<think>");
  ASSERT_TRUE(think);
  EXPECT_EQ(qwen->idToToken(*think), "<think>");
  EXPECT_FALSE(qwen->isSpecial(*think));
  EXPECT_TRUE(qwen->isSpecial(*qwen->tokenToId("<|im_start|>")));
  EXPECT_FALSE(qwen->tokenToId("not a token"));
  EXPECT_FALSE(qwen->idToToken(1 << 30));

  const auto gemma = Tokenizer::load(dataDir() / "gemma_style");
  EXPECT_EQ(gemma->bosToken(), "<bos>");
  EXPECT_EQ(gemma->unknownToken(), "<unk>");
  const auto ids = gemma->encode("hello");
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), gemma->bosTokenId());
  EXPECT_EQ(gemma->decode(ids, Tokenizer::SpecialTokenText::Skip), "hello");
  EXPECT_EQ(gemma->decode(ids, Tokenizer::SpecialTokenText::Keep), "<bos>hello");
}

TEST(Tokenizer, SplitsSpecialTokensOutOfTheText) {
  const auto qwen = Tokenizer::load(dataDir() / "qwen3_style");
  const auto start = *qwen->tokenToId("<|im_start|>");
  const auto end = *qwen->tokenToId("<|im_end|>");
  const auto ids = qwen->encode("<|im_start|>user\nhi<|im_end|>", Tokenizer::SpecialTokens::Omit);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids.front(), start);
  EXPECT_EQ(ids.back(), end);
  EXPECT_EQ(qwen->decode(ids, Tokenizer::SpecialTokenText::Skip), "user\nhi");
}

TEST(Tokenizer, ByteFallbackSpellsUnknownCharactersInBytes) {
  const auto gemma = Tokenizer::load(dataDir() / "gemma_style");
  // U+1F701 is not in the small vocabulary: its four UTF-8 bytes become <0xF0><0x9F><0x9C><0x81>.
  const auto ids = gemma->encode("\xF0\x9F\x9C\x81", Tokenizer::SpecialTokens::Omit);
  std::vector<std::string> tokens;
  for (const auto id : ids) tokens.push_back(gemma->idToToken(id).value_or("?"));
  EXPECT_EQ(tokens, (std::vector<std::string>{"<0xF0>", "<0x9F>", "<0x9C>", "<0x81>"}));
}

TEST(Tokenizer, ReadsInvalidUtf8AsReplacementCharacters) {
  const auto qwen = Tokenizer::load(dataDir() / "qwen3_style");
  EXPECT_EQ(qwen->encode("a\xFF\xC3 b"), qwen->encode("a\xEF\xBF\xBD\xEF\xBF\xBD b"));
}

TEST(Tokenizer, EncodesConcurrentlyWithTheSameResults) {
  const auto qwen = Tokenizer::load(dataDir() / "qwen3_style");
  const auto texts = corpus();
  std::vector<std::vector<std::int32_t>> expected;
  for (const auto& t : texts) expected.push_back(Tokenizer::load(dataDir() / "qwen3_style")->encode(t));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (qwen->encode(texts[i]) != expected[i]) ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// --- Streaming detokenization

TEST(StreamingDetokenizer, NeverSplitsACharacterAndAddsUpToTheWholeDecoding) {
  for (const char* family : {"qwen3_style", "gemma_style"}) {
    const auto tokenizer = Tokenizer::load(dataDir() / family);
    for (const auto& text : corpus()) {
      SCOPED_TRACE(std::string(family) + ": " + text);
      const auto ids = tokenizer->encode(text, Tokenizer::SpecialTokens::Omit);
      StreamingDetokenizer stream(tokenizer);
      std::string joined;
      for (const auto id : ids) {
        const std::string chunk = stream.push(id);
        EXPECT_EQ(utf8::lossy(chunk), chunk) << "chunk ends inside a character";
        EXPECT_EQ(chunk.find(utf8::kReplacementCharacter), std::string::npos);
        joined += chunk;
      }
      joined += stream.finish();
      EXPECT_EQ(joined, tokenizer->decode(ids));
    }
  }
}

// A byte-fallback run decodes as a whole: text when its bytes are UTF-8, else one U+FFFD per
// byte, so even a finished character may still turn into U+FFFD until a token of another kind
// ends the run.
TEST(StreamingDetokenizer, HoldsBackByteTokensUntilTheirRunEnds) {
  const auto gemma = Tokenizer::load(dataDir() / "gemma_style");
  const auto ids = gemma->encode("a\xF0\x9F\x9C\x81", Tokenizer::SpecialTokens::Omit);
  ASSERT_EQ(ids.size(), 5u);
  StreamingDetokenizer stream(gemma);
  EXPECT_EQ(stream.push(ids[0]), "a");
  EXPECT_EQ(stream.push(ids[1]), "");
  EXPECT_EQ(stream.push(ids[2]), "");
  EXPECT_EQ(stream.push(ids[3]), "");
  EXPECT_EQ(stream.push(ids[4]), "");
  EXPECT_EQ(stream.push(ids[0]), "\xF0\x9F\x9C\x81" "a");
  EXPECT_EQ(stream.finish(), "");

  // "l", "<0x19>", "<0xD7>": the control character alone is text, but with the lead byte after
  // it the run is not UTF-8 and both bytes decode as U+FFFD.
  const std::vector<std::int32_t> turned = {309, 32, 222};
  ASSERT_EQ(gemma->idToToken(32), "<0x19>");
  ASSERT_EQ(gemma->idToToken(222), "<0xD7>");
  StreamingDetokenizer later(gemma);
  std::string joined;
  for (const auto id : turned) joined += later.push(id);
  joined += later.finish();
  EXPECT_EQ(joined, "l\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(joined, gemma->decode(turned));

  // A stream that stops inside a character ends with U+FFFD rather than losing it silently.
  StreamingDetokenizer cut(gemma);
  EXPECT_EQ(cut.push(ids[1]), "");
  EXPECT_EQ(cut.finish(), utf8::kReplacementCharacter);
}

// A small byte-fallback vocabulary under a given decoder chain.
nlohmann::json tokenizerWithDecoder(nlohmann::json decoder) {
  nlohmann::json vocab = nlohmann::json::object();
  int id = 0;
  for (const char* t : {"a", "b", " ", "\xE2\x96\x81", "\xE2\x96\x81" "a", "ab", "<0x41>", "<0xC3>", "<0xA9>", "<0x80>", "<0x20>"}) {
    vocab[t] = id++;
  }
  return {{"model", {{"type", "BPE"}, {"byte_fallback", true}, {"vocab", vocab}, {"merges", nlohmann::json::array()}}},
          {"decoder", std::move(decoder)}};
}

// Decoders with nothing to look for leave the text as it is, rather than looping for ever.
TEST(Tokenizer, DecodersWithEmptyPatternsEnd) {
  for (const auto& decoder : {
           nlohmann::json{{"type", "Replace"}, {"pattern", {{"String", ""}}}, {"content", "x"}},
           nlohmann::json{{"type", "Strip"}, {"content", ""}, {"start", 4000000000u}, {"stop", 4000000000u}},
       }) {
    SCOPED_TRACE(decoder.dump());
    const auto tokenizer = Tokenizer::fromJson(tokenizerWithDecoder(decoder), {}, std::nullopt);
    EXPECT_EQ(tokenizer->decode(std::vector<std::int32_t>{0, 1, 5}), "abab");
  }
}

// Any ids, in any order: specials, byte tokens that make no character, runs cut anywhere.
TEST(StreamingDetokenizer, RandomIdSequencesStreamTheirDecoding) {
  const char* fixed = std::getenv("VANTOREL_TEST_SEED");
  const auto seed = fixed ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::printf("seed %u (set VANTOREL_TEST_SEED to repeat)\n", seed);
  std::mt19937 random(seed);
  std::vector<std::pair<std::string, std::shared_ptr<const Tokenizer>>> tokenizers = {
      {"qwen3_style", Tokenizer::load(dataDir() / "qwen3_style")},
      {"gemma_style", Tokenizer::load(dataDir() / "gemma_style")},
  };
  // Chains whose steps act on the whole text: stripped at its start and end only, a pattern
  // replaced across token boundaries, tokens joined by spaces without a decoder.
  const auto strip = [](int start, int stop) {
    return nlohmann::json{{"type", "Strip"}, {"content", " "}, {"start", start}, {"stop", stop}};
  };
  const nlohmann::json replaceMark = {{"type", "Replace"}, {"pattern", {{"String", "\xE2\x96\x81"}}}, {"content", " "}};
  const std::vector<std::pair<std::string, nlohmann::json>> chains = {
      {"llama", {{"type", "Sequence"}, {"decoders", {replaceMark, {{"type", "ByteFallback"}}, {{"type", "Fuse"}}, strip(1, 0)}}}},
      {"strip both ends", {{"type", "Sequence"}, {"decoders", {{{"type", "ByteFallback"}}, {{"type", "Fuse"}}, strip(2, 1)}}}},
      {"replace after fuse",
       {{"type", "Sequence"},
        {"decoders", {{{"type", "ByteFallback"}}, {{"type", "Fuse"}}, {{"type", "Replace"}, {"pattern", {{"String", "ab a"}}}, {"content", "X"}}}}}},
      {"strip each token", {{"type", "Sequence"}, {"decoders", {replaceMark, strip(1, 1)}}}},
      {"no decoder", nullptr},
  };
  for (const auto& [name, chain] : chains) tokenizers.emplace_back(name, Tokenizer::fromJson(tokenizerWithDecoder(chain), {}, std::nullopt));
  for (const auto& [family, tokenizer] : tokenizers) {
    const auto vocab = static_cast<std::int32_t>(tokenizer->vocabSize());
    // Byte tokens are a small share of the vocabulary; draw them often so runs are long.
    std::vector<std::int32_t> byteIds;
    for (int b = 0; b < 256; ++b) {
      char name[8];
      std::snprintf(name, sizeof name, "<0x%02X>", b);
      if (const auto id = tokenizer->tokenToId(name)) byteIds.push_back(*id);
    }
    // First sequences fuzzing found: spaces a stream stripped from the start of a part although
    // in the whole text they stand between words; an id without a token between two bytes of
    // one run, which decoding skips.
    const std::vector<std::vector<std::int32_t>> found = {{2, 5, 2, 6, 2, -1, 2, 99, 5, 0}, {6, -1, 7, 1}};
    for (int round = -static_cast<int>(found.size()); round < 300; ++round) {
      std::vector<std::int32_t> ids;
      if (round < 0) {
        ids = found[static_cast<std::size_t>(-round - 1)];
      } else {
        ids.resize(1 + random() % 24);
        for (auto& id : ids) {
          // Ids past the vocabulary (and -1) decode to nothing.
          id = !byteIds.empty() && random() % 2
                   ? byteIds[random() % byteIds.size()]
                   : static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(vocab + 2)) - 1;
        }
      }
      SCOPED_TRACE(family + " round " + std::to_string(round));
      StreamingDetokenizer stream(tokenizer);
      std::string joined;
      for (const auto id : ids) {
        const std::string chunk = stream.push(id);
        ASSERT_EQ(utf8::lossy(chunk), chunk) << "a chunk that is not UTF-8";
        joined += chunk;
      }
      const std::string rest = stream.finish();
      ASSERT_EQ(utf8::lossy(rest), rest);
      joined += rest;
      ASSERT_EQ(joined, tokenizer->decode(ids));
    }
  }
}

// --- Added-token flags, against the reference on a hand-written tokenizer

nlohmann::json tinyTokenizer() {
  nlohmann::json vocab = nlohmann::json::object();
  int id = 0;
  for (const char* t : {"a", "b", "c", " ", "\n", "ab", "abc"}) vocab[t] = id++;
  return {
      {"version", "1.0"},
      {"added_tokens",
       nlohmann::json::array({
           {{"id", 7}, {"content", "<L>"}, {"single_word", false}, {"lstrip", true}, {"rstrip", false}, {"normalized", false}, {"special", true}},
           {{"id", 8}, {"content", "<R>"}, {"single_word", false}, {"lstrip", false}, {"rstrip", true}, {"normalized", false}, {"special", true}},
           {{"id", 9}, {"content", "<RR>"}, {"single_word", false}, {"lstrip", false}, {"rstrip", false}, {"normalized", false}, {"special", false}},
           {{"id", 10}, {"content", "CB"}, {"single_word", false}, {"lstrip", false}, {"rstrip", false}, {"normalized", true}, {"special", false}},
       })},
      {"normalizer", {{"type", "Replace"}, {"pattern", {{"String", "x"}}}, {"content", "C"}}},
      {"pre_tokenizer", nullptr},
      {"post_processor", nullptr},
      {"decoder", {{"type", "Fuse"}}},
      {"model",
       {{"type", "BPE"}, {"dropout", nullptr}, {"unk_token", nullptr}, {"fuse_unk", false}, {"byte_fallback", false},
        {"vocab", vocab}, {"merges", nlohmann::json::array({"a b", "ab c"})}}},
  };
}

TEST(Tokenizer, AddedTokenFlagsMatchTheReference) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "tokenizer.json", tinyTokenizer().dump());
  const std::vector<std::string> texts = {"ab  <L>c",  "ab<R>  \n c", "<RR><R>", "abxB c",     "a <L> <R> b",
                                          "<L><L>abc", "xB",          "<R",      "  <L>  <R>  "};
  testing::writeFile(dir.path() / "texts.json", nlohmann::json(texts).dump());
  const auto tokenizer = Tokenizer::load(dir.path());
  const auto expected = testing::runOracle(
      "tokenizers_oracle.py", {(dir.path() / "tokenizer.json").string(), (dir.path() / "texts.json").string()});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const auto& r = expected.at("results")[i];
    EXPECT_EQ(tokenizer->encode(texts[i]), r.at("ids").get<std::vector<std::int32_t>>());
    EXPECT_EQ(tokenizer->decode(r.at("ids").get<std::vector<std::int32_t>>(), Tokenizer::SpecialTokenText::Skip),
              r.at("decoded_skip").get<std::string>());
  }
}

// --- Files that cannot be used

TEST(Tokenizer, RejectsUnusableFilesWithAMessageNamingTheFault) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
    nlohmann::json config = nullptr;  // tokenizer_config.json
  };
  const auto withAddedToken = [](const char* key) {
    return nlohmann::json{{"added_tokens_decoder", {{key, {{"content", "<x>"}, {"special", true}}}}}};
  };
  const auto postProcessorIds = [](nlohmann::json ids) {
    return [ids](nlohmann::json& j) {
      j["post_processor"] = {{"type", "TemplateProcessing"},
                             {"single", {{{"SpecialToken", {{"id", "<L>"}, {"type_id", 0}}}}, {{"Sequence", {{"id", "A"}, {"type_id", 0}}}}}},
                             {"special_tokens", {{"<L>", {{"id", "<L>"}, {"ids", ids}, {"tokens", {"<L>"}}}}}}};
    };
  };
  const std::vector<Case> cases = {
      {"unsupported model", [](nlohmann::json& j) { j["model"]["type"] = "Unigram"; }, "model type \"Unigram\""},
      {"missing vocab", [](nlohmann::json& j) { j["model"].erase("vocab"); }, "model.vocab is missing"},
      {"merge of unknown tokens", [](nlohmann::json& j) { j["model"]["merges"] = {"a q"}; }, "model.merges entry 0"},
      {"malformed merge", [](nlohmann::json& j) { j["model"]["merges"] = {"abc"}; }, "model.merges entry 0"},
      {"unsupported pre-tokenizer", [](nlohmann::json& j) { j["pre_tokenizer"] = {{"type", "Whitespace"}}; },
       "pre_tokenizer type \"Whitespace\""},
      {"bad split regex",
       [](nlohmann::json& j) {
         j["pre_tokenizer"] = {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}};
       },
       "not a valid regular expression"},
      {"unknown unk token", [](nlohmann::json& j) { j["model"]["unk_token"] = "<nope>"; }, "model.unk_token \"<nope>\""},
      {"no model", [](nlohmann::json& j) { j.erase("model"); }, "\"model\" is missing"},
      // token ids: integers within the cap, or the file is refused naming where
      {"fractional vocabulary id", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = 2.5; },
       "model.vocab gives \"c\" the id 2.5, not an integer from 0 to 4194303"},
      {"vocabulary id past any integer", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = 1e300; }, "the id 1e+300"},
      {"vocabulary id at the 32-bit limit", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = 2147483647; },
       "the id 2147483647"},
      {"vocabulary id asking for a huge table", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = 2000000000; },
       "the id 2000000000"},
      {"vocabulary id past 32 bits", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = 4294967298u; }, "the id 4294967298"},
      {"negative vocabulary id", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = -1; }, "the id -1"},
      {"vocabulary id as text", [](nlohmann::json& j) { j["model"]["vocab"]["c"] = "2"; }, "the id \"2\""},
      {"fractional added token id", [](nlohmann::json& j) { j["added_tokens"][1]["id"] = 8.5; },
       "added_tokens entry 1 has the id 8.5"},
      {"added token id at the 32-bit limit", [](nlohmann::json& j) { j["added_tokens"][0]["id"] = 2147483647; },
       "added_tokens entry 0 has the id 2147483647"},
      {"post-processor id past the cap", postProcessorIds({4194304}),
       "post_processor gives the special token \"<L>\" the id 4194304"},
      {"post-processor id as a float", postProcessorIds({7.0}), "the id 7.0"},
      // a Strip decoder's counts: whole numbers of at least 0
      {"Strip count past any integer",
       [](nlohmann::json& j) { j["decoder"] = {{"type", "Strip"}, {"content", " "}, {"start", 1e30}, {"stop", 0}}; },
       "a Strip decoder's \"start\" is 1e+30"},
      {"fractional Strip count",
       [](nlohmann::json& j) { j["decoder"] = {{"type", "Strip"}, {"content", " "}, {"start", 0}, {"stop", 1.5}}; },
       "\"stop\" is 1.5"},
      {"negative Strip count",
       [](nlohmann::json& j) { j["decoder"] = {{"type", "Strip"}, {"content", " "}, {"start", -1}, {"stop", 0}}; },
       "\"start\" is -1"},
      {"added_tokens_decoder key that is not a number", [](nlohmann::json&) {},
       "added_tokens_decoder key \"abc\" is not a token id", withAddedToken("abc")},
      {"added_tokens_decoder key with trailing text", [](nlohmann::json&) {}, "key \"12abc\"", withAddedToken("12abc")},
      {"added_tokens_decoder key past 32 bits", [](nlohmann::json&) {}, "key \"99999999999\"",
       withAddedToken("99999999999")},
      {"negative added_tokens_decoder key", [](nlohmann::json&) {}, "key \"-3\"", withAddedToken("-3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = tinyTokenizer();
    c.edit(json);
    try {
      Tokenizer::fromJson(json, c.config, std::nullopt);
      ADD_FAILURE() << "accepted";
    } catch (const LmError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }

  testing::TempDir dir;
  EXPECT_THROW(
      {
        try {
          Tokenizer::load(dir.path());
        } catch (const LmError& e) {
          EXPECT_THAT(e.what(), HasSubstr("no tokenizer.json"));
          throw;
        }
      },
      LmError);
  testing::writeFile(dir.path() / "tokenizer.json", "{\"model\": ");
  EXPECT_THROW(
      {
        try {
          Tokenizer::load(dir.path());
        } catch (const LmError& e) {
          EXPECT_THAT(e.what(), HasSubstr("tokenizer.json is not valid JSON"));
          throw;
        }
      },
      LmError);
}

}  // namespace
}  // namespace vantorel::lm

namespace vantorel::lm {
namespace {

TEST(Tokenizer, AcceptsTokenIdsUpToTheCap) {
  auto json = tinyTokenizer();
  json["model"]["vocab"]["c"] = kMaxTokenId;
  const auto tokenizer = Tokenizer::fromJson(json, {{"added_tokens_decoder", {{"11", {{"content", "<x>"}}}}}}, std::nullopt);
  EXPECT_EQ(tokenizer->idToToken(kMaxTokenId), "c");
  EXPECT_EQ(tokenizer->tokenToId("<x>"), 11);
}

TEST(Tokenizer, AppliesTheChatTemplateOfItsFolder) {
  const auto qwen = Tokenizer::load(dataDir() / "qwen3_style");
  const nlohmann::ordered_json messages = {{{"role", "user"}, {"content", "Hi"}}};
  const std::string text =
      qwen->renderChatTemplate(messages, nullptr, {{"enable_thinking", false}}, Tokenizer::GenerationPrompt::Add);
  EXPECT_EQ(text, "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n<think>\n\n</think>\n\n");
  const auto ids = qwen->applyChatTemplate(messages, nullptr, {{"enable_thinking", false}}, Tokenizer::GenerationPrompt::Add);
  EXPECT_EQ(ids.front(), qwen->tokenToId("<|im_start|>"));
  EXPECT_EQ(qwen->decode(ids), text);

  // The Gemma template writes <bos> itself from bos_token; encoding adds no second one.
  const auto gemma = Tokenizer::load(dataDir() / "gemma_style");
  const auto gemmaIds = gemma->applyChatTemplate(messages, nullptr, nullptr, Tokenizer::GenerationPrompt::Add);
  EXPECT_EQ(std::count(gemmaIds.begin(), gemmaIds.end(), *gemma->bosTokenId()), 1);
  EXPECT_EQ(gemma->decode(gemmaIds), "<bos><start_of_turn>user\nHi<end_of_turn>\n<start_of_turn>model\n");
}

TEST(Tokenizer, ReportsAMissingOrBrokenChatTemplate) {
  testing::TempDir dir;
  testing::writeFile(dir.path() / "tokenizer.json", tinyTokenizer().dump());
  EXPECT_THROW(Tokenizer::load(dir.path())->renderChatTemplate({}, nullptr, nullptr, Tokenizer::GenerationPrompt::Add),
               MissingChatTemplateError);
  testing::writeFile(dir.path() / "chat_template.jinja", "{% for m in messages %}");
  const auto broken = Tokenizer::load(dir.path());
  ASSERT_TRUE(broken->chatTemplate());
  EXPECT_THROW(broken->renderChatTemplate({}, nullptr, nullptr, Tokenizer::GenerationPrompt::Add), ChatTemplateError);
}

}  // namespace
}  // namespace vantorel::lm
