#pragma once

// One scene range of a clip re-encoded into a movie file: the picture in the chosen codec and
// size, the first sound track and the timed data tracks carried along, written to a temporary
// file in a private working folder and only then moved to the destination.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantorel::media {

enum class SceneCodec { h264, h265, av1, prores422, prores422HQ, prores4444 };

struct SceneCutSettings {
  SceneCodec codec = SceneCodec::h264;
  std::int64_t bitrateKbps = 20000;
  // The longest displayed side allowed; none keeps the source's size.
  std::optional<std::int64_t> maxDimension;
  bool includeAudio = true;
};

// The failure of a cut, its text the sentence a person reads.
class SceneCutError : public std::runtime_error {
 public:
  explicit SceneCutError(const std::string& message) : std::runtime_error(message) {}
  ~SceneCutError() override;
};

struct SceneCutRequest {
  std::filesystem::path source;    // the movie read (the clip's own file or a copy of it)
  std::filesystem::path clipPath;  // the clip's own file: its name and path in messages
  std::filesystem::path destination;
  double start = 0;  // seconds of the clip
  double end = 0;
  SceneCutSettings settings;
  std::filesystem::path workFolder;  // private; the temporary file is made here
  // The share of the range handed to the encoder so far, 0 to 1, rising; called on the cutting
  // thread as pictures go in. May be empty.
  std::function<void(double fraction)> onProgress;
};

struct SceneCutHooks {
  // Whether FFmpeg's encoder of this name can be used; default: it is built in.
  std::function<bool(const std::string& encoder)> encoderAvailable;
  // rename(2) of a file into place: 0 or the errno; default ::rename.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> renameFile;
  // AV1 is unavailable and H.265 is written instead; called before any sample is written.
  std::function<void()> onFallbackToHEVC;
  // The diagnostic line of a reader or writer that cannot start ("startReading failed src=...",
  // "startWriting failed dst=..."), before the cut throws; unscrubbed.
  std::function<void(const std::string& line)> onStartFailure;
};

struct SceneCutResult {
  SceneCodec written = SceneCodec::h264;  // H.265 after the AV1 fallback
  int width = 0;  // the encoded picture, in stored orientation
  int height = 0;
};

// Cuts [start, end) of the source into the destination (its folder exists). An end past the
// clip's end is cut at the end. Throws SceneCutError with the texts of the cut, and MediaError
// when the source cannot be opened. On any failure the destination is left as it was and the
// temporary file is gone.
SceneCutResult cutScene(const SceneCutRequest& request, const SceneCutHooks& hooks = {});

// The encoded size of a picture stored `width` x `height` and shown through the display
// matrix's a, b, c, d: when its longest displayed side exceeds `limit`, both sides scaled by
// limit / longest and each rounded to an even number (halves away from zero); never enlarged.
// Odd sides are then rounded down to even (4:2:0 encoders take even sides only), 2 at least.
struct CutSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const CutSize&, const CutSize&) = default;
};
CutSize sceneCutSize(double width, double height, double a, double b, double c, double d,
                     std::optional<std::int64_t> limit);

// AV1's quality, bitrateKbps / 200000 held to [0, 1], as the encoders' constant rate factor:
// linear between (0, 63), (0.1, 50), (0.25, 40), (0.5, 30), (0.75, 20) and (1, 10), rounded;
// higher quality never gives a higher factor.
double av1Quality(std::int64_t bitrateKbps);
int av1CrfForQuality(double quality);

// The codec's name in the unsupported-codec message ("H.264", "ProRes 422 HQ", ...).
std::string sceneCodecName(SceneCodec codec);

}  // namespace vantorel::media
