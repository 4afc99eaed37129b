// The engine, the summariser and their runtime seam over a real tiny Gemma 4 checkpoint with
// random weights, the Gemma-style tokenizer and the published Gemma 4 template, loaded through
// the shared loader from a hub cache.
#include "catalogkit/agenttools/local_model_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../models/served_models.h"
#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "catalogkit/agenttools/local_chat_generation.h"
#include "catalogkit/agenttools/local_engine.h"
#include "catalogkit/agenttools/local_summarizer.h"
#include "catalogkit/models/model_container_loading.h"
#include "catalogkit/models/resource_governor.h"
#include "grammar/jsonschema_oracle.h"
#include "platform/lm/lm_error.h"
#include "platform/lm/model_container.h"
#include "scripted_runtime.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

constexpr const char* kModel = "tiny/model";

agent::AgentToolSpec tool(std::string name, std::string parameters) {
  return agent::AgentToolSpec(std::move(name), agent::ToolDescription{"A tool.", ""},
                              JSONSchema::fromJsonText(parameters), agent::ToolPermission::readOnly,
                              agent::ToolConcurrency::shared, false);
}

// The checkpoint is written once for the whole suite, while each test gets its own served cache
// and its own governor, so leases taken in one test cannot show up in the next.
class LocalModelRuntimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new lm::testing::TempFolder();
    lm::testing::writeTinyVlm(*models_ / "vlm");
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  void SetUp() override { served_.serve(kModel, models_->path() / "vlm"); }

  // Returns a callback that captures the fixture, so a runtime built from it must not be used once
  // the fixture is gone. Each call asks the served loader for kModel; the inner callback loads the
  // container as a vision-language model, passes the stop token on and ignores progress.
  ContainerProvider provider() {
    return [this] {
      return served_.loader().container(kModel, nullptr, [this](std::stop_token stop) {
        return loadModelContainer(ModelFactoryKind::visionLanguage, served_.downloader(), {kModel, "main"},
                                  [](double) {}, std::move(stop));
      });
    };
  }

  static lm::testing::TempFolder* models_;
  testing::ServedModels served_;
  testing::GovernorFixture leases_;
};

lm::testing::TempFolder* LocalModelRuntimeTest::models_ = nullptr;

TEST_F(LocalModelRuntimeTest, PreparesTheChatWithTheTemplateValues) {
  ContainerModelRuntime runtime(provider());
  LocalGenerationRequest request;
  request.messages = {{LocalChatMessage::Role::system, "Sum up."}, {LocalChatMessage::Role::user, "a transcript"}};
  request.parameters.maxTokens = 3;
  request.parameters.temperature = 0;
  // These must repeat request.messages word for word, since the token counts taken from them are
  // compared with the runtime's own.
  const nlohmann::ordered_json messages = nlohmann::ordered_json::array(
      {{{"role", "system"}, {"content", "Sum up."}}, {{"role", "user"}, {"content", "a transcript"}}});
  // Prepares the same chat directly, once per thinking value, to get the prompt lengths the
  // runtime has to report.
  const auto [off, on] = provider()()->perform([&](lm::ModelContext& context) {
    return std::pair{localchat::prepare(context, messages, {{"enable_thinking", false}}).size(),
                     localchat::prepare(context, messages, {{"enable_thinking", true}}).size()};
  });
  // With equal lengths the loop below could not tell whether the runtime hands templateValues on.
  ASSERT_NE(off, on);  // the template reads the value
  for (const bool thinking : {false, true}) {
    request.templateValues = {{"enable_thinking", thinking}};
    const auto result = runtime.generate(request, [](std::string_view) {}, {});
    EXPECT_EQ(result.promptTokens, static_cast<std::int64_t>(thinking ? on : off));
  }

  // A prompt the context window cannot hold fails clearly before generating.
  request.contextWindow = 4;
  // The request still carries the thinking chat from the last loop pass. ADD_FAILURE records a
  // failure without throwing by default, so the one after generate is not mistaken for the
  // expected LmError.
  try {
    runtime.generate(request, [](std::string_view) { ADD_FAILURE() << "generated"; }, {});
    ADD_FAILURE() << "no error";
  } catch (const lm::LmError& e) {
    EXPECT_NE(std::string(e.what()).find("the model takes at most 4"), std::string::npos) << e.what();
  }
}

TEST_F(LocalModelRuntimeTest, AConstrainedReplyCutByTheLimitIsReturnedWithItsText) {
  ContainerModelRuntime runtime(provider());
  LocalGenerationRequest request;
  request.messages = {{LocalChatMessage::Role::user, "hello"}};
  request.schema = GemmaToolEnvelope::responseSchema({});
  request.parameters.maxTokens = 6;
  request.parameters.temperature = 0;
  std::string text;
  const auto result = runtime.generate(request, [&](std::string_view piece) { text += piece; }, {});
  // All 6 allowed tokens were used, so this is the cut case and not a reply that stopped early.
  EXPECT_EQ(result.generationTokens, 6);
  // What the runtime gave up with is the step's reply so far, not lost.
  const std::string opening = R"({"thought":")";
  // An empty string is a prefix of any other and would pass the next check.
  EXPECT_FALSE(text.empty());
  // The cut may fall inside the 12-character opening or after it, so either string may be the
  // prefix of the other: {"tho passes the first test, {"thought":"ab the second.
  EXPECT_TRUE(opening.starts_with(text) || text.starts_with(opening)) << text;
}

TEST_F(LocalModelRuntimeTest, GreedyStepsOnTheTinyModelEndByTheTable) {
  const std::vector<agent::AgentToolSpec> tools = {
      tool("search_footage", R"({"type":"object","properties":{"query":{"type":"string"},"limit":{"type":"integer"}},"required":["query"]})"),
      tool("get_scenes", R"({"type":"object","properties":{"clip_ref":{"type":"string"}},"required":["clip_ref"]})")};
  auto runtime = std::make_shared<ContainerModelRuntime>(provider());
  LocalEngine engine(kModel, "main", 160, runtime, &leases_.governor, served_.cacheRoot());
  engine.prewarm(tools);
  // Filled only by the direct runtime calls further down; the engine loop checks how streams end,
  // not what they say.
  std::vector<std::string> envelopes;
  for (const std::string message : {"find sunsets", "list scenes of beach", "hi", "what is here?"}) {
    agent::EngineRequest request;
    request.messages = {{agent::EngineMessage::Role::user, {agent::EngineMessage::Text{message}}}};
    request.tools = tools;
    auto stream = engine.stream(request);
    std::optional<agent::FinishReason> finish;
    try {
      // An empty value from next() ends the loop. Only Finish deltas matter here, and the last one
      // seen is kept.
      while (auto delta = stream.next()) {
        if (const auto* f = std::get_if<agent::EngineDelta::Finish>(&delta->value)) finish = f->reason;
      }
    } catch (const LocalEngine::LocalEngineError&) {
      // A cut reply that names no tool yet: the one failing row of the table.
      continue;
    }
    // Reached only when the stream ended without throwing, and such a stream must have carried a
    // Finish delta. The catch above skips this check for failed steps.
    ASSERT_TRUE(finish) << message;
  }
  // Each stream is local to its loop pass and is gone by now, so this covers both the steps that
  // finished and those that threw.
  EXPECT_TRUE(leases_.noLeaseLeft());

  // Whole replies under the grammar match the combined schema (the jsonschema package decides).
  const std::string schema = GemmaToolEnvelope::responseSchema(tools);
  LocalGenerationRequest request;
  request.schema = schema;
  request.parameters.maxTokens = 400;
  request.parameters.temperature = 0;
  for (const std::string message : {"a", "b c", "search", "scenes"}) {
    request.messages = {{LocalChatMessage::Role::user, message}};
    std::string text;
    const auto result = runtime->generate(request, [&](std::string_view piece) { text += piece; }, {});
    // A reply that used all 400 tokens may be cut in the middle of its JSON, so only shorter ones
    // count as whole.
    if (result.generationTokens < 400) envelopes.push_back(text);
  }
  ASSERT_FALSE(envelopes.empty());  // greedy on these fixed weights finishes at least one
  for (const auto& e : envelopes) EXPECT_NO_THROW(GemmaToolEnvelope::parse(e)) << e;
  // The result is read by envelope index, and an empty entry means the envelope is valid. The
  // parse above shows only that the envelope reader accepts the text, not that it fits the schema.
  const auto errors = lm::grammar::testing::errorsFromJsonschema(schema, envelopes);
  for (std::size_t i = 0; i < errors.size(); ++i) EXPECT_FALSE(errors[i]) << errors[i].value_or("") << envelopes[i];
}

TEST_F(LocalModelRuntimeTest, TheSummarizerRunsOnTheModelAndReleasesItsLease) {
  // 24 limits the output tokens, which keeps the run short, and 24000 limits the transcript
  // characters.
  LocalSummarizer summarizer(kModel, "main", 24, 24000, std::make_shared<ContainerModelRuntime>(provider()),
                             &leases_.governor);
  // Two endings pass: a non-empty summary or a LocalSummarizerError. Any other exception escapes
  // and fails the test, and the lease check below applies to both accepted endings.
  try {
    const std::string summary = summarizer.summarize("user: cut the beach clip\nassistant: done", {});
    EXPECT_FALSE(summary.empty());
  } catch (const LocalSummarizer::LocalSummarizerError&) {
    // Random weights may write only blanks.
  }
  EXPECT_TRUE(leases_.noLeaseLeft());
}

}  // namespace
}  // namespace vantorel::catalogkit
