/*
 * Loads a still when its name changes and paints it cropped and rounded; the setters ignore equal
 * values and otherwise signal and ask for a repaint.
 */
#include "app/onboarding/onboarding_still.h"

#include <QPainter>
#include <QPainterPath>

#include "app/onboarding/onboarding_demos.h"

namespace vantorel::app {

OnboardingStill::OnboardingStill(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void OnboardingStill::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  // Replaced before the signal, because loaded reads image_ and shares nameChanged.
  image_ = onboarding::resourceStill(name);
  emit nameChanged();
  update();
}

void OnboardingStill::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

QRectF OnboardingStill::fillSource(const QSizeF& size, const QSizeF& target) {
  if (size.isEmpty() || target.isEmpty()) return {};
  // The larger ratio covers the target on both axes. A 400x200 image in a 100x100 item gives scale
  // 0.5 and a 200x200 source starting at x = 100, y = 0.
  const double scale = std::max(target.width() / size.width(), target.height() / size.height());
  const QSizeF shown(target.width() / scale, target.height() / scale);
  return {QPointF((size.width() - shown.width()) / 2, (size.height() - shown.height()) / 2), shown};
}

void OnboardingStill::paint(QPainter* painter) {
  const QRectF frame(0, 0, width(), height());
  if (frame.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath shape;
  shape.addRoundedRect(frame, radius_, radius_);
  if (!image_.isNull()) {
    painter->save();
    painter->setClipPath(shape);
    painter->drawImage(frame, image_, fillSource(QSizeF(image_.size()), frame.size()));
    painter->restore();
  }
  QPen outline(QColor::fromRgbF(0.45f, 0.27f, 0.13f, 0.3f));
  outline.setWidthF(1);
  painter->setPen(outline);
  painter->setBrush(Qt::NoBrush);
  // Half a pixel inward keeps the 1-wide stroke wholly inside the item's bounds.
  painter->drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace vantorel::app
