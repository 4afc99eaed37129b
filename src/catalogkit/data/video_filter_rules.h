#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/json.h"

namespace vantorel::catalogkit {

// The user's exclusion rules for library scans.
struct VideoFilterRules {
  // Folders whose whole subtree is skipped, matched exactly against the lower-cased folder name
  // (so entries must be lower case).
  std::set<std::string> excludedFolderNames;
  // Substrings; a file whose lower-cased name (extension included) contains one, lower-cased,
  // is skipped. An empty pattern matches nothing.
  std::vector<std::string> excludedFilePatterns;
  // Files smaller than this are skipped; 0 or less disables the test.
  std::int64_t minimumFileSizeBytes = 0;

  friend bool operator==(const VideoFilterRules&, const VideoFilterRules&) = default;

  // No rules: what a scan without rules uses.
  static const VideoFilterRules& none();
  // The defaults of the filter settings: folders "proxy", "proxies", "cache", "backup",
  // "archive"; patterns "_proxy", "_lowres", "_offline"; no minimum size.
  static const VideoFilterRules& standard();

  // The file test: a pattern in the lower-cased file name, or a known size below the minimum.
  // A file of exactly the minimum size, and one whose size is unknown, are kept.
  bool shouldExclude(const std::filesystem::path& file, std::optional<std::int64_t> sizeBytes) const;

  // JSON keys are the field names; all three are required when reading.
  json::Value toJson() const;
  static VideoFilterRules fromJson(const json::Value& v);  // throws json::JsonError
};

}  // namespace vantorel::catalogkit
