/*
 * Checks which tools each set hands to an agent, in what order and with what permission,
 * concurrency and visibility. The fixture builds one catalog with its services and memory store,
 * and the tests make the sets from those. Beyond the listing, deliverables taken from the sets are
 * run to show that their references are checked against the same store. The last test reads the
 * worked examples in the engine's prompt template and holds every tool call there against the
 * schemas of these sets, so a renamed tool or key cannot leave the examples behind.
 */
#include "catalogkit/agenttools/catalog_tool_sets.h"

#include <gtest/gtest.h>

#include <sstream>

#include "agentkit/prompt_assembler.h"
#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/agentstore/agent_memory_store.h"

namespace vantorel::catalogkit {
namespace {

using agent::ToolConcurrency;
using agent::ToolPermission;
using agent::ToolVisibilityTier;
using testing::ToolCatalog;

// Gives an empty result; the tests need a client to be present, not an answer from it.
struct NoResearch final : agent::ResearchClient {
  agent::ResearchResult research(const std::string&, const std::optional<std::string>&, std::stop_token) override {
    return {};
  }
};

struct Expected {
  std::string name;
  ToolPermission permission;
  ToolConcurrency concurrency;
  bool answer;
};

void expectTools(const std::vector<agent::AnyAgentTool>& tools, const std::vector<Expected>& expected,
                 ToolVisibilityTier tier) {
  // Sizes are compared first and fatally, because the loop indexes both lists with one counter.
  // The failure leaves this helper only, and the calling test goes on.
  ASSERT_EQ(tools.size(), expected.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].spec.name, expected[i].name) << i;
    EXPECT_EQ(tools[i].spec.permission, expected[i].permission) << expected[i].name;
    EXPECT_EQ(tools[i].spec.concurrency, expected[i].concurrency) << expected[i].name;
    EXPECT_EQ(tools[i].spec.isAnswerTool, expected[i].answer) << expected[i].name;
    // The tier belongs to the set as a whole, so it is one argument and not a column of the table.
    EXPECT_EQ(tools[i].visibilityTier, tier) << expected[i].name;
  }
}

class CatalogToolSetsTest : public ::testing::Test {
 protected:
  // Must stay the first member: the services and the memory store below are initialised from it,
  // and members are initialised in the order of declaration.
  ToolCatalog catalog_;
  std::shared_ptr<CatalogToolServices> services_ = catalog_.services();
  std::shared_ptr<AgentMemoryStore> memory_ = std::make_shared<AgentMemoryStore>(catalog_.tmp.file("catalog.sqlite3"), catalog_.logger);
  agent::MemoryPolicy policy_{agent::EngineCapabilities::CostClass::free, 2000};
};

// Order matters in two ways: the first five rows are also the complete expected result of
// makeCatalogTools, and deliver_beatsheet at index 4 is picked by position in a later test.
const std::vector<Expected> kAgentSet = {
    {"search_footage", ToolPermission::readOnly, ToolConcurrency::shared, false},
    {"get_scenes", ToolPermission::readOnly, ToolConcurrency::shared, false},
    {"get_catalog_overview", ToolPermission::readOnly, ToolConcurrency::shared, false},
    {"find_similar", ToolPermission::readOnly, ToolConcurrency::shared, false},
    {"deliver_beatsheet", ToolPermission::readOnly, ToolConcurrency::exclusive, true},
    {"remember", ToolPermission::mutatingLocal, ToolConcurrency::exclusive, false},
    {"update_working_notes", ToolPermission::mutatingLocal, ToolConcurrency::exclusive, false},
};
// The list without a research client, in which deliver_script has index 2.
const std::vector<Expected> kDirectorExtras = {
    {"scout_footage", ToolPermission::readOnly, ToolConcurrency::exclusive, false},
    {"analyze_clip", ToolPermission::readOnly, ToolConcurrency::exclusive, false},
    {"deliver_script", ToolPermission::readOnly, ToolConcurrency::exclusive, true},
    {"deliver_storyboard", ToolPermission::readOnly, ToolConcurrency::exclusive, true},
    {"deliver_content_plan", ToolPermission::readOnly, ToolConcurrency::exclusive, true},
};

TEST_F(CatalogToolSetsTest, SetsInTheirOrderAndTiers) {
  expectTools(makeCatalogTools(services_), std::vector<Expected>(kAgentSet.begin(), kAgentSet.begin() + 5),
              ToolVisibilityTier::core);
  expectTools(makeAgentTools(services_, memory_, policy_), kAgentSet, ToolVisibilityTier::core);
  // A null research client leaves research_online out of the set. With a client it is expected at
  // the front, which moves every other tool one place on.
  expectTools(makeDirectorTools(services_, nullptr, {}, {}, 0), kDirectorExtras, ToolVisibilityTier::contextual);
  std::vector<Expected> withResearch = kDirectorExtras;
  withResearch.insert(withResearch.begin(), {"research_online", ToolPermission::external, ToolConcurrency::exclusive, false});
  expectTools(makeDirectorTools(services_, std::make_shared<NoResearch>(), {}, {}, 3), withResearch,
              ToolVisibilityTier::contextual);
}

TEST_F(CatalogToolSetsTest, DeliverablesCheckRefsAgainstTheStore) {
  const auto agentTools = makeAgentTools(services_, memory_, policy_);
  const auto extras = makeDirectorTools(services_, nullptr, {}, {}, 1);
  const auto beatsheet = agentTools[4];
  // The beat carries a ref, so it counts as grounded; the refusal comes from the id, which belongs
  // to no clip of that stem.
  EXPECT_THROW(beatsheet.run(R"({"brief":"b","platform":"p","target_duration_seconds":9,"beats":[{"label":"Hook",)"
                             R"("description":"d","clip_ref":"C0001#ffffffff"}]})",
                             {}, {}),
               BeatsheetValidationError);
  // GX010286 has a stored scene starting at 5 s, so a range from 00:05 matches it exactly and the
  // deliverable ends the turn.
  EXPECT_TRUE(beatsheet.run(R"({"brief":"b","platform":"p","target_duration_seconds":9,"beats":[{"label":"Hook",)"
                            R"("description":"d","scene_ref":"GX010286:00:05-00:09"}]})",
                            {}, {})
                  .stopTurn);
  // Index 2 holds only while the set is made without a research client, as it is here.
  const auto& script = extras[2];
  EXPECT_THROW(script.run(R"({"format":"vo","sections":[{"kind":"hook","text":"Hi","ref":"NOPE"}]})", {}, {}),
               agent::DeliverableRefError);
  EXPECT_TRUE(script.run(R"({"format":"vo","sections":[{"kind":"hook","text":"Hi","ref":"IMG_0042"}]})", {}, {}).stopTurn);
}

// Every tool call written in the on-device engine's examples names a tool of these sets (or the
// engine's own answer) and only property keys of that tool's parameters.
void expectKeysInSchema(const nlohmann::ordered_json& schema, const json::Value& value, const std::string& where) {
  // Walks value and schema down together: an object's keys are looked up under properties, and an
  // array's items share one schema. Plain values end the walk unchecked, so this compares key
  // names and not types.
  if (value.is_object()) {
    ASSERT_TRUE(schema.contains("properties")) << where;
    for (const auto& [key, inner] : value.items()) {
      // Must come before the next line: on a const JSON object, the bracket operator requires that
      // the key exists. The path in the message, such as tool.beats[].label, tells where an
      // example went wrong.
      ASSERT_TRUE(schema["properties"].contains(key)) << where << "." << key;
      expectKeysInSchema(schema["properties"][key], inner, where + "." + key);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) expectKeysInSchema(schema["items"], item, where + "[]");
  }
}

TEST_F(CatalogToolSetsTest, EngineExamplesUseTheseToolsAndKeys) {
  std::map<std::string, nlohmann::ordered_json> schemas;
  for (const auto& tools : {makeAgentTools(services_, memory_, policy_),
                            makeDirectorTools(services_, std::make_shared<NoResearch>(), {}, {}, 1)}) {
    // Both sets go into one map by tool name, with a research client present so that examples
    // calling research_online find a schema too.
    for (const auto& tool : tools) schemas[tool.spec.name] = tool.spec.parameters.toJson();
  }
  std::istringstream examples(agent::PromptAssembler::templateText(agent::PromptAssembler::Template::fewshotsLocal));
  int calls = 0;
  for (std::string line; std::getline(examples, line);) {
    // Calls are recognised by how the line begins, so each must stand on one line with thought as
    // its first key; other text in the template is skipped.
    if (!line.starts_with("{\"thought\"")) continue;
    const json::Value envelope = json::parse(line);
    const std::string tool = envelope.at("tool").get<std::string>();
    ++calls;
    // The engine's own answer is counted but has no schema in these sets, so the lookup below
    // would fail for it.
    if (tool == "respond_to_user") continue;
    ASSERT_TRUE(schemas.contains(tool)) << tool;
    expectKeysInSchema(schemas[tool], envelope.at("args"), tool);
  }
  // Guards against an empty pass: if the template's layout changed and no line matched, the loop
  // would check nothing and still succeed.
  EXPECT_GE(calls, 10);
}

}  // namespace
}  // namespace vantorel::catalogkit
