// An independent reader of what we write: a small fragmented-MP4 stream cut by the ffmpeg
// program, every file encrypted with our segment cipher and described by our media playlist
// (its key URI pointed at a local key file), decodes in ffmpeg to the end, the same as the
// plain stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "platform/foundation/number_text.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_manifest.h"
#include "media_fixtures.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using media::testing::TempDir;

// Binary mode keeps the bytes exact. A file that cannot be opened reads as empty, with no error
// raised here.
Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Opening truncates the file, so encryptInPlace can put ciphertext over the plain bytes without
// leaving an old tail.
void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The MD5 of every decoded frame and sample of `input`, as ffmpeg computes it.
std::string decodedMd5(const fs::path& input) {
  // The hash covers the decoded output, not the container, so a plain and an encrypted copy of the
  // same media give the same text.
  std::string out, err;
  // ffmpeg's HLS reader checks file extensions, and the local key file ends in .bin, so all
  // extensions are allowed.
  const int status = media::testing::runProgram(
      {VANTOREL_FFMPEG_PROGRAM, "-hide_banner", "-v", "error", "-allowed_extensions", "ALL", "-i",
       input.string(), "-f", "md5", "-"},
      &out, &err);
  // An ASSERT cannot be used in a function that returns a value. After a failed run the caller
  // still gets whatever was printed, perhaps nothing.
  EXPECT_EQ(status, 0) << err;
  return out;
}

// Returns the container duration in seconds, or -1 when ffprobe prints no number, which no
// duration check near 3 accepts.
double probedDuration(const fs::path& input) {
  std::string out;
  media::testing::runProgram({VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-allowed_extensions", "ALL",
                              "-show_entries", "format=duration", "-of", "csv=p=0", input.string()},
                             &out);
  return text::parseDouble(out.substr(0, out.find('\n'))).value_or(-1);
}

// Replaces the file with its ciphertext and returns its playlist entry. The hash and size are
// those of the ciphertext, the bytes that a player downloads, and not of the plain media.
HLSSegment encryptInPlace(const fs::path& file, std::span<const std::uint8_t> key, double duration) {
  Bytes iv(16);
  // Each file needs its own IV, because mediaPlaylist refuses a stream in which one repeats.
  crypto::randomBytesOrThrow(iv);
  const Bytes sealed = AES128CBC::encrypt(readFile(file), key, iv);
  writeFile(file, sealed);
  return {file.filename().string(), duration, iv, crypto::sha256(sealed).hexString(),
          static_cast<std::int64_t>(sealed.size())};
}

const std::string kClip = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

// A 3-second stream of `width` x 90 cut by ffmpeg into plain/ (its own playlist "source.m3u8"
// for `prefix` "") and copied into enc/ with every file encrypted and our media playlist
// `playlist` beside it, its key URI pointed at enc/key.bin.
std::vector<HLSSegment> cutAndEncrypt(const fs::path& plain, const fs::path& enc, const std::string& prefix,
                                      int width, std::span<const std::uint8_t> key,
                                      const std::string& playlist) {
  fs::create_directories(plain);
  fs::create_directories(enc);
  const std::string source = prefix + "source.m3u8";
  // HLS segments are cut at keyframes. At 25 frames a second, a keyframe interval of 25 allows a
  // cut every second, so 3 seconds give the three segments expected below.
  media::testing::ffmpeg(
      {"-f", "lavfi", "-i", "testsrc=duration=3:size=" + std::to_string(width) + "x90:rate=25", "-f",
       "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-g", "25", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod",
       "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", prefix + "init.mp4",
       "-hls_segment_filename", (plain / (prefix + "seg_%05d.m4s")).string(), (plain / source).string()});

  // The segmenter's own durations, from its playlist.
  std::ifstream in(plain / source);
  std::vector<std::pair<std::string, double>> media;
  double pending = 0;
  // A duration comes on the line before its file name, so it waits in `pending` until the next
  // line that is not a tag. "#EXTINF:" is 8 characters long: "#EXTINF:1.000000," yields 1.0.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#EXTINF:", 0) == 0) {
      pending = text::parseDouble(line.substr(8, line.find(',') - 8)).value();
    } else if (!line.empty() && line[0] != '#') {
      media.emplace_back(line, pending);
    }
  }
  EXPECT_GE(media.size(), 3u);
  writeFile(enc / "key.bin", key);
  fs::copy_file(plain / (prefix + "init.mp4"), enc / (prefix + "init.mp4"));
  const HLSSegment init = encryptInPlace(enc / (prefix + "init.mp4"), key, 0);
  std::vector<HLSSegment> segments;
  for (const auto& [name, duration] : media) {
    const auto index = static_cast<std::int64_t>(segments.size());
    // The entry takes its name from ffmpeg's file, so this ties ffmpeg's numbering to the names
    // our own code would generate.
    EXPECT_EQ(name, prefix.empty() ? hls_files::segmentName(index) : hls_files::lowSegmentName(index));
    fs::copy_file(plain / name, enc / name);
    segments.push_back(encryptInPlace(enc / name, key, duration));
  }
  std::string text = HLSManifest::mediaPlaylist(kClip, init, segments);
  // The seal is checked on the text as we produce it, before the key URI is replaced for ffmpeg.
  EXPECT_EQ(HLSManifest::open(HLSManifest::seal(text, key, kClip), key, kClip), text);
  const std::string uri = HLSManifest::keyURI(kClip);
  // The URI appears once for each encrypted file, the initialization segment included, so the
  // replacement runs until none is left.
  for (std::size_t at; (at = text.find(uri)) != std::string::npos;) {
    text.replace(at, uri.size(), (enc / "key.bin").string());
  }
  // ffmpeg gets the playlist unsealed. The temporary stream closes at the end of this statement,
  // so the file is complete before anyone reads it.
  std::ofstream(enc / playlist) << text;
  return segments;
}

Bytes freshKey() {
  Bytes key(16);
  crypto::randomBytesOrThrow(key);
  return key;
}

TEST(HLSIndependentReader, FfmpegPlaysOurEncryptedStreamToTheEnd) {
  TempDir dir;
  const fs::path plain = dir / "plain", enc = dir / "enc";
  cutAndEncrypt(plain, enc, "", 160, freshKey(), hls_files::kMediaPlaylist);
  const std::string expected = decodedMd5(plain / "source.m3u8");
  // Two failed decodes would both give an empty string and compare equal, so the reference must
  // hold something first.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(decodedMd5(enc / hls_files::kMediaPlaylist), expected);
  EXPECT_NEAR(probedDuration(enc / hls_files::kMediaPlaylist), 3.0, 0.1);
}

TEST(HLSIndependentReader, FfmpegOpensBothRenditionsThroughOurMasterPlaylist) {
  TempDir dir;
  const fs::path plain = dir / "plain", enc = dir / "enc";
  // Both renditions share enc/key.bin, which the second cut writes again. A different key there
  // would make the first rendition undecodable.
  const Bytes key = freshKey();
  const auto main = cutAndEncrypt(plain, enc, "", 160, key, hls_files::kMediaPlaylist);
  cutAndEncrypt(plain, enc, "low_", 80, key, hls_files::kLowPlaylist);
  std::ofstream(enc / hls_files::kMasterPlaylist)
      << HLSManifest::masterPlaylist(HLSManifest::masterVariants(main, 100000));
  std::string out, err;
  ASSERT_EQ(media::testing::runProgram({VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-allowed_extensions",
                                        "ALL", "-show_entries", "stream=codec_type,width", "-of",
                                        "json", (enc / hls_files::kMasterPlaylist).string()},
                                       &out, &err),
            0)
      << err;
  // A multiset ignores stream order but keeps repeats, so opening one rendition twice would show
  // as {160, 160} and fail. Audio streams have no width and are skipped.
  std::multiset<std::int64_t> widths;
  const auto probed = json::parse(out);
  for (const auto& stream : probed["streams"]) {
    if (stream["codec_type"] == "video") widths.insert(stream["width"].get<std::int64_t>());
  }
  EXPECT_EQ(widths, (std::multiset<std::int64_t>{80, 160})) << out;
}

}  // namespace
}  // namespace vantorel::sync_core
