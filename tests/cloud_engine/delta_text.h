/*
 * Turns an engine delta into a short tagged string by visiting its variant, with the delta's parts
 * joined by colons.
 */
#pragma once

// One line per delta, so a test compares a whole stream with a list of strings.
#include <string>
#include <type_traits>
#include <variant>

#include "agentkit/engine.h"

namespace vantorel::cloud::testing {

inline std::string render(const agent::EngineDelta& d) {
  using agent::EngineDelta;
  // std::visit needs the same return type for every alternative, hence the explicit std::string;
  // if constexpr drops the branches that read fields the current alternative lacks.
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, EngineDelta::Text>) return "text:" + v.text;
        if constexpr (std::is_same_v<V, EngineDelta::Reasoning>) return "reasoning:" + v.text;
        // An absent signature shows as a dash: call c1 named cut gives "start:c1:cut:-", while a
        // present but empty signature gives "start:c1:cut:".
        if constexpr (std::is_same_v<V, EngineDelta::ToolCallStart>)
          return "start:" + v.id + ":" + v.name + ":" + v.thoughtSignature.value_or("-");
        if constexpr (std::is_same_v<V, EngineDelta::ToolCallDelta>) return "args:" + v.id + ":" + v.argumentsFragment;
        if constexpr (std::is_same_v<V, EngineDelta::ToolCallEnd>) return "end:" + v.id;
        if constexpr (std::is_same_v<V, EngineDelta::Usage>)
          return "usage:" + std::to_string(v.inputTokens) + ":" + std::to_string(v.outputTokens);
        if constexpr (std::is_same_v<V, EngineDelta::Finish>) return "finish:" + std::string(agent::toRaw(v.reason));
      },
      d.value);
}

}  // namespace vantorel::cloud::testing
