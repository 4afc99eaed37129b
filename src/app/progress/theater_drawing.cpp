/*
 * Decides what the theatre's screen shows and supplies the colours and shapes of its glow and beam
 * layers. The rules are static functions that keep no state. TheaterRulesObject offers them to QML
 * by turning variant lists into colour vectors, calling the rule of the same name and converting
 * the result back.
 */
#include "app/progress/theater_drawing.h"

#include <algorithm>

#include "app/progress/palette_sampler.h"

namespace vantorel::app {

TheaterDrawing::ScreenContent TheaterDrawing::screenContent(bool hasImage, double progress, bool isProcessingStage,
                                                            bool runCompleted) {
  // Tested before the stage, so a picture stays up outside a processing stage as well. At progress
  // 0 it is passed over, and a processing stage shows the waiting symbol instead.
  if (hasImage && progress > 0) return ScreenContent::image;
  if (!isProcessingStage) return ScreenContent::black;
  if (progress == 0) return ScreenContent::waiting;
  // A percentage of 100 is only the last report: a run that then throws or is stopped has not
  // completed, so the completion state waits for the run's own outcome.
  if (progress >= 100 && runCompleted) return ScreenContent::complete;
  return ScreenContent::black;
}

// Black leaves the switch and shares the final return, so a value outside the enum also reads
// "black".
QString TheaterDrawing::toRaw(ScreenContent content) {
  switch (content) {
    case ScreenContent::image:
      return QStringLiteral("image");
    case ScreenContent::waiting:
      return QStringLiteral("waiting");
    case ScreenContent::complete:
      return QStringLiteral("complete");
    case ScreenContent::black:
      break;
  }
  return QStringLiteral("black");
}

std::vector<QColor> TheaterDrawing::lightColors(const std::vector<QColor>& colors) {
  if (colors.size() > 2) return {colors[0], colors[1], colors[2]};
  return PaletteSampler::defaultLightColors();
}

std::vector<QColor> TheaterDrawing::beamLayerColors(const std::vector<QColor>& colors, int layer) {
  std::vector<QColor> list = colors.size() > 2 ? colors : PaletteSampler::defaultLightColors();
  // The second modulo keeps the shift in range for negative layers: with three colours, layer -1
  // gives (-1 + 3) % 3 = 2.
  const auto shift = static_cast<std::ptrdiff_t>(((layer % static_cast<int>(list.size())) + list.size()) % list.size());
  // The whole list turns before it is cut, so colours past the third can appear: five colours at
  // layer 3 give the fourth, fifth and first.
  std::rotate(list.begin(), list.begin() + shift, list.end());
  list.resize(3);
  return list;
}

// Values follow the field order of BeamLayerStyle, so reordering that struct would silently change
// the beams. Any layer other than 0 and 1 gets the last style.
TheaterDrawing::BeamLayerStyle TheaterDrawing::beamLayerStyle(int layer) {
  switch (layer) {
    case 0:
      return {1.1, 1.15, -6, 6, 0.26, 0.34, 1400, 2.0};
    case 1:
      return {1.0, 1.0, 0, 3, 0.42, 0.55, 2000, 1.2};
    default:
      return {0.86, 0.82, 5, -4, 0.36, 0.46, 2600, 0.8};
  }
}

// Entries that yield no valid colour are dropped. A list of three with one bad entry therefore
// counts as two, and the light colour rules fall back to their defaults.
std::vector<QColor> colorsFromList(const QVariantList& list) {
  std::vector<QColor> colors;
  for (const QVariant& value : list) {
    const QColor color = value.value<QColor>();
    if (color.isValid()) colors.push_back(color);
  }
  return colors;
}

QVariantList colorsToList(const std::vector<QColor>& colors) {
  QVariantList list;
  for (const QColor& color : colors) list.append(QVariant::fromValue(color));
  return list;
}

QString TheaterRulesObject::screenContent(bool hasImage, double progress, bool isProcessingStage,
                                          bool runCompleted) const {
  return TheaterDrawing::toRaw(TheaterDrawing::screenContent(hasImage, progress, isProcessingStage, runCompleted));
}

QVariantList TheaterRulesObject::lightColors(const QVariantList& colors) const {
  return colorsToList(TheaterDrawing::lightColors(colorsFromList(colors)));
}

QVariantList TheaterRulesObject::beamLayerColors(const QVariantList& colors, int layer) const {
  return colorsToList(TheaterDrawing::beamLayerColors(colorsFromList(colors), layer));
}

// The plain struct has no properties QML could read, so its fields travel as named map entries.
QVariantMap TheaterRulesObject::beamLayerStyle(int layer) const {
  const TheaterDrawing::BeamLayerStyle s = TheaterDrawing::beamLayerStyle(layer);
  return {{QStringLiteral("topScale"), s.topScale},         {QStringLiteral("bottomScale"), s.bottomScale},
          {QStringLiteral("offsetBase"), s.offsetBase},     {QStringLiteral("offsetPerDrift"), s.offsetPerDrift},
          {QStringLiteral("opacityOff"), s.opacityOff},     {QStringLiteral("opacityOn"), s.opacityOn},
          {QStringLiteral("pulseMs"), s.pulseMs},           {QStringLiteral("blurRadius"), s.blurRadius}};
}

}  // namespace vantorel::app
