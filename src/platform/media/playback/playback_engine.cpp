#include "platform/media/playback/playback_engine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/media/ffmpeg_input.h"
#include "platform/media/ffmpeg_raii.h"
#include "platform/media/playback/stream_playlist.h"

namespace vantorel::media::playback {

namespace {

using namespace ffmpeg;
using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> nextItemId{1};

// A stream's nested files (variant playlists, segments) may come from the
// item's origin only.
bool underOrigin(const std::string& url, const std::string& origin) {
  return !origin.empty() && url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 &&
         url[origin.size()] == '/';
}

// A playlist handed to the HLS demuxer from memory.
struct MemoryInput {
  std::string text;
  std::size_t at = 0;
  static int read(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<MemoryInput*>(opaque);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), self->text.size() - self->at);
    if (n == 0) return AVERROR_EOF;
    std::copy_n(self->text.data() + self->at, n, buf);
    self->at += n;
    return static_cast<int>(n);
  }
};
struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;

constexpr std::size_t kMaxPlaylistBytes = 4 << 20;

struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// A queue of bounded length whose waits end when it is aborted; `clear` makes
// room at once.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  bool push(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || items_.size() < capacity_; });
    if (aborted_) return false;
    items_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || !items_.empty(); });
    if (aborted_) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return value;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    changed_.notify_all();
  }
  void abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  const std::size_t capacity_;
  bool aborted_ = false;
};

struct SeekRequest {
  std::uint64_t serial = 0;
  MediaTime target;
  MediaTime before;
  MediaTime after;
};

enum class Mark { data, flush, end };

struct PacketItem {
  Mark mark = Mark::data;
  std::uint64_t serial = 0;
  PacketPtr packet;
  std::optional<SeekRequest> seek;  // on a flush mark after a seek
};

struct FrameItem {
  Mark mark = Mark::data;  // data or end
  std::uint64_t serial = 0;
  std::shared_ptr<const VideoFrame> frame;
  double endSeconds = 0;                 // on the end mark: where the last picture ends
  std::optional<SeekRequest> completes;  // the first picture after a seek
  bool first = false;                    // the first picture after opening or a seek
};

// Whether ts (in tb) lies at or before the request's time, exactly in
// rationals.
bool atOrBefore(int64_t ts, AVRational tb, const MediaTime& t) {
  return av_compare_ts(ts, tb, t.value, AVRational{1, t.timescale}) <= 0;
}

MediaTime shifted(const MediaTime& t, double seconds) { return MediaTime::fromSeconds(t.seconds() + seconds, 600000); }

AVSampleFormat sampleFormatOf(AudioFormat::Sample sample) {
  switch (sample) {
    case AudioFormat::Sample::u8:
      return AV_SAMPLE_FMT_U8;
    case AudioFormat::Sample::s16:
      return AV_SAMPLE_FMT_S16;
    case AudioFormat::Sample::s32:
      return AV_SAMPLE_FMT_S32;
    case AudioFormat::Sample::f32:
      break;
  }
  return AV_SAMPLE_FMT_FLT;
}

}  // namespace

MediaItem::MediaItem(Kind kind, std::string source, std::string origin)
    : kind_(kind), source_(std::move(source)), origin_(std::move(origin)), id_(nextItemId.fetch_add(1)) {}

std::shared_ptr<const MediaItem> MediaItem::file(std::filesystem::path path) {
  return std::make_shared<const MediaItem>(Kind::file, path.string(), std::string());
}

std::shared_ptr<const MediaItem> MediaItem::stream(std::string url, std::string origin) {
  return std::make_shared<const MediaItem>(Kind::stream, std::move(url), std::move(origin));
}

int AudioFormat::bytesPerSample() const { return av_get_bytes_per_sample(sampleFormatOf(sample)); }

PlaybackClock::~PlaybackClock() = default;
VideoSink::~VideoSink() = default;
AudioOutput::~AudioOutput() = default;

double MonotonicClock::now() const { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Everything of one item: its input, decoders and threads. Built and torn down
// by the engine under its mutex; the threads only read the shared settings
// through atomics and the state mutex.
class PlaybackEngine::Pipeline {
 public:
  Pipeline(MediaItemPtr item, std::shared_ptr<VideoSink> sink, const PlaybackEvents& events,
           const PlaybackOptions& options, const std::atomic<bool>& muted, bool playing)
      : item_(std::move(item)),
        sink_(std::move(sink)),
        events_(events),
        options_(options),
        muted_(muted),
        videoPackets_(options.maxQueuedPackets),
        audioPackets_(options.maxQueuedPackets),
        frames_(options.maxQueuedFrames),
        playing_(playing) {
    clock_ = options_.clock;
    if (!clock_) {
      if (const PlaybackClock* device = options_.audio->clock())
        clock_ = std::shared_ptr<const PlaybackClock>(options_.audio, device);
      else
        clock_ = std::make_shared<MonotonicClock>();
    }
    anchorClock_ = clock_->now();
    options_.audio->setPlaying(playing_);
    demux_ = std::thread([this] { demuxLoop(); });
    video_ = std::thread([this] { videoLoop(); });
    audio_ = std::thread([this] { audioLoop(); });
    presenter_ = std::thread([this] { presentLoop(); });
  }

  ~Pipeline() {
    aborted_.store(true);
    videoPackets_.abort();
    audioPackets_.abort();
    frames_.abort();
    {
      std::lock_guard lock(state_);
      wake_.notify_all();
    }
    options_.audio->flush();  // ends a write blocked on a full device
    for (std::thread* t : {&demux_, &video_, &audio_, &presenter_})
      if (t->joinable()) t->join();
  }

  void setPlaying(bool playing) {
    std::lock_guard lock(state_);
    if (playing == playing_) return;
    if (playing && atEnd_) {
      // Playing again from the end starts over.
      requestSeekLocked(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
    }
    anchorPosition_ = positionLocked();
    anchorClock_ = clock_->now();
    playing_ = playing;
    options_.audio->setPlaying(playing);
    wake_.notify_all();
  }

  void seek(MediaTime t, MediaTime before, MediaTime after) {
    std::lock_guard lock(state_);
    requestSeekLocked(t, before, after);
  }

  // While a stalled stream keeps pictures from coming, the position waits at
  // the last one shown, as a platform player's does while it buffers: that is
  // where a recovery resumes.
  double position() const {
    std::lock_guard lock(state_);
    const double running = positionLocked();
    return playing_ && !atEnd_ ? std::min(running, shownUntil_) : running;
  }
  bool isPlaying() const {
    std::lock_guard lock(state_);
    return playing_;
  }

 private:
  // Holding state_: the newest request replaces any older one, and none of the
  // older frames can reach the sink once this returns (the presenter checks the
  // serial under state_).
  void requestSeekLocked(MediaTime t, MediaTime before, MediaTime after) {
    if (!t.isNumeric()) return;
    const std::uint64_t serial = serial_.fetch_add(1) + 1;
    pendingSeek_ = SeekRequest{serial, t, before, after};
    atEnd_ = false;
    anchorPosition_ = std::max(0.0, t.seconds());
    shownUntil_ = anchorPosition_;
    anchorClock_ = clock_->now();
    videoPackets_.clear();
    audioPackets_.clear();
    frames_.clear();
    options_.audio->flush();  // the old position's sound, and a write blocked on it
    wake_.notify_all();
  }

  double positionLocked() const {
    if (!playing_ || atEnd_) return anchorPosition_;
    return anchorPosition_ + std::max(0.0, clock_->now() - anchorClock_);
  }

  static int interrupted(void* opaque) {
    auto* self = static_cast<Pipeline*>(opaque);
    if (self->aborted_.load()) return 1;
    if (self->item_->kind() != MediaItem::Kind::stream) return 0;
    const auto started = self->readStarted_.load();
    return started != Clock::time_point{} && Clock::now() - started > self->options_.streamReadTimeout ? 1 : 0;
  }

  static int checkedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* self = static_cast<Pipeline*>(s->opaque);
    if (!url || !underOrigin(url, self->item_->origin())) return AVERROR(EPERM);
    return self->defaultOpen_(s, pb, url, flags, options);
  }

  static MediaError cannotOpen(const std::string& why) {
    return MediaError(MediaError::Code::cannotOpen, "Cannot Open: " + why + " (-11829)");
  }

  // A playlist of the stream, read under the same origin and protocol rules as
  // its segments.
  std::string fetchText(const std::string& url) {
    if (!underOrigin(url, item_->origin())) throw cannotOpen("the stream is not served by its bridge");
    AVIOContext* io = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "http,tcp", 0);
    const AVIOInterruptCB interrupt{&Pipeline::interrupted, this};
    readStarted_.store(Clock::now());
    const int rc = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, &opts);
    av_dict_free(&opts);
    std::string text;
    if (rc >= 0) {
      uint8_t buf[16384];
      for (;;) {
        const int n = avio_read(io, buf, sizeof buf);
        if (n <= 0) break;
        text.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        if (text.size() > kMaxPlaylistBytes) break;
      }
      avio_closep(&io);
    }
    readStarted_.store({});
    if (rc < 0) throw cannotOpen(errorText(rc));
    if (text.size() > kMaxPlaylistBytes) throw cannotOpen("the playlist is too long");
    return text;
  }

  StreamPlaylist fetchPlaylist(const std::string& url) {
    try {
      return parseStreamPlaylist(fetchText(url), url);
    } catch (const std::invalid_argument& e) {
      throw cannotOpen(std::string("the playlist is malformed: ") + e.what());
    }
  }

  // Opens the stream from segment `first`: FFmpeg 5.1's HLS demuxer cannot seek
  // inside fragmented MP4 segments, so each seek starts a fresh demuxer at the
  // segment that holds it.
  void openStreamFrom(std::size_t first) {
    input_.reset();
    playlistIo_.reset();
    playlistText_ = std::make_unique<MemoryInput>(MemoryInput{playlist_.textFrom(first), 0});
    auto* buffer = static_cast<uint8_t*>(av_malloc(4096));
    if (!buffer) throw std::bad_alloc();
    playlistIo_.reset(avio_alloc_context(buffer, 4096, 0, playlistText_.get(), &MemoryInput::read, nullptr, nullptr));
    if (!playlistIo_) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) throw std::bad_alloc();
    raw->pb = playlistIo_.get();
    raw->interrupt_callback = {&Pipeline::interrupted, this};
    raw->opaque = this;
    defaultOpen_ = raw->io_open;
    raw->io_open = &Pipeline::checkedOpen;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "http,tcp", 0);
    av_dict_set(&opts, "format_whitelist", "hls,mov,mpegts", 0);
    readStarted_.store(Clock::now());
    const int rc = avformat_open_input(&raw, playlistURL_.c_str(), av_find_input_format("hls"), &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      readStarted_.store({});
      throw cannotOpen(errorText(rc));
    }
    input_.reset(raw);
    const int probe = avformat_find_stream_info(input_.get(), nullptr);
    readStarted_.store({});
    if (probe < 0) throw cannotOpen(errorText(probe));
  }

  void openInput() {
    if (item_->kind() == MediaItem::Kind::file) {
      input_ = openLibraryClip(item_->source());
      input_->interrupt_callback = {&Pipeline::interrupted, this};
      return;
    }
    routeLogsToLogger();
    playlistURL_ = item_->source();
    playlist_ = fetchPlaylist(playlistURL_);
    if (playlist_.master) {
      playlistURL_ = playlist_.firstVariant;
      playlist_ = fetchPlaylist(playlistURL_);
      if (playlist_.master) throw cannotOpen("a variant is itself a master playlist");
    }
    if (playlist_.segments.empty()) throw cannotOpen("the playlist has no segments");
    openStreamFrom(0);
  }

  CodecContextPtr openDecoder(int index) {
    const AVStream* s = input_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    if (!codec) throw MediaError(MediaError::Code::cannotOpen, "Cannot Open: no decoder (-11829)");
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    if (avcodec_parameters_to_context(c.get(), s->codecpar) < 0)
      throw MediaError(MediaError::Code::cannotOpen, "Cannot Open: bad codec parameters (-11829)");
    c->pkt_timebase = s->time_base;
    c->thread_count = 0;
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
      throw MediaError(MediaError::Code::cannotOpen, "Cannot Open: the decoder does not open (-11829)");
    return c;
  }

  void fail(const MediaError& error) {
    if (failed_.exchange(true) || aborted_.load()) return;
    if (events_.failedToPlayToEnd) events_.failedToPlayToEnd(item_, error);
  }

  // Seeks the input so that the first video packet read lies at or before `t`;
  // a demuxer that drops to the next key frame after the time (HLS does) is
  // asked again from further back.
  void seekInput(const MediaTime& t, std::deque<PacketPtr>& firstPackets) {
    const double target = t.seconds();
    std::size_t segment = playlist_.segmentAt(target);
    double back = 0;
    for (;;) {
      firstPackets.clear();
      if (item_->kind() == MediaItem::Kind::stream) {
        openStreamFrom(segment);
      } else {
        const MediaTime from = shifted(t, startSeconds_ - back);
        const int64_t ts = av_rescale_q(from.value, AVRational{1, from.timescale}, AV_TIME_BASE_Q);
        readStarted_.store(Clock::now());
        avformat_seek_file(input_.get(), -1, INT64_MIN, ts, ts, 0);
        readStarted_.store({});
      }
      const AVStream* vs = input_->streams[videoIndex_];
      bool early = true;
      for (;;) {
        PacketPtr p = newPacket();
        readStarted_.store(Clock::now());
        const int rc = av_read_frame(input_.get(), p.get());
        readStarted_.store({});
        if (rc < 0) return;  // the read loop meets the same end again
        const bool isVideo = p->stream_index == videoIndex_;
        const int64_t pts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        firstPackets.push_back(std::move(p));
        if (!isVideo) continue;
        early = pts == AV_NOPTS_VALUE || atOrBefore(pts, vs->time_base, shifted(t, startSeconds_));
        break;
      }
      if (early) return;
      if (item_->kind() == MediaItem::Kind::stream) {
        if (segment == 0) return;
        --segment;  // a segment that does not start with a key frame
      } else {
        if (target - back <= 0 || back > 600) return;
        back = back == 0 ? 1 : back * 2;
      }
    }
  }

  bool route(PacketPtr p, std::uint64_t serial) {
    if (p->stream_index == videoIndex_) return videoPackets_.push({Mark::data, serial, std::move(p), std::nullopt});
    if (p->stream_index == audioIndex_) return audioPackets_.push({Mark::data, serial, std::move(p), std::nullopt});
    return true;
  }

  void demuxLoop() {
    try {
      openInput();
      videoIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      if (videoIndex_ < 0) videoIndex_ = firstVideoStreamIndex(input_.get());
      if (videoIndex_ < 0) throw MediaError(MediaError::Code::cannotOpen, "Cannot Open: no video track (-11829)");
      audioIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
      for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (static_cast<int>(i) != videoIndex_ && static_cast<int>(i) != audioIndex_)
          input_->streams[i]->discard = AVDISCARD_ALL;
      videoDecoder_ = openDecoder(videoIndex_);
      videoTimeBase_ = input_->streams[videoIndex_]->time_base;
      if (audioIndex_ >= 0) {
        try {
          audioTimeBase_ = input_->streams[audioIndex_]->time_base;
          audioDecoder_ = openDecoder(audioIndex_);
        } catch (const MediaError&) {
          audioIndex_ = -1;  // pictures without sound rather than nothing
        }
      }
      // Item time starts with the first picture (an audio track's priming may
      // start earlier).
      if (const AVStream* vs = input_->streams[videoIndex_]; vs->start_time != AV_NOPTS_VALUE)
        startSeconds_ = static_cast<double>(vs->start_time) * av_q2d(vs->time_base);
      else if (input_->start_time != AV_NOPTS_VALUE)
        startSeconds_ = static_cast<double>(input_->start_time) / AV_TIME_BASE;
      if (item_->kind() == MediaItem::Kind::stream)
        durationSeconds_ = playlist_.ended ? playlist_.duration() : 0;
      else if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0)
        durationSeconds_ = static_cast<double>(input_->duration) / AV_TIME_BASE;
    } catch (const MediaError& e) {
      fail(e);
      return;
    } catch (const std::exception& e) {
      fail(MediaError(MediaError::Code::cannotOpen, std::string("Cannot Open: ") + e.what() + " (-11829)"));
      return;
    }
    opened_.store(true);
    if (events_.ready) events_.ready(item_);
    videoPackets_.push({Mark::flush, 0, nullptr, std::nullopt});
    audioPackets_.push({Mark::flush, 0, nullptr, std::nullopt});

    std::uint64_t serial = 0;
    double lastVideoEnd = 0;
    bool ended = false;
    std::deque<PacketPtr> firstPackets;
    while (!aborted_.load()) {
      std::optional<SeekRequest> seek;
      {
        std::unique_lock lock(state_);
        if (ended && !pendingSeek_) {
          wake_.wait(lock, [&] { return aborted_.load() || pendingSeek_.has_value(); });
          if (aborted_.load()) return;
        }
        seek = std::exchange(pendingSeek_, std::nullopt);
      }
      if (seek) {
        serial = seek->serial;
        ended = false;
        lastVideoEnd = 0;
        try {
          seekInput(seek->target, firstPackets);
        } catch (const MediaError& e) {
          fail(e);
          return;
        }
        if (!videoPackets_.push({Mark::flush, serial, nullptr, seek})) return;
        if (!audioPackets_.push({Mark::flush, serial, nullptr, seek})) return;
      }
      PacketPtr p;
      int rc = 0;
      if (!firstPackets.empty()) {
        p = std::move(firstPackets.front());
        firstPackets.pop_front();
      } else {
        p = newPacket();
        readStarted_.store(Clock::now());
        rc = av_read_frame(input_.get(), p.get());
        readStarted_.store({});
      }
      if (aborted_.load()) return;
      if (rc == AVERROR_EOF) {
        // A container that claims more than the stream delivered was cut short
        // (a truncated file, a stream whose segments stopped).
        if (durationSeconds_ > 0 && lastVideoEnd > 0 && lastVideoEnd + 0.5 < durationSeconds_) {
          fail(MediaError(MediaError::Code::readFailed,
                          "The media ended before its end (" + std::to_string(lastVideoEnd) + " s)."));
          return;
        }
        ended = true;
        if (!videoPackets_.push({Mark::end, serial, nullptr, std::nullopt})) return;
        continue;
      }
      if (rc < 0) {
        fail(MediaError(MediaError::Code::readFailed, "The media could not be read (" + errorText(rc) + ")."));
        return;
      }
      if (p->stream_index == videoIndex_ && p->pts != AV_NOPTS_VALUE)
        lastVideoEnd = std::max(
            lastVideoEnd,
            static_cast<double>(p->pts + std::max<int64_t>(p->duration, 0)) * av_q2d(videoTimeBase_) - startSeconds_);
      if (!route(std::move(p), serial)) return;
    }
  }

  std::shared_ptr<VideoFrame> toNV12(const AVFrame* f) {
    auto out = std::make_shared<VideoFrame>();
    out->width = f->width;
    out->height = f->height;
    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    out->seconds = ts == AV_NOPTS_VALUE ? 0 : static_cast<double>(ts) * av_q2d(videoTimeBase_) - startSeconds_;
    out->luma.resize(static_cast<std::size_t>(f->width) * f->height);
    out->chroma.resize(static_cast<std::size_t>(out->chromaStride()) * ((f->height + 1) / 2));
    scaler_.reset(sws_getCachedContext(scaler_.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                       f->width, f->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) throw MediaError(MediaError::Code::decodeFailed, "The picture could not be converted (-11821)");
    uint8_t* dst[4] = {out->luma.data(), out->chroma.data(), nullptr, nullptr};
    int strides[4] = {f->width, out->chromaStride(), 0, 0};
    sws_scale(scaler_.get(), f->data, f->linesize, 0, f->height, dst, strides);
    return out;
  }

  // The video decoder. After a seek it keeps the latest picture that starts at
  // or before the target and lets it go once the next one starts after it: the
  // picture on screen at the target, whatever lies between the key frame and
  // it.
  void videoLoop() {
    std::uint64_t serial = 0;
    std::optional<SeekRequest> seeking;
    FramePtr frame = newFrame();
    std::shared_ptr<VideoFrame> held;
    bool first = true;
    double lastEnd = 0;
    auto emit = [&](std::shared_ptr<VideoFrame> f) {
      FrameItem item{Mark::data, serial, std::move(f), 0, std::nullopt, first};
      if (first && seeking) item.completes = seeking;
      first = false;
      return frames_.push(std::move(item));
    };
    auto receive = [&]() -> bool {
      for (;;) {
        const int rc = avcodec_receive_frame(videoDecoder_.get(), frame.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
        if (rc < 0) return true;  // a damaged picture is skipped, as players do
        std::shared_ptr<VideoFrame> f;
        try {
          f = toNV12(frame.get());
        } catch (const MediaError& e) {
          fail(e);
          av_frame_unref(frame.get());
          return false;
        }
        const double duration =
            frame->pkt_duration > 0 ? static_cast<double>(frame->pkt_duration) * av_q2d(videoTimeBase_) : 0.04;
        av_frame_unref(frame.get());
        f->duration = duration;
        lastEnd = std::max(lastEnd, f->seconds + duration);
        if (seeking && !(seeking->before.isNumeric() && seeking->before.value > 0)) {
          if (f->seconds <= seeking->target.seconds() + 1e-9) {
            held = std::move(f);
            continue;
          }
          // The next picture starts after the target: the held one is on screen
          // at it (none held: the input landed past the target, and this is the
          // nearest there is).
          if (held && !emit(std::move(held))) return false;
          held.reset();
          seeking.reset();
          if (!emit(std::move(f))) return false;
          continue;
        }
        if (seeking) {
          const double earliest = seeking->target.seconds() - seeking->before.seconds();
          if (f->seconds + 1e-9 < earliest) continue;
          if (!emit(std::move(f))) return false;
          seeking.reset();
          continue;
        }
        if (!emit(std::move(f))) return false;
      }
    };
    while (auto item = videoPackets_.pop()) {
      if (item->mark == Mark::flush) {
        if (item->serial != serial_.load()) continue;
        serial = item->serial;
        avcodec_flush_buffers(videoDecoder_.get());
        seeking = item->seek;
        held.reset();
        first = true;
        lastEnd = 0;
        continue;
      }
      if (item->serial != serial || serial != serial_.load()) continue;
      if (item->mark == Mark::end) {
        avcodec_send_packet(videoDecoder_.get(), nullptr);
        if (!receive()) return;
        if (held && !emit(std::move(held))) return;
        held.reset();
        seeking.reset();
        avcodec_flush_buffers(videoDecoder_.get());
        if (!frames_.push({Mark::end, serial, nullptr, lastEnd, std::nullopt, false})) return;
        continue;
      }
      const int rc = avcodec_send_packet(videoDecoder_.get(), item->packet.get());
      if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
        fail(MediaError(MediaError::Code::decodeFailed, "The video could not be decoded (-11821)"));
        return;
      }
      if (!receive()) return;
    }
  }

  // Decodes and resamples into the output's own format. After a seek, sound
  // that ends before the target is dropped: the pictures before it are not
  // shown either.
  void audioLoop() {
    const AudioFormat format = options_.audio->format();
    const std::size_t frameBytes = static_cast<std::size_t>(std::max(format.bytesPerFrame(), 1));
    FramePtr frame = newFrame();
    SwrPtr resampler;
    std::vector<std::uint8_t> buffer;
    std::uint64_t serial = 0;
    std::optional<double> dropBefore;
    while (auto item = audioPackets_.pop()) {
      if (item->mark == Mark::flush) {
        if (item->serial != serial_.load()) continue;
        serial = item->serial;
        if (audioDecoder_) avcodec_flush_buffers(audioDecoder_.get());
        options_.audio->flush();
        dropBefore.reset();
        if (item->seek) {
          const MediaTime& before = item->seek->before;
          dropBefore = item->seek->target.seconds() - (before.isNumeric() && before.value > 0 ? before.seconds() : 0);
        }
        continue;
      }
      if (!audioDecoder_ || item->serial != serial || serial != serial_.load()) continue;
      if (avcodec_send_packet(audioDecoder_.get(), item->packet.get()) < 0) continue;
      while (avcodec_receive_frame(audioDecoder_.get(), frame.get()) == 0) {
        if (serial != serial_.load()) {  // a seek came: none of this is heard
          av_frame_unref(frame.get());
          continue;
        }
        if (dropBefore) {
          const int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
          const double start = static_cast<double>(ts) * av_q2d(audioTimeBase_) - startSeconds_;
          const double end = start + static_cast<double>(frame->nb_samples) / std::max(frame->sample_rate, 1);
          if (ts != AV_NOPTS_VALUE && end <= *dropBefore + 1e-9) {
            av_frame_unref(frame.get());
            continue;
          }
          dropBefore.reset();
        }
        if (!resampler) {
          AVChannelLayout outLayout;
          av_channel_layout_default(&outLayout, format.channels);
          SwrContext* raw = nullptr;
          if (swr_alloc_set_opts2(&raw, &outLayout, sampleFormatOf(format.sample), format.sampleRate,
                                  &frame->ch_layout, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                  nullptr) < 0 ||
              swr_init(raw) < 0) {
            swr_free(&raw);
            av_frame_unref(frame.get());
            break;
          }
          resampler.reset(raw);
        }
        const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        buffer.resize(static_cast<std::size_t>(std::max(capacity, 0)) * frameBytes);
        uint8_t* out = buffer.data();
        const int n = swr_convert(resampler.get(), &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
        av_frame_unref(frame.get());
        if (n <= 0) continue;
        if (muted_.load()) std::fill_n(buffer.begin(), static_cast<std::size_t>(n) * frameBytes, format.silenceByte());
        options_.audio->write(buffer.data(), static_cast<std::size_t>(n));
      }
    }
  }

  // Hands each picture to the sink when the position reaches it; the first
  // picture after opening or a seek goes at once, as the still shown while
  // paused.
  void presentLoop() {
    while (auto item = frames_.pop()) {
      std::unique_lock lock(state_);
      if (item->serial != serial_.load()) continue;
      if (item->mark == Mark::end) {
        while (!aborted_.load() && item->serial == serial_.load() &&
               !(playing_ && positionLocked() + 1e-9 >= item->endSeconds))
          wake_.wait_for(lock, std::chrono::milliseconds(2));
        if (aborted_.load() || item->serial != serial_.load()) continue;
        anchorPosition_ = std::max(item->endSeconds, anchorPosition_);
        atEnd_ = true;
        playing_ = false;
        options_.audio->setPlaying(false);
        lock.unlock();
        if (events_.playedToEnd) events_.playedToEnd(item_);
        continue;
      }
      if (!item->first) {
        while (!aborted_.load() && item->serial == serial_.load() &&
               !(playing_ && positionLocked() + 1e-9 >= item->frame->seconds))
          wake_.wait_for(lock, std::chrono::milliseconds(2));
        if (aborted_.load() || item->serial != serial_.load()) continue;
      }
      sink_->present(item->frame);
      shownUntil_ = std::max(item->first ? anchorPosition_ : 0.0, item->frame->seconds + item->frame->duration);
      lock.unlock();
      if (item->completes && events_.seekCompleted) events_.seekCompleted(item_, item->completes->target);
    }
  }

  const MediaItemPtr item_;
  const std::shared_ptr<VideoSink> sink_;
  const PlaybackEvents& events_;
  const PlaybackOptions& options_;
  const std::atomic<bool>& muted_;
  std::shared_ptr<const PlaybackClock> clock_;

  StreamPlaylist playlist_;  // a stream's media playlist
  std::string playlistURL_;
  std::unique_ptr<MemoryInput> playlistText_;
  IoPtr playlistIo_;  // before input_, which reads through it and goes first
  FormatContextPtr input_;
  int (*defaultOpen_)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
  CodecContextPtr videoDecoder_;
  CodecContextPtr audioDecoder_;
  SwsPtr scaler_;
  int videoIndex_ = -1;
  AVRational videoTimeBase_{1, 1};  // the same in every reopened stream demuxer
  AVRational audioTimeBase_{1, 1};
  int audioIndex_ = -1;
  double startSeconds_ = 0;
  double durationSeconds_ = 0;

  BoundedQueue<PacketItem> videoPackets_;
  BoundedQueue<PacketItem> audioPackets_;
  BoundedQueue<FrameItem> frames_;

  std::atomic<bool> aborted_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> opened_{false};
  std::atomic<Clock::time_point> readStarted_{};
  std::atomic<std::uint64_t> serial_{0};

  mutable std::mutex state_;  // guards the position, the pending seek; held while presenting
  std::condition_variable wake_;
  std::optional<SeekRequest> pendingSeek_;
  bool playing_ = false;
  bool atEnd_ = false;
  double anchorPosition_ = 0;
  double shownUntil_ = 0;  // where the last picture shown ends
  double anchorClock_ = 0;

  std::thread demux_;
  std::thread video_;
  std::thread audio_;
  std::thread presenter_;
};

PlaybackEngine::PlaybackEngine(std::shared_ptr<VideoSink> sink, PlaybackEvents events, PlaybackOptions options)
    : sink_(std::move(sink)), events_(std::move(events)), options_(std::move(options)) {
  if (!options_.audio) options_.audio = std::make_shared<NullAudioOutput>();
}

PlaybackEngine::~PlaybackEngine() {
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(pipeline_);
  }
}

void PlaybackEngine::replaceCurrentItem(MediaItemPtr item) {
  std::unique_ptr<Pipeline> old;
  std::lock_guard lock(mutex_);
  if (pipeline_) playing_ = pipeline_->isPlaying();
  old = std::move(pipeline_);
  old.reset();  // its frames stop before the new item's first
  item_ = std::move(item);
  if (item_)
    pipeline_ = std::make_unique<Pipeline>(item_, sink_, events_, options_, muted_, playing_);
  else
    options_.audio->setPlaying(false);
}

MediaItemPtr PlaybackEngine::currentItem() const {
  std::lock_guard lock(mutex_);
  return item_;
}

void PlaybackEngine::play() {
  std::lock_guard lock(mutex_);
  playing_ = true;
  if (pipeline_) pipeline_->setPlaying(true);
}

void PlaybackEngine::pause() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  if (pipeline_) pipeline_->setPlaying(false);
}

bool PlaybackEngine::isPlaying() const {
  std::lock_guard lock(mutex_);
  return pipeline_ ? pipeline_->isPlaying() : playing_;
}

void PlaybackEngine::setMuted(bool muted) { muted_.store(muted); }
bool PlaybackEngine::isMuted() const { return muted_.load(); }

void PlaybackEngine::seek(MediaTime t, MediaTime toleranceBefore, MediaTime toleranceAfter) {
  std::lock_guard lock(mutex_);
  if (pipeline_) pipeline_->seek(t, toleranceBefore, toleranceAfter);
}

double PlaybackEngine::currentTime() const {
  std::lock_guard lock(mutex_);
  return pipeline_ ? pipeline_->position() : 0;
}

}  // namespace vantorel::media::playback
