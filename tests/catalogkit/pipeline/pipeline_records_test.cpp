/*
 * Checks the pipeline's helper functions for relative paths, merged chunk counts and scene
 * results, newly described clips and movie durations. Most cases feed literal input straight to a
 * free function; only the duration case writes files. Assets are compared by id, because clip()
 * gives each one a random id.
 */
#include "catalogkit/pipeline/pipeline_records.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media_fixtures.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {
namespace {

// Two assets built from the same summary still differ by id, so a test can tell which of them
// survived a merge.
VideoAsset clip(const std::string& summary) {
  VideoAsset::AIInsights insights;
  insights.summary = summary;
  return VideoAsset(Uuid::random(), "file:///x/" + summary + ".mov", summary + ".mov", std::nullopt, {}, insights,
                    VideoAsset::Category::misc, TimePoint{});
}

TEST(RelativeCatalogPathTest, Paths) {
  struct Row {
    const char* file;
    const char* root;
    const char* expected;
  };
  // Both paths are normalised first, so "/Footage/./" works as "/Footage" and "Day1/../Day2" as
  // "Day2". A file outside the root keeps its whole path without the leading slash, and the root
  // itself gives an empty string.
  const Row rows[] = {
      {"/Footage/Day1/a.mov", "/Footage", "Day1/a.mov"},
      {"/Footage/Day1/a.mov", "/Footage/", "Day1/a.mov"},
      {"/Footage/Day1/a.mov", "/Footage/./", "Day1/a.mov"},
      {"/Footage/Day1/../Day2/b.mov", "/Footage", "Day2/b.mov"},
      {"/Other/b.mov", "/Footage", "Other/b.mov"},
      {"/Footage", "/Footage", ""},
      {"/Footage/", "/Footage", ""},
      // A sibling whose name merely begins with the root's text is outside it.
      {"/FootageOld/a.mov", "/Footage", "FootageOld/a.mov"},
      {"/Footage/a.mov", "/", "Footage/a.mov"},
      {"/Library/Previews/A-Roll/x_frame1.jpg", "/Library/Previews", "A-Roll/x_frame1.jpg"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(relativeCatalogPath(row.file, row.root), row.expected) << row.file << " in " << row.root;
  }
}

TEST(PipelineRecordsTest, MergesKeepTheFirstCountAndTheLastAsset) {
  // Within one list the first count for a path wins: 3 stays and the later 5 is dropped.
  const auto counts = mergeChunkFrames({{"/a.mov", 3}, {"/b.mov", 2}, {"/a.mov", 5}});
  EXPECT_EQ(counts, (std::map<std::filesystem::path, std::int64_t>{{"/a.mov", 3}, {"/b.mov", 2}}));
  // The second argument holds counts already known, and they win too: 7 stays over the incoming 9.
  const auto kept = mergeChunkFrames({{"/a.mov", 9}}, {{"/a.mov", 7}});
  EXPECT_EQ(kept.at("/a.mov"), 7);

  const VideoAsset first = clip("one"), second = clip("two");
  // Scene results follow the opposite rule, so the later asset for the same path replaces the
  // earlier one.
  const auto assets = mergeSceneResults({{"/a.mov", first}, {"/a.mov", second}});
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets.at("/a.mov").id(), second.id());
  // An incoming asset also replaces the one already held in the second argument.
  const auto replaced = mergeSceneResults({{"/a.mov", second}}, {{"/a.mov", first}});
  EXPECT_EQ(replaced.at("/a.mov").id(), second.id());
}

TEST(PipelineRecordsTest, NewResultsKeepTheDescribedOnesInOrder) {
  const std::vector<ProcessingResult> results{
      {clip("a"), false}, {clip("b"), true}, {clip("c"), false}, {clip("d"), true}};
  // Only results whose flag is true come back, here b and d, in their input order.
  const std::vector<ProcessingResult> described = newResults(results);
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].asset.id(), results[1].asset.id());
  EXPECT_EQ(described[1].asset.id(), results[3].asset.id());
  EXPECT_TRUE(newResults({}).empty());
}

TEST(ClipDurationTest, ReadsTheMovieAndNothingElse) {
  media::testing::TempDir dir;
  const auto movie = media::testing::makePatternClip(dir / "twelve.mp4", 12.5);
  const std::optional<double> seconds = clipDuration(movie);
  ASSERT_TRUE(seconds.has_value());
  EXPECT_NEAR(*seconds, 12.5, 0.05);

  const auto text = dir / "notes.mov";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before clipDuration opens the file.
  std::ofstream(text) << "not a movie at all\n";
  EXPECT_EQ(clipDuration(text), std::nullopt);
  EXPECT_EQ(clipDuration(dir / "missing.mov"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::catalogkit
