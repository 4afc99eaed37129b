#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/logger.h"
#include "platform/media/media_asset.h"
#include "platform/media/rgba_image.h"

namespace vantorel::catalogkit {

// Turns a video file into a handful of evenly spaced JPEG stills (preview images, pictures for
// the cloud services).
class FrameSampling {
 public:
  virtual ~FrameSampling() = default;
  // Blocking. The written frames' paths in capture order, possibly none. Throws
  // FrameSampler::FrameSamplerError when the video cannot be opened or has no video track, and
  // std::filesystem::filesystem_error when the output folder cannot be created.
  virtual std::vector<std::filesystem::path> sampleFrames(const std::filesystem::path& source,
                                                          std::string_view name, int count,
                                                          const std::filesystem::path& outputFolder,
                                                          double maxDimension,
                                                          std::stop_token stop = {}) const = 0;
};

class FrameSampler final : public FrameSampling {
 public:
  class FrameSamplerError : public std::runtime_error {
   public:
    enum class Kind { assetUnavailable, exportFailed };
    FrameSamplerError(Kind kind, std::filesystem::path url);
    ~FrameSamplerError() override;
    Kind kind() const { return kind_; }
    const std::filesystem::path& url() const { return url_; }
    // Platform-style identity of the error, for log lines and callers that match on it.
    static constexpr const char* domain() { return "FrameSampler.FrameSamplerError"; }
    int code() const { return static_cast<int>(kind_); }

   private:
    Kind kind_;
    std::filesystem::path url_;
  };

  // What the sampler uses of the outside world; tests substitute parts.
  struct Environment {
    std::shared_ptr<const media::AssetOpener> opener;  // null: the FFmpeg opener
    // Waits `seconds` or until `stop` is requested; null: a real, interruptible wait.
    std::function<void(double seconds, std::stop_token stop)> wait;
  };

  explicit FrameSampler(std::shared_ptr<const Logging> logger, Environment environment = {});

  std::vector<std::filesystem::path> sampleFrames(const std::filesystem::path& source, std::string_view name,
                                                  int count, const std::filesystem::path& outputFolder,
                                                  double maxDimension, std::stop_token stop = {}) const override;

  // Letters, marks, numbers, "-" and "_" kept; every other code point becomes "-".
  static std::string fileStem(std::string_view name);
  // The 8 × 8 mean of the red, green and blue values is at most `threshold`.
  static bool isBlackFrame(const media::RgbaImage& image, int threshold);
  // Scaled so that the longer side is `maxDimension` when it is longer; otherwise unchanged.
  static media::RgbaImage downscale(const media::RgbaImage& image, double maxDimension);

 private:
  struct Opened {
    std::shared_ptr<media::MediaAsset> asset;
    std::vector<media::TrackInfo> videoTracks;
  };
  Opened loadVideoTracks(const std::filesystem::path& source, int attempts, std::stop_token stop) const;
  static media::MediaTime resolveDuration(const media::MediaAsset& asset);
  void writeJPEG(const media::RgbaImage& image, const std::filesystem::path& destination) const;

  std::shared_ptr<const Logging> logger_;
  Environment environment_;
};

}  // namespace vantorel::catalogkit
