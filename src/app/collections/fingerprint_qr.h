#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vantorel::app {

// The QR code of a key fingerprint as people compare it: the text exactly as shown (spaces
// included), error correction level M, 8 pixels per module, black on white with a one-module
// white margin. None when the text cannot be encoded (empty, or too long for any version).
std::optional<QImage> fingerprintQRImage(const QString& text);

// Draws fingerprintQRImage(text) stretched over the item with smoothing off, so the modules stay
// sharp at any size, clipped to a rounded rectangle of `radius`. `hasImage` is false when there is nothing to draw.
class FingerprintQRItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY textChanged)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

 public:
  explicit FingerprintQRItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString text() const { return text_; }
  void setText(const QString& text);
  bool hasImage() const { return image_.has_value(); }
  double radius() const { return radius_; }
  void setRadius(double radius);

 signals:
  void textChanged();
  void radiusChanged();

 private:
  QString text_;
  std::optional<QImage> image_;
  double radius_ = 0;
};

}  // namespace vantorel::app
