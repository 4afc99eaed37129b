// Fragmented MP4 on libavformat's MP4 muxer (custom fragment flushes, an empty moov written at
// the start) through a custom AVIOContext, with libavcodec's libx265 and native AAC encoders,
// libswscale and libswresample.

#include "platform/media/fragmented_mp4_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/media/ffmpeg_input.h"
#include "platform/media/hevc_encoder.h"
#include "platform/media/media_error.h"

namespace vantorel::media {

FragmentError::FragmentError(Code code, std::string mediaType, const std::string& detail)
    : std::runtime_error(detail), code_(code), mediaType_(std::move(mediaType)) {}
FragmentError::~FragmentError() = default;

namespace {

using namespace ffmpeg;

struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct OutputDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct IODeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

constexpr const char* kVide = "vide";
constexpr const char* kSoun = "soun";
constexpr int kIOBufferBytes = 1 << 16;
// Half a millisecond: frame times that land on a boundary only after rounding still count.
constexpr double kBoundarySlack = 0.0005;
constexpr double kMaxQueueSeconds = 10;
constexpr std::int64_t kMaxQueueBytes = 32 << 20;

FragmentError rejected(const char* type, const std::string& why) {
  return {FragmentError::Code::rejectedTrack, type, why};
}
FragmentError readerFailed(const std::string& why) { return {FragmentError::Code::readerFailed, {}, why}; }
FragmentError writerFailed(const std::string& why) { return {FragmentError::Code::writerFailed, {}, why}; }

// Where the muxer's bytes go: the initialization segment into memory, then each fragment into a
// new file of its own, opened when its first byte arrives.
class FragmentSink {
 public:
  explicit FragmentSink(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~FragmentSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  FragmentSink(const FragmentSink&) = delete;
  FragmentSink& operator=(const FragmentSink&) = delete;

  static int write(void* opaque, std::uint8_t* buf, int size) {
    return static_cast<FragmentSink*>(opaque)->append(buf, size);
  }

  void writeToMemory(bool on) { memory_ = on; }
  std::vector<std::uint8_t> takeMemory() { return std::exchange(bytes_, {}); }

  // Closes the current fragment file; its path, or none when no byte arrived since the last.
  std::optional<std::filesystem::path> endFile() {
    if (fd_ < 0) return std::nullopt;
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0 && error_ == 0) error_ = errno;
    return current_;
  }

  // The first file-system failure, as a media error naming the file; none when all went well.
  std::optional<MediaError> failure() const {
    if (error_ == 0) return std::nullopt;
    return MediaError::fromErrno(error_, current_, true);
  }

 private:
  int append(const std::uint8_t* buf, int size) {
    if (memory_) {
      bytes_.insert(bytes_.end(), buf, buf + size);
      return size;
    }
    if (error_ != 0) return AVERROR(error_);
    if (fd_ < 0) {
      char name[32];
      std::snprintf(name, sizeof name, "fragment_%05d.m4s", index_++);
      current_ = folder_ / name;
      fd_ = ::open(current_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        error_ = errno;
        return AVERROR(error_);
      }
    }
    int done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, buf + done, static_cast<std::size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return AVERROR(error_);
      }
      done += static_cast<int>(n);
    }
    return size;
  }

  std::filesystem::path folder_;
  std::filesystem::path current_;
  std::vector<std::uint8_t> bytes_;
  bool memory_ = true;
  int fd_ = -1;
  int index_ = 0;
  int error_ = 0;
};

// One track of the source and what becomes of it. Queued packets are in `tb`, their times
// measured from the run's origin.
struct Track {
  bool video = false;
  const char* type = kVide;
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  CodecContextPtr decoder;  // null for a copied picture
  CodecContextPtr encoder;
  SwsPtr sws;
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  AVRational tb{0, 1};
  std::int64_t origin = 0;            // in the input time base
  std::int64_t frameDuration = 0;     // in tb, for packets that carry none
  std::int64_t nextSamplePts = AV_NOPTS_VALUE;  // sound: the next sample leaving the FIFO
  double nextForcedKey = 0;           // encoded picture: seconds of the next segment boundary
  std::set<std::int64_t> forcedKeys;  // encoded picture: pts of frames made key frames
  std::deque<PacketPtr> queue;
  std::int64_t queuedBytes = 0;
  double fragmentSeconds = 0;
};

double seconds(std::int64_t ts, AVRational tb) { return static_cast<double>(ts) * av_q2d(tb); }

bool isPicture(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

void copyDisplayMatrix(const AVStream* in, AVStream* out) {
  size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!matrix || size < 9 * sizeof(std::int32_t)) return;
  std::uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size);
  if (!copy) throw std::bad_alloc();
  std::copy(matrix, matrix + size, copy);
}

class Run {
 public:
  Run(const std::filesystem::path& source, const FragmentPlan& plan, const std::filesystem::path& folder)
      : plan_(plan), sink_(folder) {
    input_ = openLibraryClip(source);
    if (!(plan_.segmentDuration > 0)) throw writerFailed("segment duration must be positive");
    nextBoundary_ = plan_.segmentDuration;
    pickTracks();
    openOutput();
  }

  FragmentedMP4 run() {
    PacketPtr pkt = newPacket();
    for (;;) {
      const int rc = av_read_frame(input_.get(), pkt.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) throw readerFailed("reading the clip failed: " + errorText(rc));
      Track* t = byInput(pkt->stream_index);
      if (t) handle(*t, pkt.get());
      av_packet_unref(pkt.get());
      drain(false);
    }
    for (Track& t : tracks_)
      if (t.decoder) handle(t, nullptr);
    drain(true);
    endFragment();
    const int rc = av_write_trailer(output_.get());
    avio_flush(output_->pb);
    if (auto failure = sink_.failure()) throw *failure;
    if (rc < 0) throw writerFailed("finishing the fragments failed: " + errorText(rc));
    // The trailer is skipped, so nothing should follow the last fragment; a stray byte would
    // only be a file of its own.
    if (auto stray = sink_.endFile()) std::filesystem::remove(*stray);
    return std::move(result_);
  }

 private:
  Track* byInput(int index) {
    for (Track& t : tracks_)
      if (t.in->index == index) return &t;
    return nullptr;
  }

  void pickTracks() {
    AVStream* picture = nullptr;
    AVStream* sound = nullptr;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
      AVStream* s = input_->streams[i];
      if (!picture && isPicture(s)) picture = s;
      if (!sound && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sound = s;
    }
    // A track the reader cannot hand over (no decoder where one is needed) is left out.
    if (picture) {
      Track t;
      t.video = true;
      t.type = kVide;
      t.in = picture;
      if (plan_.hevc) t.decoder = openDecoder(picture);
      if (!plan_.hevc || t.decoder) tracks_.push_back(std::move(t));
    }
    if (sound) {
      Track t;
      t.video = false;
      t.type = kSoun;
      t.in = sound;
      t.decoder = openDecoder(sound);
      if (t.decoder) tracks_.push_back(std::move(t));
    }
    if (tracks_.empty()) throw FragmentError(FragmentError::Code::noTracks, {}, "no picture or sound track to read");
    hasPicture_ = tracks_.front().video;
    // Times are measured from the earliest track start, so the stream starts at zero.
    double origin = 0;
    bool first = true;
    for (const Track& t : tracks_) {
      if (t.in->start_time == AV_NOPTS_VALUE) continue;
      const double start = seconds(t.in->start_time, t.in->time_base);
      origin = first ? start : std::min(origin, start);
      first = false;
    }
    for (Track& t : tracks_) t.origin = std::llround(origin / av_q2d(t.in->time_base));
  }

  void openOutput() {
    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || !raw)
      throw writerFailed("the MP4 muxer is not available");
    output_.reset(raw);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferBytes));
    if (!buffer) throw std::bad_alloc();
    AVIOContext* io = avio_alloc_context(buffer, kIOBufferBytes, 1, &sink_, nullptr, &FragmentSink::write, nullptr);
    if (!io) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    io_.reset(io);
    io->seekable = 0;
    output_->pb = io;
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;

    for (Track& t : tracks_) {
      t.out = avformat_new_stream(output_.get(), nullptr);
      if (!t.out) throw std::bad_alloc();
      if (t.video && !t.decoder)
        setUpCopy(t);
      else if (t.video)
        setUpHEVC(t);
      else
        setUpAAC(t);
      copyDisplayMatrix(t.in, t.out);
    }

    AVDictionary* options = nullptr;
    // The trailer (mfra) has no place in a segmented stream.
    av_dict_set(&options, "movflags", "frag_custom+empty_moov+default_base_moof+skip_trailer", 0);
    sink_.writeToMemory(true);
    const int rc = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (rc < 0) throw writerFailed("the MP4 muxer did not start: " + errorText(rc));
    avio_flush(output_->pb);
    sink_.writeToMemory(false);
    result_.initSegment = sink_.takeMemory();
    if (result_.initSegment->empty()) result_.initSegment.reset();
  }

  void setUpCopy(Track& t) {
    const AVCodecParameters* p = t.in->codecpar;
    if (avformat_query_codec(output_->oformat, p->codec_id, FF_COMPLIANCE_NORMAL) != 1)
      throw rejected(kVide, std::string("the MP4 muxer cannot carry ") + avcodec_get_name(p->codec_id));
    if (avcodec_parameters_copy(t.out->codecpar, p) < 0) throw std::bad_alloc();
    t.out->codecpar->codec_tag = p->codec_id == AV_CODEC_ID_HEVC ? MKTAG('h', 'v', 'c', '1') : 0;
    t.out->time_base = t.in->time_base;
    t.tb = t.in->time_base;
    const AVRational rate = av_guess_frame_rate(input_.get(), t.in, nullptr);
    if (rate.num > 0 && rate.den > 0) t.frameDuration = av_rescale_q(1, av_inv_q(rate), t.tb);
  }

  void setUpHEVC(Track& t) {
    const AVCodecParameters* p = t.in->codecpar;
    const HEVCEncoding settings = plan_.hevc(SourcePicture{p->width, p->height});
    AVRational rate = av_guess_frame_rate(input_.get(), t.in, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = {30, 1};
    HEVCEncoderSetup setup;
    setup.width = settings.width;
    setup.height = settings.height;
    setup.main10 = settings.profile == HEVCEncoding::Profile::main10;
    setup.timeBase = t.in->time_base;
    setup.frameRate = rate;
    setup.sampleAspect = p->sample_aspect_ratio;
    setup.bitRate = settings.bitRate;
    setup.keyFrameInterval = static_cast<int>(std::lround(plan_.segmentDuration * av_q2d(rate)));
    setup.primaries = p->color_primaries;
    setup.transfer = p->color_trc;
    setup.matrix = p->color_space;
    setup.fullRange = p->color_range == AVCOL_RANGE_JPEG;
    setup.globalHeader = output_->oformat->flags & AVFMT_GLOBALHEADER;
    int rc = 0;
    t.encoder = openHEVCEncoder(setup, rc);
    if (!t.encoder) throw rejected(kVide, "the HEVC encoder did not open: " + errorText(rc));
    AVCodecContext* e = t.encoder.get();
    if (avcodec_parameters_from_context(t.out->codecpar, e) < 0) throw std::bad_alloc();
    t.out->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    t.out->time_base = e->time_base;
    t.tb = e->time_base;
    t.frameDuration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), t.tb));
    t.nextForcedKey = plan_.segmentDuration;
  }

  void setUpAAC(Track& t) {
    const AVCodecParameters* p = t.in->codecpar;
    const AACEncoding settings = plan_.aac(SourceSound{p->ch_layout.nb_channels, p->sample_rate});
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw rejected(kSoun, "the AAC encoder is not available");
    t.encoder.reset(avcodec_alloc_context3(codec));
    if (!t.encoder) throw std::bad_alloc();
    AVCodecContext* e = t.encoder.get();
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&e->ch_layout, settings.channels);
    e->sample_rate = settings.sampleRate;
    e->bit_rate = settings.bitRate;
    e->time_base = {1, settings.sampleRate};
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(e, codec, nullptr);
    if (rc < 0) throw rejected(kSoun, "the AAC encoder did not open: " + errorText(rc));
    if (avcodec_parameters_from_context(t.out->codecpar, e) < 0) throw std::bad_alloc();
    t.out->time_base = e->time_base;
    t.tb = e->time_base;
    t.frameDuration = e->frame_size > 0 ? e->frame_size : 1024;
    t.fifo.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, 4096));
    if (!t.fifo) throw std::bad_alloc();
  }

  // One demuxed packet (null: the end) of a track.
  void handle(Track& t, AVPacket* pkt) {
    if (!t.decoder) {
      PacketPtr copy = newPacket();
      av_packet_move_ref(copy.get(), pkt);
      if (copy->pts != AV_NOPTS_VALUE) copy->pts -= t.origin;
      if (copy->dts != AV_NOPTS_VALUE) copy->dts -= t.origin;
      if (copy->pts == AV_NOPTS_VALUE && copy->dts == AV_NOPTS_VALUE) return;
      t.queuedBytes += copy->size;
      t.queue.push_back(std::move(copy));
      return;
    }
    int rc = avcodec_send_packet(t.decoder.get(), pkt);
    // A damaged packet loses its pictures or samples, as in any player; the rest goes on.
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR_EOF)
      throw readerFailed("decoding the clip failed: " + errorText(rc));
    FramePtr frame = newFrame();
    for (;;) {
      rc = avcodec_receive_frame(t.decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc == AVERROR_INVALIDDATA) continue;
      if (rc < 0) throw readerFailed("decoding the clip failed: " + errorText(rc));
      if (t.video)
        encodePicture(t, frame.get());
      else
        encodeSound(t, frame.get());
      av_frame_unref(frame.get());
    }
    if (!pkt) {
      if (!t.video) encodeSound(t, nullptr);
      sendToEncoder(t, nullptr);
    }
  }

  void encodePicture(Track& t, const AVFrame* frame) {
    std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return;
    ts -= t.origin;
    AVCodecContext* e = t.encoder.get();
    t.sws.reset(sws_getCachedContext(t.sws.release(), frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), e->width, e->height, e->pix_fmt,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!t.sws) throw readerFailed("the picture format cannot be converted");
    FramePtr out = newFrame();
    out->format = e->pix_fmt;
    out->width = e->width;
    out->height = e->height;
    if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
    sws_scale(t.sws.get(), frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
    out->pts = ts;
    out->color_primaries = e->color_primaries;
    out->color_trc = e->color_trc;
    out->colorspace = e->colorspace;
    out->color_range = e->color_range;
    // A key frame opens every segment at its boundary; the encoder adds none of its own
    // between them beyond its interval.
    const double at = seconds(ts, t.tb);
    if (at + kBoundarySlack >= t.nextForcedKey) {
      out->pict_type = AV_PICTURE_TYPE_I;
      t.forcedKeys.insert(ts);
      while (t.nextForcedKey <= at + kBoundarySlack) t.nextForcedKey += plan_.segmentDuration;
    }
    sendToEncoder(t, out.get());
  }

  void encodeSound(Track& t, const AVFrame* frame) {
    AVCodecContext* e = t.encoder.get();
    if (frame && !t.swr) {
      AVChannelLayout inLayout{};
      if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(1, frame->ch_layout.nb_channels));
      else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
        throw std::bad_alloc();
      SwrContext* raw = nullptr;
      const int rc = swr_alloc_set_opts2(&raw, &e->ch_layout, e->sample_fmt, e->sample_rate, &inLayout,
                                         static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&inLayout);
      t.swr.reset(raw);
      if (rc < 0 || swr_init(t.swr.get()) < 0) throw readerFailed("the sound format cannot be converted");
      const std::int64_t ts = frame->best_effort_timestamp;
      t.nextSamplePts = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts - t.origin, t.in->time_base, t.tb);
    }
    if (!t.swr) return;
    const int inSamples = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(t.swr.get(), inSamples);
    if (capacity > 0) {
      std::uint8_t** converted = nullptr;
      if (av_samples_alloc_array_and_samples(&converted, nullptr, e->ch_layout.nb_channels, capacity, e->sample_fmt,
                                             0) < 0)
        throw std::bad_alloc();
      const int n = swr_convert(t.swr.get(), converted, capacity,
                                frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inSamples);
      int written = n > 0 ? av_audio_fifo_write(t.fifo.get(), reinterpret_cast<void**>(converted), n) : 0;
      av_freep(&converted[0]);
      av_freep(&converted);
      if (n < 0) throw readerFailed("the sound could not be resampled");
      if (written < n) throw std::bad_alloc();
    }
    const int frameSize = e->frame_size > 0 ? e->frame_size : 1024;
    while (av_audio_fifo_size(t.fifo.get()) >= frameSize || (!frame && av_audio_fifo_size(t.fifo.get()) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(t.fifo.get()));
      FramePtr out = newFrame();
      out->nb_samples = n;
      out->format = e->sample_fmt;
      out->sample_rate = e->sample_rate;
      if (av_channel_layout_copy(&out->ch_layout, &e->ch_layout) < 0 || av_frame_get_buffer(out.get(), 0) < 0)
        throw std::bad_alloc();
      av_audio_fifo_read(t.fifo.get(), reinterpret_cast<void**>(out->data), n);
      out->pts = t.nextSamplePts;
      t.nextSamplePts += n;
      sendToEncoder(t, out.get());
    }
  }

  void sendToEncoder(Track& t, const AVFrame* frame) {
    int rc = avcodec_send_frame(t.encoder.get(), frame);
    if (rc < 0 && rc != AVERROR_EOF) throw writerFailed(std::string("encoding failed: ") + errorText(rc));
    for (;;) {
      PacketPtr pkt = newPacket();
      rc = avcodec_receive_packet(t.encoder.get(), pkt.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) throw writerFailed(std::string("encoding failed: ") + errorText(rc));
      t.queuedBytes += pkt->size;
      t.queue.push_back(std::move(pkt));
    }
  }

  static double headSeconds(const Track& t) {
    const AVPacket* p = t.queue.front().get();
    return seconds(p->dts != AV_NOPTS_VALUE ? p->dts : p->pts, t.tb);
  }
  static double queuedSeconds(const Track& t) {
    if (t.queue.size() < 2) return 0;
    const AVPacket* last = t.queue.back().get();
    return seconds(last->dts != AV_NOPTS_VALUE ? last->dts : last->pts, t.tb) - headSeconds(t);
  }

  // Writes queued packets in time order across the tracks. Until the end, a track waits for
  // the others unless its queue grows past kMaxQueueSeconds or kMaxQueueBytes (a track that
  // ends early, a clip interleaved loosely), so memory stays bounded; the encoders' own delay
  // (the HEVC look-ahead) stays well inside those bounds.
  void drain(bool all) {
    for (;;) {
      Track* next = nullptr;
      bool someEmpty = false;
      bool someFull = false;
      for (Track& t : tracks_) {
        if (t.queue.empty()) {
          someEmpty = true;
          continue;
        }
        if (queuedSeconds(t) > kMaxQueueSeconds || t.queuedBytes > kMaxQueueBytes) someFull = true;
        if (!next || headSeconds(t) < headSeconds(*next)) next = &t;
      }
      if (!next || (!all && someEmpty && !someFull)) return;
      PacketPtr pkt = std::move(next->queue.front());
      next->queue.pop_front();
      next->queuedBytes -= pkt->size;
      write(*next, pkt.get());
    }
  }

  bool startsSegment(const Track& t, const AVPacket* pkt) const {
    if (!fragmentHasContent_) return false;
    const double at = seconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, t.tb);
    if (t.video) {
      if (t.encoder) return t.forcedKeys.count(pkt->pts) > 0;
      return (pkt->flags & AV_PKT_FLAG_KEY) && at + kBoundarySlack >= nextBoundary_;
    }
    return !hasPicture_ && at + kBoundarySlack >= nextBoundary_;
  }

  void write(Track& t, AVPacket* pkt) {
    if (pkt->duration <= 0) pkt->duration = t.frameDuration;
    if (startsSegment(t, pkt)) {
      endFragment();
      const double at = seconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, t.tb);
      while (nextBoundary_ <= at + kBoundarySlack) nextBoundary_ += plan_.segmentDuration;
    }
    if (t.video && t.encoder) t.forcedKeys.erase(pkt->pts);
    t.fragmentSeconds += seconds(pkt->duration, t.tb);
    fragmentHasContent_ = true;
    av_packet_rescale_ts(pkt, t.tb, t.out->time_base);
    pkt->stream_index = t.out->index;
    const int rc = av_write_frame(output_.get(), pkt);
    if (rc < 0) {
      if (auto failure = sink_.failure()) throw *failure;
      throw writerFailed("writing a fragment failed: " + errorText(rc));
    }
  }

  void endFragment() {
    if (!fragmentHasContent_) return;
    const int rc = av_write_frame(output_.get(), nullptr);
    avio_flush(output_->pb);
    if (auto failure = sink_.failure()) throw *failure;
    if (rc < 0) throw writerFailed("writing a fragment failed: " + errorText(rc));
    double longest = 0;
    for (Track& t : tracks_) longest = std::max(longest, std::exchange(t.fragmentSeconds, 0.0));
    if (auto path = sink_.endFile()) result_.media.push_back({*path, longest});
    if (auto failure = sink_.failure()) throw *failure;
    fragmentHasContent_ = false;
  }

  const FragmentPlan& plan_;
  FragmentSink sink_;
  FormatContextPtr input_;
  // The output context is freed before the I/O context it writes to.
  std::unique_ptr<AVIOContext, IODeleter> io_;
  std::unique_ptr<AVFormatContext, OutputDeleter> output_;
  std::deque<Track> tracks_;
  bool hasPicture_ = false;
  bool fragmentHasContent_ = false;
  double nextBoundary_ = 0;
  FragmentedMP4 result_;
};

}  // namespace

FragmentedMP4 writeFragmentedMP4(const std::filesystem::path& source, const FragmentPlan& plan,
                                 const std::filesystem::path& folder) {
  Run run(source, plan, folder);
  return run.run();
}

void requireHEVCMain10Encoder() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
    if (!codec) {
      failure = "The HEVC encoder (libx265) is not available, so clips cannot be re-encoded for sharing.";
      return;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) throw std::bad_alloc();
    ctx->width = 64;
    ctx->height = 64;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    ctx->time_base = {1, 25};
    ctx->framerate = {25, 1};
    av_opt_set(ctx->priv_data, "profile", "main10", 0);
    av_opt_set(ctx->priv_data, "x265-params", "log-level=none", 0);
    const int rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0)
      failure = "The HEVC encoder (libx265) cannot encode 10-bit pictures (yuv420p10le, Main10): " + errorText(rc) +
                ".";
  });
  if (!failure.empty()) throw MediaError(MediaError::Code::encodeFailed, failure);
}

}  // namespace vantorel::media
