/*
 * Checks the library overview and the similar-clip search, first on hand-made numbers and then on
 * a real store. The overview's rendering is tested as a plain function of statistics and a time
 * zone, and the tool is then run over the sample catalog. Similar-clip search passes through gates
 * in a fixed order: enough clips must have embeddings, the reference must resolve, and that clip
 * must have a vector of its own. After that the neighbours are ranked by cosine, cut to the limit
 * and returned both as text and as a payload.
 */
#include "catalogkit/agenttools/catalog_overview_tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/search/hybrid_scoring.h"

namespace vantorel::catalogkit {
namespace {

using testing::ToolCatalog;
using testing::ToolClip;

const std::string kDash = "\xE2\x80\x94";
const std::string kEn = "\xE2\x80\x93";

// Builds a fresh tool for each call and runs it through the type-erased wrapper, so the JSON
// arguments are decoded as they would be for an agent.
template <typename Tool>
agent::ToolResponse call(const std::shared_ptr<CatalogToolServices>& services, const std::string& arguments) {
  const agent::AnyAgentTool tool(Tool{services});
  return tool.run(arguments, agent::ToolContext{}, {});
}

// The parse result is dereferenced unchecked, so the text must be a valid ISO 8601 time.
TimePoint at(const char* iso) { return *dates::parseIso8601(iso); }

TEST(CatalogOverviewToolTest, Render) {
  using Stats = CatalogStore::CatalogOverviewStats;
  struct Row {
    Stats stats;
    std::string zone;
    std::string text;
  };
  // Categories are ordered by count, and equal counts by name: Interview 5, then A-Roll 3 before
  // B-Roll 3. The length 750 s shows as 12m30s. A line that lacks one of its two bounds is dropped
  // whole, as in the last two rows, and so is the category line when there are no categories.
  const std::vector<Row> rows = {
      {Stats{}, "", "The library is empty " + kDash + " no clips have been imported yet."},
      {Stats{1, {{"B-Roll", 1}}, 45.0, 45.0, at("2025-03-10T12:00:00Z"), at("2025-03-10T12:00:00Z")}, "UTC",
       "Catalog: 1 clip.\nBy category: B-Roll 1.\nClip length: 45s" + kEn + "45s.\nIndexed: Mar 2025" + kEn +
           "Mar 2025."},
      {Stats{11, {{"A-Roll", 3}, {"B-Roll", 3}, {"Interview", 5}}, 4.0, 750.0, at("2025-03-01T02:00:00Z"),
             at("2025-06-30T23:30:00Z")},
       "UTC",
       "Catalog: 11 clips.\nBy category: Interview 5, A-Roll 3, B-Roll 3.\nClip length: 4s" + kEn +
           "12m30s.\nIndexed: Mar 2025" + kEn + "Jun 2025."},
      // The user's zone decides the month: 02:00 UTC on 1 March is still February in California.
      {Stats{2, {}, 4.0, std::nullopt, at("2025-03-01T02:00:00Z"), at("2025-06-30T23:30:00Z")},
       "America/Los_Angeles", "Catalog: 2 clips.\nIndexed: Feb 2025" + kEn + "Jun 2025."},
      {Stats{2, {}, std::nullopt, 9.0, std::nullopt, at("2025-06-30T23:30:00Z")}, "Asia/Tokyo", "Catalog: 2 clips."},
  };
  for (const Row& row : rows) EXPECT_EQ(GetCatalogOverviewTool::render(row.stats, row.zone), row.text);
}

TEST(CatalogOverviewToolTest, RunOverTheStore) {
  ToolCatalog catalog;
  const auto r = call<GetCatalogOverviewTool>(catalog.services(), "{}");
  // The four categories with one clip follow in name order. The longest length stays in minutes,
  // 62m5s for 3725 s, and does not turn into hours.
  EXPECT_EQ(r.modelText, "Catalog: 6 clips.\nBy category: Establishing 2, A-Roll 1, B-Roll 1, BehindTheScenes 1, "
                         "Interview 1.\nClip length: 45s" + kEn + "62m5s.\nIndexed: Mar 2025" + kEn + "Mar 2025.");
  EXPECT_FALSE(r.uiPayload);
  // Null services are enough here, because the tool's description is read and the tool is not run.
  const agent::AnyAgentTool tool(GetCatalogOverviewTool{nullptr});
  EXPECT_EQ(agent::orderedJsonText(tool.spec.parameters.toJson()), R"({"type":"object"})");
}

// A library of `total` clips of which the first `embedded` carry a vector.
std::vector<ToolClip> coverage(int embedded, int total) {
  std::vector<ToolClip> out;
  for (int i = 0; i < total; ++i) {
    ToolClip c{"/f/K" + std::to_string(i) + ".mov", "clip " + std::to_string(i)};
    // The leading 1 keeps the vector's length above zero even for clip 0, so its cosine is
    // defined.
    if (i < embedded) c.embedding = {1, static_cast<float>(i), 0};
    out.push_back(c);
  }
  return out;
}

TEST(FindSimilarToolTest, CoverageComesFirst) {
  struct Row {
    int embedded, total;
    std::string text;  // empty: coverage passes
  };
  // The counts end inside an open bracket, such as "4 of 10 clips (40", and the text added here
  // closes it with the percent sign.
  auto refused = [](const std::string& counts) {
    return "Similarity search is unavailable: only " + counts + "%) have embeddings, so results would be unreliable. "
           "Do not retry find_similar now " + kDash + " use search_footage instead, and suggest the user let indexing "
           "finish.";
  };
  // Half is enough: 5 of 10 passes and 4 of 10 is refused. The share shown is rounded, so 1 of 3
  // reads 33.
  const std::vector<Row> rows = {
      {0, 0, "The library is empty " + kDash + " no clips to compare against."},
      {4, 10, refused("4 of 10 clips (40")},
      {5, 10, ""},
      {1, 3, refused("1 of 3 clips (33")},
      {2, 3, ""},
      {1, 8, refused("1 of 8 clips (13")},  // 12.5 rounds away from zero
      {0, 2, refused("0 of 2 clips (0")},
  };
  for (const Row& row : rows) {
    ToolCatalog catalog(coverage(row.embedded, row.total));
    // The reference matches no clip, so a not-found answer proves that the coverage gate was
    // passed, and a refusal proves that it is asked first.
    const auto r = call<FindSimilarTool>(catalog.services(), R"({"clip_ref":"nowhere"})");
    EXPECT_EQ(r.modelText, row.text.empty() ? ClipRefFormat::notFoundMessage("nowhere") : row.text)
        << row.embedded << "/" << row.total;
    EXPECT_FALSE(r.uiPayload);
  }
}

TEST(FindSimilarToolTest, RunsOverTheStore) {
  ToolCatalog catalog;
  const auto services = catalog.services();
  struct Row {
    std::string arguments;
    std::vector<std::string> text;
  };
  const std::string beach = "C0001#3b7e0c11 [2m5s] (Establishing) " + kDash + " Wide beach at dawn with surfers";
  // Limits of 0 and -3 are raised to 1. A ref is echoed in display form: the short prefix 9f1c
  // grows to 9f1c22ab because two clips share the stem C0001, while GX010286 stays plain. When
  // nothing matches, the message names the stem without its id part.
  const std::vector<Row> rows = {
      {R"({"clip_ref":" GX010286 ","limit":0})", {"1 clip similar to GX010286:", "1. " + beach}},
      {R"({"clip_ref":"GX010286","limit":-3})", {"1 clip similar to GX010286:", "1. " + beach}},
      {R"({"clip_ref":"C0001#9f1c","limit":1})", {"1 clip similar to C0001#9f1c22ab:", "1. " + beach}},
      {R"({"clip_ref":"IMG_0042"})",
       {"IMG_0042 has no embedding yet (still indexing), so its neighbors can't be computed. Try search_footage "
        "instead."}},
      {R"({"clip_ref":"C9999#ab12cd34"})", {ClipRefFormat::notFoundMessage("C9999")}},
  };
  for (const Row& row : rows) {
    const auto r = call<FindSimilarTool>(services, row.arguments);
    std::vector<std::string> lines;
    std::string line;
    // The added newline flushes the last line, which would otherwise stay in the buffer and be
    // lost.
    for (char c : r.modelText + "\n") {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    EXPECT_EQ(lines, row.text) << row.arguments;
  }

  // Absent limit: up to 8, the clip itself removed, scores are cosines raised to 0.
  const auto all = call<FindSimilarTool>(services, R"({"clip_ref":"C0001"})");
  EXPECT_TRUE(all.modelText.starts_with("4 clips similar to C0001#9f1c22ab:\n1. " + beach)) << all.modelText;
  const auto payload = all.uiPayload->decode<ClipListPayload>();
  ASSERT_EQ(payload.clips.size(), 4u);
  EXPECT_EQ(payload.droppedCount, 0);
  EXPECT_EQ(payload.clips[0].stem, "C0001");
  // The cosine of a pair such as (1, 0, 0) and (0.9, 0.1, 0): the second has length sqrt(0.81 +
  // 0.01), which gives about 0.994.
  EXPECT_NEAR(payload.clips[0].score, 0.9 / std::sqrt(0.82), 1e-6);
  for (const auto& c : payload.clips) EXPECT_NE(c.id, "9F1C22AB-0000-4000-8000-000000000001");

  // The main window's lightweight clips carry no vectors: nothing to compare.
  EXPECT_EQ(call<FindSimilarTool>(catalog.services({}, true), R"({"clip_ref":"GX010286"})").modelText,
            "GX010286 has no embedding yet (still indexing), so its neighbors can't be computed. Try search_footage "
            "instead.");
}

TEST(FindSimilarToolTest, LimitsAndScoresOverALargerLibrary) {
  std::vector<ToolClip> specs;
  for (int i = 0; i < 40; ++i) {
    ToolClip c{"/f/N" + std::to_string(i) + ".mov", "n"};
    // Each clip is turned 0.08 rad further from N0, so similarity falls as the number rises. From
    // N20 on the angle passes a right angle (1.6 against about 1.571) and the cosine is negative;
    // N39 at 3.12 points almost the opposite way.
    const float angle = static_cast<float>(i) * 0.08F;
    c.embedding = {std::cos(angle), std::sin(angle), i == 39 ? 0.0F : 0.01F};
    specs.push_back(c);
  }
  // Two values where the others have three, so its vector cannot be compared with N0's like for
  // like. The expected counts and nearest clip must hold with it in the library.
  specs.push_back(ToolClip{"/f/Short.mov", "other length", VideoAsset::Category::bRoll, {}, {}, {}, {1, 0}});
  ToolCatalog catalog(specs);
  const auto services = catalog.services();
  // No limit means 8, and 100 is cut to 25. The library is large enough that these numbers come
  // from the limit and not from a shortage of clips.
  for (const auto& [limit, shown] : std::vector<std::pair<std::string, std::size_t>>{
           {"", 8}, {R"(,"limit":100)", 25}, {R"(,"limit":0)", 1}, {R"(,"limit":25)", 25}}) {
    const auto r = call<FindSimilarTool>(services, R"({"clip_ref":"N0")" + limit + "}");
    const auto payload = r.uiPayload->decode<ClipListPayload>();
    EXPECT_EQ(payload.clips.size(), shown) << limit;
    EXPECT_EQ(payload.clips.at(0).stem, "N1") << limit;  // nearest first, N0 itself removed
    for (const auto& c : payload.clips) EXPECT_GE(c.score, 0) << c.stem;
  }
  // Far neighbours point away from N0: their cosine is negative and shows as 0.
  const auto far = call<FindSimilarTool>(services, R"({"clip_ref":"N0","limit":25})").uiPayload->decode<ClipListPayload>();
  EXPECT_EQ(far.clips.back().score, 0.0);
}

}  // namespace
}  // namespace vantorel::catalogkit
