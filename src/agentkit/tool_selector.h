#pragma once

// Which tools an engine step offers: every core tool, the contextual tools whose keywords the
// user's latest message holds, and droppable core tools while the profile's allowance has room.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agentkit/capability_profile.h"
#include "agentkit/tool_model.h"

namespace vantorel::agent {

class ToolSelecting {
 public:
  virtual ~ToolSelecting() = default;
  // The specs to offer, in offering order; reads only the profile's maxVisibleTools.
  virtual std::vector<AgentToolSpec> select(const ToolRegistry& registry, const CapabilityProfile& profile,
                                            const std::optional<std::string>& latestUserText) const = 0;
};

class KeywordToolSelector final : public ToolSelecting {
 public:
  using KeywordTable = std::map<std::string, std::vector<std::string>, std::less<>>;

  // `keywords` entries replace the default list of their tool, or add one.
  explicit KeywordToolSelector(const KeywordTable& keywords = {}, std::set<std::string, std::less<>> droppableCoreNames = {});

  static const KeywordTable& defaultKeywords();

  std::vector<AgentToolSpec> select(const ToolRegistry& registry, const CapabilityProfile& profile,
                                    const std::optional<std::string>& latestUserText) const override;

  KeywordTable keywords;
  std::set<std::string, std::less<>> droppableCoreNames;
};

}  // namespace vantorel::agent
