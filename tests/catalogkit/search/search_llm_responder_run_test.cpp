// The answer writer's generations: a scripted model stands in for the runtime's stream (text
// pieces, tool calls, token counts), then the tiny Gemma 4 VLM through the shared loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "../describe/fake_media.h"
#include "../models/served_models.h"
#include "catalogkit/search/answer_formatting.h"
#include "catalogkit/search/search_llm_responder.h"
#include "platform/foundation/text.h"
#include "platform/lm/vision/user_input.h"
#include "search_fixtures.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

using nlohmann::ordered_json;
using testing::RecordingLogger;
using testing::searchClip;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = SearchStage::Kind;
using Level = Logger::Level;
using Mode = SearchLLMResponder::Mode;
using Role = SearchHistoryEntry::Role;

// One generation's stream: text pieces and tool calls in order.
using Script = std::vector<std::variant<std::string, lm::ToolCall>>;

// A model that plays one script per generation and keeps what it was asked.
class ScriptedModel final : public SearchLLMResponder::Model {
 public:
  struct Call {
    lm::UserInput input;
    lm::GenerateParameters parameters;
    std::size_t eventsRead = 0;
  };

  std::deque<Script> scripts;
  std::vector<Call> calls;
  std::vector<ordered_json> counted;  // the message lists whose tokens were counted
  // Tokens of an input: one per 4 bytes of message content.
  std::size_t tokenCount(const lm::UserInput& input) override {
    counted.push_back(input.messages);
    std::size_t bytes = 0;
    for (const auto& m : input.messages) bytes += m.at("content").get<std::string>().size();
    return bytes / 4;
  }
  void generate(const lm::UserInput& input, const lm::GenerateParameters& parameters,
                const lm::GenerationEventCallback& onEvent, std::stop_token) override {
    calls.push_back({input, parameters});
    if (scripts.empty()) throw std::runtime_error("no script left");
    const Script script = scripts.front();
    scripts.pop_front();
    for (const auto& item : script) {
      ++calls.back().eventsRead;
      const lm::GenerationEvent event = std::holds_alternative<std::string>(item)
                                            ? lm::GenerationEvent(lm::TextChunk{std::get<std::string>(item)})
                                            : lm::GenerationEvent(std::get<lm::ToolCall>(item));
      if (onEvent(event) == lm::TokenDisposition::stop) break;
    }
    lm::CompletionInfo info;
    info.promptTokenCount = 10;
    info.generationTokenCount = 5;
    onEvent(info);
  }
};

SearchLLMResponder::Configuration configuration(bool thinking) {
  SearchLLMResponder::Configuration c;
  c.modelIdentifier = "tiny/writer";
  c.modelRevision = "main";
  c.temperature = 0.4f;
  c.topP = 0.8f;
  c.maxGeneratedTokens = 3000;
  c.repetitionPenalty = 1.0f;
  c.systemPrompt = "Write an edit plan.";
  c.enableThinking = thinking;
  c.maxSummaryCharacters = 220;
  return c;
}

// A run of the responder over a scripted model, with everything it reported.
struct WriterRun {
  explicit WriterRun(bool thinking = true, Mode mode = Mode::director, std::optional<std::int64_t> context = std::nullopt)
      : model(std::make_shared<ScriptedModel>()) {
    SearchLLMResponder::Environment e;
    e.openModel = [this](std::stop_token) {
      ++opens;
      if (failOpen) throw std::runtime_error("model folder is missing config.json");
      return std::static_pointer_cast<SearchLLMResponder::Model>(model);
    };
    e.contextLength = [context] { return context; };
    responder.emplace(configuration(thinking), log, mode, e);
  }
  SearchStage::Kind lastStage() const { return stages.back(); }
  SearchResponseGenerating::StageCallback onStage() {
    return [this](const SearchStage& s) {
      stages.push_back(s.kind());
      if (s.kind() == Kind::error) errorText = s.text();
      if (s.kind() == Kind::toolCall) toolStages.push_back(s.text());
    };
  }
  SearchResponseGenerating::PartialCallback onPartial() {
    return [this](const std::string& t) { partials.push_back(t); };
  }
  std::string respond(const std::vector<VideoAsset>& clips, const std::vector<SearchHistoryEntry>& history = {}) {
    return responder->respond("harbour reel", history, clips, {}, std::nullopt, onStage(), onPartial());
  }
  std::string agentic(const std::vector<VideoAsset>& clips, std::optional<std::string> additional = std::nullopt) {
    return responder->respondAgentic(
        "harbour reel", {}, clips, {}, std::nullopt, additional,
        [this](const std::string& name, const ordered_json& arguments) {
          executed.push_back(name + " " + arguments.dump());
          return "Additional clips for '" + name + "':\n- more.mov";
        },
        onStage(), onPartial());
  }

  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<ScriptedModel> model;
  std::optional<SearchLLMResponder> responder;
  int opens = 0;
  bool failOpen = false;
  std::vector<Kind> stages;
  std::vector<std::string> toolStages, partials, executed;
  std::string errorText;
};

const VideoAsset& harbour() {
  static const VideoAsset clip =
      searchClip({.path = "/f/harbour.mov", .summary = "Boats leave the harbour at dawn.", .duration = 12});
  return clip;
}

TEST(ResponderRun, NoClipsGiveTheEmptyPlanWithoutTheModel) {
  for (const Mode mode : {Mode::director, Mode::summarizer}) {
    WriterRun run(true, mode);
    EXPECT_EQ(run.respond({}), emptyEditPlan("harbour reel"));
    EXPECT_THAT(run.stages, ElementsAre(Kind::done));
    EXPECT_EQ(run.opens, 0);
  }
  WriterRun run;
  EXPECT_EQ(run.agentic({}), emptyEditPlan("harbour reel"));
  EXPECT_EQ(run.opens, 0);
  // Auto-fetched results alone are enough to write from.
  WriterRun fetched(false);
  fetched.model->scripts = {{"Plan from the extra clips."}};
  EXPECT_EQ(fetched.agentic({}, "- more.mov | B-Roll"), "Plan from the extra clips.");
  EXPECT_EQ(fetched.opens, 1);
}

TEST(ResponderRun, ReasoningSplitAndNormalisation) {
  const struct {
    const char* label;
    Mode mode;
    bool thinking;
    Script script;
    std::string answer;
    std::vector<std::string> partials;
    bool requested;  // "enable_thinking" of the input
  } rows[] = {
      {"channel markers", Mode::director, true, {"<|channel>thought\nweigh the boats", "<channel|>\nPlan", " A"},
       "<think>\nweigh the boats\n</think>\n\nPlan A", {"Plan", "Plan A"}, true},
      {"lone closing tag", Mode::director, true, {"weigh it</think>", "\n\nPlan B"}, "<think>\nweigh it</think>\n\nPlan B",
       {"\n\nPlan B"}, true},
      {"thinking off", Mode::director, false, {"  Plan C </think> ", "\n"}, "Plan C </think>",
       {"  Plan C </think> ", "  Plan C </think> \n"}, false},
      {"summarizer never reasons", Mode::summarizer, true, {"<|channel>thought\nx<channel|>Short."},
       "<|channel>thought\nx<channel|>Short.", {"<|channel>thought\nx<channel|>Short."}, false},
  };
  for (const auto& r : rows) {
    WriterRun run(r.thinking, r.mode);
    run.model->scripts = {r.script};
    EXPECT_EQ(run.respond({harbour()}), r.answer) << r.label;
    EXPECT_EQ(run.partials, r.partials) << r.label;
    ASSERT_EQ(run.model->calls.size(), 1u) << r.label;
    EXPECT_EQ(run.model->calls[0].input.additionalContext.at("enable_thinking"), r.requested) << r.label;
    EXPECT_TRUE(run.model->calls[0].input.tools.is_null()) << r.label;
    EXPECT_EQ(std::count(run.stages.begin(), run.stages.end(), Kind::responding), 1) << r.label;
    EXPECT_EQ(run.lastStage(), Kind::done) << r.label;
  }
}

TEST(ResponderRun, FixedGenerationSettings) {
  WriterRun run(false);
  run.model->scripts = {{"Plan."}};
  run.respond({harbour()});
  const auto& p = run.model->calls.at(0).parameters;
  EXPECT_EQ(p.maxTokens, 3000);
  EXPECT_FLOAT_EQ(p.temperature, 0.4f);
  EXPECT_FLOAT_EQ(p.topP, 0.8f);
  EXPECT_EQ(p.topK, 0);
  EXPECT_EQ(p.minP, 0);
  EXPECT_EQ(p.repetitionPenalty, 1.0f);
  EXPECT_EQ(p.repetitionContextSize, 128);
  EXPECT_EQ(p.prefillStepSize, 512);
  const auto& messages = run.model->calls[0].input.messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("content"), SearchLLMResponder::systemPromptText("Write an edit plan."));
  EXPECT_EQ(messages[1].at("content"),
            SearchLLMResponder::buildUserPrompt("harbour reel", {harbour()}, {}, std::nullopt, std::nullopt, 220));
}

TEST(ResponderRun, HistoryTrimmedToTheContext) {
  const std::vector<SearchHistoryEntry> history = {{Role::user, std::string(400, 'a')},
                                                   {Role::assistant, " \n\t "},
                                                   {Role::assistant, std::string(400, 'b')},
                                                   {Role::user, std::string(400, 'c')}};
  // Tokens of the prompt without history; each history entry adds 100.
  const std::int64_t base = static_cast<std::int64_t>(
      (SearchLLMResponder::systemPromptText("Write an edit plan.").size() +
       SearchLLMResponder::buildUserPrompt("harbour reel", {harbour()}, {}, std::nullopt, std::nullopt, 220).size()) /
      4);
  const auto context = [&](std::int64_t room) { return std::optional<std::int64_t>(3000 + base + room); };
  const struct {
    const char* label;
    std::optional<std::int64_t> context;
    std::size_t historySent;
    std::vector<std::string> lines;  // "[Search] " lines, "!" marking the warning
  } rows[] = {
      {"unknown context", std::nullopt, 3, {"Prompt tokens: {n}. Context limit: unknown. History used: 3."}},
      {"all fits", context(300), 3, {"Prompt tokens: {n}/{c}. Reserved for response: 3000. Remaining: {r}. History used: 3."}},
      {"two dropped", context(150), 1,
       {"Trimmed 2 history message(s) to fit context.",
        "Prompt tokens: {n}/{c}. Reserved for response: 3000. Remaining: {r}. History used: 1."}},
      {"too long even alone", context(-10), 0,
       {"Trimmed 3 history message(s) to fit context.",
        "Prompt tokens: {n}/{c}. Reserved for response: 3000. Remaining: {r}. History used: 0.",
        "!Prompt tokens exceed context limit even after trimming history."}},
  };
  for (const auto& r : rows) {
    WriterRun run(false, Mode::director, r.context);
    run.model->scripts = {{"Plan."}};
    EXPECT_EQ(run.respond({harbour()}, history), "Plan.") << r.label;
    const auto& sent = run.model->calls.at(0).input.messages;
    ASSERT_EQ(sent.size(), r.historySent + 2) << r.label;
    // The white-space entry is never sent; the newest entries stay.
    for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
      EXPECT_NE(sent[i].at("content"), "") << r.label;
    }
    if (r.historySent >= 1) {
      EXPECT_EQ(sent[sent.size() - 2].at("content"), std::string(400, 'c')) << r.label;
    }
    const std::int64_t n = static_cast<std::int64_t>(run.model->tokenCount(run.model->calls[0].input));
    std::vector<std::string> got;
    for (const auto& line : run.log->lines()) {
      if (!line.text.starts_with("[Search] ")) continue;
      got.push_back((line.level == Level::warning ? "!" : "") + line.text.substr(9));
    }
    std::vector<std::string> want;
    for (std::string line : r.lines) {
      if (const auto at = line.find("{n}"); at != std::string::npos) line.replace(at, 3, std::to_string(n));
      if (const auto at = line.find("{c}"); at != std::string::npos) line.replace(at, 3, std::to_string(*r.context));
      if (const auto at = line.find("{r}"); at != std::string::npos) line.replace(at, 3, std::to_string(*r.context - n));
      want.push_back(line);
    }
    EXPECT_EQ(got, want) << r.label;
  }
}

TEST(ResponderRun, FailuresGiveTheFallbackPlan) {
  WriterRun failing;
  failing.failOpen = true;
  EXPECT_EQ(failing.respond({harbour()}), fallbackEditPlan("harbour reel", std::vector{harbour()}, 220));
  EXPECT_EQ(failing.lastStage(), Kind::error);
  EXPECT_EQ(failing.errorText, "model folder is missing config.json");
  EXPECT_EQ(std::count(failing.stages.begin(), failing.stages.end(), Kind::done), 0);
  EXPECT_THAT(failing.log->texts(Level::warning),
              ElementsAre("Search LLM response failed: model folder is missing config.json"));

  WriterRun agentic;
  agentic.failOpen = true;
  EXPECT_EQ(agentic.agentic({harbour()}), fallbackEditPlan("harbour reel", std::vector{harbour()}, 220));
  EXPECT_EQ(agentic.lastStage(), Kind::error);
  EXPECT_EQ(std::count(agentic.stages.begin(), agentic.stages.end(), Kind::done), 0);
  EXPECT_THAT(agentic.log->texts(Level::warning),
              ElementsAre("[Director] Agentic response failed: model folder is missing config.json"));

  // An answer of white space is no answer: the fallback, reported done.
  WriterRun blank(false);
  blank.model->scripts = {{" \n "}};
  EXPECT_EQ(blank.respond({harbour()}), fallbackEditPlan("harbour reel", std::vector{harbour()}, 220));
  EXPECT_EQ(blank.lastStage(), Kind::done);
}

TEST(ResponderRun, ToolCyclesZeroAndOneRunTheToolsTheThirdIsIgnored) {
  const lm::ToolCall first{"search_additional", {{"query", "gulls over the pier"}}};
  const lm::ToolCall second{"search_additional", {{"query", "night market"}}};
  const lm::ToolCall third{"search_additional", {{"query", "ignored"}}};
  WriterRun run(false);
  run.model->scripts = {{"Looking.", first}, {second}, {"Final plan.", third}};
  EXPECT_EQ(run.agentic({harbour()}), "Final plan.");
  EXPECT_THAT(run.executed, ElementsAre("search_additional {\"query\":\"gulls over the pier\"}",
                                        "search_additional {\"query\":\"night market\"}"));
  EXPECT_THAT(run.toolStages, ElementsAre("search_additional", "search_additional", "search_additional"));
  ASSERT_EQ(run.model->calls.size(), 3u);
  EXPECT_EQ(run.model->calls[0].input.tools, SearchLLMResponder::searchAdditionalTool());
  EXPECT_EQ(run.model->calls[1].input.tools, SearchLLMResponder::searchAdditionalTool());
  EXPECT_TRUE(run.model->calls[2].input.tools.is_null());
  // Cycle 1 sees the text said before the call and the tool's result; cycle 2 also the second.
  const auto& grown = run.model->calls[2].input.messages;
  ASSERT_EQ(grown.size(), 5u);
  EXPECT_EQ(grown[2], (ordered_json{{"role", "assistant"}, {"content", "Looking."}}));
  EXPECT_EQ(grown[3].at("role"), "tool");
  EXPECT_THAT(grown[3].at("content").get<std::string>(), StartsWith("Additional clips for"));
  EXPECT_EQ(grown[4].at("role"), "tool");
  EXPECT_EQ(run.lastStage(), Kind::done);
  EXPECT_THAT(run.log->texts(Level::info), ::testing::Contains(StartsWith("[Director] Tool 'search_additional' → ")));
  // Partial texts stop once a call has arrived in a cycle.
  EXPECT_EQ(run.partials.front(), "Looking.");
  EXPECT_EQ(run.partials.back(), "Final plan.");
}

TEST(ResponderRun, ReasoningPastTheBudgetRunsOneRecoveryPass) {
  const std::string reasoning(SearchLLMResponder::kReasoningBudgetCharacters + 1, 'r');
  WriterRun run(true);
  run.model->scripts = {{"<|channel>thought\n", reasoning.substr(0, 8000), reasoning.substr(8000), "never read"},
                        {"Recovered ", "plan."}};
  const std::string answer = run.agentic({harbour()});
  ASSERT_EQ(run.model->calls.size(), 2u);
  EXPECT_EQ(run.model->calls[0].eventsRead, 3u);  // the stream is left at the budget
  const auto& recovery = run.model->calls[1];
  EXPECT_EQ(recovery.parameters.maxTokens, 3000);
  EXPECT_EQ(recovery.input.additionalContext.at("enable_thinking"), false);
  EXPECT_TRUE(recovery.input.tools.is_null());
  const std::string head = "<think>\n<|channel>thought\n" + reasoning;
  EXPECT_EQ(answer, head + "\n</think>\n\nRecovered plan.");
  std::vector<std::string> recoveryPartials;
  for (const auto& p : run.partials) {
    if (p.find("</think>") != std::string::npos) recoveryPartials.push_back(p);
  }
  EXPECT_THAT(recoveryPartials,
              ElementsAre(head + "\n\n*[Thinking reached limit — generating response...]*\n</think>\n\n",
                          head + "\n</think>\n\nRecovered ", head + "\n</think>\n\nRecovered plan."));
  EXPECT_EQ(run.partials.front(), "<think>\n");
  EXPECT_EQ(run.log->texts(Level::info)[1].substr(0, 40), "[Director] Round 1: 10 prompt tokens (0.");
  EXPECT_THAT(run.log->texts(Level::info),
              ::testing::Contains("[Director] Thinking budget exceeded (16019 chars). Running recovery pass."));
  EXPECT_EQ(run.lastStage(), Kind::done);
}

TEST(ResponderRun, AgenticPartialsCarryTheReasoning) {
  WriterRun run(true);
  run.model->scripts = {{"<|channel>thought\nweigh", " boats<channel|>\n", "Plan", " D"}};
  EXPECT_EQ(run.agentic({harbour()}), "<think>\nweigh boats\n</think>\n\nPlan D");
  EXPECT_THAT(run.partials, ElementsAre("<think>\nweigh", "<think>\nweigh boats\n</think>\n\n",
                                        "<think>\nweigh boats\n</think>\n\nPlan",
                                        "<think>\nweigh boats\n</think>\n\nPlan D"));
  EXPECT_THAT(run.stages, ElementsAre(Kind::thinking, Kind::thinking, Kind::responding, Kind::done));
}

// --- On the tiny VLM

constexpr const char* kWriter = "tiny/writer";

class ResponderModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new lm::testing::TempFolder();
    lm::testing::writeTinyVlm(*models_ / "vlm");
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  void SetUp() override { served_.serve(kWriter, models_->path() / "vlm"); }

  SearchLLMResponder responder(SearchLLMResponder::Configuration c) {
    SearchLLMResponder::Environment environment;
    environment.loader = &served_.loader();
    environment.makeDownloader = [this] { return served_.downloader(); };
    return SearchLLMResponder(std::move(c), log_, Mode::director, environment);
  }

  static lm::testing::TempFolder* models_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  testing::ServedModels served_;
};

lm::testing::TempFolder* ResponderModelTest::models_ = nullptr;

TEST_F(ResponderModelTest, AgenticAnswerOnTheTinyCheckpoint) {
  auto c = configuration(true);
  c.maxGeneratedTokens = 24;
  std::vector<Kind> stages;
  int tools = 0;
  const std::string answer = responder(c).respondAgentic(
      "harbour reel", {{Role::user, "earlier"}}, {harbour()}, {}, std::string("1 clip"), std::nullopt,
      [&](const std::string&, const ordered_json&) {
        ++tools;
        return std::string("No clips found for: x");
      },
      [&](const SearchStage& s) { stages.push_back(s.kind()); }, nullptr);
  EXPECT_FALSE(answer.empty());
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back(), Kind::done);
  EXPECT_TRUE(served_.loader().isCached(kWriter));
  EXPECT_THAT(log_->texts(Level::info), ::testing::Contains("Loading search LLM (tiny/writer)"));
  EXPECT_TRUE(log_->texts(Level::warning).empty()) << log_->texts(Level::warning).front();

  // A plain answer reuses the container and knows the checkpoint's context.
  c.enableThinking = false;
  const std::string plain = responder(c).respond("harbour reel", {}, {harbour()}, {}, std::nullopt, nullptr, nullptr);
  EXPECT_FALSE(plain.empty());
  std::size_t loads = 0;
  for (const auto& line : log_->texts(Level::info)) loads += line.starts_with("Loading search LLM");
  EXPECT_EQ(loads, 1u);
  EXPECT_THAT(log_->texts(Level::info), ::testing::Contains(HasSubstr("[Search] Prompt tokens: ")));
}

}  // namespace
}  // namespace vantorel::catalogkit
