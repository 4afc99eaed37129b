/*
 * Turns raw failure texts into what the user reads, and sorts failed cloud results by cause
 * through plain substring search. isRateLimitError is the one test behind both
 * failedForOtherReasons and cloudFailureSummary, so the list and the message agree on which
 * failures count as rate-limited. A result with insights is a success in both. The functions keep
 * no state between calls.
 */
#include "catalogkit/pipeline/processing_errors.h"

#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Compares the range directly; std::isdigit is undefined for negative char values, which bytes of
// UTF-8 text can be.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "429" with no digit right before or after it.
bool containsStandalone429(std::string_view text) {
  // Goes on after a rejected hit. In "img_4291 http 429" the hit at 4 is followed by "1" and
  // fails; the later one ends the text and passes.
  for (std::size_t at = text.find("429"); at != std::string_view::npos; at = text.find("429", at + 1)) {
    const bool digitBefore = at > 0 && isAsciiDigit(text[at - 1]);
    const bool digitAfter = at + 3 < text.size() && isAsciiDigit(text[at + 3]);
    if (!digitBefore && !digitAfter) return true;
  }
  return false;
}

}  // namespace

std::string userFacingErrorText(std::string_view raw) {
  // Checked first, so a text with both kinds of marker gets the access message. Matching here is
  // case-sensitive.
  if (contains(raw, "Unable to load video") || contains(raw, "FrameSamplerError")) {
    return "Cannot access video \u2014 re-select source folder to restore sandbox permissions";
  }
  if (contains(raw, "-11829") || contains(raw, "ContentIsNotAuthorized") || contains(raw, "Cannot Open")) {
    return "Video codec not supported \u2014 file may be ProRes RAW (requires Final Cut Pro)";
  }
  return std::string(raw);
}

bool isRateLimitError(const std::optional<std::string>& error) {
  if (!error) return false;
  // Lower-casing lets "RESOURCE_EXHAUSTED" and "Rate limited" match the lower-case patterns.
  const std::string lower = text::toLower(*error);
  return contains(lower, "rate-limited") || contains(lower, "rate limited") || contains(lower, "resource_exhausted") ||
         containsStandalone429(lower);
}

std::vector<CloudJobProcessing::VideoResult> failedForOtherReasons(
    const std::vector<CloudJobProcessing::VideoResult>& results) {
  std::vector<CloudJobProcessing::VideoResult> failed;
  for (const auto& result : results) {
    if (!result.insights && !isRateLimitError(result.error)) failed.push_back(result);
  }
  return failed;
}

std::optional<std::string> cloudFailureSummary(const std::vector<CloudJobProcessing::VideoResult>& results) {
  std::int64_t rateLimited = 0;
  std::int64_t other = 0;
  for (const auto& result : results) {
    // A described clip is no failure, whatever its error text says.
    if (result.insights) continue;
    // An absent error is no rate limit, so it lands in other.
    ++(isRateLimitError(result.error) ? rateLimited : other);
  }
  auto videos = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " video" : " videos"); };
  std::string summary;
  if (rateLimited > 0) {
    summary = videos(rateLimited) +
              " couldn't be processed \u2014 AI backend was temporarily rate-limited. Your quota is unaffected. Try "
              "processing again in a few minutes.";
  }
  // The space is added only after a first sentence. With no rate-limited clip and 2 other failures
  // the text is just "2 videos failed due to other errors."
  if (other > 0) summary += (summary.empty() ? "" : " ") + videos(other) + " failed due to other errors.";
  if (summary.empty()) return std::nullopt;
  return summary;
}

}  // namespace vantorel::catalogkit
