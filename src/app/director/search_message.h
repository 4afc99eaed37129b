#pragma once

// One message of the director chat as the transcript holds it. No Qt.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/search/beat_ref.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

struct SearchMessage {
  enum class Role { user, assistant };

  Uuid id;
  Role role = Role::assistant;
  std::string text;
  std::optional<std::vector<catalogkit::VideoAsset>> assets;
  std::optional<std::vector<catalogkit::SectionSearchResult>> sections;
  std::optional<std::vector<catalogkit::BeatRef>> beatRefs;
  TimePoint timestamp{};
  bool isError = false;
  // Clip and scene rows of tool results that named a clip no longer in the catalog: they are
  // counted, never shown as another clip of the same name.
  std::int64_t missingCitations = 0;
};

// The lists a message shows: absent counts as empty.
inline bool hasAny(const std::optional<std::vector<catalogkit::VideoAsset>>& list) { return list && !list->empty(); }
inline bool hasAny(const std::optional<std::vector<catalogkit::SectionSearchResult>>& list) {
  return list && !list->empty();
}
inline bool hasAny(const std::optional<std::vector<catalogkit::BeatRef>>& list) { return list && !list->empty(); }

}  // namespace vantorel::app
