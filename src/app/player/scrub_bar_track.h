#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace vantorel::app {

// The scrub bar's track and fill as one picture, with a gap cut through both at every scene
// but the first: Qt Quick has no blend modes, so the markers are painted here with the
// destination-out composition, which leaves those pixels transparent. The bar is `barHeight`
// tall, centred in the item; the knob is drawn above it by the view, so it is never cut.
class ScrubBarTrack : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(double barHeight READ barHeight WRITE setBarHeight NOTIFY appearanceChanged)
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY appearanceChanged)
  Q_PROPERTY(double totalDuration READ totalDuration WRITE setTotalDuration NOTIFY appearanceChanged)
  Q_PROPERTY(QVariantList sceneStarts READ sceneStarts WRITE setSceneStarts NOTIFY appearanceChanged)
  Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY appearanceChanged)
  // A ThemeGradient (or a colour) for the played part.
  Q_PROPERTY(QVariant fill READ fill WRITE setFill NOTIFY appearanceChanged)
  // The markers' left edges as drawn, for tests.
  Q_PROPERTY(QVariantList markerXs READ markerXs NOTIFY appearanceChanged)

 public:
  static constexpr double kRadius = 3;

  explicit ScrubBarTrack(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  double barHeight() const { return barHeight_; }
  void setBarHeight(double height);
  double progress() const { return progress_; }
  void setProgress(double progress);
  double totalDuration() const { return totalDuration_; }
  void setTotalDuration(double seconds);
  QVariantList sceneStarts() const;
  void setSceneStarts(const QVariantList& starts);
  QColor trackColor() const { return trackColor_; }
  void setTrackColor(const QColor& color);
  QVariant fill() const { return fill_; }
  void setFill(const QVariant& fill);
  QVariantList markerXs() const;

 signals:
  void appearanceChanged();

 private:
  void changed();

  double barHeight_ = 6;
  double progress_ = 0;
  double totalDuration_ = 0;
  std::vector<double> starts_;
  QColor trackColor_ = QColor(255, 255, 255, 64);
  QVariant fill_;
};

}  // namespace vantorel::app
