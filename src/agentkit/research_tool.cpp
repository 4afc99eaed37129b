/*
 * Implements the web research tool: run cleans the model's parameters, calls the client and passes
 * the result to render, which produces the text the model reads. A blank question is answered with
 * a hint and never reaches the client.
 */
#include "agentkit/research_tool.h"

#include "platform/foundation/text.h"

namespace vantorel::agent {

ResearchCitation ResearchCitation::fromJson(const json::Value& v) {
  json::requireObject(v);
  return ResearchCitation{json::required<std::string>(v, "title"), json::required<std::string>(v, "url")};
}

json::Value ResearchCitation::toJson() const { return json::Value{{"title", title}, {"url", url}}; }

ToolDescription ResearchOnlineTool::description() {
  return {"Look something up on the live web: current trends and what's working on a platform, OR any external / "
          "current / hard-to-recall info the user asks you to find online (facts, lyrics, references, news, prices).",
          "the user's own footage (use search_footage). For general knowledge you already know, just answer \xE2\x80\x94 "
          "reach for the web only when the user asks you to look it up online, or the answer needs to be current or "
          "verifiable."};
}

std::string ResearchOnlineTool::render(const ResearchResult& result) {
  std::string body = text::trimWhitespaceAndNewlines(result.text);
  if (body.empty()) body = "The research call returned no text.";
  // Citations with neither title nor url are dropped before numbering, so the numbers have no
  // gaps: if the second of three is blank, the others become 1 and 2. The pointers refer into
  // `result` and are used only during this call.
  std::vector<const ResearchCitation*> sources;
  for (const auto& c : result.citations) {
    if (!c.title.empty() || !c.url.empty()) sources.push_back(&c);
  }
  if (sources.empty()) return body;
  std::string out = body + "\n\nSources:";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const ResearchCitation& c = *sources[i];
    // A citation without a title shows its url in place of the title, and the url is then not
    // repeated.
    out += "\n" + std::to_string(i + 1) + ". " + (c.title.empty() ? c.url : c.title);
    if (!c.title.empty() && !c.url.empty()) out += " \xE2\x80\x94 " + c.url;
  }
  return out;
}

ToolResponse ResearchOnlineTool::run(const Params& params, const ToolContext&, std::stop_token stop) const {
  const std::string question = text::trimWhitespaceAndNewlines(params.question);
  if (question.empty()) {
    return ToolResponse{"Empty question \xE2\x80\x94 state a self-contained research question (include the topic and "
                        "platform in the question itself).",
                        std::nullopt, false, false};
  }
  // A blank platform becomes absent, as the client's contract requires.
  std::optional<std::string> platform;
  if (params.platform) {
    std::string trimmed = text::trimWhitespaceAndNewlines(*params.platform);
    if (!trimmed.empty()) platform = std::move(trimmed);
  }
  // `client` has to be set before run is called. An error it throws passes through to the caller.
  const ResearchResult result = client->research(question, platform, std::move(stop));
  return ToolResponse{render(result), std::nullopt, false, true};
}

}  // namespace vantorel::agent
