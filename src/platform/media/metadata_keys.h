#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/media/media_asset.h"

namespace vantorel::media {

// Which family of ISO base-media file a demuxer read: the key spaces of some items differ.
enum class ContainerFamily { quickTime, mp4, other };

// From the "major_brand" the demuxer reports ("qt  " is QuickTime; anything else MP4-like).
ContainerFamily containerFamilyFromBrand(std::string_view majorBrand);

// How one flat metadata key of libavformat's mov/mp4 demuxer maps onto a QuickTime-style item.
struct MetadataKeyMapping {
  std::string_view ffmpegKey;
  ContainerFamily family;      // other = either family
  std::string_view keySpace;
  std::string_view key;
  std::string_view commonKey;  // empty when none
};

// The table itself (for tests and documentation).
std::span<const MetadataKeyMapping> metadataKeyTable();

// Turns the demuxer's (key, value) pairs, in their order, into metadata items. Container
// bookkeeping (brands, handler names, language-suffixed duplicates) is left out; unknown keys
// become "mdta" items when they are reverse-DNS names and "udta" items otherwise.
std::vector<MetadataItem> metadataItemsFromFfmpeg(
    const std::vector<std::pair<std::string, std::string>>& tags, ContainerFamily family);

// ISO 8601 date-times as containers write them: "2020-05-14T15:12:01-0500",
// "2025-07-11T15:44:38.000000Z", "2018-04-06 17:26:41+01:00". No zone reads as UTC.
std::optional<std::chrono::system_clock::time_point> parseMetadataDate(std::string_view text);

}  // namespace vantorel::media
