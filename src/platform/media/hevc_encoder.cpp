#include "platform/media/hevc_encoder.h"

#include <cstdio>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
}

#include "platform/media/fragmented_mp4_writer.h"
#include "platform/media/media_error.h"

namespace vantorel::media::ffmpeg {

CodecContextPtr openDecoder(const AVStream* in) {
  const AVCodec* codec = avcodec_find_decoder(in->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) throw std::bad_alloc();
  if (avcodec_parameters_to_context(ctx.get(), in->codecpar) < 0) return nullptr;
  ctx->pkt_timebase = in->time_base;
  ctx->thread_count = 0;
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;
  return ctx;
}

CodecContextPtr openHEVCEncoder(const HEVCEncoderSetup& s, int& error) {
  error = 0;
  if (s.main10) requireHEVCMain10Encoder();
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (!codec) throw MediaError(MediaError::Code::encodeFailed, "The HEVC encoder (libx265) is not available.");
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) throw std::bad_alloc();
  AVCodecContext* e = ctx.get();
  e->width = s.width;
  e->height = s.height;
  e->pix_fmt = s.main10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  e->time_base = s.timeBase;
  e->framerate = s.frameRate;
  e->sample_aspect_ratio = s.sampleAspect;
  e->bit_rate = s.bitRate;
  e->gop_size = std::max(1, s.keyFrameInterval);
  e->color_primaries = s.primaries;
  e->color_trc = s.transfer;
  e->colorspace = s.matrix;
  e->color_range = s.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (s.globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  e->thread_count = 0;
  av_opt_set(e->priv_data, "preset", s.preset.c_str(), 0);
  av_opt_set(e->priv_data, "profile", s.main10 ? "main10" : "main", 0);
  av_opt_set_int(e->priv_data, "forced-idr", 1, 0);
  // Closed GOPs: every key frame decodes without what came before it.
  std::string params = "log-level=error:open-gop=0";
  if (!s.extraParams.empty()) params += ":" + s.extraParams;
  av_opt_set(e->priv_data, "x265-params", params.c_str(), 0);
  error = avcodec_open2(e, codec, nullptr);
  if (error < 0) return nullptr;
  return ctx;
}

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xffff);
}
unsigned get16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<unsigned>(b[at] << 8 | b[at + 1]);
}
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}
// A rational in units of 1/scale, when it is one that fits.
bool scaled(AVRational r, double scale, double limit, std::uint32_t& out) {
  if (r.den == 0) return false;
  const double v = av_q2d(r) * scale + 0.5;
  if (!(v >= 0) || v > limit) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

std::vector<std::uint8_t> masteringDisplayPayload(const AVMasteringDisplayMetadata* m) {
  if (!m || !m->has_primaries || !m->has_luminance) return {};
  std::vector<std::uint8_t> out;
  std::uint32_t v = 0;
  // FFmpeg keeps the primaries as R, G, B; the payload orders them G, B, R.
  for (int i : {1, 2, 0})
    for (int xy = 0; xy < 2; ++xy) {
      if (!scaled(m->display_primaries[i][xy], 50000, 0xffff, v)) return {};
      put16(out, v);
    }
  for (int xy = 0; xy < 2; ++xy) {
    if (!scaled(m->white_point[xy], 50000, 0xffff, v)) return {};
    put16(out, v);
  }
  if (!scaled(m->max_luminance, 10000, 4294967295.0, v)) return {};
  put32(out, v);
  if (!scaled(m->min_luminance, 10000, 4294967295.0, v)) return {};
  put32(out, v);
  return out;
}

std::vector<std::uint8_t> contentLightPayload(const AVContentLightMetadata* c) {
  if (!c || c->MaxCLL > 0xffff || c->MaxFALL > 0xffff) return {};
  std::vector<std::uint8_t> out;
  put16(out, c->MaxCLL);
  put16(out, c->MaxFALL);
  return out;
}

std::string x265HDRParams(const std::vector<std::uint8_t>& md, const std::vector<std::uint8_t>& cl) {
  std::string params;
  char text[160];
  if (md.size() == 24) {
    std::snprintf(text, sizeof text, "master-display=G(%u,%u)B(%u,%u)R(%u,%u)WP(%u,%u)L(%u,%u)", get16(md, 0),
                  get16(md, 2), get16(md, 4), get16(md, 6), get16(md, 8), get16(md, 10), get16(md, 12),
                  get16(md, 14), static_cast<unsigned>(get32(md, 16)), static_cast<unsigned>(get32(md, 20)));
    params += text;
  }
  if (cl.size() == 4) {
    std::snprintf(text, sizeof text, "max-cll=%u,%u", get16(cl, 0), get16(cl, 2));
    if (!params.empty()) params += ':';
    params += text;
  }
  return params;
}

}  // namespace vantorel::media::ffmpeg
