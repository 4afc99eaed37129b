#pragma once

// Plays one media item at a time on FFmpeg: a demux thread feeds bounded packet
// queues, a video decoder converts pictures to NV12 into a bounded frame queue,
// an audio decoder resamples into the audio output, and a presenter hands each
// picture to the video sink when the clock reaches it. No Qt here; the
// application's controller adapts the sink and the events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/media_error.h"
#include "platform/media/media_time.h"

namespace vantorel::media::playback {

// What is played: a local file, or a stream URL served by a loopback bridge.
// Compared by identity (the pointer, or `id`): a replacement with the same
// source is another item.
class MediaItem {
 public:
  enum class Kind { file, stream };

  static std::shared_ptr<const MediaItem> file(std::filesystem::path path);
  // `url` must lie under `origin` ("http://127.0.0.1:<port>"); every file the
  // stream names is checked against it too.
  static std::shared_ptr<const MediaItem> stream(std::string url, std::string origin);

  Kind kind() const { return kind_; }
  // Never log it for a stream: a bridge URL carries the session's path token.
  const std::string& source() const { return source_; }
  const std::string& origin() const { return origin_; }
  std::uint64_t id() const { return id_; }

  MediaItem(Kind kind, std::string source, std::string origin);

 private:
  Kind kind_;
  std::string source_;
  std::string origin_;
  std::uint64_t id_;
};
using MediaItemPtr = std::shared_ptr<const MediaItem>;

// Seconds on a timeline that runs while playing.
class PlaybackClock {
 public:
  virtual ~PlaybackClock();
  virtual double now() const = 0;
};

class MonotonicClock final : public PlaybackClock {
 public:
  double now() const override;
};

// Moves only when told; for tests.
class ManualClock final : public PlaybackClock {
 public:
  double now() const override { return seconds_.load(); }
  void set(double seconds) { seconds_.store(seconds); }
  void advance(double seconds) { seconds_.store(seconds_.load() + seconds); }

 private:
  std::atomic<double> seconds_{0};
};

// One picture in NV12: a full-size luma plane and a half-size interleaved
// chroma plane.
struct VideoFrame {
  int width = 0;
  int height = 0;
  double seconds = 0;                // presentation time
  double duration = 0;               // until the next picture, as the stream says
  std::vector<std::uint8_t> luma;    // width × height, stride = width
  std::vector<std::uint8_t> chroma;  // (width+1)/2 × 2 bytes per row, (height+1)/2 rows
  int chromaStride() const { return (width + 1) / 2 * 2; }
};

class VideoSink {
 public:
  virtual ~VideoSink();
  // Called on the presenter thread, in presentation order.
  virtual void present(std::shared_ptr<const VideoFrame> frame) = 0;
};

// Interleaved samples as a device takes them; the engine resamples to it.
struct AudioFormat {
  enum class Sample { u8, s16, s32, f32 };
  int sampleRate = 48000;
  int channels = 2;
  Sample sample = Sample::f32;

  int bytesPerSample() const;
  int bytesPerFrame() const { return bytesPerSample() * channels; }
  // The byte pattern of silence (unsigned 8-bit is centred at 128).
  std::uint8_t silenceByte() const { return sample == Sample::u8 ? 0x80 : 0; }
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

class AudioOutput {
 public:
  virtual ~AudioOutput();
  virtual AudioFormat format() const = 0;
  // `frames` interleaved frames of format(); may block while the device's
  // buffer is full, until flush() or setPlaying(false).
  virtual void write(const std::uint8_t* data, std::size_t frames) = 0;
  // Drops what is buffered and ends a blocked write (its rest dropped too).
  virtual void flush() {}
  // Whether the device should be playing: a paused player's device stops.
  virtual void setPlaying(bool) {}
  // The device's own clock, when it has one; the engine then times pictures by
  // it.
  virtual const PlaybackClock* clock() const { return nullptr; }
};

// Where no audio device is (CI): takes every sample and drops it.
class NullAudioOutput final : public AudioOutput {
 public:
  AudioFormat format() const override { return {}; }
  void write(const std::uint8_t*, std::size_t frames) override { written_ += frames; }
  std::size_t framesWritten() const { return written_.load(); }

 private:
  std::atomic<std::size_t> written_{0};
};

// Events, called on engine threads; the receiver moves them to its own thread
// and never calls the engine from inside one (a replacement waits for those
// threads).
struct PlaybackEvents {
  std::function<void(const MediaItemPtr&)> ready;
  std::function<void(const MediaItemPtr&, MediaTime target)> seekCompleted;
  std::function<void(const MediaItemPtr&)> playedToEnd;
  std::function<void(const MediaItemPtr&, const MediaError&)> failedToPlayToEnd;
};

struct PlaybackOptions {
  std::shared_ptr<const PlaybackClock> clock;           // none: the audio output's, else monotonic
  std::shared_ptr<AudioOutput> audio;                   // none: a null output
  std::chrono::milliseconds streamReadTimeout{10'000};  // a stalled stream read fails after it
  std::size_t maxQueuedPackets = 64;
  std::size_t maxQueuedFrames = 4;
};

class PlaybackEngine {
 public:
  PlaybackEngine(std::shared_ptr<VideoSink> sink, PlaybackEvents events, PlaybackOptions options = {});
  // Ends the current item's threads; a stalled read is interrupted.
  ~PlaybackEngine();
  PlaybackEngine(const PlaybackEngine&) = delete;
  PlaybackEngine& operator=(const PlaybackEngine&) = delete;

  // Ends the current item and opens `item` (on the demux thread); none stops
  // playing anything. The play/pause and mute wishes carry over.
  void replaceCurrentItem(MediaItemPtr item);
  MediaItemPtr currentItem() const;

  void play();
  void pause();
  bool isPlaying() const;
  void setMuted(bool muted);
  bool isMuted() const;

  // Shows the frame at `t` within the tolerances; zero tolerances decode from
  // the key frame before `t` and show exactly the frame on screen at `t`. A
  // newer seek (or replacement) supersedes this one: none of its frames shows
  // after that.
  void seek(MediaTime t, MediaTime toleranceBefore, MediaTime toleranceAfter);
  // The playback position in seconds.
  double currentTime() const;

 private:
  class Pipeline;
  std::shared_ptr<VideoSink> sink_;
  PlaybackEvents events_;
  PlaybackOptions options_;

  mutable std::mutex mutex_;
  MediaItemPtr item_;
  std::unique_ptr<Pipeline> pipeline_;
  bool playing_ = false;
  std::atomic<bool> muted_{false};
};

}  // namespace vantorel::media::playback
