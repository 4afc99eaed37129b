#pragma once

// The playback engine's sound on the system's default device, through Qt's
// QAudioSink.

#include <QAudioDevice>
#include <QAudioFormat>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/playback/playback_engine.h"

class QAudioSink;

namespace vantorel::app {

// The engine's format for a device's preferred one: its rate and channels, and
// its sample type where the engine writes that type (float otherwise).
media::playback::AudioFormat audioFormatFor(const QAudioFormat& preferred);
QAudioFormat qtAudioFormatOf(const media::playback::AudioFormat& format);

// A device's sink pulling from a buffer of about a quarter second that the
// engine's writes fill. When the engine has nothing the device plays silence,
// so its clock, the frames it has taken, runs exactly while it plays. Made and
// destroyed on a thread with an event loop (the GUI thread); the engine calls
// it from its own threads.
class QtAudioOutput final : public media::playback::AudioOutput {
 public:
  // Throws std::runtime_error when the device takes no format of ours or does
  // not start.
  explicit QtAudioOutput(const QAudioDevice& device);
  ~QtAudioOutput() override;
  QtAudioOutput(const QtAudioOutput&) = delete;
  QtAudioOutput& operator=(const QtAudioOutput&) = delete;

  media::playback::AudioFormat format() const override { return format_; }
  void write(const std::uint8_t* data, std::size_t frames) override;
  void flush() override;
  void setPlaying(bool playing) override;
  const media::playback::PlaybackClock* clock() const override;

 private:
  struct Shared;
  class Source;
  class PlayedClock;

  media::playback::AudioFormat format_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<PlayedClock> clock_;
  std::unique_ptr<Source> source_;
  std::unique_ptr<QAudioSink> sink_;  // last: it stops pulling first
};

// The output for `device`; where there is none or it does not start, a null
// output and one line saying why (empty `printLine`: standard output).
std::shared_ptr<media::playback::AudioOutput> makeAudioOutput(
    const QAudioDevice& device, const std::function<void(const std::string&)>& printLine = {});

// makeAudioOutput for the system's default output device, looked up now (on the
// GUI thread).
std::shared_ptr<media::playback::AudioOutput> defaultDeviceAudioOutput(
    const std::function<void(const std::string&)>& printLine = {});

}  // namespace vantorel::app
