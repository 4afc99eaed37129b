/*
 * Checks how a beatsheet is accepted or refused, from its raw fields to the reply of the wrapped
 * tool. The tests pin three stages in order: structure is judged before the catalog snapshot is
 * read, then grounding, then whether the references resolve, and each stage has its own error
 * type. Small builders make snapshots, sheets and beats, and a counting provider shows how often
 * the snapshot is fetched. Further tests load the snapshot from a real store, cover the reference
 * validator handed to another deliverable, and run the tool from JSON arguments to its UI payload.
 */
#include "catalogkit/agenttools/beatsheet_tool.h"

#include <gtest/gtest.h>

#include <atomic>

#include "catalogkit/agenttools/agenttools_fixture.h"

namespace vantorel::catalogkit {
namespace {

using testing::ToolCatalog;
using Beat = BeatsheetPayload::Beat;

// Written as UTF-8 bytes, so the comparison with the messages does not depend on the encoding of
// this source file.
const std::string kDash = "\xE2\x80\x94";
// Follows straight after the problem text, hence the leading full stop. The sentence listing the
// available refs, when there is one, comes after it and brings its own leading space.
const std::string kGroundingTail =
    ". clip_ref/scene_ref are structured fields " + kDash +
    " copy refs from footage tool results (search_footage/get_scenes) into those fields and call deliver_beatsheet "
    "again, or state in the brief that this beatsheet is conceptual (footage not shot yet).";
// Begins with the quote that closes the beat's label, so a row supplies only the text up to the
// label: beat 1 "Hook plus this ending makes the whole problem.
const std::string kNoRefEnding =
    "\" has no clip_ref/scene_ref " + kDash +
    " every beat must reference a real clip you found via search_footage in THIS conversation; if there isn't enough "
    "distinct footage, use fewer beats; never invent footage or guess a stem";

// Gives every stem the same lower-case id, so a reference such as C0001#9f1c resolves for
// whichever stem a test names. Without starts, no clip has scene times to compare with.
CatalogRefSnapshot snapshotOf(std::vector<std::string> stems, std::map<std::string, std::vector<double>, std::less<>> starts = {}) {
  CatalogRefSnapshot s;
  for (std::string& stem : stems) {
    // The stem must serve as the map key before the next line moves it into the set; in the other
    // order the key would be read from a moved-from string.
    s.lowerIdsByStem[stem].push_back("9f1c22ab-0000-4000-8000-000000000001");
    s.stems.insert(std::move(stem));
  }
  s.sceneStartsByStem = std::move(starts);
  return s;
}

// Counts snapshot reads through a shared counter, so the copies made by the tool's std::function
// still add to the number the test reads.
struct CountingProvider {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  CatalogRefSnapshot snapshot;
  SnapshotProvider function() const {
    // The snapshot is copied when function() is called. Changing the member afterwards does not
    // reach a function already handed out, but the counter stays common to them.
    return [calls = calls, snapshot = snapshot] {
      ++*calls;
      return snapshot;
    };
  }
};

// The platform and the duration of 30 are valid, so a failure comes from the brief or the beats a
// test passes in.
BeatsheetPayload sheet(std::vector<Beat> beats, std::string brief = "Surf teaser") {
  return BeatsheetPayload{std::move(brief), "TikTok", 30, std::move(beats)};
}

// Clip and scene refs default to absent, which is the state the grounding check refuses. The last
// two optional fields are left unset here.
Beat beat(std::string label, std::string description, std::optional<std::string> clip = std::nullopt,
          std::optional<std::string> scene = std::nullopt) {
  return Beat{std::move(label), std::move(description), std::move(clip), std::move(scene), std::nullopt, std::nullopt};
}

// Turns the expected exception into a value whose fields can be compared. An empty result means
// validate returned normally; an exception of an unrelated type passes through and fails the test
// by itself.
template <typename E>
std::optional<E> thrown(const DeliverBeatsheetTool& tool, const BeatsheetPayload& payload) {
  try {
    tool.validate(payload);
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

TEST(BeatsheetToolTest, StructureReportsEveryProblemInOrderWithoutReadingTheCatalog) {
  CountingProvider provider;
  const DeliverBeatsheetTool tool{provider.function()};
  // One beat more than the limit of 20. The label blanked on the next line sits at index 1 and is
  // reported as beat 2, because messages count from one.
  std::vector<Beat> beats(21, beat("Hook", "Waves"));
  beats[1].label = "  ";
  // A brief of one space counts as empty. The sheet breaks five rules at once, and the problems
  // must come out in field order, with the beat count ahead of the problems of single beats.
  const auto error = thrown<BeatsheetStructureError>(tool, BeatsheetPayload{" ", "", 0, beats});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->problems, (std::vector<std::string>{"brief is empty", "platform is empty",
                                                       "target_duration_seconds must be > 0",
                                                       "too many beats (21) " + kDash + " maximum is 20",
                                                       "beat 2 has an empty label"}));
  EXPECT_EQ(std::string(error->what()),
            "Invalid beatsheet: brief is empty; platform is empty; target_duration_seconds must be > 0; too many "
            "beats (21) " + kDash + " maximum is 20; beat 2 has an empty label. Fix these fields and call "
            "deliver_beatsheet again.");
  // Still zero: a sheet with structural problems is refused before the provider is asked, so it
  // costs no catalog read.
  EXPECT_EQ(*provider.calls, 0);

  // An empty beat list has its own message, separate from the one for too many, and a negative
  // duration gets the same message as zero.
  const auto empty = thrown<BeatsheetStructureError>(tool, BeatsheetPayload{"b", "p", -1, {}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->problems, (std::vector<std::string>{"target_duration_seconds must be > 0",
                                                       "beats is empty " + kDash + " provide 1-20 beats"}));
  // NaN is the edge case of the duration rule: a test written as "duration <= 0" is false for NaN
  // and would let it through, so the rule has to be that the duration is greater than zero.
  const auto nan = thrown<BeatsheetStructureError>(tool, BeatsheetPayload{"b", "p", std::nan(""), {beat("a", "")}});
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->problems, (std::vector<std::string>{"target_duration_seconds must be > 0",
                                                     "beat 1 has an empty description"}));
  EXPECT_EQ(*provider.calls, 0);

  // The first tool holds a copy of the empty snapshot, so a second tool is built after the member
  // is set.
  provider.snapshot = snapshotOf({"C0001"});
  const DeliverBeatsheetTool twenty{provider.function()};
  EXPECT_NO_THROW(twenty.validate(sheet(std::vector<Beat>(20, beat("Hook", "Waves", "C0001")))));
  // The counter was still zero before this sheet, so twenty beats with refs were checked against
  // one snapshot and not one per beat.
  EXPECT_EQ(*provider.calls, 1);
}

TEST(BeatsheetToolTest, Grounding) {
  // AB is there for the length rule: a two-character stem is neither looked for in descriptions
  // nor offered among the available refs.
  const auto library = snapshotOf({"GX010286", "C0001", "AB"});
  struct Row {
    std::string name;
    std::string brief;
    Beat beat;
    std::optional<std::string> problem;  // none: the sheet passes grounding and references
  };
  // The first row holds both a "(Use" marker and a known stem, and the marker's message is the one
  // reported. In the third, the underscore after GX010286 continues the word, so no mention is
  // seen and the general message applies. The last two briefs contain a phrase marking the sheet
  // as conceptual, matched in any case, so beats without refs pass.
  const std::vector<Row> rows = {
      {"use marker wins over a stem", "Teaser", beat("Hook", "Wave (USE GX010286)"),
       "beat 1 \"Hook\" names footage in its description (\"(Use \xE2\x80\xA6)\") but its clip_ref/scene_ref fields "
       "are empty"},
      {"stem in another case, reported as stored", "Teaser", beat(" Hook", "open on gx010286, then cut"),
       "beat 1 \" Hook\" mentions GX010286 in its description but its clip_ref/scene_ref fields are empty"},
      {"stem inside a longer word is no mention", "Teaser", beat("Hook", "GX010286_b roll"), std::string("beat 1 \"Hook") + kNoRefEnding},
      {"two-character stem is never mentioned", "Teaser", beat("Hook", "the AB shot"), std::string("beat 1 \"Hook") + kNoRefEnding},
      {"blank refs count as absent", "Teaser", beat("Hook", "waves", "  ", "\n"), std::string("beat 1 \"Hook") + kNoRefEnding},
      {"a scene ref grounds the beat", "Teaser", beat("Hook", "waves", std::nullopt, "C0001"), std::nullopt},
      {"conceptual brief skips grounding", "Promo, NOT YET SHOT", beat("Hook", "waves"), std::nullopt},
      {"pre-production brief", "pre-production plan", beat("Hook", "waves"), std::nullopt},
  };
  for (const Row& row : rows) {
    const DeliverBeatsheetTool tool{[&] { return library; }};
    // A reference failure would not be caught here, since another error type is asked for, so an
    // empty result also means that the references resolved.
    const auto error = thrown<BeatsheetGroundingError>(tool, sheet({row.beat}, row.brief));
    if (!row.problem) {
      EXPECT_FALSE(error) << row.name;
      EXPECT_NO_THROW(tool.validate(sheet({row.beat}, row.brief))) << row.name;
      continue;
    }
    ASSERT_TRUE(error) << row.name;
    EXPECT_EQ(error->problems, std::vector<std::string>{*row.problem}) << row.name;
    // Sorted by the set, not in the order the library was built: C0001 comes before GX010286, and
    // AB is missing for its length.
    EXPECT_EQ(error->availableClipRefs, (std::vector<std::string>{"C0001", "GX010286"})) << row.name;
    EXPECT_EQ(std::string(error->what()),
              "Ungrounded beatsheet: " + *row.problem + kGroundingTail +
                  " Available clip_refs from this conversation's results: C0001, GX010286. Set clip_ref on each "
                  "footage beat to one of these.")
        << row.name;
  }
}

TEST(BeatsheetToolTest, EmptyLibrary) {
  const DeliverBeatsheetTool tool{[] { return CatalogRefSnapshot{}; }};
  // The ref on the beat does not help: with no clips at all, the sheet gets a single problem about
  // the library instead of one per beat.
  const auto error = thrown<BeatsheetGroundingError>(tool, sheet({beat("Hook", "waves", "C0001")}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->problems,
            std::vector<std::string>{"the library has no clips to build from " + kDash +
                                     " do NOT invent footage; tell the user to import or describe clips first, or "
                                     "search their library"});
  // With nothing to offer, the message stops after the tail and has no sentence about available
  // refs.
  EXPECT_EQ(std::string(error->what()), "Ungrounded beatsheet: " + error->problems[0] + kGroundingTail);

  // A conceptual brief passes without refs even on an empty library. It skips grounding only: the
  // next sheet names C0001 and is still refused, this time because the ref does not resolve.
  EXPECT_NO_THROW(tool.validate(sheet({beat("Hook", "waves")}, "Conceptual spot")));
  const auto refs = thrown<BeatsheetValidationError>(tool, sheet({beat("Hook", "waves", "C0001")}, "not yet shot"));
  ASSERT_TRUE(refs);
  EXPECT_EQ(std::string(refs->what()),
            "Invalid refs " + kDash + " these do not resolve against the catalog: clip_ref \"C0001\" (beat \"Hook\"). "
            "Use exact clip stems / scene refs from search_footage or get_scenes results, or omit the ref.");
}

// References against the real catalog file: C0001 twice (ids 9f1c22ab… with sections at 0 and
// 12 s, 3b7e0c11… without), GX010286 with scenes only in its record (0 and 5 s), DSC0007 with
// no scenes at all.
TEST(BeatsheetToolTest, ReferencesAgainstTheCatalog) {
  ToolCatalog catalog;
  const auto store = catalog.store;
  // The snapshot is loaded anew at each validation, through a copy of the store handle held by the
  // lambda.
  const DeliverBeatsheetTool tool{[store] { return CatalogRefSnapshot::load(*store); }};
  struct Row {
    std::optional<std::string> clip;
    std::optional<std::string> scene;
    bool passes;
  };
  // A scene's time must lie less than 3 s from a stored scene start, so 14.9 - 12 = 2.9 passes and
  // 15 - 12 = 3.0 does not. Clip refs are looser: 00:40 is 28 s from the nearest start of C0001
  // and still passes, and the blanks around it are trimmed.
  const std::vector<Row> rows = {
      {std::nullopt, "C0001:00:14.9-00:31", true},   // 2.9 s from 12
      {std::nullopt, "C0001:00:15-00:31", false},    // 3.0 s from 12
      {std::nullopt, "GX010286:00:07-00:09", true},  // stored scenes supply the start 5
      {std::nullopt, "GX010286:00:08-00:09", false},
      {std::nullopt, "DSC0007", true},               // no time: the stem is enough
      {std::nullopt, "DSC0007:00:00-00:05", false},  // a time on a clip without scenes
      {std::nullopt, ":00:00-00:05", false},
      {" C0001:00:40-00:50 ", std::nullopt, true},   // a time range after a clip stem is not compared
      {"C0001#9F1C", std::nullopt, true},            // a prefix of a real id, in any case
      {"C0001#3b7e0c11", std::nullopt, true},
      {"C0001#ffffffff", std::nullopt, false},       // no clip of that stem has this id
      {std::nullopt, "C0001#ffffffff:00:00-00:12", false},
      {"C0002", std::nullopt, false},
  };
  for (const Row& row : rows) {
    const std::string name = row.clip.value_or("") + "|" + row.scene.value_or("");
    // The default brief is not conceptual, so grounding runs as well; every row carries a ref,
    // which satisfies it and leaves the outcome to the lookup.
    const auto error = thrown<BeatsheetValidationError>(tool, sheet({beat("Hook", "waves", row.clip, row.scene)}));
    EXPECT_EQ(!error, row.passes) << name;
  }

  // One beat with two bad refs gives two entries, the clip before the scene. The ref is quoted
  // trimmed, as C9, while the label keeps its trailing space. The second beat resolves and is not
  // listed.
  const auto error = thrown<BeatsheetValidationError>(
      tool, sheet({beat("Hook ", "a", " C9 ", "C0001:00:15-00:20"), beat("Build", "b", "GX010286")}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->invalidRefs,
            (std::vector<std::string>{"clip_ref \"C9\" (beat \"Hook \")", "scene_ref \"C0001:00:15-00:20\" (beat \"Hook \")"}));
  // Six clips give five refs, because both C0001 files share one stem.
  EXPECT_EQ(error->availableClipRefs, (std::vector<std::string>{"C0001", "DSC0007", "GX010286", "IMG_0042", "LongTake"}));
  EXPECT_EQ(std::string(error->what()),
            "Invalid refs " + kDash + " these do not resolve against the catalog: clip_ref \"C9\" (beat \"Hook \"), "
            "scene_ref \"C0001:00:15-00:20\" (beat \"Hook \"). Use exact clip stems / scene refs from search_footage "
            "or get_scenes results, or omit the ref. Available clip_refs from this conversation's results: C0001, "
            "DSC0007, GX010286, IMG_0042, LongTake. Set clip_ref on each footage beat to one of these.");
}

TEST(BeatsheetToolTest, SnapshotOfTheCatalog) {
  ToolCatalog catalog;
  const CatalogRefSnapshot snapshot = CatalogRefSnapshot::load(*catalog.store);
  EXPECT_EQ(snapshot.stems, (std::set<std::string, std::less<>>{"C0001", "DSC0007", "GX010286", "IMG_0042", "LongTake"}));
  // Sorted in a copy, since the order of the starts is not part of what is checked. Both C0001
  // files feed one entry, and the starts 0 and 12 come from the one that has sections.
  auto c0001 = snapshot.sceneStartsByStem.at("C0001");
  std::sort(c0001.begin(), c0001.end());
  EXPECT_EQ(c0001, (std::vector<double>{0, 12}));
  auto gopro = snapshot.sceneStartsByStem.at("GX010286");
  std::sort(gopro.begin(), gopro.end());
  EXPECT_EQ(gopro, (std::vector<double>{0, 5}));
  EXPECT_EQ(snapshot.sceneStartsByStem.at("LongTake"), std::vector<double>{3723});
  // A clip without scenes has no key at all, not an empty list, so code reading the map must look
  // the stem up before using it.
  EXPECT_FALSE(snapshot.sceneStartsByStem.contains("DSC0007"));
  EXPECT_EQ(snapshot.lowerIdsByStem.at("C0001").size(), 2U);
}

TEST(BeatsheetToolTest, AvailableRefsAreCappedAtTwenty) {
  std::set<std::string, std::less<>> stems{"AB", "Z9"};
  // Inserted from high to low, with a zero in front of single digits so that text order equals
  // number order; otherwise CLIP10 would sort before CLIP2.
  for (int i = 25; i >= 1; --i) stems.insert("CLIP" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  const auto refs = CatalogRefSnapshot::availableClipRefs(stems);
  // Twenty refs and one closing line. The 25 CLIP stems leave 25 - 20 = 5 for that line; AB and Z9
  // are too short to be listed or counted.
  ASSERT_EQ(refs.size(), 21U);
  EXPECT_EQ(refs.front(), "CLIP01");
  EXPECT_EQ(refs[19], "CLIP20");
  EXPECT_EQ(refs.back(), "+5 more via search_footage");
  EXPECT_EQ(CatalogRefSnapshot::availableClipRefs({"AB", "abc"}), std::vector<std::string>{"abc"});
}

TEST(BeatsheetToolTest, ValidatorOfTheOtherDeliverables) {
  CountingProvider provider;
  provider.snapshot = snapshotOf({"C0001", "GX010286"});
  const CatalogDeliverableRefValidator validator(provider.function());
  // An empty list is answered without asking for a snapshot, as the untouched counter on the next
  // line shows.
  EXPECT_TRUE(validator.invalidRefs({}).empty());
  EXPECT_EQ(*provider.calls, 0);
  // Unlike the beatsheet's fields, refs are not trimmed here, so " C0001" is invalid. The time
  // range is not checked either: 99:00 passes on the stem alone. Duplicates stay, so X1 is
  // reported twice.
  EXPECT_EQ(validator.invalidRefs({"C0001", " C0001", "C0001:99:00-99:10", "X1", "X1", "C0001#ffffffff", "C0001#9f1c"}),
            (std::vector<std::string>{" C0001", "X1", "X1", "C0001#ffffffff"}));
  EXPECT_EQ(*provider.calls, 1);
  EXPECT_EQ(validator.availableRefs(), (std::vector<std::string>{"C0001", "GX010286"}));

  // The two methods treat a failing provider differently: checking refs passes the exception on,
  // because an empty answer would read as "everything resolved", while the list of available refs,
  // a mere hint, comes back empty.
  const CatalogDeliverableRefValidator broken([]() -> CatalogRefSnapshot { throw std::runtime_error("disk I/O error"); });
  EXPECT_THROW(broken.invalidRefs({"C0001"}), std::runtime_error);
  EXPECT_TRUE(broken.availableRefs().empty());

  // Through the script deliverable: refs that could not be checked fail the tool.
  const auto script = agent::AnyAgentTool::fromAnswerTool(
      agent::DeliverScriptTool{std::make_shared<CatalogDeliverableRefValidator>(
          []() -> CatalogRefSnapshot { throw std::runtime_error("disk I/O error"); })});
  EXPECT_THROW(script.run(R"({"format":"vo","sections":[{"kind":"hook","text":"Hi","ref":"C0001"}]})", {}, {}),
               std::runtime_error);
}

TEST(BeatsheetToolTest, AsAnAnswerTool) {
  const auto tool = agent::AnyAgentTool::fromAnswerTool(DeliverBeatsheetTool{[] { return snapshotOf({"C0001"}); }});
  EXPECT_EQ(tool.spec.name, "deliver_beatsheet");
  EXPECT_TRUE(tool.spec.isAnswerTool);
  EXPECT_EQ(tool.spec.concurrency, agent::ToolConcurrency::exclusive);
  EXPECT_EQ(tool.spec.description.summary,
            "Deliver the final beatsheet for an edit. Call once, when the beats are decided; this ends the turn.");
  EXPECT_EQ(tool.spec.parameters.required, (std::vector<std::string>{"brief", "platform", "target_duration_seconds", "beats"}));
  // The duration is written as the integer 15 and comes back as 15.0 in the payload, since it is
  // held as a floating-point number.
  const std::string arguments =
      R"({"brief":"Surf","platform":"Reels","target_duration_seconds":15,"beats":[{"label":"Hook","description":"Drop in",)"
      R"("clip_ref":"C0001","voiceover":"Go"}]})";
  const agent::ToolResponse response = tool.run(arguments, {}, {});
  EXPECT_EQ(response.modelText, "Deliverable deliver_beatsheet accepted.");
  EXPECT_TRUE(response.stopTurn);
  ASSERT_TRUE(response.uiPayload);
  EXPECT_EQ(response.uiPayload->kind, "deliver_beatsheet");
  // Field order, absent optionals left out.
  EXPECT_EQ(response.uiPayload->data,
            R"({"brief":"Surf","platform":"Reels","target_duration_seconds":15.0,"beats":[{"label":"Hook",)"
            R"("description":"Drop in","clip_ref":"C0001","voiceover":"Go"}]})");
  const auto decoded = response.uiPayload->decode<BeatsheetPayload>();
  EXPECT_EQ(decoded, (BeatsheetPayload{"Surf", "Reels", 15, {Beat{"Hook", "Drop in", "C0001", std::nullopt, std::nullopt, "Go"}}}));
  // Encoding the decoded value must give the same payload again, so a field added to one direction
  // alone shows up here once the sample sets it.
  EXPECT_EQ(BeatsheetPayload::jsonData("deliver_beatsheet", decoded), *response.uiPayload);
}

}  // namespace
}  // namespace vantorel::catalogkit
