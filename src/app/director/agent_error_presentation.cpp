/*
 * Turns a typed agent failure into chat text, a retry flag and an optional wait in seconds. One
 * generic visitor picks the branch at compile time from the type of the variant's active
 * alternative. Only a rate limit carries a wait.
 */
#include "app/director/agent_error_presentation.h"

#include <cmath>
#include <variant>

namespace vantorel::app {

AgentErrorPresentation presentation(const agent::TypedAgentError& error) {
  using agent::TypedAgentError;
  return std::visit(
      [](const auto& v) -> AgentErrorPresentation {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TypedAgentError::RateLimited>) {
          double seconds = v.retryAfterSeconds.value_or(5.0);
          // NaN compares false with everything, so it needs its own test. A missing wait becomes
          // 5, while 0.2, -3 or NaN becomes 1.
          if (std::isnan(seconds) || seconds < 1) seconds = 1;
          return {"The cloud service is busy right now.", true, seconds};
        } else if constexpr (std::is_same_v<V, TypedAgentError::ContentBlocked>) {
          std::string text = "That request was blocked by the content filter";
          if (v.reason && !v.reason->empty()) text += " (" + *v.reason + ")";
          return {text + ". Try rephrasing it and send again.", false, std::nullopt};
        } else if constexpr (std::is_same_v<V, TypedAgentError::Network>) {
          return {"Connection problem \xE2\x80\x94 check your network and try again.", true, std::nullopt};
        } else if constexpr (std::is_same_v<V, TypedAgentError::EngineFailure>) {
          return {"Something went wrong while generating a response.", true, std::nullopt};
        } else if constexpr (std::is_same_v<V, TypedAgentError::ToolFailure>) {
          return {"The " + v.tool + " step failed. Try again.", true, std::nullopt};
        } else {
          // Every alternative not tested above lands here, so a newly added case would show the
          // sign-in text until it gets its own branch.
          return {"You're signed out. Sign in from Settings \xE2\x86\x92 Account, then try again.", false, std::nullopt};
        }
      },
      error.value());
}

}  // namespace vantorel::app
