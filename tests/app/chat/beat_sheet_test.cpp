/*
 * Runs chat replies through BeatSheetMatcher, which reads the reply text, numbers the beats and
 * resolves each reference to a clip or a scene, and then through BeatSelection, which counts,
 * times and toggles what was resolved. The matcher hands back pointers into the clip and scene
 * vectors it was built from, and the tests compare those addresses, so the vectors must outlive
 * the matcher and must not grow or be reassigned after it is built. The selection keeps ids and
 * keys instead of pointers, so its totals need the matcher and the parsed beats passed in again.
 */
#include "app/chat/beat_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "chat_fixtures.h"

namespace vantorel::app {
namespace {

using catalogkit::BeatRef;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;
using testing::clip;
using testing::scene;

// The ids differ from the first digit on, so a short prefix after "#" settles on one clip: "bb00"
// fits kIdA2 alone and "ff" fits none. kIdA and kIdA2 go to clips that share the stem A.
constexpr const char* kIdA = "AA000000-0000-4000-8000-000000000001";
constexpr const char* kIdA2 = "BB000000-0000-4000-8000-000000000002";
constexpr const char* kIdB = "CC000000-0000-4000-8000-000000000003";

// A beat is a scene beat unless the test says otherwise, and that decides which lookup
// resolveBeatMedia tries first. An absent desc and a blank one are different inputs here, though
// both must fall back to the reply's line.
BeatRef beat(std::string name, std::string ref, std::string type = "scene",
             std::optional<std::string> desc = std::nullopt) {
  return BeatRef{std::move(name), std::move(ref), std::move(type), std::move(desc), std::nullopt, std::nullopt};
}

// Each ref probes one way of finding the description. A desc that is not blank wins and is
// trimmed, so the first Outro gives "given" while the second, with the same name, takes "wide
// shot" from the reply.
TEST(ParsedBeats, DescriptionsComeFromDescOrTheBeatSheetLine) {
  // The lines differ in form: numbered with a colon, a dash inside the bold name, a middle dot as
  // separator, a bold name with nothing after it, bold that is never closed, and bold that starts
  // after the name. The last three must yield an empty description.
  const std::string reply =
      "Here is the plan.\n## Beat Sheet\n1. **Hook**: Open on the skyline\n"
      "2. **Cold Open \xE2\x80\x93 Reveal**: drone over the bay\n**Outro** \xC2\xB7 wide shot\n**Tag**\n**Close: end\n"
      "Sign: **wide** shot\n```json\n{\"beats\": []}\n```";
  const std::vector<BeatRef> refs = {
      beat("Hook", "A"),
      beat("Cold open \xE2\x80\x94 reveal", "A", "scene", " \n"),  // em dash against en dash; blank desc is absent
      beat("Outro", "A", "clip", "  given  "),
      beat("Outro", "A"),
      beat("Tag", "A"),
      beat("Close", "A"),
      beat("Sign", "A"),
  };
  const BeatSheetMatcher matcher(reply, refs, {}, {});
  const std::vector<ParsedBeat> beats = matcher.parsedBeats();
  ASSERT_EQ(beats.size(), refs.size());
  std::vector<std::string> descs;
  // Numbers start at 1 and follow the order of the refs, not the numbering written in the reply,
  // which stops after 2.
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].number, static_cast<int>(i + 1));
    EXPECT_EQ(beats[i].beatRef, refs[i]);
    descs.push_back(beats[i].beatDesc);
  }
  EXPECT_THAT(descs, ::testing::ElementsAre("Open on the skyline", "drone over the bay", "given", "wide shot", "",
                                            "", ""));
}

TEST(ParsedBeats, WithoutABeatSheetSectionOnlyDescCounts) {
  const std::vector<BeatRef> refs = {beat("a", "x", "clip", "first"), beat("b", "y"), beat("c", "z", "clip", "third")};
  // Bold text outside a Beat Sheet section must not be taken for a beat line, so "b" stays without
  // a description even though its name occurs in bold.
  const BeatSheetMatcher matcher("No sections here. **b** is bold.", refs, {}, {});
  const auto beats = matcher.parsedBeats();
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[0].beatDesc, "first");
  EXPECT_EQ(beats[1].beatDesc, "");
  EXPECT_EQ(beats[2].beatDesc, "third");
}

TEST(BeatRangeStart, ReadsMinutesOrHours) {
  // The start is the sum of the parts before the range's dash: "01:20" is 1 * 60 + 20 = 80 and
  // "1:02:03" is 3600 + 120 + 3 = 3723. Two or three parts are needed, so "90" and "1:2:3:4" give
  // nothing. A leading dash is skipped and does not negate the time, and "inf" is refused although
  // common number parsers accept it.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"01:20-01:40", 80.0}, {"1:02:03-1:02:09", 3723.0}, {"90-95", std::nullopt}, {"-00:05-00:09", 5.0},
      {"00:1.5-00:03", 1.5}, {"x:05-00:07", std::nullopt}, {"inf:05", std::nullopt}, {"", std::nullopt},
      {"1:2:3:4", std::nullopt}, {"+1:05", 65.0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(beatRangeStart(text), expected) << text;
}

class MatchingTest : public ::testing::Test {
 protected:
  // Returns what matchScene printed and passes the scene out through the pointer, so a test can
  // check both the choice and the silence. Each capture has to end before the next begins, because
  // the test library allows one capture of stdout at a time. The matcher may be a temporary, since
  // the scene found lives in the caller's vector.
  std::string captureMatchScene(const BeatSheetMatcher& m, std::string_view ref, const SectionSearchResult** out) {
    ::testing::internal::CaptureStdout();
    *out = m.matchScene(ref);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(MatchingTest, SceneMatchingPrefersTheFirstSceneNearTheStart) {
  const VideoAsset a = clip("/f/A.mov", kIdA, 200);
  // The start asked for is 80 s. The scene at 78.5 is 1.5 s off and the one at 81 only 1 s off,
  // yet the earlier in the list wins: the rule is the first within 3 s, not the nearest.
  const std::vector<SectionSearchResult> near = {scene(a, 0, 10), scene(a, 78.5, 80), scene(a, 81, 90)};
  const SectionSearchResult* found = nullptr;
  EXPECT_EQ(captureMatchScene(BeatSheetMatcher("", {}, {}, near), "A:01:20-01:40", &found), "");
  EXPECT_EQ(found, &near[1]);

  // None within 3 s, the clip long enough: the first candidate, without a line.
  const std::vector<SectionSearchResult> far = {scene(a, 0, 10), scene(a, 120, 130)};
  EXPECT_EQ(captureMatchScene(BeatSheetMatcher("", {}, {}, far), "A:01:20-01:40", &found), "");
  EXPECT_EQ(found, &far[0]);

  // A range with one number per time has no start: the clip's first scene.
  EXPECT_EQ(captureMatchScene(BeatSheetMatcher("", {}, {}, far), "A:90-95", &found), "");
  EXPECT_EQ(found, &far[0]);
  // A reference without a range: the first scene of the stem.
  EXPECT_EQ(BeatSheetMatcher("", {}, {}, far).matchScene("A"), &far[0]);
  EXPECT_EQ(BeatSheetMatcher("", {}, {}, far).matchScene("a"), nullptr);  // stems compare exactly
}

TEST_F(MatchingTest, CollidingStemsWriteTheDiagnosticLine) {
  // Folder and extension do not count towards the stem, so both files are "A". Each clip lasts 100
  // s while "10:00" asks for 600 s, so neither a scene start nor a clip length can decide between
  // them.
  const VideoAsset a1 = clip("/day1/A.mov", kIdA, 100);
  const VideoAsset a2 = clip("/day2/A.mp4", kIdA2, 100);
  const std::vector<SectionSearchResult> sections = {scene(a1, 0, 5), scene(a2, 0, 5)};
  const BeatSheetMatcher matcher("", {}, {}, sections);
  const SectionSearchResult* found = nullptr;
  // The fallback is still the first candidate; the printed line only records that the choice was
  // arbitrary, with the start in whole seconds and the number of candidates.
  EXPECT_EQ(captureMatchScene(matcher, "A:10:00-10:05", &found),
            "[SearchComponents] colliding stem 'A' at 600s: no section/duration match; first of 2\n");
  EXPECT_EQ(found, &sections[0]);
  // One candidate: no line.
  const std::vector<SectionSearchResult> one = {scene(a1, 0, 5)};
  EXPECT_EQ(captureMatchScene(BeatSheetMatcher("", {}, {}, one), "A:10:00-10:05", &found), "");
  EXPECT_EQ(found, &one[0]);
}

TEST_F(MatchingTest, TheIdPrefixPinsOneClipOrNone) {
  const VideoAsset a1 = clip("/day1/A.mov", kIdA);
  const VideoAsset a2 = clip("/day2/A.mov", kIdA2);
  const std::vector<VideoAsset> assets = {a1, a2};
  const std::vector<SectionSearchResult> sections = {scene(a1, 0, 5), scene(a2, 0, 5)};
  const BeatSheetMatcher matcher("", {}, assets, sections);
  // Without a prefix the first clip of the stem is taken, and the prefix compares without regard
  // to case: "bB00" fits the id that begins "BB000000".
  EXPECT_EQ(matcher.matchClip("A"), &assets[0]);
  EXPECT_EQ(matcher.matchClip("A#bB00"), &assets[1]);
  // The first colon ends the prefix, so this reads as prefix "bb00" and range "00:00-00:05". The
  // digits of the range must not run into the prefix.
  EXPECT_EQ(matcher.matchScene("A#bb00:00:00-00:05"), &sections[1]);
  EXPECT_EQ(matcher.matchScene("A#bb00"), &sections[1]);
  // A prefix that fits no clip names nothing, for scenes and clips alike.
  EXPECT_EQ(matcher.matchScene("A#ff:00:00-00:05"), nullptr);
  EXPECT_EQ(matcher.matchClip("A#ff"), nullptr);
  // A clip reference with a range but no "#" has no such stem.
  EXPECT_EQ(matcher.matchClip("A:00:00-00:05"), nullptr);
  EXPECT_EQ(matcher.matchClip("B"), nullptr);
}

TEST_F(MatchingTest, ResolveBeatMediaGivesTheClipOrTheScene) {
  const VideoAsset a = clip("/f/A.mov", kIdA, 60);
  const VideoAsset b = clip("/f/B.mov", kIdB, 60);
  const std::vector<VideoAsset> assets = {a, b};
  const std::vector<SectionSearchResult> sections = {scene(a, 10, 20)};
  const BeatSheetMatcher m("", {}, assets, sections);

  // The type is tried first and the other kind serves as fallback, so in each case here at most
  // one of the two pointers is set. The start of 10 s meets the scene exactly.
  BeatMedia media = m.resolveBeatMedia(beat("x", "A:00:10-00:20"));
  EXPECT_EQ(media.scene, &sections[0]);
  EXPECT_EQ(media.clip, nullptr);
  // A scene beat whose scene is missing still shows its clip.
  media = m.resolveBeatMedia(beat("x", "B:00:10-00:20", "section"));
  EXPECT_EQ(media.clip, &assets[1]);
  EXPECT_EQ(media.scene, nullptr);
  // A clip beat with a range finds no clip and looks the scene up with the whole reference.
  media = m.resolveBeatMedia(beat("x", "A:00:10-00:20", "clip"));
  EXPECT_EQ(media.clip, nullptr);
  EXPECT_EQ(media.scene, &sections[0]);
  media = m.resolveBeatMedia(beat("x", "B", "clip"));
  EXPECT_EQ(media.clip, &assets[1]);
  EXPECT_EQ(media.scene, nullptr);
  // "Scene" in capitals is not a scene beat.
  media = m.resolveBeatMedia(beat("x", "A", "Scene"));
  // Clip A also has a scene in the list, so getting the clip here shows that the type is compared
  // exactly and the clip lookup ran first.
  EXPECT_EQ(media.clip, &assets[0]);
  media = m.resolveBeatMedia(beat("x", "Z:00:01-00:02", "scene"));
  EXPECT_EQ(media.clip, nullptr);
  EXPECT_EQ(media.scene, nullptr);
}

TEST(QuestionLines, ReadTheQuestionsSection) {
  // The heading may carry more words after "Questions", the list dash is removed, and the JSON
  // fence ends the section. In the next case the following heading ends it, so "- a" is not read
  // as a question.
  EXPECT_THAT(BeatSheetMatcher("Plan.\n## Questions (if needed)\n- Which city?\n- Music?\n```json\n{}```", {}, {}, {})
                  .questionLines(),
              ::testing::ElementsAre("Which city?", "Music?"));
  EXPECT_TRUE(BeatSheetMatcher("Plan.\n## Questions\n\n## Beat Sheet\n- a", {}, {}, {}).questionLines().empty());
  EXPECT_TRUE(BeatSheetMatcher("Plan only.", {}, {}, {}).questionLines().empty());
}

// Clip A is left out of assets on purpose: a reference to A can resolve only to a scene, and one
// to B only to a clip. Each test fills refs before it builds its matcher.
class SelectionTest : public ::testing::Test {
 protected:
  VideoAsset a = clip("/f/A.mov", kIdA, 60);
  VideoAsset b = clip("/f/B.mov", kIdB, 60);
  std::vector<VideoAsset> assets = {b};
  std::vector<SectionSearchResult> sections = {scene(a, 10, 22), scene(a, 30, 31)};
  std::vector<BeatRef> refs;
  BeatSelection selection;
};

TEST_F(SelectionTest, TwoBeatsOnOneSceneCountOnceAndAddTwice) {
  // The first three refs start at 10 s and so resolve to sections[0]; the third is a clip beat
  // that gets there by the fallback from clip to scene.
  refs = {beat("one", "A:00:10-00:22"), beat("two", "A:00:10-00:22", "section"), beat("three", "A:00:10-00:22", "clip"),
          beat("four", "B", "clip")};
  const BeatSheetMatcher m("", refs, assets, sections);
  const auto beats = m.parsedBeats();
  selection.sceneIDs.insert(sections[0].key());
  // The count is of distinct scenes, whereas the duration is summed per beat: the scene lasts 22 -
  // 10 = 12 s, and beats one and two give 12 + 12 = 24.
  EXPECT_EQ(selection.selectedSceneCount(m, beats), 1u);
  // The clip beat that names the scene counts, but adds no seconds.
  EXPECT_DOUBLE_EQ(selection.selectedScenesDuration(m, beats), 24.0);

  // The ids are gathered per beat without removing duplicates, so the shared scene's key appears
  // three times.
  const MatchedIDs ids = allMatchedIDs(m, beats);
  EXPECT_THAT(ids.clipIDs, ::testing::ElementsAre(b.id()));
  EXPECT_THAT(ids.sceneKeys, ::testing::ElementsAre(sections[0].key(), sections[0].key(), sections[0].key()));
}

TEST_F(SelectionTest, BoundsThatAreNotFiniteAddNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Only the end is not finite, so the scenes are still found by their starts. A single NaN or
  // infinity in the sum would spoil the whole total; skipping both leaves 53 - 50 = 3, while all
  // three scenes still count as selected.
  sections = {scene(a, 10, nan, "n"), scene(a, 40, inf, "i"), scene(a, 50, 53, "ok")};
  refs = {beat("n", "A:00:10-00:20"), beat("i", "A:00:40-00:50"), beat("ok", "A:00:50-00:53")};
  const BeatSheetMatcher m("", refs, assets, sections);
  for (const auto& s : sections) selection.sceneIDs.insert(s.key());
  EXPECT_DOUBLE_EQ(selection.selectedScenesDuration(m, m.parsedBeats()), 3.0);
  EXPECT_EQ(selection.selectedSceneCount(m, m.parsedBeats()), 3u);
}

TEST_F(SelectionTest, ToggleTakesClipThenSceneThenConcept) {
  const SectionSearchResult& s = sections[0];
  selection.sceneIDs.insert(s.key());
  // Only the first of clip, scene and concept key that is present gets toggled, so the scene
  // selected above stays as it was.
  selection.toggleBeatSelection(&b, &s, "k");
  EXPECT_TRUE(selection.isClipSelected(b.id()));
  EXPECT_TRUE(selection.isSceneSelected(s.key()));  // untouched
  selection.toggleBeatSelection(&b, nullptr, "k");
  EXPECT_FALSE(selection.isClipSelected(b.id()));

  // The key is used only when both pointers are null, and a second toggle undoes the first. The
  // key joins name and reference with a colon.
  selection.toggleBeatSelection(nullptr, nullptr, "Hook:X");
  selection.toggleBeatSelection(nullptr, nullptr, "Hook:X");
  EXPECT_TRUE(selection.conceptBeatKeys.empty());
  EXPECT_EQ(conceptBeatKey(beat("Hook", "X")), "Hook:X");
}

TEST_F(SelectionTest, UnselectingASceneCancelsItsCutButKeepsTheEntry) {
  const SectionSearchResult& s = sections[0];
  std::stop_source cut;
  const std::stop_token token = cut.get_token();
  // Copies of a stop_source share one stop state, so the token taken from the local source sees a
  // stop requested through the copy in the map.
  selection.sceneExportTasks.emplace(s.key(), cut);
  selection.toggleBeatSelection(nullptr, &s, "k");  // selects; starts nothing, stops nothing
  EXPECT_TRUE(selection.isSceneSelected(s.key()));
  EXPECT_FALSE(token.stop_requested());
  selection.toggleBeatSelection(nullptr, &s, "k");
  EXPECT_FALSE(selection.isSceneSelected(s.key()));
  EXPECT_TRUE(token.stop_requested());
  EXPECT_TRUE(selection.sceneExportTasks.contains(s.key()));
}

TEST_F(SelectionTest, OpeningAClipStartsAtZeroAndASceneAtItsStart) {
  std::vector<std::pair<std::string, double>> taps;
  // Records each tap in order, as clip id and start time, so one comparison at the end covers all
  // the calls.
  const VideoTap tap = [&](const VideoAsset& v, double t) { taps.emplace_back(v.id().toString(), t); };
  openBeatMedia(&b, &sections[0], tap);
  openBeatMedia(nullptr, &sections[0], tap);
  // With neither clip nor scene the tap must not be called, which is why four calls leave three
  // entries.
  openBeatMedia(nullptr, nullptr, tap);
  clipCardTap(a, tap)();  // a clip card of the reply's clip list
  EXPECT_THAT(taps, ::testing::ElementsAre(std::pair<std::string, double>(b.id().toString(), 0.0),
                                           std::pair<std::string, double>(a.id().toString(), 10.0),
                                           std::pair<std::string, double>(a.id().toString(), 0.0)));
}

}  // namespace
}  // namespace vantorel::app
