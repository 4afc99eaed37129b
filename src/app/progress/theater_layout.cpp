/*
 * Computes the theatre's geometry as plain arithmetic on the offered space, with no state kept
 * between calls. The screen width and foot limit from TheaterLayout are then inputs to
 * BeamPlacement.
 */
#include "app/progress/theater_layout.h"

#include <algorithm>
#include <cmath>

namespace vantorel::app {

TheaterLayout TheaterLayout::forSpace(double width, double height, double screenAspect) {
  TheaterLayout l;
  l.stageWidth = std::min(0.95 * width, 2400.0);
  l.stageHeight = std::min(0.95 * height, 1800.0);
  l.room = 0.9 * l.stageWidth;
  // A zero, negative or non-finite ratio becomes 16:9, which keeps the division for the height
  // valid.
  const double aspect = screenAspect > 0 && std::isfinite(screenAspect) ? screenAspect : 16.0 / 9.0;
  // A space of 1000 by 1000 gives a stage of 950 by 950, and 0.4 × 950 × 16/9 is about 676 wide
  // and 380 high.
  l.screenWidth = std::max(0.0, std::min({0.4 * l.stageHeight * aspect, l.room, 980.0}));
  l.screenHeight = l.screenWidth / aspect;
  l.audienceGap = std::clamp(0.045 * l.stageHeight, 24.0, 80.0);
  l.bottomInset = std::clamp(0.05 * l.stageHeight, 36.0, 60.0);
  l.audienceScale = std::clamp(l.room / 640.0, 0.85, 1.45);
  l.stripWidth = std::min(l.room, 1100.0);
  l.beamFootLimit = std::max((l.stripWidth - 24 - 7) * 0.125, 8.0);
  return l;
}

BeamPlacement BeamPlacement::place(bool beamOn, const std::optional<QRectF>& screen, const std::optional<QRectF>& lens,
                                   QSizeF area, double screenWidth, double beamFootLimit) {
  BeamPlacement p;
  if (!beamOn) return p;
  if (screen && lens) {
    // The beam overlaps both ends: it starts 6 above the screen's lower edge and ends 6 below the
    // lens centre.
    const double top = screen->bottom() - 6;
    const double length = lens->center().y() + 6 - top;
    if (!(length > 0)) return p;
    p.topWidth = 0.98 * screen->width();
    // The foot limit is applied last and may go below 24; a lens 200 wide gives 180, cut to 120 or
    // the limit.
    p.bottomWidth = std::min(std::clamp(0.9 * lens->width(), 24.0, 120.0), beamFootLimit);
    const double width = std::max(p.topWidth, p.bottomWidth);
    p.frame = QRectF(lens->center().x() - width / 2, top, width, length);
    p.visible = true;
    return p;
  }
  p.topWidth = 0.98 * screenWidth;
  p.bottomWidth = std::min(beamFootLimit, 120.0);
  const double width = std::max(p.topWidth, p.bottomWidth);
  const double height = std::clamp(0.34 * area.height(), 260.0, 460.0);
  p.frame = QRectF(0.5 * area.width() - width / 2, 0.62 * area.height() - height / 2, width, height);
  p.visible = true;
  return p;
}

int theaterCurrentFrame(double progress) {
  // NaN is no progress.
  const double f = progress > 100 ? 8.0 : std::max(std::isnan(progress) ? 0.0 : progress, 0.0) / 100.0 * 8.0;
  // 30 % gives 2.4 and so frame 2; 100 % gives 8, which is held at 7.
  return std::min(static_cast<int>(std::floor(f)), 7);
}

}  // namespace vantorel::app
