/*
 * Picks the tool specs to offer the model for one step, within the profile's allowance. When every
 * registered tool fits, all of them go out in registry order and the user's text is not looked at.
 * Otherwise the tools are sorted into core, keyword-matched and droppable groups, which fill the
 * allowance in that order, so the result may differ from registry order. The keyword table is the
 * defaults with the constructor's entries laid over them.
 */
#include "agentkit/tool_selector.h"

#include "platform/foundation/text.h"

namespace vantorel::agent {

const KeywordToolSelector::KeywordTable& KeywordToolSelector::defaultKeywords() {
  static const KeywordTable table{
      {"research_online",
       {"trend", "what's working", "whats working", "what is working", "research", "viral", "popular right now",
        "algorithm", "best time to post", "what should i know about", "online", "look it up", "on the web",
        "search the web", "web search", "google", "find out", "look up", "what's the latest", "whats the latest"}},
      {"scout_footage",
       {"scout", "everything i have", "all my footage", "all the footage", "across my library", "across the library",
        "what do i have for", "gather", "round up", "roundup", "best clips for"}},
      {"analyze_clip",
       {"analyze", "analyse", "look closer at", "look at clip", "what's in", "whats in", "what is in", "describe",
        "tell me more about"}},
      {"deliver_script",
       {"script", "voiceover", "voice over", "voice-over", "narration", "vo lines", "on-screen text", "call to action",
        "cta"}},
      {"deliver_storyboard",
       {"storyboard", "story board", "shot list", "shotlist", "shot-list", "framing", "camera moves", "shots"}},
      {"deliver_content_plan",
       {"content plan", "content ideas", "content calendar", "posting plan", "video ideas", "ideas for videos",
        "what should i post", "brainstorm", "posting schedule"}},
  };
  return table;
}

KeywordToolSelector::KeywordToolSelector(const KeywordTable& extra, std::set<std::string, std::less<>> droppable)
    : keywords(defaultKeywords()), droppableCoreNames(std::move(droppable)) {
  // Assignment swaps the whole list instead of merging. An empty list therefore stops its tool
  // from matching at all.
  for (const auto& [name, list] : extra) keywords[name] = list;
}

std::vector<AgentToolSpec> KeywordToolSelector::select(const ToolRegistry& registry, const CapabilityProfile& profile,
                                                       const std::optional<std::string>& latestUserText) const {
  const std::vector<AnyAgentTool> tools = registry.orderedTools();
  const std::int64_t cap = profile.maxVisibleTools;
  // This must come before the cast, which would turn a negative allowance into a huge limit.
  if (cap < 1) return {};
  const auto limit = static_cast<std::size_t>(cap);
  std::vector<AgentToolSpec> out;
  // Contextual tools are offered here even when no keyword matches.
  if (limit >= tools.size()) {
    for (const AnyAgentTool& t : tools) out.push_back(t.spec);
    return out;
  }

  // Root-locale Unicode lower-casing, so "ÉCRIS" reads as "écris"; keywords are used as written.
  const std::string text = latestUserText ? text::toLower(*latestUserText) : std::string();
  const auto matches = [&](const AnyAgentTool& t) {
    if (text.empty()) return false;
    const auto entry = keywords.find(t.spec.name);
    if (entry == keywords.end()) return false;
    for (const std::string& k : entry->second) {
      // A plain substring test, so a keyword also counts inside a longer word: "cta" is found in
      // "nectar".
      if (text.find(k) != std::string::npos) return true;
    }
    return false;
  };

  // These point into `tools`, which must stay unchanged until the specs are copied out below.
  std::vector<const AnyAgentTool*> kept, matched, droppable;
  for (const AnyAgentTool& t : tools) {
    if (t.visibilityTier == ToolVisibilityTier::core) {
      (droppableCoreNames.contains(t.spec.name) ? droppable : kept).push_back(&t);
    } else if (matches(t)) {
      matched.push_back(&t);
    }
  }
  std::vector<const AnyAgentTool*> result = kept;
  // Matched tools take free places before droppable ones. With a limit of 4, three kept, two
  // matched and one droppable, only the first matched tool gets in.
  for (const auto* group : {&matched, &droppable}) {
    for (const AnyAgentTool* t : *group) {
      if (result.size() < limit) result.push_back(t);
    }
  }
  // Only the kept group can exceed the limit, as the loop above stops at it; the last core tools
  // in registry order are then cut.
  if (result.size() > limit) result.resize(limit);
  for (const AnyAgentTool* t : result) out.push_back(t->spec);
  return out;
}

}  // namespace vantorel::agent
