#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace vantorel::app {

// A demonstration still by its resource name, scaled to fill the item (cropped about its centre)
// inside a rounded frame with a thin warm-brown outline. A still that does not load leaves the
// frame empty but for its outline.
class OnboardingStill : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY nameChanged)

 public:
  explicit OnboardingStill(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString name() const { return name_; }
  void setName(const QString& name);
  double radius() const { return radius_; }
  void setRadius(double radius);
  bool loaded() const { return !image_.isNull(); }

  // The part of an image of `size` that fills `target`'s aspect, about the centre.
  static QRectF fillSource(const QSizeF& size, const QSizeF& target);

 signals:
  void nameChanged();
  void radiusChanged();

 private:
  QString name_;
  QImage image_;
  double radius_ = 6;
};

}  // namespace vantorel::app
