/*
 * Feeds sound to a Qt audio sink through a byte buffer that both sides share under one mutex.
 * Engine threads append in write(), which blocks while the buffer is full; the sink pulls through
 * Source::readData(), which fills any shortfall with silence and counts the frames handed over.
 * PlayedClock turns that count into seconds. A flush or the destructor wakes blocked writers,
 * which drop what they had left. The factories at the end fall back to a null output.
 */
#include "app/media/qt_audio_output.h"

#include <QAudioSink>
#include <QMediaDevices>
#include <QIODevice>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace vantorel::app {

using media::playback::AudioFormat;

// A rate or channel count that Qt reports as zero or less keeps AudioFormat's own default. Float
// and unknown sample types both become f32, so the constructor still has to ask whether the device
// supports the result.
AudioFormat audioFormatFor(const QAudioFormat& preferred) {
  AudioFormat format;
  if (preferred.sampleRate() > 0) format.sampleRate = preferred.sampleRate();
  if (preferred.channelCount() > 0) format.channels = preferred.channelCount();
  switch (preferred.sampleFormat()) {
    case QAudioFormat::UInt8:
      format.sample = AudioFormat::Sample::u8;
      break;
    case QAudioFormat::Int16:
      format.sample = AudioFormat::Sample::s16;
      break;
    case QAudioFormat::Int32:
      format.sample = AudioFormat::Sample::s32;
      break;
    default:
      format.sample = AudioFormat::Sample::f32;
      break;
  }
  return format;
}

QAudioFormat qtAudioFormatOf(const AudioFormat& format) {
  QAudioFormat out;
  out.setSampleRate(format.sampleRate);
  out.setChannelCount(format.channels);
  switch (format.sample) {
    case AudioFormat::Sample::u8:
      out.setSampleFormat(QAudioFormat::UInt8);
      break;
    case AudioFormat::Sample::s16:
      out.setSampleFormat(QAudioFormat::Int16);
      break;
    case AudioFormat::Sample::s32:
      out.setSampleFormat(QAudioFormat::Int32);
      break;
    case AudioFormat::Sample::f32:
      out.setSampleFormat(QAudioFormat::Float);
      break;
  }
  return out;
}

// What the engine's writers and the device's reads share.
struct QtAudioOutput::Shared {
  std::mutex mutex;
  std::condition_variable room;
  std::deque<std::uint8_t> bytes;
  std::size_t capacity = 0;  // bytes, whole frames
  std::size_t frameBytes = 1;
  std::uint8_t silence = 0;
  std::uint64_t generation = 0;  // one more at each flush
  bool closed = false;
  // Atomic so that the clock reads it without taking the mutex. It counts silence as well as
  // sound, and a flush leaves it alone, so the clock doesn't jump back.
  std::atomic<std::uint64_t> playedFrames{0};
};

// The device's pull side: whatever is buffered, then silence.
class QtAudioOutput::Source final : public QIODevice {
 public:
  explicit Source(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }
  // Reports a full buffer even when it is empty, so the sink keeps asking and readData() can
  // answer with silence.
  qint64 bytesAvailable() const override { return shared_->capacity + QIODevice::bytesAvailable(); }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    Shared& s = *shared_;
    // Rounds down to whole frames so channels stay aligned: with 8-byte frames a request for 1003
    // bytes becomes 1000. A negative size counts as zero.
    const std::size_t wanted = static_cast<std::size_t>(std::max<qint64>(maxSize, 0)) / s.frameBytes * s.frameBytes;
    std::size_t taken = 0;
    {
      std::lock_guard lock(s.mutex);
      taken = std::min(wanted, s.bytes.size());
      std::copy_n(s.bytes.begin(), taken, data);
      s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    s.room.notify_all();
    // If 1000 bytes are wanted and 600 are buffered, the last 400 are silence, yet all 125 frames
    // of 8 bytes count as played.
    std::memset(data + taken, s.silence, wanted - taken);
    s.playedFrames += wanted / s.frameBytes;
    return static_cast<qint64>(wanted);
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<Shared> shared_;
};

class QtAudioOutput::PlayedClock final : public media::playback::PlaybackClock {
 public:
  PlayedClock(std::shared_ptr<Shared> shared, int rate) : shared_(std::move(shared)), rate_(rate) {}
  double now() const override { return static_cast<double>(shared_->playedFrames.load()) / rate_; }

 private:
  std::shared_ptr<Shared> shared_;
  int rate_;
};

QtAudioOutput::QtAudioOutput(const QAudioDevice& device) : shared_(std::make_shared<Shared>()) {
  if (device.isNull()) throw std::runtime_error("no device");
  format_ = audioFormatFor(device.preferredFormat());
  const QAudioFormat qtFormat = qtAudioFormatOf(format_);
  if (!device.isFormatSupported(qtFormat)) throw std::runtime_error("the device takes none of our formats");
  // readData() reads frameBytes and silence outside the lock, so they must be final before the
  // sink starts pulling.
  shared_->frameBytes = static_cast<std::size_t>(format_.bytesPerFrame());
  // A quarter second in whole frames: at 48000 Hz with 8-byte frames, 12000 frames or 96000 bytes.
  // Dividing before multiplying keeps the capacity a multiple of the frame size.
  shared_->capacity = static_cast<std::size_t>(format_.sampleRate / 4) * shared_->frameBytes;
  shared_->silence = format_.silenceByte();
  clock_ = std::make_unique<PlayedClock>(shared_, format_.sampleRate);
  source_ = std::make_unique<Source>(shared_);
  sink_ = std::make_unique<QAudioSink>(device, qtFormat);
  sink_->start(source_.get());
  if (sink_->error() != QAudio::NoError) throw std::runtime_error("the device does not start");
  sink_->suspend();  // until the engine plays
}

QtAudioOutput::~QtAudioOutput() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->room.notify_all();
  sink_->stop();
}

void QtAudioOutput::write(const std::uint8_t* data, std::size_t frames) {
  Shared& s = *shared_;
  std::size_t left = frames * s.frameBytes;
  std::unique_lock lock(s.mutex);
  // Remembering the generation lets a write that was blocked across a flush notice it, even though
  // the flush also made room; without it, old sound would land in the emptied buffer.
  const std::uint64_t generation = s.generation;
  while (left > 0) {
    s.room.wait(lock, [&] { return s.closed || s.generation != generation || s.bytes.size() < s.capacity; });
    if (s.closed || s.generation != generation) return;
    // Takes what fits and loops for the rest: with 6000 bytes free, a 10000-byte write stores
    // 6000, then waits for room for the other 4000.
    const std::size_t n = std::min(left, s.capacity - s.bytes.size());
    s.bytes.insert(s.bytes.end(), data, data + n);
    data += n;
    left -= n;
  }
}

void QtAudioOutput::flush() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->bytes.clear();
    ++shared_->generation;
  }
  shared_->room.notify_all();
}

// The state is checked when the queued call runs, not when it is posted, so a repeated call
// changes nothing. With the sink as context object, Qt drops a call still pending when the sink is
// destroyed.
void QtAudioOutput::setPlaying(bool playing) {
  // The sink belongs to its own thread; the engine's calls come from others.
  QMetaObject::invokeMethod(
      sink_.get(),
      [sink = sink_.get(), playing] {
        if (playing && sink->state() == QAudio::SuspendedState) sink->resume();
        if (!playing && sink->state() != QAudio::SuspendedState) sink->suspend();
      },
      Qt::QueuedConnection);
}

const media::playback::PlaybackClock* QtAudioOutput::clock() const { return clock_.get(); }

std::shared_ptr<media::playback::AudioOutput> makeAudioOutput(const QAudioDevice& device,
                                                              const std::function<void(const std::string&)>& printLine) {
  auto say = [&](const std::string& line) {
    if (printLine)
      printLine(line);
    else
      std::cout << line << std::endl;
  };
  if (device.isNull()) {
    say("[Playback] no audio output device; playing without sound");
    return std::make_shared<media::playback::NullAudioOutput>();
  }
  try {
    return std::make_shared<QtAudioOutput>(device);
  } catch (const std::exception& e) {
    say("[Playback] audio output \"" + device.description().toStdString() + "\" unavailable (" + e.what() +
        "); playing without sound");
    return std::make_shared<media::playback::NullAudioOutput>();
  }
}

std::shared_ptr<media::playback::AudioOutput> defaultDeviceAudioOutput(
    const std::function<void(const std::string&)>& printLine) {
  return makeAudioOutput(QMediaDevices::defaultAudioOutput(), printLine);
}

}  // namespace vantorel::app
