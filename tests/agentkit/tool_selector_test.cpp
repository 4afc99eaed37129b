/*
 * Feeds KeywordToolSelector a registry of ten tools, a profile with a tool cap and a user message,
 * and compares the names it picks, in order. When the cap covers the registry, all tools come back
 * in registration order. Otherwise kept core tools come first, then contextual tools whose
 * keywords occur in the lower-cased message, then droppable core tools, and the list is cut at the
 * cap.
 */
#include "agentkit/tool_selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::agent {
namespace {

AnyAgentTool tool(std::string name, ToolVisibilityTier tier) {
  AgentToolSpec spec(std::move(name), ToolDescription{"s", ""}, JSONSchema::object({}), ToolPermission::readOnly,
                     ToolConcurrency::shared, false);
  return AnyAgentTool(std::move(spec), [](std::string_view, const ToolContext&, std::stop_token) { return ToolResponse{}; },
                      tier);
}

constexpr auto core = ToolVisibilityTier::core;
constexpr auto contextual = ToolVisibilityTier::contextual;

// Five core tools (remember and update_working_notes droppable) and five contextual ones.
ToolRegistry tenTools() {
  // The order matters: within each group the selector keeps it, so the expected lists in the tests
  // depend on it.
  return ToolRegistry({tool("search_footage", core), tool("remember", core), tool("get_scenes", core),
                       tool("deliver_script", contextual), tool("update_working_notes", core),
                       tool("deliver_storyboard", contextual), tool("get_catalog_overview", core),
                       tool("research_online", contextual), tool("analyze_clip", contextual),
                       tool("scout_footage", contextual)});
}

std::vector<std::string> names(const std::vector<AgentToolSpec>& specs) {
  std::vector<std::string> out;
  for (const auto& s : specs) out.push_back(s.name);
  return out;
}

CapabilityProfile cap(std::int64_t n) {
  CapabilityProfile p;
  p.maxVisibleTools = n;
  return p;
}

TEST(KeywordToolSelector, Selection) {
  // The first argument replaces keyword lists and the second names the core tools that may be
  // dropped.
  const KeywordToolSelector host({}, {"remember", "update_working_notes"});
  const ToolRegistry registry = tenTools();
  const std::vector<std::string> all = names(registry.subset());
  // At cap 5 the three kept core tools and two matches fill the list, so neither droppable tool
  // fits. At cap 7 one match gives 3 + 1 + 2 = 6, and the seventh place stays empty instead of
  // going to a tool that did not match.
  const struct {
    const char* name;
    std::int64_t cap;
    std::optional<std::string> text;
    std::vector<std::string> expected;
  } cases[] = {
      {"storyboard at cap 7: kept core, the match, then droppable core; no filler",
       7,
       "make a storyboard for my trip",
       {"search_footage", "get_scenes", "get_catalog_overview", "deliver_storyboard", "remember", "update_working_notes"}},
      {"cap covers every tool", 10, std::nullopt, all},
      {"cap above the count", 50, "", all},
      {"cap 0", 0, "storyboard", {}},
      {"negative cap", -1, "storyboard", {}},
      {"upper-case message matches", 7, "LOOK IT UP please",
       {"search_footage", "get_scenes", "get_catalog_overview", "research_online", "remember", "update_working_notes"}},
      {"matches fill before droppable core", 5, "storyboard and a voiceover script",
       {"search_footage", "get_scenes", "get_catalog_overview", "deliver_script", "deliver_storyboard"}},
      {"kept core over the cap are cut in order", 2, "storyboard", {"search_footage", "get_scenes"}},
      {"no text selects no contextual tool", 7, std::nullopt,
       {"search_footage", "get_scenes", "get_catalog_overview", "remember", "update_working_notes"}},
      // ICU lower-cases "É" too, so a French message finds "script" inside "écris un script".
      {"non-ASCII capitals are lowered", 6, "\xC3\x89" "CRIS UN SCRIPT",
       {"search_footage", "get_scenes", "get_catalog_overview", "deliver_script", "remember", "update_working_notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(host.select(registry, cap(c.cap), c.text)), c.expected);
  }
}

TEST(KeywordToolSelector, KeywordTableAndMerge) {
  const auto& defaults = KeywordToolSelector::defaultKeywords();
  EXPECT_EQ(defaults.size(), 6u);
  EXPECT_EQ(defaults.at("research_online").size(), 20u);
  EXPECT_EQ(defaults.at("research_online").front(), "trend");
  EXPECT_EQ(defaults.at("deliver_content_plan").back(), "posting schedule");
  // The same address shows that the table is one object returned by reference, not built per call.
  EXPECT_EQ(&defaults, &KeywordToolSelector::defaultKeywords());

  const ToolRegistry registry = tenTools();
  // A replaced list drops every default keyword of that tool; a capital keyword never matches.
  const KeywordToolSelector replaced({{"research_online", {"Dig"}}, {"deliver_script", {"lines"}}}, {});
  EXPECT_EQ(replaced.keywords.at("research_online"), std::vector<std::string>{"Dig"});
  EXPECT_EQ(replaced.keywords.at("deliver_storyboard"), defaults.at("deliver_storyboard"));
  // "look it up" selects research_online with the default list, but here that list holds just
  // "Dig", which cannot occur in a lower-cased message. With nothing droppable, the five core
  // tools keep registration order and deliver_script, matched by "lines", comes sixth.
  const auto chosen = names(replaced.select(registry, cap(7), "look it up, dig deeper, write lines"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"search_footage", "remember", "get_scenes", "update_working_notes",
                                               "get_catalog_overview", "deliver_script"}));
  // Lower-casing is Unicode's: "É" becomes "é", which byte-wise ASCII lowering would miss.
  const KeywordToolSelector french({{"deliver_script", {"\xC3\xA9" "cris"}}}, {});
  EXPECT_EQ(names(french.select(registry, cap(6), "\xC3\x89" "CRIS UN SCRIPT")).back(), "deliver_script");
  // An unaccented E does not match the é of the keyword, and "script" went with the replaced list,
  // so the last name is a core tool.
  EXPECT_EQ(names(french.select(registry, cap(6), "ECRIS UN SCRIPT")).back(), "get_catalog_overview");
  // A contextual tool named droppable stays contextual.
  const KeywordToolSelector odd({}, {"deliver_storyboard"});
  // Cap 6 leaves one place after the five core tools, yet "hello" matches no keyword and the place
  // stays empty.
  EXPECT_EQ(names(odd.select(registry, cap(6), "hello")),
            (std::vector<std::string>{"search_footage", "remember", "get_scenes", "update_working_notes",
                                      "get_catalog_overview"}));
}

}  // namespace
}  // namespace vantorel::agent
