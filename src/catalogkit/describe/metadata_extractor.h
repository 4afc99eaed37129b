#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "platform/media/media_asset.h"

namespace vantorel::catalogkit {

// Reads the technical metadata of one clip file.
class MetadataExtracting {
 public:
  virtual ~MetadataExtracting() = default;
  // Blocking. Throws MetadataExtractor::MetadataError, or the media layer's own error
  // (media::MediaError) for a file that cannot be reached.
  virtual VideoAsset::MediaMetadata extractMetadata(const std::filesystem::path& url) const = 0;
};

// Stateless: every call opens its own asset; calls for different clips may run in parallel.
class MetadataExtractor final : public MetadataExtracting {
 public:
  class MetadataError : public std::runtime_error {
   public:
    enum class Kind { assetUnavailable };
    MetadataError(Kind kind, std::filesystem::path url);
    ~MetadataError() override;
    Kind kind() const { return kind_; }
    const std::filesystem::path& url() const { return url_; }
    static constexpr const char* domain() { return "MetadataExtractor.MetadataError"; }

   private:
    Kind kind_;
    std::filesystem::path url_;
  };

  // `opener` null: the FFmpeg opener.
  explicit MetadataExtractor(std::shared_ptr<const media::AssetOpener> opener = nullptr);

  VideoAsset::MediaMetadata extractMetadata(const std::filesystem::path& url) const override;

  // Make and model (or the model alone when it names the make), else the recording software.
  static std::optional<std::string> extractCameraModel(const std::vector<media::MetadataItem>& items);
  // The first ISO 6709 text that parses, searched in the QuickTime metadata, user data and
  // common key spaces, in that order.
  static std::optional<VideoAsset::GeoCoordinate> extractLocation(const std::vector<media::MetadataItem>& items);
  // One entry per item with a usable key and value; later items replace earlier ones.
  static std::map<std::string, std::string> rawMetadata(const std::vector<media::MetadataItem>& items);
  // The four bytes, most significant first, up to the first zero byte; a byte of 0x80 or above
  // reads as the code point of the same value.
  static std::string fourCharCodeString(std::uint32_t code);
  // Whether a frame near the longer of two disagreeing durations exists.
  static bool confirmsLongerDuration(const media::MediaAsset& asset, double shorter, double longer);

 private:
  std::shared_ptr<const media::AssetOpener> opener_;
};

}  // namespace vantorel::catalogkit
