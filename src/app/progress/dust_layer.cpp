/*
 * Paints a DustField's particles and ties the field's timer to the item's presence on screen. Each
 * particlesChanged from the field schedules a repaint, while changes of visibility, window or
 * field go through follow, which starts or stops the steps.
 */
#include "app/progress/dust_layer.h"

#include <QPainter>

namespace vantorel::app {

DustLayer::DustLayer(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

DustLayer::~DustLayer() {
  QObject::disconnect(fieldChanges_);
  if (field_) field_->stop();
}

void DustLayer::setField(DustField* field) {
  if (field == field_) return;
  QObject::disconnect(fieldChanges_);
  // The field is not destroyed with the switch, so the outgoing one must be stopped here or it
  // would keep stepping with no layer showing it.
  if (field_) field_->stop();
  field_ = field;
  if (field_) fieldChanges_ = connect(field_, &DustField::particlesChanged, this, [this] { update(); });
  emit fieldChanged();
  follow();
  update();
}

void DustLayer::setTopWidth(double width) {
  if (width == topWidth_) return;
  topWidth_ = width;
  emit shapeChanged();
  update();
}

void DustLayer::setBottomWidth(double width) {
  if (width == bottomWidth_) return;
  bottomWidth_ = width;
  emit shapeChanged();
  update();
}

void DustLayer::componentComplete() {
  QQuickPaintedItem::componentComplete();
  follow();
}

void DustLayer::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickPaintedItem::itemChange(change, value);
  if (change == ItemVisibleHasChanged || change == ItemSceneChange) follow();
}

void DustLayer::follow() {
  // Until QML has set all the initial properties nothing starts; componentComplete calls again.
  if (!field_ || !isComponentComplete()) return;
  if (isVisible() && window()) {
    field_->start();
  } else {
    field_->stop();
  }
}

void DustLayer::paint(QPainter* painter) {
  if (!field_) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  const double w = width(), h = height();
  for (const DustParticle& p : field_->particles()) {
    if (p.opacity <= 0) continue;
    // The width runs linearly from topWidth_ at yOffset 0 to bottomWidth_ at 1. With 200 and 40,
    // yOffset 0.25 gives 160, and xOffset 0.5 then lands 40 right of the middle.
    const double across = bottomWidth_ + (1 - p.yOffset) * (topWidth_ - bottomWidth_);
    const QPointF centre(w / 2 + across / 2 * p.xOffset, p.yOffset * h);
    painter->setOpacity(p.opacity);
    painter->setBrush(Qt::white);
    painter->drawEllipse(centre, p.size / 2, p.size / 2);
  }
}

}  // namespace vantorel::app
