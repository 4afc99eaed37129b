#pragma once

// The director chat page's decisions, apart from any view: what a message row shows, the texts
// and gestures of a beat row, the beat sheet's export button and drag chip, the refine notes, the
// empty state's cards and a conversation's relative time. No Qt.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

// ---- Message row ----

struct MessageRowInput {
  bool isUser = false;
  std::string_view text{};
  std::optional<std::string_view> streamingStatus{};
  std::size_t resultCount = 0;   // clips
  std::size_t sectionCount = 0;  // scenes
  std::size_t beatRefCount = 0;
  bool isError = false;
  std::int64_t missingCitations = 0;
};

struct MessageRowPresentation {
  bool showStatus = false;
  std::optional<std::string> reasoning;
  bool reasoningInProgress = false;
  bool showBeatSheet = false;
  // The answer cleaned of its structured tail: the Markdown text, and what the beat sheet gets.
  std::string cleanedAnswer;
  bool showMarkdown = false;
  bool showClipResults = false;
  bool showDivider = false;
  bool showSceneResults = false;
  bool showRetry = false;
  std::string copyText;  // empty: no Copy item
  std::string missingLine;
};

MessageRowPresentation presentMessageRow(const MessageRowInput& input);

// "1 cited clip is no longer in the library", "N cited clips ...", empty for 0 or fewer.
std::string missingCitationsText(std::int64_t count);

// The header of a reply's clip results over the clip ids in result order.
struct ClipResultsHeader {
  std::string countText;  // "%lld videos found"
  std::size_t selectedCount = 0;
  bool showDragPill = false;      // more than one selected
  bool selectAllEnabled = false;  // not all selected
  bool uncheckAllEnabled = false;  // some selected
};
ClipResultsHeader clipResultsHeader(const std::vector<Uuid>& results, const std::set<Uuid>& selected);
// Select all adds every result; Uncheck all removes only the results, other clips stay.
void selectAllClips(const std::vector<Uuid>& results, std::set<Uuid>& selected);
void uncheckAllClips(const std::vector<Uuid>& results, std::set<Uuid>& selected);

// ---- Beat row ----

std::string beatNumberText(int number);            // "%02d"
std::string beatClockText(double seconds);         // "%02d:%02d", minutes unwrapped, truncated
std::string beatSceneTimeText(double start, double end);  // "MM:SS → MM:SS"

struct BeatScoreColumn {
  bool shown = false;
  int percent = 0;
  double barWidth = 0;  // of 56
};
BeatScoreColumn beatScoreColumn(std::optional<double> sceneScore);

enum class BeatBadge { none, clip, scene, missing };
// A beat with a reference that resolves to nothing is marked missing, never shown as other media.
BeatBadge beatBadge(bool hasClip, bool hasScene, std::string_view ref);
const char* beatBadgeText(BeatBadge badge);

// The files an overlay drag of the selection needs: 1 with a scene, else 2.
bool beatRowHasOverlay(bool isSelected, std::size_t selectedURLCount, bool hasScene, bool dragBlocked);
// A tap toggles the selection unless the overlay takes it.
bool beatRowTapToggles(bool isSelected, std::size_t selectedURLCount, bool hasScene, bool dragBlocked);

struct BeatRowDrag {
  std::optional<std::string> file;  // the one item, none: an empty drag
  bool refused = false;             // the refusal callback runs
};
BeatRowDrag beatRowDrag(bool isSelected, bool dragBlocked, std::optional<std::string> clipFile, bool hasScene,
                        std::optional<std::string> sceneCutFile);

// ---- Beat sheet action row ----

std::string durationText(double seconds);  // "%02d:%02d"

struct BeatExportButton {
  std::string symbol;  // "hourglass" or "arrow.down.to.line"
  std::string text;
  bool enabled = false;
  double opacity = 0.38;
  std::string help;
};
// `folderAvailable` false: no export folder at all, so nothing can be exported and the help says so.
BeatExportButton beatExportButton(std::size_t selectedSceneCount, double selectedDuration, std::size_t uncutCount,
                                  bool exporting, bool folderAvailable);

std::string beatDragChipText(std::size_t count);  // "Drag N to NLE"
std::string beatDragChipBlockedHelp(std::size_t uncutCount);
std::string combinedLengthText(double seconds);  // "MM:SS — combined length of the selected scenes"

// ---- Refine ----

// Notes as the popover hands them over: white space and line breaks trimmed from both ends.
std::string trimmedRefineNotes(std::string_view notes);
// The user message the host sends for the notes.
std::string refineMessage(std::string_view trimmedNotes);

// ---- Empty state ----

inline constexpr std::size_t kRecentSearchesShown = 6;
const std::vector<std::string>& popularSearches();
// At most one welcome message: the empty state stands in for the list.
bool showsEmptyState(std::size_t messageCount);
// The recent card is shown from six entries on; the host cuts the list to six.
std::vector<std::string> recentSearchesShown(const std::vector<std::string>& recentQueries);
bool showsRecentCard(std::size_t recentCount);
// Two columns: the left takes (n + 1) / 2.
std::size_t leftColumnCount(std::size_t rows, int columns);

// ---- Conversation rows ----

// "Just now", "Nm ago", "Nh ago", "Nd ago", else `shortDate` of the timestamp.
std::string relativeTime(TimePoint timestamp, TimePoint now, const std::function<std::string(TimePoint)>& shortDate);
// "%lld messages" of the count less one; empty (no count shown) without messages.
std::string conversationMessageCountText(std::size_t messages);

}  // namespace vantorel::app
