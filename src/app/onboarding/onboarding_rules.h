#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "catalogkit/data/model_tier.h"

class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace vantorel::app {

class SettingsBinding;

namespace onboarding {

// Where revealed content stands for a page's activity: shown and in place when active, hidden
// and 18 points low when not (in place under reduce motion). Becoming active waits `delay`;
// becoming inactive starts at once; under reduce motion nothing animates.
struct RevealState {
  double opacity = 0;
  double offset = 0;
  double delaySeconds = 0;
  bool animated = true;
  bool operator==(const RevealState&) const = default;
};
RevealState revealState(bool isActive, bool reduceMotion, double delaySeconds);

// Qt Quick's SpringAnimation settings for a spring given by its response (the period of its
// undamped swing, seconds) and damping fraction. SpringAnimation steps in 16 ms ticks and adds
// `spring * distance - damping * velocity` to the velocity once per tick.
struct SpringSettings {
  double spring = 0;
  double damping = 0;
};
SpringSettings springSettings(double responseSeconds, double dampingFraction);

// A final-page row's reveal delay: 0.25 s, then 0.1 s more per row.
double finalRowDelay(int position);

// The engine page's readings of the stored texts: only "cloud" selects the cloud, and any
// text that is not a tier's highlights medium.
bool cloudSelected(const QString& descriptionBackend);
catalogkit::ModelTier highlightedTier(const QString& processingTier);

// "On-device processing, selected", "Fast model".
QString cardAccessibleName(const QString& title, const QString& kind, bool selected);

// One press's writes, in this order: the description, embedding and folder-planner backends;
// the processing tier, then the director tier.
void chooseEngine(SettingsBinding& description, SettingsBinding& embedding, SettingsBinding& folderPlanner,
                  bool cloud);
void chooseTier(SettingsBinding& processing, SettingsBinding& director, catalogkit::ModelTier tier);

}  // namespace onboarding

// The rules above for the onboarding views, as the QML singleton `OnboardingRules`.
class OnboardingRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // {opacity, offset, delay (ms), animated}.
  Q_INVOKABLE QVariantMap reveal(bool isActive, bool reduceMotion, double delaySeconds) const;
  // {spring, damping} for SpringAnimation.
  Q_INVOKABLE QVariantMap spring(double responseSeconds, double dampingFraction) const;
  Q_INVOKABLE double finalRowDelay(int position) const { return onboarding::finalRowDelay(position); }
  Q_INVOKABLE bool cloudSelected(const QString& descriptionBackend) const {
    return onboarding::cloudSelected(descriptionBackend);
  }
  // "fast", "medium" or "quality".
  Q_INVOKABLE QString highlightedTier(const QString& processingTier) const;
  Q_INVOKABLE QString cardAccessibleName(const QString& title, const QString& kind, bool selected) const {
    return onboarding::cardAccessibleName(title, kind, selected);
  }
  // The bindings are SettingsBinding objects; anything else writes nothing.
  Q_INVOKABLE void chooseEngine(QObject* description, QObject* embedding, QObject* folderPlanner, bool cloud) const;
  Q_INVOKABLE void chooseTier(QObject* processing, QObject* director, const QString& tier) const;
  // Leaves `root` and everything under it out of what assistive technology reads. (Ignoring an
  // item alone still exposes its children.) Items added later need another call.
  Q_INVOKABLE void hideFromAccessibility(QQuickItem* root) const;
};

}  // namespace vantorel::app
