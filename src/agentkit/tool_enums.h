#pragma once

// The tool model's enumerations; each raw text equals its case name and is its JSON form.

#include <optional>
#include <string_view>

namespace vantorel::agent {

enum class ToolPermission { readOnly, mutating, mutatingLocal, external };
enum class ToolConcurrency { shared, exclusive };
enum class ToolVisibilityTier { core, contextual };

std::string_view toRaw(ToolPermission p);
std::string_view toRaw(ToolConcurrency c);
std::string_view toRaw(ToolVisibilityTier t);
// Exact texts only (letter case included); anything else gives no value.
std::optional<ToolPermission> toolPermissionFromRaw(std::string_view raw);
std::optional<ToolConcurrency> toolConcurrencyFromRaw(std::string_view raw);
std::optional<ToolVisibilityTier> toolVisibilityTierFromRaw(std::string_view raw);

// Whether the user is asked before a call runs: mutating and external tools.
constexpr bool requiresConsent(ToolPermission p) {
  return p == ToolPermission::mutating || p == ToolPermission::external;
}

}  // namespace vantorel::agent
