// The sound device's output: the format the engine resamples to for a device's
// preferred one, the fallback where no device is, and, where one is, its clock.
#include "app/media/qt_audio_output.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>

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

}  // namespace
}  // namespace vantorel::app
