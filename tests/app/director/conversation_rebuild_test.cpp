// A saved director thread rebuilt into chat messages, and the payload conversions the live turn
// shares with it.

#include "app/director/conversation_rebuild.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <limits>

#include "director_events.h"

namespace vantorel::app {
namespace {

using namespace testing;
using agent::TypedAgentError;
using Role = SearchMessage::Role;

// Flattens messages so that one comparison checks speaker, order and text together. Whatever is
// not a user message gets "A:", so an error notice reads like an answer here, and clips, sections,
// ids and timestamps have to be checked apart.
std::vector<std::string> texts(const std::vector<SearchMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back((m.role == Role::user ? "U:" : "A:") + m.text);
  return out;
}

// An absent list and an empty one both count as 0. A test that indexes into the list asserts the
// count first, since dereferencing an absent list would be undefined.
std::size_t clipCount(const SearchMessage& m) { return m.assets ? m.assets->size() : 0; }
std::size_t sectionCount(const SearchMessage& m) { return m.sections ? m.sections->size() : 0; }

class ConversationRebuildTest : public ::testing::Test {
 protected:
  catalogkit::VideoAsset sunset = clipNamed("Sunset.mov");
  catalogkit::VideoAsset beach = clipNamed("Beach.MP4");
  // Holds copies of the two clips, so it has to stay declared after them: members are initialised
  // in declaration order. The mixed letter case of the file names lets tests cite the clips as
  // "sunset" or "BEACH".
  std::vector<catalogkit::VideoAsset> catalog{sunset, beach};
};

TEST_F(ConversationRebuildTest, UserToolResultsAndAnswersBecomeMessages) {
  const auto messages =
      rebuildChatMessages({user("Find sunsets"), toolResult(clipList({sunset, beach})), answer("<think>plan</think>Here are two."),
                           answer("<think>only thinking</think>"), answer("<think>unfinished"), turnEnd()},
                          catalog);
  // Five events precede the turn's end and three messages come out. The tool result joins the
  // answer after it, a closed think block is cut from the text, an answer with nothing else in it
  // disappears, and an unclosed block stays as raw text.
  EXPECT_EQ(texts(messages), (std::vector<std::string>{"U:Find sunsets", "A:Here are two.", "A:<think>unfinished"}));
  ASSERT_EQ(clipCount(messages[1]), 2u);
  EXPECT_EQ((*messages[1].assets)[0].id(), sunset.id());
  // Clips are handed over once: the first answer took them, so a later answer of the same turn
  // carries none.
  EXPECT_EQ(clipCount(messages[2]), 0u);
}

// Stamped with the time its first result came: a reopening days later shows when it was said.
TEST_F(ConversationRebuildTest, ResultsWithoutAnAnswerBecomeAMessageOfTheirOwnAtTheirOwnTime) {
  // A fixed start makes the expected stamps exact and keeps them apart from the time at which the
  // test runs.
  const TimePoint asked = TimePoint{} + std::chrono::hours(1000);
  // Takes the event by value and stamps that copy, so the builders can be used inline.
  auto at = [&](agent::AgentEvent e, int seconds) {
    e.timestamp = asked + std::chrono::seconds(seconds);
    return e;
  };
  // Results at 5 s and 9 s with the turn's end at 12 s tell the candidate times apart: the single
  // message has to carry 5 s, not the later result's time or the end's.
  const auto events = std::vector{at(user("Find"), 0), at(toolResult(clipList({sunset})), 5),
                                  at(toolResult(clipList({beach})), 9), at(turnEnd(), 12)};
  const auto messages = rebuildChatMessages(events, catalog);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "");
  EXPECT_EQ(clipCount(messages[1]), 2u);
  EXPECT_EQ(messages[1].timestamp, asked + std::chrono::seconds(5));
  // A message made only from results needs an id of its own and must not borrow that of the result
  // event. One opened by reasoning does keep its event's id, as the next test checks.
  EXPECT_NE(messages[1].id, events[1].id);
  // Left open by a quit before the turn's end: the last event's own time still holds.
  const auto open = rebuildChatMessages({at(user("Find"), 0), at(toolResult(clipList({sunset})), 7)}, catalog);
  // Results still waiting when the events run out are flushed as a message, so a thread cut off in
  // mid-turn loses no clips.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1].timestamp, asked + std::chrono::seconds(7));
}

// A step's reasoning stays, ahead of its answer, in the one message the live chat showed; a tool
// result ends the step, and results and a beat sheet's header join a reasoning-only message.
TEST_F(ConversationRebuildTest, ReasoningStaysAheadOfItsStepsAnswer) {
  const auto withAnswer = std::vector{user("Find"), reasoning("Looking at clips"), answer("Here you go"), turnEnd()};
  const auto one = rebuildChatMessages(withAnswer, catalog);
  ASSERT_EQ(texts(one), (std::vector<std::string>{"U:Find", "A:<think>Looking at clips</think>Here you go"}));
  // The reasoning event opens the message and the answer is joined to it later, so id and
  // timestamp are those of the reasoning, index 1, and not of the answer at index 2.
  EXPECT_EQ(one[1].id, withAnswer[1].id);
  EXPECT_EQ(one[1].timestamp, withAnswer[1].timestamp);

  const auto steps = rebuildChatMessages({user("Find"), reasoning("first"), toolResult(clipList({sunset})),
                                          reasoning("second"), answer("Answer"), turnEnd()},
                                         catalog);
  ASSERT_EQ(texts(steps), (std::vector<std::string>{"U:Find", "A:<think>first</think>", "A:<think>second</think>Answer"}));
  // The clip belongs to the step whose reasoning came before the result. The second step starts a
  // new message and must not receive the clip again.
  EXPECT_EQ(clipCount(steps[1]), 1u);
  EXPECT_EQ(clipCount(steps[2]), 0u);

  const auto sheet = rebuildChatMessages(
      {user("Plan"), reasoning("planning"), toolResult(beatSheet({sceneBeat("Hook", "sunset:00:00-00:10")})), turnEnd()},
      catalog);
  ASSERT_EQ(sheet.size(), 2u);
  // The sheet's header follows the closing think tag directly, with no blank line between. With no
  // answer in the turn the header stays; the escaped bytes are a UTF-8 middle dot.
  EXPECT_EQ(sheet[1].text, "<think>planning</think>**Teaser**\n\nweb \xC2\xB7 ~30s");
  EXPECT_TRUE(sheet[1].beatRefs);

  // Blank reasoning shows nothing; reasoning does not count as the failed turn's output.
  const auto retried = rebuildChatMessages({user("Cut"), reasoning("  \n"), typedError(TypedAgentError::RateLimited{2.0}),
                                            turnEnd(), user("Cut"), answer("Done."), turnEnd()},
                                           catalog);
  // The whitespace-only reasoning leaves no message, and the failed turn still counts as empty.
  // Its error and one of the two "Cut" texts therefore go, which leaves two messages out of two
  // turns.
  EXPECT_EQ(texts(retried), (std::vector<std::string>{"U:Cut", "A:Done."}));
}

// A failed turn sent again with the same text: its error notice goes and the text shows once,
// unless the failed turn had produced anything.
TEST_F(ConversationRebuildTest, ARetriedTurnDropsItsErrorOnlyWhenItHadNoOutput) {
  const auto rateLimited = TypedAgentError::RateLimited{2.0};
  const auto retried = rebuildChatMessages(
      {user("Cut a teaser"), typedError(rateLimited), turnEnd(), user("Cut a teaser"), answer("Done."), turnEnd()}, catalog);
  // The first turn held only its error, so the repeated text folds into one and the answer follows
  // it directly.
  EXPECT_EQ(texts(retried), (std::vector<std::string>{"U:Cut a teaser", "A:Done."}));

  const auto withAnswer = rebuildChatMessages({user("Cut a teaser"), answer("Partly"), typedError(rateLimited), turnEnd(),
                                               user("Cut a teaser"), answer("Done."), turnEnd()},
                                              catalog);
  // "Partly" is output, so nothing folds: text, partial answer, error, repeated text and "Done."
  // make five messages.
  EXPECT_EQ(withAnswer.size(), 5u);

  const auto withTool = rebuildChatMessages({user("Cut a teaser"), toolResult(agent::UIPayload{"other_kind", "{}"}),
                                             typedError(rateLimited), turnEnd(), user("Cut a teaser"), turnEnd()},
                                            catalog);
  // A payload of an unknown kind shows nothing itself but proves that a tool ran. The first text,
  // the error and the second text all stay, which makes three.
  EXPECT_EQ(withTool.size(), 3u);
  EXPECT_FALSE(withTool[1].isError);  // a rebuilt error notice offers no retry

  // An error result and a result without payload are no output: the retry still folds.
  const auto withErrorResult = rebuildChatMessages(
      {user("Cut"), toolResult(clipList({sunset}), true), toolResult(std::nullopt), typedError(rateLimited), turnEnd(),
       user("Cut"), turnEnd()},
      catalog);
  // The clip list in the error result is ignored as well: had it been used, a message with the
  // clip would stand after the user's text.
  EXPECT_EQ(texts(withErrorResult), (std::vector<std::string>{"U:Cut"}));
}

// The repeated user text is recognised by its place behind a summary event, not by its wording
// alone, since a user may well send the same words twice.
TEST_F(ConversationRebuildTest, AUserMessageRightAfterASummaryIsTheCondensersAndNotShown) {
  EXPECT_EQ(texts(rebuildChatMessages({user("a"), turnEnd(), summary(), user("a"), answer("b")}, catalog)),
            (std::vector<std::string>{"U:a", "A:b"}));
  // Without a summary the second user text is shown. The empty clip list leaves no blank message
  // between the two.
  EXPECT_EQ(texts(rebuildChatMessages({user("a"), toolResult(clipList({})), user("again")}, catalog)),
            (std::vector<std::string>{"U:a", "U:again"}));
  // A steering message of the summarised step comes again after the turn's text: shown once.
  EXPECT_EQ(texts(rebuildChatMessages({user("a"), user("steer"), summary(), user("a"), user("steer"), answer("b")},
                                      catalog)),
            (std::vector<std::string>{"U:a", "U:steer", "A:b"}));
}

TEST_F(ConversationRebuildTest, AMessageHoldsAtMostTwentySections) {
  const auto messages = rebuildChatMessages({user("scenes"), answer("Here"), toolResult(sceneList(sunset, "Sunset", 25))}, catalog);
  ASSERT_EQ(messages.size(), 2u);
  // Results that come after an answer join it, and the limit holds there too: 25 scenes go in and
  // 20 stay.
  EXPECT_EQ(sectionCount(messages[1]), 20u);
  // The titles count from 0, so index 19 holding "Scene 19" means that the surplus was cut from
  // the end of the list.
  EXPECT_EQ((*messages[1].sections)[19].segment().title, "Scene 19");
  const auto pending = rebuildChatMessages({user("scenes"), toolResult(sceneList(sunset, "Sunset", 25)), turnEnd()}, catalog);
  // The same limit on the other path, where no answer takes the scenes and they form a message of
  // their own.
  EXPECT_EQ(sectionCount(pending[1]), 20u);
}

TEST_F(ConversationRebuildTest, ABeatSheetBeforeTheAnswerMergesIntoItAndItsHeaderIsDropped) {
  const auto messages = rebuildChatMessages(
      {user("plan"), toolResult(sceneList(sunset, "Sunset", 2)),
       toolResult(beatSheet({sceneBeat("Hook", "Sunset:00:00-00:10"), sceneBeat("Other", "Nowhere:00:01-00:02")})),
       answer("Here's the plan."), turnEnd()},
      catalog);
  ASSERT_EQ(messages.size(), 2u);
  // The header stands in only when the turn has no answer. Here the answer's text remains
  // unchanged and the sheet adds just its references and sections.
  EXPECT_EQ(messages[1].text, "Here's the plan.");
  ASSERT_TRUE(messages[1].beatRefs);
  // Both beats stay as references, although "Nowhere" names no clip of the catalog.
  EXPECT_EQ(messages[1].beatRefs->size(), 2u);
  // The scene list and the sheet concern the same two scenes, so a higher count would mean that
  // they were listed twice.
  EXPECT_EQ(sectionCount(messages[1]), 2u);  // the scene list's two scenes of the named clip

  // Scenes that no scene list of the thread returned give the sheet no sections.
  const auto unpooled = rebuildChatMessages({user("plan"), answer("ok"), toolResult(beatSheet({sceneBeat("Hook", "Beach:00:00-00:10")}))}, catalog);
  // Beach is in the catalog, yet that is not enough: sections come from scenes that earlier
  // results of the thread brought in. The header is dropped in this order of events too.
  EXPECT_EQ(sectionCount(unpooled[1]), 0u);
  EXPECT_EQ(unpooled[1].text, "ok");
}

TEST_F(ConversationRebuildTest, AStoryboardBeforeTheAnswerBecomesALaterMessage) {
  const auto messages = rebuildChatMessages(
      {user("board"), toolResult(storyboard({{"wide", "static", "Skyline", std::string("Sunset"), 3.0}})), answer("Done."),
       turnEnd()},
      catalog);
  // The storyboard arrived first but is shown after the answer as a message of its own, unlike
  // clips and beat sheets, which merge into the answer. One shot gives the singular "shot", and
  // 3.0 is printed as 3.
  EXPECT_EQ(texts(messages),
            (std::vector<std::string>{"U:board", "A:Done.",
                                      "A:**Storyboard** (1 shot)\n\n1. **wide** \xC2\xB7 static (~3s) \xE2\x80\x94 Skyline "
                                      "\xC2\xB7 `Sunset`"}));
  // After the answer it is appended to it.
  const auto after = rebuildChatMessages({user("board"), answer("Done."), toolResult(storyboard({}))}, catalog);
  // An empty storyboard still gives its heading, with "0 shots" and a closing newline, set off
  // from the answer by a blank line.
  EXPECT_EQ(texts(after), (std::vector<std::string>{"U:board", "A:Done.\n\n**Storyboard** (0 shots)\n"}));
}

// A row whose clip was deleted is a missing citation; it is never shown as another clip that
// happens to share its name.
TEST_F(ConversationRebuildTest, ADeletedClipsRowIsOneMissingCitationAndNoOtherClip) {
  // No catalog clip has this id, while the row's name, "sunset", matches Sunset.mov. A fallback
  // from id to name would show the wrong clip, so a readable id that finds nothing has to count as
  // missing.
  const Uuid deleted = Uuid::random();
  const auto messages = rebuildChatMessages(
      {user("find"),
       toolResult(clipListRows({{deleted.toString(), "sunset", 1}, {beach.id().toString(), "beach", 1}})), answer("Found")},
      catalog);
  ASSERT_EQ(clipCount(messages[1]), 1u);
  EXPECT_EQ((*messages[1].assets)[0].id(), beach.id());
  EXPECT_EQ(messages[1].missingCitations, 1);

  // Rows without a readable id still resolve by stem, in any letter case.
  const auto byStem = rebuildChatMessages({user("find"), answer("Found"), toolResult(clipListRows({{"", "BEACH", 1}, {"", "gone", 1}}))}, catalog);
  // "BEACH" finds Beach.MP4 without regard to case or extension, and "gone" finds nothing, which
  // gives one clip and one missing citation.
  ASSERT_EQ(clipCount(byStem[1]), 1u);
  EXPECT_EQ((*byStem[1].assets)[0].id(), beach.id());
  EXPECT_EQ(byStem[1].missingCitations, 1);
}

TEST_F(ConversationRebuildTest, LegacyCardsResolveByIdAndFeedTheScenePool) {
  // One asset id is in the catalog and one is random; the single section belongs to the other
  // catalog clip, from 1 to 2 s.
  const std::string data = "{\"assetIDs\":[\"" + sunset.id().toString() + "\",\"" + Uuid::random().toString() +
                           "\"],\"sections\":[{\"assetID\":\"" + beach.id().toString() +
                           "\",\"start\":1,\"end\":2,\"title\":\"T\",\"description\":\"d\",\"score\":0.7}]}";
  const auto messages = rebuildChatMessages(
      {user("old"), answer("Old answer"), toolResult(agent::UIPayload{"legacy_cards", data}),
       toolResult(beatSheet({sceneBeat("Hook", "beach:00:01-00:02")}))},
      catalog);
  ASSERT_EQ(messages.size(), 2u);
  // Only the known id becomes a clip; the random one is dropped. The section's clip, Beach, is not
  // added to the clips.
  EXPECT_EQ(clipCount(messages[1]), 1u);
  // The beat cites the very scene that the card supplied, so the section must appear once and keep
  // the card's score.
  ASSERT_EQ(sectionCount(messages[1]), 1u);
  EXPECT_DOUBLE_EQ((*messages[1].sections)[0].score(), 0.7);
  EXPECT_TRUE(messages[1].beatRefs);
}

TEST_F(ConversationRebuildTest, UndecodablePayloadsChangeNothingButCountAsOutput) {
  // One payload is not JSON at all, the other is valid JSON without a script's fields. Neither may
  // stop the rebuild or add text.
  const auto messages = rebuildChatMessages({user("x"), toolResult(agent::UIPayload{"clip_list", "not json"}),
                                             toolResult(agent::UIPayload{"deliver_script", "{}"}), typedError(TypedAgentError::Network{"down"}),
                                             turnEnd(), user("x")},
                                            catalog);
  EXPECT_EQ(messages.size(), 3u);  // the turn had output: error and the second "x" stay
}

// A German locale, compiled from the system's sources into a folder of the test's when none is
// installed; false when neither works.
bool useGermanLocale(const std::filesystem::path& folder) {
  // Success changes the locale of the whole process, so the caller has to set it back.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // localedef can exit with a non-zero status for mere warnings and still write the locale, so
  // failure needs both the status and a missing result.
  if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder / "de_DE.UTF-8")) return false;
  ::setenv("LOCPATH", folder.c_str(), 1);
  // LOCPATH tells glibc where to look for locales. It is set for this one call and then removed,
  // so later lookups use the system's folders again; the result is kept first because the variable
  // must go either way.
  const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return ok;
}

TEST(SectionKeyTest, IsLocaleFree) {
  const Uuid id = *Uuid::fromString("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  // The random part of the name keeps runs at the same time out of each other's folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("locale-" + Uuid::random().toString());
  std::filesystem::create_directories(folder);
  const bool german = useGermanLocale(folder);
  char decimal[16];
  // A probe formatted by the C library under the current locale. A decimal comma in it proves that
  // the key below was built under conditions that could have spoiled it.
  std::snprintf(decimal, sizeof decimal, "%.1f", 4.5);
  const std::string key = sectionKey(id, 4.5, 12, "Intro | wide");
  // The locale goes back before any expectation or skip, so no outcome of this test can leave it
  // changed for the tests that follow.
  std::setlocale(LC_ALL, "C");
  std::filesystem::remove_all(folder);
  // 4.5 becomes 4.500 and 12 becomes 12.000, with points; the id's letters turn to upper case, and
  // the bar in the title becomes an underscore because bars separate the key's fields.
  EXPECT_EQ(key, "1B4E28BA-2FA1-11D2-883F-0016D3CCA427|4.500-12.000|Intro _ wide");
  if (!german) GTEST_SKIP() << "no German locale could be made here; the key was checked in the C locale";
  EXPECT_STREQ(decimal, "4,5");  // the locale was in force
}

TEST(DeliverableTextTest, ScriptsStoryboardsAndContentPlans) {
  const auto script = agent::UIPayload::make(
      "deliver_script", agent::ScriptPayload{"voiceover", {{"hook", "Open on the skyline", std::nullopt},
                                                            {"call_to_action", "Follow for more", std::string(" C1:00:01-00:03 ")}}});
  // Items count from 1. The label is upper-cased with hyphens for underscores, so call_to_action
  // becomes CALL-TO-ACTION, and the reference loses its outer blanks.
  EXPECT_EQ(deliverableText("deliver_script", script.data),
            "**Script \xE2\x80\x94 voiceover**\n\n1. **HOOK** \xE2\x80\x94 Open on the skyline\n2. **CALL-TO-ACTION** "
            "\xE2\x80\x94 Follow for more \xC2\xB7 `C1:00:01-00:03`");
  const auto refs = beatRefsFromDeliverable("deliver_script", script.data);
  // Two items but one reference: the hook cites no footage and is left out. The reference keeps
  // the raw label, not the one prepared for display.
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].type, "scene");
  EXPECT_EQ(refs[0].ref, "C1:00:01-00:03");
  EXPECT_EQ(refs[0].beat, "call_to_action");

  const auto board = storyboard({{"wide", "pan", "A", std::nullopt, 2.5}, {"close", "static", "B", std::string("C2"), 0.0}});
  // 2.5 is printed as ~2.5s, while a duration of 0.0 leaves out the whole bracket. A shot without
  // a clip likewise gets no trailing code span.
  EXPECT_EQ(deliverableText("deliver_storyboard", board.data),
            "**Storyboard** (2 shots)\n\n1. **wide** \xC2\xB7 pan (~2.5s) \xE2\x80\x94 A\n2. **close** \xC2\xB7 static "
            "\xE2\x80\x94 B \xC2\xB7 `C2`");
  // A bare name without a time range is a clip reference; the script's "C1:00:01-00:03" above was
  // a scene.
  EXPECT_EQ(beatRefsFromDeliverable("deliver_storyboard", board.data).at(0).type, "clip");

  const auto plan = agent::UIPayload::make("deliver_content_plan",
                                           agent::ContentPlanPayload{"TikTok", {{"Hook", "Angle", "20s POV"}}});
  EXPECT_EQ(deliverableText("deliver_content_plan", plan.data),
            "**Content plan \xE2\x80\x94 TikTok**\n\n1. **Hook** \xE2\x80\x94 Angle _(20s POV)_");
  EXPECT_TRUE(beatRefsFromDeliverable("deliver_content_plan", plan.data).empty());
  // Broken JSON under a known tool name and good JSON under an unknown one both give no text,
  // rather than an empty one.
  EXPECT_FALSE(deliverableText("deliver_script", "{"));
  EXPECT_FALSE(deliverableText("deliver_other", plan.data));
}

TEST(DeliverableTextTest, HeadersAndDurationsOfAnySize) {
  // The header cuts the fraction off instead of rounding: 29.9 gives 29.
  EXPECT_EQ(beatSheetHeader("Launch teaser", "web", 29.9), "**Launch teaser**\n\nweb \xC2\xB7 ~29s");
  // A blank title, an empty platform and a duration of 0 leave nothing to show, so a fixed
  // sentence takes their place.
  EXPECT_EQ(beatSheetHeader(" ", "", 0), "Here's the beat sheet:");
  // The digits are the exact value of the double nearest to 1e30. It lies far beyond 64-bit
  // integers, so the text can't come from a conversion to one.
  EXPECT_EQ(beatSheetHeader("", "", 1e30), "~1000000000000000019884624838656s");
  EXPECT_EQ(beatSheetHeader("", "", std::numeric_limits<double>::infinity()), "~infs");
  // NaN counts as no duration, whereas infinity is printed.
  EXPECT_EQ(beatSheetHeader("", "", std::nan("")), "Here's the beat sheet:");
  EXPECT_EQ(formatShotDuration(3), "3s");
  EXPECT_EQ(formatShotDuration(2.5), "2.5s");
  // Only the leading digits are compared, since the full number has 301 of them.
  EXPECT_EQ(formatShotDuration(1e300).substr(0, 4), "1000");
  EXPECT_EQ(formatShotDuration(std::numeric_limits<double>::infinity()), "infs");
}

TEST(BeatRefTest, SceneReferencesWinAndTextsAreTrimmed) {
  // The blank scene reference does not win over the clip reference "C1". The optional texts are
  // trimmed and an empty voiceover becomes absent, while beat and description keep their blanks.
  const auto ref = makeBeatRef({"Hook ", " desc", std::string("C1"), std::string("  "), std::string(" 0:00-0:05 "), std::string("")});
  EXPECT_EQ(ref.type, "clip");
  EXPECT_EQ(ref.ref, "C1");
  EXPECT_EQ(ref.beat, "Hook ");
  EXPECT_EQ(ref.desc, " desc");
  EXPECT_EQ(ref.timeRange, "0:00-0:05");
  EXPECT_FALSE(ref.voiceover);
  EXPECT_EQ(makeBeatRef({"B", "d", std::nullopt, std::string(" S:00:01-00:02 "), std::nullopt, std::nullopt}).type, "scene");
  // With neither reference given, the result is an empty string and not an error.
  EXPECT_EQ(makeBeatRef({"B", "d", std::nullopt, std::nullopt, std::nullopt, std::nullopt}).ref, "");
}

}  // namespace
}  // namespace vantorel::app
