// The catalog tools through the agent's tool executor, with arguments as a model writes them, on a
// real catalog file and a tiny generated Qwen3 embedding model as the query embedder: a search
// whose references feed get_scenes and find_similar.

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "agentkit/tool_executor.h"
#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/agenttools/catalog_overview_tools.h"
#include "catalogkit/agenttools/get_scenes_tool.h"
#include "catalogkit/agenttools/search_footage_tool.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "platform/lm/embedding/embedding_model.h"
#include "tiny_model.h"

namespace vantorel::catalogkit {
namespace {

namespace fs = std::filesystem;
using testing::ToolCatalog;
using testing::ToolClip;

// A Qwen3 checkpoint with random weights, last-token pooling and the Qwen3-style test tokenizer.
std::shared_ptr<lm::EmbeddingModel> tinyEmbeddingModel(const fs::path& dir) {
  // Writes everything the loader reads into the given folder and then loads it. The folder must
  // not hold the tokenizer files yet, because copy_file throws when its target exists.
  lm::testing::TinyModelOptions options;
  options.vocabSize = 768;  // above the tokenizer's ids
  lm::testing::writeTinyModel(dir, options);
  const fs::path tokenizer = fs::path(VANTOREL_SOURCE_DIR) / "tests/platform/lm/data/qwen3_style";
  fs::copy_file(tokenizer / "tokenizer.json", dir / "tokenizer.json");
  fs::copy_file(tokenizer / "tokenizer_config.json", dir / "tokenizer_config.json");
  fs::create_directories(dir / "1_Pooling");
  // The pooling dimension is taken from the model's own hidden size, so the two agree if the
  // options change.
  lm::testing::writeJson(dir / "1_Pooling" / "config.json",
                         {{"word_embedding_dimension", options.hiddenSize}, {"pooling_mode_lasttoken", true}});
  // The stages in the order they apply: transformer, pooling of the last token, then
  // normalisation. The second path must match the folder made above.
  lm::testing::writeJson(
      dir / "modules.json",
      nlohmann::json::array(
          {{{"idx", 0}, {"name", "0"}, {"path", ""}, {"type", "sentence_transformers.models.Transformer"}},
           {{"idx", 1}, {"name", "1"}, {"path", "1_Pooling"}, {"type", "sentence_transformers.models.Pooling"}},
           {{"idx", 2}, {"name", "2"}, {"path", "2_Normalize"}, {"type", "sentence_transformers.models.Normalize"}}}));
  return std::shared_ptr<lm::EmbeddingModel>(lm::EmbeddingModel::load(dir));
}

class CatalogToolsEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: the loop below already calls embed, which uses the model.
    model_ = tinyEmbeddingModel(models_.path() / "embedder");
    // The clips' vectors come from the same model, as the pipeline stores them; clip 3 has none.
    std::vector<ToolClip> specs = testing::sixClips();
    for (ToolClip& spec : specs) {
      // Replaces the sample vectors with real ones made from the summary. An empty vector stays
      // empty, which keeps the clip that has not been embedded.
      if (!spec.embedding.empty()) spec.embedding = embed(spec.summary);
    }
    catalog_ = std::make_unique<ToolCatalog>(specs);
    // Queries are embedded with a "query: " prefix that the summaries do not get, so the test has
    // to add the same prefix to arrive at the same vector. The counter sits here and not in embed,
    // so vectors the test computes itself are not counted.
    services_ = catalog_->services([this](const std::string& text, std::stop_token) {
      ++queries_;
      return embed("query: " + text);
    });
    registry_.registerTool(agent::AnyAgentTool(SearchFootageTool{services_}));
    registry_.registerTool(agent::AnyAgentTool(GetScenesTool{services_}));
    registry_.registerTool(agent::AnyAgentTool(GetCatalogOverviewTool{services_}));
    registry_.registerTool(agent::AnyAgentTool(FindSimilarTool{services_}));
  }

  std::vector<float> embed(const std::string& text) {
    std::lock_guard lock(modelMutex_);  // one computation at a time
    return model_->embedTexts({text}, {}).at(0);
  }

  // Runs the calls as one batch, with ids call_0, call_1 and so on. Events are discarded, and the
  // tests read the results by the position of the call.
  std::vector<agent::ExecutedToolResult> run(const std::vector<std::pair<std::string, std::string>>& calls) {
    std::vector<agent::ParsedToolCall> parsed;
    for (const auto& [name, arguments] : calls) {
      parsed.push_back({"call_" + std::to_string(parsed.size()), name, arguments, false, false, std::nullopt});
    }
    const agent::ToolExecutor executor{3};
    return executor.execute(parsed, registry_, agent::ToolContext{}, nullptr, [](const agent::AgentEvent::Payload&) {});
  }

  // Members are destroyed in reverse order, so the tools and services, whose callback uses this
  // fixture, go before the model and the mutex, and the folder object goes last.
  lm::testing::TempFolder models_;
  std::shared_ptr<lm::EmbeddingModel> model_;
  std::mutex modelMutex_;
  std::atomic<int> queries_{0};
  std::unique_ptr<ToolCatalog> catalog_;
  std::shared_ptr<CatalogToolServices> services_;
  agent::ToolRegistry registry_;
};

// The references of a listing's lines: "1. <ref> [".
std::vector<std::string> refsOf(const std::string& text) {
  // For a line such as "1. C0001#3b7e0c11 [2m5s]" this takes the text between the number and the
  // bracket. It relies on refs containing no blanks; a stem with a space would not match.
  std::vector<std::string> refs;
  const std::regex line(R"((?:^|\n)\d+\. (\S+) \[)");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) refs.push_back((*it)[1]);
  return refs;
}

TEST_F(CatalogToolsEndToEndTest, SearchFeedsScenesAndSimilarClips) {
  ASSERT_EQ(model_->dimension(), 64);
  const std::string query = "surfer riding a wave";
  // The blanks around the query are deliberate: the heading checked below shows it trimmed, and
  // the ranking computed from the trimmed text must give the same scores.
  const auto search = run({{"search_footage", R"({"query": "  surfer riding a wave ", "limit": 3})"}});
  ASSERT_EQ(search.size(), 1u);
  const auto& found = search[0].event;
  ASSERT_FALSE(found.isError) << found.modelText;
  EXPECT_EQ(queries_.load(), 1);

  // The order is the fused ranking of the model's query vector over the stored clips.
  const auto stored = catalog_->inOrder(catalog_->store->allAssets());
  // Repeats the ranking outside the tool with the same trimmed query, vector, clips and weights.
  // The scores are compared almost exactly below, so a change to any of these inputs in the tool
  // must be made here too.
  const auto expected = HybridScoring::rank(query, embed("query: " + query), HybridScoring::QuerySpace::local, stored,
                                            0.15, 0.65);
  ASSERT_GE(expected.size(), 3u);
  const auto payload = found.uiPayload->decode<ClipListPayload>();
  ASSERT_EQ(payload.clips.size(), 3u);
  // Counts what was ranked but not shown: with five ranked clips and a limit of 3 it would be 2.
  EXPECT_EQ(payload.droppedCount, static_cast<std::int64_t>(expected.size() - 3));
  // Stems used by more than one clip. Their refs need an id part to be unambiguous, so the
  // expected refs depend on the whole stored list and not just on the three hits.
  const auto duplicates = ClipRefFormat::duplicateStems(stored);
  std::vector<std::string> expectedRefs;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(payload.clips[i].id, expected[i].first.id().toString());
    EXPECT_EQ(payload.clips[i].stem, ClipRefFormat::stem(expected[i].first));
    EXPECT_DOUBLE_EQ(payload.clips[i].score, expected[i].second);
    expectedRefs.push_back(ClipRefFormat::displayRef(expected[i].first, duplicates));
  }
  const auto refs = refsOf(found.modelText);
  EXPECT_EQ(refs, expectedRefs) << found.modelText;
  EXPECT_TRUE(found.modelText.starts_with("3 results for \"surfer riding a wave\":\n")) << found.modelText;

  // The model copies the refs into two calls that run together.
  std::string list;
  for (const auto& r : refs) list += (list.empty() ? "\"" : ", \"") + r + "\"";
  // One batch mixes two calls built from the search's refs, a call without arguments and a search
  // that lacks its query. The last must fail in its own result and leave the other three
  // untouched.
  const auto next = run({{"get_scenes", "{\"clip_refs\": [" + list + "]}"},
                         {"find_similar", "{\"clip_ref\": \"" + refs[0] + "\", \"limit\": 4}"},
                         {"get_catalog_overview", "{}"},
                         {"search_footage", R"({"limit": 3})"}});
  ASSERT_EQ(next.size(), 4u);

  const auto& scenes = next[0].event;
  EXPECT_FALSE(scenes.isError);
  for (const auto& r : refs) EXPECT_NE(scenes.modelText.find(r), std::string::npos) << r;
  // The surfing clip leads the search and has section rows: the payload names it by its plain stem.
  ASSERT_TRUE(scenes.uiPayload) << scenes.modelText;
  const auto scenePayload = scenes.uiPayload->decode<SceneListPayload>();
  ASSERT_FALSE(scenePayload.scenes.empty());
  EXPECT_EQ(scenePayload.clipStem.find('#'), std::string::npos);
  for (const auto& s : scenePayload.scenes) {
    EXPECT_NE(scenes.modelText.find(s.sceneRef + " \xE2\x80\x94 " + s.title + ": "), std::string::npos);
    // The round trip that matters to a model: a scene ref copied from the answer must resolve,
    // time range included, to the clip whose id the payload gives.
    const VideoAsset* clip = ClipRefFormat::resolve(s.sceneRef, stored);
    ASSERT_NE(clip, nullptr) << s.sceneRef;
    EXPECT_EQ(clip->id().toString(), s.assetID);
  }

  const auto& similar = next[1].event;
  EXPECT_FALSE(similar.isError) << similar.modelText;
  // Found again through the printed ref, so the checks below compare against the clip that the
  // text really names.
  const VideoAsset* source = ClipRefFormat::resolve(refs[0], stored);
  ASSERT_NE(source, nullptr);
  const auto neighbours = similar.uiPayload->decode<ClipListPayload>();
  ASSERT_EQ(neighbours.clips.size(), 4u);  // five clips with vectors, the clip itself removed
  EXPECT_TRUE(similar.modelText.starts_with("4 clips similar to " + refs[0] + ":\n")) << similar.modelText;
  for (const auto& n : neighbours.clips) {
    EXPECT_NE(n.id, source->id().toString());
    const auto clip = std::find_if(stored.begin(), stored.end(), [&](const VideoAsset& c) { return c.id().toString() == n.id; });
    ASSERT_NE(clip, stored.end());
    // The score is the plain cosine of the two stored vectors, with negative values raised to 0;
    // no text score is mixed in as in the search.
    EXPECT_DOUBLE_EQ(n.score, std::max(0.0, HybridScoring::cosineSimilarity(source->insights.embedding,
                                                                            clip->insights.embedding)));
  }
  EXPECT_TRUE(next[2].event.modelText.starts_with("Catalog: 6 clips.\n"));
  EXPECT_TRUE(next[3].event.isError);
  EXPECT_TRUE(next[3].event.modelText.starts_with("Invalid arguments for search_footage: ")) << next[3].event.modelText;
  // Unchanged since the first search: find_similar works from the stored vector, and the search
  // without a query is refused before anything is embedded.
  EXPECT_EQ(queries_.load(), 1);  // only the search embeds
}

}  // namespace
}  // namespace vantorel::catalogkit
