// The search turn over a 12-clip fixture, with a scripted extractor, a text-keyed embedder, a
// scripted reranker and writer; the section stage and the additional-footage tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "../describe/fake_media.h"
#include "../models/served_models.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/models/prompts.h"
#include "catalogkit/models/resource_governor.h"
#include "catalogkit/search/answer_formatting.h"
#include "catalogkit/search/hybrid_search_service.h"
#include "catalogkit/store/catalog_store.h"
#include "embedding/tiny_embedding.h"
#include "platform/lm/vision/user_input.h"
#include "search_fixtures.h"
#include "tiny_model.h"
#include "vision/tiny_vlm.h"

namespace vantorel::catalogkit {
namespace {

using nlohmann::ordered_json;
using testing::ClipSpec;
using testing::RecordingLogger;
using testing::searchClip;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Category = VideoAsset::Category;
using Kind = SearchStage::Kind;
using Level = Logger::Level;
using Service = HybridSearchService;
using Segment = VideoAsset::AIInsights::SceneSegment;

// Vectors by text; a text not listed has none.
class TextEmbedder final : public QueryEmbedding {
 public:
  // The map fixes which texts have a vector. Length is not checked, so a test can give a vector of
  // another length than the clips' on purpose, as the row with {1, 0} against four-number clips
  // does.
  explicit TextEmbedder(std::map<std::string, std::vector<float>> vectors) : vectors_(std::move(vectors)) {}
  std::vector<float> embed(const std::string& text, std::stop_token) override {
    // The lock covers both the record and the lookup, so the service may embed the query and its
    // paraphrases from several threads at once. The order of the record is then open, which is why
    // the stage test compares it unordered.
    std::lock_guard lock(mutex_);
    // The text is kept before the lookup, so a text without a vector is recorded too. The stage
    // test relies on this to see that "ocean" was asked for.
    embedded.push_back(text);
    const auto it = vectors_.find(text);
    return it == vectors_.end() ? std::vector<float>{} : it->second;
  }
  // Tests read this without the lock, once the turn has returned.
  std::vector<std::string> embedded;

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<float>> vectors_;
};

// Scores by file name; failing gives every clip 0 in the given order, as the model's does.
class ScriptedReranker final : public SearchReranking {
 public:
  // Keys are last path components such as "surf_dawn.mov"; two clips with the same file name in
  // different folders would share a score. A clip that is not listed scores 0, the same as in a
  // failed run.
  std::map<std::string, double> scores;
  bool fail = false;
  // One counter for each entry point, so a test can tell a single-query reranking from one over
  // several queries, and show that a reused context called neither.
  int clipCalls = 0, multiCalls = 0, sectionCalls = 0;
  std::vector<std::string> lastQueries;

  const std::string& modelIdentifier() const override { return id_; }
  std::vector<ScoredClip> rerank(const std::string& query, const std::vector<ScoredClip>& clips) override {
    ++clipCalls;
    lastQueries = {query};
    return score(clips);
  }
  std::vector<ScoredClip> rerankMultiQuery(const std::vector<std::string>& queries,
                                           const std::vector<ScoredClip>& clips) override {
    ++multiCalls;
    lastQueries = queries;
    return score(clips);
  }
  // Sections come back unscored and in the given order, so what a test sees of section ranking is
  // the service's own work. The counter still shows that the stage ran.
  std::vector<SectionSearchResult> rerankSections(const std::string&,
                                                  const std::vector<SectionSearchResult>& sections) override {
    ++sectionCalls;
    return sections;
  }
  void prepare() override {}
  void ensureModelLoaded() override {}

 private:
  std::vector<ScoredClip> score(const std::vector<ScoredClip>& clips) const {
    std::vector<ScoredClip> out;
    // The incoming score is dropped, not blended: the result holds the scripted value or 0. The
    // order stays as given, so sorting by the new scores is left to the caller.
    for (const auto& [clip, s] : clips) {
      const auto it = scores.find(urlLastPathComponent(clip.url));
      out.emplace_back(clip, fail || it == scores.end() ? 0.0 : it->second);
    }
    return out;
  }
  std::string id_ = "tiny/reranker";
};

// A writer that answers with a fixed text and keeps what it was given.
class ScriptedWriter final : public SearchResponseGenerating {
 public:
  explicit ScriptedWriter(std::string reply) : reply_(std::move(reply)) {}
  // Each call overwrites what the last one left, so a test reads the arguments of the latest call,
  // while calls shows how many there were. History, context and clips are copied because the
  // references end with the turn.
  std::string respond(const std::string& query, const std::vector<SearchHistoryEntry>& history,
                      const std::vector<VideoAsset>& assets, const std::vector<SectionSearchResult>& sections,
                      const std::optional<std::string>& libraryContext, const StageCallback& onStage,
                      const PartialCallback& onPartial, std::stop_token) override {
    ++calls;
    lastQuery = query;
    lastHistory = history;
    lastAssets = assets;
    lastSections = sections;
    lastContext = libraryContext;
    // Reports in the order thinking, one partial with the whole text, done. The writer reports
    // done itself, and the stage test expects a single done for the turn. Either callback may be
    // empty, hence the checks.
    if (onStage) onStage(SearchStage::thinking());
    if (onPartial) onPartial(reply_);
    if (onStage) onStage(SearchStage::done());
    return reply_;
  }
  std::string agentName() const override { return "ScriptedWriter"; }
  int calls = 0;
  std::string lastQuery;
  std::vector<SearchHistoryEntry> lastHistory;
  std::vector<VideoAsset> lastAssets;
  std::vector<SectionSearchResult> lastSections;
  std::optional<std::string> lastContext;

 private:
  std::string reply_;
};

// The first four clips are unit vectors whose cosines with {1, 0, 0, 0} are 1.0, 0.9, 0.5 and
// 0.45, for example 0.9² + 0.43589² ≈ 1. Kitchen has -1 and the other seven have 0. Market has no
// duration, and studio and harbour sit exactly on the limits 5 and 60 that the filter rows use.
// Changing a number or a word here shifts the counts expected in several rows.
const std::vector<ClipSpec>& clipSpecs() {
  // Built on first use and shared by later calls; callers get a const reference and make their own
  // clips from it.
  static const std::vector<ClipSpec> specs = {
      {.path = "/lib/surf_dawn.mov", .summary = "Surfer rides a wave at dawn", .tags = {"surf", "ocean"},
       .category = Category::bRoll, .embedding = {1, 0, 0, 0}, .duration = 30},
      {.path = "/lib/surf_noon.mov", .summary = "Surfer paddles out at noon", .tags = {"surf"},
       .category = Category::bRoll, .embedding = {0.9f, 0.43589f, 0, 0}, .duration = 45},
      {.path = "/lib/harbour.mov", .summary = "Boats leave the harbour", .tags = {"boats"},
       .category = Category::establishing, .embedding = {0.5f, 0.866025f, 0, 0}, .duration = 60},
      {.path = "/lib/founder.mov", .summary = "Founder talks about the shop", .tags = {"talk"},
       .category = Category::interview, .embedding = {0.45f, 0.893029f, 0, 0}, .duration = 120},
      {.path = "/lib/market.mov", .summary = "Night market with lanterns", .tags = {"night"},
       .category = Category::bRoll, .embedding = {0, 0, 0, 1}},
      {.path = "/lib/drone_lake.mov", .summary = "Drone flight over a lake", .tags = {"drone", "aerial"},
       .category = Category::establishing, .embedding = {0, 0, 1, 0}, .duration = 10},
      {.path = "/lib/kitchen.mov", .summary = "Chef plates a dish", .tags = {"food"},
       .category = Category::aRoll, .embedding = {-1, 0, 0, 0}, .duration = 200},
      {.path = "/lib/street.mov", .summary = "Cyclists cross a street", .tags = {"city"},
       .category = Category::bRoll, .embedding = {0, -1, 0, 0}, .duration = 15},
      {.path = "/lib/forest.mov", .summary = "Fog in a pine forest", .tags = {"nature"},
       .category = Category::establishing, .embedding = {0, 0, -1, 0}, .duration = 75},
      {.path = "/lib/studio.mov", .summary = "Lights set up in the studio", .tags = {"studio"},
       .category = Category::misc, .embedding = {0, 0, 0, -1}, .duration = 5},
      {.path = "/lib/concert.mov", .summary = "Crowd at a concert", .tags = {"music"},
       .category = Category::bRoll, .embedding = {0, 0, 1, 1}, .duration = 3600},
      {.path = "/lib/train.mov", .summary = "Train passes a station", .tags = {"rail"},
       .category = Category::bRoll, .embedding = {0, 1, 1, 0}, .duration = 20},
  };
  return specs;
}

std::vector<VideoAsset> fixtureClips() {
  std::vector<VideoAsset> clips;
  // Ids are seeded 1 to 12 in table order, so two calls give clips that match by id. Tests that
  // add foreign clips beside these use seeds from 100 up, to keep them apart.
  std::uint8_t n = 1;
  for (const auto& spec : clipSpecs()) clips.push_back(searchClip(spec, testing::fixedId(n++)));
  return clips;
}

// Makes a stored section of four seconds. Without a vector it can't be compared with a query, so
// it reaches a result through the guaranteed sections, with score 0.
CatalogStore::VideoSection storedSection(const VideoAsset& clip, double start, std::string title,
                                         std::vector<float> embedding = {}) {
  CatalogStore::VideoSection s;
  // The id has to be copied before the title is moved from a few lines below; in the other order
  // it would be empty. Ids repeat when two clips have sections of the same title, as "b0" does in
  // the section test.
  s.id = title;
  s.videoId = clip.id();
  s.start = start;
  s.end = start + 4;
  s.title = std::move(title);
  s.description = "scene";
  s.embedding = std::move(embedding);
  return s;
}

// Keeps the order of the clips, so an ElementsAre over the names checks the ranking as well as the
// choice.
std::vector<std::string> names(const std::vector<VideoAsset>& clips) {
  std::vector<std::string> out;
  for (const auto& c : clips) out.push_back(urlLastPathComponent(c.url));
  return out;
}

// The application's values without the on-device embedder: vectors come only from an embedder
// a test gives.
Service::Configuration keywordsOnly() {
  // Starting from the application's values means the rows test the real limits and the 0.3 minimum
  // score, with one switch changed.
  auto c = Service::Configuration::application();
  c.enableEmbeddings = false;
  return c;
}

// One configured service and everything a turn reported.
struct Turn {
  // The governor's two callbacks write into this object through this, so a Turn has to stay where
  // it was built; its atomic member already rules out copying and moving.
  Turn() : governor(MLXResourceGovernor::Policy{}, [this](std::int64_t b) { limits.push_back(b); }, [this] { ++clears; }) {
    configuration = keywordsOnly();
    // Stops the service from making a writer of its own. A writer handed in by a test still runs,
    // as the director row with one writer call shows; with none, the answer is the fallback edit
    // plan.
    configuration.enableLLMResponder = false;
  }

  // The extractor answers in order; "!" throws.
  std::vector<std::string> answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[]})"};
  Service::Configuration configuration;
  // Null by default, as are the reranker and the writer, so a row turns on just the stages it is
  // about.
  std::shared_ptr<TextEmbedder> embedder;
  std::shared_ptr<ScriptedReranker> reranker;
  std::shared_ptr<ScriptedWriter> writer;
  std::vector<VideoAsset> clips = fixtureClips();
  std::vector<CatalogStore::VideoSection> sections;
  // Stands for the result of an earlier turn. When it is not empty and the extractor fails, the
  // turn runs as director; with reuse_context these clips replace the hybrid results.
  std::vector<VideoAsset> previousAssets;
  std::vector<SectionSearchResult> previousSections;
  Service::TurnMode mode = Service::TurnMode::byIntent;

  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  MLXResourceGovernor governor;
  // One entry for each time the governor sets a limit. A turn that does any work leaves exactly
  // one in the rows that check it, and a blank message leaves none.
  std::vector<std::int64_t> limits;
  // Atomic because clearing may come from a thread other than the test's.
  std::atomic<int> clears = 0;
  std::vector<Kind> stages;
  std::vector<std::string> partials;
  // Counts extractor generations and also picks the next scripted answer, so it must start at 0
  // for each row.
  std::size_t extractions = 0;

  // Builds a new service from the fields as they are now, so a test arranges first and runs after.
  // What the service reports is appended to the vectors of this Turn, so a second run would add to
  // the records of the first.
  HybridSearchResponse run(const std::string& message = "find surf") {
    Service::Environment e;
    e.governor = &governor;
    e.reranker = reranker;
    e.extractorGeneration = [this](const lm::UserInput&, const lm::GenerateParameters&, std::stop_token) {
      // The last answer repeats once the list is used up: with two answers the calls get index 0,
      // 1, 1 and so on. A director turn can call twice, for the query and for the beats. With an
      // empty list at() throws.
      const std::string answer = answers.at(std::min(extractions++, answers.size() - 1));
      if (answer == "!") throw std::runtime_error("extractor model missing");
      return answer;
    };
    auto c = configuration;
    // The switch follows the object, so a row that gives a reranker needs no second setting, and
    // one that gives none can't ask for a missing reranker.
    c.enableReranker = reranker != nullptr;
    const Service service(Service::Configuration::clamped(c), embedder, writer, log, e);
    // History is empty in these turns. The mode, the earlier clips and the earlier sections come
    // from the fields, so a row can change them without its own call.
    return service.search(
        message, clips, sections, {}, previousAssets, previousSections, mode,
        [this](const SearchStage& s) { stages.push_back(s.kind()); },
        [this](const std::string& t) { partials.push_back(t); });
  }
  std::vector<std::string> infos() const { return log->texts(Level::info); }
  std::vector<std::string> warnings() const { return log->texts(Level::warning); }
};

// Points the same way as the vector of surf_dawn, so that clip has cosine 1 and surf_noon 0.9.
const std::map<std::string, std::vector<float>> kSurfVector = {{"surf", {1, 0, 0, 0}}};

// Each row arranges a fresh Turn, sends one message and checks both the response and what the turn
// reported. Most checks read log lines word for word, so a change of wording in the service breaks
// rows here.
TEST(SearchTurn, EdgeCases) {
  const struct Row {
    const char* label;
    std::function<void(Turn&)> arrange;
    std::string message;
    std::function<void(const Turn&, const HybridSearchResponse&)> check;
  } rows[] = {
      {"spaces-only message", [](Turn&) {}, " \n\t ",
       [](const Turn& t, const HybridSearchResponse& r) {
         // The query comes back with its spaces, while the decision to stop is made on the trimmed
         // text.
         EXPECT_EQ(r.query, " \n\t ");
         EXPECT_EQ(r.assistantText, "Tell me the story you want to cut and I'll propose an edit plan.");
         EXPECT_TRUE(r.assets.empty());
         // No stage, no log line, no extraction and no governor limit: the blank message is
         // answered before any of that work begins, so it costs no model load.
         EXPECT_TRUE(t.stages.empty());
         EXPECT_TRUE(t.log->lines().empty());
         EXPECT_EQ(t.extractions, 0u);
         EXPECT_TRUE(t.limits.empty());
       }},
      {"clarify answers without retrieval",
       [](Turn& t) { t.answers = {R"({"query":"thanks","intent":"clarify","negative_terms":[]})"}; }, "thanks!",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_EQ(r.assistantText, Prompts::clarifierPrompt());
         // The canned text is also sent as a partial, so a caller that shows partials alone still
         // gets the answer.
         EXPECT_THAT(t.partials, ElementsAre(Prompts::clarifierPrompt()));
         EXPECT_THAT(t.stages, ElementsAre(Kind::done));
         EXPECT_THAT(t.infos(), Contains("[Chat] Routing intent=clarify agent=ClarifierAgent (no retrieval)"));
         EXPECT_TRUE(r.assets.empty());
         // Unlike a blank message, a clarify turn has gone through the extractor, and the governor
         // has set its limit of 2^31 once.
         EXPECT_THAT(t.limits, ElementsAre(2147483648));
       }},
      {"director mode over a clarify intent",
       [](Turn& t) {
         t.answers = {R"({"query":"surf","intent":"clarify","negative_terms":[]})"};
         // The mode given by the caller wins over the extracted intent; without it this row would
         // end in the clarifier text like the one above.
         t.mode = Service::TurnMode::director;
         t.writer = std::make_shared<ScriptedWriter>("## Brief\nA plan.");
       },
       "cut a surf reel",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_EQ(t.writer->calls, 1);
         // The log shows the raw message beside the extracted query and the intent after the mode
         // was applied, hence director and not clarify.
         EXPECT_THAT(t.infos(), Contains("[Chat] Query: 'cut a surf reel' → 'surf' intent=director"));
         EXPECT_THAT(t.infos(), Contains("[Chat] Routing intent=director agent=ScriptedWriter"));
         EXPECT_NE(r.assistantText, Prompts::clarifierPrompt());
       }},
      {"extractor failure with previous clips runs as director",
       [](Turn& t) {
         // With a single answer that throws, both the query extraction and the later structured
         // beats fail, and the turn must still finish.
         t.answers = {"!"};
         t.previousAssets = {t.clips[0]};
       },
       "surf at dawn",
       [](const Turn& t, const HybridSearchResponse&) {
         // A failed extraction is a warning, not an error to the caller: the raw message takes the
         // place of the extracted query, so both sides of the next log line are the same.
         EXPECT_THAT(t.warnings(), Contains("[QueryExtractor] Failed: extractor model missing; using raw query"));
         EXPECT_THAT(t.infos(), Contains("[Chat] Query: 'surf at dawn' → 'surf at dawn' intent=director"));
         // A director turn looks for beats; the structured fallback fails the same way.
         EXPECT_THAT(t.infos(), Contains("[Chat] Static beat extraction empty — running structured fallback"));
       }},
      {"a category no clip has filters all 12",
       [](Turn& t) {
         // The fixture uses bRoll, aRoll, establishing, interview and misc, so this category is
         // known to the extractor's format but matches no clip.
         t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"filters":{"categories":["BehindTheScenes"]}})"};
       },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_THAT(t.infos(), Contains("[Chat] Metadata filter: 12 → 0 assets"));
         EXPECT_TRUE(r.assets.empty());
         // With nothing left after the filter the turn does not widen the search again; it answers
         // with the plan for an empty result.
         EXPECT_EQ(r.assistantText, emptyEditPlan("surf"));
       }},
      {"an empty filter filters nothing and says nothing",
       [](Turn& t) { t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"filters":{"categories":[]}})"}; },
       "surf",
       [](const Turn& t, const HybridSearchResponse&) {
         // Reading an empty list as "none of these" would drop all 12 clips. The absent log line
         // shows that the filter step was skipped.
         EXPECT_THAT(t.infos(), Not(Contains(HasSubstr("Metadata filter"))));
       }},
      {"minimum duration: a clip without one fails 5",
       [](Turn& t) { t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"filters":{"min_duration":5}})"}; },
       "surf",
       [](const Turn& t, const HybridSearchResponse&) {
         // Market has no duration and falls out; studio, with exactly 5, has to pass for the count
         // to be 11.
         EXPECT_THAT(t.infos(), Contains("[Chat] Metadata filter: 12 → 11 assets"));
       }},
      {"minimum duration 0 passes it",
       [](Turn& t) { t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"filters":{"min_duration":0}})"}; },
       "surf",
       [](const Turn& t, const HybridSearchResponse&) {
         // The filter is still applied and logged here, unlike the empty one, but a clip without a
         // duration meets a minimum of 0.
         EXPECT_THAT(t.infos(), Contains("[Chat] Metadata filter: 12 → 12 assets"));
       }},
      {"maximum duration 60 fails it",
       [](Turn& t) { t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"filters":{"max_duration":60}})"}; },
       "surf",
       [](const Turn& t, const HybridSearchResponse&) {
         // Passing are 30, 45, 60, 10, 15, 5 and 20, so the limit itself is included. Out are 120,
         // 200, 75, 3600 and market, whose missing duration does not count as 0 against a maximum.
         EXPECT_THAT(t.infos(), Contains("[Chat] Metadata filter: 12 → 7 assets"));
       }},
      {"no embedder: keywords, the minimum-score fallback, guaranteed sections only",
       [](Turn& t) {
         // Two sections on the first clip and one on the second, all without vectors, so the three
         // can't be found by similarity.
         t.sections = {storedSection(t.clips[0], 0, "Paddle"), storedSection(t.clips[0], 5, "Ride"),
                       storedSection(t.clips[1], 0, "Noon")};
       },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_FALSE(r.usedEmbedding);
         EXPECT_THAT(names(r.assets), ElementsAre("surf_dawn.mov", "surf_noon.mov"));
         // Keyword matches alone stay below 0.3, so a strict minimum would empty the result of a
         // plain text search. The fallback keeps both clips in their ranked order and says so in a
         // warning.
         EXPECT_THAT(t.warnings(), Contains("[Chat] No candidate ≥ minimumScore (0.3) — weak/absent vector signal; "
                                            "falling back to unfiltered ranking (2 candidates)"));
         EXPECT_THAT(t.infos(), Contains("[Chat] Results: videos=2 sections=3 (embedding: false, reranker: false)"));
         ASSERT_EQ(r.sectionResults.size(), 3u);
         // Score 0 marks a section that was added because its clip is in the result, not because
         // it matched the query.
         for (const auto& s : r.sectionResults) EXPECT_EQ(s.score(), 0) << s.key();
         EXPECT_THAT(t.infos(), Contains("[Chat] Guaranteed 3 section(s) for top-5 videos"));
         EXPECT_EQ(r.assistantText, fallbackEditPlan("surf", r.assets, 220));
         // Without an embedder and a reranker their stages are not reported at all, rather than
         // reported and skipped.
         EXPECT_THAT(t.stages, ElementsAre(Kind::ranking, Kind::done));
       }},
      {"a query vector no clip can be compared with",
       [](Turn& t) { t.embedder = std::make_shared<TextEmbedder>(std::map<std::string, std::vector<float>>{{"surf", {1, 0}}}); },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         // The query did get a vector, but of two numbers against the clips' four. The flag tells
         // whether vectors took part in the ranking, not whether the query was embedded.
         EXPECT_FALSE(r.usedEmbedding);
         EXPECT_THAT(t.warnings(), Contains("[Chat] Query embedded but 0/12 assets had a usable embedding — vector "
                                            "signal absent (lightweight catalog load?); falling back to lexical ranking"));
       }},
      {"a sub-query clip enters once at 0.45",
       [](Turn& t) {
         t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"sub_queries":["lanterns","lanterns at night"]})"};
       },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         // Both sub-queries lead to the market clip, and it is counted a single time; adding it
         // twice would show as 2 here.
         EXPECT_THAT(t.infos(), Contains("[Chat] Sub-query expansion added 1 supplemental candidate(s)"));
         // The two surf clips match by keyword but stay under 0.3. Since market reaches the
         // minimum with 0.45, the fallback to unfiltered ranking does not run and they are
         // dropped.
         EXPECT_THAT(names(r.assets), ElementsAre("market.mov"));  // the only one reaching 0.3
       }},
      {"a failed reranking leaves one clip",
       [](Turn& t) {
         t.embedder = std::make_shared<TextEmbedder>(kSurfVector);
         t.reranker = std::make_shared<ScriptedReranker>();
         // Every score becomes 0, as the scripted reranker does on failure, so a filter on the
         // score alone would leave nothing.
         t.reranker->fail = true;
       },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_EQ(t.reranker->clipCalls, 1);
         // The filter keeps a floor of one clip, so a reranker that fails doesn't turn a good
         // search into an empty answer.
         EXPECT_EQ(r.assets.size(), 1u);
         EXPECT_THAT(t.infos(), Contains(HasSubstr("[Reranker] Filtered ")));
       }},
      {"the relevance cut over 1.0, 0.9, 0.5, 0.45 keeps two",
       [](Turn& t) {
         // The word "zzz" stands in no summary, tag or file name, so keywords add nothing and the
         // cosines alone order the clips.
         t.embedder = std::make_shared<TextEmbedder>(std::map<std::string, std::vector<float>>{{"zzz", {1, 0, 0, 0}}});
         t.answers = {R"({"query":"zzz","intent":"retrieve","negative_terms":[]})"};
         // Takes the minimum score out of play, so the drop from four similar clips to two is the
         // work of the relevance cut: 0.9 stays near the best score of 1.0, while 0.5 and 0.45
         // fall away.
         t.configuration.minimumScore = 0;
       },
       "zzz",
       [](const Turn&, const HybridSearchResponse& r) {
         EXPECT_TRUE(r.usedEmbedding);
         EXPECT_THAT(names(r.assets), ElementsAre("surf_dawn.mov", "surf_noon.mov"));
       }},
      {"reuse without previous clips ranks the new ones, no reranking",
       [](Turn& t) {
         t.embedder = std::make_shared<TextEmbedder>(kSurfVector);
         t.reranker = std::make_shared<ScriptedReranker>();
         t.answers = {R"({"query":"surf","intent":"retrieve","reuse_context":true,"negative_terms":[]})"};
       },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         // The reuse flag alone turns reranking off, even though a reranker is given and there is
         // nothing to reuse.
         EXPECT_EQ(t.reranker->clipCalls + t.reranker->multiCalls, 0);
         EXPECT_THAT(t.stages, Not(Contains(Kind::reranking)));
         // Without earlier clips the reuse path has nothing to return, so the turn falls back to
         // its own ranking instead of answering with an empty list.
         EXPECT_FALSE(r.assets.empty());
         EXPECT_THAT(t.infos(), Not(Contains(HasSubstr("[Chat] reuseContext=true"))));
       }},
      {"reuse with previous clips: at most 20 clips and 20 sections",
       [](Turn& t) {
         t.answers = {R"({"query":"surf","intent":"retrieve","reuse_context":true,"negative_terms":[]})"};
         // Both limits are asked for above 20, so the sizes checked below are not just these two
         // settings coming back.
         t.configuration.maxResults = 30;
         t.configuration.maxSectionResults = 30;
         // Seeds run from 100 to 124, which fits the one-byte seed and stays clear of the
         // fixture's 1 to 12.
         for (std::uint8_t i = 0; i < 25; ++i) {
           t.previousAssets.push_back(searchClip({.path = "/prev/p" + std::to_string(i) + ".mov"},
                                                 testing::fixedId(static_cast<std::uint8_t>(100 + i))));
         }
         for (int i = 0; i < 30; ++i) {
           const Segment seg{static_cast<double>(i), i + 1.0, "s" + std::to_string(i), "d", std::nullopt, std::nullopt};
           // Sections 25 to 29 wrap round to clips 0 to 4. Each has its own start, so no two share
           // both clip and start, and none is lost as a repeat before the limit is reached.
           const auto& clip = t.previousAssets[static_cast<std::size_t>(i % 25)];
           t.previousSections.emplace_back(SectionSearchResult::makeKey(clip.id(), seg), clip, seg, 0.5);
         }
       },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         // The log counts the 25 clips before the cut; the response below holds 20.
         EXPECT_THAT(t.infos(), Contains("[Chat] reuseContext=true — bypassing hybrid results, using 25 previous asset(s)"));
         EXPECT_EQ(r.assets.size(), 20u);
         EXPECT_EQ(r.sectionResults.size(), 20u);
       }},
      {"a blank negative term removes nothing",
       [](Turn& t) { t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[" ",""]})"}; },
       "surf",
       [](const Turn&, const HybridSearchResponse& r) {
         // A single space used as a search text would be found in each summary and remove both
         // clips, so blank terms have to be dropped first.
         EXPECT_THAT(names(r.assets), ElementsAre("surf_dawn.mov", "surf_noon.mov"));
       }},
      {"a negative term removes the clips that mention it",
       [](Turn& t) { t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[" NOON "]})"}; },
       "surf",
       [](const Turn&, const HybridSearchResponse& r) { EXPECT_THAT(names(r.assets), ElementsAre("surf_dawn.mov")); }},
      {"static beats empty: the structured fallback gives them",
       [](Turn& t) {
         t.mode = Service::TurnMode::director;
         // The reply has the heading of a beat sheet but no beats under it, so reading the beats
         // from the text finds none and the second extraction is needed.
         t.writer = std::make_shared<ScriptedWriter>("## Beat Sheet\nJust prose.");
         // The order matters: the first answer serves the query extraction and the second the
         // structured beats.
         t.answers = {R"({"query":"surf","intent":"director","negative_terms":[]})",
                      R"({"beats":[{"beat":"Hook","desc":"wave","ref":"surf_dawn","type":"clip"}]})"};
       },
       "cut a surf reel",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_THAT(t.infos(), Contains("[Chat] Static beat extraction empty — running structured fallback"));
         ASSERT_EQ(r.beatRefs.size(), 1u);
         // The beat keeps the name the extractor wrote, without a folder or an extension.
         EXPECT_EQ(r.beatRefs[0].ref, "surf_dawn");
         EXPECT_TRUE(r.usedLLM);
       }},
      {"a retrieve turn has no beats",
       [](Turn& t) { t.writer = std::make_shared<ScriptedWriter>("Two surf clips."); },
       "surf",
       [](const Turn& t, const HybridSearchResponse& r) {
         EXPECT_TRUE(r.beatRefs.empty());
         EXPECT_EQ(r.assistantText, "Two surf clips.");
         // One extraction means that the beat fallback was not tried; a retrieve turn should not
         // pay for a second generation.
         EXPECT_EQ(t.extractions, 1u);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // A new Turn for each row, since logs, stages and the extraction count pile up and would leak
    // into the next row.
    Turn turn;
    row.arrange(turn);
    const HybridSearchResponse response = turn.run(row.message);
    row.check(turn, response);
    // Whatever the turn did, it names only the clips it was given.
    for (const auto& clip : response.assets) {
      // Compared by id, and against the earlier clips as well, because a reuse row rightly returns
      // those.
      const bool known = std::any_of(turn.clips.begin(), turn.clips.end(), [&](const VideoAsset& c) { return c.id() == clip.id(); }) ||
                         std::any_of(turn.previousAssets.begin(), turn.previousAssets.end(),
                                     [&](const VideoAsset& c) { return c.id() == clip.id(); });
      EXPECT_TRUE(known) << clip.url;
    }
  }
}

TEST(SearchTurn, StageOrderWithEmbedderRerankerAndWriter) {
  Turn t;
  t.embedder = std::make_shared<TextEmbedder>(
      std::map<std::string, std::vector<float>>{{"surf", {1, 0, 0, 0}}, {"waves", {1, 0, 0, 0}}, {"ocean", {}}});
  // Three paraphrases are offered and two are used: "tide" must never reach the embedder. "ocean"
  // reaches it and gets an empty vector, which must not disturb the other two.
  t.answers = {R"({"query":"surf","intent":"retrieve","negative_terms":[],"paraphrases":["waves","ocean","tide"]})"};
  t.reranker = std::make_shared<ScriptedReranker>();
  // The other clips score 0 here, so these two are what the reranked result should keep.
  t.reranker->scores = {{"surf_dawn.mov", 0.9}, {"surf_noon.mov", 0.85}};
  t.writer = std::make_shared<ScriptedWriter>("Two clips.");
  t.sections = {storedSection(t.clips[0], 0, "Ride", {1, 0, 0, 0}), storedSection(t.clips[1], 2, "Paddle", {1, 0, 0, 0})};
  const auto r = t.run("surf please");
  // Reranking appears twice because clips and sections are reranked in separate steps, clips
  // first, since the sections depend on which clips were kept.
  EXPECT_THAT(t.stages, ElementsAre(Kind::embedding, Kind::reranking, Kind::reranking, Kind::ranking, Kind::thinking,
                                    Kind::done));
  // The query and the first two paraphrases; an empty vector adds nothing.
  EXPECT_THAT(t.embedder->embedded, ::testing::UnorderedElementsAre("surf", "waves", "ocean"));
  EXPECT_TRUE(r.usedEmbedding);
  EXPECT_TRUE(r.usedLLM);
  EXPECT_EQ(t.reranker->sectionCalls, 1);
  EXPECT_THAT(names(r.assets), ElementsAre("surf_dawn.mov", "surf_noon.mov"));
  // The writer gets the user's own words, not the extracted "surf", so the answer can follow how
  // the question was put.
  EXPECT_EQ(t.writer->lastQuery, "surf please");
  EXPECT_THAT(names(t.writer->lastAssets), ElementsAre("surf_dawn.mov", "surf_noon.mov"));
  ASSERT_TRUE(t.writer->lastContext);
  // The library context counts all 12 clips, not the two that were found.
  EXPECT_THAT(*t.writer->lastContext, ::testing::StartsWith("12 "));
  EXPECT_THAT(t.infos(), Contains("[Chat] Results: videos=2 sections=2 (embedding: true, reranker: true)"));
  EXPECT_THAT(t.infos(), Contains("[Chat] Reranking results"));
  EXPECT_THAT(t.infos(), Contains("[Chat] LLM thinking"));  // the writer's stages are logged too
  // One limit for the whole turn, although several models take part in it.
  EXPECT_THAT(t.limits, ElementsAre(2147483648));
  EXPECT_GE(t.clears.load(), 2);  // before and after the answer, no lease held
}

// Calls the section stage directly with prepared scores, so what it adds, merges and drops can be
// checked without running a whole turn.
TEST(SearchTurnSections, GuaranteedRepeatsAndNegativeTerms) {
  Turn t;
  const auto clips = t.clips;
  std::vector<CatalogStore::VideoSection> stored;
  // The first clip gets ten sections, more than the four a clip may add, and the next four clips
  // get exactly four: 26 in all, against a result of at most 20.
  for (int i = 0; i < 10; ++i) stored.push_back(storedSection(clips[0], i * 5.0, "a" + std::to_string(i)));
  for (std::size_t c = 1; c < 5; ++c) {
    for (int i = 0; i < 4; ++i) stored.push_back(storedSection(clips[c], i * 5.0, "b" + std::to_string(i)));
  }
  const Service service(keywordsOnly(), nullptr, nullptr, t.log);
  // The description can be left empty, so a row can put a word in the title alone.
  const auto segment = [](double start, std::string title, std::string description) {
    return Segment{start, start + 3, std::move(title), std::move(description), std::nullopt, std::nullopt};
  };
  // The key is made from the clip id and the segment, as in a real result, so the stage can
  // recognize a scored section among the stored ones.
  const auto scored = [&](const VideoAsset& clip, Segment s, double score) {
    return SectionSearchResult(SectionSearchResult::makeKey(clip.id(), s), clip, s, score);
  };
  const struct {
    const char* label;
    // Scored sections handed to the stage as if from an earlier turn. In the first row they start
    // at 100, where no stored section lies, so the 20 guaranteed ones come on top of these five
    // and the result is still held to 20.
    std::vector<SectionSearchResult> reused;
    // The clips of the result, in rank order. In the second row four are given without any scored
    // section, and the first three supply 3 × 4 = 12.
    std::vector<VideoAsset> resultClips;
    // Compared with a section's own title and description, not its clip: in the last row the
    // clip's file name and summary both mention a drone, yet the "Wide" section stays.
    std::vector<std::string> negatives;
    // The size after merging. In the third row a0 to a3 are due for the clip, a0 is already there
    // with its score, so three are added and four remain. In the fourth, two sections of one clip
    // both start at 1 and count as one.
    std::size_t want;
    std::size_t guaranteed;  // 0: no log line
  } rows[] = {
      {"five target clips give 4 each, 20 in all",
       {scored(clips[0], segment(100, "p", ""), 0.9), scored(clips[1], segment(100, "p", ""), 0.8),
        scored(clips[2], segment(100, "p", ""), 0.7), scored(clips[3], segment(100, "p", ""), 0.6),
        scored(clips[4], segment(100, "p", ""), 0.5)},
       {clips[0], clips[1], clips[2], clips[3], clips[4]}, {}, 20, 20},
      {"no positive score: the first three result clips", {}, {clips[1], clips[2], clips[3], clips[4]}, {}, 12, 12},
      {"a scored section is not added again",
       {scored(clips[0], Segment{0, 4, "a0", "scene", std::nullopt, std::nullopt}, 0.8)},
       {clips[0]}, {}, 4, 3},
      {"repeats by file and start",
       {scored(clips[5], segment(1, "x", "one"), 0.9), scored(clips[5], segment(1, "y", "two"), 0.7)},
       {clips[5]}, {}, 1, 0},
      {"negative term drone",
       {scored(clips[5], segment(1, "Drone shot over the lake", ""), 0.9), scored(clips[5], segment(9, "Wide", "aerial"), 0.8)},
       {clips[5]}, {"drone"}, 1, 0},
  };
  for (const auto& r : rows) {
    // A new logger for each row, so the check for exactly one line, or none, does not see the
    // lines of earlier rows.
    t.log = std::make_shared<RecordingLogger>();
    const Service s(keywordsOnly(), nullptr, nullptr, t.log);
    // The fields are filled by position, so a new field in the middle of the struct would shift
    // the values after it.
    Service::SectionStageInput input{{}, "q", clips, stored, clips, r.resultClips, r.negatives, false, std::nullopt};
    // The field is left unset when the row has no scored sections, since a present but empty list
    // would tell the stage to reuse nothing rather than to look for itself.
    if (!r.reused.empty()) input.reusedSections = r.reused;
    const auto sections = s.sectionStage(input, nullptr);
    EXPECT_EQ(sections.size(), r.want) << r.label;
    const auto lines = t.log->texts(Level::info);
    if (r.guaranteed == 0) {
      // When no section is added the stage writes no line at all, not one that says 0.
      EXPECT_TRUE(lines.empty()) << r.label;
    } else {
      EXPECT_THAT(lines, ElementsAre("[Chat] Guaranteed " + std::to_string(r.guaranteed) + " section(s) for top-5 videos"))
          << r.label;
    }
  }
  (void)service;
}

TEST(SearchTurnTool, DirectorySearchAndToolCalls) {
  auto log = std::make_shared<RecordingLogger>();
  std::vector<VideoAsset> many;
  // Fifteen clips match "wave", and the first three of them also match "surf". The five forest
  // clips match neither word and must not fill up the result.
  for (std::uint8_t i = 0; i < 20; ++i) {
    const std::string name = i < 15 ? "wave" + std::to_string(i) : "forest" + std::to_string(i);
    many.push_back(searchClip({.path = "/lib/" + name + ".mov",
                               .summary = i < 3 ? "wave surf" : i < 15 ? "wave" : "forest"},
                              testing::fixedId(static_cast<std::uint8_t>(i + 1))));
  }
  const Service plain(keywordsOnly(), nullptr, nullptr, log);
  // Errors and empty results come back as text and not as exceptions, because the text is what the
  // model that called the tool reads.
  EXPECT_EQ(plain.directorySearch(" \n ", many).text, "Error: empty query");
  EXPECT_EQ(plain.directorySearch("volcano", many).text, "No clips found for: volcano");
  // Fifteen clips match and ten come back. The spaces round the query are gone in both the text
  // and the log line.
  const auto found = plain.directorySearch("  wave surf  ", many);
  ASSERT_EQ(found.clips.size(), 10u);
  // The first three lead because they match both words; wave3 is the first of the twelve that tie
  // on one. The size check above must come first, since four elements are taken by iterator.
  EXPECT_THAT(names({found.clips.begin(), found.clips.begin() + 4}),
              ElementsAre("wave0.mov", "wave1.mov", "wave2.mov", "wave3.mov"));  // ties keep the given order
  EXPECT_THAT(found.text, ::testing::StartsWith("Additional clips for 'wave surf':\n- wave0.mov | "));
  // One heading and ten clip lines make eleven lines with ten breaks, so the text does not end in
  // a newline.
  EXPECT_EQ(std::count(found.text.begin(), found.text.end(), '\n'), 10);
  // One line for three searches: the empty query and the search without results write none at this
  // level. The check has to stand before the tool calls below, which use the same logger.
  EXPECT_THAT(log->texts(Level::info), ElementsAre("[Director] directorySearch('wave surf') → 10 results"));

  // A wrong tool name, a missing query and a query that is not a string give the same error text,
  // so the number 7 is not turned into "7".
  const struct {
    std::string name;
    ordered_json arguments;
    std::string want;
  } calls[] = {
      {"search_additional", {{"query", "volcano"}}, "No clips found for: volcano"},
      {"search_additional", {{"query", 7}}, "Error: unknown tool 'search_additional' or missing query argument"},
      {"search_additional", ordered_json::object(), "Error: unknown tool 'search_additional' or missing query argument"},
      {"get_scenes", {{"query", "wave"}}, "Error: unknown tool 'get_scenes' or missing query argument"},
  };
  for (const auto& c : calls) EXPECT_EQ(plain.executeTool(c.name, c.arguments, many), c.want) << c.name;

  // A clip whose only signal is a negative cosine is not returned.
  auto embedder = std::make_shared<TextEmbedder>(std::map<std::string, std::vector<float>>{{"volcano", {1, 0}}});
  // Uses the application's values with embeddings left on, because the word "volcano" appears in
  // neither clip and the vector is the one signal.
  const Service withVectors(Service::Configuration::application(), embedder, nullptr, log);
  // The cosines with {1, 0} are -1 for the first and 1 / √1.04 ≈ 0.98 for the second.
  const std::vector<VideoAsset> vectors = {searchClip({.path = "/lib/away.mov", .embedding = {-1, 0}}),
                                           searchClip({.path = "/lib/near.mov", .embedding = {1, 0.2f}})};
  EXPECT_THAT(names(withVectors.directorySearch("volcano", vectors).clips), ElementsAre("near.mov"));
}

// The real answer model, keeping every chat it is given.
class RecordingModel final : public SearchLLMResponder::Model {
 public:
  // The list and the mutex are held by reference because the test reads them after the models are
  // gone; both must outlive this object.
  RecordingModel(std::shared_ptr<Model> inner, std::vector<std::string>& chats, std::mutex& mutex)
      : inner_(std::move(inner)), chats_(chats), mutex_(mutex) {}
  // Passed on without a record: counting tokens is not giving the model a chat, and trial prompts
  // that are measured and then shortened would otherwise show up in the list.
  std::size_t tokenCount(const lm::UserInput& input) override { return inner_->tokenCount(input); }
  void generate(const lm::UserInput& input, const lm::GenerateParameters& parameters,
                const lm::GenerationEventCallback& onEvent, std::stop_token stop) override {
    {
      // The lock ends with this block, before the generation starts, so a long answer does not
      // block another thread that wants to record its chat.
      std::lock_guard lock(mutex_);
      chats_.push_back(input.messages.dump());
    }
    inner_->generate(input, parameters, onEvent, stop);
  }

 private:
  std::shared_ptr<Model> inner_;
  std::vector<std::string>& chats_;
  std::mutex& mutex_;
};

// The whole turn over a catalog file, with the real extractor and answer writers on the tiny
// Gemma 4 VLM and the service's own embedder on the tiny Qwen3 embedding checkpoint, served by a
// loopback hub. Clip and scene vectors were written by a description service as the pipeline's
// embedding stage writes them. Random weights write no usable JSON and no plan, and the turn
// still answers from the catalog it was given.
TEST(SearchTurnProduct, RealModelsOverACatalogFile) {
  lm::testing::TempFolder models;
  lm::testing::writeTinyVlm(models / "vlm");
  lm::testing::writeTinyEmbeddingModel(models / "embedder");
  testing::ServedModels served;
  served.serve("tiny/writer", models.path() / "vlm");
  // The hub reads from the folder of the models, and the services below keep pointers and
  // callbacks into served, so both are declared first and destroyed last.
  served.serve("tiny/embedder", models.path() / "embedder");

  auto c = Service::Configuration::application();
  // The writer and the extractor name the same model on purpose: the load count at the end shows
  // that they share one copy.
  c.responderConfiguration.modelIdentifier = "tiny/writer";
  // Random weights may never write an end token, so a small limit keeps the generations short.
  c.responderConfiguration.maxGeneratedTokens = 24;
  c.queryExtractorModelIdentifier = "tiny/writer";
  c.embeddingConfiguration.modelIdentifier = "tiny/writer";
  c.embeddingConfiguration.embeddingModelIdentifier = "tiny/embedder";
  auto log = std::make_shared<RecordingLogger>();
  MLXResourceGovernor governor(MLXResourceGovernor::Policy{}, [](std::int64_t) {}, [] {});
  Service::Environment e;
  e.loader = &served.loader();
  e.makeDownloader = [&served] { return served.downloader(); };
  e.governor = &governor;
  // No embedder is passed in, so the service has to make its own from the configuration; the next
  // line stops the test if it did not.
  const Service service(c, nullptr, nullptr, log, e);
  ASSERT_TRUE(service.embedder() && service.embedder()->isOnDevice());

  // The catalog: every clip with an opening scene; the target also with a shoreline scene whose
  // words no other text shares.
  MLXDescriptionService::Environment de;
  de.visionLoader = &served.loader();
  de.makeDownloader = [&served] { return served.downloader(); };
  // A separate service writes the vectors, as it would be when the catalog is described long
  // before it is searched. It loads its own embedding model, which is one of the two loads counted
  // at the end.
  MLXDescriptionService documents(c.embeddingConfiguration, log, nullptr, de);
  const std::size_t targetIndex = 5;  // "Drone flight over a lake"
  lm::testing::TempFolder folder;
  {
    // The writing store is closed at the end of this block, so the search below works on what was
    // saved to the file and not on what was left in memory.
    CatalogStore store(folder / "catalog.sqlite3", log,
                       CatalogStore::Options{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER});
    auto clips = fixtureClips();
    for (std::size_t i = 0; i < clips.size(); ++i) {
      auto& insights = clips[i].insights;
      // Replaces the four-number vector of the fixture; the query will be embedded by the same
      // model, and vectors of another length could not be compared with it.
      insights.embedding = documents.generateDocumentEmbedding(insights.summary);
      ASSERT_FALSE(insights.embedding.empty());
      // The opening scene is the same in all 12 clips, so it gives none of them an advantage.
      insights.scenes = {Segment{0, 4, "Opening", "The clip begins", std::nullopt, std::nullopt}};
      if (i == targetIndex) insights.scenes.push_back({6, 10, "Shoreline", "Reeds bend along the shoreline below",
                                                       std::nullopt, std::nullopt});
      for (auto& scene : insights.scenes) scene.embedding = documents.generateDocumentEmbedding(scene.description);
      store.upsert(clips[i]);
    }
  }
  const CatalogStore store(folder / "catalog.sqlite3", log,
                           CatalogStore::Options{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER});
  const std::vector<VideoAsset> clips = store.allAssetsForSearch();
  const std::vector<CatalogStore::VideoSection> stored = store.allSections();
  ASSERT_EQ(clips.size(), 12u);
  // Twelve opening scenes and the one shoreline scene.
  ASSERT_EQ(stored.size(), 13u);
  // Searched by summary, so the test doesn't depend on the order in which the store returns its
  // clips.
  const auto target = std::find_if(clips.begin(), clips.end(), [](const VideoAsset& a) {
    return a.insights.summary == "Drone flight over a lake";
  });
  ASSERT_NE(target, clips.end());
  // Joins the target's summary and the words of its second scene, so both its clip vector and its
  // scene vector should be close. The extractor gives no usable JSON here, so this text is also
  // what gets embedded.
  const std::string message = target->insights.summary + ". Reeds bend along the shoreline below";

  for (const auto mode : {Service::TurnMode::byIntent, Service::TurnMode::director}) {
    std::vector<Kind> stages;
    const auto r = service.search(message, clips, stored, {}, {}, {}, mode,
                                  [&](const SearchStage& st) { stages.push_back(st.kind()); }, nullptr);
    EXPECT_TRUE(r.usedEmbedding);
    ASSERT_FALSE(r.assets.empty());
    // With random weights the vectors carry no meaning, but equal words still give near vectors,
    // which is enough to put the target first in both modes.
    EXPECT_EQ(r.assets.front().id(), target->id()) << urlLastPathComponent(r.assets.front().url);
    EXPECT_FALSE(r.assistantText.empty());
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), Kind::embedding);
    EXPECT_EQ(stages.back(), Kind::done);
    const bool sceneShown = std::any_of(r.sectionResults.begin(), r.sectionResults.end(), [&](const SectionSearchResult& s) {
      // A score above 0 is needed: a guaranteed section has 0, so the scene must have been found
      // by its vector and not just added along with its clip.
      return s.asset().id() == target->id() && s.segment().start == 6 && s.score() > 0;
    });
    EXPECT_TRUE(sceneShown);
    const auto inCatalog = [&](const VideoAsset& clip) {
      return std::any_of(clips.begin(), clips.end(), [&](const VideoAsset& k) { return k.id() == clip.id(); });
    };
    for (const auto& clip : r.assets) EXPECT_TRUE(inCatalog(clip)) << clip.url;
    for (const auto& s : r.sectionResults) {
      EXPECT_TRUE(inCatalog(s.asset())) << s.key();
      // Matched by clip and start, so a section that mixes one clip with the scene of another
      // would fail.
      EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const CatalogStore::VideoSection& k) {
        return k.videoId == s.asset().id() && k.start == s.segment().start;
      })) << s.key();
    }
  }
  // The chats the real writer is given hold this turn's clips only: a clip of an earlier turn
  // that is not among the clips given is never named, although its summary matches as well.
  std::vector<std::string> chats;
  std::mutex chatsMutex;
  SearchLLMResponder::Environment we;
  we.loader = &served.loader();
  we.makeDownloader = [&served] { return served.downloader(); };
  // Built before openModel is set, so this responder opens the real model itself. The wrapper
  // below asks it for that model; if it used the wrapper too, it would be asking itself.
  const SearchLLMResponder runtime(c.responderConfiguration, log, SearchLLMResponder::Mode::director, we);
  we.openModel = [&](std::stop_token stop) {
    return std::make_shared<RecordingModel>(runtime.sharedModel(stop), chats, chatsMutex);
  };
  // Takes over the embedder of the first service, so the embedding model is not loaded a third
  // time.
  const Service recorded(c, service.embedder(),
                         std::make_shared<SearchLLMResponder>(c.responderConfiguration, log,
                                                              SearchLLMResponder::Mode::director, we),
                         log, e);
  // Has the summary and the vector of the target, so it would rank just as well; the path and the
  // id are what set it apart. If it stays out, that is because it is not among the given clips,
  // not because it matched badly.
  const VideoAsset outsider = searchClip({.path = "/elsewhere/outsider.mov", .summary = target->insights.summary,
                                          .embedding = target->insights.embedding},
                                         testing::fixedId(200));
  // The outsider goes in as an earlier turn's result, the one way it could reach the writer's
  // chat.
  const auto r = recorded.search(message, clips, stored, {}, {outsider}, {}, Service::TurnMode::director, nullptr,
                                 nullptr);
  ASSERT_FALSE(chats.empty());
  // Shows that the chats do name clips, so the absence of the outsider in the next check means
  // something.
  EXPECT_THAT(chats.front(), HasSubstr("drone_lake"));
  for (const auto& chat : chats) EXPECT_THAT(chat, Not(HasSubstr("outsider")));
  for (const auto& clip : r.assets) EXPECT_NE(clip.id(), outsider.id());

  // Loaded once for the extractor and both writers; the embedding model once for every query.
  std::size_t loads = 0;
  // Either component may be the first to load the shared model, and each has its own wording, so
  // both beginnings are counted together.
  for (const auto& line : log->texts(Level::info)) loads += line.starts_with("Loading search LLM (") || line.starts_with("[QueryExtractor] Loading");
  EXPECT_EQ(loads, 1u);
  std::size_t embeddingLoads = 0;
  for (const auto& line : log->texts(Level::info)) embeddingLoads += line == "Loading embedding model (tiny/embedder)";
  EXPECT_EQ(embeddingLoads, 2u);  // the catalog's writer and the search's own
}

}  // namespace
}  // namespace vantorel::catalogkit
