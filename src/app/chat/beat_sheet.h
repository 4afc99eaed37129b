#pragma once

// The logic of a beat-sheet reply: its beats with one-line descriptions, each beat's clip or
// scene among the reply's clips and scenes, and the selection over them. Everything is computed
// again from the reply on each use; nothing is cached.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

struct ParsedBeat {
  int number = 0;  // from 1
  catalogkit::BeatRef beatRef;
  std::string beatDesc;
  friend bool operator==(const ParsedBeat&, const ParsedBeat&) = default;
};

// The clip or the scene a beat shows; never both.
struct BeatMedia {
  const catalogkit::VideoAsset* clip = nullptr;
  const catalogkit::SectionSearchResult* scene = nullptr;
};

// A reply's text with its beat references, over the clips and scenes it may name. The spans
// must outlive the matcher; results point into them.
class BeatSheetMatcher {
 public:
  BeatSheetMatcher(std::string_view replyText, std::span<const catalogkit::BeatRef> beatRefs,
                   std::span<const catalogkit::VideoAsset> assets,
                   std::span<const catalogkit::SectionSearchResult> sections)
      : text_(replyText), beatRefs_(beatRefs), assets_(assets), sections_(sections) {}

  std::vector<ParsedBeat> parsedBeats() const;
  // The scene a reference ("stem", "stem#idprefix", "stem:MM:SS-MM:SS", times also H:MM:SS)
  // names. When several scenes of the stem fit no better than the first, one diagnostic line
  // goes to standard output.
  const catalogkit::SectionSearchResult* matchScene(std::string_view ref) const;
  // The clip a clip reference names: the first of the stem that the id prefix, when given, fits.
  const catalogkit::VideoAsset* matchClip(std::string_view ref) const;
  BeatMedia resolveBeatMedia(const catalogkit::BeatRef& beat) const;
  // The lines of the reply's questions section (empty: no questions block).
  std::vector<std::string> questionLines() const;

 private:
  std::string_view text_;
  std::span<const catalogkit::BeatRef> beatRefs_;
  std::span<const catalogkit::VideoAsset> assets_;
  std::span<const catalogkit::SectionSearchResult> sections_;
};

// The start of a scene reference's time range in seconds ("01:20-01:40" gives 80, "1:02:03-..."
// gives 3723); none unless it reads as M:S or H:M:S. Independent of the process locale.
std::optional<double> beatRangeStart(std::string_view timeText);

// "beat" and "ref" of a beat joined by ":": the selection key of a beat with neither clip nor scene.
std::string conceptBeatKey(const catalogkit::BeatRef& beat);

bool isSceneBeat(const catalogkit::BeatRef& beat);  // type "scene" or "section"

// The selection under one beat-sheet reply. The clip and scene sets belong to the message; the
// concept keys and the running cuts to the view.
struct BeatSelection {
  std::set<Uuid> clipIDs;
  std::set<std::string> sceneIDs;
  std::set<std::string> conceptBeatKeys;
  std::set<std::string> exportingSceneIDs;
  // The running cut of each scene; stopping it is its cancellation. Its own clean-up removes it.
  std::map<std::string, std::stop_source> sceneExportTasks;

  bool isClipSelected(const Uuid& id) const { return clipIDs.contains(id); }
  bool isSceneSelected(const std::string& key) const { return sceneIDs.contains(key); }
  bool isSceneExporting(const std::string& key) const { return exportingSceneIDs.contains(key); }

  // Clip first, then scene, then the beat's concept key. Unselecting a scene cancels its cut.
  void toggleBeatSelection(const catalogkit::VideoAsset* clip, const catalogkit::SectionSearchResult* scene,
                           const std::string& conceptKey);

  // Distinct selected scenes among all beats' matched scenes.
  std::size_t selectedSceneCount(const BeatSheetMatcher& matcher, std::span<const ParsedBeat> beats) const;
  // Seconds of the selected scenes of scene beats, a scene counted per beat; bounds that are not
  // finite add nothing.
  double selectedScenesDuration(const BeatSheetMatcher& matcher, std::span<const ParsedBeat> beats) const;
};

struct MatchedIDs {
  std::vector<Uuid> clipIDs;
  std::vector<std::string> sceneKeys;
};
MatchedIDs allMatchedIDs(const BeatSheetMatcher& matcher, std::span<const ParsedBeat> beats);

// Opens the clip at 0, else the scene's clip at the scene's start; nothing without either.
using VideoTap = std::function<void(const catalogkit::VideoAsset&, double)>;
void openBeatMedia(const catalogkit::VideoAsset* clip, const catalogkit::SectionSearchResult* scene,
                   const VideoTap& onVideoTap);

// The action of a clip card in a reply's clip list: the clip opens at its beginning.
std::function<void()> clipCardTap(catalogkit::VideoAsset clip, VideoTap onVideoTap);

}  // namespace vantorel::app
