#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

namespace vantorel::app {

// The theatre's sizes, derived from the space it is offered and the screen's aspect ratio.
struct TheaterLayout {
  double stageWidth = 0;
  double stageHeight = 0;
  double room = 0;
  double screenWidth = 0;
  double screenHeight = 0;
  double audienceGap = 0;
  double bottomInset = 0;
  double audienceScale = 0;
  double stripWidth = 0;
  double beamFootLimit = 0;

  static TheaterLayout forSpace(double width, double height, double screenAspect);
};

// Where the beam stands in the stage area and how wide its two ends are.
struct BeamPlacement {
  bool visible = false;
  double topWidth = 0;
  double bottomWidth = 0;
  QRectF frame;  // in the stage area's coordinates

  // From the screen and lens rectangles in stage-area coordinates; with either missing, the
  // fixed place in the middle of the area.
  static BeamPlacement place(bool beamOn, const std::optional<QRectF>& screen, const std::optional<QRectF>& lens,
                             QSizeF area, double screenWidth, double beamFootLimit);
};

// Which of the eight frame positions a progress in percent has reached, 0 to 7.
int theaterCurrentFrame(double progress);

}  // namespace vantorel::app
