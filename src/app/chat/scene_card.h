#pragma once

// The compared state of a scene result card: cards that compare equal are not redrawn, so the
// comparison reads only cheap fields (keys, flags, list counts), never image contents.

#include <QImage>
#include <QList>
#include <QUrl>

#include <optional>

#include "catalogkit/search/section_search_result.h"

namespace vantorel::app {

struct SceneCardState {
  catalogkit::SectionSearchResult section;
  bool isSelected = false;
  QUrl previewsRoot;
  QList<QImage> preloadedFrames;
  bool isExporting = false;
  std::optional<QUrl> dragCutURL;
  QList<QUrl> selectedCutURLs;
  bool selectionDragBlocked = false;

  // Key, selection, previews folder, frame count, exporting, drag cut, cut count, blocked.
  friend bool operator==(const SceneCardState& a, const SceneCardState& b) {
    return a.section.key() == b.section.key() && a.isSelected == b.isSelected && a.previewsRoot == b.previewsRoot &&
           a.preloadedFrames.size() == b.preloadedFrames.size() && a.isExporting == b.isExporting &&
           a.dragCutURL == b.dragCutURL && a.selectedCutURLs.size() == b.selectedCutURLs.size() &&
           a.selectionDragBlocked == b.selectionDragBlocked;
  }
};

}  // namespace vantorel::app
