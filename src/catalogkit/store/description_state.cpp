#include "catalogkit/store/description_state.h"

#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

// The describer's fallback names the file first, so this text counts wherever it stands.
constexpr std::string_view kNotDescribed = "could not be described automatically";

// What text::trimWhitespaceAndNewlines strips, as SQLite's TRIM takes it (its one-argument form
// strips spaces only): tab to carriage return, space, NEL, no-break space and Unicode's spaces,
// line and paragraph separators.
constexpr std::string_view kTrimmed =
    "char(9, 10, 11, 12, 13, 32, 133, 160, 5760, 8192, 8193, 8194, 8195, 8196, 8197, 8198, 8199, 8200, 8201, "
    "8202, 8232, 8233, 8239, 8287, 12288)";

bool beginsWithAny(std::string_view text, const std::vector<std::string>& beginnings) {
  for (const std::string& beginning : beginnings) {
    if (text.starts_with(beginning)) return true;
  }
  return false;
}

std::string sqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string trimmedColumn(std::string_view column) {
  return "TRIM(IFNULL(" + std::string(column) + ", ''), " + std::string(kTrimmed) + ")";
}

// Exact, case-sensitive beginnings of the trimmed column (SQLite's LIKE ignores letter case).
std::string beginsWithAnySQL(std::string_view column, const std::vector<std::string>& beginnings) {
  std::string condition;
  for (const std::string& beginning : beginnings) {
    if (!condition.empty()) condition += " OR ";
    condition += "substr(" + trimmedColumn(column) + ", 1, length(" + sqlLiteral(beginning) + ")) = " + sqlLiteral(beginning);
  }
  return condition;
}

std::string isFailureTextSQL(std::string_view column) {
  return "(" + description_sql::isFallbackDescription(column) + " OR " +
         beginsWithAnySQL(column, failureNoticeTexts()) + ")";
}

std::string hasTextSQL(std::string_view column) { return "(" + trimmedColumn(column) + " != '')"; }

const std::string kHasScenes = "(IFNULL(scenes_json, '[]') NOT IN ('', '[]'))";

}  // namespace

const std::vector<std::string>& fallbackDescriptionTexts() {
  static const std::vector<std::string> texts = {
      "Cannot access video",  "could not be described automatically",
      "Cloud processing failed", "Unable to load video",
      "Vision pass produced no description", "Video codec not supported"};
  return texts;
}

const std::vector<std::string>& failureNoticeTexts() {
  static const std::vector<std::string> texts = {"No video track found", "Blank or static video"};
  return texts;
}

bool isFallbackDescription(std::string_view text) {
  const std::string trimmed = text::trimWhitespaceAndNewlines(text);
  return beginsWithAny(trimmed, fallbackDescriptionTexts()) || trimmed.find(kNotDescribed) != std::string::npos;
}

bool isFailureText(std::string_view text) {
  return isFallbackDescription(text) || beginsWithAny(text::trimWhitespaceAndNewlines(text), failureNoticeTexts());
}

DescriptionState descriptionState(std::string_view summary, const std::optional<std::string>& rawDescription,
                                  bool hasScenes) {
  const bool hasSummary = !text::trimWhitespaceAndNewlines(summary).empty();
  const bool hasRaw = rawDescription && !text::trimWhitespaceAndNewlines(*rawDescription).empty();
  if (hasScenes || (hasSummary && !isFailureText(summary)) || (hasRaw && !isFailureText(*rawDescription))) {
    return DescriptionState::described;
  }
  return hasSummary || hasRaw ? DescriptionState::failed : DescriptionState::undescribed;
}

DescriptionState descriptionState(const VideoAsset& clip) {
  return descriptionState(clip.insights.summary, clip.insights.rawDescription, !clip.insights.scenes.empty());
}

bool isChunkFrameStub(const VideoAsset& clip) {
  return descriptionState(clip) == DescriptionState::undescribed && !clip.insights.chunkFramePaths.empty();
}

namespace description_sql {

std::string isFallbackDescription(std::string_view column) {
  return "(" + beginsWithAnySQL(column, fallbackDescriptionTexts()) + " OR instr(IFNULL(" + std::string(column) +
         ", ''), " + sqlLiteral(kNotDescribed) + ") > 0)";
}

std::string described() {
  return "(" + kHasScenes + " OR (" + hasTextSQL("summary") + " AND NOT " + isFailureTextSQL("summary") + ") OR (" +
         hasTextSQL("raw_description") + " AND NOT " + isFailureTextSQL("raw_description") + "))";
}

std::string failed() {
  return "(NOT " + described() + " AND (" + hasTextSQL("summary") + " OR " + hasTextSQL("raw_description") + "))";
}

std::string describedAgainByAScan() {
  return "(NOT " + described() + " AND (NOT " + hasTextSQL("summary") + " OR " + isFallbackDescription("summary") +
         "))";
}

std::string chunkFrameStub() {
  return "(deleted = 0 AND NOT " + kHasScenes + " AND NOT " + hasTextSQL("summary") + " AND NOT " +
         hasTextSQL("raw_description") + " AND IFNULL(chunk_frames_json, '{}') NOT IN ('', '{}'))";
}

}  // namespace description_sql

}  // namespace vantorel::catalogkit
