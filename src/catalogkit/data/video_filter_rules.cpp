#include "catalogkit/data/video_filter_rules.h"

#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

// Lower-cased and composed, so that "é" typed either way matches itself.
std::string foldName(std::string_view s) { return text::toNfc(text::toLower(s)); }

}  // namespace

const VideoFilterRules& VideoFilterRules::none() {
  static const VideoFilterRules rules{};
  return rules;
}

const VideoFilterRules& VideoFilterRules::standard() {
  static const VideoFilterRules rules{{"proxy", "proxies", "cache", "backup", "archive"},
                                      {"_proxy", "_lowres", "_offline"},
                                      0};
  return rules;
}

bool VideoFilterRules::shouldExclude(const std::filesystem::path& file,
                                     std::optional<std::int64_t> sizeBytes) const {
  if (!excludedFilePatterns.empty()) {
    std::string name = foldName(file.filename().string());
    for (const auto& pattern : excludedFilePatterns) {
      if (pattern.empty()) continue;
      if (name.find(foldName(pattern)) != std::string::npos) return true;
    }
  }
  return sizeBytes && minimumFileSizeBytes > 0 && *sizeBytes < minimumFileSizeBytes;
}

json::Value VideoFilterRules::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "excludedFolderNames", excludedFolderNames);
  json::put(v, "excludedFilePatterns", excludedFilePatterns);
  json::put(v, "minimumFileSizeBytes", minimumFileSizeBytes);
  return v;
}

VideoFilterRules VideoFilterRules::fromJson(const json::Value& v) {
  return VideoFilterRules{json::required<std::set<std::string>>(v, "excludedFolderNames"),
                          json::required<std::vector<std::string>>(v, "excludedFilePatterns"),
                          json::required<std::int64_t>(v, "minimumFileSizeBytes")};
}

}  // namespace vantorel::catalogkit
