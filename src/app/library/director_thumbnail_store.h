#pragma once

#include <QImage>
#include <QList>
#include <QObject>

#include <map>

#include "platform/foundation/uuid.h"

namespace vantorel::app {

// Frame images the director chat holds per clip. Cards only ask whether a clip has an entry:
// a clip the chat already shows frames for is not loaded a second time. GUI thread only.
class DirectorThumbnailStore final : public QObject {
  Q_OBJECT
 public:
  static DirectorThumbnailStore& shared();

  bool hasEntry(const Uuid& clipID) const { return clipFrameDict_.contains(clipID); }
  QList<QImage> frames(const Uuid& clipID) const;
  void setFrames(const Uuid& clipID, QList<QImage> frames);
  void clear();
  const std::map<Uuid, QList<QImage>>& clipFrameDict() const { return clipFrameDict_; }

 signals:
  void clipFrameDictChanged();

 private:
  std::map<Uuid, QList<QImage>> clipFrameDict_;
};

}  // namespace vantorel::app
