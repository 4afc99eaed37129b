#pragma once

// A clip re-encoded into a movie: the first picture track decoded, scaled and encoded, the
// other tracks copied packet for packet. The proxy is HEVC (libx265, tagged 'hvc1') in a
// QuickTime movie with every other track; a scene cut chooses its encoder, container and tracks.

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

// The picture encoder of a movie.
enum class VideoEncoding {
  hevc,    // libx265 at the average bit rate, tagged 'hvc1'
  h264,    // libx264 at the average bit rate
  av1,     // `encoderName` (libsvtav1 or libaom-av1) at the constant rate factor `av1Crf`
  prores,  // prores_ks with `proresProfile`
};

// Which tracks besides the picture go into the movie.
enum class CarriedTracks {
  all,                // every track the muxer takes
  firstSoundAndData,  // the first sound track (when `includeSound`) and the timed data tracks
};

struct ProxyMovieSettings {
  int width = 0;  // the encoded picture, in stored orientation
  int height = 0;
  std::int64_t bitRate = 0;  // bit/s, average (HEVC and H.264)
  bool tenBit = false;       // yuv420p10le (Main10), else yuv420p (Main)
  std::string preset = "veryfast";  // x265's
  double maxKeyFrameInterval = 2.0;  // seconds; 0: the encoder's own default
  // The stretch of source time written, start and end in seconds; none: the whole clip.
  std::optional<std::pair<double, double>> range;
  // Colour tags written; absent ones become BT.709.
  ColourDescription colour;

  VideoEncoding encoding = VideoEncoding::hevc;
  std::string encoderName;  // AV1's encoder; the others have their own
  int av1Crf = 35;
  int proresProfile = 2;  // prores_ks: 2 standard 422, 3 422 HQ, 4 4444
  // Whole frames per second the encoder is told; 0: the track's own rate.
  int encoderFrameRate = 0;
  std::string container = "mov";  // the muxer: "mov" or "mp4"
  CarriedTracks tracks = CarriedTracks::all;
  bool includeSound = true;  // with firstSoundAndData
  // The first sound track decoded and written as 16-bit PCM at its own rate and channels
  // (48000 Hz stereo when the track does not say), else copied.
  bool soundAsPCM = false;
  // Damaged data, and pictures that end before the range's end (or the track's stated end
  // when earlier), fail the run; without it a damaged packet only loses its pictures.
  bool strict = false;
};

class ProxyMovieError : public std::runtime_error {
 public:
  enum class Code {
    noVideoTrack,  // the clip has no picture track
    readerFailed,  // the clip cannot be read or decoded
    writerFailed,  // the movie cannot be encoded or written
    stopped,       // the caller's keep-going check said no
    readerStartFailed,  // reading cannot start at the range (the seek failed)
    writerStartFailed,  // the encoder refuses its settings or the movie's header cannot be written
  };
  // `environmental`: the machine, not the clip, is at fault (the disk is full or over a quota or
  // limit, an I/O error, an encoder that cannot be opened right now); trying again later may succeed.
  ProxyMovieError(Code code, const std::string& detail, bool environmental = false);
  ~ProxyMovieError() override;
  Code code() const { return code_; }
  bool environmental() const { return environmental_; }

 private:
  Code code_;
  bool environmental_;
};

// Out of space, over quota or a file-size limit, or an I/O error: failures of the machine rather than of the clip.
bool isEnvironmentalErrno(int err);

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
  // readerStartFailed, writerStartFailed "output settings unsupported (HEVC 10-bit?)" when
  // the HEVC encoder refuses the settings, writerFailed, stopped) and MediaError for a file
  // that cannot be made.
  std::int64_t write(const std::filesystem::path& output, const ProxyMovieSettings& settings,
                     const std::function<bool()>& keepGoing, const std::function<void(double)>& onVideoTime);

 private:
  struct Input;
  std::unique_ptr<Input> input_;
};

}  // namespace vantorel::media
