#pragma once

// The system text an engine receives: fixed instructions (the static block, a function of the
// offered tools and the few-shot flag only) and the per-turn facts (the dynamic block).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/capability_profile.h"
#include "agentkit/tool_model.h"
#include "platform/foundation/dates.h"

namespace vantorel::agent {

struct SystemBlocks {
  std::string staticText;   // "static"
  std::string dynamicText;  // "dynamic"; may be empty
  friend bool operator==(const SystemBlocks&, const SystemBlocks&) = default;
};

struct DynamicContext {
  struct MemoryBlock {
    std::string label;
    std::string content;
    friend bool operator==(const MemoryBlock&, const MemoryBlock&) = default;
  };

  std::optional<std::string> catalogOverview;
  std::vector<MemoryBlock> memoryBlocks;
  std::optional<std::string> date;
  std::optional<std::string> dateAnchors;
  std::optional<std::string> platformDefaultsOverride;

  // One line naming yesterday, last weekend, last week and the week two weeks back, counted in
  // whole civil days in the time zone (an IANA id; empty: the user's default zone).
  static std::string makeDateAnchors(TimePoint now, std::string_view timeZoneID = {});

  friend bool operator==(const DynamicContext&, const DynamicContext&) = default;
};

class SystemPromptProviding {
 public:
  virtual ~SystemPromptProviding() = default;
  virtual SystemBlocks systemBlocks(const CapabilityProfile& profile, const std::vector<AgentToolSpec>& tools,
                                    const DynamicContext& context) const = 0;
};

class PromptAssembler final : public SystemPromptProviding {
 public:
  enum class Template { identity, routing, deliverables, media, untrustedData, fewshotsLocal, summary };
  static constexpr Template allTemplates[] = {Template::identity,      Template::routing,       Template::deliverables,
                                              Template::media,         Template::untrustedData, Template::fewshotsLocal,
                                              Template::summary};

  // All seven templates.
  PromptAssembler();

  SystemBlocks systemBlocks(const CapabilityProfile& profile, const std::vector<AgentToolSpec>& tools,
                            const DynamicContext& context) const override;

  // The template without its version line, each "{{name}}" replaced literally, trimmed. An
  // absent template renders empty.
  std::string render(Template t, const std::map<std::string, std::string, std::less<>>& variables = {}) const;

  static std::string toolCatalogText(const std::vector<AgentToolSpec>& tools);
  static std::string dynamicBlock(const DynamicContext& context);

  // The stored text of a template, decoded once per process.
  static const std::string& templateText(Template t);
  // How many template decodes this process has run (each template at most once).
  static std::size_t decodeCount();

  std::map<Template, std::string> templates;
};

std::string_view toRaw(PromptAssembler::Template t);
std::optional<PromptAssembler::Template> templateFromRaw(std::string_view raw);

// The text without a first line that is a whole "<!-- ... -->" comment.
std::string stripPromptVersionHeader(std::string_view text);

// The summary template without its version line, trimmed.
const std::string& compactionPromptText();

}  // namespace vantorel::agent
