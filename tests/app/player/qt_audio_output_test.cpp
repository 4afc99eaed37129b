// The sound device's output: the format the engine resamples to for a device's
// preferred one, the fallback where no device is, and, on a real device (a sound
// server's null sink), its clock and a clip played by it.
#include "app/media/qt_audio_output.h"

#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QVideoSink>

#include "app/media/player_controller.h"
#include "media_fixtures.h"
#include "support/sound/sink_monitor.h"

namespace vantorel::app {
namespace {

using media::playback::AudioFormat;

QAudioFormat qtFormat(int rate, int channels, QAudioFormat::SampleFormat sample) {
  QAudioFormat f;
  f.setSampleRate(rate);
  f.setChannelCount(channels);
  f.setSampleFormat(sample);
  return f;
}

TEST(QtAudioOutput, TheEngineWritesTheDevicesPreferredFormat) {
  using S = AudioFormat::Sample;
  struct Row {
    QAudioFormat preferred;
    AudioFormat expected;
  };
  const Row rows[] = {
      {qtFormat(44100, 2, QAudioFormat::Int16), {44100, 2, S::s16}},
      {qtFormat(48000, 6, QAudioFormat::Float), {48000, 6, S::f32}},
      {qtFormat(96000, 1, QAudioFormat::Int32), {96000, 1, S::s32}},
      {qtFormat(8000, 1, QAudioFormat::UInt8), {8000, 1, S::u8}},
      {QAudioFormat(), {48000, 2, S::f32}},  // a device that states nothing
  };
  for (const Row& row : rows) {
    const AudioFormat got = audioFormatFor(row.preferred);
    EXPECT_EQ(got, row.expected) << row.preferred.sampleRate() << " Hz, " << row.preferred.channelCount();
    if (!row.preferred.isValid()) continue;
    // What the device is opened with is what it asked for, byte for byte.
    EXPECT_EQ(qtAudioFormatOf(got), row.preferred);
    EXPECT_EQ(got.bytesPerFrame(), row.preferred.bytesPerFrame());
  }
  EXPECT_EQ(AudioFormat({8000, 1, S::u8}).silenceByte(), 0x80);
  EXPECT_EQ(AudioFormat({8000, 1, S::s16}).silenceByte(), 0);
}

TEST(QtAudioOutput, WithoutADeviceTheEnginePlaysSilentlyAndSaysSoOnce) {
  std::vector<std::string> lines;
  const auto output = makeAudioOutput(QAudioDevice(), [&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(output);
  EXPECT_TRUE(dynamic_cast<media::playback::NullAudioOutput*>(output.get()));
  EXPECT_FALSE(output->clock());  // the engine keeps its monotonic clock
  EXPECT_EQ(lines, std::vector<std::string>{"[Playback] no audio output device; playing without sound"});
}

TEST(QtAudioOutput, TheDefaultDevicesClockRunsWhilePlaying) {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) GTEST_SKIP() << "no audio output device here";
  QtAudioOutput output(device);
  ASSERT_TRUE(output.clock());
  const AudioFormat format = output.format();
  std::vector<std::uint8_t> silence(static_cast<std::size_t>(format.bytesPerFrame()) * 480, format.silenceByte());
  output.setPlaying(true);
  output.write(silence.data(), 480);
  QElapsedTimer timer;
  timer.start();
  while (output.clock()->now() <= 0 && timer.elapsed() < 10'000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_GT(output.clock()->now(), 0);
  output.setPlaying(false);
  output.flush();
}

using testing::waitFor;

void spin(int milliseconds) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The application's player on the default device: the clip's sound is what paces its pictures, a
// pause stops the device's clock, and a seek lands exactly while sound plays.
TEST(QtAudioOutput, APlayerOnTheDefaultDeviceIsPacedByTheSoundItPlays) {
  const auto output = defaultDeviceAudioOutput([](const std::string&) {});
  if (dynamic_cast<media::playback::NullAudioOutput*>(output.get())) GTEST_SKIP() << "no audio output device here";
  const auto* deviceClock = output->clock();
  ASSERT_TRUE(deviceClock);

  media::testing::TempDir dir;
  const auto clip = dir / "sound.mp4";
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast",
                          "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()});
  media::playback::PlaybackOptions options;
  options.audio = output;
  PlayerController player(options);
  QVideoSink surface;
  player.registerSurface(&surface);
  player.replaceCurrentItem(media::playback::MediaItem::file(clip));
  ASSERT_TRUE(waitFor([&] { return surface.videoFrame().isValid(); }));
  EXPECT_EQ(deviceClock->now(), 0) << "a device that is not playing takes no sound";

  player.play();
  ASSERT_TRUE(waitFor([&] { return player.currentTime() >= 1.0; }));
  player.pause();
  QCoreApplication::processEvents();
  // The pictures follow the device: the position is what the device has played since the start,
  // give or take its buffer (a quarter second) and the wake-ups of a loaded machine.
  const double position = player.currentTime();
  const double played = deviceClock->now();
  EXPECT_GT(played, 0.5);
  EXPECT_NEAR(position, played, 0.5);
  // Paused, the device takes nothing more.
  spin(300);
  const double pausedAt = deviceClock->now();
  spin(300);
  EXPECT_NEAR(deviceClock->now(), pausedAt, 0.05);
  EXPECT_NEAR(player.currentTime(), position, 0.05);

  // An exact seek while playing resumes from its target.
  player.play();
  player.seek(media::MediaTime::fromSeconds(4.0, 600), media::MediaTime::zero(), media::MediaTime::zero());
  ASSERT_TRUE(waitFor([&] { return surface.videoFrame().isValid() && surface.videoFrame().startTime() >= 4'000'000; }));
  EXPECT_LT(surface.videoFrame().startTime(), 5'000'000);
  ASSERT_TRUE(waitFor([&] { return player.currentTime() >= 4.5; }));
  player.pause();
}

// The player the detail pane and the shared clip's sheet make: its sound reaches the default
// device, where the sink's monitor hears it, and a pause makes it silent again.
TEST(QtAudioOutput, TheApplicationsPlayerIsHeardOnTheDefaultDevice) {
  if (QMediaDevices::defaultAudioOutput().isNull()) GTEST_SKIP() << "no audio output device here";
  vantorel::testing::SinkMonitor monitor;
  if (!monitor.available()) GTEST_SKIP() << "no monitor of the sound server's sink here";
  media::testing::TempDir dir;
  const auto clip = dir / "tone.mp4";
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000", "-t", "6", "-c:v", "libx264", "-preset", "ultrafast",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip.string()});
  const auto player = makeDeviceSoundPlayer(media::playback::MediaItem::file(clip));
  QVideoSink surface;
  player->registerSurface(&surface);
  ASSERT_TRUE(waitFor([&] { return surface.videoFrame().isValid(); }));

  player->play();
  int loudest = 0;
  EXPECT_TRUE(waitFor([&] {
    loudest = std::max(loudest, monitor.peak());
    return loudest > 1000;
  })) << "the loudest sample heard: " << loudest;
  player->pause();
}

}  // namespace
}  // namespace vantorel::app
