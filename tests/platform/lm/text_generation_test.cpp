// A model folder with its tokenizer: chat prompts through the folder's template, streamed
// text equal to the decoded tokens, and the tokenizer's end token among the stop tokens.
#include "platform/lm/chat_stream.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/text_generation.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "platform/lm/vision/user_input.h"
#include "tiny_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vantorel::lm;
using namespace vantorel::lm::testing;

namespace {

fs::path tokenizerData() { return fs::path(VANTOREL_SOURCE_DIR) / "tests/platform/lm/data/qwen3_style"; }

class TextGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tokenizer = Tokenizer::load(tokenizerData());
    TinyModelOptions o;
    o.vocabSize = static_cast<int>(tokenizer->vocabSize());
    writeTinyModel(dir_.path(), o);
    for (const char* f : {"tokenizer.json", "tokenizer_config.json"}) {
      fs::copy_file(tokenizerData() / f, dir_ / f);
    }
    container_ = ModelContainer::load(dir_.path());
  }
  TempFolder dir_;
  std::shared_ptr<ModelContainer> container_;
};

TEST_F(TextGenerationTest, StreamsTheTextOfTheGeneratedTokens) {
  container_->perform([&](ModelContext& context) {
    ASSERT_TRUE(context.tokenizer);
    const nlohmann::ordered_json messages = {{{"role", "system"}, {"content", "Be brief."}},
                                             {{"role", "user"}, {"content", "Hello, café ☕?"}}};
    const auto prompt = prepareChat(context, messages, nullptr, {{"enable_thinking", false}});
    const std::vector<std::int32_t> ids(prompt.begin(), prompt.end());
    EXPECT_EQ(context.tokenizer->decode(ids),
              context.tokenizer->renderChatTemplate(messages, nullptr, {{"enable_thinking", false}},
                                                    Tokenizer::GenerationPrompt::Add));

    GenerateParameters p;
    p.temperature = 1.5f;
    p.seed = 4;
    p.maxTokens = 24;
    std::vector<std::int32_t> tokens;
    generate(*context.model, prompt, p, [&](int t) {
      tokens.push_back(t);
      return TokenDisposition::more;
    }, {}, context.stopTokens());
    std::string streamed;
    generateText(context, prompt, p, [&](std::string_view text) {
      streamed += text;
      return TokenDisposition::more;
    });
    EXPECT_FALSE(tokens.empty());
    EXPECT_EQ(streamed, context.tokenizer->decode(tokens));
  });
}

TEST_F(TextGenerationTest, TheTokenizersEndTokenStopsGeneration) {
  container_->perform([&](ModelContext& context) {
    const auto eos = context.tokenizer->eosTokenId();
    ASSERT_TRUE(eos);
    EXPECT_TRUE(context.stopTokens().contains(*eos));
    EXPECT_TRUE(context.stopTokens().contains(2));  // from config.json
  });
}

// The event stream carries the same text as the plain one, in the template's tool-call syntax,
// and ends with the completion, also when the caller stops it early.
TEST_F(TextGenerationTest, EventsCarryTheTextAndEndWithTheCompletion) {
  container_->perform([&](ModelContext& context) {
    EXPECT_EQ(toolCallFormatOf(context), ToolCallFormat::json);
    UserInput input;
    input.messages = {{{"role", "user"}, {"content", "Find a harbour shot."}}};
    input.additionalContext = {{"enable_thinking", false}};
    const auto prompt = prepareUserInput(context, input);
    EXPECT_EQ(prompt, prepareChat(context, input.messages, nullptr, input.additionalContext));

    GenerateParameters p;
    p.temperature = 1.5f;
    p.seed = 11;
    p.maxTokens = 32;
    std::string plain;
    generateText(context, prompt, p, [&](std::string_view text) {
      plain += text;
      return TokenDisposition::more;
    });
    for (const auto format : {std::optional<ToolCallFormat>(), std::optional(ToolCallFormat::json)}) {
      std::string streamed;
      int completions = 0;
      bool completionLast = false;
      const auto info = generateEvents(context, prompt, p, format, [&](const GenerationEvent& event) {
        completionLast = std::holds_alternative<CompletionInfo>(event);
        if (const auto* chunk = std::get_if<TextChunk>(&event)) streamed += chunk->text;
        if (completionLast) ++completions;
        return TokenDisposition::more;
      });
      EXPECT_EQ(completions, 1);
      EXPECT_TRUE(completionLast);
      EXPECT_LE(info.generationTokenCount, 32);
      // Random weights write no well-formed call, so every byte comes back as text.
      EXPECT_EQ(streamed, plain);
    }

    int chunks = 0;
    bool completed = false;
    generateEvents(context, prompt, p, std::nullopt, [&](const GenerationEvent& event) {
      if (std::holds_alternative<CompletionInfo>(event)) {
        completed = true;
        return TokenDisposition::more;
      }
      EXPECT_FALSE(completed);
      return ++chunks == 2 ? TokenDisposition::stop : TokenDisposition::more;
    });
    EXPECT_EQ(chunks, 2);
    EXPECT_TRUE(completed);
  });
}

TEST(TextGeneration, AFolderWithoutTokenizerSaysSo) {
  TempFolder dir;
  writeTinyModel(dir.path(), {});
  auto container = ModelContainer::load(dir.path());
  container->perform([&](ModelContext& context) {
    EXPECT_FALSE(context.tokenizer);
    EXPECT_THAT([&] { prepareChat(context, nlohmann::ordered_json::array()); },
                ::testing::ThrowsMessage<LmError>(::testing::HasSubstr("has no tokenizer.json")));
  });
}

}  // namespace
