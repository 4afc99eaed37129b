#include "catalogkit/describe/frame_sampler.h"

#include <unistd.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "catalogkit/describe/media_error_info.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/media/image_generator.h"
#include "platform/media/image_ops.h"
#include "platform/media/media_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;
using media::MediaTime;

namespace {

std::string describe(FrameSampler::FrameSamplerError::Kind kind, const fs::path& url) {
  return kind == FrameSampler::FrameSamplerError::Kind::assetUnavailable
             ? "Unable to load video for frame extraction: " + url.string()
             : "Failed to export preview frame to " + url.string();
}

const char* boolText(bool v) { return v ? "true" : "false"; }

bool readable(const fs::path& p) { return ::access(p.c_str(), R_OK) == 0; }

// Whether a file is reachable at the path; a path the file system cannot look up (a link loop, a
// name too long) has none, and asking must not throw from inside a log line.
bool fileExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Where the path leads with its symbolic links followed, as far as they can be followed.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (!ec) return r;
  if (fs::is_symlink(p, ec)) {
    fs::path target = fs::read_symlink(p, ec);
    if (!ec) return target.is_absolute() ? target : (p.parent_path() / target).lexically_normal();
  }
  r = fs::weakly_canonical(p, ec);
  return ec ? p : r;
}

void realWait(double seconds, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

}  // namespace

FrameSampler::FrameSamplerError::FrameSamplerError(Kind kind, fs::path url)
    : std::runtime_error(describe(kind, url)), kind_(kind), url_(std::move(url)) {}
FrameSampler::FrameSamplerError::~FrameSamplerError() = default;

FrameSampler::FrameSampler(std::shared_ptr<const Logging> logger, Environment environment)
    : logger_(logger ? std::move(logger) : std::make_shared<Logger>()), environment_(std::move(environment)) {
  if (!environment_.opener) environment_.opener = media::ffmpegAssetOpener();
  if (!environment_.wait) environment_.wait = realWait;
}

std::string FrameSampler::fileStem(std::string_view name) {
  std::u32string out;
  for (char32_t c : text::codePoints(name)) {
    const bool keep = (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 ||
                      c == U'-' || c == U'_';
    out += keep ? c : U'-';
  }
  return text::fromCodePoints(out);
}

bool FrameSampler::isBlackFrame(const media::RgbaImage& image, int threshold) {
  return media::isNearBlack(image, threshold);
}

media::RgbaImage FrameSampler::downscale(const media::RgbaImage& image, double maxDimension) {
  const int longer = std::max(image.width, image.height);
  if (!(maxDimension > 0) || longer <= maxDimension || image.empty()) return image;
  const double factor = maxDimension / longer;
  const int w = static_cast<int>(image.width * factor), h = static_cast<int>(image.height * factor);
  if (w < 1 || h < 1) return image;
  try {
    return media::scaleRgba(image, w, h);
  } catch (const media::MediaError&) {
    return image;
  }
}

void FrameSampler::writeJPEG(const media::RgbaImage& image, const fs::path& destination) const {
  try {
    const auto data = media::encodeJpeg(image, 0.85);
    media::writeFileAtomically(destination, data);
  } catch (const media::MediaError&) {
    throw FrameSamplerError(FrameSamplerError::Kind::exportFailed, destination);
  }
}

FrameSampler::Opened FrameSampler::loadVideoTracks(const fs::path& source, int attempts,
                                                   std::stop_token stop) const {
  if (attempts <= 0) throw FrameSamplerError(FrameSamplerError::Kind::assetUnavailable, source);
  for (int attempt = 0;; ++attempt) {
    try {
      auto asset = environment_.opener->open(source);
      auto tracks = asset->tracks(media::MediaType::video);
      return {std::move(asset), std::move(tracks)};
    } catch (const media::MediaError& e) {
      const bool permission = std::string_view(e.domain()) == "NSCocoaErrorDomain" && e.errorCode() == 257;
      if (!permission || attempt >= attempts - 1) throw;
      // This platform has no security-scoped access to start; the wait alone gives a file that
      // is being made readable the time to become so.
      environment_.wait((attempt + 1) * 0.4, stop);
    }
  }
}

MediaTime FrameSampler::resolveDuration(const media::MediaAsset& asset) {
  const MediaTime d = asset.duration();
  if (d.isNumeric() && d.seconds() > 0) return d;
  const auto video = asset.tracks(media::MediaType::video);
  if (!video.empty()) {
    const auto& range = video.front().timeRange;
    if (range.start.isNumeric() && range.duration.isNumeric() && range.endSeconds() > 0) {
      const std::int32_t scale = range.duration.timescale;
      return MediaTime::fromSeconds(range.endSeconds(), scale);
    }
  }
  if (d.isNumeric()) return d;
  return MediaTime::zero();
}

std::vector<fs::path> FrameSampler::sampleFrames(const fs::path& source, std::string_view name, int count,
                                                 const fs::path& outputFolder, double maxDimension,
                                                 std::stop_token stop) const {
  const std::string fileName = source.filename().string();
  Opened opened;
  try {
    opened = loadVideoTracks(source, 3, stop);
  } catch (const std::exception& e) {
    const ErrorInfo info = errorInfo(e);
    const bool permission = info.domain == "NSCocoaErrorDomain" && info.code == 257;
    auto line = [&] {
      std::string s = "[FrameSampler] loadTracks threw for " + fileName + ": " + info.domain + "#" +
                      std::to_string(info.code) + " " + info.description +
                      " | fileExists=" + boolText(fileExists(source)) + " readable=" + boolText(readable(source)) +
                      " parentReadable=" + boolText(readable(source.parent_path().empty() ? "." : source.parent_path()));
      const fs::path to = resolved(source);
      if (to != source) s += " | resolvesTo=" + to.string();
      s += " | path=" + source.string();
      return s;
    };
    if (permission) {
      logger_->warning(line);
    } else {
      logger_->error(line);
    }
    throw FrameSamplerError(FrameSamplerError::Kind::assetUnavailable, source);
  }
  if (opened.videoTracks.empty()) {
    logger_->error([&] {
      return "[FrameSampler] No video tracks for " + fileName + " | fileExists=" + boolText(fileExists(source)) +
             " readable=" + boolText(readable(source)) + " | path=" + source.string();
    });
    throw FrameSamplerError(FrameSamplerError::Kind::assetUnavailable, source);
  }

  if (!fs::exists(outputFolder)) fs::create_directories(outputFolder);

  auto generator = opened.asset->makeImageGenerator();
  generator->setAppliesPreferredTrackTransform(true);
  const double box = maxDimension > 0 ? maxDimension : 0;
  generator->setMaximumSize({box, box});

  const MediaTime resolvedDuration = resolveDuration(*opened.asset);
  const double d = resolvedDuration.seconds();
  if (!(std::isfinite(d) && d > 0)) return {};

  const std::string stem = fileStem(name);
  const int n = std::max(count, 1);
  const std::int32_t timescale = resolvedDuration.timescale > 0 ? resolvedDuration.timescale : 1000000000;
  generator->setRequestedTimeToleranceBefore(MediaTime::fromSeconds(5, timescale));
  generator->setRequestedTimeToleranceAfter(MediaTime::make(0, timescale));

  auto capture = [&](double t) { return generator->copyImage(MediaTime::fromSeconds(t, timescale)).image; };
  auto toleranceText = [](MediaTime tol) { return text::formatDouble(tol.seconds()); };

  std::vector<fs::path> result;
  const double m = std::min(0.25 * d, 0.2);
  // Counted in 64 bits: the largest count is accepted like any other (and ends on a stop request).
  for (std::int64_t i = 1; i <= n; ++i) {
    if (stop.stop_requested()) break;
    const double t = std::max(std::min(static_cast<double>(i) * d / (static_cast<double>(n) + 1), d - m), m);
    std::optional<ErrorInfo> failure;
    try {
      media::RgbaImage image = capture(t);
      if (isBlackFrame(image, 12)) {
        logger_->warning([&] {
          return "Skipping black frame " + std::to_string(i) + " for " + fileName + " at " +
                 text::formatPrintf("%.2f", t) + "s — blank decode";
        });
        continue;
      }
      const fs::path destination = outputFolder / (stem + "_frame" + std::to_string(i) + ".jpg");
      writeJPEG(downscale(image, maxDimension), destination);
      result.push_back(destination);
      continue;
    } catch (const std::exception& e) {
      failure = errorInfo(e);
    }

    // Relaxed retry: any earlier frame will do.
    logger_->warning([&] {
      return "Failed to capture preview frame " + std::to_string(i) + " for " + fileName + " at " +
             text::formatPrintf("%.2f", t) + "s (duration " + text::formatPrintf("%.2f", d) +
             "s, toleranceBefore=" + toleranceText(generator->requestedTimeToleranceBefore()) +
             "s, toleranceAfter=" + toleranceText(generator->requestedTimeToleranceAfter()) + "s): " +
             failure->domain + "#" + std::to_string(failure->code) + " " + failure->description + " " +
             (failure->underlying.empty() ? "" : "| underlying: " + failure->underlying);
    });
    const MediaTime before = generator->requestedTimeToleranceBefore();
    const MediaTime after = generator->requestedTimeToleranceAfter();
    generator->setRequestedTimeToleranceBefore(MediaTime::positiveInfinity());
    generator->setRequestedTimeToleranceAfter(MediaTime::make(0, timescale));
    try {
      media::RgbaImage image = capture(t);
      if (isBlackFrame(image, 12)) {
        logger_->warning([&] { return "Retry also produced black frame " + std::to_string(i) + " for " + fileName; });
      } else {
        const fs::path destination = outputFolder / (stem + "_frame" + std::to_string(i) + "_retry.jpg");
        writeJPEG(downscale(image, maxDimension), destination);
        result.push_back(destination);
        logger_->info([&] {
          return "Recovered preview frame " + std::to_string(i) + " for " + fileName + " with relaxed tolerance.";
        });
      }
    } catch (const std::exception& e) {
      const ErrorInfo f = errorInfo(e);
      logger_->warning([&] {
        return "Fallback capture failed for frame " + std::to_string(i) + " of " + fileName + ": " + f.domain + "#" +
               std::to_string(f.code) + " " + f.description;
      });
    }
    generator->setRequestedTimeToleranceBefore(before);
    generator->setRequestedTimeToleranceAfter(after);
  }
  if (!result.empty()) return result;

  // Dark footage: one mid-point frame rather than none.
  try {
    media::RgbaImage image = capture(0.5 * d);
    const fs::path destination = outputFolder / (stem + "_frame_dark_fallback.jpg");
    writeJPEG(downscale(image, maxDimension), destination);
    logger_->info([&] {
      return "[FrameSampler] All frames black for " + fileName + "; using mid-point frame as dark-footage fallback.";
    });
    return {destination};
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace vantorel::catalogkit
