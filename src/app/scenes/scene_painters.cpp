/*
 * Paints the scene strip's cells and the frame around the current one. The setters store a value,
 * emit a change signal and call update(), which asks Qt Quick for a later paint(); paint() works
 * from the stored values. Both painters clip to the same kind of rounded outline before drawing,
 * so their corners agree when the radii do.
 */
#include "app/scenes/scene_painters.h"

#include <QPainter>
#include <QPainterPath>
#include <QLinearGradient>

#include <algorithm>

#include "app/shell/theme_gradient.h"

namespace vantorel::app {

namespace {

// A rectangle whose left corners are rounded by `left` and right corners by `right`.
QPainterPath roundedEnds(const QRectF& r, double left, double right) {
  // Radii are held to half the shorter side, so neighbouring arcs cannot overlap: in a 30 by 60
  // cell a radius of 20 becomes 15.
  const double maxR = std::min(r.width(), r.height()) / 2;
  left = std::clamp(left, 0.0, maxR);
  right = std::clamp(right, 0.0, maxR);
  QPainterPath path;
  path.moveTo(r.left() + left, r.top());
  path.lineTo(r.right() - right, r.top());
  // Qt measures arc angles anticlockwise from three o'clock, so a start of 90 with a sweep of -90
  // runs clockwise from the top to the right side. The whole outline goes round that way, and a
  // zero radius leaves a plain corner.
  if (right > 0) path.arcTo(QRectF(r.right() - 2 * right, r.top(), 2 * right, 2 * right), 90, -90);
  path.lineTo(r.right(), r.bottom() - right);
  if (right > 0) path.arcTo(QRectF(r.right() - 2 * right, r.bottom() - 2 * right, 2 * right, 2 * right), 0, -90);
  path.lineTo(r.left() + left, r.bottom());
  if (left > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * left, 2 * left, 2 * left), 270, -90);
  path.lineTo(r.left(), r.top() + left);
  if (left > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * left, 2 * left), 180, -90);
  path.closeSubpath();
  return path;
}

}  // namespace

SceneCellPicture::SceneCellPicture(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SceneCellPicture::setImage(const QImage& image) {
  // The cache key identifies the image's contents, so setting a copy of the same image again costs
  // no signal and no repaint.
  if (image.cacheKey() == image_.cacheKey() && image.isNull() == image_.isNull()) return;
  image_ = image;
  emit imageChanged();
  update();
}

void SceneCellPicture::setFill(const QVariant& fill) {
  // There is no equality test here, so each assignment signals and repaints, even with the same
  // fill.
  fill_ = fill;
  emit appearanceChanged();
  update();
}

void SceneCellPicture::setLeadingRadius(double radius) {
  if (radius == leadingRadius_) return;
  leadingRadius_ = radius;
  emit appearanceChanged();
  update();
}

void SceneCellPicture::setTrailingRadius(double radius) {
  if (radius == trailingRadius_) return;
  trailingRadius_ = radius;
  emit appearanceChanged();
  update();
}

void SceneCellPicture::paint(QPainter* painter) {
  const QRectF r(0, 0, width(), height());
  if (r.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  // Leading is left: the application lays out left to right only.
  painter->setClipPath(roundedEnds(r, leadingRadius_, trailingRadius_));
  if (!image_.isNull()) {
    // Aspect fill: scale to cover, centre, cut the overflow.
    const double scale = std::max(r.width() / image_.width(), r.height() / image_.height());
    // A 160 by 90 image in a 40 by 60 cell scales by 2/3, the larger ratio, to about 107 by 60;
    // the target then starts about 33 left of the cell and the clip cuts both sides.
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    const QRectF target(r.center().x() - size.width() / 2, r.center().y() - size.height() / 2, size.width(),
                        size.height());
    painter->drawImage(target, image_);
  } else if (fill_.canConvert<ThemeGradient>()) {
    painter->fillRect(r, fill_.value<ThemeGradient>().brush(r));
  } else if (fill_.canConvert<QColor>()) {
    painter->fillRect(r, fill_.value<QColor>());
  }
  // Drawn last, so it darkens picture and fill alike, and appears even when there is neither.
  QLinearGradient shade(r.topLeft(), r.bottomLeft());
  shade.setColorAt(0, QColor(0, 0, 0, 0));
  shade.setColorAt(1, QColor::fromRgbF(0, 0, 0, 0.45f));
  painter->fillRect(r, shade);
}

SceneStripFrame::SceneStripFrame(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void SceneStripFrame::setFrameX(double x) {
  if (x == frameX_) return;
  frameX_ = x;
  emit appearanceChanged();
  update();
}

void SceneStripFrame::setFrameWidth(double width) {
  if (width == frameWidth_) return;
  frameWidth_ = width;
  emit appearanceChanged();
  update();
}

void SceneStripFrame::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit appearanceChanged();
  update();
}

void SceneStripFrame::setLineWidth(double width) {
  if (width == lineWidth_) return;
  lineWidth_ = width;
  emit appearanceChanged();
  update();
}

void SceneStripFrame::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  emit appearanceChanged();
  update();
}

void SceneStripFrame::paint(QPainter* painter) {
  const QRectF bounds(0, 0, width(), height());
  if (bounds.isEmpty() || frameWidth_ <= 0) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setClipPath(roundedEnds(bounds, radius_, radius_));
  // The border lies inside the frame's rectangle.
  const double half = lineWidth_ / 2;
  const QRectF frame(frameX_ + half, half, frameWidth_ - lineWidth_, height() - lineWidth_);
  QPen pen(color_, lineWidth_);
  // Miter joins keep the frame's own corners square; rounding comes from the clip alone, at the
  // ends of the strip.
  pen.setJoinStyle(Qt::MiterJoin);
  painter->setPen(pen);
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(frame);
}

}  // namespace vantorel::app
