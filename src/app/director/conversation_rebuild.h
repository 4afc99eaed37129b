#pragma once

// The conversions of the director's tool payloads into what the chat shows (clips, scene
// sections, beat references and deliverable texts), shared by the live turn and by the rebuild
// of a saved thread into chat messages. Pure functions; no Qt.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "agentkit/agent_event.h"
#include "app/director/search_message.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/agenttools/clip_ref_format.h"

namespace vantorel::app {

inline constexpr std::size_t kMaxSectionsPerMessage = 20;

// Clips by id and by stem (file name without its extension, lower-cased); a later clip of the
// same id or stem wins. Points into the list it was made of, which must outlive it.
struct ClipIndex {
  std::unordered_map<Uuid, const catalogkit::VideoAsset*> byID;
  std::unordered_map<std::string, const catalogkit::VideoAsset*> byStem;
};
ClipIndex makeClipIndex(const std::vector<catalogkit::VideoAsset>& clips);
std::string clipStemKey(const catalogkit::VideoAsset& clip);

// Adds to a message the clips (by id) and scene sections (by key) it does not hold yet, keeping
// the first kMaxSectionsPerMessage sections; an empty list becomes none.
void mergeCitations(SearchMessage& message, const std::vector<catalogkit::VideoAsset>& clips,
                    const std::vector<catalogkit::SectionSearchResult>& sections);

// Resolved rows and the rows that named a clip the catalog no longer holds.
template <typename T>
struct Resolved {
  std::vector<T> items;
  std::int64_t missing = 0;
};

// A row that carries a readable clip id resolves by that id only; only a row without one falls
// back to its stem. Order and duplicates remain.
Resolved<catalogkit::VideoAsset> resolveClipList(const std::vector<catalogkit::ClipListPayload::Clip>& rows,
                                                 const ClipIndex& index);
Resolved<catalogkit::SectionSearchResult> sectionsFromSceneList(
    const std::string& clipStem, const std::vector<catalogkit::SceneListPayload::Scene>& scenes,
    const ClipIndex& index);

// "<UPPER-CASE UUID>|<start %.3f>-<end %.3f>|<title with '|' as '_'>", whatever the locale.
std::string sectionKey(const Uuid& clipID, double start, double end, std::string_view title);

catalogkit::BeatRef makeBeatRef(const catalogkit::BeatsheetPayload::Beat& beat);
std::vector<catalogkit::BeatRef> beatRefsFromBeatSheet(const std::vector<catalogkit::BeatsheetPayload::Beat>& beats);
std::string beatSheetHeader(std::string_view brief, std::string_view platform, double targetDurationSeconds);

// The scene sections of a conversation by key, in the order their keys first appeared; a later
// section of a key replaces the earlier in place.
class ScenePool {
 public:
  void put(const catalogkit::SectionSearchResult& section);
  void clear();
  const std::vector<catalogkit::SectionSearchResult>& sections() const { return sections_; }
  std::size_t size() const { return sections_.size(); }

 private:
  std::vector<catalogkit::SectionSearchResult> sections_;
  std::unordered_map<std::string, std::size_t> indexByKey_;
};

// Every pooled section of each clip that a scene beat names (by the stem before its first ':').
std::vector<catalogkit::SectionSearchResult> sectionsForSceneBeats(const std::vector<catalogkit::BeatRef>& refs,
                                                                   const ScenePool& pool);

// The Markdown of a script, storyboard or content plan; none for another kind or bad data.
std::optional<std::string> deliverableText(std::string_view kind, std::string_view data);
// "3s" for whole seconds, "%.1fs" otherwise; never overflows for huge or infinite values.
std::string formatShotDuration(double seconds);
// The referenced sections of a script or the referenced shots of a storyboard.
std::vector<catalogkit::BeatRef> beatRefsFromDeliverable(std::string_view kind, std::string_view data);

// Thinking blocks closed by their tag removed ("<think>", then "<|channel>thought"); an unclosed
// block stays. Trimmed.
std::string removeThinkingBlocks(std::string_view text);

// A "legacy_cards" payload as the old chat's import wrote it.
struct LegacyCards {
  std::vector<Uuid> assetIDs;
  struct Section {
    Uuid assetID;
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    std::optional<double> score;
  };
  std::vector<Section> sections;
};
std::optional<LegacyCards> decodeLegacyCards(std::string_view data);

// A saved thread as chat messages, matched against these catalog clips, as the live chat showed
// them: a step's reasoning stays ahead of its answer, and a message made of results left without
// an answer keeps the time its first result came.
std::vector<SearchMessage> rebuildChatMessages(const std::vector<agent::AgentEvent>& events,
                                               const std::vector<catalogkit::VideoAsset>& clips);

// What the saved-chat list shows of a thread: its rebuilt messages' number and the text of its
// latest answer (the title already reads as the first request).
struct ThreadDigest {
  std::size_t messages = 0;
  std::string latestAnswer;
};
ThreadDigest threadDigest(const std::vector<agent::AgentEvent>& events);

}  // namespace vantorel::app
