#pragma once

// The fixed Markdown shapes in which the search writes clips and answers without a model: the
// edit plans that stand in for a model's director answer, the candidate blocks of the director
// prompt, and the condensed form of an earlier answer. Pure text functions; lengths and cuts
// count characters (grapheme clusters).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "catalogkit/data/video_asset.h"

namespace vantorel::catalogkit {

// "?" without a duration; otherwise the whole seconds s (truncated) as "45s" below a minute, else
// "2m5s". A duration that is not a finite number of seconds reads as unknown.
std::string formatCompactDuration(std::optional<double> seconds);

// Zero-padded "MM:SS", or "HH:MM:SS" when `withHours`; whole seconds, truncated. Nothing for a
// negative or non-finite duration.
std::optional<std::string> positionalDuration(double seconds, bool withHours);

// The director answer when there is nothing to plan with: 24 lines naming the query twice.
std::string emptyEditPlan(std::string_view query);

// A complete edit plan from the clips alone (best first): the first three recommended and timed,
// alternative hooks from the first two clips and endings from the last two. Names no other clip.
std::string fallbackEditPlan(std::string_view query, std::span<const VideoAsset> clips,
                             std::size_t summaryLimit);

// The four lines recommending clip `position` (0 hook, 1 setup, 2 payoff).
std::string recommendedClipEntry(std::size_t position, const VideoAsset& clip, std::size_t summaryLimit);

// The trimmed summary, cut to `limit` with "..."; without one, its first four tags or a
// placeholder.
std::string clipDescription(const VideoAsset& clip, std::size_t limit);

// The six lines that show one candidate clip to the director model.
std::string candidateBlock(const VideoAsset& clip, std::size_t summaryLimit);

// An earlier answer cut down to its "## Beat Sheet" and "## Recommended Clips" sections (headings
// in any case), or the whole text when it has neither; at most `maxCharacters` characters.
std::string condensePriorAnswer(std::string_view text, std::size_t maxCharacters);

}  // namespace vantorel::catalogkit
