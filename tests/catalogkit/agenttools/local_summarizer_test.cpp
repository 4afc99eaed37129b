/*
 * Checks how a transcript becomes a generation request and how the generated chunks become a
 * summary, with a scripted runtime in place of a model. The summariser and the runtime share one
 * governor: the runtime notes during generation whether the model is leased, and the fixture
 * probes afterwards for a lease left behind. The fixture has to be declared before the runtime,
 * which keeps a reference to its governor.
 */
#include "catalogkit/agenttools/local_summarizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "agentkit/prompt_assembler.h"
#include "catalogkit/models/resource_governor.h"
#include "scripted_runtime.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using testing::ScriptedRuntime;
using SummarizerFixture = testing::GovernorFixture;

TEST(LocalSummarizer, StoresItsLimitsWithTheTranscriptFloor) {
  SummarizerFixture f;
  // The requested 200 characters lie below the floor and are raised to 1000. Nothing is generated,
  // so the script is empty.
  const LocalSummarizer small("tiny/model", "main", 768, 200, std::make_shared<ScriptedRuntime>(f.governor, std::vector<std::string>{}), &f.governor);
  EXPECT_EQ(small.maxTranscriptCharacters(), 1000);
  const LocalSummarizer standard("tiny/model", "main");
  EXPECT_EQ(standard.maxTranscriptCharacters(), 24000);
  EXPECT_EQ(standard.maxOutputTokens(), 768);
  EXPECT_EQ(text::graphemeCount(LocalSummarizer::truncationMarker), 28u);
}

// A limit of 24000 keeps the first 8000 and the last 16000 characters. Of the 24001 here, only the
// M of MIDDLE falls between them: the tail is IDDLE plus 15995 dashes. The marker comes on top of
// the limit, giving 24028. Counting bytes would cut elsewhere, as the head characters take two
// bytes and the dashes three.
TEST(LocalSummarizer, CutsTheMiddleOfLongTranscriptsByCharacter) {
  const std::string whole(24000, 'a');
  EXPECT_EQ(LocalSummarizer::cutTranscript(whole, 24000), whole);

  // 24001 characters of which the head and tail hold multi-byte ones.
  std::string longer;
  for (int i = 0; i < 8000; ++i) longer += "\xC3\xA9";  // é
  longer += "MIDDLE";
  for (int i = 0; i < 15995; ++i) longer += "\xE2\x80\x94";  // —
  ASSERT_EQ(text::graphemeCount(longer), 24001u);
  const std::string cut = LocalSummarizer::cutTranscript(longer, 24000);
  std::string expected;
  for (int i = 0; i < 8000; ++i) expected += "\xC3\xA9";
  expected += LocalSummarizer::truncationMarker;
  expected += "IDDLE";
  for (int i = 0; i < 15995; ++i) expected += "\xE2\x80\x94";
  EXPECT_EQ(cut, expected);
  EXPECT_EQ(text::graphemeCount(cut), 24000u + 28u);
}

TEST(LocalSummarizer, AsksForPlainGreedyTextWithoutThinking) {
  SummarizerFixture f;
  // The think block is split over two chunks, so it can be removed only by looking across chunk
  // borders. The space after "cut" also ends a chunk and must survive, while the outer whitespace
  // goes.
  auto runtime = std::make_shared<ScriptedRuntime>(
      f.governor, std::vector<std::string>{"<think>weigh", " it</think>\n", "Current State: cut ", "ready \n"});
  LocalSummarizer summarizer("tiny/model", "main", 768, 24000, runtime, &f.governor);
  EXPECT_EQ(summarizer.summarize("user: cut the beach clip", {}), "Current State: cut ready");
  ASSERT_EQ(runtime->requests.size(), 1u);
  const auto& request = runtime->requests[0];
  EXPECT_EQ(request.messages,
            (std::vector<LocalChatMessage>{{LocalChatMessage::Role::system, agent::compactionPromptText()},
                                           {LocalChatMessage::Role::user, "user: cut the beach clip"}}));
  EXPECT_EQ(request.templateValues, (nlohmann::ordered_json{{"enable_thinking", false}}));
  EXPECT_FALSE(request.schema);
  EXPECT_TRUE(testing::isGreedy(request.parameters, 768));
  // The runtime looks for the literal name tiny/model among the protected models, so the
  // summariser must be built with that name.
  EXPECT_TRUE(runtime->leasedDuringGeneration);
  EXPECT_TRUE(f.noLeaseLeft());
}

TEST(LocalSummarizer, FailsWithoutLeavingALease) {
  struct Case {
    std::vector<std::string> chunks;
    std::optional<std::string> error;
    bool cancelled;
  };
  // The rows are an unclosed think block, blank output, a runtime failure and a cancelled call.
  // The first two leave no text and give emptyOutput; the last would give a valid summary if the
  // stop were ignored.
  const std::vector<Case> cases = {
      {{"<think>only thinking, never closed"}, std::nullopt, false},
      {{"  \n\t "}, std::nullopt, false},
      {{}, std::string("prepare failed"), false},
      {{"Current"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SummarizerFixture f;
    auto runtime = std::make_shared<ScriptedRuntime>(f.governor, c.chunks);
    runtime->error = c.error;
    LocalSummarizer summarizer("tiny/model", "main", 768, 24000, runtime, &f.governor);
    std::stop_source stop;
    if (c.cancelled) stop.request_stop();
    // Handlers are tried in order, so the two specific types never reach the runtime_error one.
    // There an empty c.error differs from any message, so an unexpected runtime_error fails the
    // row.
    try {
      summarizer.summarize("transcript", stop.get_token());
      ADD_FAILURE() << "summarised";
    } catch (const LocalSummarizer::LocalSummarizerError& e) {
      EXPECT_TRUE(!c.error && !c.cancelled);
      EXPECT_EQ(e, LocalSummarizer::LocalSummarizerError::emptyOutput());
    } catch (const CancellationError&) {
      EXPECT_TRUE(c.cancelled);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(c.error, std::string(e.what()));
    }
    EXPECT_TRUE(f.noLeaseLeft());
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
