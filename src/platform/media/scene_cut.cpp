#include "platform/media/scene_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/foundation/number_text.h"
#include "platform/foundation/uuid.h"
#include "platform/media/media_error.h"
#include "platform/media/proxy_movie_writer.h"

namespace vantorel::media {

SceneCutError::~SceneCutError() = default;

namespace {

namespace fs = std::filesystem;

bool isProRes(SceneCodec c) {
  return c == SceneCodec::prores422 || c == SceneCodec::prores422HQ || c == SceneCodec::prores4444;
}

// The decimal mark is "." whatever the desktop's locale.
std::string seconds(double s) { return text::formatPrintf("%.3f", s); }

bool encoderBuiltIn(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

int renameInPlace(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

// The process's file-creation mask, read without changing it (umask(2) can only be read by
// setting it, which would race other threads); 022 where the kernel does not say.
mode_t currentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 022;
  char line[256];
  unsigned int mask = 022;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
  }
  std::fclose(status);
  return static_cast<mode_t>(mask & 0777);
}

// Copies `from` into a new file `to` (never through a link) and flushes it to the disk: 0 or
// the errno.
int copyFile(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  int err = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      done += w;
    }
    if (err != 0) break;
  }
  if (err == 0 && ::fsync(out) != 0) err = errno;
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  return err;
}

std::string folderName(const fs::path& destination) { return destination.parent_path().filename().string(); }

[[noreturn]] void cannotWrite(const fs::path& destination, int err) {
  const MediaError e = MediaError::fromErrno(err, destination, true);
  throw SceneCutError("Cannot write to '" + folderName(destination) + "': " + e.localizedDescription() + " [err " +
                      e.domain() + "/" + std::to_string(e.errorCode()) + "]");
}

// The finished temporary file becomes the destination: renamed in one step (an older file
// there is replaced only now), or, across file systems, copied into a hidden file in the
// destination's folder and that renamed, so the destination never holds half a file.
void moveIntoPlace(const fs::path& temporary, const fs::path& destination, const SceneCutHooks& hooks) {
  const auto rename = hooks.renameFile ? hooks.renameFile : renameInPlace;
  // The working file is private (0600 in a 0700 folder); the exported file is the user's, with
  // the mode any file they create gets. A copy below is created with that mode already.
  (void)::chmod(temporary.c_str(), 0666 & ~currentUmask());
  if (rename(temporary, destination) == 0) return;
  const fs::path hidden =
      destination.parent_path() / ("." + destination.filename().string() + "." + Uuid::random().toString() + ".partial");
  int err = copyFile(temporary, hidden);
  if (err == 0) err = rename(hidden, destination);
  std::error_code ignored;
  fs::remove(temporary, ignored);
  if (err == 0) return;
  fs::remove(hidden, ignored);
  cannotWrite(destination, err);
}

struct Encoder {
  VideoEncoding encoding = VideoEncoding::h264;
  std::string name;
  SceneCodec written = SceneCodec::h264;
  bool fellBack = false;
};

// The encoder for the codec, AV1 falling back to H.265.
Encoder chooseEncoder(SceneCodec codec, const SceneCutHooks& hooks) {
  const auto available = [&](const std::string& name) {
    return hooks.encoderAvailable ? hooks.encoderAvailable(name) : encoderBuiltIn(name);
  };
  const auto unsupported = [&] {
    return SceneCutError("The " + sceneCodecName(codec) + " codec is not supported on this device.");
  };
  switch (codec) {
    case SceneCodec::h264:
      if (!available("libx264")) throw unsupported();
      return {VideoEncoding::h264, "libx264", codec, false};
    case SceneCodec::h265:
      if (!available("libx265")) throw unsupported();
      return {VideoEncoding::hevc, "libx265", codec, false};
    case SceneCodec::av1:
      for (const char* name : {"libsvtav1", "libaom-av1"})
        if (available(name)) return {VideoEncoding::av1, name, codec, false};
      if (!available("libx265")) throw SceneCutError("AV1 is not available on this device and H.265 fallback also failed.");
      return {VideoEncoding::hevc, "libx265", SceneCodec::h265, true};
    case SceneCodec::prores422:
    case SceneCodec::prores422HQ:
    case SceneCodec::prores4444:
      if (!available("prores_ks")) throw unsupported();
      return {VideoEncoding::prores, "prores_ks", codec, false};
  }
  throw unsupported();
}

// What failed and why as one sentence: the reader's and writer's own texts are lower-case
// fragments ("seeking to the range failed: ..."), a file error's text a sentence of its own.
std::string failureSentence(const std::string& what, std::string why) {
  while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
  if (why.empty()) return what + ".";
  if (std::isupper(static_cast<unsigned char>(why.front()))) return what + ". " + why + ".";
  return what + ": " + why + ".";
}

void reportStart(const SceneCutHooks& hooks, const std::string& line) {
  if (hooks.onStartFailure) hooks.onStartFailure(line);
}

}  // namespace

std::string sceneCodecName(SceneCodec codec) {
  switch (codec) {
    case SceneCodec::h264: return "H.264";
    case SceneCodec::h265: return "H.265 (HEVC)";
    case SceneCodec::av1: return "AV1";
    case SceneCodec::prores422: return "ProRes 422";
    case SceneCodec::prores422HQ: return "ProRes 422 HQ";
    case SceneCodec::prores4444: return "ProRes 4444";
  }
  return "H.264";
}

CutSize sceneCutSize(double width, double height, double a, double b, double c, double d,
                     std::optional<std::int64_t> limit) {
  const double longest = std::max(std::fabs(a * width + c * height), std::fabs(b * width + d * height));
  double w = std::fabs(width), h = std::fabs(height);
  if (limit && longest > static_cast<double>(*limit)) {
    const double factor = static_cast<double>(*limit) / longest;
    w = 2 * std::round(w * factor * 0.5);
    h = 2 * std::round(h * factor * 0.5);
  }
  const auto even = [](double v) {
    if (!(v >= 2)) return 2;
    if (v > 65536) v = 65536;
    return static_cast<int>(v) & ~1;
  };
  return {even(w), even(h)};
}

double av1Quality(std::int64_t bitrateKbps) {
  const double q = static_cast<double>(bitrateKbps) / 200000.0;
  return q < 0 ? 0 : q > 1 ? 1 : q;
}

int av1CrfForQuality(double quality) {
  static constexpr std::array<std::pair<double, double>, 6> table{
      {{0.0, 63}, {0.1, 50}, {0.25, 40}, {0.5, 30}, {0.75, 20}, {1.0, 10}}};
  const double q = !(quality > 0) ? 0 : quality > 1 ? 1 : quality;
  for (std::size_t i = 1; i < table.size(); ++i)
    if (q <= table[i].first) {
      const auto [q0, c0] = table[i - 1];
      const auto [q1, c1] = table[i];
      return static_cast<int>(std::lround(c0 + (c1 - c0) * (q - q0) / (q1 - q0)));
    }
  return 10;
}

SceneCutResult cutScene(const SceneCutRequest& request, const SceneCutHooks& hooks) {
  const std::string clipName = request.clipPath.filename().string();
  const std::string destinationName = request.destination.filename().string();
  const SceneCutSettings& config = request.settings;

  std::optional<ProxyMovieWriter> writer;
  try {
    writer.emplace(request.source);
  } catch (const ProxyMovieError& e) {
    if (e.code() == ProxyMovieError::Code::noVideoTrack) throw SceneCutError("No video track found in " + clipName);
    throw SceneCutError("Cannot read video track from " + clipName);
  }
  const ProxySource& source = writer->source();

  // The range: finite, ending after it starts, starting inside the clip; the end held to the
  // clip's end.
  double start = request.start, end = request.end;
  if (!std::isfinite(start) || !std::isfinite(end))
    throw SceneCutError("The scene's time range is not valid (start " + seconds(start) + " s, end " + seconds(end) + " s).");
  if (!(end > start))
    throw SceneCutError("The scene ends before it starts (" + seconds(start) + " s to " + seconds(end) + " s).");
  if (start < 0) start = 0;
  const double duration = source.durationSeconds;
  if (duration > 0 && start >= duration)
    throw SceneCutError("The scene starts at " + seconds(start) + " s, after the end of " + clipName + " (" +
                        seconds(duration) + " s).");
  if (duration > 0 && end > duration) end = duration;

  const Encoder encoder = chooseEncoder(config.codec, hooks);
  const bool rated = encoder.encoding == VideoEncoding::h264 || encoder.encoding == VideoEncoding::hevc;
  if (rated && config.bitrateKbps < 1)
    throw SceneCutError("The bit rate of " + std::to_string(config.bitrateKbps) + " kbps is too low for " +
                        sceneCodecName(encoder.written) + "; choose at least 1 kbps.");
  if (rated && config.bitrateKbps > std::numeric_limits<std::int64_t>::max() / 1000)
    throw SceneCutError("The bit rate of " + std::to_string(config.bitrateKbps) + " kbps is too high.");
  if (encoder.fellBack && hooks.onFallbackToHEVC) hooks.onFallbackToHEVC();

  const CutSize size = sceneCutSize(source.storedWidth, source.storedHeight, source.a, source.b, source.c, source.d,
                                    config.maxDimension);
  ProxyMovieSettings settings;
  settings.width = size.width;
  settings.height = size.height;
  settings.bitRate = rated ? config.bitrateKbps * 1000 : 0;
  settings.tenBit = false;
  settings.preset = "medium";  // x265's own default
  settings.maxKeyFrameInterval = 0;
  settings.range = std::pair{start, end};
  settings.colour = source.colour;
  settings.encoding = encoder.encoding;
  settings.encoderName = encoder.name;
  settings.av1Crf = av1CrfForQuality(av1Quality(config.bitrateKbps));
  settings.proresProfile = config.codec == SceneCodec::prores422HQ ? 3 : config.codec == SceneCodec::prores4444 ? 4 : 2;
  // The nominal rate truncated, as the encoder's expected rate.
  settings.encoderFrameRate = source.frameRate >= 1 && source.frameRate < 100000 ? static_cast<int>(source.frameRate) : 0;
  settings.container = isProRes(config.codec) ? "mov" : "mp4";
  settings.tracks = CarriedTracks::firstSoundAndData;
  settings.includeSound = config.includeAudio;
  settings.soundAsPCM = isProRes(config.codec);
  settings.strict = true;

  const fs::path temporary = request.workFolder / (Uuid::random().toString() + "." + settings.container);
  try {
    std::function<void(double)> onVideoTime;
    if (request.onProgress) {
      onVideoTime = [&request, start, end](double seconds) {
        const double share = (seconds - start) / (end - start);
        request.onProgress(share < 0 ? 0 : share > 1 ? 1 : share);
      };
    }
    writer->write(temporary, settings, {}, onVideoTime);
  } catch (const MediaError& e) {
    reportStart(hooks, "startWriting failed dst=" + temporary.string() + " err=" + e.domain() + "/" +
                           std::to_string(e.errorCode()));
    throw SceneCutError(e.localizedDescription());
  } catch (const ProxyMovieError& e) {
    switch (e.code()) {
      case ProxyMovieError::Code::readerStartFailed:
        reportStart(hooks, "startReading failed src=" + request.clipPath.string() + " err=AVFoundationErrorDomain/-11821");
        throw SceneCutError(failureSentence("Could not start reading " + clipName + " at the scene", e.what()));
      case ProxyMovieError::Code::writerStartFailed:
        reportStart(hooks, "startWriting failed dst=" + temporary.string() + " err=AVFoundationErrorDomain/-11800");
        throw SceneCutError(failureSentence("Could not start writing " + destinationName, e.what()));
      case ProxyMovieError::Code::readerFailed:
        throw SceneCutError(failureSentence("Cannot read " + clipName + " through the scene", e.what()));
      default:
        throw SceneCutError(failureSentence("Writer failed for " + destinationName, e.what()));
    }
  }
  moveIntoPlace(temporary, request.destination, hooks);
  return {encoder.written, size.width, size.height};
}

}  // namespace vantorel::media
