/*
 * Turns catalog values into the texts and small models that the library and its detail screen
 * show. VideoDetailModel::of gathers one clip's texts from the formatters here, from
 * TechnicalDetails::of and from the file-info helpers, and relatedVideos ranks other clips by
 * shared tags. Missing or unusable numbers end as the placeholder text or a fixed fallback instead
 * of an error. Apart from a constant codec table the functions keep no state of their own.
 */
#include "app/library/library_value_types.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "app/library/clip_file_info.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

using catalogkit::VideoAsset;

namespace {

// The one place that pairs an order with its text; toRaw and descriptionSortOrderFromRaw both
// search it. An order added to the enum needs a row here, or toRaw gives an empty text for it, and
// an entry in kAllSortOrders, or it is missing from the list handed out.
constexpr std::array<std::pair<DescriptionSortOrder, std::string_view>, 6> kSortOrders{{
    {DescriptionSortOrder::dateNewest, "Date: Newest"},
    {DescriptionSortOrder::dateOldest, "Date: Oldest"},
    {DescriptionSortOrder::durationLongest, "Duration: Longest"},
    {DescriptionSortOrder::durationShortest, "Duration: Shortest"},
    {DescriptionSortOrder::nameAZ, "Name: A \u2192 Z"},
    {DescriptionSortOrder::nameZA, "Name: Z \u2192 A"},
}};

constexpr std::array<DescriptionSortOrder, 6> kAllSortOrders{
    DescriptionSortOrder::dateNewest,      DescriptionSortOrder::dateOldest,
    DescriptionSortOrder::durationLongest, DescriptionSortOrder::durationShortest,
    DescriptionSortOrder::nameAZ,          DescriptionSortOrder::nameZA};

// A decimal number in the C locale's form; none when the piece is not one whole number.
std::optional<double> readDecimal(std::string_view piece) {
  double value = 0;
  const char* end = piece.data() + piece.size();
  const auto [ptr, ec] = std::from_chars(piece.data(), end, value, std::chars_format::general);
  // Reading must reach the end of the piece, so "12a" and "5 " give none, as does a number too
  // large for a double. "inf" and "nan" do pass, which is why parseTimecodeSeconds checks for
  // finite values again.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// `value` with `digits` decimals and a point, whatever the process locale (printf's %f follows
// LC_NUMERIC, which the application takes from the desktop).
std::string fixedPoint(double value, int digits) {
  char buffer[400];  // the largest double's 309 digits, the point and the decimals
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

// Drops trailing zeros and a trailing point of a fixed-point text.
std::string trimFraction(std::string text) {
  // Without this, a whole "100" would lose its zeros. Once a point is known to be there, it also
  // stops the loop below: "12.00" becomes "12." and then "12", and "12.50" becomes "12.5".
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

std::string_view toRaw(DescriptionSortOrder order) {
  for (const auto& [value, raw] : kSortOrders) {
    if (value == order) return raw;
  }
  return {};
}

std::optional<DescriptionSortOrder> descriptionSortOrderFromRaw(std::string_view raw) {
  for (const auto& [value, text] : kSortOrders) {
    if (text == raw) return value;
  }
  return std::nullopt;
}

std::span<const DescriptionSortOrder> allDescriptionSortOrders() { return kAllSortOrders; }

double parseTimecodeSeconds(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    // The last piece has no colon after it, so it is stored before the loop ends. Dropped empty
    // pieces take no place: "1::05" reads like "1:05" and gives 65.
    if (!piece.empty()) pieces.push_back(piece);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  double sum = 0;
  double scale = 1;
  // Goes from the right, so the last piece is seconds however many there are. "1:02:03" adds 3 *
  // 1, 2 * 60 and 1 * 3600 to reach 3723. An unreadable piece adds 0 but still moves the scale on.
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it, scale *= 60) {
    const double value = readDecimal(*it).value_or(0);
    if (std::isfinite(value)) sum += value * scale;
  }
  return sum <= 1 || !std::isfinite(sum) ? 1 : sum;
}

std::string formatByteCount(std::int64_t bytes) {
  // A negative count is treated as 0 and reads "0 MB". From 1e9 bytes on the unit is GB:
  // 2,000,000,000 gives "2.00", trimmed to "2 GB".
  const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
  if (value >= 1e9) return trimFraction(fixedPoint(value / 1e9, 2)) + " GB";
  return trimFraction(fixedPoint(value / 1e6, 1)) + " MB";
}

std::optional<std::string> formatPositionalDuration(double seconds, DurationFields fields) {
  // The upper limit keeps the rounded value well inside long long, where llround would otherwise
  // have no defined result.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.0e15) return std::nullopt;
  const auto total = static_cast<long long>(std::llround(seconds));
  char buffer[64];
  if (fields == DurationFields::hoursMinutesSeconds) {
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    // Minutes are not wrapped at 60 here: 3725 s gives "62:05", while the form with hours gives
    // "01:02:05".
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", total / 60, total % 60);
  }
  return std::string(buffer);
}

std::string clipDurationText(std::optional<double> seconds) {
  if (!seconds) return std::string(kNoValueText);
  // A NaN length fails this comparison and takes the short form; the formatter then refuses it and
  // the placeholder is returned.
  const DurationFields fields =
      *seconds >= 3600 ? DurationFields::hoursMinutesSeconds : DurationFields::minutesSeconds;
  return formatPositionalDuration(*seconds, fields).value_or(std::string(kNoValueText));
}

std::string TechnicalDetails::resolutionText(std::optional<catalogkit::Size> resolution) {
  // Written as !(x > 0) so that NaN is caught along with zero and negative sizes. The upper limits
  // keep the casts to long long below in range.
  if (!resolution || !(resolution->width > 0) || !(resolution->height > 0) ||
      !std::isfinite(resolution->width) || !std::isfinite(resolution->height) ||
      resolution->width > 9.0e15 || resolution->height > 9.0e15) {
    return std::string(kNoValueText);
  }
  const auto width = static_cast<long long>(resolution->width);
  const auto height = static_cast<long long>(resolution->height);
  std::string text = std::to_string(width) + " \u00D7 " + std::to_string(height);
  // Height alone picks the label, tested from the largest down so that the first match wins: 1920
  // by 1080 gets "(1080p)", and a height of 700 gets none.
  if (height >= 2160) {
    text += " (4K)";
  } else if (height >= 1440) {
    text += " (2K)";
  } else if (height >= 1080) {
    text += " (1080p)";
  } else if (height >= 720) {
    text += " (720p)";
  }
  return text;
}

std::string TechnicalDetails::frameRateText(std::optional<double> frameRate) {
  if (!frameRate || !(*frameRate > 0) || !std::isfinite(*frameRate)) return std::string(kNoValueText);
  const double whole = std::floor(*frameRate);
  // Only a rate just above a whole number is shown as whole: 30.03 gives "30 fps", but 29.97 lies
  // 0.97 above 29 and keeps its decimals as "29.97 fps". Zeros stay in that form, so 12.5 reads
  // "12.50 fps".
  if (*frameRate - whole < 0.05 && whole < 9.0e15) return std::to_string(static_cast<long long>(whole)) + " fps";
  return fixedPoint(*frameRate, 2) + " fps";
}

std::string TechnicalDetails::codecText(const std::optional<std::string>& codec) {
  if (!codec) return std::string(kNoValueText);
  static const std::unordered_map<std::string, std::string> names{
      {"avc1", "H.264"}, {"avc3", "H.264"}, {"h264", "H.264"},
      {"hvc1", "H.265/HEVC"}, {"hev1", "H.265/HEVC"}, {"h265", "H.265/HEVC"},
      {"av01", "AV1"}, {"vp09", "VP9"},
      {"ap4h", "Apple ProRes 4444"}, {"ap4x", "Apple ProRes 4444 XQ"},
      {"apch", "Apple ProRes 422 HQ"}, {"apcn", "Apple ProRes 422"},
      {"apcs", "Apple ProRes 422 LT"}, {"apco", "Apple ProRes 422 Proxy"},
      {"aprh", "Apple ProRes RAW HQ"}, {"aprn", "Apple ProRes RAW"}};
  // The table's keys are lower case, so the lookup uses a trimmed, lower-cased copy. An unknown
  // codec is returned exactly as the clip has it.
  const auto found = names.find(text::toLower(text::trimWhitespaceAndNewlines(*codec)));
  return found == names.end() ? *codec : found->second;
}

TechnicalDetails TechnicalDetails::of(const VideoAsset& clip) {
  const VideoAsset::MediaMetadata& m = clip.metadata;
  std::string folder = clip.url;
  if (const auto path = catalogkit::pathFromFileUrl(clip.url)) folder = path->parent_path().string();
  // The values are matched to the fields by position, so this order must follow the struct.
  // Bitrate and audio are given the placeholder for every clip.
  return TechnicalDetails{resolutionText(m.resolution),
                          frameRateText(m.frameRate),
                          codecText(m.codec),
                          std::string(kNoValueText),
                          std::string(kNoValueText),
                          std::move(folder),
                          m.cameraModel.value_or(std::string(kNoValueText))};
}

std::size_t clipIdHash(const Uuid& id) { return std::hash<Uuid>{}(id); }

std::vector<VideoDetailModel::SceneSegment> VideoDetailModel::segmentsWithin(
    const std::vector<VideoAsset::AIInsights::SceneSegment>& scenes, std::optional<double> clipSeconds) {
  // A missing length is read from the placeholder text, which parses to the minimum of 1 s. A NaN
  // or non-positive length leaves the list empty.
  const double length = clipSeconds.value_or(parseTimecodeSeconds(kNoValueText));
  std::vector<SceneSegment> segments;
  if (!(length > 0)) return segments;
  for (const auto& scene : scenes) {
    // For a 10 s clip, a scene from 8 to 10.4 is kept with its end unchanged, and one from 9 to
    // 10.6 is dropped. A NaN bound fails the comparisons and drops the scene too.
    if (scene.start < scene.end && scene.end <= length + 0.5) {
      segments.push_back(SceneSegment{Uuid::random(), scene.start, scene.end, scene.title, scene.description});
    }
  }
  return segments;
}

double VideoDetailModel::lengthSeconds() const {
  // The result is above 0 in either case, since the parsed text gives at least 1.
  return totalDurationSeconds > 0 ? totalDurationSeconds : parseTimecodeSeconds(duration);
}

VideoDetailModel VideoDetailModel::of(const VideoAsset& clip) {
  VideoDetailModel model;
  model.id = clipIdHash(clip.id());
  model.url = clip.url;
  model.name = catalogkit::urlLastPathComponent(clip.url);
  model.description = clip.insights.summary.empty() ? "No description available yet." : clip.insights.summary;
  model.duration = clipDurationText(clip.metadata.duration);
  // The fallback of 1 s agrees with the length segmentsWithin takes for a clip without a duration.
  model.totalDurationSeconds = clip.metadata.duration.value_or(1);
  model.size = formattedFileSizeText(clip);
  model.date = displayDateText(clip);
  model.tags = clip.insights.tags;
  model.category = std::string(catalogkit::toRaw(clip.category));
  model.segments = segmentsWithin(clip.insights.scenes, clip.metadata.duration);
  model.rawSegments = clip.insights.scenes;
  model.previewImagePaths = clip.insights.previewImagePaths;
  model.technicalDetails = TechnicalDetails::of(clip);
  model.location = clip.metadata.location;
  return model;
}

std::vector<RelatedVideo> relatedVideos(const VideoAsset& clip, const std::vector<VideoAsset>& all) {
  // Sets of lower-cased tags, so "Beach" and "beach" on one clip count once. Own tags beach and
  // sunset against Beach, beach and dog share 1.
  std::set<std::string> own;
  for (const std::string& tag : clip.insights.tags) own.insert(text::toLower(tag));
  if (own.empty()) return {};
  struct Candidate {
    const VideoAsset* asset;
    std::size_t shared;
  };
  // Holds pointers into `all` while ranking; only the clips that remain after the cut to six are
  // copied into the result.
  std::vector<Candidate> candidates;
  for (const VideoAsset& other : all) {
    if (other.id() == clip.id()) continue;
    std::set<std::string> theirs;
    for (const std::string& tag : other.insights.tags) theirs.insert(text::toLower(tag));
    std::size_t shared = 0;
    for (const std::string& tag : theirs) shared += own.count(tag);
    if (shared > 0) candidates.push_back({&other, shared});
  }
  // The sort has to be stable, because clips equal in shared tags and duration are meant to keep
  // the list's order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.shared != b.shared) return a.shared > b.shared;
    return a.asset->metadata.duration.value_or(0) > b.asset->metadata.duration.value_or(0);
  });
  if (candidates.size() > 6) candidates.resize(6);
  std::vector<RelatedVideo> related;
  for (const Candidate& c : candidates) {
    related.push_back(RelatedVideo{
        clipIdHash(c.asset->id()), *c.asset, catalogkit::urlLastPathComponent(c.asset->url),
        formatPositionalDuration(c.asset->metadata.duration.value_or(0), DurationFields::hoursMinutesSeconds)
            .value_or(std::string(kNoValueText))});
  }
  return related;
}

}  // namespace vantorel::app
