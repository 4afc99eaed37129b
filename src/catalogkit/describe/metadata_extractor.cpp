#include "catalogkit/describe/metadata_extractor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string_view>

#include "platform/foundation/base64.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"
#include "platform/media/image_generator.h"
#include "platform/media/media_error.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;
using media::MediaTime;
using media::MetadataItem;

namespace {

std::string lower(const std::optional<std::string>& s) { return s ? text::toLower(*s) : std::string(); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A number in the platform's own text form: whole values without a fraction ("1", "-3").
std::string numberText(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  return text::formatDouble(v);
}

bool numeric(MediaTime t) { return t.isNumeric(); }

}  // namespace

MetadataExtractor::MetadataError::MetadataError(Kind kind, fs::path url)
    : std::runtime_error("Unable to load media asset for " + url.string()), kind_(kind), url_(std::move(url)) {}
MetadataExtractor::MetadataError::~MetadataError() = default;

MetadataExtractor::MetadataExtractor(std::shared_ptr<const media::AssetOpener> opener)
    : opener_(opener ? std::move(opener) : media::ffmpegAssetOpener()) {}

std::string MetadataExtractor::fourCharCodeString(std::uint32_t code) {
  std::u32string chars;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char32_t byte = (code >> shift) & 0xFF;
    if (byte == 0) break;
    chars += byte;
  }
  return text::fromCodePoints(chars);
}

namespace {

// The name a transcoder or muxer writes as the file's software ("Lavf59.27.100" from FFmpeg,
// "HandBrake 1.6.1"): the tool that last wrote the file, never the camera that filmed it.
bool isEncoderTag(std::string_view value) {
  for (std::string_view library : {"Lavf", "Lavc"}) {
    if (value.size() > library.size() && value.starts_with(library) &&
        std::isdigit(static_cast<unsigned char>(value[library.size()])))
      return true;
  }
  return value.starts_with("HandBrake");
}

}  // namespace

std::optional<std::string> MetadataExtractor::extractCameraModel(const std::vector<MetadataItem>& items) {
  std::optional<std::string> make, model, software;
  for (const auto& item : items) {
    if (!item.stringValue) continue;
    const std::string value = text::trimWhitespaceAndNewlines(*item.stringValue);
    if (value.empty()) continue;
    const std::string id = lower(item.identifier);
    const std::string key = item.keyText() ? text::toLower(*item.keyText()) : std::string();
    if (!make && (contains(id, "make") || endsWith(id, "manufacturer") || key == "\xC2\xA9mak")) make = value;
    if (!model && (contains(id, "model") || key == "\xC2\xA9mod" || item.commonKey == "model")) model = value;
    if (!software && (contains(id, "software") || key == "\xC2\xA9swr" || item.commonKey == "software") &&
        !isEncoderTag(value))
      software = value;
  }
  if (make && model) {
    if (contains(text::toLower(*model), text::toLower(*make))) return model;
    return *make + " " + *model;
  }
  if (make) return make;
  if (model) return model;
  return software;
}

std::optional<VideoAsset::GeoCoordinate> MetadataExtractor::extractLocation(const std::vector<MetadataItem>& items) {
  auto tryFirst = [&](auto matches) -> std::optional<VideoAsset::GeoCoordinate> {
    for (const auto& item : items) {
      if (!matches(item)) continue;
      if (!item.stringValue) return std::nullopt;
      return VideoAsset::GeoCoordinate::parseISO6709(*item.stringValue);
    }
    return std::nullopt;
  };
  const auto text = [](const MetadataItem& i) { return i.keyText() ? *i.keyText() : std::string(); };
  if (auto c = tryFirst([](const MetadataItem& i) {
        return i.keySpace == "mdta" && i.identifier == "mdta/com.apple.quicktime.location.ISO6709";
      }))
    return c;
  if (auto c = tryFirst([&](const MetadataItem& i) { return i.keySpace == "udta" && text(i) == "\xC2\xA9xyz"; }))
    return c;
  if (auto c = tryFirst([](const MetadataItem& i) { return i.keySpace == "udta" && i.identifier == "udta/%A9xyz"; }))
    return c;
  // Items the demuxer files under no QuickTime key space but with the common location key.
  if (auto c = tryFirst([](const MetadataItem& i) {
        return i.keySpace != "mdta" && i.keySpace != "udta" && i.commonKey == "location";
      }))
    return c;
  return std::nullopt;
}

std::map<std::string, std::string> MetadataExtractor::rawMetadata(const std::vector<MetadataItem>& items) {
  std::map<std::string, std::string> out;
  for (const auto& item : items) {
    std::string key;
    if (const auto* k = std::get_if<std::string>(&item.key)) {
      key = *k;
    } else if (const auto* n = std::get_if<std::int64_t>(&item.key)) {
      key = std::to_string(*n);
    } else if (item.identifier) {
      key = *item.identifier;
    } else {
      continue;
    }
    if (item.stringValue) {
      out[key] = *item.stringValue;
    } else if (item.dataValue) {
      out[key] = base64Encode(*item.dataValue);
    } else if (item.numberValue) {
      out[key] = numberText(*item.numberValue);
    }
  }
  return out;
}

bool MetadataExtractor::confirmsLongerDuration(const media::MediaAsset& asset, double shorter, double longer) {
  const double t = std::min((shorter + longer) / 2, shorter + 30);
  if (!(t > shorter)) return false;
  try {
    auto generator = asset.makeImageGenerator();
    generator->setAppliesPreferredTrackTransform(false);
    generator->setRequestedTimeToleranceBefore(MediaTime::fromSeconds(2, 600));
    generator->setRequestedTimeToleranceAfter(MediaTime::fromSeconds(2, 600));
    // The probe only needs the time of the frame; a small picture costs less to convert.
    generator->setMaximumSize({64, 64});
    const auto capture = generator->copyImage(MediaTime::fromSeconds(t, 600));
    return capture.actualTime.seconds() > (shorter + t) / 2;
  } catch (const std::exception&) {
    return false;
  }
}

VideoAsset::MediaMetadata MetadataExtractor::extractMetadata(const fs::path& url) const {
  std::shared_ptr<media::MediaAsset> asset;
  try {
    asset = opener_->open(url);
  } catch (const media::MediaError& e) {
    // Content that is not media (or is cut short before its index) is an asset that does not
    // read; file-system failures keep their own error.
    if (e.code() == media::MediaError::Code::cannotOpen)
      throw MetadataError(MetadataError::Kind::assetUnavailable, url);
    throw;
  }
  if (!asset->isReadable()) throw MetadataError(MetadataError::Kind::assetUnavailable, url);

  VideoAsset::MediaMetadata meta;
  const MediaTime assetDuration = asset->duration();
  const bool assetNumeric = numeric(assetDuration);
  const double assetSeconds = assetDuration.seconds();

  if (const MetadataItem* item = asset->creationDateItem(); item && item->dateValue) {
    meta.creationDate = *item->dateValue;
  } else {
    std::error_code ec;
    const auto written = fs::last_write_time(url, ec);
    if (!ec) meta.creationDate = dates::fromFileTime(written);
  }

  const auto video = asset->tracks(media::MediaType::video);
  if (!video.empty()) {
    const media::TrackInfo& track = video.front();
    const media::Size shown = track.preferredTransform.apply(track.naturalSize);
    meta.resolution = Size{std::abs(shown.width), std::abs(shown.height)};
    if (track.nominalFrameRate > 0) meta.frameRate = static_cast<double>(track.nominalFrameRate);
    if (!track.formatDescriptions.empty()) meta.codec = fourCharCodeString(track.formatDescriptions.front());
    const double trackSeconds = track.timeRange.duration.seconds();
    const bool trackValid = numeric(track.timeRange.duration) && std::isfinite(trackSeconds) && trackSeconds > 0;
    if (assetNumeric && trackValid &&
        (trackSeconds / assetSeconds > 3 || assetSeconds / trackSeconds > 3)) {
      const double shorter = std::min(trackSeconds, assetSeconds), longer = std::max(trackSeconds, assetSeconds);
      meta.duration = confirmsLongerDuration(*asset, shorter, longer) ? longer : shorter;
    } else if (assetNumeric) {
      meta.duration = assetSeconds;
    } else if (trackValid) {
      meta.duration = trackSeconds;
    }
  } else if (assetNumeric) {
    meta.duration = assetSeconds;
  }

  meta.cameraModel = extractCameraModel(asset->metadata());
  meta.location = extractLocation(asset->metadata());
  meta.rawMetadata = rawMetadata(asset->metadata());
  return meta;
}

}  // namespace vantorel::catalogkit
