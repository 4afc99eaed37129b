/*
 * Runs the get_scenes tool the way the agent loop would, from raw JSON argument text to a finished
 * response, and checks both halves of the result. The model's half is compared word for word,
 * because the wording, numbering and blank lines are what the model reads. The UI's half is an
 * optional scene list, decoded and compared by its fields. The fixture catalog supplies the clips,
 * and later tests replace its contents, drop a table or swap in a failing loader to reach the edge
 * cases.
 */
#include "catalogkit/agenttools/get_scenes_tool.h"

#include <gtest/gtest.h>

#include "catalogkit/agenttools/agenttools_fixture.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using testing::ToolCatalog;

const std::string kDash = "\xE2\x80\x94";
const std::string kNoRefs =
    "No clip_refs given. Pass the exact stems from search_footage results, e.g. [\"C1636\", \"C2705\"].";

// The name quoted back is the cleaned reference, not the raw argument: "C9999:00:10-00:20" and
// "C9999#ab12cd34" are both reported as C9999. A file extension stays, so "C0001.MP4" is reported
// in full.
std::string notFound(const std::string& base) {
  return "No clip named \"" + base + "\" in the library. Clip refs come from search_footage results " + kDash +
         " use the exact stem.";
}

// Wraps a new tool for each call, so only the services carry state from one call to the next.
// Exceptions pass through to the caller, which the failing loader test relies on.
agent::ToolResponse call(const std::shared_ptr<CatalogToolServices>& services, const std::string& arguments) {
  const agent::AnyAgentTool tool(GetScenesTool{services});
  return tool.run(arguments, agent::ToolContext{}, {});
}

// A bare "C0001" resolves to the clip whose full id ends in 9f1c22ab, and every scene reference
// carries that id. The stored description has a line break after "out", shown here as a space so
// that each scene stays on one line.
const std::string kFirstC0001 = "Scenes in C0001#9f1c22ab:\n1. C0001#9f1c22ab:00:00-00:12 " + kDash +
                                " Paddle: Paddling out through foam\n2. C0001#9f1c22ab:00:12-00:31 " + kDash +
                                " Ride: The surfer drops in";
const std::string kGopro = "Scenes in GX010286:\n1. GX010286:00:00-00:05 " + kDash + " Start: Rolling in\n" +
                           "2. GX010286:00:05-00:09 " + kDash + " Jump: Bike in the air";

TEST(GetScenesToolTest, SpecAndLenientArguments) {
  // Null services are enough because this test reads the spec and decodes arguments but never runs
  // the tool.
  const agent::AnyAgentTool tool(GetScenesTool{nullptr});
  EXPECT_EQ(agent::orderedJsonText(tool.spec.parameters.toJson()),
            R"({"type":"object","properties":{"clip_refs":{"type":"array","description":"One or more clip stems from )"
            R"(previous results, e.g. [\"C1636\", \"C2705\"]. Pass EVERY clip you need scenes for in ONE call.",)"
            R"("items":{"type":"string","description":"Clip stem, e.g. GX010286"}}},"required":["clip_refs"]})");
  EXPECT_EQ(tool.spec.concurrency, agent::ToolConcurrency::shared);

  using Params = GetScenesTool::Params;
  // Decoding never fails on these shapes. A list holding a non-string is dropped as a whole, so
  // ["A",1] beside clip_ref "B" gives B alone, not A and B. An array in place of the object gives
  // an empty list.
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {R"({"clip_refs":["A","B"]})", {"A", "B"}},
      {R"({"clip_ref":"A"})", {"A"}},
      {R"({"clip_refs":"A"})", {"A"}},
      {R"({"clip_refs":["A",1],"clip_ref":"B"})", {"B"}},
      {R"({"clip_refs":[1]})", {}},
      {R"({})", {}},
      {R"([])", {}},
  };
  for (const auto& [json, refs] : rows) EXPECT_EQ(agent::decodeArguments<Params>(json).clip_refs, refs) << json;
}

TEST(GetScenesToolTest, Runs) {
  ToolCatalog catalog;
  const auto services = catalog.services();
  struct Row {
    std::string arguments;
    std::string text;
    std::optional<std::string> clipStem;  // none: no payload
    std::size_t scenes = 0;
  };
  // The stored LongTake description is longDescription(141), one character over the limit, so the
  // model sees the first 140 characters, trimmed, and then an ellipsis.
  const std::string longCut = [] {
    std::string s = testing::longDescription(140);  // ends in a space, which the cut trims
    return text::trimWhitespace(s) + "\xE2\x80\xA6";
  }();
  // References are trimmed, stripped of their time range and merged without regard to case, with
  // the first spelling kept: X1 and x1 give one message, and " C0001 " with "C0001:00:10-00:20"
  // gives one section. A partial id such as "C0001#3b7e" finds the full one. The payload joins the
  // clips that have scenes, here 2 + 2 = 4, and is absent when none has.
  const std::vector<Row> rows = {
      {R"({"clip_refs":[]})", kNoRefs, std::nullopt},
      {R"({"clip_refs":["  ","\n"]})", kNoRefs, std::nullopt},
      {R"({})", kNoRefs, std::nullopt},
      {R"({"clip_ref":"GX010286"})", kGopro, "GX010286", 2},
      {R"({"clip_refs":"GX010286"})", kGopro, "GX010286", 2},
      {R"({"clip_refs":["X1","x1"]})", notFound("X1"), std::nullopt},
      {R"({"clip_refs":["C9999:00:10-00:20"]})", notFound("C9999"), std::nullopt},
      {R"({"clip_refs":["C9999#ab12cd34"]})", notFound("C9999"), std::nullopt},
      {R"({"clip_refs":[" C0001 ","C0001:00:10-00:20","GX010286"]})", kFirstC0001 + "\n\n" + kGopro,
       "C0001, GX010286", 4},
      {R"({"clip_refs":["C0001#3b7e","nope"]})",
       "C0001#3b7e0c11 has no scene breakdown (not analyzed yet, or a single continuous shot). The whole clip can "
       "still be referenced by its stem.\n\n" +
           notFound("nope"),
       std::nullopt},
      {R"({"clip_refs":["LongTake"]})",
       "Scenes in LongTake:\n1. LongTake:1:02:03-1:04:10 " + kDash + " Boats: " + longCut, "LongTake", 1},
  };
  for (const Row& row : rows) {
    const auto r = call(services, row.arguments);
    EXPECT_EQ(r.modelText, row.text) << row.arguments;
    EXPECT_FALSE(r.stopTurn);
    if (!row.clipStem) {
      EXPECT_FALSE(r.uiPayload) << row.arguments;
      continue;
    }
    // An ASSERT, since the lines below dereference the payload.
    ASSERT_TRUE(r.uiPayload) << row.arguments;
    EXPECT_EQ(r.uiPayload->kind, "scene_list");
    const auto payload = r.uiPayload->decode<SceneListPayload>();
    EXPECT_EQ(payload.clipStem, *row.clipStem);
    EXPECT_EQ(payload.scenes.size(), row.scenes);
  }

  // The payload keeps the whole description and the clip's own id.
  const auto longTake = call(services, R"({"clip_refs":["LongTake"]})").uiPayload->decode<SceneListPayload>();
  // The times are whole seconds: 1:02:03 is 3600 + 120 + 3 = 3723 and 1:04:10 is 3600 + 240 + 10 =
  // 3850.
  EXPECT_EQ(longTake.scenes.at(0),
            (SceneListPayload::Scene{"44444444-0000-4000-8000-000000000006", "LongTake:1:02:03-1:04:10", 3723, 3850,
                                     "Boats", testing::longDescription(141)}));
  const auto first = call(services, R"({"clip_refs":["C0001"]})").uiPayload->decode<SceneListPayload>();
  EXPECT_EQ(first.scenes.at(0).description, "Paddling out\nthrough foam");
  EXPECT_EQ(first.scenes.at(0).sceneRef, "C0001#9f1c22ab:00:00-00:12");
}

TEST(GetScenesToolTest, DescriptionCutAtExactly140) {
  testing::ToolClip clip{"/f/Edge.mov"};
  // At 140 characters the text is kept whole; at 141 it is cut to 140 and the ellipsis comes on
  // top of that limit.
  clip.scenes = {{0, 1, "a", std::string(140, 'x'), std::nullopt, std::nullopt},
                 {1, 2, "b", std::string(141, 'x'), std::nullopt, std::nullopt}};
  ToolCatalog catalog({clip});
  const auto r = call(catalog.services(), R"({"clip_refs":["Edge"]})");
  EXPECT_EQ(r.modelText, "Scenes in Edge:\n1. Edge:00:00-00:01 " + kDash + " a: " + std::string(140, 'x') +
                             "\n2. Edge:00:01-00:02 " + kDash + " b: " + std::string(140, 'x') + "\xE2\x80\xA6");
}

TEST(GetScenesToolTest, AFailedSectionReadFallsBackAndLeavesATrace) {
  ToolCatalog catalog;
  const auto services = catalog.services();
  // Dropped after the services are built, so the section read itself is what fails.
  catalog.store->database()->exec("DROP TABLE video_sections");
  // A reference that names no clip reads nothing: no failed read is logged for it.
  EXPECT_EQ(call(services, R"({"clip_refs":["nope","C0001.MP4"]})").modelText,
            notFound("nope") + "\n\n" + notFound("C0001.MP4"));
  // This has to come before the C0001 call, which is the one that logs.
  EXPECT_FALSE(catalog.logger->contains("get_scenes"));
  const auto r = call(services, R"({"clip_refs":["C0001"]})");
  // The stored record still holds the scenes.
  EXPECT_EQ(r.modelText, kFirstC0001);
  EXPECT_TRUE(catalog.logger->contains("get_scenes: reading the sections of a clip failed"));

  int loads = 0;
  // The loader counts its calls through a reference, so loads must outlive these services.
  auto throwing = std::make_shared<CatalogToolServices>(
      catalog.store, [&loads]() -> std::vector<VideoAsset> { ++loads; throw std::runtime_error("gone"); }, nullptr,
      0.15, 0.65);
  // A blank reference is answered before the library is loaded, hence zero loads. A real reference
  // needs the library, and the loader's error reaches the caller instead of turning into a "No
  // clip named" message.
  EXPECT_EQ(call(throwing, R"({"clip_refs":[" "]})").modelText, kNoRefs);
  EXPECT_EQ(loads, 0);
  EXPECT_THROW(call(throwing, R"({"clip_refs":["C0001"]})"), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::catalogkit
