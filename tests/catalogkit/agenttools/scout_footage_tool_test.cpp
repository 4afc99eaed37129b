/*
 * Runs the scouting tool over small in-memory libraries and checks both its text for the model and
 * its clip list payload. A brief is split into angles, each angle is searched, and the hits are
 * merged by stem into one ranked list. Embeddings are made up so that the clips each angle finds
 * are known beforehand, and the embedding callback also measures how many queries overlap. The
 * later tests cover clips that share a stem, and the answers given when there is nothing to list.
 */
#include "catalogkit/agenttools/scout_footage_tool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "catalogkit/agenttools/agenttools_fixture.h"
#include "catalogkit/agenttools/clip_ref_format.h"

namespace vantorel::catalogkit {
namespace {

using testing::ToolClip;
using testing::toolClip;

// Em dash in UTF-8, as the tool's texts use it.
const std::string kDash = "\xE2\x80\x94";

TEST(ScoutFootageToolTest, Angles) {
  // The first angle is the lowercased brief with punctuation turned into spaces, followed by its
  // two halves, the first taking the odd word: five words split into three and two. The lowercased
  // brief with its punctuation comes last if it differs. Repeats are dropped, so a single word
  // gives one angle, and the row about reels expects no halves at all.
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"surf sunset", {"surf sunset", "surf", "sunset"}},
      {"Surf", {"surf"}},
      {"Red, blue green pink gold!", {"red blue green pink gold", "red blue green", "pink gold", "red, blue green pink gold!"}},
      {"make a video for my reels", {"make a video for my reels"}},
      {"Surfer's 4K-drone_shots", {"surfer s 4k drone shots", "surfer s 4k", "drone shots", "surfer's 4k-drone_shots"}},
      {"Édith à Paris", {"édith à paris", "édith à", "paris"}},
  };
  for (const auto& [brief, angles] : rows) EXPECT_EQ(ScoutFootageTool::angles(brief), angles) << brief;
}

// Thirty clips, each with its own axis of a 30-dimensional embedding. The query vector of angle k
// points at clips 8k to 8k+7, so the four angles of the brief find 8, 8, 8 and 6 different clips.
struct AxisLibrary {
  // The commas matter: they make the punctuated brief differ from the cleaned one, which adds the
  // fourth angle to the whole and its two halves.
  static constexpr std::string_view brief = "Alpha, bravo, charlie, delta";
  std::vector<VideoAsset> clips;
  std::vector<std::string> angles = ScoutFootageTool::angles(brief);
  // The counters are shared pointers so that the copies captured by the embedding callback update
  // the same values the test reads.
  std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> peak = std::make_shared<std::atomic<int>>(0);
  // Copied when services() is called, so it must be set before that.
  bool reverseFinish = false;
  int count = 30;

  AxisLibrary() {
    for (int i = 0; i < count; ++i) {
      std::vector<float> axis(30, 0);
      axis[static_cast<std::size_t>(i)] = 1;
      // The zero-padded number makes stem order equal to clip order, which the tie rule relies on,
      // and the duration of 10 + i seconds shows in the listed lines: K08 lasts 18 s.
      ToolClip spec{"/f/K" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".MP4", "Clip number " + std::to_string(i),
                    VideoAsset::Category::bRoll, 10.0 + i};
      spec.embedding = axis;
      clips.push_back(toolClip(spec));
    }
  }
  std::shared_ptr<CatalogToolServices> services() const {
    // Everything is captured by value, so the callback holds no pointer to the library object.
    auto embed = [angles = angles, inFlight = inFlight, peak = peak, reverse = reverseFinish](const std::string& text,
                                                                                        std::stop_token) {
      const int now = ++*inFlight;
      int seen = *peak;
      // Raises the peak to now without losing a higher value from another thread. A failed
      // exchange reloads seen, so the loop ends once the value is stored or a peak at least as
      // high is found.
      while (now > seen && !peak->compare_exchange_weak(seen, now)) {
      }
      // The position k sets both the delay and the clips found. Reversed, angles 0 to 3 sleep 40,
      // 30, 20 and 10 ms; otherwise each sleeps 15 ms.
      const auto k = static_cast<std::size_t>(std::find(angles.begin(), angles.end(), text) - angles.begin());
      // Later angles finish first when asked to.
      std::this_thread::sleep_for(std::chrono::milliseconds(reverse ? 10 * (4 - static_cast<int>(k)) : 15));
      std::vector<float> query(30, 0);
      // Weights fall from 1 to 1/8 within a group, so each angle has a clear order of clips. The
      // bound of 30 stops the last group at clip 29, with six clips.
      for (std::size_t i = 8 * k; i < 8 * k + 8 && i < 30; ++i) query[i] = 1.0F / static_cast<float>(1 + i % 8);
      --*inFlight;
      return query;
    };
    return std::make_shared<CatalogToolServices>(nullptr, [clips = clips] { return clips; }, embed, 0.15, 0.65);
  }
};

agent::ToolResponse scout(const std::shared_ptr<CatalogToolServices>& services, int concurrency, std::string brief) {
  return ScoutFootageTool(services, concurrency).run({std::move(brief)}, {}, {});
}

TEST(ScoutFootageToolTest, ThirtyHitsListTwelveAndCountTheRest) {
  AxisLibrary library;
  // The embedding layout assumes four angles; with another number the counts below would mean
  // nothing.
  ASSERT_EQ(library.angles.size(), 4U);
  const auto response = scout(library.services(), 1, std::string(AxisLibrary::brief));
  const auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream in(response.modelText);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  // One heading, 12 clips and the closing line. The 30 hits less the 12 listed give the 18 in that
  // line and in droppedCount.
  ASSERT_EQ(lines.size(), 14U) << response.modelText;
  EXPECT_EQ(lines[0], "Scouted 4 angles for \"Alpha, bravo, charlie, delta\" " + kDash + " 12 clips:");
  // The first clip of each angle scores alike; ties list in ascending stem order.
  EXPECT_EQ(lines[1], "1. K00 [10s] (B-Roll) " + kDash + " Clip number 0");
  EXPECT_EQ(lines[2], "2. K08 [18s] (B-Roll) " + kDash + " Clip number 8");
  EXPECT_EQ(lines[3], "3. K16 [26s] (B-Roll) " + kDash + " Clip number 16");
  EXPECT_EQ(lines[4], "4. K24 [34s] (B-Roll) " + kDash + " Clip number 24");
  EXPECT_EQ(lines[13], "+18 more " + kDash + " narrow the brief or use search_footage for one angle.");
  const auto payload = response.uiPayload->decode<ClipListPayload>();
  EXPECT_EQ(payload.clips.size(), 12U);
  EXPECT_EQ(payload.droppedCount, 18);
  EXPECT_EQ(payload.clips[0].stem, "K00");
}

TEST(ScoutFootageToolTest, CompletionOrderAndConcurrency) {
  AxisLibrary sequential;
  const auto expected = scout(sequential.services(), 1, std::string(AxisLibrary::brief));
  EXPECT_EQ(*sequential.peak, 1);

  struct Row {
    int concurrency;
    int peak;
  };
  // Limits of 0 and -2 are raised to 1, and a limit of 8 cannot pass 4 because there are only four
  // angles to query.
  for (const Row row : {Row{0, 1}, Row{-2, 1}, Row{3, 3}, Row{8, 4}}) {
    AxisLibrary library;
    library.reverseFinish = true;
    const auto response = scout(library.services(), row.concurrency, std::string(AxisLibrary::brief));
    EXPECT_EQ(response.modelText, expected.modelText) << row.concurrency;
    const auto stems = [](const agent::ToolResponse& r) {
      std::vector<std::pair<std::string, double>> out;
      // Scores are compared exactly, so the order in which queries finish may not change even the
      // numbers.
      for (const auto& c : r.uiPayload->decode<ClipListPayload>().clips) out.emplace_back(c.stem, c.score);
      return out;
    };
    EXPECT_EQ(stems(response), stems(expected)) << row.concurrency;
    // Only an upper bound, since thread scheduling may keep the queries from ever overlapping
    // fully. With a limit of 1 the peak is exact, as checked next.
    EXPECT_LE(*library.peak, row.peak) << row.concurrency;
    if (row.peak == 1) {
      EXPECT_EQ(*library.peak, 1) << row.concurrency;
    }
  }
  EXPECT_EQ(ScoutFootageTool(nullptr, 0).maxConcurrentQueries(), 1);
}

TEST(ScoutFootageToolTest, MergesByStemAndNamesTheClipThatScored) {
  // Two clips of the stem C0001: the first angle finds only 3B7E…, the later angles find 9F1C…
  // at no higher score, so the first angle's clip stays and is named by its own reference.
  ToolClip first{"/a/C0001.MP4", "x", VideoAsset::Category::aRoll, 5.0};
  first.embedding = {1, 0};
  first.id = "9F1C22AB-0000-4000-8000-000000000001";
  ToolClip second{"/b/C0001.MP4", "y", VideoAsset::Category::bRoll, 6.0};
  second.embedding = {0, 1};
  second.id = "3B7E0C11-0000-4000-8000-000000000002";
  const std::vector<VideoAsset> clips = {toolClip(first), toolClip(second)};
  const auto embed = [](const std::string& text, std::stop_token) {
    // The whole brief is the first angle and points at the second clip; "beach" and "waves" point
    // at the first one.
    return text == "beach waves" ? std::vector<float>{0, 1} : std::vector<float>{1, 0};
  };
  auto services = std::make_shared<CatalogToolServices>(nullptr, [clips] { return clips; }, embed, 0.15, 0.65);
  const auto response = scout(services, 1, "beach waves");
  EXPECT_EQ(response.modelText.substr(0, response.modelText.find('\n')),
            "Scouted 3 angles for \"beach waves\" " + kDash + " 1 clip:");
  // The stem alone would fit both clips, so the reference adds the first eight digits of the id in
  // lower case. The 6 s duration also belongs to the second clip; the payload keeps the id in full
  // and in its own case.
  EXPECT_NE(response.modelText.find("\n1. C0001#3b7e0c11 [6s]"), std::string::npos) << response.modelText;
  const auto payload = response.uiPayload->decode<ClipListPayload>();
  ASSERT_EQ(payload.clips.size(), 1U);
  EXPECT_EQ(payload.clips[0].stem, "C0001");
  EXPECT_EQ(payload.clips[0].id, "3B7E0C11-0000-4000-8000-000000000002");
}

TEST(ScoutFootageToolTest, AnswersWithoutHits) {
  const std::vector<VideoAsset> one = {toolClip({"/a/C1.MP4", "beach", VideoAsset::Category::aRoll, 5.0})};
  // There is no embedding callback here, yet "beach" below still finds the clip by its text.
  const auto services = std::make_shared<CatalogToolServices>(nullptr, [one] { return one; }, nullptr, 0.15, 0.65);
  // A brief of whitespace alone is answered without a payload, unlike the search without hits
  // below, which carries an empty clip list.
  EXPECT_EQ(scout(services, 1, " \n "),
            (agent::ToolResponse{"Empty brief " + kDash + " describe what the project needs in a few plain words.",
                                 std::nullopt, false, false}));
  const auto none = scout(services, 1, "Mountain snow");
  EXPECT_EQ(none.modelText, "No clips matched any scouted angle for: Mountain snow. Angles tried: mountain snow \xC2\xB7 "
                            "mountain \xC2\xB7 snow.");
  EXPECT_EQ(none.uiPayload->decode<ClipListPayload>(), ClipListPayload{});
  const auto single = scout(services, 1, "beach");
  EXPECT_EQ(single.modelText, "Scouted 1 angle for \"beach\" " + kDash + " 1 clip:\n1. C1 [5s] (A-Roll) " + kDash + " beach");

  const auto empty = std::make_shared<CatalogToolServices>(nullptr, [] { return std::vector<VideoAsset>{}; }, nullptr, 0.15, 0.65);
  EXPECT_EQ(scout(empty, 1, "beach").modelText, "The library is empty " + kDash + " no clips to scout.");
  const auto broken = std::make_shared<CatalogToolServices>(
      nullptr, []() -> std::vector<VideoAsset> { throw std::runtime_error("catalog closed"); }, nullptr, 0.15, 0.65);
  // A failure to read the clips passes through run as an exception and is not turned into an
  // answer for the model.
  EXPECT_THROW(scout(broken, 1, "beach"), std::runtime_error);
}

}  // namespace
}  // namespace vantorel::catalogkit
