// The range transcoder: decode a stretch of the first video track, scale, encode H.264, mux MP4.

#include "platform/media/range_export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <system_error>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include "platform/concurrency/cancellation_error.h"
#include "platform/media/ffmpeg_input.h"
#include "platform/media/ffmpeg_raii.h"
#include "platform/media/media_error.h"

namespace vantorel::media {

namespace {

using namespace ffmpeg;

MediaError encodeFailed(const std::string& why) {
  return {MediaError::Code::encodeFailed, "Cannot Encode: " + why + " (-11800)"};
}

MediaError decodeFailed(const std::filesystem::path& source, int rc) {
  return {MediaError::Code::decodeFailed,
          "Cannot Decode: \"" + source.filename().string() + "\": " + errorText(rc) + " (-11821)"};
}

// A failed write of the output: the file system's own reason when FFmpeg passed an errno on.
MediaError writeFailed(const std::filesystem::path& output, int rc) {
  // FFmpeg passes system errors on as small negative numbers (negated errno values), while its own
  // error tags lie far below -4096. So a full disk, AVERROR(ENOSPC), keeps its errno here, and
  // FFmpeg's own tags, along with EINVAL, take the generic message below.
  if (rc < 0 && rc > -4096 && AVUNERROR(rc) != 0 && AVUNERROR(rc) != EINVAL && rc != AVERROR_EOF)
    return MediaError::fromErrno(AVUNERROR(rc), output, true);
  return {MediaError::Code::writeFailed,
          "The file \"" + output.filename().string() + "\" couldn't be saved (" + errorText(rc) + ")."};
}

// Rounds down to an even side, since 4:2:0 chroma has one sample per two pixels in both
// directions: 853.3 becomes 853, then 852. Anything under 2 comes out as 2.
int evenAtLeastTwo(double v) {
  auto n = static_cast<int>(std::floor(v));
  n -= n % 2;
  return std::max(n, 2);
}

struct AvioCloser {
  AVFormatContext* ctx = nullptr;
  // avformat_free_context leaves the file handle open, so this closes it when the constructor or
  // an export throws. avio_closep also nulls pb, so after a successful finish() there is nothing
  // left to do here.
  ~AvioCloser() {
    if (ctx && ctx->pb) avio_closep(&ctx->pb);
  }
};

struct OutputContextDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};

// The encoder and muxer of one export; frames go in with their output time and duration.
class Writer {
 public:
  // Encoder options and flags are set before avcodec_open2, the stream's parameters are copied
  // after it, and the header comes last, once stream and file exist. If a step throws, the members
  // already built release what they hold.
  Writer(const std::filesystem::path& output, const AVStream* source, Size size, AVRational timeBase,
         AVRational frameRate, const RangeExportSession::Settings& settings)
      : output_(output) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) throw encodeFailed("no H.264 encoder");
    AVFormatContext* raw = nullptr;
    // The muxer reopens the file by this name to move the movie header to the front.
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", output.c_str()) < 0 || !raw)
      throw encodeFailed("no MPEG-4 muxer");
    fmt_.reset(raw);
    // The context frees this string itself, so it must come from FFmpeg's allocator. It also
    // covers files the muxer opens by itself later, which the option given to avio_open2 does not
    // reach.
    fmt_->protocol_whitelist = av_strdup("file");
    closer_.ctx = raw;
    enc_.reset(avcodec_alloc_context3(codec));
    if (!enc_) throw std::bad_alloc();
    enc_->width = static_cast<int>(size.width);
    enc_->height = static_cast<int>(size.height);
    enc_->pix_fmt = AV_PIX_FMT_YUV420P;
    enc_->time_base = timeBase;
    enc_->framerate = frameRate;
    enc_->sample_aspect_ratio = AVRational{1, 1};
    enc_->color_range = AVCOL_RANGE_MPEG;
    enc_->thread_count = 0;
    // MP4 stores the codec's parameter sets in its header, not in the packets. The flag has to be
    // set before the encoder opens, so that they are in its extradata when the parameters are
    // copied to the stream.
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    // These options are passed only to libx264; another H.264 encoder found by codec id runs at
    // its own defaults.
    if (std::strcmp(codec->name, "libx264") == 0) {
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set_int(&options, "crf", settings.crf, 0);
    }
    const int opened = avcodec_open2(enc_.get(), codec, &options);
    av_dict_free(&options);
    if (opened < 0) throw encodeFailed("the H.264 encoder refused " + std::to_string(enc_->width) + "x" +
                                       std::to_string(enc_->height) + ": " + errorText(opened));

    stream_ = avformat_new_stream(fmt_.get(), nullptr);
    if (!stream_) throw std::bad_alloc();
    stream_->time_base = enc_->time_base;
    if (avcodec_parameters_from_context(stream_->codecpar, enc_.get()) < 0) throw std::bad_alloc();
    // The display matrix, its translation scaled with the picture (it is in stored pixels).
    std::size_t matrixSize = 0;
    if (const uint8_t* m = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        m && matrixSize >= 9 * sizeof(int32_t)) {
      int32_t matrix[9];
      std::memcpy(matrix, m, sizeof(matrix));
      // The divisor is kept at 1 or more in case the container states no width. With a 3840-wide
      // source encoded at 1280, sx is 1/3 and a horizontal offset shrinks to a third; the rotation
      // and flip entries do not depend on the size and stay as they are.
      const double sx = size.width / std::max(1, source->codecpar->width);
      const double sy = size.height / std::max(1, source->codecpar->height);
      matrix[6] = static_cast<int32_t>(std::lround(matrix[6] * sx));
      matrix[7] = static_cast<int32_t>(std::lround(matrix[7] * sy));
      if (uint8_t* out = av_stream_new_side_data(stream_, AV_PKT_DATA_DISPLAYMATRIX, sizeof(matrix)))
        std::memcpy(out, matrix, sizeof(matrix));
    }

    // The output is a private file the caller named: no protocol but the file itself.
    AVDictionary* io = nullptr;
    av_dict_set(&io, "protocol_whitelist", "file", 0);
    const int rc = avio_open2(&fmt_->pb, output.c_str(), AVIO_FLAG_WRITE, nullptr, &io);
    av_dict_free(&io);
    if (rc < 0) throw writeFailed(output, rc);
    AVDictionary* mux = nullptr;
    if (settings.optimizeForNetworkUse) av_dict_set(&mux, "movflags", "+faststart", 0);
    // The muxer may replace stream_->time_base while writing the header, which is why drain()
    // rescales packet times rather than passing encoder ticks through.
    const int header = avformat_write_header(fmt_.get(), &mux);
    av_dict_free(&mux);
    if (header < 0) throw writeFailed(output, header);
    packet_.reset(av_packet_alloc());
    if (!packet_) throw std::bad_alloc();
  }

  const AVCodecContext& encoder() const { return *enc_; }

  // `frame` (YUV 4:2:0 at the output size) shown from `pts` for `duration` encoder ticks.
  void write(AVFrame* frame, int64_t pts, int64_t duration) {
    frame->pts = pts;
    // With no type set, the encoder picks the key frames and the others itself.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // Kept by pts because packets can leave the encoder later and in another order than the frames
    // went in. It is stored before sending, as drain() may look it up at once.
    durations_[pts] = std::max<int64_t>(duration, 1);
    const int rc = avcodec_send_frame(enc_.get(), frame);
    if (rc < 0) throw encodeFailed(errorText(rc));
    drain();
  }

  // Call once, after the last write(). The null frame makes the encoder give up the pictures it
  // still holds, and the trailer needs the file still open. The file is closed here rather than
  // left to closer_, so that a failure while flushing to disk is reported.
  void finish() {
    const int rc = avcodec_send_frame(enc_.get(), nullptr);
    if (rc < 0 && rc != AVERROR_EOF) throw encodeFailed(errorText(rc));
    drain();
    if (const int t = av_write_trailer(fmt_.get()); t < 0) throw writeFailed(output_, t);
    if (const int c = avio_closep(&fmt_->pb); c < 0) throw writeFailed(output_, c);
  }

 private:
  void drain() {
    for (;;) {
      const int rc = avcodec_receive_packet(enc_.get(), packet_.get());
      // EAGAIN means the encoder wants another frame, EOF that it has been flushed; neither is an
      // error.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      if (rc < 0) throw encodeFailed(errorText(rc));
      // The encoder of this FFmpeg does not pass frame durations on; the last picture's decides
      // the movie's length.
      if (packet_->duration <= 0) {
        if (const auto it = durations_.find(packet_->pts); it != durations_.end()) packet_->duration = it->second;
      }
      durations_.erase(packet_->pts);
      packet_->stream_index = stream_->index;
      // For example, with an encoder base of 1/30 and a stream base of 1/15360, tick 2 becomes
      // 1024. The duration is converted too, so it has to be filled in before this.
      av_packet_rescale_ts(packet_.get(), enc_->time_base, stream_->time_base);
      const int w = av_interleaved_write_frame(fmt_.get(), packet_.get());
      av_packet_unref(packet_.get());
      if (w < 0) throw writeFailed(output_, w);
    }
  }

  std::filesystem::path output_;
  // closer_ goes before fmt_: the file is closed, then the muxer's state freed.
  std::unique_ptr<AVFormatContext, OutputContextDeleter> fmt_;
  AvioCloser closer_;
  CodecContextPtr enc_;
  AVStream* stream_ = nullptr;
  PacketPtr packet_;
  // Duration in encoder ticks of each frame sent whose packet has not come out yet.
  std::map<int64_t, int64_t> durations_;
};

}  // namespace

// Only stores the request; the clip is opened in exportTo().
RangeExportSession::RangeExportSession(std::filesystem::path source, MediaTimeRange range, Settings settings)
    : source_(std::move(source)), range_(range), settings_(std::move(settings)) {}

RangeExportSession::Status RangeExportSession::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::exception_ptr RangeExportSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

// Status and error change under one lock. Passing null clears the error, as the completed and
// cancelled paths do.
void RangeExportSession::finish(Status status, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  status_ = status;
  error_ = std::move(error);
}

Size RangeExportSession::outputSize(Size stored, const std::optional<Size>& renderSize, Size box) {
  Size size = renderSize.value_or(stored);
  // Written as a negated comparison so that NaN sides also end here.
  if (!(size.width > 0) || !(size.height > 0)) return {2, 2};
  // Long side is compared with long side, so one box serves both orientations: 3840x2160 and
  // 2160x3840 in a 1280x720 box give 1280x720 and 720x1280. The scale starts at 1, so a picture is
  // not enlarged, and a box with a zero side sets no limit.
  const double longBox = std::max(box.width, box.height), shortBox = std::min(box.width, box.height);
  const double longSide = std::max(size.width, size.height), shortSide = std::min(size.width, size.height);
  double s = 1;
  if (longBox > 0 && shortBox > 0) s = std::min({1.0, longBox / longSide, shortBox / shortSide});
  // Fitting keeps the aspect; flooring to even sides may cut a pixel.
  const double w = s < 1 ? size.width * s : size.width;
  const double h = s < 1 ? size.height * s : size.height;
  // The small addition keeps a product such as 479.9999999999 from being floored to 478. 1920x1080
  // in an 854x480 box scales by 0.444 to 853.3x480 and comes out as 852x480.
  return {static_cast<double>(evenAtLeastTwo(w + 1e-9)), static_cast<double>(evenAtLeastTwo(h + 1e-9))};
}

// Runs the whole export on the calling thread, while status() and error() may be read from others.
// Failure and cancellation are both recorded in the session and then rethrown to the caller.
void RangeExportSession::exportTo(const std::filesystem::path& output, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    status_ = Status::exporting;
  }
  try {
    throwIfCancelled(stop);
    FormatContextPtr in = openLibraryClip(source_);
    const int index = firstVideoStreamIndex(in.get());
    if (index < 0)
      throw MediaError(MediaError::Code::cannotOpen, "Cannot Open: \"" + source_.filename().string() +
                                                         "\" has no video track (-11829)");
    AVStream* stream = in->streams[index];
    // The demuxer can then skip the packets of the other tracks.
    for (unsigned i = 0; i < in->nb_streams; ++i)
      if (static_cast<int>(i) != index) in->streams[i]->discard = AVDISCARD_ALL;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
      throw MediaError(MediaError::Code::cannotOpen,
                       "Cannot Open: no decoder for the video track of \"" + source_.filename().string() + "\" (-11829)");
    CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0) throw std::bad_alloc();
    dec->pkt_timebase = stream->time_base;
    dec->thread_count = 0;
    if (const int rc = avcodec_open2(dec.get(), codec, nullptr); rc < 0) throw decodeFailed(source_, rc);

    const AVRational tb = stream->time_base;
    // Tracks need not begin at timestamp 0. Source seconds in this function count from here, so
    // the origin is subtracted from frame times and added to the seek target.
    const int64_t origin = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const double start = std::max(0.0, range_.start.isNumeric() ? range_.start.seconds() : 0.0);
    // A duration that is not numeric counts as 0, which makes end equal start, and emit() then
    // writes no picture.
    const double length = range_.duration.isNumeric() ? range_.duration.seconds() : 0.0;
    const double end = start + std::max(0.0, length);
    const AVRational sourceRate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const double defaultFrameSeconds = sourceRate.num > 0 && sourceRate.den > 0 ? av_q2d(av_inv_q(sourceRate)) : 1.0 / 30;

    const Size stored{static_cast<double>(stream->codecpar->width), static_cast<double>(stream->codecpar->height)};
    const Size size = outputSize(stored, settings_.renderSize, settings_.presetBox);
    const bool constantRate = settings_.renderSize.has_value();
    const int fps = std::max(settings_.renderFrameRate, 1);
    // With a render size, one encoder tick is one output frame at the requested rate. Without one,
    // ticks are those of the source track, so uneven picture spacing survives.
    const AVRational encoderBase = constantRate ? AVRational{1, fps} : tb;
    const AVRational encoderRate = constantRate ? AVRational{fps, 1} : (sourceRate.num > 0 ? sourceRate : AVRational{30, 1});
    Writer writer(output, stream, size, encoderBase, encoderRate, settings_);

    if (start > 0) {
      // Seeks to a key frame at or before the start, since later pictures depend on it; the
      // pictures decoded ahead of the start are cut off by emit(). With a time base of 1/600 and
      // origin 0, a start of 5 s gives target 3000.
      const int64_t target = origin + static_cast<int64_t>(std::floor(start / av_q2d(tb)));
      if (av_seek_frame(in.get(), index, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(in.get(), index, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
      avcodec_flush_buffers(dec.get());
    }

    SwsPtr sws;
    FramePtr decoded(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!decoded || !packet) throw std::bad_alloc();
    FramePtr held;        // the last decoded picture, scaled, waiting for the next one's time
    double heldAt = 0;    // its source time in seconds
    double heldFor = 0;   // its own duration in seconds
    int64_t nextTick = 0;  // constant rate: the next output frame number

    const auto scaled = [&](const AVFrame* f) {
      // sws_getCachedContext takes over the old context, returning it if the parameters match and
      // freeing it otherwise, hence the release(). Passing each frame's own size and format copes
      // with a change in the middle of the track.
      sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                     static_cast<int>(size.width), static_cast<int>(size.height), AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr));
      if (!sws) throw encodeFailed("unsupported picture format");
      FramePtr out(av_frame_alloc());
      if (!out) throw std::bad_alloc();
      out->format = AV_PIX_FMT_YUV420P;
      out->width = static_cast<int>(size.width);
      out->height = static_cast<int>(size.height);
      out->color_range = AVCOL_RANGE_MPEG;
      if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
      sws_scale(sws.get(), f->data, f->linesize, 0, f->height, out->data, out->linesize);
      return out;
    };
    // The held picture over [from, to) of source time, clipped to the stretch.
    const auto emit = [&](double from, double to) {
      // With a stretch of 5 s to 8 s, a picture shown from 4.98 to 5.02 gives a = 0 and b = 0.02.
      // One entirely outside the stretch gives b <= a and is dropped.
      const double a = std::max(from, start) - start;
      const double b = std::min(to, end) - start;
      if (!(b > a)) return;
      if (constantRate) {
        // Writes the ticks before b that are still unwritten, so a slow source repeats pictures
        // and a fast one drops some. At 30 fps with b = 0.1, ticks 0, 1 and 2 are written; the
        // tolerance keeps rounding error from adding tick 3, which belongs to the next picture.
        while (static_cast<double>(nextTick) / fps < b - 1e-9) {
          // A new reference shares the pixels but has its own pts, so repeats of one picture can
          // wait in the encoder under different times.
          FramePtr copy(av_frame_alloc());
          if (!copy || av_frame_ref(copy.get(), held.get()) < 0) throw std::bad_alloc();
          writer.write(copy.get(), nextTick, 1);
          ++nextTick;
        }
      } else {
        // Both ends are rounded the same way, so one picture's end is the next one's start. At
        // 1/600, 0.0333 to 0.0667 s becomes pts 20 with duration 20. A span that rounds to nothing
        // is skipped, which keeps two frames from sharing a pts.
        const int64_t pts = std::llround(a / av_q2d(tb));
        const int64_t until = std::llround(b / av_q2d(tb));
        if (until <= pts) return;
        writer.write(held.get(), pts, until - pts);
      }
    };

    bool done = false;
    // Set once reading has ended: the decoder then only hands out what it still holds.
    bool draining = false;
    int errors = 0;
    while (!done) {
      throwIfCancelled(stop);
      const int rc = avcodec_receive_frame(dec.get(), decoded.get());
      if (rc == 0) {
        int64_t ts = decoded->best_effort_timestamp;
        // A picture without a timestamp is placed where the previous one ends.
        const double t = ts == AV_NOPTS_VALUE ? heldAt + heldFor : static_cast<double>(ts - origin) * av_q2d(tb);
        const double own = decoded->pkt_duration > 0 ? static_cast<double>(decoded->pkt_duration) * av_q2d(tb)
                                                     : defaultFrameSeconds;
        if (held) emit(heldAt, t);
        // The end is exclusive. The held picture has just been emitted up to it, so held is
        // cleared to keep the code after the loop from emitting it again.
        if (t >= end) {
          held.reset();
          done = true;
        } else {
          held = scaled(decoded.get());
          heldAt = t;
          heldFor = own;
        }
        av_frame_unref(decoded.get());
        continue;
      }
      if (rc == AVERROR_EOF) break;
      if (rc != AVERROR(EAGAIN)) {
        // Receive and send failures share this count, which is not reset by good pictures: 32 are
        // tolerated over the whole export and the next one ends it.
        if (++errors > 32) throw decodeFailed(source_, rc);
        continue;
      }
      if (draining) break;
      const int read = av_read_frame(in.get(), packet.get());
      if (read < 0) {
        draining = true;
        // The null packet tells the decoder that no more input follows, so it releases the
        // pictures it kept for reordering.
        avcodec_send_packet(dec.get(), nullptr);
        continue;
      }
      if (packet->stream_index == index) {
        const int sent = avcodec_send_packet(dec.get(), packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && ++errors > 32) {
          av_packet_unref(packet.get());
          throw decodeFailed(source_, sent);
        }
      }
      av_packet_unref(packet.get());
    }
    // The last picture of the file lasts its own duration.
    if (held) emit(heldAt, heldAt + heldFor);
    writer.finish();
    // Reached only after the trailer is written and the file closed, so a completed status means
    // the movie is whole on disk.
    finish(Status::completed, nullptr);
  } catch (const CancellationError&) {
    // Cancellation is not stored as an error: error() returns null and the status alone tells it
    // from a failure.
    finish(Status::cancelled, nullptr);
    throw;
  } catch (...) {
    finish(Status::failed, std::current_exception());
    throw;
  }
}

// Takes a plain number, and values outside 1 to 5, 0 included, give "unknown".
std::string_view exportStatusWord(int status) {
  switch (status) {
    case 1: return "waiting";
    case 2: return "exporting";
    case 3: return "completed";
    case 4: return "failed";
    case 5: return "cancelled";
    default: return "unknown";
  }
}

}  // namespace vantorel::media
