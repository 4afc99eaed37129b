/*
 * Draws one image, letterboxed over a backdrop colour, and repaints when either is replaced.
 */
#include "app/progress/film_image.h"

#include <QPainter>

namespace vantorel::app {

FilmImage::FilmImage(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void FilmImage::setImage(const QImage& image) {
  // Copies of one QImage share a cache key, so setting the same picture again costs no repaint;
  // equal pixels loaded separately do count as new.
  if (image.cacheKey() == image_.cacheKey() && image.isNull() == image_.isNull()) return;
  image_ = image;
  emit imageChanged();
  update();
}

void FilmImage::setBackdrop(const QColor& color) {
  if (color == backdrop_) return;
  backdrop_ = color;
  emit backdropChanged();
  update();
}

void FilmImage::paint(QPainter* painter) {
  const QRectF bounds(0, 0, width(), height());
  if (backdrop_.alpha() > 0) painter->fillRect(bounds, backdrop_);
  if (image_.isNull() || bounds.isEmpty()) return;
  // A 200 by 100 image in a 100 by 100 item becomes 100 by 50, with 25 of backdrop above and
  // below.
  QSizeF fitted = QSizeF(image_.size()).scaled(bounds.size(), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), fitted);
  target.moveCenter(bounds.center());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(target, image_);
}

}  // namespace vantorel::app
