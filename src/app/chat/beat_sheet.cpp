/*
 * Reads the beats of a reply and finds the clip or scene each one names. parsedBeats pairs each
 * reference with a description, and matchScene and matchClip resolve reference strings by file
 * stem, an optional id prefix and, for scenes, a start time. The selection functions and
 * allMatchedIDs run those matchers again over the parsed beats and work with ids and scene keys.
 * Matches are pointers into the caller's spans, and where several entries fit, the order of the
 * spans decides.
 */
#include "app/chat/beat_sheet.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/chat/reply_text.h"
#include "catalogkit/agenttools/clip_ref_format.h"
#include "platform/foundation/text.h"

namespace vantorel::app {
namespace {

using catalogkit::BeatRef;
using catalogkit::ClipRefFormat;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;

// The first piece between separators, leading separators skipped; the whole text when none.
std::string_view firstPiece(std::string_view s, char separator) {
  // "-01:20-01:40" split at "-" gives "01:20"; a text of separators alone comes back unchanged.
  const std::size_t begin = s.find_first_not_of(separator);
  if (begin == std::string_view::npos) return s;
  const std::size_t end = s.find(separator, begin);
  return s.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

// The whole piece as a finite number, whatever the process locale.
std::optional<double> finiteNumber(std::string_view piece) {
  // std::from_chars takes no leading plus, so it is removed here. "+-5" is refused, as it would
  // otherwise read as -5.
  if (piece.starts_with('+')) {
    piece.remove_prefix(1);
    if (piece.empty() || piece.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The number must fill the whole piece, so "12x" fails. "inf" and "nan" do parse, and the finite
  // test turns them away.
  if (ec != std::errc() || end != piece.data() + piece.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Each three-byte dash becomes a one-byte hyphen, so names and lines compare equal whichever dash
// they use. The search goes on just past the new hyphen.
std::string replaceDashes(std::string s) {
  for (std::string_view dash : {std::string_view("\xE2\x80\x93"), std::string_view("\xE2\x80\x94")}) {
    for (std::size_t at = s.find(dash); at != std::string::npos; at = s.find(dash, at + 1)) {
      s.replace(at, dash.size(), "-");
    }
  }
  return s;
}

// Trims space, ":", "·" and "-" from both ends.
std::string trimDescription(std::string_view s) {
  // Works on code points because the middle dot takes two bytes in UTF-8, and trimming by bytes
  // could cut a character in half.
  std::u32string cps = text::codePoints(s);
  auto strip = [](char32_t c) { return c == U' ' || c == U':' || c == U'\u00B7' || c == U'-'; };
  std::size_t begin = 0;
  std::size_t end = cps.size();
  while (begin < end && strip(cps[begin])) ++begin;
  while (end > begin && strip(cps[end - 1])) --end;
  return text::fromCodePoints(std::u32string_view(cps).substr(begin, end - begin));
}

// Takes what follows the bold beat name: "1. **Hook**: Waves at dawn" gives "Waves at dawn" for
// the beat "hook". The first line that holds the name decides, even when it has no closing mark
// and so gives an empty text.
std::string descriptionFromLines(const std::vector<std::string>& lines, std::string_view beatName) {
  const std::string needle = "**" + replaceDashes(text::toLower(beatName));
  for (const std::string& line : lines) {
    if (replaceDashes(text::toLower(line)).find(needle) == std::string::npos) continue;
    // The marks are searched in the original line, since lowering and dash replacement can shift
    // byte positions.
    const std::size_t first = line.find("**");
    if (first == std::string::npos) return {};
    const std::size_t second = line.find("**", first + 2);
    if (second == std::string::npos) return {};
    return trimDescription(std::string_view(line).substr(second + 2));
  }
  return {};
}

// Both sides of the prefix test are in lower case, so callers pass the prefix through lowered
// first.
bool fitsStem(const VideoAsset& asset, std::string_view stem, const std::optional<std::string>& lowerPrefix) {
  if (ClipRefFormat::stem(asset) != stem) return false;
  return !lowerPrefix || asset.id().toLowerString().starts_with(*lowerPrefix);
}

std::optional<std::string> lowered(const std::optional<std::string>& prefix) {
  if (!prefix) return std::nullopt;
  return text::toLower(*prefix);
}

// Clamps before the cast, because converting a double outside the range of int64 is undefined. The
// limits lie just inside that range.
std::int64_t wholeSeconds(double seconds) {
  if (seconds >= 9.2e18) return INT64_MAX;
  if (seconds <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(seconds);
}

}  // namespace

std::optional<double> beatRangeStart(std::string_view timeText) {
  const std::string_view start = firstPiece(timeText, '-');
  std::vector<double> numbers;
  std::size_t at = 0;
  // `<=` lets the last piece through and also ends the loop for an empty text. Pieces that are
  // empty or no number are skipped, so only the count of numbers decides: "90" alone gives none.
  while (at <= start.size()) {
    std::size_t end = start.find(':', at);
    if (end == std::string_view::npos) end = start.size();
    const std::string_view piece = start.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    if (auto n = finiteNumber(piece)) numbers.push_back(*n);
  }
  if (numbers.size() == 2) return numbers[0] * 60 + numbers[1];
  if (numbers.size() == 3) return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
  return std::nullopt;
}

std::string conceptBeatKey(const BeatRef& beat) { return beat.beat + ":" + beat.ref; }

bool isSceneBeat(const BeatRef& beat) { return beat.type == "scene" || beat.type == "section"; }

std::vector<ParsedBeat> BeatSheetMatcher::parsedBeats() const {
  const std::vector<std::string> lines = extractSectionItems(stripStructuredTail(text_), "beat sheet");
  std::vector<ParsedBeat> beats;
  beats.reserve(beatRefs_.size());
  for (std::size_t i = 0; i < beatRefs_.size(); ++i) {
    const BeatRef& ref = beatRefs_[i];
    ParsedBeat beat{static_cast<int>(i + 1), ref, {}};
    std::string desc = ref.desc ? text::trimWhitespaceAndNewlines(*ref.desc) : std::string();
    // A description of blanks alone counts as missing, and the reply's own text is searched
    // instead.
    beat.beatDesc = desc.empty() ? descriptionFromLines(lines, ref.beat) : std::move(desc);
    beats.push_back(std::move(beat));
  }
  return beats;
}

const SectionSearchResult* BeatSheetMatcher::matchScene(std::string_view ref) const {
  const std::size_t colon = ref.find(':');
  // Without a colon the count is npos and substr takes the whole reference.
  const auto clipPart = ClipRefFormat::splitDisambiguator(ref.substr(0, colon));
  const auto prefix = lowered(clipPart.idPrefix);
  // Keeps the order of the sections, so "first" below means first in the reply's list.
  std::vector<const SectionSearchResult*> candidates;
  for (const SectionSearchResult& s : sections_) {
    if (fitsStem(s.asset(), clipPart.base, prefix)) candidates.push_back(&s);
  }
  if (colon == std::string_view::npos) return candidates.empty() ? nullptr : candidates.front();

  const std::optional<double> start = beatRangeStart(ref.substr(colon + 1));
  if (!start) return candidates.empty() ? nullptr : candidates.front();
  for (const SectionSearchResult* s : candidates) {
    // The first scene less than three seconds away wins, not the nearest one. For a start of 80, a
    // scene at 82.9 fits and one at 83 does not.
    if (std::fabs(s->segment().start - *start) < 3) return s;
  }
  for (const SectionSearchResult* s : candidates) {
    // No scene starts near the time, so a clip long enough to contain it is taken: a start of 80
    // fits a clip of 120 seconds but not one of 60. A clip of unknown length fits only a start of
    // zero or less.
    const auto& duration = s->asset().metadata.duration;
    if (duration ? *start <= *duration : *start <= 0) return s;
  }
  // Only a real choice is worth a line; a single candidate is taken silently.
  if (candidates.size() >= 2) {
    std::printf("[SearchComponents] colliding stem '%s' at %llds: no section/duration match; first of %zu\n",
                clipPart.base.c_str(), static_cast<long long>(wholeSeconds(*start)), candidates.size());
    std::fflush(stdout);
  }
  return candidates.empty() ? nullptr : candidates.front();
}

const VideoAsset* BeatSheetMatcher::matchClip(std::string_view ref) const {
  const auto clipRef = ClipRefFormat::splitDisambiguator(ref);
  const auto prefix = lowered(clipRef.idPrefix);
  for (const VideoAsset& asset : assets_) {
    if (ClipRefFormat::stem(asset) != clipRef.base) continue;
    // The prefix pins one clip; one that fits none names no clip rather than another one.
    if (!prefix || asset.id().toLowerString().starts_with(*prefix)) return &asset;
  }
  return nullptr;
}

// The beat's type sets which lookup goes first, and the other one is the fallback. Both pointers
// are null when neither finds anything.
BeatMedia BeatSheetMatcher::resolveBeatMedia(const BeatRef& beat) const {
  if (isSceneBeat(beat)) {
    if (const SectionSearchResult* scene = matchScene(beat.ref)) return {nullptr, scene};
    return {matchClip(refStem(beat.ref)), nullptr};
  }
  if (const VideoAsset* clip = matchClip(beat.ref)) return {clip, nullptr};
  return {nullptr, matchScene(beat.ref)};
}

std::vector<std::string> BeatSheetMatcher::questionLines() const {
  return extractSectionItems(stripStructuredTail(text_), "questions");
}

void BeatSelection::toggleBeatSelection(const VideoAsset* clip, const SectionSearchResult* scene,
                                        const std::string& conceptKey) {
  if (clip) {
    // erase returns the number removed, so zero means the clip was not selected and is added now.
    if (!clipIDs.erase(clip->id())) clipIDs.insert(clip->id());
  } else if (scene) {
    if (sceneIDs.erase(scene->key())) {
      if (auto task = sceneExportTasks.find(scene->key()); task != sceneExportTasks.end()) {
        // This only asks the cut to stop; the map entry stays for the cut's own clean-up.
        task->second.request_stop();
      }
    } else {
      sceneIDs.insert(scene->key());
    }
  } else if (!conceptBeatKeys.erase(conceptKey)) {
    conceptBeatKeys.insert(conceptKey);
  }
}

// The set of keys makes a scene used by two beats count once.
std::size_t BeatSelection::selectedSceneCount(const BeatSheetMatcher& matcher,
                                              std::span<const ParsedBeat> beats) const {
  std::set<std::string> keys;
  for (const ParsedBeat& beat : beats) {
    const SectionSearchResult* scene = matcher.matchScene(beat.beatRef.ref);
    if (scene && sceneIDs.contains(scene->key())) keys.insert(scene->key());
  }
  return keys.size();
}

double BeatSelection::selectedScenesDuration(const BeatSheetMatcher& matcher,
                                             std::span<const ParsedBeat> beats) const {
  double total = 0;
  for (const ParsedBeat& beat : beats) {
    if (!isSceneBeat(beat.beatRef)) continue;
    const SectionSearchResult* scene = matcher.matchScene(beat.beatRef.ref);
    if (!scene || !sceneIDs.contains(scene->key())) continue;
    // A scene from 80 to 100 that two scene beats use adds 20 twice, so the total is 40.
    const double length = scene->segment().end - scene->segment().start;
    if (std::isfinite(length)) total += length;
  }
  return total;
}

// Ids come in beat order and may repeat when beats share a clip or scene. Beats without a match
// add nothing.
MatchedIDs allMatchedIDs(const BeatSheetMatcher& matcher, std::span<const ParsedBeat> beats) {
  MatchedIDs ids;
  for (const ParsedBeat& beat : beats) {
    if (isSceneBeat(beat.beatRef)) {
      if (const SectionSearchResult* scene = matcher.matchScene(beat.beatRef.ref)) ids.sceneKeys.push_back(scene->key());
    } else if (const VideoAsset* clip = matcher.matchClip(beat.beatRef.ref)) {
      ids.clipIDs.push_back(clip->id());
    } else if (const SectionSearchResult* scene = matcher.matchScene(beat.beatRef.ref)) {
      ids.sceneKeys.push_back(scene->key());
    }
  }
  return ids;
}

void openBeatMedia(const VideoAsset* clip, const SectionSearchResult* scene, const VideoTap& onVideoTap) {
  if (clip) {
    onVideoTap(*clip, 0);
  } else if (scene) {
    onVideoTap(scene->asset(), scene->segment().start);
  }
}

// The action owns copies of the clip and the callback, so it may run after the reply's own clip
// list is gone.
std::function<void()> clipCardTap(VideoAsset clip, VideoTap onVideoTap) {
  return [clip = std::move(clip), onVideoTap = std::move(onVideoTap)] { onVideoTap(clip, 0); };
}

}  // namespace vantorel::app
