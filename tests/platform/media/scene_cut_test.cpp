// Scene cuts of clips made by the ffmpeg program, checked with ffprobe: sizes, codecs, tags and
// containers, rotation, bit rates, the first picture and the frame count, the sound, the AV1
// fallback, the move into place and the failures that must leave nothing behind.
#include "platform/media/scene_cut.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media_fixtures.h"
#include "../foundation/german_locale_fixture.h"
#include "platform/media/media_error.h"

namespace vantorel::media {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::TempDir;
using ::testing::HasSubstr;

json probe(const fs::path& file) { return json::parse(testing::ffprobeJson(file)); }

// The result points into j, so j has to outlive it: keep the probe's JSON in a variable unless the
// pointer is used up within the same expression. With several streams of the type the first one is
// returned, with none nullptr.
const json* streamOf(const json& j, const std::string& type) {
  for (const json& s : j["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

int streamCount(const json& j, const std::string& type) {
  int n = 0;
  for (const json& s : j["streams"]) n += s.value("codec_type", "") == type;
  return n;
}

// A file that cannot be opened reads as an empty string, so a comparison for inequality alone does
// not show that the file exists.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool isEmptyFolder(const fs::path& folder) { return fs::is_empty(folder); }

// Packets of one stream as ffprobe lists them: time, duration and the MD5 of the data.
struct Packet {
  double pts = 0;
  double duration = 0;
  std::string hash;
};
// The selector is ffprobe's own form, such as "a:0" for the first sound stream. Comparing hashes
// shows whether packets were copied unchanged, without decoding them.
std::vector<Packet> packets(const fs::path& file, const std::string& selector) {
  std::string out;
  EXPECT_EQ(testing::runProgram({VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-select_streams", selector, "-show_entries",
                                 "packet=pts_time,duration_time", "-show_data_hash", "MD5", "-show_packets", "-of",
                                 "json", file.string()},
                                &out),
            0);
  std::vector<Packet> list;
  // The parsed JSON needs a name: a loop straight over json::parse(out)["packets"] would walk
  // through a temporary that is already destroyed.
  const json parsed = json::parse(out);
  for (const json& p : parsed["packets"])
    list.push_back({std::stod(p.value("pts_time", "0")), std::stod(p.value("duration_time", "0")),
                    p.value("data_hash", "")});
  return list;
}

// Pictures of the first video stream: how many, and the first one's time.
std::pair<int, double> pictures(const fs::path& file) {
  std::string out;
  EXPECT_EQ(testing::runProgram({VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-select_streams", "v:0", "-show_entries",
                                 "frame=pts_time", "-of", "json", file.string()},
                                &out),
            0);
  const json frames = json::parse(out)["frames"];
  // ffprobe decodes to list frames, so this counts pictures that can really be shown. A file
  // without any gives -1 as the time, which fails a check for a start at 0.
  return {static_cast<int>(frames.size()), frames.empty() ? -1.0 : std::stod(frames[0].value("pts_time", "-1"))};
}

double meanAbsDiff(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  // The 1e9 makes a picture of the wrong size fail the "less than" checks instead of reading past
  // the shorter buffer.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
  return sum / static_cast<double>(a.size());
}

// The sources are costly to encode and are made once for the suite; the tests must not change
// them. The output and working folders belong to the fixture object, which gtest creates anew for
// each test, so output names need to differ only within one test.
class SceneCutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Gives the two inputs, picture and tone, of equal length. ffmpeg applies output options to
    // the file named after them, so the codec options come behind the inputs and the output path
    // goes last, which is the order that run keeps.
    const auto pattern = [](const std::string& size, double seconds, const std::vector<std::string>& extra) {
      std::vector<std::string> args = {"-f", "lavfi", "-i",
                                       "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds), "-f",
                                       "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" +
                                                          std::to_string(seconds)};
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    };
    // A key frame every 25 pictures is one per second, so a cut at 1.2 s starts between two of
    // them and cannot simply begin at a key frame.
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt",
                                           "yuv420p", "-c:a", "aac", "-ac", "2"};
    // The arguments are taken by value, so appending to them leaves the caller's list alone.
    auto run = [&](std::vector<std::string> args, const std::vector<std::string>& codec, const fs::path& out) {
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back(out.string());
      testing::ffmpeg(args);
      return out;
    };
    uhd_ = run(pattern("3840x2160", 4, {}), h264, *dir_ / "uhd.mp4");
    hd_ = run(pattern("1280x720", 3, {}), h264, *dir_ / "hd.mp4");
    // 1920 x 1080 stored, shown upright as 1080 x 1920.
    const fs::path plain = run(pattern("1920x1080", 2, {}), h264, *dir_ / "plain1080.mp4");
    // The streams are copied, so the stored pixels stay 1920 x 1080 and only the rotation is
    // added.
    testing::ffmpeg({"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", (*dir_ / "rotated.mp4").string()});
    rotated_ = *dir_ / "rotated.mp4";
    // Odd sides need 4:4:4 here: with yuv420p the colour planes are halved and libx264 refuses
    // 1279 x 719.
    odd_ = run(pattern("1279x719", 2, {}),
               {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-c:a", "aac"}, *dir_ / "odd.mp4");
    // Two sound tracks and a timecode (data) track.
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=2", "-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=48000:duration=2", "-f", "lavfi", "-i",
                     "sine=frequency=880:sample_rate=44100:duration=2", "-map", "0", "-map", "1", "-map", "2", "-c:v",
                     "libx264", "-preset", "ultrafast", "-c:a", "aac", "-timecode", "01:00:00:00",
                     (*dir_ / "tracks.mov").string()});
    // The explicit maps above matter, as ffmpeg would otherwise keep just one of the sound inputs.
    // The sample rates differ, 48000 and 44100, so that a test can tell which track was taken.
    tracks_ = *dir_ / "tracks.mov";
    // Cut short in the middle of its data (its index, at the front, promises 4 s).
    const fs::path whole = run(pattern("640x360", 4, {}), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                                          "-movflags", "+faststart"},
                               *dir_ / "whole.mp4");
    short_ = testing::truncateCopy(whole, *dir_ / "short.mp4", static_cast<std::size_t>(fs::file_size(whole) * 45 / 100));
    // Garbage over a stretch in the middle of the picture data.
    corrupt_ = *dir_ / "corrupt.mp4";
    // The garbage goes into a copy, since it overwrites the file in place.
    fs::copy_file(whole, corrupt_);
    {
      // Opened for reading as well as writing, because writing alone would empty the file first.
      std::fstream f(corrupt_, std::ios::in | std::ios::out | std::ios::binary);
      const auto size = static_cast<std::streamoff>(fs::file_size(corrupt_));
      f.seekp(size / 2);
      // With a fixed seed mt19937 gives the same bytes on each run, so the damage does not vary.
      std::mt19937 random(7);
      for (int i = 0; i < 40000; ++i) f.put(static_cast<char>(random()));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    // The working folder and the destination folder are kept apart, so that a leftover working
    // file shows up as a folder that is not empty.
    work_ = out_ / "work";
    fs::create_directories(work_);
    fs::create_directories(out_ / "Scenes");
  }

  // Without a name the cut goes to cut.mp4. A test that makes several cuts and looks at each of
  // them has to name them, or a later one replaces the earlier.
  SceneCutRequest request(const fs::path& source, double start, double end, SceneCutSettings settings,
                          const std::string& name = "cut.mp4") const {
    SceneCutRequest r;
    r.source = source;
    r.clipPath = source;
    r.destination = out_ / "Scenes" / name;
    r.start = start;
    r.end = end;
    r.settings = settings;
    r.workFolder = work_;
    return r;
  }

  // The limit comes before the rate here but after it in the struct, so the return line puts them
  // back in the struct's order. No limit means that the source's size is kept, apart from being
  // made even.
  static SceneCutSettings settings(SceneCodec codec, std::optional<std::int64_t> limit = std::nullopt,
                                   std::int64_t kbps = 20000, bool audio = true) {
    return {codec, kbps, limit, audio};
  }

  // The cut's failure text, with the destination and the working folder checked afterwards.
  std::string failure(const SceneCutRequest& r, const SceneCutHooks& hooks = {}) {
    try {
      // The two kinds of error are told apart by the prefix below, so a MediaError that gets
      // through where a SceneCutError sentence is expected fails the comparison. Only the working
      // folder is looked at here; callers check the destination themselves.
      cutScene(r, hooks);
    } catch (const SceneCutError& e) {
      EXPECT_TRUE(isEmptyFolder(work_)) << e.what();
      return e.what();
    } catch (const MediaError& e) {
      EXPECT_TRUE(isEmptyFolder(work_)) << e.what();
      return std::string("MediaError: ") + e.what();
    }
    // This marks the test as failed but does not stop it; the empty text then fails the caller's
    // comparison as well.
    ADD_FAILURE() << "the cut succeeded";
    return {};
  }

  static TempDir* dir_;
  static fs::path uhd_, hd_, rotated_, odd_, tracks_, short_, corrupt_;
  // Not static, unlike the sources, so files written by one test cannot be seen by the next.
  TempDir out_;
  fs::path work_;
};

TempDir* SceneCutTest::dir_ = nullptr;
fs::path SceneCutTest::uhd_, SceneCutTest::hd_, SceneCutTest::rotated_, SceneCutTest::odd_, SceneCutTest::tracks_,
    SceneCutTest::short_, SceneCutTest::corrupt_;

TEST(SceneCutSize, LimitsTheLongestDisplayedSideWithEvenSides) {
  // The limit applies to the picture as shown, but the result is the stored size: the quarter turn
  // gives 1000 x 562, not 562 x 1000. With a limit of 2 the height would be 1080 x 2 / 1920 =
  // 1.125, and it still comes out as 2, never 0.
  const struct {
    double w, h, a, b, c, d;
    std::optional<std::int64_t> limit;
    CutSize size;
  } cases[] = {
      {3840, 2160, 1, 0, 0, 1, 1920, {1920, 1080}},
      {3840, 2160, 1, 0, 0, 1, 1280, {1280, 720}},
      {1280, 720, 1, 0, 0, 1, 1920, {1280, 720}},    // never enlarged
      {1920, 1080, 1, 0, 0, 1, 1920, {1920, 1080}},  // equal is not above
      {1920, 1080, 0, 1, -1, 0, 1000, {1000, 562}},  // a quarter turn: 1080 x f / 2 = 281.25
      {1920, 1080, 1, 0, 0, 1, 2, {2, 2}},
      {1279, 719, 1, 0, 0, 1, std::nullopt, {1278, 718}},  // kept, then even for the encoders
      {1280, 720, -1, 0, 0, -1, 640, {640, 360}},          // turned half way
  };
  for (const auto& k : cases)
    EXPECT_EQ(sceneCutSize(k.w, k.h, k.a, k.b, k.c, k.d, k.limit), k.size) << k.w << "x" << k.h;
}

TEST(SceneCutQuality, AV1QualityMapsMonotonicallyToTheRateFactor) {
  EXPECT_DOUBLE_EQ(av1Quality(20000), 0.1);
  EXPECT_DOUBLE_EQ(av1Quality(300000), 1.0);
  EXPECT_DOUBLE_EQ(av1Quality(-5), 0.0);
  EXPECT_EQ(av1CrfForQuality(0.1), 50);
  EXPECT_EQ(av1CrfForQuality(0), 63);
  EXPECT_EQ(av1CrfForQuality(1), 10);
  // One above the largest factor, 63, so that the first step passes. A higher quality means a
  // lower factor; equal neighbours are allowed, because 101 qualities cannot all get their own
  // whole number between 63 and 10.
  int last = 64;
  for (int i = 0; i <= 100; ++i) {
    const int crf = av1CrfForQuality(i / 100.0);
    EXPECT_LE(crf, last);
    EXPECT_GE(crf, 0);
    last = crf;
  }
}

TEST_F(SceneCutTest, SizesCodecsAndContainers) {
  // The first two rows shrink a large source, the third has a limit above its width and stays as
  // it is, and the odd source without a limit loses one pixel on each side. The tag is checked
  // beside the codec name because files of one codec can carry different tags.
  const struct {
    fs::path* source;
    SceneCodec codec;
    std::optional<std::int64_t> limit;
    int width, height;
    const char* codecName;
    const char* tag;
    const char* name;
  } cases[] = {
      {&uhd_, SceneCodec::h264, 1920, 1920, 1080, "h264", "avc1", "a.mp4"},
      {&uhd_, SceneCodec::h265, 1280, 1280, 720, "hevc", "hvc1", "b.mp4"},
      {&hd_, SceneCodec::h264, 1920, 1280, 720, "h264", "avc1", "c.mp4"},
      {&hd_, SceneCodec::av1, 640, 640, 360, "av1", "av01", "d.mp4"},
      {&odd_, SceneCodec::prores422, std::nullopt, 1278, 718, "prores", "apcn", "e.mov"},
      {&hd_, SceneCodec::prores422HQ, 640, 640, 360, "prores", "apch", "f.mov"},
      {&hd_, SceneCodec::prores4444, 640, 640, 360, "prores", "ap4h", "g.mov"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Only 0.4 s are cut, as each row runs a real encoder and the size, tag and container do not
    // depend on the length.
    const SceneCutRequest r = request(*k.source, 1.0, 1.4, settings(k.codec, k.limit), k.name);
    const SceneCutResult result = cutScene(r);
    EXPECT_EQ(result.width, k.width);
    const json j = probe(r.destination);
    const json* v = streamOf(j, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((*v)["width"], k.width);
    EXPECT_EQ((*v)["height"], k.height);
    EXPECT_EQ((*v)["codec_name"], k.codecName);
    EXPECT_EQ((*v)["codec_tag_string"], k.tag);
    // ffprobe reports one list of names for the whole MP4 and QuickTime family, so this holds for
    // .mov as well. The major brand below tells them apart; it has four characters, hence the two
    // spaces in "qt  ".
    EXPECT_THAT(j["format"]["format_name"].get<std::string>(), HasSubstr("mp4"));
    const std::string brand = j["format"]["tags"].value("major_brand", "");
    if (std::string(k.name).ends_with(".mov"))
      EXPECT_EQ(brand, "qt  ");
    else
      EXPECT_NE(brand, "qt  ");
    EXPECT_TRUE(isEmptyFolder(work_));
  }
}

// The exported file is the user's: the mode their umask gives a new file, not the private mode
// of the working file it was made as; also when it has to be copied across file systems.
TEST_F(SceneCutTest, TheExportedFileTakesTheUsersUmask) {
  // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The umask belongs to the
  // whole process, so the old one is kept and set again at the end for the tests that follow.
  const mode_t previous = ::umask(027);
  const auto modeOf = [](const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    // Drops the file type bits, which stat returns in the same field.
    return st.st_mode & 0777;
  };
  const SceneCutRequest renamed = request(hd_, 1.0, 1.4, settings(SceneCodec::h264, 640), "renamed.mp4");
  cutScene(renamed);
  EXPECT_EQ(modeOf(renamed.destination), 0640u);
  SceneCutHooks crossDevice;
  int renames = 0;
  // The hook answers like the real step, 0 for success or an errno value. The first call reports
  // EXDEV without touching the file, which forces the copy; the second one really renames, so the
  // mode checked below is that of the copied file.
  crossDevice.renameFile = [&](const fs::path& from, const fs::path& to) {
    // The first rename is the one across file systems; the copy's own rename works.
    return renames++ == 0 ? EXDEV : (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
  };
  const SceneCutRequest copied = request(hd_, 1.0, 1.4, settings(SceneCodec::h264, 640), "copied.mp4");
  cutScene(copied, crossDevice);
  EXPECT_EQ(modeOf(copied.destination), 0640u);
  ::umask(previous);
}

TEST_F(SceneCutTest, RotationIsKeptAsTheDisplayMatrix) {
  const SceneCutRequest r = request(rotated_, 0.0, 0.5, settings(SceneCodec::h264, 1000));
  cutScene(r);
  const json j = probe(r.destination);
  const json* v = streamOf(j, "video");
  ASSERT_NE(v, nullptr);
  // The longest shown side is the stored width of 1920, so the limit of 1000 lands on the width:
  // 1080 x 1000 / 1920 = 562.5, made even as 562. The matrix then shows it as 562 x 1000.
  EXPECT_EQ((*v)["width"], 1000);
  EXPECT_EQ((*v)["height"], 562);
  // Only the quarter turn is checked, with either sign. Were the matrix lost, the picture would
  // have the right size but lie on its side.
  bool rotation = false;
  for (const json& sd : v->value("side_data_list", json::array()))
    if (sd.contains("rotation")) rotation = std::abs(sd["rotation"].get<int>()) == 90;
  EXPECT_TRUE(rotation) << v->dump();
}

TEST_F(SceneCutTest, AverageBitRatesMeetTheTarget) {
  for (const auto& [codec, name] : {std::pair{SceneCodec::h264, "h264.mp4"}, std::pair{SceneCodec::h265, "h265.mp4"}}) {
    SCOPED_TRACE(name);
    // The whole clip is used at its full size and without sound, which gives the encoder's rate
    // control 3 s to settle.
    const SceneCutRequest r = request(hd_, 0.0, 3.0, settings(codec, std::nullopt, 1500, false), name);
    cutScene(r);
    const json j = probe(r.destination);
    const double rate = std::stod((*streamOf(j, "video"))["bit_rate"].get<std::string>());
    // Within a fifth of 1500 kbps, that is from 1.2 to 1.8 million bits per second.
    EXPECT_NEAR(rate, 1500000, 0.2 * 1500000);
  }
}

TEST_F(SceneCutTest, TheFirstPictureIsTheRangeStartAndEveryPictureOfTheRangeIsThere) {
  // 1.2 s is picture 30, while the key frame before it is picture 25. Pictures 25 to 29 have to be
  // decoded to reach it but must not appear in the cut.
  const SceneCutRequest r = request(hd_, 1.2, 2.0, settings(SceneCodec::h264));
  cutScene(r);
  const auto [count, first] = pictures(r.destination);
  // The end is not included: pictures 30 to 49 make 20.
  EXPECT_NEAR(count, 20, 1);  // 0.8 s at 25 fps
  EXPECT_NEAR(first, 0.0, 1e-3);
  // The cut's first picture is the source's at 1.2 s, not one of its neighbours.
  int w = 0, h = 0;
  const auto cut = testing::ffmpegFrameRgba(r.destination, 0.0, w, h);
  const double at = meanAbsDiff(testing::ffmpegFrameRgba(hd_, 1.2, w, h), cut);
  EXPECT_LT(at, 10.0);
  // The neighbours are 1 / 25 = 0.04 s away. The limit of 10 alone could accept one of them, as
  // the pattern changes little from picture to picture.
  EXPECT_LT(at, meanAbsDiff(testing::ffmpegFrameRgba(hd_, 1.16, w, h), cut));
  EXPECT_LT(at, meanAbsDiff(testing::ffmpegFrameRgba(hd_, 1.24, w, h), cut));
}

TEST_F(SceneCutTest, CompressedSoundIsCopiedAndProResGetsPCM) {
  // H.264: the sound packets of the range, byte for byte.
  const SceneCutRequest h = request(hd_, 1.0, 2.0, settings(SceneCodec::h264), "h.mp4");
  cutScene(h);
  std::vector<std::string> expected;
  // A packet belongs to the range when it overlaps it at all. One AAC packet lasts 1024 / 48000 =
  // 0.0213 s, so a packet from 0.981 s to 1.003 s is expected although it starts before the cut.
  for (const Packet& p : packets(hd_, "a:0"))
    if (p.pts < 2.0 && p.pts + p.duration > 1.0) expected.push_back(p.hash);
  std::vector<std::string> written;
  for (const Packet& p : packets(h.destination, "a:0")) written.push_back(p.hash);
  // Two empty lists would be equal, so the comparison below needs this check.
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written, expected);

  // ProRes: 16-bit PCM at the source's rate and channels.
  const SceneCutRequest p = request(hd_, 1.0, 2.0, settings(SceneCodec::prores422), "p.mov");
  cutScene(p);
  const json pj = probe(p.destination);
  const json* a = streamOf(pj, "audio");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((*a)["codec_name"], "pcm_s16le");
  EXPECT_EQ((*a)["sample_rate"], "48000");
  EXPECT_EQ((*a)["channels"], 2);
  // PCM is not bound to the edges of compressed packets, so its length is held against the range
  // itself.
  EXPECT_NEAR(std::stod(a->value("duration", "0")), 1.0, 0.05);
}

TEST_F(SceneCutTest, SoundOffAndTheFirstOfTwoTracksAndTimedData) {
  // hd_ has a sound track, so the missing stream can only come from the switch.
  const SceneCutRequest off = request(hd_, 0.0, 1.0, settings(SceneCodec::h264, std::nullopt, 20000, false), "off.mp4");
  cutScene(off);
  EXPECT_EQ(streamCount(probe(off.destination), "audio"), 0);

  const SceneCutRequest two = request(tracks_, 0.0, 1.0, settings(SceneCodec::h264), "two.mp4");
  cutScene(two);
  const json j = probe(two.destination);
  EXPECT_EQ(streamCount(j, "audio"), 1);
  EXPECT_EQ((*streamOf(j, "audio"))["sample_rate"], "48000");  // the first track's

  const SceneCutRequest mov = request(tracks_, 0.0, 1.0, settings(SceneCodec::prores422), "tc.mov");
  cutScene(mov);
  const json m = probe(mov.destination);
  EXPECT_EQ(streamCount(m, "audio"), 1);
  const json* data = streamOf(m, "data");
  ASSERT_NE(data, nullptr);
  // The cut starts at 0, so its timecode has to be the source's own first value. tmcd is
  // QuickTime's tag for a timecode track.
  EXPECT_EQ((*data)["codec_tag_string"], "tmcd");
  EXPECT_EQ((*data)["tags"].value("timecode", ""), "01:00:00:00");
}

TEST_F(SceneCutTest, AV1FallsBackToH265AndRefusedCodecsSayWhich) {
  int notices = 0;
  SceneCutHooks noAV1;
  // Both AV1 encoder names have to be refused; with one left the fallback would not be tried.
  // Everything else, H.265 included, stays available.
  noAV1.encoderAvailable = [](const std::string& name) { return name != "libsvtav1" && name != "libaom-av1"; };
  noAV1.onFallbackToHEVC = [&] { ++notices; };
  const SceneCutRequest r = request(hd_, 0.0, 0.5, settings(SceneCodec::av1, 640, 1000), "av1.mp4");
  // The result names the codec that was really written, not the one asked for, and the caller is
  // told of the change exactly once.
  EXPECT_EQ(cutScene(r, noAV1).written, SceneCodec::h265);
  EXPECT_EQ(notices, 1);
  const json j = probe(r.destination);
  EXPECT_EQ((*streamOf(j, "video"))["codec_name"], "hevc");
  EXPECT_EQ((*streamOf(j, "video"))["codec_tag_string"], "hvc1");

  SceneCutHooks nothing;
  // Now the fallback has no encoder either, so the AV1 row gets a sentence of its own that
  // mentions both attempts.
  nothing.encoderAvailable = [](const std::string&) { return false; };
  const struct {
    SceneCodec codec;
    const char* text;
  } refusals[] = {
      {SceneCodec::h264, "The H.264 codec is not supported on this device."},
      {SceneCodec::h265, "The H.265 (HEVC) codec is not supported on this device."},
      {SceneCodec::prores422HQ, "The ProRes 422 HQ codec is not supported on this device."},
      {SceneCodec::av1, "AV1 is not available on this device and H.265 fallback also failed."},
  };
  for (const auto& k : refusals) EXPECT_EQ(failure(request(hd_, 0, 1, settings(k.codec)), nothing), k.text);
  // The refusals all aim at the same default name, so one look covers the four of them.
  EXPECT_FALSE(fs::exists(out_ / "Scenes" / "cut.mp4"));
}

TEST_F(SceneCutTest, RangesAndRatesThatCannotBeCutFailClearly) {
  const double nan = std::nan(""), inf = INFINITY;
  // An empty range counts as ending before it starts. Values that are not finite get their own
  // sentence, as NaN compares false with everything and an order check alone could miss it. A rate
  // of 0 is refused in the name of the chosen codec.
  const struct {
    double start, end;
    std::int64_t kbps;
    SceneCodec codec;
    const char* text;
  } cases[] = {
      {2.0, 2.0, 20000, SceneCodec::h264, "The scene ends before it starts (2.000 s to 2.000 s)."},
      {2.0, 1.0, 20000, SceneCodec::h264, "The scene ends before it starts (2.000 s to 1.000 s)."},
      {nan, 1.0, 20000, SceneCodec::h264, "The scene's time range is not valid (start nan s, end 1.000 s)."},
      {0.0, inf, 20000, SceneCodec::h264, "The scene's time range is not valid (start 0.000 s, end inf s)."},
      {5.0, 6.0, 20000, SceneCodec::h264, "The scene starts at 5.000 s, after the end of hd.mp4 (3.000 s)."},
      {0.0, 1.0, 0, SceneCodec::h264, "The bit rate of 0 kbps is too low for H.264; choose at least 1 kbps."},
      {0.0, 1.0, 0, SceneCodec::h265, "The bit rate of 0 kbps is too low for H.265 (HEVC); choose at least 1 kbps."},
  };
  for (const auto& k : cases) EXPECT_EQ(failure(request(hd_, k.start, k.end, settings(k.codec, 640, k.kbps))), k.text);
  EXPECT_FALSE(fs::exists(out_ / "Scenes" / "cut.mp4"));

  // An end past the clip's end is cut at the end.
  const SceneCutRequest r = request(hd_, 2.0, 60.0, settings(SceneCodec::h264, 640));
  cutScene(r);
  // Only the start has to lie within the clip: 2.0 s to 60 s of a 3 s clip leaves 1 s, which is 25
  // pictures.
  EXPECT_NEAR(pictures(r.destination).first, 25, 1);
}

// Under a German desktop the C library writes "1,500"; the texts keep the point.
TEST_F(SceneCutTest, SecondsInTheTextsKeepTheirPointUnderACommaLocale) {
  // Filled in by the helper and handed back to it when the C locale is restored.
  fs::path compiled;
  if (!test_support::setGermanLocale(compiled)) GTEST_SKIP() << "no German locale can be had here";
  // If the comma were not in force, the test would pass without having tried anything.
  ASSERT_EQ(std::string(std::localeconv()->decimal_point), ",");
  // The texts are only collected while the German locale is set; they are compared after it has
  // been restored.
  const std::string range = failure(request(hd_, 5.0, 6.5, settings(SceneCodec::h264, 640)));
  // Cut after a whole packet half-way through, so that no packet reads as damaged: the data
  // simply ends before the scene does.
  const fs::path indexFirst = out_ / "index_first.mp4";
  testing::ffmpeg({"-i", hd_.string(), "-c", "copy", "-movflags", "+faststart", indexFirst.string()});
  std::string out;
  ASSERT_EQ(testing::runProgram({VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-show_entries", "packet=pos,size", "-of",
                                 "json", indexFirst.string()},
                                &out),
            0);
  const json list = json::parse(out)["packets"];
  ASSERT_GT(list.size(), 10u);
  const json& middle = list[list.size() / 2];
  // The offset just behind the middle packet: a packet at 1000 with 200 bytes keeps the first 1200
  // bytes of the file. Both values are strings of whole digits, which read the same under either
  // locale.
  const std::size_t end = std::stoul(middle.value("pos", "0")) + std::stoul(middle.value("size", "0"));
  const fs::path ended = testing::truncateCopy(indexFirst, out_ / "ended.mp4", end);
  const std::string early = failure(request(ended, 0.5, 2.75, settings(SceneCodec::h264, 640)));
  test_support::restoreCLocale(compiled);
  EXPECT_EQ(range, "The scene starts at 5.000 s, after the end of hd.mp4 (3.000 s).");
  // Where the data ends depends on how the encoder spread its packets, so only the form is
  // checked: digits, a point and three decimals.
  EXPECT_THAT(early, ::testing::ContainsRegex("data ends at [0-9]+\\.[0-9]{3} s, before 2\\.750 s")) << early;
}

TEST_F(SceneCutTest, ShortAndDamagedSourcesFailAndAnOlderFileStays) {
  const fs::path destination = out_ / "Scenes" / "cut.mp4";
  {
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // a cut begins.
    std::ofstream(destination) << "older";
  }
  for (const fs::path& source : {short_, corrupt_}) {
    SCOPED_TRACE(source.filename().string());
    // The scene starts ahead of the missing or damaged data and ends behind it, so the failure
    // comes after writing has begun. That is when a half-made cut could harm the older file.
    const std::string text = failure(request(source, 0.5, 3.5, settings(SceneCodec::h264, 640)));
    EXPECT_THAT(text, HasSubstr("Cannot read " + source.filename().string() + " through the scene"));
    EXPECT_THAT(text, ::testing::EndsWith("."));
    EXPECT_EQ(readAll(destination), "older");
  }
  // A good cut replaces it.
  cutScene(request(hd_, 0.0, 0.5, settings(SceneCodec::h264, 640)));
  EXPECT_NE(readAll(destination), "older");
  // Needed beside the check above, because a destination that had vanished would differ from
  // "older" too.
  EXPECT_EQ(streamCount(probe(destination), "video"), 1);
}

TEST_F(SceneCutTest, AcrossFileSystemsTheCutIsCopiedIntoPlace) {
  // The working folder on the memory file system, the destination on the disk: rename fails
  // with EXDEV.
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path memory = shm / ("vantorel-cut-" + std::to_string(::getpid()));
  fs::create_directories(memory);
  SceneCutRequest r = request(hd_, 0.0, 0.5, settings(SceneCodec::h264, 640));
  r.workFolder = memory;
  cutScene(r);
  EXPECT_EQ(streamCount(probe(r.destination), "video"), 1);
  EXPECT_TRUE(isEmptyFolder(memory));
  fs::remove_all(memory);
  // No hidden file is left beside it.
  std::vector<std::string> names;
  // The iterator also returns names that start with a dot, so a temporary copy left in the
  // destination folder would be found.
  for (const auto& e : fs::directory_iterator(out_ / "Scenes")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cut.mp4"});

  // When the copy cannot be put in place either, the folder is named with the error.
  SceneCutHooks neverMoves;
  // Unlike a hook that fails only once, this one also refuses the rename of the finished copy, so
  // both the working file and the copy have to be cleared away.
  neverMoves.renameFile = [](const fs::path&, const fs::path&) { return EXDEV; };
  const SceneCutRequest again = request(hd_, 0.0, 0.5, settings(SceneCodec::h264, 640), "second.mp4");
  EXPECT_EQ(failure(again, neverMoves),
            "Cannot write to 'Scenes': The file \"second.mp4\" couldn't be saved (Invalid cross-device link). "
            "[err NSCocoaErrorDomain/512]");
  EXPECT_FALSE(fs::exists(again.destination));
  // Emptied first, as the list still holds the names from the earlier look.
  names.clear();
  for (const auto& e : fs::directory_iterator(out_ / "Scenes")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"cut.mp4"});
}

// An encoder that refuses its settings (H.265 takes no 2 x 2 picture): one sentence that says
// what could not start and why, and the diagnostic line beside it.
TEST_F(SceneCutTest, AnEncoderThatRefusesItsSettingsIsSaidInASentence) {
  std::vector<std::string> lines;
  SceneCutHooks hooks;
  hooks.onStartFailure = [&](const std::string& line) { lines.push_back(line); };
  // The limit of 2 turns 1280 x 720 into 2 x 2. The size calculation allows that, so the refusal
  // comes from the encoder when it is opened.
  const std::string text = failure(request(hd_, 0.0, 0.5, settings(SceneCodec::h265, 2)), hooks);
  EXPECT_EQ(text, "Could not start writing cut.mp4: output settings unsupported (HEVC 10-bit?).");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("startWriting failed dst="));
  EXPECT_FALSE(fs::exists(out_ / "Scenes" / "cut.mp4"));
}

TEST_F(SceneCutTest, AWriterThatCannotStartIsReported) {
  std::vector<std::string> lines;
  SceneCutHooks hooks;
  hooks.onStartFailure = [&](const std::string& line) { lines.push_back(line); };
  SceneCutRequest r = request(hd_, 0.0, 0.5, settings(SceneCodec::h264, 640));
  // The folder is never created, so the working file cannot be opened. The helper still looks at
  // work_, which exists and has to stay empty.
  r.workFolder = out_ / "missing";
  EXPECT_THAT(failure(r, hooks), HasSubstr("couldn't be saved (No such file or directory)."));
  ASSERT_EQ(lines.size(), 1u);
  // The line names the working file and not the destination. The part of its name between the
  // folder and .mp4 is left open here.
  EXPECT_THAT(lines[0], ::testing::StartsWith("startWriting failed dst=" + (out_ / "missing").string() + "/"));
  EXPECT_THAT(lines[0], ::testing::EndsWith(".mp4 err=NSCocoaErrorDomain/512"));
  EXPECT_FALSE(fs::exists(r.destination));
}

}  // namespace
}  // namespace vantorel::media
