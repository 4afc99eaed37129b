// The FFmpeg-backed asset, opener and image generator.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/ffmpeg_input.h"
#include "platform/media/ffmpeg_raii.h"
#include "platform/media/image_generator.h"
#include "platform/media/image_ops.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_error.h"
#include "platform/media/metadata_keys.h"

namespace vantorel::media {

namespace {

using namespace ffmpeg;

MediaError cannotOpen(const std::filesystem::path& url, const std::string& why) {
  return {MediaError::Code::cannotOpen,
          "Cannot Open: \"" + url.filename().string() + "\" is not a media file that can be read (" + why +
              ") (-11829)"};
}

// What may be read, and how. The demuxers and protocols are FFmpeg's names, comma-separated.
struct InputPolicy {
  const char* formats;
  const char* protocols;
};

// A library clip: the containers cameras and editors write (the ISO family, Matroska and WebM,
// MPEG transport and program streams, AVI, FLV, ASF, raw HEVC), read from the file itself. A
// playlist or concat script would hand over the frames of files it names, local or remote.
constexpr InputPolicy kLibraryClip{"mov,matroska,mpegts,mpeg,avi,flv,live_flv,asf,hevc", "file"};
// A still picture, probed by its content; the image2 demuxer, which expands a name into a
// numbered sequence of other files, is left out.
constexpr InputPolicy kStillPicture{"png_pipe,jpeg_pipe,webp_pipe,bmp_pipe,tiff_pipe,gif,gif_pipe", "file"};

// The file at `url`, open for reading, when it is a regular file. The check runs on the open
// descriptor, and the opening does not wait, so a FIFO put in the file's place after a path check
// cannot make it wait for a writer.
int openRegularFile(const std::filesystem::path& url) {
  const int fd = ::open(url.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw MediaError::fromErrno(errno, url, false);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw cannotOpen(url, "not a regular file");
  }
  return fd;
}

// Opens the container; file-system failures keep their own codes.
FormatContextPtr openContainer(const std::filesystem::path& url, const InputPolicy& policy) {
  routeLogsToLogger();
  // The demuxer reports a missing or unreadable file only as a bare errno; check first so that
  // the error names the right cause.
  struct stat st {};
  if (::stat(url.c_str(), &st) != 0) throw MediaError::fromErrno(errno, url, false);
  if (S_ISDIR(st.st_mode)) throw cannotOpen(url, "a folder");
  // A FIFO or a device never ends, or waits for a writer: only regular files hold media.
  if (!S_ISREG(st.st_mode)) throw cannotOpen(url, "not a regular file");
  if (::access(url.c_str(), R_OK) != 0) throw MediaError::fromErrno(errno, url, false);
  // The demuxer reads the checked file through the descriptor's name, never whatever the path
  // names by then.
  const int fd = openRegularFile(url);
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  const bool viaDescriptor = ::access(byDescriptor.c_str(), R_OK) == 0;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", policy.formats, 0);
  av_dict_set(&options, "protocol_whitelist", policy.protocols, 0);
  AVFormatContext* raw = nullptr;
  const int rc = avformat_open_input(&raw, viaDescriptor ? byDescriptor.c_str() : url.c_str(), nullptr, &options);
  av_dict_free(&options);
  ::close(fd);
  if (rc < 0) {
    if (rc == AVERROR(EACCES) || rc == AVERROR(EPERM) || rc == AVERROR(ENOENT))
      throw MediaError::fromErrno(AVUNERROR(rc), url, false);
    throw cannotOpen(url, errorText(rc));
  }
  FormatContextPtr ctx(raw);
  // Stream parameters the container header lacks (sizes in some formats) need a probe that
  // decodes a few packets; ISO files carry them in their sample descriptions.
  bool complete = ctx->nb_streams > 0;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* p = ctx->streams[i]->codecpar;
    if (p->codec_id == AV_CODEC_ID_NONE ||
        (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->width <= 0 || p->height <= 0)) ||
        (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate <= 0))
      complete = false;
  }
  if (!complete) {
    const int probe = avformat_find_stream_info(ctx.get(), nullptr);
    if (probe < 0 && ctx->nb_streams == 0) throw cannotOpen(url, errorText(probe));
  }
  if (ctx->nb_streams == 0) throw cannotOpen(url, "no tracks");
  return ctx;
}

bool isPictureTrack(const AVStream* s) {
  return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int firstVideoStream(const AVFormatContext* ctx) {
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (isPictureTrack(ctx->streams[i])) return static_cast<int>(i);
  return -1;
}

MediaTime timeIn(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE || tb.den <= 0) return {};
  if (tb.num == 1) return MediaTime::make(ts, tb.den);
  return MediaTime::fromSeconds(static_cast<double>(ts) * av_q2d(tb), 600000);
}

AffineTransform displayTransform(const AVStream* s) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!data || size < 9 * sizeof(int32_t)) return {};
  const auto* m = reinterpret_cast<const int32_t*>(data);
  auto fixed = [](int32_t v) { return v / 65536.0; };
  return {fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
}

constexpr std::uint32_t fourCC(char a, char b, char c, char d) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d));
}

// The sample description's four-character code; containers without one (Matroska, WebM) get
// the code an ISO file would carry for the codec.
std::uint32_t mediaSubtype(const AVCodecParameters* p) {
  if (p->codec_tag != 0) {
    const std::uint32_t t = p->codec_tag;  // stored little-endian by libavformat
    return ((t & 0xFF) << 24) | ((t & 0xFF00) << 8) | ((t >> 8) & 0xFF00) | (t >> 24);
  }
  switch (p->codec_id) {
    case AV_CODEC_ID_H264: return fourCC('a', 'v', 'c', '1');
    case AV_CODEC_ID_HEVC: return fourCC('h', 'v', 'c', '1');
    case AV_CODEC_ID_AV1: return fourCC('a', 'v', '0', '1');
    case AV_CODEC_ID_VP9: return fourCC('v', 'p', '0', '9');
    case AV_CODEC_ID_VP8: return fourCC('v', 'p', '0', '8');
    case AV_CODEC_ID_MPEG4: return fourCC('m', 'p', '4', 'v');
    case AV_CODEC_ID_MJPEG: return fourCC('j', 'p', 'e', 'g');
    case AV_CODEC_ID_PRORES: return fourCC('a', 'p', 'c', 'n');
    case AV_CODEC_ID_AAC: return fourCC('m', 'p', '4', 'a');
    case AV_CODEC_ID_OPUS: return fourCC('O', 'p', 'u', 's');
    case AV_CODEC_ID_MP3: return fourCC('.', 'm', 'p', '3');
    default: return 0;
  }
}

MediaType mediaTypeOf(const AVStream* s) {
  switch (s->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: return isPictureTrack(s) ? MediaType::video : MediaType::other;
    case AVMEDIA_TYPE_AUDIO: return MediaType::audio;
    case AVMEDIA_TYPE_SUBTITLE: return MediaType::subtitle;
    case AVMEDIA_TYPE_DATA: return MediaType::data;
    default: return MediaType::other;
  }
}

AssetInfo readInfo(const AVFormatContext* ctx) {
  AssetInfo info;
  if (ctx->duration != AV_NOPTS_VALUE && ctx->duration >= 0)
    info.duration = MediaTime::make(ctx->duration, AV_TIME_BASE);
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVStream* s = ctx->streams[i];
    const AVCodecParameters* p = s->codecpar;
    TrackInfo t;
    t.trackIndex = static_cast<int>(i);
    t.mediaType = mediaTypeOf(s);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
      t.naturalSize = {static_cast<double>(p->width), static_cast<double>(p->height)};
      t.preferredTransform = displayTransform(s);
      AVRational rate = s->avg_frame_rate.den > 0 && s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
      if (rate.den > 0 && rate.num > 0) t.nominalFrameRate = static_cast<float>(av_q2d(rate));
      if (p->bit_rate > 0) t.estimatedDataRate = static_cast<double>(p->bit_rate);
    }
    if (const std::uint32_t sub = mediaSubtype(p); sub != 0 || p->codec_id != AV_CODEC_ID_NONE)
      t.formatDescriptions.push_back(sub);
    const int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    t.timeRange = {timeIn(start, s->time_base), timeIn(s->duration, s->time_base)};
    if (const AVCodec* dec = avcodec_find_decoder(p->codec_id)) {
      t.codecName = dec->name;
      if (t.mediaType == MediaType::video || t.mediaType == MediaType::audio) info.readable = true;
    }
    info.tracks.push_back(std::move(t));
  }
  std::vector<std::pair<std::string, std::string>> tags;
  std::string brand;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
    if (std::string_view(e->key) == "major_brand") brand = e->value;
    tags.emplace_back(e->key, e->value);
  }
  const bool isoFamily = std::string_view(ctx->iformat->name).find("mp4") != std::string_view::npos;
  info.metadata = metadataItemsFromFfmpeg(tags, isoFamily ? containerFamilyFromBrand(brand) : ContainerFamily::other);
  return info;
}

// --- Image generation ---------------------------------------------------------------------

enum AVPixelFormat unjpeg(enum AVPixelFormat f, bool& fullRange) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    default: return f;
  }
}

int swsColorspace(const AVFrame* f) {
  switch (f->colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
    default: return f->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;  // untagged: HD is 709
  }
}

class FfmpegImageGenerator final : public ImageGenerator {
  // How far ahead of the kept picture decoding goes on without a seek when the container's
  // index cannot tell where the next key frame lies; about one group of pictures of camera
  // transport streams, so no more than a seek would decode.
  static constexpr double kUnindexedForwardSeconds = 1.0;

 public:
  FfmpegImageGenerator(std::filesystem::path url, const InputPolicy& policy) : url_(std::move(url)), policy_(policy) {}

  Capture copyImage(MediaTime requested) override {
    ensureOpen();
    if (!requested.isNumeric())
      throw MediaError(MediaError::Code::frameUnavailable, "The requested time is not a number (-11832)");
    const double t = requested.seconds();
    const double lower = t - toleranceSeconds(toleranceBefore_);
    const double upper = t + toleranceSeconds(toleranceAfter_);
    const AVFrame* f = findFrame(t, lower, upper);
    if (!f)
      throw MediaError(MediaError::Code::frameUnavailable,
                       "Cannot Decode: no frame of \"" + url_.filename().string() + "\" near " + std::to_string(t) +
                           " s (-11832)");
    Capture c;
    c.image = convert(f);
    c.actualTime = timeIn(ptsOf(f) - origin_, stream_->time_base);
    return c;
  }

 private:
  static double toleranceSeconds(MediaTime tol) {
    if (tol.kind == MediaTime::Kind::positiveInfinity) return std::numeric_limits<double>::infinity();
    const double s = tol.seconds();
    return std::isfinite(s) && s > 0 ? s : 0;
  }

  // Opens the container and the decoder; on failure nothing is kept, so that a later request
  // fails the same way instead of decoding with half-made state.
  void ensureOpen() {
    if (codec_) return;
    FormatContextPtr fmt = openContainer(url_, policy_);
    const int index = firstVideoStream(fmt.get());
    if (index < 0) throw cannotOpen(url_, "no video track");
    AVStream* stream = fmt->streams[index];
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (static_cast<int>(i) != index) fmt->streams[i]->discard = AVDISCARD_ALL;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) throw cannotOpen(url_, "no decoder for the video track");
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0)
      throw cannotOpen(url_, "the video track's parameters are unusable");
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = 0;  // one per core
    if (const int rc = avcodec_open2(ctx.get(), codec, nullptr); rc < 0) throw cannotOpen(url_, errorText(rc));
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc()), next(av_frame_alloc());
    if (!packet || !frame || !next) throw std::bad_alloc();
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    defaultDuration_ = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), stream->time_base) : 1;
    origin_ = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // ISO files index every sample when they are opened; other containers may index only what
    // has been read or sought so far.
    sampleIndexComplete_ = stream->nb_frames > 0 && avformat_index_get_entries_count(stream) >= stream->nb_frames;
    transform_ = displayTransform(stream);
    fmt_ = std::move(fmt);
    streamIndex_ = index;
    stream_ = stream;
    packet_ = std::move(packet);
    frame_ = std::move(frame);
    next_ = std::move(next);
    codec_ = std::move(ctx);
  }

  int64_t ptsOf(const AVFrame* f) const { return f->best_effort_timestamp; }
  // Clip seconds (0 at the video's first picture) of a stream timestamp, and back.
  double secondsOf(int64_t ts) const { return static_cast<double>(ts - origin_) * av_q2d(stream_->time_base); }
  int64_t ticksAt(double seconds) const {
    return origin_ + static_cast<int64_t>(std::floor(seconds / av_q2d(stream_->time_base)));
  }
  int64_t durationOf(const AVFrame* f) const {
    return std::max<int64_t>(f->pkt_duration > 0 ? f->pkt_duration : defaultDuration_, 1);
  }

  // Whether the display interval [p, p + duration) of `f` meets [lower, upper] (seconds). The
  // comparison runs in stream ticks with a small slack so that a frame ending exactly where the
  // window begins does not count through rounding.
  bool meets(const AVFrame* f, double lower, double upper) const {
    const double tb = av_q2d(stream_->time_base);
    const double p = static_cast<double>(ptsOf(f) - origin_);
    const double end = p + static_cast<double>(durationOf(f));
    return p <= upper / tb + 1e-6 && end > lower / tb + 1e-6;
  }
  bool after(const AVFrame* f, double upper) const {
    return static_cast<double>(ptsOf(f) - origin_) > upper / av_q2d(stream_->time_base) + 1e-6;
  }

  // The first decoded frame whose display interval meets [lower, upper] around t.
  const AVFrame* findFrame(double t, double lower, double upper) {
    if (haveFrame_) {
      const AVFrame* kept = frame_.get();
      const double shown = secondsOf(ptsOf(kept));
      if (sampleIndexComplete_) {
        // The decoded picture serves only while no key frame lies between it and t: past one, a
        // fresh seek lands on a later picture, and reusing the old one would hand out the same
        // frame for requests far apart.
        const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(stream_, ticksAt(t), AVSEEK_FLAG_BACKWARD);
        if (!key || key->timestamp <= ptsOf(kept)) {
          if (meets(kept, lower, upper)) return kept;
          // Keep decoding forward when the target lies ahead in the same stretch between key frames.
          if (shown < t && !eof_) return scan(lower, upper).frame;
        }
      } else {
        // Key frames not yet read are unknown (a transport stream's index grows as it is read):
        // the kept picture serves only the time it shows, and decoding goes on forward only over
        // a short stretch.
        const bool meetsWindow = meets(kept, lower, upper);
        if (meetsWindow && shown <= t && t < shown + durationOf(kept) * av_q2d(stream_->time_base)) return kept;
        if (!meetsWindow && shown < t && t - shown <= kUnindexedForwardSeconds && !eof_)
          return scan(lower, upper).frame;
      }
    }
    return decodeFrom(t, lower, upper);
  }

  struct ScanResult {
    const AVFrame* frame = nullptr;
    // The seek landed too late: the first frame decoded already lay past the window, or none
    // could be decoded before the end (a transport stream's seek can land past its last key
    // frame, where nothing decodes).
    bool overshot = false;
  };

  ScanResult scan(double lower, double upper) {
    bool first = true;
    while (decodeNext()) {
      if (after(frame_.get(), upper)) return {nullptr, first};
      if (meets(frame_.get(), lower, upper)) return {frame_.get(), false};
      first = false;
    }
    return {nullptr, first};  // end of stream before the window
  }

  // Seeks to the key frame at or before t and decodes forward. Reordered or open-GOP streams can
  // land on a key frame whose picture comes after t; the seek then backs off further. A seek to
  // the stream's first picture can still land past it (transport streams find key frames by
  // reading timestamps), so the step that reaches the start reads the file from its first byte.
  const AVFrame* decodeFrom(double t, double lower, double upper) {
    double backoff = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (t - backoff <= 0) {
        seekToFileStart();
        return scan(lower, upper).frame;
      }
      seek(t - backoff);
      const ScanResult r = scan(lower, upper);
      if (r.frame || !r.overshot) return r.frame;
      backoff = backoff == 0 ? 1 : backoff * 2;
    }
    return nullptr;
  }

  void seek(double t) {
    const int64_t ts = ticksAt(std::max(t, 0.0));
    if (av_seek_frame(fmt_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD) < 0)
      av_seek_frame(fmt_.get(), streamIndex_, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    resetDecoding();
  }

  void seekToFileStart() {
    // Containers that cannot seek by byte (the ISO family) find their first sample by time.
    if (av_seek_frame(fmt_.get(), streamIndex_, 0, AVSEEK_FLAG_BYTE) < 0) return seek(0);
    resetDecoding();
  }

  void resetDecoding() {
    avcodec_flush_buffers(codec_.get());
    haveFrame_ = false;
    eof_ = false;
    draining_ = false;
  }

  // Decodes the next frame into frame_. False at the end of the stream.
  bool decodeNext() {
    int consecutiveErrors = 0;
    for (;;) {
      const int rc = avcodec_receive_frame(codec_.get(), next_.get());
      if (rc == 0) {
        if (next_->best_effort_timestamp == AV_NOPTS_VALUE)
          next_->best_effort_timestamp = haveFrame_ ? ptsOf(frame_.get()) + defaultDuration_ : origin_;
        std::swap(frame_, next_);
        av_frame_unref(next_.get());
        haveFrame_ = true;
        return true;
      }
      if (rc == AVERROR_EOF) {
        eof_ = true;
        return false;
      }
      if (rc != AVERROR(EAGAIN)) {
        if (++consecutiveErrors > 32)
          throw MediaError(MediaError::Code::decodeFailed,
                           "Cannot Decode: \"" + url_.filename().string() + "\": " + errorText(rc) + " (-11821)");
        continue;
      }
      if (draining_) {
        eof_ = true;
        return false;
      }
      const int read = av_read_frame(fmt_.get(), packet_.get());
      if (read < 0) {
        // End of file, or a file cut short: drain what the decoder holds.
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == streamIndex_) {
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && ++consecutiveErrors > 32) {
          av_packet_unref(packet_.get());
          throw MediaError(MediaError::Code::decodeFailed,
                           "Cannot Decode: \"" + url_.filename().string() + "\": " + errorText(sent) + " (-11821)");
        }
      }
      av_packet_unref(packet_.get());
    }
  }

  RgbaImage convert(const AVFrame* f) {
    const Size stored{static_cast<double>(f->width), static_cast<double>(f->height)};
    const auto [target, shown] = fitSizes(stored, transform_, appliesTransform_, maximumSize_);
    (void)shown;
    const int w = static_cast<int>(target.width), h = static_cast<int>(target.height);
    bool fullRange = f->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat src = unjpeg(static_cast<AVPixelFormat>(f->format), fullRange);
    const bool down = w < f->width || h < f->height;
    sws_.reset(sws_getCachedContext(sws_.release(), f->width, f->height, src, w, h, AV_PIX_FMT_RGBA,
                                    (down ? SWS_AREA : SWS_BICUBIC) | SWS_ACCURATE_RND,
                                    nullptr, nullptr, nullptr));
    if (!sws_)
      throw MediaError(MediaError::Code::decodeFailed,
                       "Cannot Decode: unsupported picture format " +
                           std::string(av_get_pix_fmt_name(src) ? av_get_pix_fmt_name(src) : "?") + " (-11821)");
    const int* coefficients = sws_getCoefficients(swsColorspace(f));
    sws_setColorspaceDetails(sws_.get(), coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    RgbaImage out;
    out.width = w;
    out.height = h;
    out.pixels.resize(out.stride() * h);
    uint8_t* dst[4] = {out.pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(out.stride()), 0, 0, 0};
    sws_scale(sws_.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
    if (appliesTransform_ && !transform_.isIdentity()) out = applyTransform(out, transform_);
    return out;
  }

  std::filesystem::path url_;
  InputPolicy policy_;
  FormatContextPtr fmt_;
  CodecContextPtr codec_;
  PacketPtr packet_;
  FramePtr frame_;  // the last decoded frame (valid when haveFrame_)
  FramePtr next_;
  SwsPtr sws_;
  AVStream* stream_ = nullptr;
  int streamIndex_ = -1;
  AffineTransform transform_;
  int64_t defaultDuration_ = 1;
  int64_t origin_ = 0;  // the stream timestamp of clip time 0: the video's start time
  bool sampleIndexComplete_ = false;
  bool haveFrame_ = false;
  bool eof_ = false;
  bool draining_ = false;
};

class FfmpegAsset final : public MediaAsset {
 public:
  FfmpegAsset(std::filesystem::path url, AssetInfo info, const InputPolicy& policy)
      : MediaAsset(std::move(url), std::move(info)), policy_(policy) {}
  std::unique_ptr<ImageGenerator> makeImageGenerator() const override {
    return std::make_unique<FfmpegImageGenerator>(url(), policy_);
  }

 private:
  InputPolicy policy_;
};

class FfmpegAssetOpener final : public AssetOpener {
 public:
  explicit FfmpegAssetOpener(const InputPolicy& policy) : policy_(policy) {}
  std::shared_ptr<MediaAsset> open(const std::filesystem::path& url) const override {
    FormatContextPtr ctx = openContainer(url, policy_);
    return std::make_shared<FfmpegAsset>(url, readInfo(ctx.get()), policy_);
  }

 private:
  InputPolicy policy_;
};

}  // namespace

std::shared_ptr<AssetOpener> ffmpegAssetOpener() {
  static const auto opener = std::make_shared<FfmpegAssetOpener>(kLibraryClip);
  return opener;
}

std::shared_ptr<AssetOpener> ffmpegPictureOpener() {
  static const auto opener = std::make_shared<FfmpegAssetOpener>(kStillPicture);
  return opener;
}

namespace ffmpeg {

FormatContextPtr openLibraryClip(const std::filesystem::path& url) { return openContainer(url, kLibraryClip); }

int firstVideoStreamIndex(const AVFormatContext* ctx) { return firstVideoStream(ctx); }

}  // namespace ffmpeg

}  // namespace vantorel::media
