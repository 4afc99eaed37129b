/*
 * Keeps one shared map from clip to frame images and signals after each change made through it.
 */
#include "app/library/director_thumbnail_store.h"

namespace vantorel::app {

DirectorThumbnailStore& DirectorThumbnailStore::shared() {
  static DirectorThumbnailStore* store = new DirectorThumbnailStore();  // lives until exit
  return *store;
}

QList<QImage> DirectorThumbnailStore::frames(const Uuid& clipID) const {
  const auto found = clipFrameDict_.find(clipID);
  // A stored entry may itself be an empty list; hasEntry tells that from no entry.
  return found == clipFrameDict_.end() ? QList<QImage>{} : found->second;
}

void DirectorThumbnailStore::setFrames(const Uuid& clipID, QList<QImage> frames) {
  clipFrameDict_[clipID] = std::move(frames);
  emit clipFrameDictChanged();
}

void DirectorThumbnailStore::clear() {
  clipFrameDict_.clear();
  emit clipFrameDictChanged();
}

}  // namespace vantorel::app
