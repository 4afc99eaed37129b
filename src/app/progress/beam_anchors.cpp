#include "app/progress/beam_anchors.h"

namespace vantorel::app {

namespace {

QQuickItem* topOf(QQuickItem* item) {
  while (item && item->parentItem()) item = item->parentItem();
  return item;
}

}  // namespace

BeamAnchors::~BeamAnchors() {
  for (const auto& c : watches_) QObject::disconnect(c);
}

void BeamAnchors::setStage(QQuickItem* stage) {
  if (stage == stage_) return;
  stage_ = stage;
  emit itemsChanged();
  rewire();
}

void BeamAnchors::setScreenItem(QQuickItem* item) {
  if (item == screenItem_) return;
  screenItem_ = item;
  emit itemsChanged();
  rewire();
}

void BeamAnchors::setLensItem(QQuickItem* item) {
  if (item == lensItem_) return;
  lensItem_ = item;
  emit itemsChanged();
  rewire();
}

void BeamAnchors::rewire() {
  for (const auto& c : watches_) QObject::disconnect(c);
  watches_.clear();
  // Every item from each anchored item up to the root: a move of any of them moves the mapping.
  for (QQuickItem* start : {stage_.data(), screenItem_.data(), lensItem_.data()}) {
    for (QQuickItem* item = start; item; item = item->parentItem()) {
      watches_ << connect(item, &QQuickItem::xChanged, this, &BeamAnchors::recompute)
               << connect(item, &QQuickItem::yChanged, this, &BeamAnchors::recompute)
               << connect(item, &QQuickItem::widthChanged, this, &BeamAnchors::recompute)
               << connect(item, &QQuickItem::heightChanged, this, &BeamAnchors::recompute)
               << connect(item, &QQuickItem::scaleChanged, this, &BeamAnchors::recompute)
               << connect(item, &QQuickItem::parentChanged, this, &BeamAnchors::rewire);
    }
  }
  recompute();
}

void BeamAnchors::recompute() {
  if (!stage_) return;
  bool changed = false;
  const auto update = [&](QQuickItem* item, std::optional<QRectF>& anchor) {
    // A missing anchor keeps its last value; so does one whose item has left the stage's tree
    // (an item being destroyed is unparented first).
    if (!item || topOf(item) != topOf(stage_)) return;
    const QRectF rect = item->mapRectToItem(stage_, QRectF(0, 0, item->width(), item->height()));
    if (anchor != rect) {
      anchor = rect;
      changed = true;
    }
  };
  update(screenItem_, screen_);
  update(lensItem_, lens_);
  if (changed) emit anchorsChanged();
}

}  // namespace vantorel::app
