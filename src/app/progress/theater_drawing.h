#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

// The rules of the theatre's drawings that are more than layout: what the screen shows, which
// colours the glow and each beam layer use, and each beam layer's shape and pulse.
class TheaterDrawing {
 public:
  enum class ScreenContent { image, black, waiting, complete };

  struct BeamLayerStyle {
    double topScale, bottomScale;
    double offsetBase, offsetPerDrift;  // sideways offset = base + perDrift × drift
    double opacityOff, opacityOn;
    int pulseMs;
    double blurRadius;
  };

  // First match wins: an image with progress above 0; black outside a model stage; the waiting
  // symbol at 0; the completion state at 100 or more once the run is known to have completed;
  // else black.
  static ScreenContent screenContent(bool hasImage, double progress, bool isProcessingStage, bool runCompleted);
  static QString toRaw(ScreenContent content);

  // The first three of `colors` when there are more than two, else amber, orange and red.
  static std::vector<QColor> lightColors(const std::vector<QColor>& colors);
  // Layer i's three colours: the light colours rotated left by i places.
  static std::vector<QColor> beamLayerColors(const std::vector<QColor>& colors, int layer);
  static BeamLayerStyle beamLayerStyle(int layer);
};

// The rules for QML, as the singleton `TheaterRules`.
class TheaterRulesObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(TheaterRules)
  QML_SINGLETON

 public:
  using QObject::QObject;
  static TheaterRulesObject* create(QQmlEngine*, QJSEngine*) { return new TheaterRulesObject(); }

  Q_INVOKABLE QString screenContent(bool hasImage, double progress, bool isProcessingStage, bool runCompleted) const;
  Q_INVOKABLE QVariantList lightColors(const QVariantList& colors) const;
  Q_INVOKABLE QVariantList beamLayerColors(const QVariantList& colors, int layer) const;
  // {topScale, bottomScale, offsetBase, offsetPerDrift, opacityOff, opacityOn, pulseMs, blurRadius}
  Q_INVOKABLE QVariantMap beamLayerStyle(int layer) const;
};

std::vector<QColor> colorsFromList(const QVariantList& list);
QVariantList colorsToList(const std::vector<QColor>& colors);

}  // namespace vantorel::app
