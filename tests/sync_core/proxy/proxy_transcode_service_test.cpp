// Proxies of real clips made by the ffmpeg program, checked with ffprobe and framemd5.

#include "sync_core/proxy/proxy_transcode_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/media/media_error.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using media::testing::ffmpeg;
using media::testing::TempDir;
using Tier = ProxyEncodingConfiguration::ResolutionTier;
using Quality = ProxyEncodingConfiguration::QualityPreset;
using Code = ProxyTranscodeError::Code;

// The clips, each made on first use (every test runs in a process of its own).
class Clips {
 public:
  // 2 s 1920x1080 H.264 (untagged) with a sine AAC track, a title and a timecode track.
  const fs::path& hd() {
    return once(hd_, "hd.mov", [](const fs::path& p) {
      // The title and the timecode are there for HDClipAt720pLow, which looks for both in the
      // proxy. At 25 frames a second the clip has 50 pictures.
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=2", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset", "ultrafast",
              "-pix_fmt", "yuv420p", "-c:a", "aac", "-metadata", "title=Shoot day", "-timecode", "01:00:00:00",
              p.string()});
    });
  }
  // The same picture and sound with a 90-degree display matrix.
  const fs::path& rotated() {
    // Fetched first because the rotated clip is made from this file.
    const fs::path& source = hd();
    return once(rotated_, "rotated.mov", [&](const fs::path& p) {
      // Streams are copied, not encoded again, so the stored picture stays 1920x1080 and the
      // rotation exists as metadata.
      ffmpeg({"-i", source.string(), "-map", "0:v", "-map", "0:a", "-c", "copy", "-metadata:s:v:0", "rotate=90",
              p.string()});
    });
  }
  // 2 s 1280x720 10-bit HEVC tagged HLG / BT.2020 with mastering-display and light-level data.
  const fs::path& hlg() {
    return once(hlg_, "hlg.mov", [](const fs::path& p) {
      // x265 takes the primaries in steps of 0.00002 and the luminance in steps of 0.0001 cd/m2:
      // R(34000,...) is x = 0.68, and L(10000000,50) is a peak of 1000 and a floor of 0.005. The
      // HLG test expects these same numbers back, so change both together.
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=2", "-c:v", "libx265", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc", "arib-std-b67",
              "-colorspace", "bt2020nc", "-tag:v", "hvc1", "-x265-params",
              "log-level=error:colorprim=bt2020:transfer=arib-std-b67:colormatrix=bt2020nc:"
              "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,50):"
              "max-cll=1000,400",
              p.string()});
    });
  }
  // 1 s 320x240 H.264 with sound and SubRip words in Matroska.
  const fs::path& subtitled() {
    return once(subtitled_, "subtitled.mkv", [&](const fs::path& p) {
      const fs::path words = dir_ / "words.srt";
      // The stream is a temporary, closed at the end of this statement, so the words are on disk
      // before ffmpeg reads them.
      std::ofstream(words) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
      ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=1", "-i", words.string(), "-map", "0", "-map", "1",
              "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-c:s", "srt", p.string()});
    });
  }
  const fs::path& audioOnly() {
    return once(audio_, "audio.m4a", [](const fs::path& p) { media::testing::makeAudioOnly(p); });
  }

 private:
  // Runs make on the first call for a slot and returns the remembered path afterwards. The slot is
  // filled after make returns, so if make throws, the slot stays empty and the next call tries
  // again. There is no lock; calls are expected from one thread.
  template <typename Make>
  const fs::path& once(fs::path& slot, const char* name, Make make) {
    if (slot.empty()) {
      make(dir_ / name);
      slot = dir_ / name;
    }
    return slot;
  }
  TempDir dir_;
  fs::path hd_, rotated_, hlg_, subtitled_, audio_;
};

// The one instance lives until the process exits, so the path references it hands out stay valid
// for a whole test.
Clips& clips() {
  static Clips made;
  return made;
}

ProxyEncodingConfiguration config(Tier tier, Quality quality, bool grading) {
  ProxyEncodingConfiguration c;
  c.enabled = true;
  c.resolutionTier = tier;
  c.quality = quality;
  c.preserveGradingLatitude = grading;
  return c;
}

// Runs ffprobe with the extra options placed before the file name and parses what it prints.
// EXPECT is used because ASSERT cannot return from a function with a result; if ffprobe prints
// nothing, parse throws and the test fails there.
nlohmann::json probe(const fs::path& file, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv{VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-print_format", "json"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file.string());
  std::string out;
  EXPECT_EQ(media::testing::runProgram(argv, &out), 0) << file;
  return nlohmann::json::parse(out);
}

nlohmann::json probeAll(const fs::path& file) { return probe(file, {"-show_format", "-show_streams"}); }

// Returns the first stream of the type, or null if there is none. The pointer leads into probed,
// so the caller must keep that JSON in a named variable for as long as it uses the stream.
const nlohmann::json* streamOf(const nlohmann::json& probed, const std::string& type) {
  for (const auto& s : probed["streams"])
    if (s["codec_type"] == type) return &s;
  return nullptr;
}

// The audio packets' sizes and hashes as ffmpeg's framemd5 with stream copy prints them.
std::vector<std::string> audioPackets(const fs::path& file) {
  // With stream copy the hashes cover the compressed packets, so equal lists mean the sound was
  // not encoded again.
  std::string out;
  EXPECT_EQ(media::testing::runProgram({VANTOREL_FFMPEG_PROGRAM, "-v", "error", "-i", file.string(), "-map", "0:a",
                                        "-c", "copy", "-f", "framemd5", "-"},
                                       &out),
            0);
  std::vector<std::string> packets;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // framemd5 starts with header lines marked by #, which describe the file and not its packets.
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash: keep size and hash.
    std::vector<std::string> cols;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, ',');) cols.push_back(f);
    // Leaving out the time columns lets two files match even when their containers count time in
    // different units.
    if (cols.size() >= 6) packets.push_back(cols[4] + cols[5]);
  }
  return packets;
}

// Finds the packets that ffprobe flags with K and returns their presentation times in seconds.
std::vector<double> keyFrameTimes(const fs::path& file) {
  const auto packets = probe(file, {"-select_streams", "v:0", "-show_packets", "-show_entries", "packet=pts_time,flags"});
  std::vector<double> keys;
  for (const auto& p : packets["packets"])
    if (p["flags"].get<std::string>().find('K') != std::string::npos) keys.push_back(std::stod(p["pts_time"].get<std::string>()));
  // Packets arrive in decoding order, which B-frames make differ from presentation order; callers
  // subtract neighbours and need rising times.
  std::sort(keys.begin(), keys.end());
  return keys;
}

double durationOf(const fs::path& file) { return std::stod(probeAll(file)["format"]["duration"].get<std::string>()); }

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// proves that the file exists.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ProxyTranscode, HDClipAt720pLow) {
  TempDir out;
  const fs::path proxy = out / "proxy.mp4";  // a QuickTime movie whatever the extension
  std::vector<double> progress;
  // The arguments after the configuration are the time range, the keep-going callback, the time
  // limit in seconds and the progress callback. Here the whole clip is asked for, the callback
  // always agrees to go on, and there is no limit.
  const auto r = ProxyTranscodeService().transcode(clips().hd(), proxy, config(Tier::p720, Quality::low, false),
                                                   std::nullopt, [] { return true; }, std::nullopt,
                                                   [&](double f) { progress.push_back(f); });
  EXPECT_EQ(r.outputURL, proxy);
  EXPECT_EQ(r.pixelSize, (PixelSize{1280, 720}));
  EXPECT_FALSE(r.isHDR);
  EXPECT_FALSE(r.tenBit);
  EXPECT_EQ(r.byteCount, static_cast<std::int64_t>(fs::file_size(proxy)));

  const auto probed = probeAll(proxy);
  // A brand has four characters, so "qt" is padded with two spaces.
  EXPECT_EQ(probed["format"]["tags"]["major_brand"], "qt  ");
  EXPECT_EQ(probed["format"]["tags"]["title"], "Shoot day");
  const auto* v = streamOf(probed, "video");
  ASSERT_TRUE(v) << probed.dump();
  EXPECT_EQ((*v)["codec_name"], "hevc");
  EXPECT_EQ((*v)["codec_tag_string"], "hvc1");
  EXPECT_EQ((*v)["width"], 1280);
  EXPECT_EQ((*v)["height"], 720);
  EXPECT_EQ((*v)["pix_fmt"], "yuv420p");
  // The clip was made without colour options, so BT.709 has to come from the transcode's handling
  // of untagged sources.
  EXPECT_EQ((*v)["color_primaries"], "bt709");
  EXPECT_EQ((*v)["color_transfer"], "bt709");
  EXPECT_EQ((*v)["color_space"], "bt709");
  EXPECT_GT((*v)["has_b_frames"].get<int>(), 0);  // B-frames on
  // The timecode track travels as it is.
  bool timecode = false;
  for (const auto& s : probed["streams"]) timecode |= s["codec_tag_string"] == "tmcd";
  EXPECT_TRUE(timecode) << probed.dump();

  // Sound copied packet for packet.
  const auto source = audioPackets(clips().hd());
  // Without this check two empty lists would compare equal and the test would pass with no sound
  // at all.
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(audioPackets(proxy), source);

  const auto keys = keyFrameTimes(proxy);
  ASSERT_FALSE(keys.empty());
  EXPECT_NEAR(keys.front(), 0, 1e-6);
  // Key frames may lie at most 2 s apart, which bounds how far a player must decode after a seek.
  // For this 2 s clip a single key frame at 0 is enough: the loop has nothing to compare, and the
  // check below sees about 2.0 against 2.05.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6);
  EXPECT_LE(durationOf(proxy) - keys.back(), 2.0 + 0.05);

  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  // Reports must rise by at least one percent, which limits a run from 0 to 1 to about 101 calls.
  // The tiny allowance absorbs floating-point rounding.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 0.01 - 1e-12);
  EXPECT_LE(progress.back(), 1.0);
  // A closing report of exactly 1.0 is not required.
  EXPECT_GT(progress.back(), 0.9);
}

TEST(ProxyTranscode, RotatedClipKeepsItsMatrixAndIsStoredUnrotated) {
  TempDir out;
  const auto r = ProxyTranscodeService().transcode(clips().rotated(), out / "proxy.mov",
                                                   config(Tier::p720, Quality::low, false));
  // The result gives the size as a viewer sees it, 720x1280, while the stream below is stored as
  // 1280x720 and turned by its matrix. Code that uses pixelSize must not apply the rotation a
  // second time.
  EXPECT_EQ(r.pixelSize, (PixelSize{720, 1280}));  // upright
  const auto probed = probeAll(out / "proxy.mov");
  const auto* v = streamOf(probed, "video");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["width"], 1280);
  EXPECT_EQ((*v)["height"], 720);
  const auto sourceProbe = probeAll(clips().rotated());
  const auto* src = streamOf(sourceProbe, "video");
  // Confirms that the fixture really carries a matrix; otherwise the comparison below would have
  // nothing to compare with.
  ASSERT_TRUE(src && src->contains("side_data_list"));
  ASSERT_TRUE(v->contains("side_data_list")) << v->dump();
  EXPECT_EQ((*v)["side_data_list"][0]["rotation"], (*src)["side_data_list"][0]["rotation"]);
}

TEST(ProxyTranscode, HLGClipStaysTenBitWithItsTagsAndHDRData) {
  TempDir out;
  const auto r = ProxyTranscodeService().transcode(clips().hlg(), out / "proxy.mov",
                                                   config(Tier::p480, Quality::medium, false));
  EXPECT_TRUE(r.isHDR);
  EXPECT_TRUE(r.tenBit);
  // 1280x720 scaled to a height of 480 gives a width of 853.33, which becomes 854 because 4:2:0
  // pictures need even sides.
  EXPECT_EQ(r.pixelSize, (PixelSize{854, 480}));
  const auto probed = probeAll(out / "proxy.mov");
  const auto* v = streamOf(probed, "video");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["pix_fmt"], "yuv420p10le");
  EXPECT_EQ((*v)["profile"], "Main 10");
  EXPECT_EQ((*v)["color_primaries"], "bt2020");
  EXPECT_EQ((*v)["color_transfer"], "arib-std-b67");
  EXPECT_EQ((*v)["color_space"], "bt2020nc");

  // The first picture's mastering display and light levels, as the source's.
  const auto side = [](const fs::path& f) {
    // The interval "%+#1" stops after one packet, so ffprobe decodes the first picture and not the
    // whole clip.
    const auto frames = probe(f, {"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames", "-show_entries",
                                  "frame=side_data_list"});
    // A picture without side data gives an empty array, which find turns into a JSON null that the
    // assertions can report.
    return frames["frames"][0].value("side_data_list", nlohmann::json::array());
  };
  const auto find = [](const nlohmann::json& list, const std::string& type) -> nlohmann::json {
    for (const auto& s : list)
      if (s["side_data_type"] == type) return s;
    return nullptr;
  };
  const auto mine = side(out / "proxy.mov");
  const auto theirs = side(clips().hlg());
  const auto mastering = find(mine, "Mastering display metadata");
  // Checked before the comparison, since two missing entries would be equal nulls.
  ASSERT_FALSE(mastering.is_null()) << mine.dump();
  EXPECT_EQ(mastering, find(theirs, "Mastering display metadata"));
  // ffprobe prints fractions: 10000000/10000 is 1000 cd/m2, the peak set in hlg().
  EXPECT_EQ(mastering["max_luminance"], "10000000/10000");
  const auto light = find(mine, "Content light level metadata");
  ASSERT_FALSE(light.is_null()) << mine.dump();
  EXPECT_EQ(light["max_content"], 1000);
  EXPECT_EQ(light["max_average"], 400);

  // The movie's own boxes (mdcv, clli) say the same, with the primaries in their places.
  ASSERT_TRUE(v->contains("side_data_list")) << v->dump();
  // This list comes from the stream as a whole, not from a decoded picture, so it tests what the
  // container says.
  const auto track = (*v)["side_data_list"];
  const auto boxMastering = find(track, "Mastering display metadata");
  ASSERT_FALSE(boxMastering.is_null()) << track.dump();
  // The fixture names its primaries in the order G, B, R. Checking red, green and blue by name
  // catches values that were written in another order: red_x must be 34000/50000 = 0.68, not
  // green's 13250.
  EXPECT_EQ(boxMastering["red_x"], "34000/50000");
  EXPECT_EQ(boxMastering["green_y"], "34500/50000");
  EXPECT_EQ(boxMastering["blue_x"], "7500/50000");
  EXPECT_EQ(boxMastering["white_point_y"], "16450/50000");
  EXPECT_EQ(boxMastering["min_luminance"], "50/10000");
  const auto boxLight = find(track, "Content light level metadata");
  ASSERT_FALSE(boxLight.is_null()) << track.dump();
  EXPECT_EQ(boxLight["max_content"], 1000);
}

TEST(ProxyTranscode, TrackTheMuxerRefusesIsLeftOut) {
  TempDir out;
  // The call itself is part of the test: a subtitle track that cannot be stored must not make the
  // transcode throw.
  ProxyTranscodeService().transcode(clips().subtitled(), out / "proxy.mov", config(Tier::p480, Quality::low, false));
  const auto probed = probeAll(out / "proxy.mov");
  EXPECT_TRUE(streamOf(probed, "video"));
  EXPECT_TRUE(streamOf(probed, "audio"));
  EXPECT_FALSE(streamOf(probed, "subtitle")) << probed.dump();
}

TEST(ProxyTranscode, ProbeRule) {
  using Format = ProxyTranscodeService::SourceFormat;
  // HDR follows from the transfer alone, 16 or 18. Ten bits are forced for HDR and also for
  // BT.2020 primaries or matrix and for transfers such as linear, so a source can need ten bits
  // without being HDR: primaries 9 with transfer 1 gives false, true.
  struct Row {
    const char* name;
    std::optional<int> primaries, transfer, matrix;
    bool isHDR, forceTenBit;
  };
  // H.273: primaries 1 BT.709, 9 BT.2020; transfer 1 BT.709, 6 SMPTE 170M, 8 linear, 16 PQ,
  // 18 HLG, 14 BT.2020 10-bit; matrix 1 BT.709, 9 BT.2020 NCL, 10 BT.2020 CL.
  const Row rows[] = {
      {"untagged", {}, {}, {}, false, false},
      {"BT.709", 1, 1, 1, false, false},
      {"SD transfer", 6, 6, 6, false, false},
      {"HLG", 9, 18, 9, true, true},
      {"PQ", 9, 16, 9, true, true},
      {"PQ alone", {}, 16, {}, true, true},
      {"BT.2020 primaries, BT.709 transfer", 9, 1, 1, false, true},
      {"BT.2020 matrix", 1, 1, 9, false, true},
      {"BT.2020 constant-luminance matrix", 1, 1, 10, false, true},
      {"linear transfer", 1, 8, 1, false, true},
      {"BT.2020 transfer", 9, 14, 9, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The 24 bytes are filler; what counts is that they come out in the format unchanged.
    media::ColourDescription d{r.primaries, r.transfer, r.matrix, std::vector<std::uint8_t>(24, 1), {}};
    const Format f = ProxyTranscodeService::probeSourceFormat(&d);
    EXPECT_EQ(f.isHDR, r.isHDR);
    EXPECT_EQ(f.forceTenBit, r.forceTenBit);
    EXPECT_EQ(f.transfer, r.transfer);
    EXPECT_EQ(f.masteringDisplay, d.masteringDisplay);
  }
  // A source with no colour description is treated as the default format.
  EXPECT_EQ(ProxyTranscodeService::probeSourceFormat(nullptr), Format{});
}

TEST(ProxyTranscode, StopsLeaveNoOutput) {
  TempDir out;
  const fs::path proxy = out / "proxy.mov";
  const auto cfg = config(Tier::p480, Quality::low, false);
  const ProxyTranscodeService service;
  int polls = 0;
  // The callback returns true to go on. Its first call raises polls to 1, and 1 > 1 is false, so
  // the transcode must stop there; a second call would return true. The count of 1 below shows
  // that it does not ask again after a refusal.
  EXPECT_THROW(service.transcode(clips().hd(), proxy, cfg, std::nullopt, [&] { return ++polls > 1 ? true : false; }),
               CancellationError);
  EXPECT_EQ(polls, 1);
  // symlink_status looks at the entry itself, so even a dangling link left at the path would count
  // as output.
  EXPECT_FALSE(fs::exists(fs::symlink_status(proxy)));

  try {
    // A limit of zero seconds has run out by the first check, so the time-out needs no waiting.
    // The empty callback leaves the limit as the sole reason to stop.
    service.transcode(clips().hd(), proxy, cfg, std::nullopt, {}, 0.0);
    ADD_FAILURE() << "no time-out";
  } catch (const ProxyTranscodeError& e) {
    EXPECT_EQ(e.code(), Code::timedOut);
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(proxy)));

  // A stop requested midway, after pictures went to the encoder.
  std::stop_source stop;
  // The stop comes from inside the progress callback once 30 percent is passed, so the output is
  // already under way and has to be removed. Later reports may request the stop again, which has
  // no further effect.
  EXPECT_THROW(service.transcode(clips().hd(), proxy, cfg, std::nullopt, {}, std::nullopt,
                                 [&](double f) {
                                   if (f > 0.3) stop.request_stop();
                                 },
                                 stop.get_token()),
               CancellationError);
  EXPECT_FALSE(fs::exists(fs::symlink_status(proxy)));
}

// A disk that fills up midway is the machine's fault: the failure carries the environmental
// platform error, and the partial output goes. A file-size limit (RLIMIT_FSIZE, in a child of
// its own) stands in for the full disk.
[[noreturn]] void transcodeUnderAFileSizeLimit(const fs::path& source, const fs::path& proxy,
                                              const ProxyEncodingConfiguration& cfg) {
  ::signal(SIGXFSZ, SIG_IGN);
  // 64 * 1024 is 65,536 bytes. With SIGXFSZ ignored, a write beyond that fails with EFBIG instead
  // of killing the process, so the service sees an ordinary write error. The proxy has to grow
  // past this size for the test to work.
  const rlimit limit{64 * 1024, 64 * 1024};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  // The exit status tells the parent what happened: 0 for the expected error with no output left,
  // 1 if the transcode succeeded, 2 for a wrong error or a leftover file, 3 for another exception.
  int status = 1;
  try {
    ProxyTranscodeService().transcode(source, proxy, cfg);
  } catch (const ProxyTranscodeError& e) {
    // An environmental failure reports the platform's domain and number through domain() and
    // errorCode(), while code() still names the service's own kind of failure.
    const bool environmental = e.environmental() && std::string(e.domain()) == "AVFoundationErrorDomain" &&
                               e.errorCode() == -11875 && e.code() == Code::writerFailed;
    status = environmental && !fs::exists(fs::symlink_status(proxy)) ? 0 : 2;
  } catch (...) {
    status = 3;
  }
  // _Exit skips static destructors, so the child does not tear down the clips() it shares with the
  // parent.
  std::_Exit(status);
}

TEST(ProxyTranscodeDeathTest, FullDiskIsEnvironmental) {
  // Made before the child sets its limit, so the limit applies to the proxy and not to the clip.
  const fs::path source = clips().hd();
  TempDir out;
  EXPECT_EXIT(transcodeUnderAFileSizeLimit(source, out / "proxy.mov", config(Tier::p720, Quality::high, false)),
              ::testing::ExitedWithCode(0), "");
}

TEST(ProxyTranscode, ClipFailuresAreNotEnvironmental) {
  TempDir out;
  try {
    ProxyTranscodeService().transcode(clips().hd(), out / "p.mov", config(Tier::p480, Quality::low, false),
                                      std::nullopt, {}, 0.0);
    ADD_FAILURE() << "no time-out";
  } catch (const ProxyTranscodeError& e) {
    // A time-out is the opposite of the full disk: it keeps the service's own domain, and its
    // number is the value of the Code.
    EXPECT_FALSE(e.environmental());
    EXPECT_STREQ(e.domain(), ProxyTranscodeError::kDomain);
    EXPECT_EQ(e.errorCode(), static_cast<int>(Code::timedOut));
  }
  const ProxyTranscodeError reader(Code::readerFailed, "damaged");
  EXPECT_FALSE(reader.environmental());
  EXPECT_EQ(reader.errorCode(), 0);
}

TEST(ProxyTranscode, AudioOnlyLeavesAnExistingOutputAlone) {
  TempDir out;
  const fs::path proxy = out / "proxy.mov";
  // Stands for a proxy from an earlier run. The service must open the source and find a video
  // track before it touches the output path, or this text would be lost.
  std::ofstream(proxy) << "earlier proxy";
  try {
    ProxyTranscodeService().transcode(clips().audioOnly(), proxy, config(Tier::p480, Quality::low, false));
    ADD_FAILURE() << "transcoded a clip without pictures";
  } catch (const ProxyTranscodeError& e) {
    EXPECT_EQ(e.code(), Code::noVideoTrack);
  }
  EXPECT_EQ(readText(proxy), "earlier proxy");
  // A source that is not there: the opener's own error, the output untouched too.
  EXPECT_THROW(ProxyTranscodeService().transcode(out / "missing.mov", proxy, config(Tier::p480, Quality::low, false)),
               media::MediaError);
  EXPECT_EQ(readText(proxy), "earlier proxy");
}

TEST(ProxyTranscode, LinkPlantedAtTheOutputIsNotFollowed) {
  TempDir out;
  const fs::path victim = out / "victim.txt";
  std::ofstream(victim) << "someone else's file";
  const fs::path proxy = out / "proxy.mov";
  fs::create_symlink(victim, proxy);
  const fs::path dangling = out / "dangling.mov";
  // The two links cover both ways of following one: opening the first for writing would overwrite
  // victim.txt, and opening the second would create would-be-made.mov.
  fs::create_symlink(out / "would-be-made.mov", dangling);

  const auto cfg = config(Tier::p480, Quality::low, false);
  ProxyTranscodeService().transcode(clips().subtitled(), proxy, cfg);
  ProxyTranscodeService().transcode(clips().subtitled(), dangling, cfg);
  EXPECT_EQ(readText(victim), "someone else's file");
  EXPECT_FALSE(fs::exists(out / "would-be-made.mov"));
  for (const auto& p : {proxy, dangling}) {
    // The link's own entry is examined, so a regular file here means the link was replaced, not
    // written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p))) << p;
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file-type bits; 0600 lets the owner alone read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A folder that is not there: the platform's error.
  try {
    // The service does not create the parent folder; it fails with a MediaError, not a
    // ProxyTranscodeError.
    ProxyTranscodeService().transcode(clips().subtitled(), out / "nowhere" / "proxy.mov", cfg);
    ADD_FAILURE();
  } catch (const media::MediaError& e) {
    EXPECT_EQ(e.code(), media::MediaError::Code::writeFailed);
  }
}

TEST(ProxyTranscode, TimeRanges) {
  struct Row {
    double start, end;
    double duration;  // of the proxy
  };
  const Row rows[] = {
      {1.0, 99.0, 1.0},   // cut at the clip's duration
      {-5.0, 0.8, 0.8},   // a negative start counts as 0
  };
  const auto cfg = config(Tier::p480, Quality::low, false);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.start);
    TempDir out;
    std::vector<double> progress;
    ProxyTranscodeService().transcode(clips().hd(), out / "proxy.mov", cfg, ProxyTranscodeService::TimeRange{r.start, r.end},
                                      {}, std::nullopt, [&](double f) { progress.push_back(f); });
    const auto probed = probeAll(out / "proxy.mov");
    const auto* v = streamOf(probed, "video");
    ASSERT_TRUE(v);
    // The allowance covers one picture, 0.04 s at 25 frames a second. Copied AAC sound can be cut
    // between packets only, and a packet of 1024 samples at 48 kHz lasts about 0.021 s.
    EXPECT_NEAR(std::stod((*v)["duration"].get<std::string>()), r.duration, 0.05);
    const auto* a = streamOf(probed, "audio");
    ASSERT_TRUE(a);
    EXPECT_NEAR(std::stod((*a)["duration"].get<std::string>()), r.duration, 0.05);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 0.01 - 1e-12);
    EXPECT_LE(progress.back(), 1.0);
    // Progress is measured against the chosen range. Against the whole 2 s clip, the 0.8 s range
    // would end near 0.4.
    EXPECT_GT(progress.back(), 0.9);
  }
}

TEST(ProxyTranscode, OutputPathsArePrivate) {
  const fs::path p = ProxyTranscodeService::newOutputPath();
  // The 36 characters are the length of a UUID in upper case, 32 digits and 4 hyphens.
  EXPECT_THAT(p.filename().string(), ::testing::MatchesRegex("proxy-[0-9A-F-]{36}\\.mov"));
  struct stat st {};
  ASSERT_EQ(::stat(p.parent_path().c_str(), &st), 0);
  // Mode 0700 and the caller's own user id keep other accounts out of the folder that holds the
  // proxies.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // The folder must be a private one, not the temporary folder that other users share.
  EXPECT_NE(p.parent_path(), fs::temp_directory_path());
  EXPECT_NE(ProxyTranscodeService::newOutputPath(), p);
}

}  // namespace
}  // namespace vantorel::sync_core
