/*
 * Keeps one black H.264 movie per file extension and hands back its path. writePlaceholder takes
 * the lock that turnFor holds for the master's path, returns a finished master if there is one,
 * and otherwise has writeBlackMovie encode into a hidden partial file that a rename puts in place.
 * Within the encoding, check turns FFmpeg's negative results into ExportError and drain carries
 * packets from the encoder to the muxer. The lock table is static, so turns are taken between
 * threads of this process only.
 */
#include "app/export/placeholder_master.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "app/export/export_paths.h"
#include "app/export/scene_export_service.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/user_folders.h"
#include "platform/media/ffmpeg_raii.h"

namespace vantorel::app {

namespace fs = std::filesystem;
namespace ff = media::ffmpeg;

namespace {

using Error = SceneExportService::ExportError;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// A writer of another call for the same extension holds its turn at most this long.
constexpr auto kTurnLimit = std::chrono::seconds(60);
constexpr auto kTurnSlice = std::chrono::milliseconds(5);

// The guard covers just the lookup; callers wait on the returned mutex after it is released, so a
// long write for one key does not hold up another. Entries are never erased, which keeps the
// reference valid.
std::timed_mutex& turnFor(const std::string& key) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> turns;
  std::lock_guard lock(guard);
  auto& slot = turns[key];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

struct OutputContext {
  AVFormatContext* context = nullptr;
  ~OutputContext() {
    if (!context) return;
    // avformat_free_context does not close pb, so that comes first. After a complete write pb is
    // already null and this step is skipped.
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};

void check(int result, const char* fallback) {
  if (result < 0) throw Error(fallback);
}

void drain(AVCodecContext* codec, AVFormatContext* out, AVStream* stream, AVPacket* packet) {
  for (;;) {
    const int r = avcodec_receive_packet(codec, packet);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
    check(r, "placeholder finishWriting failed");
    // The first picture shows for the second up to the last one, which shows for one tick.
    packet->duration = packet->pts == 0 ? 24 : 1;
    // The muxer may replace the stream's time base when the header is written, so times are
    // converted here, duration included. With a stream base of 1/12288, pts 24 becomes 12288,
    // still 1 s.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    check(av_interleaved_write_frame(out, packet), "placeholder finishWriting failed");
  }
}

void writeBlackMovie(const fs::path& file, bool mpeg4) {
  ff::routeLogsToLogger();
  OutputContext out;
  if (avformat_alloc_output_context2(&out.context, nullptr, mpeg4 ? "mp4" : "mov", file.c_str()) < 0 || !out.context)
    throw Error("placeholder writer failed");
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!encoder) throw Error("placeholder writer failed");
  ff::CodecContextPtr codec(avcodec_alloc_context3(encoder));
  if (!codec) throw std::bad_alloc();
  codec->width = kWidth;
  codec->height = kHeight;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  // Times count in 1/24 s: pts 0 and 24 lie one second apart, and the last picture's single tick
  // brings the length to 25/24 s.
  codec->time_base = AVRational{1, 24};
  codec->framerate = AVRational{1, 1};
  codec->gop_size = 24;
  codec->max_b_frames = 0;
  // Must be set before avcodec_open2, which then puts the H.264 parameter sets into extradata for
  // the container header instead of into the stream.
  if (out.context->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
  check(avcodec_open2(codec.get(), encoder, nullptr), "placeholder writer failed");

  AVStream* stream = avformat_new_stream(out.context, nullptr);
  if (!stream) throw Error("placeholder writer failed");
  stream->time_base = codec->time_base;
  check(avcodec_parameters_from_context(stream->codecpar, codec.get()), "placeholder writer failed");
  check(avio_open(&out.context->pb, file.c_str(), AVIO_FLAG_WRITE), "placeholder writer failed");
  check(avformat_write_header(out.context, nullptr), "placeholder writer failed");

  // Black BGRA (every byte 0) is Y 16, Cb and Cr 128 in limited-range 4:2:0.
  ff::FramePtr frame = ff::newFrame();
  frame->format = codec->pix_fmt;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw Error("placeholder pixel buffer allocation failed");
  // Filled row by row because linesize may exceed the picture width through alignment padding.
  for (int y = 0; y < kHeight; ++y) std::memset(frame->data[0] + y * frame->linesize[0], 16, kWidth);
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < kHeight / 2; ++y) std::memset(frame->data[plane] + y * frame->linesize[plane], 128, kWidth / 2);

  ff::PacketPtr packet = ff::newPacket();
  for (const std::int64_t pts : {0, 24}) {
    frame->pts = pts;
    check(avcodec_send_frame(codec.get(), frame.get()), "placeholder finishWriting failed");
    drain(codec.get(), out.context, stream, packet.get());
  }
  // A null frame flushes the encoder: the packets it still holds come out until AVERROR_EOF ends
  // drain.
  check(avcodec_send_frame(codec.get(), nullptr), "placeholder finishWriting failed");
  drain(codec.get(), out.context, stream, packet.get());
  check(av_write_trailer(out.context), "placeholder finishWriting failed");
  // Closed here rather than left to OutputContext, whose destructor drops the result, so a failed
  // last flush still counts as an error.
  check(avio_closep(&out.context->pb), "placeholder finishWriting failed");
}

}  // namespace

fs::path placeholderMastersFolder() { return userDataFolder() / "Vantorel" / "PlaceholderMasters"; }

fs::path writePlaceholder(const std::string& extension, const fs::path& folder, std::stop_token stop,
                          const std::function<void()>& onWrite) {
  if (extension.empty() || extension.find('/') != std::string::npos || extension == "." || extension == "..")
    throw Error("placeholder writer failed");
  fs::create_directories(folder);
  const fs::path master = folder / ("black_1s." + extension);

  std::timed_mutex& turn = turnFor(master.string());
  const auto deadline = std::chrono::steady_clock::now() + kTurnLimit;
  // Waiting in short slices lets a stop request or the deadline be noticed; a free turn is taken
  // at once without looking at either.
  while (!turn.try_lock_for(kTurnSlice)) {
    if (stop.stop_requested()) throw CancellationError();
    if (std::chrono::steady_clock::now() >= deadline) throw Error("placeholder writer failed");
  }
  std::lock_guard held(turn, std::adopt_lock);

  // Checked with the turn held, so a call that waited for another writer finds that writer's
  // master and returns without calling onWrite.
  if (isFinishedExport(master)) return master;
  std::error_code ignored;
  fs::remove(master, ignored);
  const fs::path partial = folder / (".black_1s." + extension + ".partial");
  fs::remove(partial, ignored);
  try {
    writeBlackMovie(partial, extension == "mp4");
  } catch (...) {
    fs::remove(partial, ignored);
    throw;
  }
  fs::rename(partial, master);
  // The turn is still held here, so onWrite must not ask for the same master again.
  if (onWrite) onWrite();
  return master;
}

}  // namespace vantorel::app
