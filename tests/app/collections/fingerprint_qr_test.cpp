// Key fingerprints as QR codes: the image's form (level M, 8 pixels per module, black on white,
// sharp), and the drawn view read back by zbarimg as exactly the text people compare.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>

#include <fstream>
#include <set>

#include "app/collections/fingerprint_qr.h"
#include "app/shell/app_state.h"
#include "qml_screen.h"
#include "sync_core/crypto/clip_key_service.h"

namespace vantorel::app {
namespace {

using testing::QmlScreen;

// A real fingerprint: that of a fixed key and user id.
QString sampleFingerprint() {
  std::vector<std::uint8_t> key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return QString::fromStdString(sync_core::ClipKeyService::fingerprint(key, "5d2c4f1e-8a7b-4c3d-9e2f-1a0b9c8d7e6f"));
}

// What zbarimg reads from a picture; empty when it finds no code.
QString zbarRead(const QImage& image, const QString& name) {
  QTemporaryDir dir;
  const QString file = dir.filePath(name + ".png");
  EXPECT_TRUE(image.save(file));
  QProcess zbar;
  zbar.start("zbarimg", {"--raw", "-q", "-Sdisable", "-Sqrcode.enable", file});
  EXPECT_TRUE(zbar.waitForFinished(60'000));
  QString out = QString::fromUtf8(zbar.readAllStandardOutput());
  if (out.endsWith('\n')) out.chop(1);
  return out;
}

TEST(FingerprintQRImage, IsEightPixelsPerModuleOfPureBlackAndWhite) {
  const auto image = fingerprintQRImage(sampleFingerprint());
  ASSERT_TRUE(image.has_value());
  // 29 bytes at level M take version 3 (29 modules; version 2 holds 26), plus one white module
  // each side.
  EXPECT_EQ(image->width(), (29 + 2) * 8);
  EXPECT_EQ(image->height(), image->width());
  std::set<QRgb> colours;
  for (int y = 0; y < image->height(); ++y)
    for (int x = 0; x < image->width(); ++x) colours.insert(image->pixel(x, y) | 0xff000000u);
  EXPECT_EQ(colours, (std::set<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));
  // Every 8 x 8 module is one colour: no smoothing between modules.
  for (int y = 0; y < image->height(); y += 8)
    for (int x = 0; x < image->width(); x += 8)
      for (int d = 1; d < 8; ++d) ASSERT_EQ(image->pixel(x + d, y + d), image->pixel(x, y)) << x << "," << y;
}

TEST(FingerprintQRImage, ReadsBackAsTheTextWithItsSpaces) {
  for (const QString& text : {sampleFingerprint(), QString("0000 0000 0000 0000 0000 0000"),
                              QString::fromUtf8("caf\xc3\xa9 \xe2\x80\x94 ok")}) {
    const auto image = fingerprintQRImage(text);
    ASSERT_TRUE(image.has_value()) << text.toStdString();
    EXPECT_EQ(zbarRead(*image, "plain"), text);
  }
}

TEST(FingerprintQRImage, GivesNothingForTextItCannotEncode) {
  EXPECT_FALSE(fingerprintQRImage(QString()).has_value());
  // Past the largest version's capacity at level M (2331 bytes).
  EXPECT_FALSE(fingerprintQRImage(QString(3000, 'a')).has_value());
}

class FingerprintQRViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<QmlScreen> show(const QString& text, int size) {
    const QString qml = dir.filePath("Host.qml");
    std::ofstream(qml.toStdString()) << "import QtQuick\nimport Vantorel\n"
                                        "Rectangle { color: '#0d0d0d'\n"
                                        "  Row { objectName: 'row'; x: 20; y: 20; spacing: 12\n"
                                        "    Rectangle { objectName: 'before'; width: 10; height: 10; color: 'red' }\n"
                                        "    FingerprintQRView { objectName: 'qr'; text: "
                                     << "\"" << text.toStdString() << "\"; size: " << size
                                     << " }\n"
                                        "    Rectangle { objectName: 'after'; width: 10; height: 10; color: 'red' } } }\n";
    return std::make_unique<QmlScreen>(QUrl::fromLocalFile(qml).toString(), &state, QmlScreen::ContextObjects{},
                                       QSize(size + 80, size + 40));
  }
  QTemporaryDir dir;
  AppState state;
};

TEST_F(FingerprintQRViewTest, ScreenshotOfTheDrawnCodeReadsBackAsTheFingerprint) {
  const QString fingerprint = sampleFingerprint();
  for (int size : {72, 216}) {
    auto screen = show(fingerprint, size);
    QQuickItem* qr = screen->require("qr");
    EXPECT_EQ(qr->width(), size);
    EXPECT_EQ(qr->height(), size);
    const QImage shot = screen->screenshot(QString("fingerprint_qr_%1").arg(size));
    const QPointF origin = qr->mapToScene(QPointF(0, 0));
    const QImage code = shot.copy(QRectF(origin, QSizeF(size, size)).toRect());
    // Unsmoothed: a stretched module keeps pure black and white inside it.
    const QImage grey = code.convertToFormat(QImage::Format_Grayscale8);
    int midTones = 0;
    for (int y = 0; y < grey.height(); ++y)
      for (int x = 0; x < grey.width(); ++x) {
        const int v = qGray(grey.pixel(x, y));
        if (v > 40 && v < 215) ++midTones;
      }
    // Only the anti-aliased rim of the rounded corners may be grey.
    EXPECT_LT(midTones, 4 * 6 * 6) << size;
    // A reader needs more than 72 points' worth of pixels: scale it as a camera would see it.
    EXPECT_EQ(zbarRead(code.scaled(code.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation), "view"),
              fingerprint)
        << size;
  }
}

TEST_F(FingerprintQRViewTest, TakesNoSpaceWithoutACode) {
  auto screen = show("", 72);
  QQuickItem* qr = screen->require("qr");
  EXPECT_FALSE(qr->isVisible());
  EXPECT_EQ(qr->width(), 0);
  // The row closes up: the neighbours stand one spacing apart.
  EXPECT_EQ(screen->require("after")->x() - screen->require("before")->x(), 10 + 12);
}

}  // namespace
}  // namespace vantorel::app
