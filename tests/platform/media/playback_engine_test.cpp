#include "platform/media/playback/playback_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/md5.h>
}

#include "media_fixtures.h"
#include "platform/net/loopback_http_server.h"

namespace vantorel::media::playback {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

struct Presented {
  std::shared_ptr<const VideoFrame> frame;
  double clockAt = 0;
};

// Keeps every picture with the clock's reading when it arrived.
class RecordingSink final : public VideoSink {
 public:
  explicit RecordingSink(std::shared_ptr<const PlaybackClock> clock) : clock_(std::move(clock)) {}
  void present(std::shared_ptr<const VideoFrame> frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back({std::move(frame), clock_->now()});
  }
  std::vector<Presented> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

 private:
  std::shared_ptr<const PlaybackClock> clock_;
  mutable std::mutex mutex_;
  std::vector<Presented> frames_;
};

// The engine's events, kept in order of arrival.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<MediaItemPtr> items;
  std::vector<double> seekTargets;
  std::optional<MediaError> failure;

  PlaybackEvents events() {
    PlaybackEvents e;
    e.ready = [this](const MediaItemPtr& item) { add("ready", item); };
    e.seekCompleted = [this](const MediaItemPtr& item, MediaTime t) {
      add("seekCompleted", item);
      std::lock_guard lock(mutex);
      seekTargets.push_back(t.seconds());
    };
    e.playedToEnd = [this](const MediaItemPtr& item) { add("playedToEnd", item); };
    e.failedToPlayToEnd = [this](const MediaItemPtr& item, const MediaError& error) {
      add("failedToPlayToEnd", item);
      std::lock_guard lock(mutex);
      failure = error;
    };
    return e;
  }
  void add(const std::string& name, const MediaItemPtr& item) {
    std::lock_guard lock(mutex);
    names.push_back(name);
    items.push_back(item);
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }
  MediaItemPtr lastItemOf(const std::string& name) {
    std::lock_guard lock(mutex);
    for (std::size_t i = names.size(); i-- > 0;)
      if (names[i] == name) return items[i];
    return nullptr;
  }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The MD5 of the picture as planar 4:2:0, which is what ffmpeg's framemd5
// hashes for yuv420p.
std::string planarMd5(const VideoFrame& f) {
  const int cw = (f.width + 1) / 2;
  const int ch = (f.height + 1) / 2;
  std::vector<std::uint8_t> bytes(f.luma);
  std::vector<std::uint8_t> u, v;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      u.push_back(f.chroma[static_cast<std::size_t>(y) * f.chromaStride() + 2 * x]);
      v.push_back(f.chroma[static_cast<std::size_t>(y) * f.chromaStride() + 2 * x + 1]);
    }
  bytes.insert(bytes.end(), u.begin(), u.end());
  bytes.insert(bytes.end(), v.begin(), v.end());
  std::uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), static_cast<int>(bytes.size()));
  std::ostringstream hex;
  for (std::uint8_t b : digest) hex << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
  return hex.str();
}

// The hashes of ffmpeg's framemd5 lines of the video stream, by presentation
// index.
std::vector<std::string> framemd5(const std::vector<std::string>& inputArgs) {
  std::vector<std::string> argv{VANTOREL_FFMPEG_PROGRAM, "-hide_banner", "-loglevel", "error"};
  argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
  for (const char* a : {"-map", "0:v", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"}) argv.emplace_back(a);
  std::string out;
  EXPECT_EQ(testing::runProgram(argv, &out), 0);
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(' ') + 1));
  }
  return hashes;
}

// testsrc2 at 25 fps with a key frame every 50 pictures and a sine AAC track.
std::filesystem::path makeGopClip(const std::filesystem::path& path, double seconds = 4) {
  testing::ffmpeg({"-f",
                   "lavfi",
                   "-i",
                   "testsrc2=size=320x240:rate=25",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=440:sample_rate=48000",
                   "-t",
                   std::to_string(seconds),
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-g",
                   "50",
                   "-keyint_min",
                   "50",
                   "-sc_threshold",
                   "0",
                   "-pix_fmt",
                   "yuv420p",
                   "-c:a",
                   "aac",
                   "-movflags",
                   "+faststart",
                   path.string()});
  return path;
}

class PlaybackEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>();
    clock_->set(100);
    sink_ = std::make_shared<RecordingSink>(clock_);
    PlaybackOptions options;
    options.clock = clock_;
    options.streamReadTimeout = 700ms;
    engine_ = std::make_unique<PlaybackEngine>(sink_, log_.events(), options);
  }

  // Opens `item` paused and waits for its first picture.
  MediaItemPtr open(MediaItemPtr item) {
    const std::size_t before = sink_->count();
    engine_->replaceCurrentItem(item);
    EXPECT_TRUE(waitFor([&] { return sink_->count() > before; }));
    return item;
  }

  std::shared_ptr<const VideoFrame> seekAndWait(double seconds) {
    const std::size_t completed = log_.count("seekCompleted");
    engine_->seek(MediaTime::fromSeconds(seconds, 600), MediaTime::zero(), MediaTime::zero());
    EXPECT_TRUE(waitFor([&] { return log_.count("seekCompleted") > completed; }));
    return sink_->frames().back().frame;
  }

  TempDir dir_;
  EventLog log_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<PlaybackEngine> engine_;
};

TEST_F(PlaybackEngineTest, PresentsFramesInOrderAndNeverBeforeTheirTime) {
  const auto item = open(MediaItem::file(makeGopClip(dir_ / "clip.mp4", 2)));
  EXPECT_EQ(log_.count("ready"), 1u);
  EXPECT_EQ(sink_->frames().front().frame->seconds, 0);
  engine_->play();
  const double start = clock_->now();
  for (int step = 1; step <= 10; ++step) {
    clock_->advance(0.1);
    const double position = clock_->now() - start;
    const std::size_t due = static_cast<std::size_t>(std::floor(position / 0.04 + 1e-6)) + 1;
    ASSERT_TRUE(waitFor([&] { return sink_->count() >= due; })) << "at " << position;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink_->count(), due) << "a picture came early at " << position;
  }
  const auto frames = sink_->frames();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_NEAR(frames[i].frame->seconds, 0.04 * static_cast<double>(i), 1e-6);
    EXPECT_GE(frames[i].clockAt - start + 1e-9, frames[i].frame->seconds);
  }
  EXPECT_NEAR(engine_->currentTime(), 1.0, 1e-6);
  EXPECT_EQ(engine_->currentItem(), item);
}

TEST_F(PlaybackEngineTest, ExactSeekShowsThePictureOnScreenAtTheTarget) {
  const auto clip = makeGopClip(dir_ / "clip.mp4");
  const auto all = framemd5({"-i", clip.string()});
  ASSERT_EQ(all.size(), 100u);
  open(MediaItem::file(clip));
  struct Case {
    double target;
    double shown;
    std::string expected;
  };
  const Case cases[] = {
      {2.52, 2.52, framemd5({"-ss", "2.52", "-i", clip.string(), "-frames:v", "1"}).at(0)},  // no key frame
      {2.5, 2.48, all[62]},   // between pictures: the one that started before
      {2.0, 2.0, all[50]},    // a key frame
      {0.7, 0.68, all[17]},   // backwards, into the first group
      {3.99, 3.96, all[99]},  // inside the last picture
  };
  for (const Case& c : cases) {
    const auto frame = seekAndWait(c.target);
    EXPECT_NEAR(frame->seconds, c.shown, 1e-6) << c.target;
    EXPECT_EQ(planarMd5(*frame), c.expected) << c.target;
    EXPECT_NEAR(engine_->currentTime(), c.target, 1e-6);
  }
}

TEST_F(PlaybackEngineTest, TheNewestSeekWins) {
  open(MediaItem::file(makeGopClip(dir_ / "clip.mp4")));
  engine_->seek(MediaTime::fromSeconds(1.0, 600), MediaTime::zero(), MediaTime::zero());
  engine_->seek(MediaTime::fromSeconds(3.5, 600), MediaTime::zero(), MediaTime::zero());
  engine_->seek(MediaTime::fromSeconds(2.52, 600), MediaTime::zero(), MediaTime::zero());
  const std::size_t afterLast = sink_->count();
  ASSERT_TRUE(waitFor([&] { return log_.count("seekCompleted") >= 1; }));
  std::this_thread::sleep_for(50ms);
  const auto frames = sink_->frames();
  ASSERT_EQ(frames.size(), afterLast + 1);
  EXPECT_NEAR(frames.back().frame->seconds, 2.52, 1e-6);
  {
    std::lock_guard lock(log_.mutex);
    EXPECT_EQ(log_.seekTargets, std::vector<double>{2.52});
  }

  // A replacement during a seek: nothing of the old item's target shows after it.
  const auto other = makeGopClip(dir_ / "other.mp4", 1);
  engine_->seek(MediaTime::fromSeconds(3.5, 600), MediaTime::zero(), MediaTime::zero());
  const auto replacement = MediaItem::file(other);
  engine_->replaceCurrentItem(replacement);
  const std::size_t afterReplace = sink_->count();
  ASSERT_TRUE(waitFor([&] { return sink_->count() > afterReplace; }));
  std::this_thread::sleep_for(50ms);
  const auto shown = sink_->frames();
  ASSERT_EQ(shown.size(), afterReplace + 1);
  EXPECT_EQ(shown.back().frame->seconds, 0);
  EXPECT_EQ(log_.count("seekCompleted"), 1u);
  EXPECT_EQ(engine_->currentItem(), replacement);
}

// An output that keeps its own clock, as a sound device does, and counts what it was given.
class ClockedAudio final : public AudioOutput {
 public:
  AudioFormat format() const override { return {44100, 1}; }
  void write(const std::uint8_t* data, std::size_t frames) override {
    const auto* samples = reinterpret_cast<const float*>(data);
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < frames; ++i) loudest_ = std::max(loudest_, std::abs(samples[i]));
    written_ += frames;
  }
  const PlaybackClock* clock() const override { return &clock_; }
  std::pair<std::size_t, float> written() {
    std::lock_guard lock(mutex_);
    return {written_, loudest_};
  }
  void forgetLoudest() {
    std::lock_guard lock(mutex_);
    loudest_ = 0;
  }
  ManualClock clock_;

 private:
  std::mutex mutex_;
  std::size_t written_ = 0;
  float loudest_ = 0;
};

TEST(PlaybackEngineClock, PicturesFollowTheAudioOutputsClockAndMuteSilencesIt) {
  TempDir dir;
  auto audio = std::make_shared<ClockedAudio>();
  auto sink = std::make_shared<RecordingSink>(std::shared_ptr<const PlaybackClock>(audio, audio->clock()));
  EventLog log;
  PlaybackOptions options;
  options.audio = audio;  // no clock of its own: the device's
  PlaybackEngine engine(sink, log.events(), options);
  engine.replaceCurrentItem(MediaItem::file(makeGopClip(dir / "clip.mp4", 2)));
  ASSERT_TRUE(waitFor([&] { return sink->count() == 1; }));
  engine.play();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink->count(), 1u);  // the device's clock has not moved
  audio->clock_.advance(0.2);
  ASSERT_TRUE(waitFor([&] { return sink->count() == 6; }));
  ASSERT_TRUE(waitFor([&] { return audio->written().first > 0; }));
  EXPECT_GT(audio->written().second, 0.1f);  // the tone, resampled to the device's format

  // Everything decoded so far was written at once (this device takes it all); what the seek
  // brings after the mute is silence.
  std::this_thread::sleep_for(50ms);
  engine.setMuted(true);
  EXPECT_TRUE(engine.isMuted());
  audio->forgetLoudest();
  const std::size_t count = audio->written().first;
  engine.seek(MediaTime::fromSeconds(1.0, 600), MediaTime::zero(), MediaTime::zero());
  ASSERT_TRUE(waitFor([&] { return log.count("seekCompleted") == 1; }));
  ASSERT_TRUE(waitFor([&] { return audio->written().first > count + 4410; }));
  EXPECT_EQ(audio->written().second, 0.0f);
}

// An output in a device's own format; what it was given, read back as
// samples in [-1, 1].
class FormatAudio final : public AudioOutput {
 public:
  explicit FormatAudio(AudioFormat format) : format_(format) {}
  AudioFormat format() const override { return format_; }
  void write(const std::uint8_t* data, std::size_t frames) override {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(format_.channels); ++i)
      loudest_ = std::max(loudest_, std::abs(sampleAt(data, i)));
    written_ += frames;
  }
  std::pair<std::size_t, double> written() {
    std::lock_guard lock(mutex_);
    return {written_, loudest_};
  }

 private:
  double sampleAt(const std::uint8_t* data, std::size_t i) const {
    switch (format_.sample) {
      case AudioFormat::Sample::u8:
        return (data[i] - 128.0) / 128.0;
      case AudioFormat::Sample::s16: {
        std::int16_t v;
        std::memcpy(&v, data + 2 * i, 2);
        return v / 32768.0;
      }
      case AudioFormat::Sample::s32: {
        std::int32_t v;
        std::memcpy(&v, data + 4 * i, 4);
        return v / 2147483648.0;
      }
      case AudioFormat::Sample::f32:
        break;
    }
    float v;
    std::memcpy(&v, data + 4 * i, 4);
    return v;
  }

  const AudioFormat format_;
  std::mutex mutex_;
  std::size_t written_ = 0;
  double loudest_ = 0;
};

TEST(PlaybackEngineAudio, SoundIsResampledToTheOutputsFormat) {
  TempDir dir;
  const auto clip = makeGopClip(dir / "clip.mp4", 2);  // a 48 kHz mono tone
  using S = AudioFormat::Sample;
  const AudioFormat formats[] = {{22050, 2, S::s16}, {8000, 1, S::u8}, {44100, 6, S::s32}, {96000, 2, S::f32}};
  for (const AudioFormat& format : formats) {
    SCOPED_TRACE(std::to_string(format.sampleRate) + " Hz, " + std::to_string(format.channels) + " channels, " +
                 std::to_string(format.bytesPerSample()) + " bytes");
    auto audio = std::make_shared<FormatAudio>(format);
    auto clock = std::make_shared<ManualClock>();
    EventLog log;
    PlaybackOptions options;
    options.clock = clock;
    options.audio = audio;
    PlaybackEngine engine(std::make_shared<RecordingSink>(clock), log.events(), options);
    engine.replaceCurrentItem(MediaItem::file(clip));
    engine.play();
    clock->set(3);
    ASSERT_TRUE(waitFor([&] { return log.count("playedToEnd") == 1; }));
    const double expected = 2.0 * format.sampleRate;
    ASSERT_TRUE(waitFor([&] { return audio->written().first >= 0.95 * expected; })) << audio->written().first;
    EXPECT_LE(audio->written().first, 1.05 * expected);
    EXPECT_GT(audio->written().second, 0.1);  // the tone, not silence or noise of a wrong layout
    EXPECT_LT(audio->written().second, 0.5);
  }
}

// A device whose buffer stays full: each write waits until a flush.
class FullAudio final : public AudioOutput {
 public:
  AudioFormat format() const override { return {}; }
  void write(const std::uint8_t*, std::size_t) override {
    std::unique_lock lock(mutex_);
    const int flushes = flushes_;
    flushed_.wait(lock, [&] { return flushes_ != flushes; });
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    ++flushes_;
    flushed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable flushed_;
  int flushes_ = 0;
};

TEST(PlaybackEngineAudio, APausedSeekEndsAWriteBlockedOnAFullDevice) {
  TempDir dir;
  auto clock = std::make_shared<ManualClock>();
  auto sink = std::make_shared<RecordingSink>(clock);
  EventLog log;
  PlaybackOptions options;
  options.clock = clock;
  options.audio = std::make_shared<FullAudio>();
  auto engine = std::make_unique<PlaybackEngine>(sink, log.events(), options);
  engine->replaceCurrentItem(MediaItem::file(makeGopClip(dir / "clip.mp4", 8)));
  ASSERT_TRUE(waitFor([&] { return sink->count() == 1; }));
  // Two seconds of sound lie between the key frame at 4 s and the target: more
  // than the packet queue holds while the audio decoder waits on the device.
  engine->seek(MediaTime::fromSeconds(5.96, 600), MediaTime::zero(), MediaTime::zero());
  ASSERT_TRUE(waitFor([&] { return log.count("seekCompleted") == 1; }));
  EXPECT_DOUBLE_EQ(sink->frames().back().frame->seconds, 5.96);
  engine.reset();  // and teardown ends the write blocked after it
}

TEST_F(PlaybackEngineTest, ReplacementThenSeekResumesThereOnTheNewItem) {
  const auto clip = makeGopClip(dir_ / "clip.mp4");
  const auto first = open(MediaItem::file(clip));
  engine_->play();
  clock_->advance(0.3);
  const auto second = MediaItem::file(clip);
  engine_->replaceCurrentItem(second);
  engine_->seek(MediaTime::fromSeconds(2.52, 600), MediaTime::zero(), MediaTime::zero());
  ASSERT_TRUE(waitFor([&] { return log_.count("seekCompleted") == 1; }));
  EXPECT_EQ(log_.lastItemOf("seekCompleted"), second);
  EXPECT_NEAR(sink_->frames().back().frame->seconds, 2.52, 1e-6);
  EXPECT_EQ(engine_->currentItem(), second);
  EXPECT_NE(engine_->currentItem(), first);
  EXPECT_TRUE(engine_->isPlaying());
  clock_->advance(0.2);
  ASSERT_TRUE(waitFor([&] { return sink_->frames().back().frame->seconds > 2.7; }));
}

TEST_F(PlaybackEngineTest, EndStopsPlayingAndPlayStartsOver) {
  open(MediaItem::file(makeGopClip(dir_ / "clip.mp4", 1)));
  engine_->play();
  clock_->advance(1.5);
  ASSERT_TRUE(waitFor([&] { return log_.count("playedToEnd") == 1; }));
  EXPECT_FALSE(engine_->isPlaying());
  EXPECT_EQ(sink_->frames().back().frame->seconds, 0.96);
  const std::size_t before = sink_->count();
  engine_->play();
  ASSERT_TRUE(waitFor([&] { return sink_->count() > before; }));
  EXPECT_EQ(sink_->frames().back().frame->seconds, 0);
  EXPECT_TRUE(engine_->isPlaying());
  EXPECT_LT(engine_->currentTime(), 0.1);
  EXPECT_EQ(log_.count("failedToPlayToEnd"), 0u);
}

TEST_F(PlaybackEngineTest, HevcMain10Decodes) {
  const auto clip = dir_ / "main10.mp4";
  testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "0.4", "-c:v", "libx265", "-preset",
                   "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1",
                   clip.string()});
  open(MediaItem::file(clip));
  const auto frame = sink_->frames().front().frame;
  EXPECT_EQ(frame->width, 1920);
  EXPECT_EQ(frame->height, 1080);
  engine_->play();
  clock_->advance(1);
  ASSERT_TRUE(waitFor([&] { return log_.count("playedToEnd") == 1; }, 60s));
  EXPECT_EQ(sink_->count(), 10u);
}

TEST_F(PlaybackEngineTest, FailuresAreTiedToTheirItem) {
  const auto full = makeGopClip(dir_ / "clip.mp4");
  const auto cut = testing::truncateCopy(full, dir_ / "short.mp4", std::filesystem::file_size(full) / 2);
  struct Case {
    std::string name;
    MediaItemPtr item;
  };
  const Case cases[] = {
      {"cut short", MediaItem::file(cut)},
      {"missing", MediaItem::file(dir_ / "none.mp4")},
      {"stream off its origin", MediaItem::stream("http://127.0.0.1:9/a.m3u8", "http://127.0.0.1:8")},
  };
  for (const Case& c : cases) {
    const std::size_t before = log_.count("failedToPlayToEnd");
    engine_->replaceCurrentItem(c.item);
    engine_->play();
    clock_->advance(5);
    ASSERT_TRUE(waitFor([&] { return log_.count("failedToPlayToEnd") == before + 1; }, 5s)) << c.name;
    EXPECT_EQ(log_.lastItemOf("failedToPlayToEnd"), c.item) << c.name;
  }
}

// An HLS stream in fragmented MP4, served over loopback HTTP the way the bridge
// serves one.
class StreamServer {
 public:
  explicit StreamServer(const std::filesystem::path& dir) : dir_(dir) {
    server_ = std::make_unique<net::LoopbackHttpServer>(
        [this](const net::LoopbackRequest& request, std::stop_token hangUp) { return answer(request, hangUp); });
  }
  ~StreamServer() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.reset();
  }
  std::string origin() const { return server_->origin(); }
  // Segment requests after the first `served` wait without an answer until the
  // client hangs up.
  void stallAfter(int served) {
    std::lock_guard lock(mutex_);
    stallAfter_ = served;
  }
  int segmentsServed() const {
    std::lock_guard lock(mutex_);
    return served_;
  }

 private:
  net::LoopbackResponse answer(const net::LoopbackRequest& request, std::stop_token hangUp) {
    const std::string name = request.target.substr(request.target.rfind('/') + 1);
    const bool segment = name.ends_with(".m4s");
    {
      std::unique_lock lock(mutex_);
      if (segment && stallAfter_ >= 0 && served_ >= stallAfter_) {
        std::stop_callback wake(hangUp, [this] { changed_.notify_all(); });
        changed_.wait(lock, [&] { return closing_ || hangUp.stop_requested(); });
        return {503, "text/plain", ""};
      }
      if (segment) ++served_;
    }
    std::ifstream in(dir_ / name, std::ios::binary);
    if (!in) return {404, "text/plain", ""};
    return {200, name.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp4",
            std::string(std::istreambuf_iterator<char>(in), {})};
  }

  std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int stallAfter_ = -1;
  bool closing_ = false;
  int served_ = 0;
  std::unique_ptr<net::LoopbackHttpServer> server_;
};

std::filesystem::path makeStream(const TempDir& dir, double seconds = 6) {
  const auto clip = makeGopClip(dir / "source.mp4", seconds);
  testing::ffmpeg({"-i", clip.string(), "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod",
                   "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4", "-hls_segment_filename",
                   (dir / "seg%d.m4s").string(), (dir / "manifest.m3u8").string()});
  return dir / "manifest.m3u8";
}

TEST_F(PlaybackEngineTest, PlaysABridgedStreamAndSeeksExactlyInIt) {
  makeStream(dir_);
  StreamServer server(dir_.path());
  const auto all = framemd5({"-i", (dir_ / "source.mp4").string()});
  const auto item = open(MediaItem::stream(server.origin() + "/tok/manifest.m3u8", server.origin()));
  EXPECT_EQ(sink_->frames().front().frame->seconds, 0);
  const auto frame = seekAndWait(4.52);  // the middle of the third segment
  EXPECT_NEAR(frame->seconds, 4.52, 1e-6);
  EXPECT_EQ(planarMd5(*frame), all.at(113));
  EXPECT_EQ(log_.count("failedToPlayToEnd"), 0u);
}

TEST_F(PlaybackEngineTest, AStreamRefusesFilesFromAnotherOrigin) {
  makeStream(dir_);
  StreamServer server(dir_.path());
  StreamServer other(dir_.path());
  // The playlist names its segments at the other server.
  std::ifstream in(dir_ / "manifest.m3u8");
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::string rewritten;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(".m4s")) line = other.origin() + "/tok/" + line;
    rewritten += line + "\n";
  }
  std::ofstream(dir_ / "foreign.m3u8") << rewritten;
  const auto item = MediaItem::stream(server.origin() + "/tok/foreign.m3u8", server.origin());
  engine_->replaceCurrentItem(item);
  engine_->play();
  clock_->advance(10);
  ASSERT_TRUE(waitFor([&] { return log_.count("failedToPlayToEnd") == 1; }));
  EXPECT_EQ(log_.lastItemOf("failedToPlayToEnd"), item);
  EXPECT_EQ(other.segmentsServed(), 0);
}

TEST_F(PlaybackEngineTest, AStalledStreamFailsAndTeardownEndsItsRead) {
  makeStream(dir_, 12);
  StreamServer server(dir_.path());
  server.stallAfter(3);
  const auto item = open(MediaItem::stream(server.origin() + "/tok/manifest.m3u8", server.origin()));
  engine_->play();
  clock_->advance(10);
  ASSERT_TRUE(waitFor([&] { return log_.count("failedToPlayToEnd") == 1; }, 10s));
  EXPECT_EQ(log_.lastItemOf("failedToPlayToEnd"), item);
  // The position waited at the last picture shown instead of running on with
  // the clock.
  const auto last = sink_->frames().back().frame;
  EXPECT_LT(last->seconds, 9);
  EXPECT_NEAR(engine_->currentTime(), last->seconds + last->duration, 1e-6);

  // A fresh item stuck in its read: tearing the engine down must not wait for
  // the upstream.
  PlaybackOptions patient;
  patient.clock = clock_;
  patient.streamReadTimeout = std::chrono::hours(1);
  auto engine = std::make_unique<PlaybackEngine>(sink_, PlaybackEvents{}, patient);
  engine->replaceCurrentItem(MediaItem::stream(server.origin() + "/tok/manifest.m3u8", server.origin()));
  engine->play();
  engine->seek(MediaTime::fromSeconds(10.52, 600), MediaTime::zero(), MediaTime::zero());
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  engine.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace vantorel::media::playback
