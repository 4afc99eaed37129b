/*
 * Paints the scrub bar and republishes its look. The setters store a value and go through
 * changed(), which both signals and schedules a repaint; all but setFill return early when nothing
 * differs. paint() lays down the track, then the played part, then erases the gaps, so the erasing
 * has to come last to cut both layers. The gap positions come from the same helper that markerXs()
 * reports.
 */
#include "app/player/scrub_bar_track.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/player/player_controls_math.h"
#include "app/shell/theme_gradient.h"

namespace vantorel::app {

ScrubBarTrack::ScrubBarTrack(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The marker positions scale with the width and the bar is centred by height, so a resize must
  // signal and repaint as a property change does.
  connect(this, &QQuickItem::widthChanged, this, &ScrubBarTrack::changed);
  connect(this, &QQuickItem::heightChanged, this, &ScrubBarTrack::changed);
}

void ScrubBarTrack::changed() {
  emit appearanceChanged();
  update();
}

void ScrubBarTrack::setBarHeight(double height) {
  if (height == barHeight_) return;
  barHeight_ = height;
  changed();
}

void ScrubBarTrack::setProgress(double progress) {
  if (progress == progress_) return;
  progress_ = progress;
  changed();
}

void ScrubBarTrack::setTotalDuration(double seconds) {
  if (seconds == totalDuration_) return;
  totalDuration_ = seconds;
  changed();
}

QVariantList ScrubBarTrack::sceneStarts() const {
  QVariantList out;
  for (const double s : starts_) out.push_back(s);
  return out;
}

void ScrubBarTrack::setSceneStarts(const QVariantList& starts) {
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(starts.size()));
  for (const QVariant& v : starts) values.push_back(v.toDouble());
  if (values == starts_) return;
  starts_ = std::move(values);
  changed();
}

void ScrubBarTrack::setTrackColor(const QColor& color) {
  if (color == trackColor_) return;
  trackColor_ = color;
  changed();
}

void ScrubBarTrack::setFill(const QVariant& fill) {
  fill_ = fill;
  changed();
}

QVariantList ScrubBarTrack::markerXs() const {
  QVariantList out;
  for (const double x : player_controls::markerXs(starts_, totalDuration_, width())) out.push_back(x);
  return out;
}

void ScrubBarTrack::paint(QPainter* painter) {
  const double w = width();
  if (!(w > 0)) return;
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  const double top = (height() - barHeight_) / 2;
  painter->setBrush(trackColor_);
  painter->drawRoundedRect(QRectF(0, top, w, barHeight_), kRadius, kRadius);

  // A progress that is not finite draws no fill. With a width of 200, 0.25 gives 50 pixels and 1.2
  // is held at 200.
  const double played = std::isfinite(progress_) ? std::clamp(progress_, 0.0, 1.0) * w : 0;
  if (played > 0) {
    const QRectF fillRect(0, top, played, barHeight_);
    if (fill_.canConvert<ThemeGradient>() && fill_.metaType() == QMetaType::fromType<ThemeGradient>())
      painter->setBrush(fill_.value<ThemeGradient>().brush(fillRect));
    else
      painter->setBrush(fill_.value<QColor>());
    // The corner radius never exceeds half the fill's width: 4 played pixels get a horizontal
    // radius of 2 instead of 3.
    painter->drawRoundedRect(fillRect, std::min(kRadius, played / 2), kRadius);
  }

  // The gaps: cleared pixels, through the track and the fill alike.
  painter->setCompositionMode(QPainter::CompositionMode_DestinationOut);
  // Destination-out looks only at the source's alpha, so any opaque colour would clear as fully.
  painter->setBrush(Qt::black);
  const double markerHeight = barHeight_ + 4;
  for (const double x : player_controls::markerXs(starts_, totalDuration_, w))
    painter->drawRect(QRectF(x, (height() - markerHeight) / 2, player_controls::kMarkerWidth, markerHeight));
}

}  // namespace vantorel::app
