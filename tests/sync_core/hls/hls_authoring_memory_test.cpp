// Authoring a long, high-rate clip keeps memory flat: each fragment is streamed to a work file
// and encrypted from there, never the whole stream held at once. Measured from the process's
// own counters (the peak resident set, reset just before the run).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "media_fixtures.h"
#include "platform/crypto/random.h"
#include "sync_core/hls/hls_authoring_service.h"

// Freed blocks go back to use at once, so the peak shows what the code holds, not what the
// sanitizer keeps aside.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;

std::optional<std::int64_t> statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  return std::nullopt;
}

TEST(HLSAuthoringMemory, ThreeMinutesOf1080pStayUnderAFixedBound) {
  constexpr std::int64_t kBoundBytes = 160ll << 20;
  media::testing::TempDir dir;
  const fs::path base = dir / "base.mp4", source = dir / "long.mp4";
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=10", "-ac", "2", "-c:a", "aac", "-c:v",
                          "libx264", "-preset", "ultrafast", "-b:v", "16M", "-g", "30", "-pix_fmt", "yuv420p",
                          base.string()});
  media::testing::ffmpeg({"-stream_loop", "17", "-i", base.string(), "-c", "copy", source.string()});
  fs::remove(base);
  // Holding the stream would take more than twice the bound.
  ASSERT_GT(static_cast<std::int64_t>(fs::file_size(source)), 2 * kBoundBytes);

  std::vector<std::uint8_t> key(16);
  crypto::randomBytesOrThrow(key);
  HLSAuthoringService service(6);
  const auto before = statusKiB("VmRSS");
  ASSERT_TRUE(before.has_value());
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  const auto result = service.author(source, "5e0c8a2b-1d3f-4b6a-9c7e-2f4a6b8d0e1c", key, dir / "work", false,
                                     std::nullopt);
  const auto peak = statusKiB("VmHWM");
  ASSERT_TRUE(peak.has_value());
  EXPECT_FALSE(result.reencoded);
  EXPECT_NEAR(result.duration, 180.0, 1.0);
  const std::int64_t grown = (*peak - *before) * 1024;
  std::printf("peak resident growth %.1f MiB over %.1f MiB of source\n", grown / 1048576.0,
              static_cast<double>(fs::file_size(source)) / 1048576.0);
  EXPECT_LT(grown, kBoundBytes);
}

}  // namespace
}  // namespace vantorel::sync_core
