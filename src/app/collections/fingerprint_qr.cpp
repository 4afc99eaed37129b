#include "app/collections/fingerprint_qr.h"

#include <QPainter>
#include <QPainterPath>

#include <qrencode.h>

#include <memory>

namespace vantorel::app {

namespace {

constexpr int kPixelsPerModule = 8;
constexpr int kMarginModules = 1;

struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<QImage> fingerprintQRImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  if (bytes.isEmpty()) return std::nullopt;
  // Eight-bit mode over the UTF-8 bytes: the code holds the very text, not a re-encoding of it.
  std::unique_ptr<QRcode, QRcodeFree> code(
      QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                        QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;
  const int modules = code->width + 2 * kMarginModules;
  QImage image(modules * kPixelsPerModule, modules * kPixelsPerModule, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // The lowest bit of each module byte is "dark"; the others describe the module's role.
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      const int left = (x + kMarginModules) * kPixelsPerModule;
      const int top = (y + kMarginModules) * kPixelsPerModule;
      for (int py = top; py < top + kPixelsPerModule; ++py) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
        for (int px = left; px < left + kPixelsPerModule; ++px) line[px] = qRgb(0, 0, 0);
      }
    }
  }
  return image;
}

FingerprintQRItem::FingerprintQRItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setSmooth(false);
}

void FingerprintQRItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  image_ = fingerprintQRImage(text_);
  emit textChanged();
  update();
}

void FingerprintQRItem::setRadius(double radius) {
  if (radius == radius_) return;
  radius_ = radius;
  emit radiusChanged();
  update();
}

void FingerprintQRItem::paint(QPainter* painter) {
  if (!image_) return;
  const QRectF bounds(0, 0, width(), height());
  if (radius_ > 0) {
    // Only the clip's edge is smoothed; the modules themselves are scaled without it.
    QPainterPath corners;
    corners.addRoundedRect(bounds, radius_, radius_);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setClipPath(corners);
  }
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(bounds, *image_);
}

}  // namespace vantorel::app
