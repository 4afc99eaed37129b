// The on-device engine under the director's whole tool set on a real tiny Gemma 4 checkpoint
// with random weights: greedy replies under the combined envelope grammar, and a director turn
// over the real loop, the registered tools and the catalog file.

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../models/served_models.h"
#include "agentkit/agent_loop.h"
#include "agentkit/scripted_engine.h"
#include "catalogkit/agentstore/agent_event_store.h"
#include "catalogkit/agenttools/gemma_tool_envelope.h"
#include "catalogkit/agenttools/local_engine.h"
#include "catalogkit/agenttools/local_model_runtime.h"
#include "catalogkit/models/model_container_loading.h"
#include "catalogkit/models/resource_governor.h"
#include "director_tools_fixture.h"
#include "grammar/jsonschema_oracle.h"
#include "grammar/xgrammar_oracle.h"
#include "platform/lm/grammar/grammar.h"
#include "platform/lm/grammar/grammar_matcher.h"
#include "platform/lm/grammar/token_vocabulary.h"
#include "platform/lm/tokenizer/tokenizer.h"
#include "scripted_runtime.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

constexpr const char* kModel = "tiny/model";

// The real runtime, keeping every reply, the schema it was held to and whether the token limit
// cut it.
class RecordingRuntime final : public LocalModelRuntime {
 public:
  struct Reply {
    std::string text;
    std::string schema;
    bool cut = false;
    std::int64_t tokens = 0;
  };

  explicit RecordingRuntime(ContainerProvider provider) : real_(std::move(provider)) {}

  LocalGenerationResult generate(const LocalGenerationRequest& request,
                                 const std::function<void(std::string_view)>& onText, std::stop_token stop) override {
    std::string text;
    const auto result = real_.generate(
        request,
        [&](std::string_view piece) {
          text += piece;
          onText(piece);
        },
        std::move(stop));
    const bool cut = request.parameters.maxTokens && result.generationTokens &&
                     *result.generationTokens >= *request.parameters.maxTokens;
    std::lock_guard lock(mutex_);
    replies_.push_back({std::move(text), request.schema.value_or(""), cut, result.generationTokens.value_or(0)});
    return result;
  }
  void prewarm(const std::string& schema) override { real_.prewarm(schema); }

  std::vector<Reply> replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
  }

 private:
  ContainerModelRuntime real_;
  mutable std::mutex mutex_;
  std::vector<Reply> replies_;
};

class LocalDirectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new lm::testing::TempFolder();
    lm::testing::writeTinyVlm(*models_ / "vlm");
    lm::testing::TinyVlmOptions closing;
    // The byte tokens of a quote, a closing brace and a closing bracket, in that order.
    closing.favouredTokens = {7, 98, 66};
    lm::testing::writeTinyVlm(*models_ / "closing", closing);
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  void SetUp() override { served_.serve(kModel, models_->path() / folder()); }
  virtual std::string folder() const { return "vlm"; }

  ContainerProvider provider() {
    return [this] {
      return served_.loader().container(kModel, nullptr, [this](std::stop_token stop) {
        return loadModelContainer(ModelFactoryKind::visionLanguage, served_.downloader(), {kModel, "main"},
                                  [](double) {}, std::move(stop));
      });
    };
  }

  // The schema of the envelope naming `tool`; none for a name the set does not offer.
  std::optional<std::string> offeredSchema(const std::string& tool) const {
    if (tool == "respond_to_user") return GemmaToolEnvelope::respondSchema();
    for (const auto& spec : director_.specs()) {
      if (spec.name == tool) return GemmaToolEnvelope::toolSchema(spec);
    }
    return std::nullopt;
  }

  void expectEnvelopeOfOfferedTool(const std::string& text) const {
    GemmaToolEnvelope::ParsedCall call;
    ASSERT_NO_THROW(call = GemmaToolEnvelope::parse(text));
    const auto schema = offeredSchema(call.toolName);
    ASSERT_TRUE(schema) << call.toolName;
    const auto errors = lm::grammar::testing::errorsFromJsonschema(*schema, {text});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0]) << errors[0].value_or("");
  }

  // Every reply is a start of an envelope of its grammar, and the grammar's masks along it match
  // xgrammar's token for token; one the grammar closes parses and matches the schema of the tool
  // it names, one it leaves open was cut by the token limit. Returns how many were closed.
  std::size_t expectEnvelopes(const std::vector<RecordingRuntime::Reply>& replies) const {
    namespace g = lm::grammar;
    const auto tokenizer = lm::Tokenizer::load(models_->path() / "vlm");
    constexpr std::int32_t stop = lm::testing::TinyVlmTokens::eos;
    const auto vocabulary =
        g::TokenVocabulary::fromTokenizer(*tokenizer, static_cast<int>(tokenizer->vocabSize()), {stop});
    std::map<std::string, std::shared_ptr<const g::CompiledGrammar>> compiled;
    std::map<std::string, std::vector<std::string>> closed, open;  // by schema
    for (const auto& reply : replies) {
      SCOPED_TRACE(reply.text);
      auto& grammar = compiled[reply.schema];
      if (!grammar) {
        grammar = std::make_shared<const g::CompiledGrammar>(g::Grammar::fromSchemaText(reply.schema), vocabulary);
      }
      g::GrammarMatcher matcher(grammar);
      if (!matcher.acceptBytes(reply.text)) {
        ADD_FAILURE() << "not a start of an envelope";
        continue;
      }
      if (!matcher.isAccepting()) {
        EXPECT_TRUE(reply.cut) << "ended before its envelope closed, after " << reply.tokens << " tokens";
        open[reply.schema].push_back(reply.text);
        continue;
      }
      closed[reply.schema].push_back(reply.text);
      expectEnvelopeOfOfferedTool(reply.text);
    }
    const g::testing::XgrammarOracle oracle(tokenizer, stop);
    EXPECT_TRUE(oracle.usable());
    std::size_t closedCount = 0;
    for (const auto& [schema, grammar] : compiled) {
      std::vector<std::string> documents = closed[schema];
      documents.insert(documents.end(), open[schema].begin(), open[schema].end());
      oracle.compare("replies", schema, documents, closed[schema].size(), 0);
      closedCount += closed[schema].size();
    }
    return closedCount;
  }

  // Twenty greedy replies to short asks under the director's combined envelope grammar.
  std::vector<RecordingRuntime::Reply> twentyGreedyReplies() {
    auto runtime = std::make_shared<RecordingRuntime>(provider());
    LocalGenerationRequest request;
    request.schema = GemmaToolEnvelope::responseSchema(director_.specs());
    request.parameters = greedyParameters(192);
    const std::vector<std::string> asks = {
        "hi", "find sunsets", "surf", "scenes of C0001", "what is in my library?", "cut a teaser",
        "make a beat sheet for reels", "anything like GX010286?", "remember: 15 s teaser", "write a voiceover",
        "storyboard the beach", "content ideas for TikTok", "analyze LongTake", "scout upbeat travel shots",
        "drone", "night city", "a", "b c", "?", "thanks"};
    for (const auto& ask : asks) {
      request.messages = {{LocalChatMessage::Role::user, ask}};
      runtime->generate(request, [](std::string_view) {}, {});
    }
    return runtime->replies();
  }

  // A director turn over the real loop, the registered tools and the catalog file, checked for
  // its stop reason, its tool calls, its leases and what it stored. Returns the model's replies.
  std::vector<RecordingRuntime::Reply> runDirectorTurn() {
    auto runtime = std::make_shared<RecordingRuntime>(provider());
    auto engine = std::make_shared<LocalEngine>(kModel, "main", 192, runtime, &leases_.governor, served_.cacheRoot());
    const auto file = director_.catalog.tmp.file("catalog.sqlite3");
    auto events = std::make_shared<AgentEventStore>(file, 0.25, 32, director_.catalog.logger);
    agent::AgentLoop::Collaborators c;
    c.engine = engine;
    c.registry = agent::ToolRegistry(director_.tools);
    c.store = events;
    c.profile = agent::testing::testProfile(4);
    c.memory = director_.memory;
    c.agentID = "director";
    agent::AgentLoop loop(std::move(c));

    auto stream = loop.run(agent::AgentThreadID{"T"}, "Cut a surf teaser from my footage");
    std::vector<agent::AgentEvent> streamed;
    while (auto e = stream.next()) streamed.push_back(*e);

    EXPECT_FALSE(streamed.empty());
    if (streamed.empty()) return {};
    const auto* end = std::get_if<agent::AgentEvent::TurnEnd>(&streamed.back().payload);
    EXPECT_TRUE(end);
    if (end) {
      // A model step ends the turn with text, an answer tool, a failed step (a reply cut before it
      // names a tool) or a detected loop; otherwise the step limit does. Nothing aborts or asks.
      using R = agent::StopReason;
      const auto& reason = end->reason.value;
      EXPECT_FALSE(std::holds_alternative<R::Aborted>(reason) || std::holds_alternative<R::PermissionStop>(reason) ||
                   std::holds_alternative<R::TokenBudget>(reason))
          << end->reason.toJson().dump();
    }

    // Each model step called only offered tools with arguments that are JSON objects.
    std::set<std::string> offered;
    for (const auto& spec : director_.specs()) offered.insert(spec.name);
    for (const auto& e : streamed) {
      if (const auto* call = std::get_if<agent::ToolCallEvent>(&e.payload)) {
        EXPECT_TRUE(offered.contains(call->name)) << call->name;
        EXPECT_TRUE(nlohmann::json::parse(call->argumentsJSON, nullptr, false).is_object()) << call->argumentsJSON;
      }
    }
    EXPECT_TRUE(leases_.noLeaseLeft());

    // Everything streamed reads back from the catalog file in order (a failed step may also leave
    // the partial reasoning it saved while streaming).
    const auto stored = events->loadEvents(agent::AgentThreadID{"T"});
    std::size_t at = 0;
    for (const auto& e : streamed) {
      while (at < stored.size() && !(stored[at].payload == e.payload)) ++at;
      EXPECT_LT(at, stored.size()) << "not stored: " << e.toJsonText();
      ++at;
    }
    const auto replies = runtime->replies();
    EXPECT_FALSE(replies.empty());
    EXPECT_LE(replies.size(), 4u);
    return replies;
  }

  static lm::testing::TempFolder* models_;
  testing::ServedModels served_;
  testing::GovernorFixture leases_;
  const testing::DirectorTools director_;
};

lm::testing::TempFolder* LocalDirectorTest::models_ = nullptr;

// The same checkpoint with every position ranking a quote, then a closing brace, then a closing
// bracket above the rest, so greedy replies close strings, objects and arrays as soon as the
// grammar lets them.
class LocalDirectorOnAClosingModelTest : public LocalDirectorTest {
 protected:
  std::string folder() const override { return "closing"; }
};

TEST_F(LocalDirectorTest, TwentyGreedyRepliesUnderTheDirectorGrammarAreEnvelopesOfOfferedTools) {
  const auto replies = twentyGreedyReplies();
  ASSERT_EQ(replies.size(), 20u);
  const std::size_t finished = expectEnvelopes(replies);
  std::cout << "[ tiny Gemma 4 ] " << finished << " of 20 greedy replies finished within 192 tokens\n";
  // These random weights close 5 of the 20 within 192 tokens, 7 within 512, 11 within 1024 and
  // 12 within 2048; the others repeat one token inside a string or a number past any of those
  // limits, so a cut reply is held to the grammar as it stands. One below the figure leaves room
  // for a near tie that another machine's float sums break the other way.
  EXPECT_GE(finished, 4u);
}

TEST_F(LocalDirectorOnAClosingModelTest, AllTwentyGreedyRepliesParseAsEnvelopesOfOfferedTools) {
  const auto replies = twentyGreedyReplies();
  ASSERT_EQ(replies.size(), 20u);
  EXPECT_EQ(expectEnvelopes(replies), 20u);
}

TEST_F(LocalDirectorTest, ADirectorTurnOnTheLocalModelEndsByTheTableAndLeavesNoLease) {
  expectEnvelopes(runDirectorTurn());
}

TEST_F(LocalDirectorOnAClosingModelTest, EveryEnvelopeOfADirectorTurnParses) {
  const auto replies = runDirectorTurn();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(expectEnvelopes(replies), replies.size());
}

}  // namespace
}  // namespace vantorel::catalogkit
