// The placeholder masters: their movie as ffprobe reads it, reuse, the container per extension
// and overlapping calls.
#include "app/export/placeholder_master.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/export/export_paths.h"
#include "media_fixtures.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;

// Has ffprobe decode the streams, since -count_frames is what fills nb_read_frames. ffprobe writes
// that count as a JSON string, so it is compared with "2" and not 2.
nlohmann::json probe(const fs::path& file) {
  std::string out;
  media::testing::runProgram(
      {"ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json", file.string()}, &out);
  return nlohmann::json::parse(out);
}

// The folder does not exist at first, so writePlaceholder() has to create it along with its
// parent.
TEST(WritePlaceholder, WritesTwoBlackH264FramesWithoutSoundAndReusesTheMaster) {
  media::testing::TempDir dir;
  const fs::path folder = dir / "Vantorel" / "PlaceholderMasters";
  int writes = 0;
  // The last argument is called once per real write; counting it tells a new master from a reused
  // one.
  const fs::path master = writePlaceholder("mp4", folder, {}, [&] { ++writes; });
  EXPECT_EQ(master, folder / "black_1s.mp4");
  EXPECT_TRUE(isFinishedExport(master));
  // The work name must be gone after success, or a half-written file could not be told from a
  // finished one.
  EXPECT_FALSE(fs::exists(folder / ".black_1s.mp4.partial"));

  const auto j = probe(master);
  ASSERT_EQ(j["streams"].size(), 1u);
  const auto& video = j["streams"][0];
  EXPECT_EQ(video["codec_type"], "video");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["width"], 1280);
  EXPECT_EQ(video["height"], 720);
  EXPECT_EQ(video["nb_read_frames"], "2");
  EXPECT_NE(j["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  int w = 0, h = 0;
  const auto rgba = media::testing::ffmpegFrameRgba(master, 1.0, w, h);
  ASSERT_FALSE(rgba.empty());
  // Steps over four bytes per pixel and leaves out alpha. Colour conversion may miss pure black
  // slightly, so a sum such as 1+2+2 still passes.
  for (std::size_t i = 0; i < rgba.size(); i += 4) ASSERT_LT(rgba[i] + rgba[i + 1] + rgba[i + 2], 6) << i;

  const auto written = fs::last_write_time(master);
  EXPECT_EQ(writePlaceholder("mp4", folder, {}, [&] { ++writes; }), master);
  EXPECT_EQ(writes, 1);
  // An unchanged modification time confirms that the second call left the file alone, beyond what
  // the counter says.
  EXPECT_EQ(fs::last_write_time(master), written);
}

// Only mp4 gets the MP4 container here; m4v shares the QuickTime one with mov, and the video
// inside is H.264 in both.
TEST(WritePlaceholder, OtherExtensionsAreQuickTimeMovies) {
  media::testing::TempDir dir;
  for (const char* extension : {"m4v", "mov"}) {
    const fs::path master = writePlaceholder(extension, dir.path());
    EXPECT_EQ(master.filename(), std::string("black_1s.") + extension);
    const auto j = probe(master);
    // FFmpeg's demuxer names the QuickTime family "mov,mp4,..."; the brand tells them apart.
    EXPECT_EQ(j["format"]["tags"]["major_brand"], "qt  ") << extension;
    EXPECT_EQ(j["streams"][0]["codec_name"], "h264");
  }
}

TEST(WritePlaceholder, ReplacesAnEmptyOrMarkedMasterAndRefusesPathExtensions) {
  media::testing::TempDir dir;
  // Opening the stream creates a file of length zero. It exists but is not finished, so it must
  // not be reused.
  std::ofstream(dir / "black_1s.mp4").flush();
  int writes = 0;
  writePlaceholder("mp4", dir.path(), {}, [&] { ++writes; });
  EXPECT_EQ(writes, 1);
  // The extension becomes part of the file name, so one with path parts could leave the folder and
  // is refused with an exception.
  EXPECT_THROW(writePlaceholder("../x", dir.path()), std::runtime_error);
}

TEST(WritePlaceholder, OverlappingCallsWriteOnce) {
  media::testing::TempDir dir;
  // Atomic because the callback runs on whichever thread does the write.
  std::atomic<int> writes = 0;
  std::vector<fs::path> results(4);
  std::vector<std::thread> threads;
  // Each thread fills its own slot of a vector that is already at full size, so the results need
  // no lock. The index is captured by value because it moves on while the threads run.
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = writePlaceholder("mp4", dir.path(), {}, [&] { ++writes; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(writes.load(), 1);
  // The callers that did not write still get the path of the shared master.
  for (const auto& r : results) EXPECT_EQ(r, dir / "black_1s.mp4");
}

}  // namespace
}  // namespace vantorel::app
