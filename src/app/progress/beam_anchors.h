#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vantorel::app {

// Where the projection screen and the projector's lens stand in the stage: each item's bounds
// mapped into the stage item, recomputed whenever the item or any item above it moves or
// resizes. An anchor whose item is missing (not yet made, or gone) keeps its last value, so one
// part of the scene never erases the other's anchor.
class BeamAnchors : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem* stage READ stage WRITE setStage NOTIFY itemsChanged)
  Q_PROPERTY(QQuickItem* screenItem READ screenItem WRITE setScreenItem NOTIFY itemsChanged)
  Q_PROPERTY(QQuickItem* lensItem READ lensItem WRITE setLensItem NOTIFY itemsChanged)
  Q_PROPERTY(bool hasScreen READ hasScreen NOTIFY anchorsChanged)
  Q_PROPERTY(QRectF screen READ screenRect NOTIFY anchorsChanged)
  Q_PROPERTY(bool hasLens READ hasLens NOTIFY anchorsChanged)
  Q_PROPERTY(QRectF lens READ lensRect NOTIFY anchorsChanged)

 public:
  using QObject::QObject;
  ~BeamAnchors() override;

  QQuickItem* stage() const { return stage_; }
  void setStage(QQuickItem* stage);
  QQuickItem* screenItem() const { return screenItem_; }
  void setScreenItem(QQuickItem* item);
  QQuickItem* lensItem() const { return lensItem_; }
  void setLensItem(QQuickItem* item);

  const std::optional<QRectF>& screen() const { return screen_; }
  const std::optional<QRectF>& lens() const { return lens_; }
  bool hasScreen() const { return screen_.has_value(); }
  QRectF screenRect() const { return screen_.value_or(QRectF()); }
  bool hasLens() const { return lens_.has_value(); }
  QRectF lensRect() const { return lens_.value_or(QRectF()); }

  Q_INVOKABLE void recompute();

 signals:
  void itemsChanged();
  void anchorsChanged();

 private:
  void rewire();

  QPointer<QQuickItem> stage_;
  QPointer<QQuickItem> screenItem_;
  QPointer<QQuickItem> lensItem_;
  std::optional<QRectF> screen_;
  std::optional<QRectF> lens_;
  QList<QMetaObject::Connection> watches_;
};

}  // namespace vantorel::app
