#pragma once

// Reading model JSON: cutting it out of model text, closing truncated JSON, decoding the
// structured answer, reading segment times and turning segments into scenes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogkit/data/video_asset.h"
#include "platform/foundation/json_schema.h"

namespace vantorel::catalogkit {

// One scene of a model's answer; every member optional.
struct LLMSegment {
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<double> startSeconds;
  std::optional<double> endSeconds;
  std::optional<std::string> title;
  std::optional<std::string> description;
  friend bool operator==(const LLMSegment&, const LLMSegment&) = default;
};

// A model's structured answer; every member optional, a missing or null key gives nothing.
struct LLMStructuredResponse {
  std::optional<std::string> description;
  std::optional<std::string> summary;
  std::optional<std::vector<LLMSegment>> segments;
  std::optional<std::string> category;
  friend bool operator==(const LLMStructuredResponse&, const LLMStructuredResponse&) = default;

  enum class Keys {
    exact,              // keys as written
    convertSnakeCase,   // start_seconds read as startSeconds
  };
  // Throws json::JsonError when the value is not an object, or a known key holds a value of
  // another JSON type (a number under "start", say). Extra keys are ignored.
  static LLMStructuredResponse fromJson(const nlohmann::json& value, Keys keys);
};

// What a structured answer is made into: scenes in clip time, no embeddings.
struct FormattedInsights {
  std::string summary;
  std::vector<VideoAsset::AIInsights::SceneSegment> scenes;
  std::optional<VideoAsset::Category> category;
  friend bool operator==(const FormattedInsights&, const FormattedInsights&) = default;
};

// The trimmed text from its first "{" through its last "}" (when both exist in that order),
// without any run of three backticks.
std::string stripJSONFences(std::string_view text);
// Closes an unterminated string and every open object and array, innermost first, after
// removing code fences. Nothing else is mended.
std::string repairJSON(std::string_view text);
// Nothing when the text is not JSON or does not decode.
std::optional<LLMStructuredResponse> decodeStructuredResponse(std::string_view text, LLMStructuredResponse::Keys keys);
// The numeric value when present; else the text as seconds ("12.5", "12.5s", "5 seconds",
// "<00:05>", "1:02:03"); nothing when neither gives a finite time.
std::optional<double> parseSegmentTime(const std::optional<std::string>& text, std::optional<double> seconds);
// Drops scenes shorter than the effective minimum (m, at most a quarter of the span, at least
// 1 s), keeps a start at 0 and closes gaps between neighbours. Unchanged when m <= 0, the list is
// empty, or nothing would remain.
std::vector<VideoAsset::AIInsights::SceneSegment> normalizeScenes(std::vector<VideoAsset::AIInsights::SceneSegment> scenes,
                                                                  double minimum);
// The schema of the formatter's constrained attempts; a maximum on the seconds only when
// `duration` is positive.
JSONSchema structuredResponseSchema(double duration);

}  // namespace vantorel::catalogkit
