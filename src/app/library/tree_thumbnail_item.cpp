/*
 * Paints an image centred and cropped to cover the item, with rounded corners. Both setters store
 * their value, emit the one shared change signal and call update, so a later paint picks up the
 * new state.
 */
#include "app/library/tree_thumbnail_item.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vantorel::app {

TreeThumbnailItem::TreeThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void TreeThumbnailItem::setImage(const QImage& image) {
  image_ = image;
  emit imageChanged();
  update();
}

void TreeThumbnailItem::setRadius(double radius) {
  radius_ = radius;
  emit imageChanged();
  update();
}

void TreeThumbnailItem::paint(QPainter* painter) {
  if (image_.isNull() || width() <= 0 || height() <= 0) return;
  const QRectF target(0, 0, width(), height());
  // The larger ratio covers both sides: a 200x100 image in a 50x50 item gives max(0.25, 0.5) =
  // 0.5, so the 100x100 part starting at x = 50 is drawn.
  const double scale = std::max(target.width() / image_.width(), target.height() / image_.height());
  const QSizeF shown(target.width() / scale, target.height() / scale);
  const QRectF source((image_.width() - shown.width()) / 2, (image_.height() - shown.height()) / 2, shown.width(),
                      shown.height());
  QPainterPath clip;
  clip.addRoundedRect(target, radius_, radius_);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setClipPath(clip);
  painter->drawImage(target, image_, source);
}

}  // namespace vantorel::app
