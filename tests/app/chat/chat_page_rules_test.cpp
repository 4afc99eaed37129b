// The chat page's decisions: what a message row shows, a beat row's texts and gestures, the beat
// sheet's export button, the refine notes, the empty state's cards and the relative times.
#include "app/chat/chat_page_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;

// Nothing stands outside the fence, so once the JSON block is removed the answer is empty. The
// number of beats is a separate input and is not read from this text.
const std::string kJsonOnly = "```json\n{\"beats\": [{\"beat\": \"Hook\", \"ref\": \"A001\"}]}\n```";

// Goes through the combinations of reasoning, answer text, status and beats, because the parts of
// a row depend on one another: the status shows only while there is neither reasoning nor an
// answer.
TEST(MessageRowPresentation, ChoosesStatusReasoningBeatSheetOrMarkdown) {
  struct Case {
    const char* name;
    MessageRowInput in;
    bool status, reasoning, beatSheet, markdown;
  };
  const std::string_view thinking = "Thinking...";
  // The four flags stand in the order of the struct: status, reasoning, beat sheet, Markdown.
  // Fields not named in the input keep their defaults, so a case without beatRefCount has no
  // beats.
  const std::vector<Case> cases = {
      {"open reasoning with a status: no status line",
       {.text = "<think>weighing the clips", .streamingStatus = thinking}, false, true, false, false},
      {"no reasoning, no answer yet: status", {.text = "", .streamingStatus = thinking}, true, false, false, false},
      {"an answer under way hides the status", {.text = "Here", .streamingStatus = thinking}, false, false, false, true},
      {"no status given: nothing", {.text = ""}, false, false, false, false},
      {"json block only with beats: beat sheet, no Markdown", {.text = kJsonOnly, .beatRefCount = 2}, false, false,
       true, false},
      {"json block only without beats: nothing", {.text = kJsonOnly}, false, false, false, false},
      {"closed reasoning and answer", {.text = "<think>r</think>The plan."}, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = presentMessageRow(c.in);
    EXPECT_EQ(p.showStatus, c.status);
    EXPECT_EQ(p.reasoning.has_value(), c.reasoning);
    EXPECT_EQ(p.showBeatSheet, c.beatSheet);
    EXPECT_EQ(p.showMarkdown, c.markdown);
  }
  // The think tag is never closed, which is what marks the reasoning as still under way.
  EXPECT_TRUE(presentMessageRow({.text = "<think>r"}).reasoningInProgress);
}

TEST(MessageRowPresentation, BeatReferencesHideTheResultGrids) {
  // The divider belongs between the two grids, so it needs both of them; with clips alone it stays
  // hidden. A single beat reference is enough to hide all three.
  const auto both = presentMessageRow({.text = "x", .resultCount = 3, .sectionCount = 2});
  EXPECT_TRUE(both.showClipResults && both.showSceneResults && both.showDivider);
  const auto clipsOnly = presentMessageRow({.text = "x", .resultCount = 3});
  EXPECT_TRUE(clipsOnly.showClipResults);
  EXPECT_FALSE(clipsOnly.showDivider || clipsOnly.showSceneResults);
  const auto beats = presentMessageRow({.text = "x", .resultCount = 3, .sectionCount = 2, .beatRefCount = 1});
  EXPECT_FALSE(beats.showClipResults || beats.showDivider || beats.showSceneResults);
}

TEST(MessageRowPresentation, CopiesTheCleanAnswerOrTheUsersTextAndRetriesErrorsOfEitherSide) {
  // An assistant's answer is copied without its reasoning and JSON block, and may end up empty.
  // The user's own text is copied exactly as typed, outer spaces and fence included.
  EXPECT_EQ(presentMessageRow({.text = "<think>secret</think>The plan."}).copyText, "The plan.");
  EXPECT_EQ(presentMessageRow({.text = kJsonOnly}).copyText, "");  // no Copy item
  EXPECT_EQ(presentMessageRow({.isUser = true, .text = "  cut ```json {}``` "}).copyText, "  cut ```json {}``` ");
  // Retry depends on the error flag alone, whichever side the message is from.
  EXPECT_TRUE(presentMessageRow({.isUser = true, .text = "x", .isError = true}).showRetry);
  EXPECT_TRUE(presentMessageRow({.text = "x", .isError = true}).showRetry);
  EXPECT_FALSE(presentMessageRow({.text = "x"}).showRetry);
}

TEST(MessageRowPresentation, CountsCitedClipsNoLongerInTheLibrary) {
  // Zero gives an empty string, so no line is shown, and one needs its own wording because noun
  // and verb both change.
  EXPECT_EQ(presentMessageRow({.text = "x", .missingCitations = 0}).missingLine, "");
  EXPECT_EQ(presentMessageRow({.text = "x", .missingCitations = 1}).missingLine,
            "1 cited clip is no longer in the library");
  EXPECT_EQ(presentMessageRow({.text = "x", .missingCitations = 2}).missingLine,
            "2 cited clips are no longer in the library");
}

TEST(ClipResults, SelectAllAndUncheckAllConcernOnlyTheResults) {
  // The selection is shared with clips outside these results; "other" stands for one of them and
  // has to survive every step below.
  const Uuid a = Uuid::random(), b = Uuid::random(), other = Uuid::random();
  const std::vector<Uuid> results = {a, b};
  std::set<Uuid> selected = {other};
  auto h = clipResultsHeader(results, selected);
  EXPECT_EQ(h.countText, "2 videos found");
  EXPECT_TRUE(h.selectAllEnabled);
  EXPECT_FALSE(h.uncheckAllEnabled);  // another clip is selected, none of these
  EXPECT_FALSE(h.showDragPill);

  selected.insert(a);
  // The set now holds two ids, but only one belongs to the results. Both buttons are enabled
  // because one result is selected and one is not, and the pill needs two selected results.
  h = clipResultsHeader(results, selected);
  EXPECT_TRUE(h.selectAllEnabled && h.uncheckAllEnabled);
  EXPECT_FALSE(h.showDragPill);  // one selected URL: no pill

  selectAllClips(results, selected);
  h = clipResultsHeader(results, selected);
  EXPECT_FALSE(h.selectAllEnabled);
  EXPECT_TRUE(h.showDragPill);

  // Removes only the ids of these results; clearing the whole set would also drop the selection
  // made elsewhere.
  uncheckAllClips(results, selected);
  EXPECT_EQ(selected, std::set<Uuid>{other});
}

TEST(BeatRow, FormatsNumbersTimesAndScores) {
  // Numbers are padded to two digits, and longer ones are not cut.
  EXPECT_EQ(beatNumberText(3), "03");
  EXPECT_EQ(beatNumberText(123), "123");
  // Minutes run past 60 because there is no hour part: 3725 s is 62 * 60 + 5. Fractions are
  // dropped and not rounded, so 59.99 stays at 00:59, and negative times are held at zero.
  EXPECT_EQ(beatClockText(3725.9), "62:05");
  EXPECT_EQ(beatClockText(59.99), "00:59");
  EXPECT_EQ(beatClockText(-4), "00:00");
  EXPECT_EQ(beatSceneTimeText(83, 105.6), "01:23 \u2192 01:45");

  struct Score {
    std::optional<double> in;
    bool shown;
    int percent;
    double bar;
  };
  // Scores above 1 are held at 1, which gives 100 percent and the full bar of 56. The percent is
  // cut down, so 0.876 gives 87 and not 88, while the bar uses the uncut value. Zero, negative and
  // absent scores hide the column.
  for (const Score& s : std::vector<Score>{{1.3, true, 100, 56},
                                           {0.876, true, 87, 0.876 * 56},
                                           {0, false, 0, 0},
                                           {-0.2, false, 0, 0},
                                           {std::nullopt, false, 0, 0}}) {
    const auto col = beatScoreColumn(s.in);
    EXPECT_EQ(col.shown, s.shown);
    EXPECT_EQ(col.percent, s.percent);
    EXPECT_DOUBLE_EQ(col.barWidth, s.bar);
  }
}

TEST(BeatRow, MarksAReferenceThatResolvesToNothingAsMissing) {
  // The two flags say whether a clip or a scene was found. When neither was, the reference text
  // decides: one with content counts as missing, while a blank one never pointed at anything.
  EXPECT_EQ(beatBadge(true, false, "A001"), BeatBadge::clip);
  EXPECT_EQ(beatBadge(false, true, "A001:00:01-00:04"), BeatBadge::scene);
  EXPECT_EQ(beatBadge(false, false, "GONE_CLIP"), BeatBadge::missing);
  EXPECT_EQ(beatBadge(false, false, "  "), BeatBadge::none);  // a concept beat
  EXPECT_STREQ(beatBadgeText(BeatBadge::missing), "MISSING");
}

TEST(BeatRow, TapAndDragFollowTheSelectionAndTheCuts) {
  struct Tap {
    const char* name;
    bool selected;
    std::size_t files;
    bool scene, blocked, toggles;
  };
  // A tap toggles the row unless the overlay takes it. The overlay needs a selected row that is
  // not blocked, and then either two files or a scene, for which one file is enough.
  for (const Tap& t : std::vector<Tap>{
           {"unselected", false, 3, false, false, true},
           {"selected clip, 1 file: the row toggles", true, 1, false, false, true},
           {"selected clip, 2 files: the overlay takes it", true, 2, false, false, false},
           {"selected scene, 1 file: the overlay takes it", true, 1, true, false, false},
           {"blocked selection toggles", true, 4, true, true, true},
       }) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(beatRowTapToggles(t.selected, t.files, t.scene, t.blocked), t.toggles);
  }
  // Blocking outweighs the number of files: three would otherwise be enough for an overlay.
  EXPECT_FALSE(beatRowHasOverlay(true, 3, false, true));
  EXPECT_TRUE(beatRowHasOverlay(true, 1, false, false));

  // The first argument alone makes the difference from the next call: when it is true the drag is
  // refused even though the clip has a file.
  auto d = beatRowDrag(true, true, "/c.mov", false, std::nullopt);
  EXPECT_TRUE(d.refused);
  EXPECT_FALSE(d.file);
  d = beatRowDrag(false, true, "/c.mov", false, std::nullopt);
  EXPECT_EQ(d.file, "/c.mov");
  d = beatRowDrag(false, false, std::nullopt, true, std::nullopt);  // uncut scene refused
  EXPECT_TRUE(d.refused);
  EXPECT_FALSE(d.file);
  d = beatRowDrag(false, false, std::nullopt, true, "/cut.mp4");
  EXPECT_EQ(d.file, "/cut.mp4");
  // A row with neither clip nor scene has nothing to drag, and that is not a refusal: both results
  // stay empty.
  d = beatRowDrag(false, false, std::nullopt, false, std::nullopt);
  EXPECT_FALSE(d.refused || d.file);
}

TEST(BeatSheetActions, ExportButtonAndChipFollowTheSelection) {
  struct Case {
    const char* name;
    std::size_t selected;
    std::size_t uncut;
    bool exporting, folder;
    std::string text;
    bool enabled;
    double opacity;
    std::string help;
  };
  // The label counts all selected scenes, while the button is enabled by the uncut ones: three
  // selected with none uncut still reads "Export 3 scenes" but is disabled. During an export the
  // button is disabled too, yet keeps full opacity. A missing folder takes precedence over the
  // text that everything is already exported.
  for (const Case& c : std::vector<Case>{
           {"nothing selected", 0, 0, false, true, "Export scenes", false, 0.38, "Select scenes to export"},
           {"one uncut", 1, 1, false, true, "Export 1 scene \u00b7 00:22", true, 1,
            "Export the selected scenes to your export folder"},
           {"three all cut", 3, 0, false, true, "Export 3 scenes \u00b7 00:22", false, 0.38,
            "All selected scenes are already exported"},
           {"exporting keeps its opacity", 2, 2, true, true, "Exporting\u2026", false, 1,
            "Export the selected scenes to your export folder"},
           {"no export folder is no success", 2, 0, false, false, "Export 2 scenes \u00b7 00:22", false, 0.38,
            "No export folder available."},
       }) {
    SCOPED_TRACE(c.name);
    // The 22.6 s are cut to 00:22, not rounded up. With nothing selected, neither count nor length
    // appears in the label.
    const auto b = beatExportButton(c.selected, 22.6, c.uncut, c.exporting, c.folder);
    EXPECT_EQ(b.text, c.text);
    EXPECT_EQ(b.enabled, c.enabled);
    EXPECT_DOUBLE_EQ(b.opacity, c.opacity);
    EXPECT_EQ(b.help, c.help);
    EXPECT_EQ(b.symbol, c.exporting ? "hourglass" : "arrow.down.to.line");
  }
  EXPECT_EQ(beatDragChipBlockedHelp(1), "1 selected scene hasn't been cut yet");
  EXPECT_EQ(beatDragChipBlockedHelp(2), "2 selected scenes haven't been cut yet");
  EXPECT_EQ(beatDragChipText(3), "Drag 3 to NLE");
  // 75 s is one minute and 15 s, written with the same padded clock as the export label.
  EXPECT_EQ(combinedLengthText(75), "01:15 \u2014 combined length of the selected scenes");
}

TEST(Refine, TrimsTheNotesAndTheHostWritesTheMessage) {
  EXPECT_EQ(trimmedRefineNotes("   slower pacing\n"), "slower pacing");
  EXPECT_EQ(trimmedRefineNotes(" \n\t "), "");
  // The carriage return has to go as well as the newline, or it would stay at the end of the
  // message. Notes that trim to nothing select the other sentence, so no message ends in a bare
  // colon.
  EXPECT_EQ(refineMessage(trimmedRefineNotes("  more drone shots\r\n")),
            "Refine the beat sheet: more drone shots");
  EXPECT_EQ(refineMessage(""), "Regenerate the beat sheet with new clip and scene selections");
}

TEST(EmptyState, ChoosesTheCardsAndSplitsTheColumns) {
  // A count of one still shows the empty state; two is the first that does not.
  EXPECT_TRUE(showsEmptyState(0));
  EXPECT_TRUE(showsEmptyState(1));
  EXPECT_FALSE(showsEmptyState(2));

  const std::vector<std::string> seven = {"a", "b", "c", "d", "e", "f", "g"};
  // The card appears only when six searches can be shown: five are too few, and a seventh is
  // dropped from the end, so the order given is kept.
  EXPECT_FALSE(showsRecentCard(recentSearchesShown({seven.begin(), seven.begin() + 5}).size()));
  EXPECT_TRUE(showsRecentCard(recentSearchesShown({seven.begin(), seven.begin() + 6}).size()));
  EXPECT_EQ(recentSearchesShown(seven), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));

  // With two columns the left one takes the odd card: (5 + 1) / 2 = 3 leaves 2 for the right. With
  // one column it takes everything.
  EXPECT_EQ(leftColumnCount(6, 2), 3u);  // popular searches: 3 and 3
  EXPECT_EQ(leftColumnCount(5, 2), 3u);  // 3 and 2
  EXPECT_EQ(leftColumnCount(1, 2), 1u);
  EXPECT_EQ(leftColumnCount(0, 2), 0u);
  EXPECT_EQ(leftColumnCount(5, 1), 5u);
  EXPECT_EQ(popularSearches().size(), 6u);
  EXPECT_EQ(popularSearches().front(), "30s travel montage");
}

TEST(ConversationRow, RelativeTimeAtTheBoundaries) {
  // A fixed present makes the ages exact, so each boundary can be tested from both sides without
  // depending on the clock.
  const TimePoint now = dates::fromMillis(1'800'000'000'000);
  // The date text comes from the caller, so a marker is enough to show that the relative wording
  // gave way to a date.
  const auto date = [](TimePoint) { return std::string("DATE"); };
  struct Case {
    std::chrono::milliseconds age;
    const char* text;
  };
  // Units are cut down, not rounded: 59 min 59 s is still "59m ago" and 60 min is the first "1h
  // ago". A time ten minutes in the future reads "Just now" instead of a negative age, and at
  // exactly seven days the date takes over.
  for (const Case& c : std::vector<Case>{{30s, "Just now"},
                                         {-10min, "Just now"},
                                         {59min + 59s, "59m ago"},
                                         {60min, "1h ago"},
                                         {23h + 59min, "23h ago"},
                                         {24h, "1d ago"},
                                         {6 * 24h + 23h, "6d ago"},
                                         {7 * 24h, "DATE"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relativeTime(now - c.age, now, date), c.text);
  }
  // The text shows one less than the count passed in, so 5 gives "4 messages". Zero would give -1
  // and returns an empty string instead.
  EXPECT_EQ(conversationMessageCountText(0), "");
  EXPECT_EQ(conversationMessageCountText(1), "0 messages");
  EXPECT_EQ(conversationMessageCountText(5), "4 messages");
}

}  // namespace
}  // namespace vantorel::app
