#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

// The library grid's order; the raw text is also the title shown for it.
enum class DescriptionSortOrder { dateNewest, dateOldest, durationLongest, durationShortest, nameAZ, nameZA };

std::string_view toRaw(DescriptionSortOrder order);
// Only one of the six raw texts exactly ("Name: A → Z" with U+2192); anything else gives none.
std::optional<DescriptionSortOrder> descriptionSortOrderFromRaw(std::string_view raw);
std::span<const DescriptionSortOrder> allDescriptionSortOrders();

// The seconds a clock text stands for ("01:05" gives 65, "1:02:03" 3723); pieces are split at
// ":" with empty ones dropped, read as decimals (unreadable ones count 0), and never below 1.
double parseTimecodeSeconds(std::string_view text);

// The placeholder of a missing value.
inline constexpr std::string_view kNoValueText = "\u2014";

// --- The app's one byte-count and one duration formatter.

// Decimal units, megabytes and gigabytes only, as file sizes are shown: "0.5 MB", "12.3 MB",
// "1.25 GB" (at most one decimal for MB, two for GB, trailing zeros dropped); "." whatever the
// locale.
std::string formatByteCount(std::int64_t bytes);
enum class DurationFields { minutesSeconds, hoursMinutesSeconds };
// Positional, every field two digits at least: 65 s gives "01:05" or "00:01:05". Rounded to
// the nearest second; none for a negative or non-finite length.
std::optional<std::string> formatPositionalDuration(double seconds, DurationFields fields);
// Hours shown from 3600 s on; "—" for no length or one that cannot be formatted.
std::string clipDurationText(std::optional<double> seconds);

// Seven texts of the detail screen; missing values read "—".
struct TechnicalDetails {
  std::string resolution;
  std::string frameRate;
  std::string codec;
  std::string bitrate;
  std::string audio;
  std::string filePath;
  std::string cameraModel;

  static TechnicalDetails of(const catalogkit::VideoAsset& clip);
  static std::string resolutionText(std::optional<catalogkit::Size> resolution);
  static std::string frameRateText(std::optional<double> frameRate);
  static std::string codecText(const std::optional<std::string>& codec);
};

// The detail screen's model of one clip; built afresh each time, never stored.
struct VideoDetailModel {
  struct SceneSegment {
    Uuid id;  // new on every build
    double start = 0;
    double end = 0;
    std::string title;
    std::string detail;
  };

  std::size_t id = 0;  // hash of the clip's id, stable within one run
  std::string url;
  std::string name;
  std::string description;
  std::string duration;
  double totalDurationSeconds = 1;
  std::string size;
  std::string date;
  std::vector<std::string> tags;
  std::string category;
  std::vector<SceneSegment> segments;
  std::vector<catalogkit::VideoAsset::AIInsights::SceneSegment> rawSegments;
  std::vector<std::string> previewImagePaths;
  TechnicalDetails technicalDetails;
  std::optional<catalogkit::VideoAsset::GeoCoordinate> location;

  // Size and date go through the shared file-size cache and the file system.
  static VideoDetailModel of(const catalogkit::VideoAsset& clip);
  // The scenes that lie inside a clip of that length (none given counts 1 s): start before end,
  // end at most the length plus 0.5 s.
  static std::vector<SceneSegment> segmentsWithin(
      const std::vector<catalogkit::VideoAsset::AIInsights::SceneSegment>& scenes,
      std::optional<double> clipSeconds);
  // Readers' length: totalDurationSeconds when above 0, else the parsed duration text.
  double lengthSeconds() const;
};

struct RelatedVideo {
  std::size_t id = 0;
  catalogkit::VideoAsset asset;
  std::string name;
  std::string duration;  // hours always shown
};

// Up to six other clips sharing lower-cased tags with the clip: most shared first, then the
// longer, then the list's order.
std::vector<RelatedVideo> relatedVideos(const catalogkit::VideoAsset& clip,
                                        const std::vector<catalogkit::VideoAsset>& all);

std::size_t clipIdHash(const Uuid& id);

}  // namespace vantorel::app
