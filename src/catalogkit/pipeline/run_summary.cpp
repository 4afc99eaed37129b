/*
 * Renders the results of a run as text: durations, the performance line, a clip's tag line and its
 * JSON report. The pipeline keeps the last summary under its mutex and formats it on request,
 * while the tag line and report are built from the given asset alone.
 */
#include <cmath>
#include <algorithm>
#include <cstdio>

#include "catalogkit/data/file_url.h"
#include "catalogkit/pipeline/video_processing_pipeline.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

// Rounds to whole seconds before splitting, so 42.4 gives "42s", 65 gives "01m 05s" and 3725 gives
// "01h 02m 05s".
std::string PerformanceSummary::durationText(double seconds) {
  if (!std::isfinite(seconds)) return "--";
  const double rounded = std::round(seconds);  // halves away from zero
  // Converting a double outside the range of long long is undefined behaviour, so the value is
  // limited to just inside that range before the cast.
  const long long s = rounded > 9.2e18 ? 9'200'000'000'000'000'000LL
                      : rounded < -9.2e18 ? -9'200'000'000'000'000'000LL
                                          : static_cast<long long>(rounded);
  char text[64];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%02lldh %02lldm %02llds", s / 3600, (s % 3600) / 60, s % 60);
  } else if (s % 3600 < 60) {
    std::snprintf(text, sizeof text, "%02llds", s % 60);
  } else {
    std::snprintf(text, sizeof text, "%02lldm %02llds", (s % 3600) / 60, s % 60);
  }
  return text;
}

std::string PerformanceSummary::logLine() const {
  char text[256];
  if (processedCount != 0) {
    // 30 clips in 90 seconds give 20.00 per minute. An elapsed time of zero gives 0 instead of a
    // division by zero.
    const double rate = elapsed > 0 ? static_cast<double>(processedCount) / elapsed * 60.0 : 0.0;
    std::snprintf(text, sizeof text,
                  "[Performance] Processed %lld/%lld clip(s) (new %lld, cached %lld) in %s \u2014 %.2f clip(s)/min.",
                  static_cast<long long>(processedCount), static_cast<long long>(totalDiscovered),
                  static_cast<long long>(newCount),
                  static_cast<long long>(std::max<std::int64_t>(processedCount - newCount, 0)),
                  durationText(elapsed).c_str(), std::isfinite(rate) ? rate : 0.0);
  } else {
    std::snprintf(text, sizeof text, "[Performance] Finished scan (discovered %lld clip(s)) in %s.",
                  static_cast<long long>(totalDiscovered), durationText(elapsed).c_str());
  }
  return text;
}

std::optional<PerformanceSummary> VideoProcessingPipeline::lastPerformanceSummary() const {
  std::lock_guard lock(mutex_);
  return lastPerformanceSummary_;
}

void VideoProcessingPipeline::setLastPerformanceSummary(PerformanceSummary summary) const {
  std::lock_guard lock(mutex_);
  lastPerformanceSummary_ = summary;
}

std::optional<std::string> VideoProcessingPipeline::performanceSummaryText() const {
  // Works on a copy, so the mutex is not held while the line is formatted.
  if (std::optional<PerformanceSummary> summary = lastPerformanceSummary()) return summary->logLine();
  return std::nullopt;
}

std::optional<std::string> VideoProcessingPipeline::tagLine(const VideoAsset& asset) {
  constexpr std::size_t kMaxCharacters = 80;
  std::string line;
  for (const std::string& raw : asset.insights.tags) {
    const std::string tag = text::trimWhitespaceAndNewlines(raw);
    if (tag.empty()) continue;
    const std::string candidate = line.empty() ? tag : line + ", " + tag;
    // The separator counts towards the limit: a line of 78 characters plus ", ab" makes 82 and
    // ends the list, even if a shorter tag follows. Only a first tag that is too long by itself is
    // cut; later tags are added whole or not at all.
    if (text::graphemeCount(candidate) > kMaxCharacters) {
      if (line.empty()) line = text::graphemePrefix(tag, kMaxCharacters);
      break;
    }
    line = candidate;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

namespace {

// Walks nested arrays and objects, because the JSON library writes NaN and infinity as null
// without an error. The report is withheld instead of carrying such a null.
bool allFinite(const nlohmann::json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const nlohmann::json& item : value) {
      if (!allFinite(item)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> VideoProcessingPipeline::processedAssetReport(const VideoAsset& asset) {
  nlohmann::json report = nlohmann::json::object();  // keys sorted by the object's map
  report["url"] = pathFromFileUrl(asset.url).value_or(std::filesystem::path(asset.url)).string();
  report["category"] = std::string(toRaw(asset.category));
  try {
    report["metadata"] = asset.metadata.toJson();
    report["insights"] = asset.insights.toJson();
  } catch (const std::exception&) {
    return std::nullopt;  // the records refuse what JSON cannot hold
  }
  if (std::optional<std::string> line = tagLine(asset)) report["tagLine"] = *line;
  if (!allFinite(report)) return std::nullopt;
  return report.dump(2);
}

}  // namespace vantorel::catalogkit
