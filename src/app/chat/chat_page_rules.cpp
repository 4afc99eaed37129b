/*
 * Turns plain values about messages, clips and beats into the texts, flags and sizes a view can
 * show. A reply is split into reasoning and answer, the answer loses its structured tail, and what
 * is left decides which parts of the row appear. The clip functions work on a selection set owned
 * by the caller, which may also hold ids that are not in the given results. Beat times, durations
 * and the export label share one clock format, so truncation and unusable times are handled in one
 * place.
 */
#include "app/chat/chat_page_rules.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdio>

#include "app/chat/export_texts.h"
#include "app/chat/reply_text.h"

namespace vantorel::app {

// A beat sheet takes the place of the Markdown text and of both result lists, so a reply with 2
// beats, 5 clips and 3 scenes shows the sheet alone, without a divider.
MessageRowPresentation presentMessageRow(const MessageRowInput& input) {
  MessageRowPresentation out;
  out.showRetry = input.isError;
  out.missingLine = missingCitationsText(input.missingCitations);
  const bool beats = input.beatRefCount > 0;
  // The beat sheet shows its own clips and scenes.
  out.showClipResults = !beats && input.resultCount > 0;
  out.showSceneResults = !beats && input.sectionCount > 0;
  out.showDivider = out.showClipResults && out.showSceneResults;
  // A person's own text is copied as typed and never searched for a thinking channel or a tail.
  // The flags set above still hold for it.
  if (input.isUser) {
    out.copyText = std::string(input.text);
    return out;
  }
  ThinkingSplit split = splitThinkingChannel(input.text);
  out.reasoning = std::move(split.thinking);
  out.reasoningInProgress = split.inProgress;
  // The status line gives way as soon as there is any reasoning or answer text to show, even while
  // the reply is still streaming.
  out.showStatus = input.streamingStatus.has_value() && !out.reasoning && split.answer.empty();
  out.cleanedAnswer = stripStructuredTail(split.answer);
  out.showBeatSheet = beats;
  out.showMarkdown = !beats && !out.cleanedAnswer.empty();
  // The reasoning is never copied.
  out.copyText = out.cleanedAnswer;
  return out;
}

std::string missingCitationsText(std::int64_t count) {
  if (count <= 0) return {};
  if (count == 1) return "1 cited clip is no longer in the library";
  return std::to_string(count) + " cited clips are no longer in the library";
}

ClipResultsHeader clipResultsHeader(const std::vector<Uuid>& results, const std::set<Uuid>& selected) {
  ClipResultsHeader out;
  out.countText = std::to_string(results.size()) + " videos found";
  // Counting goes over the results, not over the size of the set, so selected clips from elsewhere
  // don't add to it. With results A, B, C and a selection of A, B, X the count is 2: the drag pill
  // shows and both buttons are enabled.
  for (const Uuid& id : results) out.selectedCount += selected.contains(id) ? 1 : 0;
  out.showDragPill = out.selectedCount > 1;
  out.selectAllEnabled = out.selectedCount < results.size();
  out.uncheckAllEnabled = out.selectedCount > 0;
  return out;
}

void selectAllClips(const std::vector<Uuid>& results, std::set<Uuid>& selected) {
  selected.insert(results.begin(), results.end());
}

void uncheckAllClips(const std::vector<Uuid>& results, std::set<Uuid>& selected) {
  for (const Uuid& id : results) selected.erase(id);
}

std::string beatNumberText(int number) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", number);
  return buf;
}

std::string beatClockText(double seconds) {
  // Whole seconds toward zero; a time that is not a real position reads as 0.
  const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
  char buf[32];
  // Minutes are not wrapped into hours and two digits are a minimum width: 65.9 s gives "01:05"
  // and 6125 s gives "102:05".
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", whole / 60, whole % 60);
  return buf;
}

std::string beatSceneTimeText(double start, double end) {
  return beatClockText(start) + " \u2192 " + beatClockText(end);
}

BeatScoreColumn beatScoreColumn(std::optional<double> sceneScore) {
  BeatScoreColumn out;
  // NaN has to be caught before the clamp, because its comparisons are all false and it would pass
  // through to the integer cast.
  if (!sceneScore || std::isnan(*sceneScore)) return out;
  const double clamped = std::clamp(*sceneScore, 0.0, 1.0);
  if (clamped <= 0) return out;
  out.shown = true;
  // The percent is cut, not rounded, while the bar keeps the fraction: 0.876 gives 87 and a width
  // of 49.056. A tiny score such as 0.004 is still shown, as 0 percent.
  out.percent = static_cast<int>(clamped * 100);
  out.barWidth = clamped * 56;
  return out;
}

// A clip wins when both are found. An empty or blank reference counts as no reference, so it gets
// no badge instead of the missing mark.
BeatBadge beatBadge(bool hasClip, bool hasScene, std::string_view ref) {
  if (hasClip) return BeatBadge::clip;
  if (hasScene) return BeatBadge::scene;
  // The parameter is unsigned char because std::isspace is undefined for negative values, which
  // bytes of UTF-8 text can have as plain char.
  const bool blank = std::all_of(ref.begin(), ref.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  return blank ? BeatBadge::none : BeatBadge::missing;
}

const char* beatBadgeText(BeatBadge badge) {
  switch (badge) {
    case BeatBadge::clip: return "CLIP";
    case BeatBadge::scene: return "SCENE";
    case BeatBadge::missing: return "MISSING";
    case BeatBadge::none: break;
  }
  return "";
}

bool beatRowHasOverlay(bool isSelected, std::size_t selectedURLCount, bool, bool dragBlocked) {
  return isSelected && selectedURLCount > 0 && !dragBlocked;
}

bool beatRowTapToggles(bool isSelected, std::size_t selectedURLCount, bool hasScene, bool dragBlocked) {
  // A selected, unblocked row with a scene and 1 file gives 1 < 1, so the tap does not toggle;
  // without a scene the same row gives 1 < 2 and it does.
  const std::size_t needed = hasScene ? 1 : 2;
  return !isSelected || selectedURLCount < needed || dragBlocked;
}

BeatRowDrag beatRowDrag(bool isSelected, bool dragBlocked, std::optional<std::string> clipFile, bool hasScene,
                        std::optional<std::string> sceneCutFile) {
  // The blocked selection is tested first, so a selected row is refused even when it has a file of
  // its own. After that the clip file goes before the scene's cut, and a scene not yet cut is
  // refused. A row with neither clip nor scene gives an empty drag without a refusal.
  if (isSelected && dragBlocked) return {std::nullopt, true};
  if (clipFile) return {std::move(clipFile), false};
  if (hasScene) {
    if (sceneCutFile) return {std::move(sceneCutFile), false};
    return {std::nullopt, true};
  }
  return {};
}

std::string durationText(double seconds) { return beatClockText(seconds); }

BeatExportButton beatExportButton(std::size_t selectedSceneCount, double selectedDuration, std::size_t uncutCount,
                                  bool exporting, bool folderAvailable) {
  BeatExportButton out;
  out.symbol = exporting ? "hourglass" : "arrow.down.to.line";
  if (exporting) {
    out.text = "Exporting\u2026";
  } else if (selectedSceneCount == 0) {
    out.text = "Export scenes";
  } else {
    out.text = "Export " + std::to_string(selectedSceneCount) + " scene" + (selectedSceneCount == 1 ? "" : "s") +
               " \u00b7 " + durationText(selectedDuration);
  }
  // Exporting is left out of this test on purpose of the look: a running export disables the
  // button but keeps it at full opacity, while a button with nothing to do is dimmed.
  const bool actionable = selectedSceneCount >= 1 && uncutCount > 0 && folderAvailable;
  out.enabled = actionable && !exporting;
  out.opacity = actionable ? 1.0 : 0.38;
  // The order matters: with no selection the uncut count is 0 as well, and the last case but one
  // would report scenes as exported.
  if (selectedSceneCount == 0) {
    out.help = "Select scenes to export";
  } else if (!folderAvailable) {
    // Without a folder no scene has a place to be cut to; "already exported" would claim success.
    out.help = "No export folder available.";
  } else if (uncutCount == 0) {
    out.help = "All selected scenes are already exported";
  } else {
    out.help = "Export the selected scenes to your export folder";
  }
  return out;
}

std::string beatDragChipText(std::size_t count) { return dragChipText(count); }

std::string beatDragChipBlockedHelp(std::size_t uncutCount) {
  return std::to_string(uncutCount) + " selected scene" + (uncutCount == 1 ? " hasn't" : "s haven't") +
         " been cut yet";
}

std::string combinedLengthText(double seconds) {
  return durationText(seconds) + " \u2014 combined length of the selected scenes";
}

std::string trimmedRefineNotes(std::string_view notes) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = notes.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = notes.find_last_not_of(space);
  // For "  ab " the first kept position is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return std::string(notes.substr(first, last - first + 1));
}

std::string refineMessage(std::string_view trimmedNotes) {
  if (trimmedNotes.empty()) return "Regenerate the beat sheet with new clip and scene selections";
  return "Refine the beat sheet: " + std::string(trimmedNotes);
}

const std::vector<std::string>& popularSearches() {
  static const std::vector<std::string> list = {
      "30s travel montage",    "strong hook for a cooking reel", "family day highlights",
      "cinematic city b-roll", "product unboxing short",         "behind-the-scenes recap"};
  return list;
}

bool showsEmptyState(std::size_t messageCount) { return messageCount <= 1; }

std::vector<std::string> recentSearchesShown(const std::vector<std::string>& recentQueries) {
  const std::size_t n = std::min(recentQueries.size(), kRecentSearchesShown);
  // The smaller of both counts keeps the end iterator inside a list shorter than the limit.
  return {recentQueries.begin(), recentQueries.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool showsRecentCard(std::size_t recentCount) { return recentCount >= kRecentSearchesShown; }

// With 5 rows in two columns the left takes 3, so an odd row goes left. Any column count other
// than 2 puts all rows on the left.
std::size_t leftColumnCount(std::size_t rows, int columns) { return columns == 2 ? (rows + 1) / 2 : rows; }

// Each unit is cut toward zero and the first that fits is used: 90 minutes fail the minute test
// and read "1h ago". A timestamp in the future gives a negative interval and reads "Just now".
std::string relativeTime(TimePoint timestamp, TimePoint now, const std::function<std::string(TimePoint)>& shortDate) {
  const double interval = std::chrono::duration<double>(now - timestamp).count();
  const auto minutes = static_cast<long long>(std::trunc(interval / 60));
  const auto hours = static_cast<long long>(std::trunc(interval / 3600));
  const auto days = static_cast<long long>(std::trunc(interval / 86400));
  if (minutes < 1) return "Just now";
  if (minutes <= 59) return std::to_string(minutes) + "m ago";
  if (hours <= 23) return std::to_string(hours) + "h ago";
  if (days <= 6) return std::to_string(days) + "d ago";
  return shortDate ? shortDate(timestamp) : std::string();
}

std::string conversationMessageCountText(std::size_t messages) {
  if (messages == 0) return {};
  // The zero case above must come first, since 0 - 1 would wrap to a huge unsigned number. One
  // message reads "0 messages", five read "4 messages".
  return std::to_string(messages - 1) + " messages";
}

}  // namespace vantorel::app
