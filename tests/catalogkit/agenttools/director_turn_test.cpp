// One director turn over the real agent loop, the registered catalog tool sets and the catalog
// file: a search, the scenes of a found clip, a beat sheet citing a clip that does not exist
// (answered with the corrective text and the refs to choose from), then the corrected sheet,
// which ends the turn.

#include <gtest/gtest.h>

#include "agentkit/agent_loop.h"
#include "agentkit/scripted_engine.h"
#include "catalogkit/agentstore/agent_event_store.h"
#include "catalogkit/agentstore/agent_memory_store.h"
#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/agenttools/catalog_tool_sets.h"

namespace vantorel::catalogkit {
namespace {

using namespace agent;
using agent::testing::ScriptedEngine;
using Script = ScriptedEngine::Script;

// Makes one engine reply that consists of a single tool call; the other fields of the script stay
// empty.
Script call(const std::string& id, const std::string& name, const std::string& arguments) {
  return Script{agent::testing::toolCallDeltas(id, name, arguments), nullptr, std::nullopt, nullptr};
}

TEST(DirectorTurnTest, ACorrectedBeatsheetEndsTheTurn) {
  // Declared first and so destroyed last: the stores and the loop below use its file and logger
  // until they are gone.
  testing::ToolCatalog catalog;
  const auto file = catalog.tmp.file("catalog.sqlite3");
  const auto services = catalog.services();
  auto memory = std::make_shared<AgentMemoryStore>(file, catalog.logger);
  const MemoryPolicy policy(EngineCapabilities::CostClass::free, 2000);
  std::vector<AnyAgentTool> tools = makeAgentTools(services, memory, policy);
  for (auto& tool : makeDirectorTools(services, nullptr, {}, {}, 1)) tools.push_back(std::move(tool));

  // Ends inside the string value of the last clip_ref. The two deliveries append their ref and the
  // closing brackets, so they differ in nothing but that ref.
  const std::string sheet =
      R"({"brief":"Surf teaser","platform":"reels","target_duration_seconds":15,"beats":[)"
      R"({"label":"Hook","description":"The drop","scene_ref":"C0001#9f1c22ab:00:12-00:31"},)"
      R"({"label":"Payoff","description":"Bike in the air","clip_ref":")";
  // The replies are fixed in advance, one for each engine call. The corrected sheet therefore
  // comes whatever the loop answers, and the corrective text has to be checked separately below.
  auto engine = std::make_shared<ScriptedEngine>(std::vector<Script>{
      call("c1", "search_footage", R"({"query":"surf"})"),
      call("c2", "get_scenes", R"({"clip_refs":["C0001#9f1c22ab"]})"),
      call("c3", "deliver_beatsheet", sheet + R"(C7777"}]})"),
      call("c4", "deliver_beatsheet", sheet + R"(GX010286"}]})"),
  });
  auto events = std::make_shared<AgentEventStore>(file, 0.25, 32, catalog.logger);
  AgentLoop::Collaborators c;
  c.engine = engine;
  c.registry = ToolRegistry(tools);
  c.store = events;
  c.profile = agent::testing::testProfile();
  c.memory = memory;
  c.agentID = "director";
  // The collaborators are moved into the loop, but engine and events stay shared with the test,
  // which inspects both after the run.
  AgentLoop loop(std::move(c));

  auto stream = loop.run(AgentThreadID{"T"}, "Cut a surf teaser from my footage");
  std::vector<AgentEvent> streamed;
  while (auto e = stream.next()) streamed.push_back(*e);

  std::vector<ToolResultEvent> results;
  for (const auto& e : streamed) {
    if (const auto* r = std::get_if<ToolResultEvent>(&e.payload)) results.push_back(*r);
  }
  // A failed call also yields a result, so four calls give four. Asserted, because the lines below
  // index into the vector.
  ASSERT_EQ(results.size(), 4U);
  EXPECT_FALSE(results[0].isError);
  EXPECT_NE(results[0].modelText.find("C0001#9f1c22ab"), std::string::npos) << results[0].modelText;
  EXPECT_EQ(results[1].uiPayload->kind, "scene_list");
  EXPECT_TRUE(results[2].isError);
  // Only the Payoff beat is named, since the scene_ref of the Hook beat resolves. The refs on
  // offer are bare stems in alphabetical order, and C0001 is listed once although two clips of the
  // library share it.
  EXPECT_EQ(results[2].modelText,
            "deliver_beatsheet failed: Invalid refs \xE2\x80\x94 these do not resolve against the catalog: clip_ref "
            "\"C7777\" (beat \"Payoff\"). Use exact clip stems / scene refs from search_footage or get_scenes "
            "results, or omit the ref. Available clip_refs from this conversation's results: C0001, DSC0007, "
            "GX010286, IMG_0042, LongTake. Set clip_ref on each footage beat to one of these.");
  EXPECT_FALSE(results[3].isError);
  EXPECT_EQ(results[3].modelText, "Deliverable deliver_beatsheet accepted.");
  ASSERT_TRUE(results[3].uiPayload);
  EXPECT_EQ(results[3].uiPayload->decode<BeatsheetPayload>().beats[1].clip_ref, "GX010286");

  const auto* end = std::get_if<AgentEvent::TurnEnd>(&streamed.back().payload);
  ASSERT_TRUE(end);
  // Only the accepted delivery ends the turn. The failed one before it leads to another engine
  // call, which the count of four below confirms.
  EXPECT_EQ(end->reason, StopReason{StopReason::AnswerTool{"deliver_beatsheet"}});
  EXPECT_EQ(engine->calls().size(), 4U);

  // The thread reads back from the catalog file as it streamed.
  std::vector<AgentEvent::Payload> stored;
  // Payloads alone are compared, in order; the other fields of the events play no part.
  for (const auto& e : events->loadEvents(AgentThreadID{"T"})) stored.push_back(e.payload);
  std::vector<AgentEvent::Payload> sent;
  for (const auto& e : streamed) sent.push_back(e.payload);
  EXPECT_EQ(stored, sent);
}

}  // namespace
}  // namespace vantorel::catalogkit
