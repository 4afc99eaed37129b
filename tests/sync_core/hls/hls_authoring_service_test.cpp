// Authoring encrypted streams from real clips, read back as a peer reads them (our playlist
// opened, every file decrypted with its IV) and by an independent reader (ffprobe and ffmpeg
// over the encrypted stream with a key file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "hls_stream_reader.h"
#include "media_fixtures.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/media/media_asset.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_authoring_service.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using media::testing::TempDir;
using testing::Bytes;

// Authoring and read-back are both given this id. Its hyphens are accepted, while the underscore
// in "abc_1" is refused in the failure tests below.
const std::string kClip = "3f2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8";

// Sixteen bytes is the key length the service takes; the failure cases show 15 and 32 ending in
// badKeyLength.
Bytes freshKey() {
  Bytes key(16);
  crypto::randomBytesOrThrow(key);
  return key;
}

// The clips, made once for the whole suite.
struct Clips {
  // Declared first, so it is built before the paths that point into it and removed after them. The
  // clips stay on disk as long as this object lives.
  TempDir dir;
  fs::path main13;    // 13 s 320x240 H.264, a key frame every second, stereo AAC
  fs::path sparseKeys;  // 13 s 320x240 H.264, a key frame every 4 s
  fs::path surround;  // 6-channel 96 kHz AAC beside a small picture
  fs::path rotated;   // 2 s H.264 with a 90-degree display matrix
  fs::path hevc10;    // 3 s 10-bit HEVC tagged BT.2020 / PQ, 'hev1' as ffmpeg writes it
  fs::path prores;    // 2 s ProRes with PCM sound in a QuickTime movie
  fs::path subtitlesOnly;

  Clips() {
    using media::testing::ffmpeg;
    // At 25 pictures a second, -g 25 puts a key frame on every whole second, so the 6 s boundaries
    // are met exactly and the segments last 6, 6 and 1 s. The clip holds 13 * 25 = 325 pictures,
    // the number the decoding tests expect.
    main13 = dir / "main13.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=13", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=13", "-ac", "2", "-c:a", "aac", "-c:v", "libx264",
            "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", main13.string()});
    sparseKeys = dir / "sparse.mp4";
    // A group of 100 pictures at 25 a second is 4 s. The minimum distance and the disabled scene
    // detection keep x264 from adding key frames in between, which would move the cuts that the
    // boundary test measures.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=13", "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "100", "-keyint_min", "100", "-sc_threshold", "0", "-pix_fmt", "yuv420p",
            sparseKeys.string()});
    surround = dir / "surround.mp4";
    // Both sound values lie above what the service puts out: 6 channels have to become 2, and
    // 96000 Hz has to become 48000.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=96000:duration=3", "-ac", "6", "-c:a", "aac", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", surround.string()});
    rotated = media::testing::makeRotatedClip(dir / "rotated.mp4", 90);
    hevc10 = dir / "hevc10.mp4";
    // No -tag:v is given, so the tag stays 'hev1' and the passthrough run has something to change
    // when the test asks for 'hvc1'. The three colour options are the values read back at the end.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=3", "-c:v", "libx265", "-preset",
            "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-color_primaries",
            "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", hevc10.string()});
    prores = dir / "prores.mov";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "prores_ks", "-c:a", "pcm_s16le",
            prores.string()});
    subtitlesOnly = dir / "subtitles.mp4";
    // A subtitle track alone gives a file that opens as a valid MP4 yet has neither picture nor
    // sound, which is the input for the noTracks case.
    testing::writeFile(dir / "words.srt", std::string("1\n00:00:00,000 --> 00:00:02,000\nhello\n"));
    ffmpeg({"-i", (dir / "words.srt").string(), "-c:s", "mov_text", subtitlesOnly.string()});
  }
};

Clips& clips() {
  // Built on the first call and kept until the process ends, so the slow encodes run once and a
  // run of the rule tests alone skips them. The tests share these files, so a test must not change
  // or delete them.
  static Clips made;
  return made;
}

// Runs ffprobe and returns its JSON report. The HLS demuxer checks the extensions of the files a
// playlist names, and "ALL" lifts that check. Extra arguments go in ahead of the input, where
// ffprobe options belong.
nlohmann::json probe(const fs::path& input, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-allowed_extensions", "ALL"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-show_format", "-show_streams", "-of", "json", input.string()});
  std::string out, err;
  EXPECT_EQ(media::testing::runProgram(argv, &out, &err), 0) << err;
  // With no output the result is an empty object instead of a parse exception, so the caller's own
  // assertion can still report which stream is absent.
  return nlohmann::json::parse(out.empty() ? "{}" : out);
}

// Returns the first stream of the type, or null. The pointer leads into the given report, so the
// report must outlive it; a caller that passes a temporary has to copy the stream within the same
// expression.
const nlohmann::json* streamOf(const nlohmann::json& probed, const std::string& type) {
  // Indexing a const JSON object with a key it lacks is undefined behaviour, so the key is looked
  // for first.
  if (!probed.contains("streams")) return nullptr;
  for (const auto& s : probed["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

// Every frame of the stream decoded by ffmpeg; the number of pictures it decoded.
int decodedPictures(const fs::path& playlist) {
  std::string out, err;
  // The framemd5 output has one line per decoded picture after header lines that begin with '#'.
  // With -xerror a decoding error ends ffmpeg with a non-zero status, so damage shows in the
  // status as well as in the count.
  const int status = media::testing::runProgram(
      {VANTOREL_FFMPEG_PROGRAM, "-hide_banner", "-v", "error", "-xerror", "-allowed_extensions", "ALL", "-i",
       playlist.string(), "-map", "0:v:0", "-f", "framemd5", "-"},
      &out, &err);
  EXPECT_EQ(status, 0) << err;
  int frames = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') ++frames;
  return frames;
}

// Keeps one authored stream together with the key that opens it and the directory that holds it.
// The directory sits behind a unique_ptr, so the struct can be moved while the files stay in
// place; they go when the last owner does.
struct Authored {
  std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
  Bytes key = freshKey();
  EncryptedHLSResult result;
  // One level below the temporary directory, which leaves room beside it for files such as
  // joined.mp4 that the check for leftovers must not see.
  fs::path folder() const { return dir->path() / "work"; }
};

// The 6 is the segment interval in seconds. Each call has its own directory and key, so the
// results of two calls cannot mix.
Authored author(const fs::path& source, bool reencode, std::optional<HLSLowRendition> low = std::nullopt) {
  Authored a;
  a.result = HLSAuthoringService(6).author(source, kClip, a.key, a.folder(), reencode, low);
  return a;
}

std::vector<std::string> names(const EncryptedHLSResult& r) {
  std::vector<std::string> out;
  for (const auto& f : r.files) out.push_back(f.name);
  return out;
}

// What every authored stream must hold: records that describe the files as written, IVs never
// repeated, nothing in the work folder beyond the listed files (no unencrypted work file).
void expectSoundFiles(const Authored& a) {
  // All files of one result share a key, so a repeated IV would mean two files encrypted under the
  // same key and IV. The insert below fails on the second occurrence. Records with ".m3u8" in
  // their name are left out of this comparison.
  std::set<Bytes> ivs;
  std::set<std::string> listed;
  for (const auto& f : a.result.files) {
    const Bytes bytes = testing::readFile(a.folder() / f.name);
    EXPECT_EQ(f.sha256, crypto::sha256(bytes).hexString()) << f.name;
    EXPECT_EQ(f.size, static_cast<std::int64_t>(bytes.size())) << f.name;
    if (f.name.find(".m3u8") == std::string::npos) {
      EXPECT_TRUE(ivs.insert(f.iv).second) << f.name;
    }
    listed.insert(f.name);
  }
  // The loop above goes from records to files; this one goes from files to records. Together they
  // require the two sets to be equal. It must run before a test writes plain playlists into the
  // folder, since those would count as left behind.
  for (const auto& entry : fs::directory_iterator(a.folder()))
    EXPECT_TRUE(listed.count(entry.path().filename().string())) << "left behind: " << entry.path();
}

TEST(HLSAuthoring, ThirteenSecondClipRoundTripsThroughThePeerReading) {
  const Authored a = author(clips().main13, false);
  const auto& r = a.result;
  EXPECT_FALSE(r.reencoded);
  EXPECT_EQ(r.entryName, "manifest.m3u8.enc");
  // The order matters as well as the names: the init file comes first, so segment i of the
  // playlist is files[i + 1] in the checks below.
  EXPECT_THAT(names(r), ::testing::ElementsAre("init.mp4", "seg_00000.m4s", "seg_00001.m4s", "seg_00002.m4s",
                                               "manifest.m3u8.enc"));
  EXPECT_EQ(r.segmentCount, 3);
  EXPECT_NEAR(r.duration, 13.0, 0.1);
  expectSoundFiles(a);

  const auto playlist = testing::openPlaylist(a.folder(), r.entryName, a.key, kClip);
  ASSERT_EQ(playlist.media.size(), 3u);
  EXPECT_EQ(playlist.map.iv, r.files.front().iv);
  // The sealed playlist vouches for each file as written.
  EXPECT_NE(playlist.text.find("#EXT-X-VANTOREL-FORMAT:2\n"), std::string::npos);
  // The hash covers the encrypted bytes on disk, not the decrypted content, so a reader can check
  // a file before decrypting it.
  EXPECT_EQ(playlist.map.sha256, crypto::sha256(testing::readFile(a.folder() / "init.mp4")).hexString());
  for (std::size_t i = 0; i < playlist.media.size(); ++i) {
    EXPECT_EQ(playlist.media[i].sha256,
              crypto::sha256(testing::readFile(a.folder() / playlist.media[i].name)).hexString());
    EXPECT_EQ(playlist.media[i].iv, r.files[i + 1].iv);
    // The playlist is text, so a duration read back from it is compared with a small tolerance and
    // not for equality.
    EXPECT_NEAR(playlist.media[i].duration, r.files[i + 1].duration, 1e-5);
    // At most one segment interval plus one GOP (1 s).
    EXPECT_LE(r.files[i + 1].duration, 7.0);
  }
  EXPECT_NEAR(r.files[1].duration, 6.0, 0.05);

  // Written beside the work folder as a single MP4, so openAsset and ffprobe read the decrypted
  // stream without any playlist.
  const fs::path joined = a.dir->path() / "joined.mp4";
  testing::writeFile(joined, testing::decryptedStream(a.folder(), playlist, a.key));
  EXPECT_TRUE(media::openAsset(joined)->isReadable());
  const auto probed = probe(joined);
  // AAC frames hold 1024 samples, and 13 s at 48000 Hz is 609.375 of them. Rounded up to 610
  // frames the sound lasts about 13.013 s, so an exact 13.0 cannot be expected.
  EXPECT_NEAR(std::stod(probed["format"].value("duration", "0")), 13.0, 0.15) << probed.dump();
  ASSERT_TRUE(streamOf(probed, "video") && streamOf(probed, "audio")) << probed.dump();
  EXPECT_EQ((*streamOf(probed, "video"))["codec_name"], "h264");
  EXPECT_EQ((*streamOf(probed, "audio"))["codec_name"], "aac");
  EXPECT_EQ((*streamOf(probed, "audio"))["channels"], 2);
}

TEST(HLSAuthoring, FfmpegReadsTheEncryptedPassthroughStreamToTheEnd) {
  const Authored a = author(clips().main13, false);
  const auto playlist = testing::openPlaylist(a.folder(), a.result.entryName, a.key, kClip);
  const fs::path playable = testing::playableCopy(a.folder(), playlist, a.key, kClip, "manifest.m3u8");
  // All 325 source pictures must come out, so a picture lost or doubled at a segment cut fails
  // here even if the total duration still looks right.
  EXPECT_EQ(decodedPictures(playable), 13 * 25);
  const auto probed = probe(playable);
  EXPECT_NEAR(std::stod(probed["format"].value("duration", "0")), 13.0, 0.15) << probed.dump();
}

TEST(HLSAuthoring, SegmentsStartAtTheFirstKeyFrameAtOrAfterEachBoundary) {
  // Key frames at 0, 4, 8 and 12 s: the cuts fall at 8 (first at or after 6) and 12.
  const Authored a = author(clips().sparseKeys, false);
  // The boundaries count from the start of the clip, not from the last cut. After the cut at 8 the
  // next boundary is 12, where a key frame lies, giving 8, 4 and 1 s. Counting 6 s on from 8 would
  // pass the end and leave two segments.
  ASSERT_EQ(a.result.segmentCount, 3);
  EXPECT_NEAR(a.result.files[1].duration, 8.0, 0.05);
  EXPECT_NEAR(a.result.files[2].duration, 4.0, 0.05);
  EXPECT_NEAR(a.result.files[3].duration, 1.0, 0.05);
}

TEST(HLSAuthoring, ReencodedMainAndLowRenditionsPlayInFfmpeg) {
  // The 160 limits the longer side of the low picture, so 320x240 becomes 160x120.
  const Authored a = author(clips().main13, true, HLSLowRendition{160, 300000});
  const auto& r = a.result;
  EXPECT_TRUE(r.reencoded);
  EXPECT_EQ(r.entryName, "master.m3u8.enc");
  const auto all = names(r);
  // Has to stop the test when it fails: the next check steps back three entries from the end of
  // the list.
  ASSERT_GE(all.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(all.end() - 3, all.end()),
              ::testing::ElementsAre("low.m3u8.enc", "master.m3u8.enc", "manifest.m3u8.enc"));
  EXPECT_THAT(all, ::testing::Contains("low_init.mp4"));
  EXPECT_THAT(all, ::testing::Contains("low_seg_00000.m4s"));
  // Counts the main rendition's segments alone; the low rendition has its own files and does not
  // raise the number to 6.
  EXPECT_EQ(r.segmentCount, 3);
  EXPECT_NEAR(r.duration, 13.0, 0.1);
  expectSoundFiles(a);

  const auto main = testing::openPlaylist(a.folder(), "manifest.m3u8.enc", a.key, kClip);
  const fs::path mainPlayable = testing::playableCopy(a.folder(), main, a.key, kClip, "manifest.m3u8");
  EXPECT_EQ(decodedPictures(mainPlayable), 13 * 25);
  const auto mainProbe = probe(mainPlayable);
  const auto* video = streamOf(mainProbe, "video");
  ASSERT_TRUE(video) << mainProbe.dump();
  // The source is 8-bit H.264, so HEVC in 10 bits shows that the picture really went through the
  // encoder. The low rendition is encoded too, but in the 8-bit Main profile.
  EXPECT_EQ((*video)["codec_name"], "hevc");
  EXPECT_EQ((*video)["codec_tag_string"], "hvc1");
  EXPECT_EQ((*video)["profile"], "Main 10");
  EXPECT_EQ((*video)["pix_fmt"], "yuv420p10le");
  EXPECT_EQ((*video)["width"], 320);

  const auto low = testing::openPlaylist(a.folder(), "low.m3u8.enc", a.key, kClip);
  const fs::path lowPlayable = testing::playableCopy(a.folder(), low, a.key, kClip, "low.m3u8");
  EXPECT_EQ(decodedPictures(lowPlayable), 13 * 25);
  const auto lowProbe = probe(lowPlayable);
  const auto* lowVideo = streamOf(lowProbe, "video");
  ASSERT_TRUE(lowVideo) << lowProbe.dump();
  EXPECT_EQ((*lowVideo)["profile"], "Main");
  EXPECT_EQ((*lowVideo)["codec_tag_string"], "hvc1");
  EXPECT_EQ((*lowVideo)["width"], 160);
  EXPECT_EQ((*lowVideo)["height"], 120);
  // Encoded segments open at their boundaries: 6, 6 and 1 s.
  for (const auto& m : low.media) EXPECT_LE(m.duration, 6.0 + 1e-3);

  // The master playlist names both renditions; ffprobe opens them through it.
  const std::string masterText = HLSManifest::open(testing::readFile(a.folder() / "master.m3u8.enc"), a.key, kClip);
  // The master names its variants by plain file name, so it has to lie beside the playable
  // playlists made above. It is written after expectSoundFiles, which would report it as left
  // behind.
  testing::writeFile(a.folder() / "master.m3u8", masterText);
  // It vouches for each variant's sealed playlist as written.
  EXPECT_EQ(HLSManifest::variantHashes(masterText),
            (std::map<std::string, std::string>{
                {"manifest.m3u8", crypto::sha256(testing::readFile(a.folder() / "manifest.m3u8.enc")).hexString()},
                {"low.m3u8", crypto::sha256(testing::readFile(a.folder() / "low.m3u8.enc")).hexString()}}));
  // A multiset, so a rendition that the master lists twice shows up as a second equal width
  // instead of vanishing.
  std::multiset<std::int64_t> widths;
  const auto masterProbe = probe(a.folder() / "master.m3u8");
  for (const auto& s : masterProbe["streams"])
    if (s["codec_type"] == "video") widths.insert(s["width"].get<std::int64_t>());
  EXPECT_EQ(widths, (std::multiset<std::int64_t>{160, 320}));
}

TEST(HLSAuthoring, ProResFailsThePassthroughAndIsReencoded) {
  const Authored a = author(clips().prores, false);
  // The call asked for no re-encoding, so a true value here means the service fell back by itself.
  // The check that follows also proves that the abandoned first attempt left no files in the
  // folder.
  EXPECT_TRUE(a.result.reencoded);
  expectSoundFiles(a);
  const auto playlist = testing::openPlaylist(a.folder(), a.result.entryName, a.key, kClip);
  const auto probed = probe(testing::playableCopy(a.folder(), playlist, a.key, kClip, "manifest.m3u8"));
  ASSERT_TRUE(streamOf(probed, "video") && streamOf(probed, "audio")) << probed.dump();
  EXPECT_EQ((*streamOf(probed, "video"))["codec_name"], "hevc");
  EXPECT_EQ((*streamOf(probed, "audio"))["codec_name"], "aac");
}

TEST(HLSAuthoring, FailuresNameTheirCause) {
  // The source is a function, so a clip is fetched when its row runs. folderMade records how far
  // the service got: a wrong key length is refused before the work folder exists, the other two
  // causes are found after it was made.
  struct Case {
    const char* name;
    std::function<fs::path()> source;
    std::size_t keyBytes;
    std::string clipID;
    HLSAuthoringError expected;
    bool folderMade;
  };
  const std::vector<Case> cases = {
      {"short key", [] { return clips().main13; }, 15, kClip, HLSAuthoringError::badKeyLength(15), false},
      {"long key", [] { return clips().main13; }, 32, kClip, HLSAuthoringError::badKeyLength(32), false},
      {"no picture or sound", [] { return clips().subtitlesOnly; }, 16, kClip, HLSAuthoringError::noTracks(), true},
      {"clip id with underscore", [] { return clips().main13; }, 16, "abc_1", HLSAuthoringError::invalidClipID("abc_1"),
       true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Neither level exists yet, so the service has to create the parent as well.
    const fs::path work = dir / "nested" / "work";
    Bytes key(c.keyBytes, 7);
    try {
      HLSAuthoringService(6).author(c.source(), c.clipID, key, work, false, std::nullopt);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HLSAuthoringError& e) {
      EXPECT_TRUE(e == c.expected) << c.name << ": code " << static_cast<int>(e.code());
    }
    EXPECT_EQ(fs::exists(work), c.folderMade) << c.name;
    // A directory_iterator throws on a folder that does not exist, so the rows that fail on the
    // key end here.
    if (!fs::exists(work)) continue;
    // Only encrypted stream files remain; the unencrypted work files are gone.
    for (const auto& entry : fs::directory_iterator(work)) {
      const std::string n = entry.path().filename().string();
      EXPECT_TRUE(n == "init.mp4" || n.rfind("seg_", 0) == 0) << c.name << " left " << n;
    }
  }
}

// A caller that catches this error still finds the encrypted segments in its work folder; only the
// playlist is absent.
TEST(HLSAuthoring, AnUnusableClipIdFailsOnlyAfterEverySegmentIsWritten) {
  TempDir dir;
  const Bytes key = freshKey();
  EXPECT_THROW(HLSAuthoringService(6).author(clips().main13, "abc_1", key, dir / "work", false, std::nullopt),
               HLSAuthoringError);
  for (const char* n : {"init.mp4", "seg_00000.m4s", "seg_00001.m4s", "seg_00002.m4s"})
    EXPECT_TRUE(fs::exists(dir / "work" / n)) << n;
  EXPECT_FALSE(fs::exists(dir / "work" / "manifest.m3u8.enc"));
}

TEST(HLSAuthoring, SoundIsDownmixedAndResampledToAAC) {
  // Re-encoding is not requested and the sound is already AAC, yet it still has to be converted to
  // stereo at 48000 Hz.
  const Authored a = author(clips().surround, false);
  const auto playlist = testing::openPlaylist(a.folder(), a.result.entryName, a.key, kClip);
  const auto probed = probe(testing::playableCopy(a.folder(), playlist, a.key, kClip, "manifest.m3u8"));
  const auto* audio = streamOf(probed, "audio");
  ASSERT_TRUE(audio) << probed.dump();
  EXPECT_EQ((*audio)["codec_name"], "aac");
  EXPECT_EQ((*audio)["channels"], 2);
  // ffprobe prints the sample rate as a JSON string but the channel count as a number, hence the
  // two kinds of expected value.
  EXPECT_EQ((*audio)["sample_rate"], "48000");
}

// The display matrix of ffprobe's first video stream, as degrees; none when absent.
std::optional<double> rotationOf(const nlohmann::json& video) {
  if (!video.contains("side_data_list")) return std::nullopt;
  for (const auto& sd : video["side_data_list"])
    if (sd.contains("rotation")) return sd["rotation"].get<double>();
  return std::nullopt;
}

TEST(HLSAuthoring, RotationTravelsAsMetadataWithThePictureStoredUnrotated) {
  // The report is a temporary, so the stream is copied out of it before the statement ends.
  const auto sourceVideo = *streamOf(probe(clips().rotated), "video");
  // Guards the comparison below: without it two absent rotations would be equal and the test would
  // pass with the metadata lost.
  ASSERT_TRUE(rotationOf(sourceVideo).has_value());
  for (const bool reencode : {false, true}) {
    const Authored a = author(clips().rotated, reencode);
    const auto playlist = testing::openPlaylist(a.folder(), a.result.entryName, a.key, kClip);
    const fs::path joined = a.dir->path() / "joined.mp4";
    testing::writeFile(joined, testing::decryptedStream(a.folder(), playlist, a.key));
    const auto probed = probe(joined);
    const auto* video = streamOf(probed, "video");
    ASSERT_TRUE(video) << probed.dump();
    EXPECT_EQ(rotationOf(*video), rotationOf(sourceVideo)) << "reencode " << reencode;
    // A picture turned by 90 degrees during encoding would measure 240x320.
    EXPECT_EQ((*video)["width"], 320) << "reencode " << reencode;
    EXPECT_EQ((*video)["height"], 240) << "reencode " << reencode;
  }
}

TEST(HLSAuthoring, ColourTagsOfABT2020SourceSurviveAndHEVCIsTaggedHvc1) {
  for (const bool reencode : {false, true}) {
    const Authored a = author(clips().hevc10, reencode);
    // The HEVC source must pass through when re-encoding is not asked for, so the two rounds cover
    // both the copying and the encoding path.
    EXPECT_EQ(a.result.reencoded, reencode);
    const auto playlist = testing::openPlaylist(a.folder(), a.result.entryName, a.key, kClip);
    const auto probed = probe(testing::playableCopy(a.folder(), playlist, a.key, kClip, "manifest.m3u8"));
    const auto* video = streamOf(probed, "video");
    ASSERT_TRUE(video) << probed.dump();
    EXPECT_EQ((*video)["codec_tag_string"], "hvc1") << "reencode " << reencode;
    EXPECT_EQ((*video)["color_primaries"], "bt2020") << "reencode " << reencode;
    EXPECT_EQ((*video)["color_transfer"], "smpte2084") << "reencode " << reencode;
    EXPECT_EQ((*video)["color_space"], "bt2020nc") << "reencode " << reencode;
  }
}

TEST(HLSAuthoringRules, SoundEncoding) {
  struct Case {
    int channels, rate;
    media::AACEncoding expected;
  };
  // Channels are held between 1 and 2, the rate is capped at 48000, and an unknown rate of 0 also
  // becomes 48000. The bit rate is 96000 per resulting channel: 6 channels become 2, so 2 * 96000
  // = 192000.
  for (const auto& c : std::vector<Case>{{6, 48000, {2, 48000, 192000}},
                                         {1, 22050, {1, 22050, 96000}},
                                         {2, 96000, {2, 48000, 192000}},
                                         {0, 44100, {1, 44100, 96000}},
                                         {2, 0, {2, 48000, 192000}}}) {
    const auto got = HLSAuthoringService::audioEncoding(c.channels, c.rate);
    EXPECT_EQ(got.channels, c.expected.channels) << c.channels << " ch " << c.rate;
    EXPECT_EQ(got.sampleRate, c.expected.sampleRate) << c.channels << " ch " << c.rate;
    EXPECT_EQ(got.bitRate, c.expected.bitRate) << c.channels << " ch " << c.rate;
  }
}

TEST(HLSAuthoringRules, LowRenditionSize) {
  struct Case {
    int w, h, ew, eh;
  };
  // The longer side is brought down to 1280 and the results are even: 4096x2160 scales by 0.3125
  // to a height of 675, which becomes 674. In portrait the height is the longer side. A picture
  // already within the limit is kept as it is, so the odd 1001 survives.
  for (const auto& c : std::vector<Case>{{3840, 2160, 1280, 720},
                                         {4096, 2160, 1280, 674},
                                         {1000, 1001, 1000, 1001},
                                         {2160, 3840, 720, 1280},
                                         {1281, 721, 1280, 720}}) {
    const auto got = HLSAuthoringService::lowRenditionSize(c.w, c.h, 1280);
    EXPECT_EQ(got.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(got.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(HLSAuthoringRules, MainBitrate) {
  struct Case {
    double w, h;
    std::int64_t expected;
  };
  // The expected rate is 3.6 bits per pixel of the picture: 1920 * 1080 * 3.6 = 7464960. It is
  // held between 2000000 and 80000000: 640x360 gives 829440 and is raised, 7680x4320 gives
  // 119439360 and is lowered. A negative side counts by its magnitude.
  for (const auto& c : std::vector<Case>{{1920, 1080, 7464960}, {640, 360, 2000000}, {7680, 4320, 80000000},
                                         {-1920, 1080, 7464960}, {0, 0, 2000000}}) {
    EXPECT_EQ(HLSAuthoringService::mainVideoBitrate(c.w, c.h), c.expected) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace vantorel::sync_core
