/*
 * Runs the footage search tool on small libraries and compares its text, its clip_list payload and
 * its date and source rules with expected values. Runs go through call, which hands raw JSON
 * arguments to the type-erased tool; lines then splits the model text and clipList decodes the
 * payload, so both outputs of one run can be checked against each other. The clips come from
 * ToolCatalog, or from a provider lambda where a case needs many clips, a failure or odd bytes.
 * Listings are matched word for word, so a change to wording, sort order or fixture clips must be
 * carried over here.
 */
#include "catalogkit/agenttools/search_footage_tool.h"

#include <gtest/gtest.h>

#include "catalogkit/agenttools/agenttools_fixture.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

using testing::CountingEmbedder;
using testing::ToolCatalog;
using testing::ToolClip;
using testing::toolClip;

// The em dash as UTF-8 bytes. Spelled as escapes, it does not depend on the encoding the compiler
// assumes for this source.
const std::string kDash = "\xE2\x80\x94";

// Builds a new tool for each run, so nothing held in a tool object carries over; state that lasts
// between runs sits in services. The arguments go in as text, which puts JSON parsing and default
// values under test too.
agent::ToolResponse call(const std::shared_ptr<CatalogToolServices>& services, const std::string& arguments) {
  const agent::AnyAgentTool tool(SearchFootageTool{services});
  return tool.run(arguments, agent::ToolContext{}, {});
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  // The index runs one past the last character so that the final piece is pushed without a newline
  // after it. Empty text gives one empty line, and "a\n" gives "a" and "", so a stray newline at
  // the end of an answer fails the comparison.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\n') {
      out.push_back(s.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  return out;
}

ClipListPayload clipList(const agent::ToolResponse& r) {
  EXPECT_TRUE(r.uiPayload);
  // EXPECT_TRUE records the failure but does not stop the function, so this return keeps the lines
  // below from reading an absent payload. The caller then sees an empty clip list.
  if (!r.uiPayload) return {};
  EXPECT_EQ(r.uiPayload->kind, "clip_list");
  return r.uiPayload->decode<ClipListPayload>();
}

TEST(SearchFootageToolTest, SpecMatchesWhatTheModelIsShown) {
  // Null services are enough here because the test reads the spec and never runs the tool.
  const agent::AnyAgentTool tool(SearchFootageTool{nullptr});
  EXPECT_EQ(tool.spec.name, "search_footage");
  EXPECT_EQ(tool.spec.permission, agent::ToolPermission::readOnly);
  EXPECT_EQ(tool.spec.concurrency, agent::ToolConcurrency::shared);
  // The schema is compared as ordered text, so moving a key fails the test as well as changing
  // one. The adjacent raw literals join without a separator; their breaks add nothing to the
  // expected JSON.
  EXPECT_EQ(agent::orderedJsonText(tool.spec.parameters.toJson()),
            R"({"type":"object","properties":{"query":{"type":"string","description":"What to look for, plain words"},)"
            R"("filters":{"type":"object","description":"Optional metadata pre-filter. Default: none.","properties":)"
            R"({"categories":{"type":"array","description":"Restrict to these categories. Default: all.",)"
            R"("items":{"type":"string","enum":["A-Roll","B-Roll","Establishing","Interview","BehindTheScenes",)"
            R"("Miscellaneous"]}},"min_duration":{"type":"number","description":)"
            R"("Minimum clip length in seconds. Default: none."},"max_duration":{"type":"number","description":)"
            R"("Maximum clip length in seconds. Default: none."},"shot_after":{"type":"string","description":)"
            R"("Earliest shot date, YYYY-MM-DD. Default: none."},"shot_before":{"type":"string","description":)"
            R"("Latest shot date, YYYY-MM-DD. Default: none."},"source":{"type":"string","description":)"
            R"("Camera/device keyword, e.g. sony, gopro, dji, iphone. Default: any."}}},"limit":{"type":"integer",)"
            R"("description":"Maximum results to return. Default: 12, maximum: 50."}},"required":["query"]})");
  EXPECT_EQ(tool.spec.description.whenNotToUse, "general knowledge or things not in the user's library.");
}

TEST(SearchFootageToolTest, WholeRuns) {
  ToolCatalog catalog;
  const auto services = catalog.services();
  const std::string retry =
      "Empty query with no filters " + kDash +
      " the call did nothing. Retry NOW: put plain words in query, or for a date/camera ask keep query \"\" and set "
      "filters, e.g. {\"query\":\"\",\"filters\":{\"shot_after\":\"<date from <session> anchors>\",\"shot_before\":"
      "\"<date from <session> anchors>\"}}. Never ask the user for keywords they already gave.";
  // Index 0 is the heading, so everyClip[n] is the clip numbered n. The order is newest shot date
  // first, with the undated clip last. The two clips that share the stem C0001 carry the start of
  // their id to tell them apart; a unique stem stands alone. Minutes are not turned into hours
  // (62m5s), and an unknown length shows as [?].
  const std::vector<std::string> everyClip = {
      "6 clips matching the filters:",
      "1. C0001#3b7e0c11 [2m5s] (Establishing, shot 2026-07-05) " + kDash + " Wide beach at dawn with surfers",
      "2. C0001#9f1c22ab [45s] (A-Roll, shot 2026-07-04) " + kDash + " Surfer riding a big wave at sunset",
      "3. GX010286 [48s] (B-Roll, shot 2026-06-01) " + kDash + " Helmet view of a mountain bike descent",
      "4. IMG_0042 [59s] (Interview, shot 2026-05-20) " + kDash + " Interview with the shaper about surfboards",
      "5. LongTake [62m5s] (Establishing, shot 2026-01-02) " + kDash + " Long take of the harbour",
      "6. DSC0007 [?] (BehindTheScenes) " + kDash + " Crew setting up lights",
  };
  // Builds the listing expected when the limit cuts the result: the heading plus the first shown
  // clips, then the tail line. The heading is rewritten because its count is the number shown, not
  // the number matched: shown = 1 gives "1 clip matching the filters:". shown may not exceed 6,
  // the number of clips in everyClip.
  auto withTail = [&](std::size_t shown, const std::string& tail) {
    std::vector<std::string> out(everyClip.begin(), everyClip.begin() + static_cast<long>(shown) + 1);
    out[0] = std::to_string(shown) + " clip" + (shown == 1 ? "" : "s") + " matching the filters:";
    if (!tail.empty()) out.push_back(tail);
    return out;
  };
  struct Row {
    std::string arguments;
    std::vector<std::string> text;
    // No value and 0 are different outcomes. A search that finds nothing still sends an empty clip
    // list, while the retry and bad-date answers send no payload.
    std::optional<std::size_t> payloadClips;  // none: no payload
  };
  // A blank query needs at least one real filter. A blank source does not count as one, but
  // min_duration 0 does, and it lets through even the clip of unknown length, so it serves to list
  // the whole library. An unknown category is dropped: alone it restricts nothing, beside "b roll"
  // it changes nothing. The range 46 to 130 keeps 125 s, 48 s and 59 s and drops 45 s, 3725 s and
  // the unknown length. "1" + everyClip[3].substr(1) swaps the leading digit, as the numbers
  // restart in each listing.
  const std::vector<Row> rows = {
      {R"({"query":"  ","filters":{}})", {retry}, std::nullopt},
      {R"({"query":"\n"})", {retry}, std::nullopt},
      {R"({"query":"","filters":{"source":" \t"}})", {retry}, std::nullopt},
      {R"({"query":"  ","filters":{"min_duration":0}})", everyClip, 6},
      {R"({"query":"","filters":{"min_duration":0},"limit":0})", withTail(1, "+5 more " + kDash + " narrow the filters."), 1},
      {R"({"query":"","filters":{"min_duration":0},"limit":-7})", withTail(1, "+5 more " + kDash + " narrow the filters."), 1},
      {R"({"query":"","filters":{"min_duration":0},"limit":2})", withTail(2, "+4 more " + kDash + " narrow the filters."), 2},
      {R"({"query":"","filters":{"categories":["nonsense"]}})", everyClip, 6},
      {R"({"query":"","filters":{"categories":["b roll","nonsense"]}})", {"1 clip matching the filters:", "1" + everyClip[3].substr(1)}, 1},
      {R"({"query":"","filters":{"min_duration":46,"max_duration":130}})",
       {"3 clips matching the filters:", everyClip[1], "2" + everyClip[3].substr(1), "3" + everyClip[4].substr(1)},
       3},
      {R"({"query":"","filters":{"shot_after":"July 4","shot_before":"last week"}})",
       {"Invalid date filter \"July 4\", \"last week\" " + kDash +
        " shot_after/shot_before must be YYYY-MM-DD (e.g. 2026-07-04). Retry with corrected dates."},
       std::nullopt},
      {R"({"query":"surf","filters":{"shot_before":" 2026-13-01"}})",
       {"Invalid date filter \" 2026-13-01\" " + kDash +
        " shot_after/shot_before must be YYYY-MM-DD (e.g. 2026-07-04). Retry with corrected dates."},
       std::nullopt},
      {R"({"query":"","filters":{"source":"gopro"}})", {"1 clip matching the filters:", "1" + everyClip[3].substr(1)}, 1},
      {R"({"query":"","filters":{"source":" SONY "}})",
       {"3 clips matching the filters:", everyClip[1], everyClip[2],
        "3. DSC0007 [?] (BehindTheScenes) " + kDash + " Crew setting up lights"},
       3},
      {R"({"query":"","filters":{"categories":["Interview"],"source":"dji"}})",
       {"No clips match those filters. The library may be empty or the filters too narrow."}, 0},
      {R"({"query":"zebra"})", {"No clips found for: zebra"}, 0},
  };
  for (const Row& row : rows) {
    const auto r = call(services, row.arguments);
    EXPECT_EQ(lines(r.modelText), row.text) << row.arguments;
    // The turn stays open even after a retry or bad-date answer, so the model can call again with
    // better arguments.
    EXPECT_FALSE(r.stopTurn);
    EXPECT_FALSE(r.untrustedEnvelope);
    if (!row.payloadClips) {
      EXPECT_FALSE(r.uiPayload) << row.arguments;
    } else {
      const auto payload = clipList(r);
      EXPECT_EQ(payload.clips.size(), *row.payloadClips) << row.arguments;
      const bool tail = row.text.size() > 1 && row.text.back().starts_with("+");
      // droppedCount counts matches cut off by the limit, not clips the filters rejected. The rows
      // with a tail match all six clips, hence 6 minus the clips sent: limit 2 leaves 4, the same
      // number as in "+4 more". Rows without a tail expect 0.
      EXPECT_EQ(payload.droppedCount, tail ? static_cast<std::int64_t>(6 - payload.clips.size()) : 0) << row.arguments;
    }
  }
}

TEST(SearchFootageToolTest, RetryAndBadDatesComeBeforeTheLibrary) {
  ToolCatalog catalog;
  int loads = 0;
  // The provider counts its calls before it throws, so loads shows whether the tool asked for the
  // library at all.
  auto failing = std::make_shared<CatalogToolServices>(
      catalog.store, [&loads]() -> std::vector<VideoAsset> { ++loads; throw std::runtime_error("provider down"); },
      nullptr, 0.15, 0.65);
  EXPECT_TRUE(call(failing, R"({"query":"","filters":{}})").modelText.starts_with("Empty query with no filters"));
  EXPECT_EQ(loads, 0);
  // A query with words does need the library, and the provider's exception passes through the tool
  // to the caller instead of becoming an answer text.
  EXPECT_THROW(call(failing, R"({"query":"surf"})"), std::runtime_error);

  auto empty = std::make_shared<CatalogToolServices>(catalog.store, [] { return std::vector<VideoAsset>{}; },
                                                     nullptr, 0.15, 0.65);
  // With no clips at all, the bad date is still what gets reported; otherwise the model would be
  // told that nothing matched and would not learn to correct the date.
  EXPECT_TRUE(call(empty, R"({"query":"x","filters":{"shot_after":"soon"}})").modelText.starts_with("Invalid date"));
  // An empty library gets the wording about filters even though this call has a query and no
  // filters. "No clips found for:" is the answer when there were clips to search, as in the zebra
  // row of WholeRuns.
  EXPECT_EQ(call(empty, R"({"query":"surf"})").modelText,
            "No clips match those filters. The library may be empty or the filters too narrow.");
}

// Two fixture clips lie an hour apart across midnight UTC, so a day taken from local time would
// put both on the same date in many time zones. Both bounds are inclusive: the same date in each
// selects that one day.
TEST(SearchFootageToolTest, ShotDaysAreUtcDays) {
  ToolCatalog catalog;
  const auto services = catalog.services();
  struct Row {
    std::string after, before;
    std::vector<std::string> stems;  // payload stems with their clip ids' first group
  };
  // Ids are expected in listing order, so the clip of the 5th precedes that of the 4th. In the
  // last row the doubled backslash leaves \t for the JSON parser, which makes it a tab; blanks
  // around a date are thus accepted.
  const std::vector<Row> rows = {
      {"2026-07-04", "2026-07-04", {"9F1C22AB"}},   // 23:30 UTC on the 4th
      {"2026-07-05", "2026-07-05", {"3B7E0C11"}},   // 00:30 UTC on the 5th
      {"2026-07-04", "2026-07-05", {"3B7E0C11", "9F1C22AB"}},
      {"2026-07-06", "2026-07-31", {}},
      {"\\t2026-06-01 ", "2026-06-01", {"11111111"}},
  };
  for (const Row& row : rows) {
    const auto r = call(services, R"({"query":"","filters":{"shot_after":")" + row.after +
                                      R"(","shot_before":")" + row.before + R"("}})");
    std::vector<std::string> ids;
    for (const auto& c : clipList(r).clips) ids.push_back(c.id.substr(0, 8));
    EXPECT_EQ(ids, row.stems) << row.after << " " << row.before;
  }
  // Parsing and formatting must be inverses. The list holds a leap day and the first and last
  // dates of the accepted years, 1678-01-01 and 2261-12-31.
  for (const std::string good : {"2026-07-04", "1678-01-01", "2261-12-31", "2024-02-29"}) {
    EXPECT_EQ(SearchFootageTool::formatShotDate(*SearchFootageTool::parseShotDate(good)), good);
  }
  // Days beyond the clock's span (1678 to 2262) would overflow it: refused like free text.
  for (const std::string bad : {"2026-02-30", "July 4", "2026/07/04", "", "20260-07-04", "2026-07-04T00:00",
                                "4602-01-01", "2262-04-11", "1677-12-31"}) {
    // Besides dates out of range, this refuses a day missing from the calendar, other separators,
    // a five-digit year and a date followed by a time. The whole text must be the date.
    EXPECT_FALSE(SearchFootageTool::parseShotDate(bad)) << bad;
  }
}

// Calls matchesSource directly with trimmed, lower-case keywords; the " SONY " row of WholeRuns
// covers blanks and capitals through the tool. A keyword may be found in the camera model, a raw
// metadata value or a folder name. A file name counts only through the prefixes tied to a known
// keyword: "gopro" finds gx010001, but "gx" is no such keyword and finds nothing.
TEST(SearchFootageToolTest, SourceRules) {
  struct Row {
    std::string rule;
    ToolClip clip;
    std::map<std::string, std::string> raw;
    std::string keyword;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"camera model", {"/f/x/A001.mov", "", {}, {}, {}, "Canon EOS R5"}, {}, "canon", true},
      {"raw metadata value", {"/f/x/A001.mov"}, {{"com.apple.quicktime.make", "Blackmagic Design"}}, "blackmagic", true},
      {"stem prefix of a table keyword", {"/f/x/gx010001.mp4"}, {}, "gopro", true},
      {"prefix only for table keywords", {"/f/x/GX010001.mp4"}, {}, "gx", false},
      {"folder component", {"/media/Insta360 Trip/VID_1.mp4"}, {}, "insta360", true},
      {"file name is no folder", {"/f/x/insta360.mp4"}, {}, "insta360", false},
      {"nothing", {"/f/x/A001.mov", "", {}, {}, {}, "Canon"}, {}, "sony", false},
  };
  for (const Row& row : rows) {
    VideoAsset clip = toolClip(row.clip);
    // Replaces the raw metadata of the built clip, so a match can come only from the row's own map
    // or from the fields given in its ToolClip.
    clip.metadata.rawMetadata = row.raw;
    EXPECT_EQ(SearchFootageTool::matchesSource(row.keyword, clip), row.matches) << row.rule;
  }
}

// The host's shared list and a copied one give the same answer; the shared one is read in place.
TEST(SearchFootageToolTest, ASharedLibraryGivesTheAnswerOfACopiedOne) {
  ToolCatalog catalog(std::vector<ToolClip>{});
  std::vector<VideoAsset> clips;
  for (int i = 0; i < 40; ++i) {
    // Every third clip, starting at 0, is a night clip: 14 of 40, leaving 26 surf clips. The three
    // queries below therefore cover a plain search, one cut to 3 by its limit and one without a
    // match.
    clips.push_back(toolClip({"/f/S" + std::to_string(i) + ".mov", i % 3 ? "surf session at dawn" : "city at night"}));
  }
  const auto library = std::make_shared<const std::vector<VideoAsset>>(clips);
  auto shared = std::make_shared<CatalogToolServices>(
      catalog.store, CatalogToolServices::SharedAssetProvider([library] { return library; }), nullptr, 0.15, 0.65);
  auto copied = std::make_shared<CatalogToolServices>(catalog.store, [clips] { return clips; }, nullptr, 0.15, 0.65);
  // Compares addresses, not contents: equal pointers prove that the list was handed on without a
  // copy.
  EXPECT_EQ(shared->sharedAssets().get(), library.get());
  for (const char* arguments : {R"({"query":"surf dawn"})", R"({"query":"night","limit":3})", R"({"query":"zzz"})"}) {
    const auto a = call(shared, arguments);
    const auto b = call(copied, arguments);
    EXPECT_EQ(a.modelText, b.modelText) << arguments;
    EXPECT_EQ(clipList(a).clips.size(), clipList(b).clips.size()) << arguments;
  }
  // A host may return a null list. Both accessors must turn that into an empty library, so their
  // callers can use the result without a null check.
  const auto none = std::make_shared<CatalogToolServices>(
      catalog.store, CatalogToolServices::SharedAssetProvider([] { return nullptr; }), nullptr, 0.15, 0.65);
  EXPECT_TRUE(none->sharedAssets()->empty());
  EXPECT_TRUE(none->assets().empty());
}

TEST(SearchFootageToolTest, LimitsOverALargeLibrary) {
  ToolCatalog catalog(std::vector<ToolClip>{});
  std::vector<VideoAsset> clips;
  // Sixty matches are needed to show the upper limit: with 50 or fewer, a limit of 500 would cut
  // nothing.
  for (int i = 0; i < 60; ++i) clips.push_back(toolClip({"/f/S" + std::to_string(i) + ".mov", "surf session"}));
  auto services = std::make_shared<CatalogToolServices>(catalog.store, [clips] { return clips; }, nullptr, 0.15, 0.65);
  struct Row {
    // A piece of JSON placed right after the query value, hence its leading comma. The empty
    // string leaves the key out and so tests the default of 12.
    std::string limit;
    std::size_t shown;
    std::string tail;
  };
  const std::vector<Row> rows = {
      {"", 12, "+48 more " + kDash + " refine query."},
      {R"(,"limit":0)", 1, "+59 more " + kDash + " refine query."},
      {R"(,"limit":500)", 50, "+10 more " + kDash + " refine query."},
      {R"(,"limit":1)", 1, "+59 more " + kDash + " refine query."},
  };
  for (const Row& row : rows) {
    const auto r = call(services, R"({"query":"surf")" + row.limit + "}");
    const auto l = lines(r.modelText);
    // One heading, the clips shown and one tail line: the default limit gives 12 + 2 = 14. This is
    // an ASSERT because the lines below index into l.
    ASSERT_EQ(l.size(), row.shown + 2) << row.limit;
    EXPECT_EQ(l[0], std::to_string(row.shown) + (row.shown == 1 ? " result" : " results") + " for \"surf\":");
    EXPECT_EQ(l.back(), row.tail);
    const auto payload = clipList(r);
    EXPECT_EQ(payload.clips.size(), row.shown);
    EXPECT_EQ(payload.droppedCount, static_cast<std::int64_t>(60 - row.shown));
  }
}

TEST(SearchFootageToolTest, RankedListingNamesDuplicatesAndEmbedsOnlyWhenSomeoneCan) {
  ToolCatalog catalog;
  const CountingEmbedder embedder;
  // This run has clips with embeddings and a working embedder, so the query is embedded, exactly
  // once.
  const auto full = call(catalog.services(embedder.function()), R"({"query":"surfer"})");
  EXPECT_EQ(*embedder.calls, 1);
  // l[0] is the heading, so the first hit is l[1]. Ranked lines leave out the shot date that
  // listings by filter alone show.
  const auto l = lines(full.modelText);
  const auto payload = clipList(full);
  ASSERT_FALSE(payload.clips.empty());
  // The query vector points at clip 0, so it leads; its duplicated stem is shown with its id.
  EXPECT_EQ(l[1], "1. C0001#9f1c22ab [45s] (A-Roll) " + kDash + " Surfer riding a big wave at sunset");
  EXPECT_EQ(payload.clips[0].stem, "C0001");
  EXPECT_EQ(payload.clips[0].id, "9F1C22AB-0000-4000-8000-000000000001");
  EXPECT_GT(payload.clips[0].score, 0);
  // The #id suffix belongs to the model text. The payload keeps the bare stem and carries the full
  // id in its own field.
  for (const auto& c : payload.clips) EXPECT_EQ(c.stem.find('#'), std::string::npos);

  // The main window's lightweight clips carry no embedding: lexical only, no embedder call.
  const CountingEmbedder unused;
  const auto lexical = call(catalog.services(unused.function(), true), R"({"query":"surfer"})");
  EXPECT_EQ(*unused.calls, 0);
  EXPECT_TRUE(lexical.modelText.starts_with("2 results for \"surfer\":")) << lexical.modelText;

  // Candidates without embeddings: only the interview clip passes the filter.
  const CountingEmbedder filtered;
  const auto one = call(catalog.services(filtered.function()),
                        R"({"query":"shaper","filters":{"categories":["interview"]}})");
  // An embedder was supplied, yet it is not called: the filter is applied first, and the choice to
  // embed looks at the clips that remain.
  EXPECT_EQ(*filtered.calls, 0);
  EXPECT_EQ(lines(one.modelText),
            (std::vector<std::string>{"1 result for \"shaper\":", "1. IMG_0042 [59s] (Interview) " + kDash +
                                                                     " Interview with the shaper about surfboards"}));
}

// The summary has 205 characters but 405 bytes, as each é takes two. The snippet keeps 160
// characters, "surf " and 155 é, before the ellipsis. A cut after 160 bytes would fall inside the
// 78th é and leave broken UTF-8.
TEST(SearchFootageToolTest, SnippetsAreCutAtCharacters) {
  ToolCatalog catalog(std::vector<ToolClip>{});
  const std::string e = "\xC3\xA9";
  std::string summary = "surf ";
  for (int i = 0; i < 200; ++i) summary += e;
  // The byte FF never occurs in UTF-8, but a file name may hold it. The text must show the
  // replacement character U+FFFD in its place, and the payload must be valid UTF-8 as well.
  const std::vector<VideoAsset> clips{toolClip({"/f/Bad\xFF.mov", summary})};
  auto services = std::make_shared<CatalogToolServices>(catalog.store, [clips] { return clips; }, nullptr, 0.15, 0.65);
  const auto r = call(services, R"({"query":"surf"})");
  std::string expected = "surf ";
  for (int i = 0; i < 155; ++i) expected += e;
  EXPECT_EQ(lines(r.modelText)[1], "1. Bad\xEF\xBF\xBD [?] (B-Roll) " + kDash + " " + expected + "\xE2\x80\xA6");
  EXPECT_TRUE(text::isValidUtf8(r.uiPayload->data));
}

}  // namespace
}  // namespace vantorel::catalogkit
