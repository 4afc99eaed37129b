#pragma once

// "research_online": the agent's only way to the live web. The tool trims the model's question,
// asks the host's research client and renders the answer with its sources, marked as untrusted
// web data so the transcript fences it.

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agentkit/tool_model.h"

namespace vantorel::agent {

struct ResearchCitation {
  std::string title;
  std::string url;
  static ResearchCitation fromJson(const json::Value& v);
  json::Value toJson() const;
  friend bool operator==(const ResearchCitation&, const ResearchCitation&) = default;
};

struct ResearchResult {
  std::string text;
  std::vector<ResearchCitation> citations;
  friend bool operator==(const ResearchResult&, const ResearchResult&) = default;
};

class ResearchClient {
 public:
  virtual ~ResearchClient() = default;
  // `question` is trimmed and never empty; `platform`, when given, likewise. Throws the
  // client's own error.
  virtual ResearchResult research(const std::string& question, const std::optional<std::string>& platform,
                                  std::stop_token stop) = 0;
};

struct ResearchOnlineTool {
  struct Params {
    std::string question;
    std::optional<std::string> platform;
    static auto fields() {
      return std::make_tuple(
          field("question", &Params::question,
                "Self-contained research question \xE2\x80\x94 include all needed context in the question itself, never "
                "references to this conversation"),
          field("platform", &Params::platform, "Platform to focus on, e.g. tiktok, youtube, instagram. Default: none."));
    }
  };
  static constexpr std::string_view name = "research_online";
  static ToolDescription description();
  static constexpr ToolPermission permission = ToolPermission::external;
  static constexpr ToolConcurrency concurrency = ToolConcurrency::exclusive;

  std::shared_ptr<ResearchClient> client;

  ToolResponse run(const Params& params, const ToolContext& context, std::stop_token stop) const;

  // The text the model reads: the answer, then the numbered sources.
  static std::string render(const ResearchResult& result);
};

}  // namespace vantorel::agent
