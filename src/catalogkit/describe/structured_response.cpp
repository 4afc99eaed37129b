#include "catalogkit/describe/structured_response.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <map>

#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

using Scene = VideoAsset::AIInsights::SceneSegment;

// The decoder's snake_case rule: "start_seconds" -> "startSeconds", leading and trailing
// underscores kept; a key without an inner underscore stays as written.
std::string camelCaseKey(const std::string& key) {
  const std::size_t first = key.find_first_not_of('_');
  if (first == std::string::npos) return key;
  const std::size_t last = key.find_last_not_of('_');
  const std::string middle = key.substr(first, last - first + 1);
  if (middle.find('_') == std::string::npos) return key;
  std::string out = key.substr(0, first);
  bool firstComponent = true;
  std::size_t from = 0;
  while (from <= middle.size()) {
    const std::size_t underscore = std::min(middle.find('_', from), middle.size());
    std::string piece = middle.substr(from, underscore - from);
    from = underscore + 1;
    if (piece.empty()) continue;
    for (std::size_t i = 0; i < piece.size(); ++i) {
      const auto c = static_cast<unsigned char>(piece[i]);
      piece[i] = static_cast<char>(i == 0 && !firstComponent ? std::toupper(c) : std::tolower(c));
    }
    out += piece;
    firstComponent = false;
  }
  out += key.substr(last + 1);
  return out;
}

// The members of an object by decoded key; the first of two keys that decode alike wins.
std::map<std::string, const nlohmann::json*> members(const nlohmann::json& value, LLMStructuredResponse::Keys keys,
                                                     const std::string& path) {
  if (!value.is_object()) throw json::JsonError(json::JsonError::Code::notAnObject, path, std::string("expected an object, found ") + json::typeName(value));
  std::map<std::string, const nlohmann::json*> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string key = keys == LLMStructuredResponse::Keys::convertSnakeCase ? camelCaseKey(it.key()) : it.key();
    out.emplace(key, &it.value());
  }
  return out;
}

const nlohmann::json* present(const std::map<std::string, const nlohmann::json*>& m, const std::string& key) {
  const auto it = m.find(key);
  return it == m.end() || it->second->is_null() ? nullptr : it->second;
}

std::optional<std::string> textMember(const std::map<std::string, const nlohmann::json*>& m, const std::string& key,
                                      const std::string& path) {
  const nlohmann::json* v = present(m, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw json::JsonError(json::JsonError::Code::wrongType, path + key, std::string("expected text, found ") + json::typeName(*v));
  return v->get<std::string>();
}

std::optional<double> numberMember(const std::map<std::string, const nlohmann::json*>& m, const std::string& key,
                                   const std::string& path) {
  const nlohmann::json* v = present(m, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) throw json::JsonError(json::JsonError::Code::wrongType, path + key, std::string("expected a number, found ") + json::typeName(*v));
  return v->get<double>();
}

// The whole text as a decimal number (an optional sign, digits, fraction, exponent); nothing
// for leading or trailing white space or any other character.
std::optional<double> wholeNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  const bool plus = digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && (digits.front() == '+' || digits.front() == '-'))) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void removeAll(std::string& s, std::string_view what) {
  std::size_t at = 0;
  while ((at = s.find(what, at)) != std::string::npos) s.erase(at, what.size());
}

}  // namespace

LLMStructuredResponse LLMStructuredResponse::fromJson(const nlohmann::json& value, Keys keys) {
  const auto m = members(value, keys, "");
  LLMStructuredResponse out;
  out.description = textMember(m, "description", "");
  out.summary = textMember(m, "summary", "");
  out.category = textMember(m, "category", "");
  if (const nlohmann::json* segments = present(m, "segments")) {
    if (!segments->is_array()) {
      throw json::JsonError(json::JsonError::Code::wrongType, "segments", std::string("expected an array, found ") + json::typeName(*segments));
    }
    out.segments.emplace();
    for (std::size_t i = 0; i < segments->size(); ++i) {
      const std::string path = "segments[" + std::to_string(i) + "].";
      const auto s = members((*segments)[i], keys, path);
      LLMSegment segment;
      segment.start = textMember(s, "start", path);
      segment.end = textMember(s, "end", path);
      segment.startSeconds = numberMember(s, "startSeconds", path);
      segment.endSeconds = numberMember(s, "endSeconds", path);
      segment.title = textMember(s, "title", path);
      segment.description = textMember(s, "description", path);
      out.segments->push_back(std::move(segment));
    }
  }
  return out;
}

std::string stripJSONFences(std::string_view text) {
  std::string out = text::trimWhitespaceAndNewlines(text);
  const std::size_t open = out.find('{');
  const std::size_t close = out.rfind('}');
  if (open != std::string::npos && close != std::string::npos && open < close) out = out.substr(open, close - open + 1);
  removeAll(out, "```");
  return out;
}

std::string repairJSON(std::string_view text) {
  std::string s(text);
  removeAll(s, "\n```json");
  removeAll(s, "```");
  s = text::trimWhitespaceAndNewlines(s);
  // Bytes suffice: no byte of a multi-byte UTF-8 character is a quote, brace or bracket.
  bool inString = false;
  bool escaped = false;
  std::vector<char> closers;
  for (const char c : s) {
    if (escaped) {
      escaped = false;
      continue;
    }
    if (inString) {
      if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') closers.push_back('}');
    else if (c == '[') closers.push_back(']');
    else if ((c == '}' || c == ']') && !closers.empty() && closers.back() == c) closers.pop_back();
  }
  if (inString) s += '"';
  s.append(closers.rbegin(), closers.rend());
  return s;
}

std::optional<LLMStructuredResponse> decodeStructuredResponse(std::string_view text, LLMStructuredResponse::Keys keys) {
  try {
    const nlohmann::json value = nlohmann::json::parse(text);
    return LLMStructuredResponse::fromJson(value, keys);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> parseSegmentTime(const std::optional<std::string>& text, std::optional<double> seconds) {
  if (seconds) return seconds;
  if (!text) return std::nullopt;
  std::string s = text::trimWhitespaceAndNewlines(*text);
  if (!s.empty() && s.front() == '<') s.erase(0, 1);
  if (!s.empty() && s.back() == '>') s.pop_back();
  if (endsWith(s, " seconds")) s.resize(s.size() - 8);
  if (s.size() > 1 && s.back() == 's' && wholeNumber(std::string_view(s).substr(0, s.size() - 1))) s.pop_back();
  s = text::trimWhitespaceAndNewlines(s);
  // A time must be a time: "nan" or "inf" would carry into scene times and the catalog.
  auto finite = [](std::optional<double> v) { return v && std::isfinite(*v) ? v : std::nullopt; };
  if (const auto whole = wholeNumber(s)) return finite(whole);
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (from <= s.size()) {
    const std::size_t colon = std::min(s.find(':', from), s.size());
    if (colon > from) pieces.push_back(std::string_view(s).substr(from, colon - from));
    from = colon + 1;
  }
  if (pieces.empty()) return std::nullopt;
  double value = 0;
  for (const std::string_view piece : pieces) {
    const auto number = wholeNumber(piece);
    if (!number) return std::nullopt;
    value = value * 60 + *number;
  }
  return finite(value);
}

std::vector<Scene> normalizeScenes(std::vector<Scene> scenes, double minimum) {
  if (!(minimum > 0) || scenes.empty()) return scenes;
  const double span = scenes.back().end - scenes.front().start;
  double effective = minimum;
  if (span > 0) effective = span / 4 >= 1 ? std::min(minimum, span / 4) : std::min(minimum, 1.0);
  std::vector<Scene> kept;
  for (const Scene& scene : scenes) {
    if (scene.end - scene.start >= effective) kept.push_back(scene);
  }
  if (kept.empty()) return scenes;
  if (scenes.front().start == 0 && kept.front().start > 0) kept.front().start = 0;
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    if (kept[i + 1].start > kept[i].end) kept[i].end = kept[i + 1].start;
  }
  return kept;
}

JSONSchema structuredResponseSchema(double duration) {
  JSONSchema time = JSONSchema::string();
  time.pattern = "^\\d{2}:\\d{2}(?::\\d{2})?$";
  JSONSchema start = time;
  start.describe("Scene start time within the chunk in HH:MM:SS or MM:SS");
  JSONSchema end = time;
  end.describe("Scene end time within the chunk in HH:MM:SS or MM:SS");
  JSONSchema seconds = JSONSchema::number();
  seconds.minimum = 0;
  if (duration > 0) seconds.maximum = duration;
  JSONSchema startSeconds = seconds;
  startSeconds.describe("Start time in seconds (within the chunk)");
  JSONSchema endSeconds = seconds;
  endSeconds.describe("End time in seconds (within the chunk)");
  JSONSchema title = JSONSchema::string();
  title.minLength = 1;
  title.maxLength = 120;
  title.describe("2-8 word grounded scene title");
  JSONSchema sceneDescription = JSONSchema::string();
  sceneDescription.minLength = 4;
  sceneDescription.maxLength = 600;
  sceneDescription.describe("1-3 sentence factual scene description grounded in the source text");
  JSONSchema segment = JSONSchema::object({{"start", start},
                                           {"end", end},
                                           {"startSeconds", startSeconds},
                                           {"endSeconds", endSeconds},
                                           {"title", title},
                                           {"description", sceneDescription}},
                                          {"start", "end", "title", "description"});
  segment.additionalProperties = false;
  segment.describe("Scene segment extracted only from the provided description");

  JSONSchema description = JSONSchema::string();
  description.minLength = 8;
  description.maxLength = 1800;
  description.describe("Long-form chunk/clip description grounded strictly in the source text");
  JSONSchema summary = JSONSchema::string();
  summary.maxLength = 800;
  summary.describe("Optional concise recap");
  JSONSchema segments = JSONSchema::array(std::move(segment));
  segments.minItems = 1;
  segments.maxItems = 48;
  segments.uniqueItems = false;
  segments.describe("Ordered scenes spanning the provided chunk/clip only");
  std::vector<std::string> raw;
  for (const VideoAsset::Category c : allCategories()) raw.emplace_back(toRaw(c));
  JSONSchema category = JSONSchema::stringEnum(std::move(raw));
  category.describe(
      "Editorial role of this footage: A-Roll (primary on-camera subject/main action), B-Roll (supplemental "
      "scenery, cutaways, establishing/ambient shots, product/vehicle showcases), Interview (talking-head Q&A), "
      "BehindTheScenes (visible crew/rig/set/making-of), or Miscellaneous (none of these). Judge by the dominant "
      "content, not by lighting words.");
  JSONSchema schema = JSONSchema::object(
      {{"description", description}, {"summary", summary}, {"segments", segments}, {"category", category}},
      {"description", "segments", "category"});
  schema.additionalProperties = false;
  schema.describe("Grounded description and scene breakdown extracted from provided text only");
  return schema;
}

}  // namespace vantorel::catalogkit
