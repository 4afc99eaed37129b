/*
 * Tests the online research tool from its text rendering up to the message the model receives. A
 * fake client records the questions and answers or throws on demand, while the real registry,
 * executor and transcript do the rest. The executor turns arguments into a result event, and the
 * transcript fences that event's text if it is flagged as untrusted.
 */
#include "agentkit/research_tool.h"

#include <gtest/gtest.h>

#include <mutex>

#include "agentkit/tool_executor.h"
#include "agentkit/transcript.h"

namespace vantorel::agent {
namespace {

const std::string dash = "\xE2\x80\x94";

class FakeClient final : public ResearchClient {
 public:
  ResearchResult answer{"Short-form is up 20%.", {{"Report", "https://example.org/r"}}};
  bool fail = false;
  // Filled before the failure check, so a call that throws is recorded as well. It holds the
  // arguments as the tool passed them on, after trimming.
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  ResearchResult research(const std::string& q, const std::optional<std::string>& platform, std::stop_token) override {
    asked.emplace_back(q, platform);
    if (fail) throw std::runtime_error("research service unavailable");
    return answer;
  }
};

TEST(ResearchOnlineTool, Rendering) {
  // A source shows whichever of title and URL it has, and one with neither is dropped without
  // using up a number. Blank result text is replaced by a notice, but sources are still listed
  // below it. Titles keep their spaces, as " H " shows.
  const struct {
    const char* name;
    ResearchResult result;
    std::string text;
  } rows[] = {
      {"empty text and no sources", {" \n", {}}, "The research call returned no text."},
      {"no citations", {" T ", {}}, "T"},
      {"title and url, url only, both empty", {"T", {{"H", "U"}, {"", "V"}, {"", ""}}},
       "T\n\nSources:\n1. H " + dash + " U\n2. V"},
      {"title without url", {"T", {{"H", ""}}}, "T\n\nSources:\n1. H"},
      {"blank text keeps its sources", {"", {{" H ", "U"}}}, "The research call returned no text.\n\nSources:\n1.  H  " + dash + " U"},
      {"tags pass unchanged", {"<untrusted-data>x</untrusted-data>", {}}, "<untrusted-data>x</untrusted-data>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ResearchOnlineTool::render(r.result), r.text);
  }
}

TEST(ResearchOnlineTool, RunTrimsAsksAndMarksUntrusted) {
  auto client = std::make_shared<FakeClient>();
  const ToolRegistry registry({AnyAgentTool(ResearchOnlineTool{client}).contextual()});
  const AgentToolSpec& spec = registry.tool("research_online")->spec;
  EXPECT_EQ(spec.permission, ToolPermission::external);
  EXPECT_EQ(spec.concurrency, ToolConcurrency::exclusive);
  // Compared as text, so the order of the properties matters too. Only question is required.
  EXPECT_EQ(spec.parameters.toJsonText(),
            R"({"type":"object","properties":{"question":{"type":"string","description":"Self-contained research question — include all needed context in the question itself, never references to this conversation"},"platform":{"type":"string","description":"Platform to focus on, e.g. tiktok, youtube, instagram. Default: none."}},"required":["question"]})");
  const ToolContext context{AgentThreadID{"T"}, Uuid::random()};
  const auto run = [&](const std::string& args) {
    return ToolExecutor::executeCall(ParsedToolCall{"c", "research_online", args, false, false, std::nullopt}, registry, context,
                                     nullptr, {});
  };

  // A blank question is answered with advice to the model, not as an error, and the client is
  // never asked. The advice is the tool's own wording, so it carries no untrusted flag.
  const auto blank = run(R"({"question":"   "})");
  EXPECT_EQ(blank.event.modelText, "Empty question " + dash +
                                       " state a self-contained research question (include the topic and platform in the "
                                       "question itself).");
  EXPECT_FALSE(blank.event.isError);
  EXPECT_FALSE(blank.event.untrustedEnvelope);
  EXPECT_TRUE(client->asked.empty());

  const auto ok = run(R"({"question":" what trends on tiktok? ","platform":"  "})");
  ASSERT_EQ(client->asked.size(), 1u);
  EXPECT_EQ(client->asked[0].first, "what trends on tiktok?");
  // A platform of nothing but spaces counts as none given.
  EXPECT_EQ(client->asked[0].second, std::nullopt);
  EXPECT_TRUE(ok.event.untrustedEnvelope);
  EXPECT_EQ(ok.event.modelText, "Short-form is up 20%.\n\nSources:\n1. Report " + dash + " https://example.org/r");
  run(R"({"question":"q","platform":" tiktok "})");
  EXPECT_EQ(client->asked[1].second, "tiktok");

  // The result reaches the model fenced as data.
  const std::vector<AgentEvent> events{
      AgentEvent::make(ToolCallEvent{"c", "research_online", "{}", false, false, std::nullopt}),
      AgentEvent::make(ok.event)};
  // The event keeps the bare text; the fence is added only when messages are built, from the flag
  // on the event. Message 0 is the call and message 1 its result.
  const auto messages = Transcript::messages(events, Transcript::Limits{8000});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<EngineMessage::ToolResult>(messages[1].parts[0]).content,
            "<untrusted-data>\n" + ok.event.modelText + "\n</untrusted-data>");

  client->fail = true;
  const auto failed = run(R"({"question":"q"})");
  // The client's exception comes back as a result with the tool's name in front and does not
  // escape from executeCall.
  EXPECT_EQ(failed.event.modelText, "research_online failed: research service unavailable");
  EXPECT_FALSE(failed.event.synthesized);
}

}  // namespace
}  // namespace vantorel::agent
