/*
 * Takes clip references through ClipRefFormat in both directions: file URLs become stems and
 * display refs, and ref strings are parsed, split at '#' and resolved back to a clip in a list.
 * Tables of rows drive these checks, and several loops stream the input into the failure message
 * so that a broken row can be found by its text. The display and resolve tests share the fixture's
 * six-clip library and depend on its order. The remaining tests cover the not-found message, time
 * formatting, catalog text cleanup and the JSON payloads for the UI.
 */
#include "catalogkit/agenttools/clip_ref_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "catalogkit/agenttools/agenttools_fixture.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using testing::ToolClip;
using testing::toolClip;

// Keeps the fixture's order, because the tests below index into the result: clips 0 and 1 share
// the stem C0001, and clip 2 is GX010286.
std::vector<VideoAsset> library() {
  std::vector<VideoAsset> clips;
  for (const ToolClip& c : testing::sixClips()) clips.push_back(toolClip(c));
  return clips;
}

TEST(ClipRefFormatTest, StemsAndDisplayRefs) {
  struct Row {
    std::string url;
    std::string stem;
  };
  // Only the last extension goes, so a.b.mov gives a.b. Percent escapes are decoded first: %CC%81
  // is a combining acute accent, which merges with the e before it into the two bytes C3 A9.
  const std::vector<Row> rows = {
      {"file:///a/C1636.MP4", "C1636"},
      {"file:///a/a.b.mov", "a.b"},
      {"file:///a/b%20c.mov", "b c"},
      {"file:///a/noext", "noext"},
      {"file:///a/caf%C3%A9.mov", "caf\xC3\xA9"},
      {"file:///a/cafe%CC%81.mov", "caf\xC3\xA9"},  // decomposed é reads as its NFC form
      {"file:///a/bad%FFname.mov", "bad\xEF\xBF\xBDname"},  // not UTF-8 on disk
  };
  for (const Row& row : rows) {
    VideoAsset clip = toolClip({"/x.mov"});
    clip.url = row.url;
    EXPECT_EQ(ClipRefFormat::stem(clip), row.stem) << row.url;
    EXPECT_TRUE(text::isValidUtf8(ClipRefFormat::displayRef(clip, {}))) << row.url;
  }

  const auto clips = library();
  const auto duplicates = ClipRefFormat::duplicateStems(clips);
  EXPECT_EQ(duplicates, (ClipRefFormat::StemSet{"C0001"}));
  // A stem in the duplicates set gets '#' and the first eight hex digits of the clip's id in lower
  // case; a stem outside the set, such as clip 2 below, stays bare.
  EXPECT_EQ(ClipRefFormat::displayRef(clips[0], duplicates), "C0001#9f1c22ab");
  EXPECT_EQ(ClipRefFormat::displayRef(clips[1], duplicates), "C0001#3b7e0c11");
  EXPECT_EQ(ClipRefFormat::displayRef(clips[2], duplicates), "GX010286");
  // Counted over the list handed in: one of the pair alone is no duplicate.
  EXPECT_TRUE(ClipRefFormat::duplicateStems(std::span(clips).subspan(1)).empty());
}

TEST(ClipRefFormatTest, ResolvesReferences) {
  const auto clips = library();
  struct Row {
    std::string ref;
    int clip;  // index, -1 for none
  };
  // The stem part ends at the first ':'. A '#' inside it selects by id among the clips with that
  // stem, and a miss falls back to the first of them. So C0001#3b7e:00:05-00:09 picks clip 1,
  // while in C0001:00:05-00:09#3b7e the '#' lies behind the colon and clip 0 is found.
  const std::vector<Row> rows = {
      {"C0001", 0},                    // first in provider order
      {"C0001#3b7e0c11", 1},           // prefix of the second clip's id
      {"C0001#3B7E", 1},               // in any case
      {"C0001#3b7e0c11-0000-4000-8000-000000000002", 1},  // the whole id with its dashes
      {"C0001#ffffffff", 0},           // unknown prefix: the first candidate
      {"C0001#", 0},
      {"C0001:00:05-00:09#3b7e", 0},   // only the stem part is split at '#'
      {"C0001#3b7e:00:05-00:09", 1},
      {"GX010286:00:12-00:31", 2},
      {"GX010286:", 2},
      {"GX010286: 00:12", 2},
      {":00:05-00:09", -1},            // empty stem part: the whole text is the stem
      {"gx010286", -1},                // case-sensitive
      {"GX010286.MP4", -1},            // no extension stripped
      {" GX010286", -1},               // no trimming
      {"cafe\xCC\x81", -1},
  };
  for (const Row& row : rows) {
    const VideoAsset* found = ClipRefFormat::resolve(row.ref, clips);
    if (row.clip < 0) {
      EXPECT_EQ(found, nullptr) << row.ref;
    } else {
      ASSERT_NE(found, nullptr) << row.ref;
      // Ids are compared because two clips share the stem C0001, and a stem match could not tell
      // them apart.
      EXPECT_EQ(found->id(), clips[static_cast<std::size_t>(row.clip)].id()) << row.ref;
    }
  }
  // Canonically equivalent spellings name the same clip.
  VideoAsset cafe = toolClip({"/f/caf\xC3\xA9.mov"});
  std::vector<VideoAsset> one{cafe};
  EXPECT_NE(ClipRefFormat::resolve("cafe\xCC\x81", one), nullptr);
}

TEST(ClipRefFormatTest, ParsesStemPartAndStart) {
  using P = ClipRefFormat::Parsed;
  struct Row {
    std::string text;
    std::optional<P> parsed;
  };
  // The start is the first timecode of the range in seconds: 1:02:03 gives 3600 + 120 + 3 = 3723.
  // It needs two or three fields, so 90 and 1:2:3:4 give none, and a leading space spoils it too.
  // An empty first half is passed over, which is why -00:31 gives 31. An unreadable start still
  // leaves the stem usable; only an empty stem part makes the whole parse fail.
  const std::vector<Row> rows = {
      {"C1636", P{"C1636", std::nullopt}},
      {"C1636:00:12-00:31", P{"C1636", 12}},
      {"C1636:-00:31", P{"C1636", 31}},
      {"C0001:00:05-00:09#x", P{"C0001", 5}},
      {"clip:1:02:03-1:05:00", P{"clip", 3723}},
      {"clip:90-100", P{"clip", std::nullopt}},
      {"clip: 00:12", P{"clip", std::nullopt}},
      {"clip:1:2:3:4", P{"clip", std::nullopt}},
      {"clip:00:1e1", P{"clip", 10}},
      {"clip:aa:10", P{"clip", std::nullopt}},
      {"C0001:", P{"C0001", std::nullopt}},
      {":00:05-00:09", std::nullopt},
      {"a:b:c", P{"a", std::nullopt}},
  };
  for (const Row& row : rows) EXPECT_EQ(ClipRefFormat::parse(row.text), row.parsed) << row.text;

  using D = ClipRefFormat::Disambiguated;
  // The split is at the first '#', so the second half of a#b#c is b#c. An empty second half counts
  // as no disambiguator, just like a missing '#'.
  EXPECT_EQ(ClipRefFormat::splitDisambiguator("IMG_0042#9f1c22ab"), (D{"IMG_0042", "9f1c22ab"}));
  EXPECT_EQ(ClipRefFormat::splitDisambiguator("IMG_0042#"), (D{"IMG_0042", std::nullopt}));
  EXPECT_EQ(ClipRefFormat::splitDisambiguator("IMG_0042"), (D{"IMG_0042", std::nullopt}));
  EXPECT_EQ(ClipRefFormat::splitDisambiguator("a#b#c"), (D{"a", "b#c"}));
}

TEST(ClipRefFormatTest, NotFoundNamesTheBaseAsWritten) {
  // Begins with the closing quote of the name, so the expectations below also prove where the name
  // ends: the time range and the '#' part are cut off.
  const std::string tail = "\" in the library. Clip refs come from search_footage results \xE2\x80\x94 use the exact stem.";
  EXPECT_EQ(ClipRefFormat::notFoundMessage("C9999:00:10-00:20"), "No clip named \"C9999" + tail);
  EXPECT_EQ(ClipRefFormat::notFoundMessage("C9999#ab12cd34"), "No clip named \"C9999" + tail);
  EXPECT_EQ(ClipRefFormat::notFoundMessage("x1"), "No clip named \"x1" + tail);
  EXPECT_EQ(ClipRefFormat::notFoundMessage(":00:05"), "No clip named \":00:05" + tail);
}

TEST(ClipRefFormatTest, TimecodesAndCompactDurations) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Seconds are rounded before they are split into fields, so 59.5 carries over to 01:00 and
  // 3599.5 moves into the hour form, while 3599.4 stays at 59:59. Negative and non-finite input
  // gives 00:00, and huge values stop at a ceiling of 100000000 hours.
  const std::vector<std::pair<double, std::string>> timecodes = {
      {7, "00:07"},       {59.5, "01:00"},       {3599, "59:59"},  {3599.4, "59:59"}, {3599.5, "1:00:00"},
      {3723, "1:02:03"},  {-3, "00:00"},         {-0.4, "00:00"},  {nan, "00:00"},    {inf, "00:00"},
      {-inf, "00:00"},    {360000, "100:00:00"}, {1e300, "100000000:00:00"},
  };
  for (const auto& [seconds, text] : timecodes) EXPECT_EQ(ClipRefFormat::timecode(seconds), text) << seconds;

  // Fractions are dropped here, not rounded as in timecode, so 59.9 gives 59s. Minutes never fold
  // into hours: 3725 = 62 * 60 + 5 gives 62m5s.
  const std::vector<std::pair<std::optional<double>, std::string>> durations = {
      {std::nullopt, "?"}, {59.9, "59s"}, {60, "1m0s"}, {3725, "62m5s"}, {45, "45s"}, {125, "2m5s"},
      {3660, "61m0s"},     {nan, "?"},    {inf, "?"},
  };
  for (const auto& [seconds, text] : durations) EXPECT_EQ(formatCompactDuration(seconds), text);
}

TEST(ClipRefFormatTest, CleansCatalogTextByCharacters) {
  struct Row {
    std::string input;
    std::size_t limit;
    std::string output;
  };
  const std::string e = "\xC3\xA9";              // é, two bytes
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character, eight bytes
  // The limit counts characters and the ellipsis comes on top of it, so a text of exactly six
  // characters stays whole at limit 6. Line breaks turn into spaces, but runs of spaces are not
  // collapsed before the cut: the first six characters of the fourth row are abc and three spaces.
  const std::vector<Row> rows = {
      {"  one\ntwo\n ", 10, "one two"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef\xE2\x80\xA6"},
      {"abc   defg", 6, "abc\xE2\x80\xA6"},           // spaces before the cut are trimmed
      {e + e + e + e, 3, e + e + e + "\xE2\x80\xA6"},  // never half a character
      {flag + flag, 1, flag + "\xE2\x80\xA6"},
      {"bad\xFF", 10, "bad\xEF\xBF\xBD"},
      {"", 5, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(cleanCatalogText(row.input, row.limit), row.output) << row.input;
    EXPECT_TRUE(text::isValidUtf8(cleanCatalogText(row.input, row.limit)));
  }
}

TEST(ClipRefFormatTest, PayloadsWriteAndRequireEveryKey) {
  const ClipListPayload clips{{{"9F1C22AB-0000-4000-8000-000000000001", "C0001", 0.5}}, 3};
  const auto ui = makePayload(clips);
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui->kind, "clip_list");
  // Compared as text, so the order of the keys is fixed as well. Defaults are written out too: the
  // empty payload below still has its clips array and a droppedCount of 0.
  EXPECT_EQ(ui->data,
            R"({"clips":[{"id":"9F1C22AB-0000-4000-8000-000000000001","stem":"C0001","score":0.5}],"droppedCount":3})");
  EXPECT_EQ(ui->decode<ClipListPayload>(), clips);
  EXPECT_EQ(makePayload(ClipListPayload{})->data, R"({"clips":[],"droppedCount":0})");

  const SceneListPayload scenes{"C0001", {{"9F1C22AB-0000-4000-8000-000000000001", "C0001:00:00-00:12", 0, 12.5,
                                           "Paddle", "Paddling out"}}};
  const auto sceneUi = makePayload(scenes);
  ASSERT_TRUE(sceneUi);
  EXPECT_EQ(sceneUi->kind, "scene_list");
  EXPECT_EQ(sceneUi->data,
            R"({"clipStem":"C0001","scenes":[{"assetID":"9F1C22AB-0000-4000-8000-000000000001",)"
            R"("sceneRef":"C0001:00:00-00:12","start":0.0,"end":12.5,"title":"Paddle","description":"Paddling out"}]})");
  EXPECT_EQ(sceneUi->decode<SceneListPayload>(), scenes);

  // Each text lacks one key: droppedCount, then clips, then score inside a clip. A missing key has
  // to throw instead of being filled with a default.
  for (const std::string broken : {R"({"clips":[]})", R"({"droppedCount":0})",
                                   R"({"clips":[{"id":"x","stem":"s"}],"droppedCount":0})"}) {
    EXPECT_THROW(agent::decodeArguments<ClipListPayload>(broken), agent::DecodingError) << broken;
  }
  EXPECT_THROW(agent::decodeArguments<SceneListPayload>(R"({"clipStem":"a","scenes":[{"assetID":"x","sceneRef":"r",)"
                                                        R"("start":0,"end":1,"title":"t"}]})"),
               agent::DecodingError);
  // A score JSON cannot hold drops the payload instead of failing the tool.
  EXPECT_FALSE(makePayload(ClipListPayload{{{"id", "s", std::nan("")}}, 0}));
}

}  // namespace
}  // namespace vantorel::catalogkit
