/*
 * Converts the tool enumerations to and from their raw texts through one constant table each. Both
 * directions read the same table, so writing and reading cannot disagree on a text. AgentToolSpec
 * uses these functions for its permission and concurrency keys.
 */
#include "agentkit/tool_enums.h"

#include "agentkit/coding.h"

#include <array>
#include <utility>

namespace vantorel::agent {

namespace {

// A new enumerator needs a row here and a larger array size; the compiler does not report a
// missing row.
constexpr std::array<std::pair<ToolPermission, std::string_view>, 4> kPermissions{{
    {ToolPermission::readOnly, "readOnly"},
    {ToolPermission::mutating, "mutating"},
    {ToolPermission::mutatingLocal, "mutatingLocal"},
    {ToolPermission::external, "external"},
}};
constexpr std::array<std::pair<ToolConcurrency, std::string_view>, 2> kConcurrency{{
    {ToolConcurrency::shared, "shared"},
    {ToolConcurrency::exclusive, "exclusive"},
}};
// The tier belongs to AnyAgentTool, not to the spec, so AgentToolSpec::toJson does not write it.
constexpr std::array<std::pair<ToolVisibilityTier, std::string_view>, 2> kTiers{{
    {ToolVisibilityTier::core, "core"},
    {ToolVisibilityTier::contextual, "contextual"},
}};

}  // namespace

std::string_view toRaw(ToolPermission p) { return coding::rawOf<ToolPermission>(kPermissions, p); }
std::string_view toRaw(ToolConcurrency c) { return coding::rawOf<ToolConcurrency>(kConcurrency, c); }
std::string_view toRaw(ToolVisibilityTier t) { return coding::rawOf<ToolVisibilityTier>(kTiers, t); }
std::optional<ToolPermission> toolPermissionFromRaw(std::string_view raw) { return coding::fromRawOf<ToolPermission>(kPermissions, raw); }
std::optional<ToolConcurrency> toolConcurrencyFromRaw(std::string_view raw) { return coding::fromRawOf<ToolConcurrency>(kConcurrency, raw); }
std::optional<ToolVisibilityTier> toolVisibilityTierFromRaw(std::string_view raw) { return coding::fromRawOf<ToolVisibilityTier>(kTiers, raw); }

}  // namespace vantorel::agent
