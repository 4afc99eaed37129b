// The re-encoded movie: libavformat's demuxer, libavcodec's decoders and encoders (libx265,
// libx264, SVT-AV1 or libaom, prores_ks, 16-bit PCM), libswscale and libswresample, and the
// QuickTime or MPEG-4 muxer writing through a descriptor the writer opened itself.

#include "platform/media/proxy_movie_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/foundation/number_text.h"
#include "platform/media/ffmpeg_input.h"
#include "platform/media/hevc_encoder.h"
#include "platform/media/media_error.h"

namespace vantorel::media {

ProxyMovieError::ProxyMovieError(Code code, const std::string& detail, bool environmental)
    : std::runtime_error(detail), code_(code), environmental_(environmental) {}
ProxyMovieError::~ProxyMovieError() = default;

// Errors that come from the disk or its limits, not from the clip or the settings: no space, quota
// used up, file too large, I/O error. A permission error such as EACCES gives false.
bool isEnvironmentalErrno(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EIO; }

namespace {

using namespace ffmpeg;

constexpr int kIOBufferBytes = 1 << 16;
constexpr const char* kUnsupported = "output settings unsupported (HEVC 10-bit?)";

ProxyMovieError readerFailed(const std::string& why) { return {ProxyMovieError::Code::readerFailed, why}; }
ProxyMovieError writerFailed(const std::string& why) { return {ProxyMovieError::Code::writerFailed, why}; }
// A failed libav write: environmental when the file system said so.
ProxyMovieError writerFailed(const std::string& why, int rc) {
  // libav passes a system error on as its negated errno, so -rc restores it: a full disk arrives
  // as AVERROR(ENOSPC), and -rc is ENOSPC again.
  return {ProxyMovieError::Code::writerFailed, why, rc < 0 && isEnvironmentalErrno(-rc)};
}

struct OutputDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct IODeleter {
  void operator()(AVIOContext* io) const {
    // Freed through the context and not through the pointer newIO allocated, since libavformat may
    // have put another buffer in its place. avio_context_free does not free the buffer itself.
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using IOPtr = std::unique_ptr<AVIOContext, IODeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// A seekable AVIO over a descriptor; with fd -1 it swallows everything (trial muxing).
struct FileSink {
  // Borrowed: the sink never closes it. ProxyMovieWriter::write opens and closes the descriptor.
  int fd = -1;
  // The first errno a write met. It stays set, so later writes fail at once with the same cause,
  // and failIfSinkFailed can report the system's reason even when libav returns a vaguer code or
  // none.
  int error = 0;
  std::int64_t nullPosition = 0;

  static int write(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<FileSink*>(opaque);
    if (self->fd < 0) {
      self->nullPosition += size;
      return size;
    }
    if (self->error != 0) return AVERROR(self->error);
    int done = 0;
    // The system may take only part of the bytes: when 40960 of 65536 go through, the next turn
    // sends the other 24576 from buf + 40960. A call interrupted by a signal is simply repeated.
    while (done < size) {
      const ssize_t n = ::write(self->fd, buf + done, static_cast<std::size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        self->error = errno;
        return AVERROR(self->error);
      }
      done += static_cast<int>(n);
    }
    return size;
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileSink*>(opaque);
    if (self->fd < 0) return whence == AVSEEK_SIZE ? self->nullPosition : offset;
    // libavformat asks for the file's size through the seek callback. The answer must not move the
    // write position, hence fstat and not a seek to the end.
    if (whence == AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(self->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat flag mixed into whence; lseek would reject the value with it
    // still set.
    const off_t at = ::lseek(self->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
  }
};

IOPtr newIO(FileSink& sink) {
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferBytes));
  if (!buffer) throw std::bad_alloc();
  // The context keeps the sink's address as its opaque pointer, so the sink must outlive the
  // returned IO and must not move. Until this call succeeds the buffer has no other owner and is
  // freed by hand.
  AVIOContext* io = avio_alloc_context(buffer, kIOBufferBytes, 1, &sink, nullptr, &FileSink::write, &FileSink::seek);
  if (!io) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  io->seekable = AVIO_SEEKABLE_NORMAL;
  return IOPtr(io);
}

OutputPtr newMovie(AVIOContext* io, const std::string& format) {
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, format.c_str(), nullptr) < 0 || !raw)
    throw writerFailed("the " + format + " muxer is not available");
  OutputPtr out(raw);
  // The movie only borrows the IO, and the flag tells libavformat so. Whoever holds both declares
  // the IO first, so that the movie is destroyed before it.
  out->pb = io;
  out->flags |= AVFMT_FLAG_CUSTOM_IO;
  return out;
}

// The tag a copied stream keeps: its own unless the muxer knows another for its codec (the
// rule of FFmpeg's own stream copy).
std::uint32_t copiedTag(const AVOutputFormat* format, const AVCodecParameters* p) {
  // The source's tag stays in three cases: the muxer has no tag table, the table maps that tag to
  // this very codec, or the table has no tag for the codec at all. Otherwise the tag belongs to
  // another container's naming, and 0 leaves the choice to the muxer.
  unsigned int tag = 0;
  if (!format->codec_tag || av_codec_get_id(format->codec_tag, p->codec_tag) == p->codec_id ||
      !av_codec_get_tag2(format->codec_tag, p->codec_id, &tag))
    return p->codec_tag;
  return 0;
}

AVStream* addCopy(AVFormatContext* out, const AVStream* in) {
  AVStream* s = avformat_new_stream(out, nullptr);
  if (!s) throw std::bad_alloc();
  if (avcodec_parameters_copy(s->codecpar, in->codecpar) < 0) throw std::bad_alloc();
  s->codecpar->codec_tag = copiedTag(out->oformat, in->codecpar);
  s->time_base = in->time_base;
  // A timecode track is written at its own rate.
  s->avg_frame_rate = in->avg_frame_rate;
  s->r_frame_rate = in->r_frame_rate;
  s->disposition = in->disposition;
  av_dict_copy(&s->metadata, in->metadata, 0);
  return s;
}

// Whether the QuickTime muxer takes a copy of the stream; tried on a muxer of its own.
bool muxerTakes(const AVStream* in, const std::string& format) {
  // The sink keeps its fd of -1, so nothing reaches a file. The trial needs its own movie because
  // libavformat has no public call to take a stream out again: a refused stream added to the real
  // movie would make its header fail.
  FileSink sink;
  IOPtr io = newIO(sink);
  OutputPtr trial = newMovie(io.get(), format);
  addCopy(trial.get(), in);
  return avformat_init_output(trial.get(), nullptr) >= 0;
}

// Keeps "not stated" apart from a real value: AVCOL_PRI_UNSPECIFIED gives none, while
// AVCOL_PRI_BT709 comes back unchanged.
std::optional<int> tag(int value, std::initializer_list<int> unspecified) {
  for (int u : unspecified)
    if (value == u) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint8_t>> present(std::vector<std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

}  // namespace

// What the constructor opened and write() uses up. The decoder moves into the Run, and its null
// pointer afterwards marks the writer as spent; the source description stays readable.
struct ProxyMovieWriter::Input {
  FormatContextPtr ctx;
  int video = -1;
  CodecContextPtr decoder;
  ProxySource source;
};

// Either throws or leaves a clip with a video track and an open decoder. The source's facts are
// read from the container here, before a packet is decoded.
ProxyMovieWriter::ProxyMovieWriter(const std::filesystem::path& path) : input_(std::make_unique<Input>()) {
  input_->ctx = openLibraryClip(path);
  input_->video = firstVideoStreamIndex(input_->ctx.get());
  if (input_->video < 0) throw ProxyMovieError(ProxyMovieError::Code::noVideoTrack, "the clip has no video track");
  const AVStream* v = input_->ctx->streams[input_->video];
  input_->decoder = openDecoder(v);
  if (!input_->decoder) throw ProxyMovieError(ProxyMovieError::Code::readerFailed, "cannot add output");
  ProxySource& s = input_->source;
  s.storedWidth = v->codecpar->width;
  s.storedHeight = v->codecpar->height;
  std::size_t size = 0;
  if (const auto* m = reinterpret_cast<const std::int32_t*>(
          av_stream_get_side_data(v, AV_PKT_DATA_DISPLAYMATRIX, &size));
      m && size >= 9 * sizeof(std::int32_t)) {
    // The matrix is 3 × 3 by rows, and these four entries are 16.16 fixed point, so 65536 is 1.0.
    // A quarter turn stored as 0, 65536, -65536, 0 gives a = 0, b = 1, c = -1, d = 0.
    s.a = m[0] / 65536.0;
    s.b = m[1] / 65536.0;
    s.c = m[3] / 65536.0;
    s.d = m[4] / 65536.0;
  }
  // libavformat counts the container's duration in microseconds, so 12500000 becomes 12.5 s. An
  // unknown duration is negative and leaves the default in place.
  if (input_->ctx->duration > 0) s.durationSeconds = static_cast<double>(input_->ctx->duration) / AV_TIME_BASE;
  const AVRational rate = av_guess_frame_rate(input_->ctx.get(), const_cast<AVStream*>(v), nullptr);
  if (rate.num > 0 && rate.den > 0) s.frameRate = av_q2d(rate);
  const AVCodecParameters* p = v->codecpar;
  s.colour.primaries = tag(p->color_primaries, {AVCOL_PRI_RESERVED0, AVCOL_PRI_UNSPECIFIED, AVCOL_PRI_RESERVED});
  s.colour.transfer = tag(p->color_trc, {AVCOL_TRC_RESERVED0, AVCOL_TRC_UNSPECIFIED, AVCOL_TRC_RESERVED});
  // Zero is not in this list, unlike the two above: for the matrix it is AVCOL_SPC_RGB, a real
  // value.
  s.colour.matrix = tag(p->color_space, {AVCOL_SPC_UNSPECIFIED, AVCOL_SPC_RESERVED});
  s.colour.masteringDisplay = present(masteringDisplayPayload(reinterpret_cast<const AVMasteringDisplayMetadata*>(
      av_stream_get_side_data(v, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size))));
  const auto* light = reinterpret_cast<const AVContentLightMetadata*>(
      av_stream_get_side_data(v, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size));
  s.colour.contentLightLevel = present(size >= sizeof(AVContentLightMetadata) ? contentLightPayload(light)
                                                                              : std::vector<std::uint8_t>{});
}

ProxyMovieWriter::~ProxyMovieWriter() = default;

const ProxySource& ProxyMovieWriter::source() const { return input_->source; }

namespace {

// One run of the writer; the members are released in reverse order, the movie before its I/O.
class Run {
 public:
  // Keeps references to the settings and both callbacks, so they must outlive the Run. It owns the
  // decoder but only borrows the input context.
  Run(AVFormatContext* in, int video, CodecContextPtr decoder, const ProxyMovieSettings& settings, const std::function<bool()>& keepGoing,
      const std::function<void(double)>& onVideoTime)
      : in_(in), video_(in->streams[video]), decoder_(std::move(decoder)), settings_(settings), keepGoing_(keepGoing), onVideoTime_(onVideoTime) {}

  // Sets up the output tracks, seeks to the range, then hands each packet to the picture decoder,
  // the sound decoder or the copier. The header can be written only after the first picture has
  // opened the encoder, so other tracks' packets wait in pending_ until then. At the end the
  // decoders and encoders are drained before the trailer. It is meant for one call per object, as
  // it consumes the decoder and the read position. Returns the finished file's size in bytes.
  std::int64_t run(int fd, const std::filesystem::path& output) {
    sink_.fd = fd;
    output_ = output;
    io_ = newIO(sink_);
    out_ = newMovie(io_.get(), settings_.container);
    av_dict_copy(&out_->metadata, in_->metadata, 0);
    // Damaged data is an error, not a lost picture.
    if (settings_.strict) decoder_->err_recognition |= AV_EF_EXPLODE;

    // The picture stream first, its parameters filled in when the encoder opens.
    videoOut_ = avformat_new_stream(out_.get(), nullptr);
    if (!videoOut_) throw std::bad_alloc();
    // One slot per input stream, so a packet's stream_index finds its output directly. Output
    // indexes differ as soon as a track is left out.
    copied_.assign(in_->nb_streams, nullptr);
    // Stays -1 unless the settings ask for the first sound track, so the PCM path below is taken
    // only in that mode.
    const int firstSound =
        settings_.tracks == CarriedTracks::firstSoundAndData && settings_.includeSound ? firstAudio() : -1;
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
      AVStream* s = in_->streams[i];
      if (s == video_) continue;
      // Data tracks, timecode among them, are wanted whatever settings_.tracks says.
      const bool wanted = settings_.tracks == CarriedTracks::all || static_cast<int>(i) == firstSound ||
                          s->codecpar->codec_type == AVMEDIA_TYPE_DATA;
      // A track the muxer refuses is left out, and so are its packets.
      if (wanted && static_cast<int>(i) == firstSound && settings_.soundAsPCM) {
        // openPCM adds its output stream only after both codecs have opened, so a failure here
        // leaves no empty track in the movie.
        if (!openPCM(s)) s->discard = AVDISCARD_ALL;
      } else if (wanted && muxerTakes(s, settings_.container)) {
        copied_[i] = addCopy(out_.get(), s);
      } else {
        // Lets the demuxer skip the track's packets. One that still arrives finds a null slot in
        // copied_ and is dropped by the loop.
        s->discard = AVDISCARD_ALL;
      }
    }

    const AVRational tb = video_->time_base;
    if (settings_.range) {
      // A negative start is raised to 0, so the later subtraction of the start cannot push times
      // forward.
      start_ = std::max(0.0, settings_.range->first);
      end_ = settings_.range->second;
      if (start_ > 0) {
        const std::int64_t origin = video_->start_time != AV_NOPTS_VALUE ? video_->start_time : 0;
        const std::int64_t target = origin + static_cast<std::int64_t>(std::floor(start_ / av_q2d(tb)));
        // Asks for a key frame at or before the target, since decoding cannot begin between key
        // frames. The pictures this brings in ahead of the range are decoded and then dropped in
        // picture().
        if (av_seek_frame(in_, video_->index, target, AVSEEK_FLAG_BACKWARD) < 0) {
          // The second try accepts a position that is no key frame. When that fails too, a run
          // that is not strict reads on from where the demuxer stands, and the range checks still
          // choose what is kept.
          const int rc = av_seek_frame(in_, video_->index, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
          if (rc < 0 && settings_.strict)
            throw ProxyMovieError(ProxyMovieError::Code::readerStartFailed, "seeking to the range failed: " + errorText(rc));
        }
      }
    }

    PacketPtr pkt = newPacket();
    for (;;) {
      // Asked once per packet, so a stop takes effect between packets. The final draining after
      // the loop no longer asks.
      stopCheck();
      const int rc = av_read_frame(in_, pkt.get());
      if (rc == AVERROR_EOF) break;
      if (rc < 0) throw readerFailed("reading the clip failed: " + errorText(rc));
      if (settings_.strict && (pkt->flags & AV_PKT_FLAG_CORRUPT)) throw readerFailed("the clip's data is damaged");
      if (pkt->stream_index == video_->index) {
        // Once the range's end is reached, the picture packets that follow are skipped undecoded
        // while the other tracks catch up.
        if (!videoDone_) decode(pkt.get());
      } else if (pcm_ && pkt->stream_index == pcm_->in->index) {
        if (!pcm_->done && inRange(pkt.get(), pcm_->in, pcm_->done)) decodeSound(pkt.get());
      } else if (copied_[static_cast<std::size_t>(pkt->stream_index)]) {
        copy(pkt.get());
      }
      av_packet_unref(pkt.get());
      // Ends the reading early for a range. Without a range videoDone_ stays false and the loop
      // runs to the end of the clip.
      if (videoDone_ && copiesDone()) break;
    }
    // A null packet makes the decoder give out the pictures it held back for reordering. This
    // comes before the encoder check because a very short clip may yield its first picture only
    // here.
    decode(nullptr);
    if (!encoder_) throw readerFailed("no picture of the clip could be decoded");
    if (settings_.strict) requireWholeRange();
    // Must follow the decoder's draining, since an encoder accepts no more pictures after a null
    // frame. The sound below keeps the same order: decoder first, then encoder.
    encode(nullptr);
    if (pcm_) {
      decodeSound(nullptr);
      encodeSound(nullptr);
    }
    flushPending();
    const int trailer = av_write_trailer(out_.get());
    // Pushes what is left in the 64 KiB buffer to the descriptor, so that a late write error shows
    // up in the check below and fstat sees the full size.
    avio_flush(out_->pb);
    failIfSinkFailed();
    if (trailer < 0) throw writerFailed("finishing the movie failed: " + errorText(trailer), trailer);
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
  }

 private:
  // The first sound stream in track order.
  int firstAudio() const {
    for (unsigned i = 0; i < in_->nb_streams; ++i)
      if (in_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return static_cast<int>(i);
    return -1;
  }

  void stopCheck() {
    if (keepGoing_ && !keepGoing_()) throw ProxyMovieError(ProxyMovieError::Code::stopped, "stopped");
  }

  // Called before a libav return code is judged, so that the errno the sink recorded wins over
  // libav's more general message.
  void failIfSinkFailed() {
    if (sink_.error != 0)
      throw ProxyMovieError(ProxyMovieError::Code::writerFailed, MediaError::fromErrno(sink_.error, output_, true).what(),
                            isEnvironmentalErrno(sink_.error));
  }

  // Looks at the carried tracks only. A track that ends before the range does never gets marked,
  // and then the loop reads on to the end of the clip.
  bool copiesDone() const {
    for (std::size_t i = 0; i < copied_.size(); ++i)
      if (copied_[i] && !copyDone_.count(static_cast<int>(i))) return false;
    return !pcm_ || pcm_->done;
  }

  // Pictures that end before the range's end, or before the track's stated end when that is
  // earlier, mean the data stopped short (a cut-off or damaged file).
  void requireWholeRange() const {
    if (videoDone_) return;  // a picture at or past the range's end came
    double statedEnd = 0;
    if (video_->duration > 0 && video_->duration != AV_NOPTS_VALUE) {
      const std::int64_t origin = video_->start_time != AV_NOPTS_VALUE ? video_->start_time : 0;
      statedEnd = static_cast<double>(origin + video_->duration) * av_q2d(video_->time_base);
    } else if (in_->duration > 0) {
      statedEnd = static_cast<double>(in_->duration) / AV_TIME_BASE;
    }
    // The requirement is the earlier of the range's end and the stated end: a range up to 20 s on
    // a 12 s clip requires 12 s. With neither a usable range end nor a stated end there is nothing
    // to check against.
    double required = settings_.range ? end_ : statedEnd;
    if (statedEnd > 0 && statedEnd < required) required = statedEnd;
    if (!(required > 0) || !std::isfinite(required)) return;
    // Two frames of slack absorb rounding and a slightly overstated duration. At 25 fps a frame is
    // 0.04 s: for a required 10 s, pictures ending at 9.96 pass (10.04), while pictures ending at
    // 9.80 fail (9.88).
    if (lastPictureEnd_ + 2 * frameSeconds() < required) {
      throw readerFailed(
          text::formatPrintf("the clip's data ends at %.3f s, before %.3f s", lastPictureEnd_, required));
    }
  }

  double frameSeconds() const {
    const AVRational rate = av_guess_frame_rate(in_, video_, nullptr);
    return rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30;
  }

  // Sends one packet, or null to drain, and takes out every picture it completes. Emptying the
  // decoder each time is what keeps the next send from being refused with EAGAIN.
  void decode(const AVPacket* pkt) {
    int rc = avcodec_send_packet(decoder_.get(), pkt);
    // A damaged packet loses its pictures, as in any player; the rest goes on.
    if (rc < 0 && (settings_.strict || (rc != AVERROR_INVALIDDATA && rc != AVERROR_EOF)) && rc != AVERROR_EOF)
      throw readerFailed("decoding the clip failed: " + errorText(rc));
    FramePtr frame = newFrame();
    for (;;) {
      rc = avcodec_receive_frame(decoder_.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc == AVERROR_INVALIDDATA && !settings_.strict) continue;
      if (rc < 0) throw readerFailed("decoding the clip failed: " + errorText(rc));
      if (settings_.strict && ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags))
        throw readerFailed("the clip's pictures are damaged");
      picture(frame.get());
      av_frame_unref(frame.get());
      if (videoDone_) break;
    }
  }

  // Filters by range, converts the picture to the encoder's size and pixel format, moves its time
  // so that the range starts at zero, and encodes it. The first picture that gets past the filter
  // also opens the encoder and writes the header. A picture without a timestamp is dropped, since
  // it cannot be placed.
  void picture(AVFrame* frame) {
    const std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE || videoDone_) return;
    const double at = static_cast<double>(ts) * av_q2d(video_->time_base);
    if (settings_.range) {
      // The end is exclusive: a picture exactly at end_ is not written, but it proves that the
      // data reached that far.
      if (at >= end_) {
        videoDone_ = true;
        return;
      }
      // The small allowance keeps a picture that lies on the start but computes a hair below it,
      // as tick counts times a time base are rarely exact in binary.
      if (at < start_ - 1e-6) return;
    }
    lastPictureEnd_ = at + frameSeconds();
    if (!encoder_) openEncoder(frame);
    AVCodecContext* e = encoder_.get();
    // sws_getCachedContext either returns the context it was given or frees it and makes a new
    // one, so ownership is released to it and the result taken back. A change of picture size or
    // format in mid-clip therefore gets a new converter, while the output size stays fixed.
    sws_.reset(sws_getCachedContext(sws_.release(), frame->width, frame->height,
                                    static_cast<AVPixelFormat>(frame->format), e->width, e->height, e->pix_fmt,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws_) throw readerFailed("the picture format cannot be converted");
    FramePtr scaled = newFrame();
    scaled->format = e->pix_fmt;
    scaled->width = e->width;
    scaled->height = e->height;
    if (av_frame_get_buffer(scaled.get(), 0) < 0) throw std::bad_alloc();
    sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize);
    // Still in the source track's ticks, the time base the encoder is set up with. For a range
    // from 1.5 s in a 1/600 time base startTicks_ is 900, so a picture at tick 920 is written at
    // 20.
    scaled->pts = ts - startTicks_;
    scaled->color_primaries = e->color_primaries;
    scaled->color_trc = e->color_trc;
    scaled->colorspace = e->colorspace;
    scaled->color_range = e->color_range;
    encode(scaled.get());
    // Reports the time in the clip, not in the movie: for a range from 10 s to 20 s the values
    // begin near 10.
    if (onVideoTime_) onVideoTime_(at);
  }

  // Runs once, on the first picture kept, because the header needs the encoder's parameters and
  // HDR data may come only with a picture. The stream's parameters, side data and frame rate must
  // all be in place before avformat_write_header, and startTicks_ before picture() goes on to set
  // its first time.
  void openEncoder(const AVFrame* first) {
    AVRational rate = av_guess_frame_rate(in_, video_, nullptr);
    if (rate.num <= 0 || rate.den <= 0) rate = {30, 1};
    // Only the encoder is told this rate, for its rate control and key-frame spacing. The track
    // itself keeps the source's rate, and the pictures keep their own times.
    const AVRational told = settings_.encoderFrameRate > 0 ? AVRational{settings_.encoderFrameRate, 1} : rate;
    if (settings_.encoding == VideoEncoding::hevc) {
      openHEVC(first, told);
    } else {
      openOtherEncoder(told);
    }
    if (avcodec_parameters_from_context(videoOut_->codecpar, encoder_.get()) < 0) throw std::bad_alloc();
    // Set after the encoder's parameters are copied, which would overwrite it. The hvc1 tag says
    // that the parameter sets sit in the sample description, and Apple's players expect it.
    if (settings_.encoding == VideoEncoding::hevc) videoOut_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    videoOut_->time_base = encoder_->time_base;
    // The muxer derives a timecode track's rate from the stream's.
    videoOut_->avg_frame_rate = rate;
    videoOut_->r_frame_rate = rate;
    av_dict_copy(&videoOut_->metadata, video_->metadata, 0);
    carryDisplayMatrix();
    if (settings_.encoding == VideoEncoding::hevc) carryHDR(mastering_, light_);
    if (settings_.range)
      startTicks_ = static_cast<std::int64_t>(std::llround(start_ / av_q2d(video_->time_base)));

    const int header = avformat_write_header(out_.get(), nullptr);
    failIfSinkFailed();
    if (header < 0)
      throw ProxyMovieError(ProxyMovieError::Code::writerStartFailed, "start failed: " + errorText(header),
                            isEnvironmentalErrno(-header));
    headerWritten_ = true;
    // headerWritten_ is set first, so packets arriving from here on go straight to the muxer. The
    // ones held back go out now, before the first picture is encoded.
    flushPending();
  }

  void openHEVC(const AVFrame* first, AVRational rate) {
    const AVCodecParameters* p = video_->codecpar;
    const ColourDescription& c = settings_.colour;
    // HDR payloads: the container's, else the first picture's own.
    mastering_ = c.masteringDisplay.value_or(std::vector<std::uint8_t>{});
    light_ = c.contentLightLevel.value_or(std::vector<std::uint8_t>{});
    if (mastering_.empty())
      if (const AVFrameSideData* sd = av_frame_get_side_data(first, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA))
        mastering_ = masteringDisplayPayload(reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data));
    if (light_.empty())
      if (const AVFrameSideData* sd = av_frame_get_side_data(first, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
        light_ = contentLightPayload(reinterpret_cast<const AVContentLightMetadata*>(sd->data));

    HEVCEncoderSetup setup;
    setup.width = settings_.width;
    setup.height = settings_.height;
    setup.main10 = settings_.tenBit;
    setup.timeBase = video_->time_base;
    setup.frameRate = rate;
    setup.sampleAspect = p->sample_aspect_ratio;
    setup.bitRate = settings_.bitRate;
    // x265's own default interval is 250 frames.
    setup.keyFrameInterval = settings_.maxKeyFrameInterval > 0
                                 ? std::max(1, static_cast<int>(std::floor(settings_.maxKeyFrameInterval * av_q2d(rate) + 1e-9)))
                                 : 250;
    setup.primaries = static_cast<AVColorPrimaries>(c.primaries.value_or(AVCOL_PRI_BT709));
    setup.transfer = static_cast<AVColorTransferCharacteristic>(c.transfer.value_or(AVCOL_TRC_BT709));
    setup.matrix = static_cast<AVColorSpace>(c.matrix.value_or(AVCOL_SPC_BT709));
    setup.fullRange = p->color_range == AVCOL_RANGE_JPEG;
    setup.globalHeader = out_->oformat->flags & AVFMT_GLOBALHEADER;
    setup.preset = settings_.preset;
    setup.extraParams = x265HDRParams(mastering_, light_);
    int rc = 0;
    try {
      encoder_ = openHEVCEncoder(setup, rc);
    } catch (const MediaError&) {
      throw ProxyMovieError(ProxyMovieError::Code::writerStartFailed, kUnsupported);  // no 10-bit libx265
    }
    // libx265 is there but would not open.
    if (!encoder_) throw ProxyMovieError(ProxyMovieError::Code::writerStartFailed, kUnsupported, true);
  }

  // libx264, AV1 or ProRes, each with the encoder's defaults beside what the settings fix.
  void openOtherEncoder(AVRational rate) {
    const char* name = settings_.encoding == VideoEncoding::h264   ? "libx264"
                       : settings_.encoding == VideoEncoding::prores ? "prores_ks"
                                                                     : settings_.encoderName.c_str();
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec)
      throw ProxyMovieError(ProxyMovieError::Code::writerStartFailed, std::string("the encoder ") + name + " is not available");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* e = encoder_.get();
    const AVCodecParameters* p = video_->codecpar;
    const ColourDescription& c = settings_.colour;
    e->width = settings_.width;
    e->height = settings_.height;
    e->time_base = video_->time_base;
    e->framerate = rate;
    e->sample_aspect_ratio = p->sample_aspect_ratio;
    e->color_primaries = static_cast<AVColorPrimaries>(c.primaries.value_or(AVCOL_PRI_BT709));
    e->color_trc = static_cast<AVColorTransferCharacteristic>(c.transfer.value_or(AVCOL_TRC_BT709));
    e->colorspace = static_cast<AVColorSpace>(c.matrix.value_or(AVCOL_SPC_BT709));
    e->color_range = AVCOL_RANGE_MPEG;
    e->thread_count = 0;
    // QuickTime and MPEG-4 store the codec's parameter sets in the track's header, so the encoder
    // must supply them when it opens and not only within the stream.
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    switch (settings_.encoding) {
      case VideoEncoding::h264:
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->bit_rate = settings_.bitRate;
        break;
      case VideoEncoding::av1:
        e->pix_fmt = AV_PIX_FMT_YUV420P;
        e->bit_rate = 0;  // constant quality
        av_opt_set_int(e->priv_data, "crf", settings_.av1Crf, 0);
        break;
      case VideoEncoding::prores:
        // Profiles 4 and up are the 4444 family and need full-resolution chroma; the lower ones
        // are 4:2:2. Both take 10-bit samples here.
        e->pix_fmt = settings_.proresProfile >= 4 ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE;
        av_opt_set_int(e->priv_data, "profile", settings_.proresProfile, 0);
        break;
      case VideoEncoding::hevc:
        break;
    }
    const int rc = avcodec_open2(e, codec, nullptr);
    if (rc < 0)
      throw ProxyMovieError(ProxyMovieError::Code::writerStartFailed,
                            std::string("the encoder ") + name + " refused the settings: " + errorText(rc), true);
  }

  // The display matrix as the source has it, its translation scaled with the picture.
  void carryDisplayMatrix() {
    std::size_t size = 0;
    const std::uint8_t* m = av_stream_get_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!m || size < 9 * sizeof(std::int32_t)) return;
    std::int32_t matrix[9];
    std::memcpy(matrix, m, sizeof(matrix));
    // Entries 6 and 7 of the matrix are a shift in pixels, so they must shrink with the picture:
    // going from 3840 to 1920 wide makes sx 0.5, and a shift of 3840 becomes 1920. The rotation
    // entries have no size and stay. max avoids dividing by an unknown width of 0.
    const double sx = static_cast<double>(settings_.width) / std::max(1, video_->codecpar->width);
    const double sy = static_cast<double>(settings_.height) / std::max(1, video_->codecpar->height);
    matrix[6] = static_cast<std::int32_t>(std::lround(matrix[6] * sx));
    matrix[7] = static_cast<std::int32_t>(std::lround(matrix[7] * sy));
    std::uint8_t* out = av_stream_new_side_data(videoOut_, AV_PKT_DATA_DISPLAYMATRIX, sizeof(matrix));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, matrix, sizeof(matrix));
  }

  void carryHDR(const std::vector<std::uint8_t>& mastering, const std::vector<std::uint8_t>& light) {
    // Both payloads are big-endian: the bytes 0x03 and 0xE8 read as 1000.
    const auto u16 = [](const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] << 8 | b[at + 1]; };
    // 24 bytes are three primaries of 4, a white point of 4 and two luminances of 4. A payload of
    // another length, an empty one included, is not carried.
    if (mastering.size() == 24) {
      auto* m = reinterpret_cast<AVMasteringDisplayMetadata*>(
          av_stream_new_side_data(videoOut_, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
      if (!m) throw std::bad_alloc();
      std::memset(m, 0, sizeof(*m));
      // libav stores the primaries as R, G, B, so payload entry 0 (green) goes to index 1, entry 1
      // (blue) to index 2 and entry 2 (red) to index 0. Coordinates are in steps of 1/50000: 13250
      // is 0.265.
      const int order[3] = {1, 2, 0};  // the payload's G, B, R
      for (int i = 0; i < 3; ++i)
        for (int xy = 0; xy < 2; ++xy)
          m->display_primaries[order[i]][xy] = AVRational{u16(mastering, static_cast<std::size_t>(4 * i + 2 * xy)), 50000};
      m->white_point[0] = AVRational{u16(mastering, 12), 50000};
      m->white_point[1] = AVRational{u16(mastering, 14), 50000};
      const auto u32 = [&](std::size_t at) { return static_cast<std::int64_t>(u16(mastering, at)) << 16 | u16(mastering, at + 2); };
      // Luminance is in steps of 0.0001 cd/m², so 10000000 is 1000. The payload's field is 32 bits
      // unsigned while the numerator of an AVRational is a signed int, hence the cap.
      m->max_luminance = av_make_q(static_cast<int>(std::min<std::int64_t>(u32(16), INT32_MAX)), 10000);
      m->min_luminance = av_make_q(static_cast<int>(std::min<std::int64_t>(u32(20), INT32_MAX)), 10000);
      m->has_primaries = 1;
      m->has_luminance = 1;
    }
    if (light.size() == 4) {
      auto* c = reinterpret_cast<AVContentLightMetadata*>(
          av_stream_new_side_data(videoOut_, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
      if (!c) throw std::bad_alloc();
      c->MaxCLL = static_cast<unsigned>(u16(light, 0));
      c->MaxFALL = static_cast<unsigned>(u16(light, 2));
    }
  }

  // Sends one picture, or null to finish, then muxes every packet that is ready; an encoder may
  // return none for a while and several later. It skips emit()'s queue because openEncoder has
  // already written the header by the time a picture gets here.
  void encode(const AVFrame* frame) {
    int rc = avcodec_send_frame(encoder_.get(), frame);
    if (rc < 0 && rc != AVERROR_EOF) throw writerFailed("encoding failed: " + errorText(rc));
    for (;;) {
      PacketPtr pkt = newPacket();
      rc = avcodec_receive_packet(encoder_.get(), pkt.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) throw writerFailed("encoding failed: " + errorText(rc));
      // The muxer may choose another time base for the track while writing the header, so the
      // stream's present value is used and not the one it was given.
      av_packet_rescale_ts(pkt.get(), encoder_->time_base, videoOut_->time_base);
      pkt->stream_index = videoOut_->index;
      mux(pkt.get());
    }
  }

  // Whether a copied or decoded packet of `in` falls within the range; one at or past its
  // end marks the track done.
  bool inRange(const AVPacket* pkt, const AVStream* in, bool& done) const {
    if (!settings_.range) return true;
    const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    // A packet with neither time cannot be judged and is kept.
    if (ts == AV_NOPTS_VALUE) return true;
    const double at = static_cast<double>(ts) * av_q2d(in->time_base);
    if (at >= end_) {
      done = true;
      return false;
    }
    // Keeps a packet that begins before the range but reaches into it. With a start of 2 s, one at
    // 1.99 lasting 0.021 s ends at 2.011 and stays, while one at 1.97 ends at 1.991 and goes.
    return at + static_cast<double>(std::max<std::int64_t>(pkt->duration, 0)) * av_q2d(in->time_base) > start_;
  }

  void copy(AVPacket* pkt) {
    const auto index = static_cast<std::size_t>(pkt->stream_index);
    const AVStream* in = in_->streams[index];
    AVStream* out = copied_[index];
    if (settings_.range) {
      bool done = false;
      if (!inRange(pkt, in, done)) {
        if (done) copyDone_.insert(pkt->stream_index);
        return;
      }
      // The range's start in this track's own ticks: 1.5 s at 1/48000 is 72000. Both times move by
      // the same amount, which keeps their distance; a packet that straddles the start ends up
      // with a negative time.
      const std::int64_t shift = std::llround(start_ / av_q2d(in->time_base));
      if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
      if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= shift;
    }
    PacketPtr copy = newPacket();
    // Moves the data out without copying it and leaves the caller's packet blank, ready for the
    // next read. The new packet may have to outlive that read in pending_.
    av_packet_move_ref(copy.get(), pkt);
    copy->stream_index = out->index;
    // The byte position belonged to the source file and means nothing in the movie.
    copy->pos = -1;
    emit(std::move(copy), in->time_base);
  }

  // A packet for the movie, in `tb`: held until the header is written.
  void emit(PacketPtr pkt, AVRational tb) {
    // The source time base is stored beside the packet because the conversion has to wait:
    // avformat_write_header may still change the output stream's time base.
    if (!headerWritten_) {
      pending_.push_back({std::move(pkt), tb});
      return;
    }
    av_packet_rescale_ts(pkt.get(), tb, out_->streams[pkt->stream_index]->time_base);
    mux(pkt.get());
  }

  // The sound track as 16-bit PCM: its decoder, a converter made on the first frame, and the
  // PCM encoder at the track's rate and channels. False when the track cannot be decoded.
  bool openPCM(const AVStream* in) {
    // Built in a local object that becomes pcm_ only when everything has worked, so that a
    // non-null pcm_ means a complete decoder, encoder and output track. The converter is the one
    // part still missing; convertSound makes it.
    auto pcm = std::make_unique<SoundPCM>();
    pcm->in = in;
    pcm->decoder = openDecoder(in);
    if (!pcm->decoder) return false;
    if (settings_.strict) pcm->decoder->err_recognition |= AV_EF_EXPLODE;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (!codec) return false;
    pcm->encoder.reset(avcodec_alloc_context3(codec));
    if (!pcm->encoder) throw std::bad_alloc();
    AVCodecContext* e = pcm->encoder.get();
    e->sample_fmt = AV_SAMPLE_FMT_S16;
    e->sample_rate = in->codecpar->sample_rate > 0 ? in->codecpar->sample_rate : 48000;
    if (in->codecpar->ch_layout.nb_channels > 0)
      av_channel_layout_default(&e->ch_layout, in->codecpar->ch_layout.nb_channels);
    else
      av_channel_layout_default(&e->ch_layout, 2);
    // One tick is one sample, which lets convertSound use a plain sample count as the time.
    e->time_base = AVRational{1, e->sample_rate};
    if (avcodec_open2(e, codec, nullptr) < 0) return false;
    // Comes after the last step that can return false, since a stream once added stays in the
    // movie.
    AVStream* s = avformat_new_stream(out_.get(), nullptr);
    if (!s) throw std::bad_alloc();
    if (avcodec_parameters_from_context(s->codecpar, e) < 0) throw std::bad_alloc();
    s->time_base = e->time_base;
    s->disposition = in->disposition;
    av_dict_copy(&s->metadata, in->metadata, 0);
    pcm->out = s;
    pcm_ = std::move(pcm);
    return true;
  }

  // The sound's counterpart of decode(): one packet in, or null to drain, then every finished
  // frame through convertSound. Damaged sound is skipped unless the run is strict.
  void decodeSound(const AVPacket* pkt) {
    SoundPCM& p = *pcm_;
    int rc = avcodec_send_packet(p.decoder.get(), pkt);
    if (rc < 0 && rc != AVERROR_EOF && (settings_.strict || rc != AVERROR_INVALIDDATA))
      throw readerFailed("decoding the sound failed: " + errorText(rc));
    FramePtr frame = newFrame();
    for (;;) {
      rc = avcodec_receive_frame(p.decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc == AVERROR_INVALIDDATA && !settings_.strict) continue;
      if (rc < 0) throw readerFailed("decoding the sound failed: " + errorText(rc));
      convertSound(frame.get());
      av_frame_unref(frame.get());
    }
  }

  void convertSound(const AVFrame* frame) {
    SoundPCM& p = *pcm_;
    AVCodecContext* e = p.encoder.get();
    // Waits for a frame because the decoder may settle its real sample format, rate and channel
    // layout only while decoding.
    if (!p.swr) {
      SwrContext* raw = nullptr;
      AVChannelLayout from{};
      if (av_channel_layout_copy(&from, &frame->ch_layout) < 0) throw std::bad_alloc();
      const int made = swr_alloc_set_opts2(&raw, &e->ch_layout, e->sample_fmt, e->sample_rate, &from,
                                           static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&from);
      if (made < 0 || !raw) throw readerFailed("the sound format cannot be converted");
      p.swr.reset(raw);
      if (swr_init(p.swr.get()) < 0) throw readerFailed("the sound format cannot be converted");
      const std::int64_t ts = frame->best_effort_timestamp;
      const std::int64_t shift = std::llround(start_ / av_q2d(p.in->time_base));
      // The first frame fixes where the track begins; after that the times come from counting
      // samples. With a range from 1.5 s at 48 kHz the shift is 72000, so a frame at 71680 that
      // reaches into the range starts at -320.
      p.nextSample = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts - shift, p.in->time_base, e->time_base);
    }
    FramePtr out = newFrame();
    out->format = e->sample_fmt;
    out->sample_rate = e->sample_rate;
    if (av_channel_layout_copy(&out->ch_layout, &e->ch_layout) < 0) throw std::bad_alloc();
    // Only an upper bound, used to size the buffer. The count swr_convert returns replaces it
    // below, so that no unfilled samples are encoded.
    out->nb_samples = swr_get_out_samples(p.swr.get(), frame->nb_samples);
    if (out->nb_samples <= 0) return;
    if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
    const int n = swr_convert(p.swr.get(), out->data, out->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n < 0) throw readerFailed("converting the sound failed: " + errorText(n));
    // The converter may hold on to a few samples and give none back yet. nextSample then stays
    // put, since nothing was written.
    if (n == 0) return;
    out->nb_samples = n;
    out->pts = p.nextSample;
    p.nextSample += n;
    encodeSound(out.get());
  }

  // Goes through emit() and not straight to the muxer, because sound often comes before the first
  // picture and then has to wait for the header.
  void encodeSound(const AVFrame* frame) {
    SoundPCM& p = *pcm_;
    int rc = avcodec_send_frame(p.encoder.get(), frame);
    if (rc < 0 && rc != AVERROR_EOF) throw writerFailed("encoding the sound failed: " + errorText(rc));
    for (;;) {
      PacketPtr pkt = newPacket();
      rc = avcodec_receive_packet(p.encoder.get(), pkt.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) throw writerFailed("encoding the sound failed: " + errorText(rc));
      pkt->stream_index = p.out->index;
      emit(std::move(pkt), p.encoder->time_base);
    }
  }

  // Copied packets that came before the first picture: the movie's header waits for it.
  void flushPending() {
    while (!pending_.empty()) {
      // Taken out of the queue before pop_front destroys the entry. First in, first out keeps each
      // track's packets in the order they were read.
      auto [pkt, tb] = std::move(pending_.front());
      pending_.pop_front();
      av_packet_rescale_ts(pkt.get(), tb, out_->streams[pkt->stream_index]->time_base);
      mux(pkt.get());
    }
  }

  void mux(AVPacket* pkt) {
    // The muxer takes over the packet's data and may hold it back to interleave the tracks by
    // time. A failed write can therefore surface on a later packet, or not before the trailer.
    const int rc = av_interleaved_write_frame(out_.get(), pkt);
    failIfSinkFailed();
    if (rc < 0) throw writerFailed("writing the movie failed: " + errorText(rc), rc);
  }

  AVFormatContext* in_;
  AVStream* video_;
  CodecContextPtr decoder_;
  const ProxyMovieSettings& settings_;
  const std::function<bool()>& keepGoing_;
  const std::function<void(double)>& onVideoTime_;
  std::filesystem::path output_;
  // io_ holds this member's address, so a Run must not be moved once run() has begun.
  FileSink sink_;
  IOPtr io_;
  OutputPtr out_;  // after io_: freed first
  CodecContextPtr encoder_;
  SwsPtr sws_;
  AVStream* videoOut_ = nullptr;
  std::vector<AVStream*> copied_;  // by input index; null for the picture and refused tracks
  std::set<int> copyDone_;
  // Packets with the time base they are still in, held until the header exists; empty from then
  // on.
  std::deque<std::pair<PacketPtr, AVRational>> pending_;
  bool headerWritten_ = false;
  bool videoDone_ = false;
  // The range in seconds of the clip; both values are used only when the settings carry a range.
  double start_ = 0;
  double end_ = 0;
  std::int64_t startTicks_ = 0;
  double lastPictureEnd_ = 0;
  std::vector<std::uint8_t> mastering_;
  std::vector<std::uint8_t> light_;
  struct SoundPCM {
    const AVStream* in = nullptr;
    CodecContextPtr decoder;
    CodecContextPtr encoder;
    SwrPtr swr;
    AVStream* out = nullptr;
    // Time of the next converted sample, in the encoder's ticks of one sample each; set when the
    // converter is made.
    std::int64_t nextSample = 0;
    bool done = false;
  };
  std::unique_ptr<SoundPCM> pcm_;
};

}  // namespace

std::int64_t ProxyMovieWriter::write(const std::filesystem::path& output, const ProxyMovieSettings& settings,
                                     const std::function<bool()>& keepGoing,
                                     const std::function<void(double)>& onVideoTime) {
  // Whatever is at the path goes, a link itself rather than what it names; the new file is
  // made only if nothing took the path meanwhile, and never through a link.
  ::unlink(output.c_str());
  // Mode 0600 leaves the new file to its owner alone.
  const int fd = ::open(output.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved at once, because a later call may overwrite errno.
    const int err = errno;
    if (isEnvironmentalErrno(err))
      throw ProxyMovieError(ProxyMovieError::Code::writerStartFailed, MediaError::fromErrno(err, output, true).what(), true);
    // A caller has to expect both types here: a disk-related failure was thrown above as a
    // ProxyMovieError, but one such as a missing folder or a denied permission leaves as a
    // MediaError.
    throw MediaError::fromErrno(err, output, true);
  }
  std::int64_t bytes = 0;
  try {
    if (!input_->decoder) throw readerFailed("the clip has been written once already");
    // Takes the decoder for good, so a writer makes one attempt, successful or not. The Run lives
    // inside the try block: on an exception its muxer and buffer are gone before the handler
    // closes the descriptor and removes the partial file.
    Run run(input_->ctx.get(), input_->video, std::move(input_->decoder), settings, keepGoing, onVideoTime);
    bytes = run.run(fd, output);
  } catch (...) {
    ::close(fd);
    ::unlink(output.c_str());
    throw;
  }
  // Some file systems report a failed write only on close, so the movie counts as written only
  // after this succeeds. On failure the file is removed, as its content cannot be relied on.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(output.c_str());
    throw ProxyMovieError(ProxyMovieError::Code::writerFailed, MediaError::fromErrno(err, output, true).what(),
                          isEnvironmentalErrno(err));
  }
  return bytes;
}

}  // namespace vantorel::media
