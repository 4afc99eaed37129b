// The query extractor: its reading of model answers (a scripted generation stands in for the
// model), its prompts, the clarifier, and whole extractions on the tiny Gemma 4 VLM through the
// shared loader, with the model fetched from a loopback hub.
#include "catalogkit/search/query_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "../describe/fake_media.h"
#include "../models/served_models.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/search/clarifier_agent.h"
#include "platform/foundation/text.h"
#include "platform/lm/model_container.h"
#include "platform/lm/sampling.h"
#include "platform/lm/vision/user_input.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Level = Logger::Level;
using Role = SearchHistoryEntry::Role;
using Category = VideoAsset::Category;

SearchLLMResponder::Configuration extractorConfiguration(std::string id = "tiny/extractor") {
  SearchLLMResponder::Configuration c;
  c.modelIdentifier = std::move(id);
  c.modelRevision = "main";
  return c;
}

// A generation that answers from a script and keeps what it was asked.
struct ScriptedModel {
  struct Call {
    std::string system, user;
    lm::GenerateParameters parameters;
    nlohmann::ordered_json context;
  };
  std::vector<std::string> answers;
  std::vector<Call> calls;
  bool fail = false;

  QueryExtractor::Environment environment() {
    QueryExtractor::Environment e;
    e.generate = [this](const lm::UserInput& input, const lm::GenerateParameters& parameters, std::stop_token) {
      calls.push_back({input.messages.at(0).at("content"), input.messages.at(1).at("content"), parameters,
                       input.additionalContext});
      if (fail) throw std::runtime_error("generation failed");
      return answers.at(calls.size() - 1);
    };
    return e;
  }
};

QueryExtraction plan(std::string query, SearchIntent intent, bool reuse = false, std::vector<std::string> negatives = {},
                     std::vector<std::string> paraphrases = {}, std::vector<std::string> subQueries = {},
                     std::optional<ClipFilter> filters = std::nullopt) {
  return {std::move(query), intent, reuse, std::move(negatives), std::move(paraphrases), std::move(subQueries),
          std::move(filters)};
}

constexpr const char* kMessage = "find surf clips";

TEST(QueryExtractorParse, AnswersToPlans) {
  const std::string big(100 * 1024, 'x');
  const struct {
    const char* label;
    std::string answer;
    bool hasContext;
    QueryExtraction expected;
    bool fallback;
  } rows[] = {
      {"prose around the JSON",
       R"(Sure! {"query":" surfers at dawn ","intent":"retrieve","negative_terms":[]} Hope it helps.)", false,
       plan("surfers at dawn", SearchIntent::retrieve), false},
      {"code fence", "```json\n{\"query\":\"q\",\"intent\":\"retrieve\",\"negative_terms\":[]}\n```", false,
       plan("q", SearchIntent::retrieve), false},
      {"no brace", "I cannot help with that.", false, plan(kMessage, SearchIntent::retrieve), true},
      {"no brace, with context", "I cannot help with that.", true, plan(kMessage, SearchIntent::director), true},
      {"braces in prose", R"(Use {this} form: {"query":"q","intent":"retrieve","negative_terms":[]})", false,
       plan(kMessage, SearchIntent::retrieve), true},
      {"a closer before the opener", "} then {", true, plan(kMessage, SearchIntent::director), true},
      {"Director in any case", R"({"query":"q","intent":"DiReCtor","negative_terms":[]})", false,
       plan("q", SearchIntent::director), false},
      {"summary is clarify", R"({"query":"q","intent":"summary","negative_terms":[]})", false,
       plan("q", SearchIntent::clarify), false},
      {"clarify", R"({"query":"","intent":"clarify","reuse_context":true,"negative_terms":[]})", true,
       plan(kMessage, SearchIntent::clarify, true), false},
      {"blank query", R"({"query":" \n\t ","intent":"retrieve","negative_terms":[]})", false,
       plan(kMessage, SearchIntent::retrieve), false},
      {"blank paraphrases dropped, others trimmed",
       R"({"query":"q","intent":"director","negative_terms":[],"paraphrases":["  ","\n a \n",""],"sub_queries":[" hook ","\u2028"]})",
       false, plan("q", SearchIntent::director, false, {}, {"a"}, {"hook"}), false},
      {"negatives untrimmed", R"({"query":"q","intent":"retrieve","negative_terms":[" indoor ","",""]})", false,
       plan("q", SearchIntent::retrieve, false, {" indoor ", "", ""}), false},
      {"categories by exact name",
       R"({"query":"q","intent":"retrieve","negative_terms":[],"filters":{"categories":["b-roll","B-Roll","Interviews","Interview"],"max_duration":15}})",
       false,
       plan("q", SearchIntent::retrieve, false, {}, {}, {}, ClipFilter{{Category::bRoll, Category::interview}, std::nullopt, 15}),
       false},
      {"filters without categories", R"({"query":"q","intent":"retrieve","negative_terms":[],"filters":{"min_duration":2.5}})",
       false, plan("q", SearchIntent::retrieve, false, {}, {}, {}, ClipFilter{{}, 2.5, std::nullopt}), false},
      {"null filters", R"({"query":"q","intent":"retrieve","negative_terms":[],"filters":null})", false,
       plan("q", SearchIntent::retrieve), false},
      {"missing negative_terms", R"({"query":"q","intent":"retrieve"})", false, plan(kMessage, SearchIntent::retrieve), true},
      {"a value of the wrong type", R"({"query":3,"intent":"retrieve","negative_terms":[]})", false,
       plan(kMessage, SearchIntent::retrieve), true},
      {"a filter of the wrong type", R"({"query":"q","intent":"retrieve","negative_terms":[],"filters":{"categories":"B-Roll"}})",
       false, plan(kMessage, SearchIntent::retrieve), true},
      {"invalid UTF-8", "{\"query\":\"\xc3\x28\",\"intent\":\"retrieve\",\"negative_terms\":[]}", false,
       plan(kMessage, SearchIntent::retrieve), true},
      {"100 KB of text", "{" + big, false, plan(kMessage, SearchIntent::retrieve), true},
      {"deep nesting", std::string(50000, '[') + "{" + std::string(50000, ']') + "}", false,
       plan(kMessage, SearchIntent::retrieve), true},
  };
  for (const auto& r : rows) {
    auto log = std::make_shared<RecordingLogger>();
    const QueryExtractor extractor(extractorConfiguration(), log);
    QueryExtraction got;
    ASSERT_NO_THROW(got = extractor.parseResponse(r.answer, kMessage, r.hasContext)) << r.label;
    EXPECT_EQ(got, r.expected) << r.label;
    const auto warnings = log->texts(Level::warning);
    if (r.fallback) {
      EXPECT_THAT(warnings, ElementsAre("[QueryExtractor] JSON parse failed (" +
                                        std::to_string(text::graphemeCount(r.answer)) + " chars)"))
          << r.label;
      EXPECT_TRUE(log->texts(Level::info).empty()) << r.label;
    } else {
      EXPECT_TRUE(warnings.empty()) << r.label;
      EXPECT_EQ(log->texts(Level::info).size(), 1u) << r.label;
    }
  }
}

TEST(QueryExtractorParse, OneInfoLine) {
  const struct {
    std::string answer;
    const char* line;
  } rows[] = {
      {R"({"query":"surf","intent":"Director","reuse_context":true,"negative_terms":[" in\"door ","x"],"paraphrases":["a","b"],"sub_queries":["c"],"filters":{"categories":["Interview","B-Roll"],"min_duration":5,"max_duration":30.5}})",
       R"([QueryExtractor] query='surf' intent=director reuseContext=true negatives=[" in\"door ", "x"] paraphrases=2 subQueries=1 filters=categories=["B-Roll", "Interview"] minDur=5.0s maxDur=30.5s)"},
      {R"({"query":"surf","intent":"retrieve","negative_terms":[]})",
       "[QueryExtractor] query='surf' intent=retrieve reuseContext=false negatives=[] paraphrases=0 subQueries=0 filters=none"},
      {R"({"query":"surf","intent":"nope","negative_terms":["a\nb"],"filters":{"categories":["x"]}})",
       R"([QueryExtractor] query='surf' intent=clarify reuseContext=false negatives=["a\nb"] paraphrases=0 subQueries=0 filters=)"},
  };
  for (const auto& r : rows) {
    auto log = std::make_shared<RecordingLogger>();
    QueryExtractor(extractorConfiguration(), log).parseResponse(r.answer, kMessage, false);
    EXPECT_THAT(log->texts(Level::info), ElementsAre(r.line));
  }
}

TEST(QueryExtractorPrompt, HistoryText) {
  std::vector<SearchHistoryEntry> eight;
  for (int i = 1; i <= 8; ++i) eight.push_back({i % 2 ? Role::user : Role::assistant, "m" + std::to_string(i)});
  const std::string longAnswer = "## Brief\nintro\n## Beat Sheet\n- Hook\n## Recommended Clips (Ranked)\n" +
                                 std::string(700, 'c') + "\n## Alternatives\n- none";
  const struct {
    const char* label;
    std::vector<SearchHistoryEntry> history;
    std::string text;
  } rows[] = {
      {"empty", {}, "(none)"},
      {"only blank entries", {{Role::user, " \n "}, {Role::assistant, "\t"}}, "(none)"},
      {"the last 6 of 8", eight, "user: m3\nassistant: m4\nuser: m5\nassistant: m6\nuser: m7\nassistant: m8"},
      {"blank entries inside the last 6 are dropped, not replaced",
       {{Role::user, "old"}, {Role::user, "a"}, {Role::assistant, "  "}, {Role::user, "b"}, {Role::user, "c"},
        {Role::user, "d"}, {Role::user, " e "}},
       "user: a\nuser: b\nuser: c\nuser: d\nuser: e"},
      {"assistant answers condensed",
       {{Role::user, "plan a surf reel"}, {Role::assistant, "\n" + longAnswer + "\n"}},
       "user: plan a surf reel\nassistant: " +
           std::string("## Beat Sheet\n- Hook\n## Recommended Clips (Ranked)\n" + std::string(700, 'c')).substr(0, 600)},
      {"user texts are not condensed", {{Role::user, longAnswer}}, "user: " + longAnswer},
  };
  for (const auto& r : rows) EXPECT_EQ(QueryExtractor::historyText(r.history), r.text) << r.label;
  EXPECT_EQ(QueryExtractor::extractionUserMessage("find surf", "(none)"),
            "Conversation history:\n(none)\n\nCurrent message: find surf\n\nExtract the retrieval query as JSON.");
}

TEST(QueryExtractorPrompt, BeatExtractionSystemPromptKeepsItsDemands) {
  const std::string& prompt = QueryExtractor::beatExtractionSystemPrompt();
  EXPECT_EQ(text::graphemeCount(prompt), 800u);
  EXPECT_TRUE(prompt.starts_with(
      "You are a JSON extraction assistant. Given a video director response, extract the beat-to-clip mapping."));
  EXPECT_THAT(prompt, HasSubstr("Output ONLY a single-line compact JSON object. No explanation, no markdown fences, "
                                "no text before or after."));
  for (const char* key : {"\"beats\"", "\"beat\"", "\"desc\"", "\"ref\"", "\"type\"", "stem:MM:SS-MM:SS", "## Beat Sheet",
                          "## Recommended Clips", "## Timeline Proposal"}) {
    EXPECT_THAT(prompt, HasSubstr(key));
  }
}

TEST(QueryExtractorScripted, ExtractAsksOnceWithTheFixedSettings) {
  ScriptedModel model;
  model.answers = {R"({"query":"surfers","intent":"retrieve","negative_terms":[]})"};
  auto log = std::make_shared<RecordingLogger>();
  const QueryExtractor extractor(extractorConfiguration(), log, model.environment());
  const std::vector<SearchHistoryEntry> history = {{Role::user, "hi"}, {Role::assistant, "## Beat Sheet\n- Hook"}};
  EXPECT_EQ(extractor.extract("more waves", history, true), plan("surfers", SearchIntent::retrieve));
  ASSERT_EQ(model.calls.size(), 1u);
  const auto& call = model.calls[0];
  EXPECT_EQ(call.system, Prompts::queryExtractionSystemPrompt());
  EXPECT_EQ(call.user, "Conversation history:\nuser: hi\nassistant: ## Beat Sheet\n- Hook\n\nCurrent message: more waves"
                       "\n\nExtract the retrieval query as JSON.");
  EXPECT_EQ(call.context, nlohmann::ordered_json({{"enable_thinking", false}}));
  EXPECT_EQ(call.parameters.maxTokens, 1500);
  EXPECT_EQ(call.parameters.temperature, 0.0f);
  EXPECT_EQ(call.parameters.topP, 0.0f);
  EXPECT_EQ(call.parameters.topK, 0);
  EXPECT_EQ(call.parameters.minP, 0.0f);
  EXPECT_EQ(call.parameters.repetitionPenalty, 1.0f);
  EXPECT_EQ(call.parameters.repetitionContextSize, 20);
  EXPECT_EQ(call.parameters.prefillStepSize, 512);

  model.fail = true;
  EXPECT_THROW(extractor.extract("x", {}, false), std::runtime_error);
  EXPECT_TRUE(log->texts(Level::warning).empty());  // the caller writes the failure line
}

TEST(QueryExtractorScripted, StructuredBeatRefs) {
  const std::string longAnswer = std::string(3999, 'a') + "e\xCC\x81" + "tail";
  const struct {
    const char* label;
    std::string answer;
    std::vector<BeatRef> beats;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
  } rows[] = {
      {"no braces", "  The plan has a hook.\n", {}, {"[QueryExtractor] Beat ref JSON parse failed (20 chars)"}, {}},
      {"an undecodable object", R"(Here {"beats":[{"beat":"Hook","ref":"GX1"}]} done)", {},
       {"[QueryExtractor] Beat ref decode failed"}, {}},
      {"not JSON between the braces", "{beats}", {}, {"[QueryExtractor] Beat ref decode failed"}, {}},
      {"beats", R"(```{"beats":[{"beat":"Hook","desc":"wave","ref":"GX1","type":"clip"},{"beat":"End","ref":"GX2:00:01-00:04","type":"scene"}]}```)",
       {BeatRef{"Hook", "GX1", "clip", "wave", std::nullopt, std::nullopt},
        BeatRef{"End", "GX2:00:01-00:04", "scene", std::nullopt, std::nullopt, std::nullopt}},
       {},
       {"[QueryExtractor] Structured beat extraction: 2 beats"}},
      {"no beats", R"({"beats":[]})", {}, {}, {"[QueryExtractor] Structured beat extraction: 0 beats"}},
  };
  for (const auto& r : rows) {
    ScriptedModel model;
    model.answers = {r.answer};
    auto log = std::make_shared<RecordingLogger>();
    const QueryExtractor extractor(extractorConfiguration(), log, model.environment());
    std::vector<BeatRef> got;
    ASSERT_NO_THROW(got = extractor.structuredBeatRefs(longAnswer)) << r.label;
    EXPECT_EQ(got, r.beats) << r.label;
    EXPECT_EQ(log->texts(Level::warning), r.warnings) << r.label;
    EXPECT_EQ(log->texts(Level::info), r.infos) << r.label;
    ASSERT_EQ(model.calls.size(), 1u);
    EXPECT_EQ(model.calls[0].system, QueryExtractor::beatExtractionSystemPrompt());
    EXPECT_EQ(model.calls[0].user, std::string(3999, 'a') + "e\xCC\x81");  // 4000 characters
    EXPECT_EQ(model.calls[0].parameters.maxTokens, 2500);
  }
  ScriptedModel failing;
  failing.fail = true;
  EXPECT_THROW(QueryExtractor(extractorConfiguration(), nullptr, failing.environment()).structuredBeatRefs("x"),
               std::runtime_error);
}

TEST(Clarifier, SameTextForEveryMessageAndOnlyDone) {
  ClarifierAgent clarifier(Prompts::clarifierPrompt());
  for (const char* message : {"thanks", "", "make a reel"}) {
    std::vector<SearchStage::Kind> stages;
    int partials = 0;
    const std::string reply = clarifier.respond(
        message, {{Role::user, "x"}}, {}, {}, std::string("overview"),
        [&](const SearchStage& s) { stages.push_back(s.kind()); }, [&](const std::string&) { ++partials; }, {});
    EXPECT_EQ(reply, Prompts::clarifierPrompt());
    EXPECT_THAT(stages, ElementsAre(SearchStage::Kind::done));
    EXPECT_EQ(partials, 0);
  }
  EXPECT_EQ(clarifier.respond("x", {}, {}, {}, std::nullopt, nullptr, nullptr, {}), Prompts::clarifierPrompt());
}

// --- On the tiny VLM

constexpr const char* kExtractor = "tiny/extractor";

class QueryExtractorModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    models_ = new lm::testing::TempFolder();
    lm::testing::writeTinyVlm(*models_ / "vlm");
    // Files of the repository that a model fetch leaves out.
    std::ofstream(*models_ / "vlm" / "README.md") << "# tiny\n";
    std::ofstream(*models_ / "vlm" / "weights.gguf") << "GGUF";
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  void SetUp() override { served_.serve(kExtractor, models_->path() / "vlm"); }

  QueryExtractor extractor(const std::string& id = kExtractor) {
    QueryExtractor::Environment environment;
    environment.loader = &served_.loader();
    environment.makeDownloader = [this] { return served_.downloader(); };
    return QueryExtractor(extractorConfiguration(id), log_, environment);
  }

  std::set<std::string> snapshotFiles(const std::string& id) const {
    std::set<std::string> names;
    const auto snapshot = ModelHub::snapshotDirectoryIn(served_.cacheRoot(), id, "main");
    if (!snapshot) return names;
    for (const auto& entry : fs::directory_iterator(*snapshot)) names.insert(entry.path().filename().string());
    return names;
  }

  static lm::testing::TempFolder* models_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  testing::ServedModels served_;
};

lm::testing::TempFolder* QueryExtractorModelTest::models_ = nullptr;

TEST_F(QueryExtractorModelTest, FetchModelDownloadsTheModelFilesWithoutLoadingThem) {
  extractor().fetchModel();
  std::set<std::string> modelFiles;
  for (const auto& entry : fs::directory_iterator(models_->path() / "vlm")) {
    const std::string name = entry.path().filename().string();
    if (name != "README.md" && name != "weights.gguf") modelFiles.insert(name);
  }
  EXPECT_TRUE(modelFiles.contains("chat_template.jinja"));
  EXPECT_EQ(snapshotFiles(kExtractor), modelFiles);
  EXPECT_FALSE(served_.loader().isCached(kExtractor));
  const auto infos = log_->texts(Level::info);
  ASSERT_FALSE(infos.empty());
  for (const auto& line : infos) EXPECT_THAT(line, ::testing::StartsWith("[QueryExtractor] Downloading: "));
  EXPECT_EQ(infos.back(), "[QueryExtractor] Downloading: 100%");
  EXPECT_TRUE(log_->texts(Level::warning).empty());

  // What was fetched is all a load and a prompt need: neither asks the hub again.
  const int requests = served_.hub().totalContentRequests();
  const auto container = extractor().loadModel();
  const auto prompt = container->perform([](lm::ModelContext& context) {
    return lm::prepareVisionInput(context, QueryExtractor::chatInput("Extract.", "surf")).tokens;
  });
  EXPECT_FALSE(prompt.empty());
  EXPECT_EQ(served_.hub().totalContentRequests(), requests);
}

TEST_F(QueryExtractorModelTest, AFailedFetchIsAWarningOnly) {
  ASSERT_NO_THROW(extractor("tiny/not-served").fetchModel());
  const auto warnings = log_->texts(Level::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], ::testing::StartsWith("[QueryExtractor] Download failed: "));
  EXPECT_TRUE(snapshotFiles("tiny/not-served").empty());
}

TEST_F(QueryExtractorModelTest, ExtractionsLoadTheContainerOnceAndStayWithinTheirTokenLimit) {
  const auto first = extractor().extract("find surf clips", {{Role::user, "hello"}}, false);
  const auto second = extractor().extract("and more", {}, true);
  std::vector<std::string> loading;
  for (const auto& line : log_->texts(Level::info)) {
    if (!line.starts_with("[QueryExtractor] query=")) loading.push_back(line);
  }
  EXPECT_THAT(loading, ElementsAre("[QueryExtractor] Loading tiny/extractor", "[QueryExtractor] Model ready."));
  EXPECT_TRUE(served_.loader().isCached(kExtractor));
  EXPECT_FALSE(first.retrievalQuery.empty());
  EXPECT_FALSE(second.retrievalQuery.empty());
  // Random weights rarely write JSON. A fallback's warning counts the answer's characters, at
  // most one per token of the byte-level vocabulary.
  for (const auto& line : log_->texts(Level::warning)) {
    const std::string head = "[QueryExtractor] JSON parse failed (";
    ASSERT_TRUE(line.starts_with(head)) << line;
    EXPECT_LE(std::stoi(line.substr(head.size())), QueryExtractor::kExtractionTokenLimit) << line;
  }
}

TEST_F(QueryExtractorModelTest, AModelThatCannotBeObtainedThrows) {
  EXPECT_ANY_THROW(extractor("tiny/not-served").extract("surf", {}, false));
  EXPECT_ANY_THROW(extractor("tiny/not-served").structuredBeatRefs("## Beat Sheet"));
}

}  // namespace
}  // namespace vantorel::catalogkit
