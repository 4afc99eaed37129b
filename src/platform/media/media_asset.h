#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/media/media_time.h"

namespace vantorel::media {

class ImageGenerator;

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The 2-D affine map of a track's display matrix: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
  // The size mapped through the linear part (components may come out negative).
  Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

enum class MediaType { video, audio, subtitle, data, other };

struct TrackInfo {
  int trackIndex = 0;  // position among the file's streams
  MediaType mediaType = MediaType::other;
  Size naturalSize;                      // stored (coded) picture size, before the transform
  AffineTransform preferredTransform;    // from the display matrix; identity when absent
  float nominalFrameRate = 0;            // frames per second; 0 when unknown
  double estimatedDataRate = 0;          // bits per second; 0 when unknown
  // Media subtypes of the track's sample descriptions as big-endian four-character codes
  // ('avc1' is 0x61766331); empty when the codec is unknown.
  std::vector<std::uint32_t> formatDescriptions;
  MediaTimeRange timeRange;              // duration invalid when the container has none
  std::string codecName;                 // the decoder's short name, for log lines
};

// One metadata item of a file, in the key space it came from. Keys and identifiers follow the
// QuickTime forms ("mdta" reverse-DNS keys, "udta" four-character keys, identifiers
// "<keySpace>/<key>" with bytes outside printable ASCII %-escaped); metadata_keys.h maps the
// demuxer's flat key names onto these.
struct MetadataItem {
  using Key = std::variant<std::monostate, std::string, std::int64_t>;

  std::string keySpace;                  // "mdta", "udta", "itsk", "mvhd", ...
  Key key;
  std::optional<std::string> identifier;
  std::optional<std::string> commonKey;  // "make", "model", "software", "location", "creationDate", ...
  std::optional<std::string> stringValue;
  std::optional<std::vector<std::uint8_t>> dataValue;
  std::optional<double> numberValue;
  std::optional<std::chrono::system_clock::time_point> dateValue;

  const std::string* keyText() const { return std::get_if<std::string>(&key); }
};

struct AssetInfo {
  bool readable = false;  // some track has a decoder we can use
  MediaTime duration;     // the container's duration; invalid when it reports none
  std::vector<TrackInfo> tracks;
  std::vector<MetadataItem> metadata;
};

// An opened media file: its properties, read once when it was opened, and a source of image
// generators. Immutable; safe to share between threads.
class MediaAsset {
 public:
  MediaAsset(std::filesystem::path url, AssetInfo info);
  virtual ~MediaAsset();
  MediaAsset(const MediaAsset&) = delete;
  MediaAsset& operator=(const MediaAsset&) = delete;

  const std::filesystem::path& url() const { return url_; }
  const AssetInfo& info() const { return info_; }
  bool isReadable() const { return info_.readable; }
  MediaTime duration() const { return info_.duration; }
  const std::vector<MetadataItem>& metadata() const { return info_.metadata; }
  std::vector<TrackInfo> tracks(MediaType type) const;

  // The item that dates the recording, by priority: the QuickTime creation date, the user-data
  // date, the movie header's creation time. Null when the file has none.
  const MetadataItem* creationDateItem() const;

  // A frame grabber on the first video track. Each generator decodes independently.
  virtual std::unique_ptr<ImageGenerator> makeImageGenerator() const = 0;

 private:
  std::filesystem::path url_;
  AssetInfo info_;
};

// Opens assets. The seam through which callers that retry opens, or tests that script failures,
// obtain their assets.
class AssetOpener {
 public:
  virtual ~AssetOpener();
  // Throws MediaError: noSuchFile, permissionDenied or readFailed for the file system;
  // cannotOpen when the content is not a container we can read (including truncated files).
  virtual std::shared_ptr<MediaAsset> open(const std::filesystem::path& url) const = 0;
};

// The FFmpeg-backed opener (libavformat / libavcodec) of library clips: only the video
// containers cameras and editors write, read from the file itself (never a playlist or a script
// that names other files or addresses).
std::shared_ptr<AssetOpener> ffmpegAssetOpener();

// Shorthand for ffmpegAssetOpener()->open(url).
std::shared_ptr<MediaAsset> openAsset(const std::filesystem::path& url);

// The same for still pictures (PNG, JPEG, WebP, BMP, TIFF, GIF), each file read on its own
// (never as a numbered image sequence).
std::shared_ptr<AssetOpener> ffmpegPictureOpener();
std::shared_ptr<MediaAsset> openPicture(const std::filesystem::path& url);

}  // namespace vantorel::media
