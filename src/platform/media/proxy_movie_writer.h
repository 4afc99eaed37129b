#pragma once

// A reduced HEVC proxy of a clip in a QuickTime movie: the first picture track decoded, scaled
// and encoded with libx265 (tagged 'hvc1'), every other track copied packet for packet.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/media/media_time.h"

namespace vantorel::media {

// Colour description of a picture track as H.273 code points (FFmpeg's AVCOL_* values are the
// same numbers); absent when unspecified. The HDR payloads are the SEI forms (24 and 4 bytes).
struct ColourDescription {
  std::optional<int> primaries;
  std::optional<int> transfer;
  std::optional<int> matrix;
  std::optional<std::vector<std::uint8_t>> masteringDisplay;
  std::optional<std::vector<std::uint8_t>> contentLightLevel;
  friend bool operator==(const ColourDescription&, const ColourDescription&) = default;
};

// The picture track a proxy is made from.
struct ProxySource {
  int storedWidth = 0;  // the picture as stored, before the display matrix
  int storedHeight = 0;
  // The display matrix's a, b, c, d (1, 0, 0, 1 without one).
  double a = 1, b = 0, c = 0, d = 1;
  double durationSeconds = 0;  // 0 when the container does not say
  double frameRate = 0;        // frames per second; 0 when unknown
  ColourDescription colour;    // HDR payloads only when the container carries them
};

struct ProxyMovieSettings {
  int width = 0;  // the encoded picture, in stored orientation
  int height = 0;
  std::int64_t bitRate = 0;  // bit/s, average
  bool tenBit = false;       // yuv420p10le (Main10), else yuv420p (Main)
  std::string preset = "veryfast";  // x265's
  double maxKeyFrameInterval = 2.0;  // seconds
  // The stretch of source time written, start and end in seconds; none: the whole clip.
  std::optional<std::pair<double, double>> range;
  // Colour tags written; absent ones become BT.709.
  ColourDescription colour;
};

class ProxyMovieError : public std::runtime_error {
 public:
  enum class Code {
    noVideoTrack,  // the clip has no picture track
    readerFailed,  // the clip cannot be read or decoded
    writerFailed,  // the movie cannot be encoded or written
    stopped,       // the caller's keep-going check said no
  };
  ProxyMovieError(Code code, const std::string& detail);
  ~ProxyMovieError() override;
  Code code() const { return code_; }

 private:
  Code code_;
};

class ProxyMovieWriter {
 public:
  // Opens the clip (as library clips are opened) and its picture decoder. Throws MediaError
  // when it cannot be, ProxyMovieError noVideoTrack when it has no picture track and
  // readerFailed "cannot add output" when its pictures cannot be decoded.
  explicit ProxyMovieWriter(const std::filesystem::path& source);
  ~ProxyMovieWriter();
  ProxyMovieWriter(const ProxyMovieWriter&) = delete;
  ProxyMovieWriter& operator=(const ProxyMovieWriter&) = delete;

  const ProxySource& source() const;

  // Writes the proxy to `output` (once per writer): what is at that path (a link too) is removed and a new file
  // made there without following a link. `keepGoing` is asked before every packet; a no stops
  // the run with ProxyMovieError stopped. `onVideoTime` receives the source presentation time
  // (seconds) of each picture handed to the encoder. On any failure or stop the output is
  // removed. Returns the movie's size in bytes. Throws ProxyMovieError (readerFailed,
  // writerFailed "output settings unsupported (HEVC 10-bit?)" when the encoder refuses the
  // settings, stopped) and MediaError for a file that cannot be made.
  std::int64_t write(const std::filesystem::path& output, const ProxyMovieSettings& settings,
                     const std::function<bool()>& keepGoing, const std::function<void(double)>& onVideoTime);

 private:
  struct Input;
  std::unique_ptr<Input> input_;
};

}  // namespace vantorel::media
