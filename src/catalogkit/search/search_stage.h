#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vantorel::catalogkit {

// The progress of a running search turn, as reported to its caller. Only a tool call and an
// error carry a text. Stages are not compared.
class SearchStage {
 public:
  enum class Kind {
    warmupStart,
    warmupComplete,
    embedding,
    ranking,
    reranking,
    thinking,
    responding,
    done,
    toolCall,  // carries the tool's name
    error,     // carries a message
  };

  static SearchStage warmupStart() { return SearchStage(Kind::warmupStart); }
  static SearchStage warmupComplete() { return SearchStage(Kind::warmupComplete); }
  static SearchStage embedding() { return SearchStage(Kind::embedding); }
  static SearchStage ranking() { return SearchStage(Kind::ranking); }
  static SearchStage reranking() { return SearchStage(Kind::reranking); }
  static SearchStage thinking() { return SearchStage(Kind::thinking); }
  static SearchStage responding() { return SearchStage(Kind::responding); }
  static SearchStage done() { return SearchStage(Kind::done); }
  static SearchStage toolCall(std::string toolName) {
    return SearchStage(Kind::toolCall, std::move(toolName));
  }
  static SearchStage error(std::string message) {
    return SearchStage(Kind::error, std::move(message));
  }

  Kind kind() const { return kind_; }
  // The tool's name or the error's message; empty for the other stages.
  const std::string& text() const { return text_; }

  // The chat's status line ("Searching library...", "Using tool: " + name + "...").
  std::string displayText() const;
  // The terse form of the search log ("Ranking results", "Tool call: " + name).
  std::string shortLabel() const;
  // The line the warm-up and the turn log a stage with: "[Chat] " and the short label.
  std::string logLine() const { return "[Chat] " + shortLabel(); }

 private:
  explicit SearchStage(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace vantorel::catalogkit
