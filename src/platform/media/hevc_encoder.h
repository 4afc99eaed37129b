#pragma once

// The HEVC encoder set-up and decoder opening shared by the stream segmenter and the proxy
// movie writer (internal to the media layer).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

#include "platform/media/ffmpeg_raii.h"

namespace vantorel::media::ffmpeg {

// A decoder for the stream, opened with FFmpeg's own thread count; null when there is none or
// it does not open.
CodecContextPtr openDecoder(const AVStream* in);

struct HEVCEncoderSetup {
  int width = 0;
  int height = 0;
  bool main10 = false;  // yuv420p10le and the Main10 profile, else yuv420p and Main
  AVRational timeBase{1, 30};
  AVRational frameRate{30, 1};
  AVRational sampleAspect{0, 1};
  std::int64_t bitRate = 0;  // bit/s, average
  int keyFrameInterval = 0;  // frames; at most this far apart
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  bool fullRange = false;
  bool globalHeader = false;  // the muxer wants the parameter sets out of band
  std::string preset = "fast";
  // Further x265 parameters ("key=value:key=value"), after the ones every encode gets.
  std::string extraParams;
};

// libx265 opened with `setup`: closed GOPs with IDR key frames, errors only in the log. Throws
// MediaError encodeFailed when libx265 is missing (or cannot do 10-bit when asked); returns
// null with FFmpeg's code in `error` when the encoder refuses the settings.
CodecContextPtr openHEVCEncoder(const HEVCEncoderSetup& setup, int& error);

// HDR static metadata as the SEI payloads carry it (and CoreMedia's raw extension bytes): the
// mastering display colour volume (24 bytes: G, B, R and white point x/y in 0.00002 units,
// then max and min luminance in 0.0001 cd/m2, big-endian) and the content light level (4
// bytes: MaxCLL and MaxFALL). Empty when the side data is missing or malformed.
std::vector<std::uint8_t> masteringDisplayPayload(const AVMasteringDisplayMetadata* m);
std::vector<std::uint8_t> contentLightPayload(const AVContentLightMetadata* c);
// The same payloads as x265's master-display and max-cll parameters ("" for none).
std::string x265HDRParams(const std::vector<std::uint8_t>& masteringDisplay,
                          const std::vector<std::uint8_t>& contentLight);

}  // namespace vantorel::media::ffmpeg
