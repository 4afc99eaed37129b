#pragma once

// The fixed wording of the scene cards, the scene grid's header and the two export sheets, with
// the numbers written locale-free. No Qt, so that the tests read them as plain text.

#include <cstddef>
#include <string>

namespace vantorel::app {

// "MM:SS" of the whole seconds (minutes unbounded); a time that is not finite or is negative
// gives "00:00".
std::string sceneClockText(double seconds);
// The two clock texts joined by " – ".
std::string sceneTimeRange(double start, double end);
// The scene's length on its filmstrip: "0:%02d" below a minute, "%d:%02d" above; a length that is
// not finite or is negative gives "0:00".
std::string sceneLengthLabel(double start, double end);
// score x 100 truncated, then "%"; a score that is not finite gives "0%".
std::string sceneScoreText(double score);

// The grid's header and controls.
std::string matchingScenesText(std::size_t count);
std::string exportButtonText(std::size_t selected, bool exporting);
std::string exportButtonHelp(std::size_t uncut);
std::string dragChipText(std::size_t count);
std::string dragChipHelp(std::size_t uncut);

// The uncut-scenes sheet: singular only for exactly one scene.
std::string uncutSheetTitle(std::size_t count);
std::string uncutSheetExplanation(std::size_t count);
std::string uncutSheetExportLabel(std::size_t count);
std::string uncutSheetUnselectLabel(std::size_t count);

// The export progress sheet: progress x 100 with no decimals and "%"; a value that is not finite
// counts as 0.
std::string exportPercentText(double progress);
std::string exportDoneCountText(long long count);
std::string exportDoneDragText(long long count);

// The hint appended when a beat export ends, and the grid's message when no folder can be had.
inline constexpr const char* kPlaceholderHint =
    "If your NLE imported placeholders, drag the same selection once more — the cut files are ready now.";
inline constexpr const char* kNoExportFolderMessage = "No export folder could be found or created.";

}  // namespace vantorel::app
