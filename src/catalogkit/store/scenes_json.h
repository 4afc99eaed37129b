#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

// The scenes column (a JSON array of scene objects, keys sorted, compact) written and read
// without building a JSON document: a described clip carries thousands of embedding floats in
// this text, and a document per clip made the store's writes and full reads several times
// slower than SQLite itself. Both directions agree with the record's own JSON form: every text
// this writer gives reads back through SceneSegment::fromJson to the same scenes, and this
// reader accepts exactly what json::parse and SceneSegment::fromJson accept, with the same values.

// Throws json::JsonError for a non-finite number (JSON has no form for it).
std::string writeScenesJson(const std::vector<VideoAsset::AIInsights::SceneSegment>& scenes);

// Throws json::JsonError for text that is not JSON or not an array of scene objects.
std::vector<VideoAsset::AIInsights::SceneSegment> readScenesJson(std::string_view text);

}  // namespace vantorel::catalogkit
