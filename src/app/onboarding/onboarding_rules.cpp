/*
 * Works out the reveal, spring and card values of the onboarding views as plain functions, and
 * writes engine and tier choices into settings bindings. The OnboardingRules methods wrap those
 * functions for QML, turning structs into maps, seconds into milliseconds and QObject pointers
 * into bindings. hideFromAccessibility stands apart and walks an item tree itself.
 */
#include "app/onboarding/onboarding_rules.h"

#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>

#include <algorithm>
#include <numbers>

#include "app/settings/settings_binding.h"

namespace vantorel::app {

namespace {
constexpr double kRevealDrop = 18;
QString fromRaw(std::string_view raw) { return QString::fromUtf8(raw.data(), qsizetype(raw.size())); }
}  // namespace

namespace onboarding {

RevealState revealState(bool isActive, bool reduceMotion, double delaySeconds) {
  RevealState state;
  state.opacity = isActive ? 1 : 0;
  state.offset = isActive || reduceMotion ? 0 : kRevealDrop;
  state.animated = !reduceMotion;
  // A negative delay counts as 0. Given 0.35, an active page waits 0.35 s; an inactive page, or
  // reduce motion, gives 0.
  state.delaySeconds = isActive && !reduceMotion ? std::max(delaySeconds, 0.0) : 0;
  return state;
}

SpringSettings springSettings(double responseSeconds, double dampingFraction) {
  // A response of 0 would divide by zero and a negative one has no meaning as a period, so both
  // settings stay 0.
  if (responseSeconds <= 0) return {};
  constexpr double kTick = 0.016;
  // Both settings carry one factor of the tick, because SpringAnimation applies them once per
  // tick. Response 0.5 and fraction 0.8 give an angular frequency of about 12.57, a spring of
  // about 2.53 and a damping of about 0.32.
  const double angular = 2 * std::numbers::pi / responseSeconds;
  return {angular * angular * kTick, 2 * dampingFraction * angular * kTick};
}

// Row 3 waits 0.25 + 0.3 = 0.55 s; a negative position counts as row 0.
double finalRowDelay(int position) { return 0.25 + 0.1 * std::max(position, 0); }

bool cloudSelected(const QString& descriptionBackend) { return descriptionBackend == QLatin1String("cloud"); }

catalogkit::ModelTier highlightedTier(const QString& processingTier) {
  return catalogkit::modelTierFromRaw(processingTier.toStdString()).value_or(catalogkit::ModelTier::medium);
}

QString cardAccessibleName(const QString& title, const QString& kind, bool selected) {
  QString name = title + QLatin1Char(' ') + kind;
  if (selected) name += QStringLiteral(", selected");
  return name;
}

void chooseEngine(SettingsBinding& description, SettingsBinding& embedding, SettingsBinding& folderPlanner,
                  bool cloud) {
  const QString value = cloud ? QStringLiteral("cloud") : QStringLiteral("local");
  description.setValue(value);
  embedding.setValue(value);
  folderPlanner.setValue(value);
}

void chooseTier(SettingsBinding& processing, SettingsBinding& director, catalogkit::ModelTier tier) {
  const QString value = fromRaw(catalogkit::toRaw(tier));
  processing.setValue(value);
  director.setValue(value);
}

}  // namespace onboarding

QVariantMap OnboardingRules::reveal(bool isActive, bool reduceMotion, double delaySeconds) const {
  const onboarding::RevealState s = onboarding::revealState(isActive, reduceMotion, delaySeconds);
  return {{QStringLiteral("opacity"), s.opacity},
          {QStringLiteral("offset"), s.offset},
          {QStringLiteral("delay"), s.delaySeconds * 1000},
          {QStringLiteral("animated"), s.animated}};
}

QVariantMap OnboardingRules::spring(double responseSeconds, double dampingFraction) const {
  const onboarding::SpringSettings s = onboarding::springSettings(responseSeconds, dampingFraction);
  return {{QStringLiteral("spring"), s.spring}, {QStringLiteral("damping"), s.damping}};
}

QString OnboardingRules::highlightedTier(const QString& processingTier) const {
  return fromRaw(catalogkit::toRaw(onboarding::highlightedTier(processingTier)));
}

void OnboardingRules::chooseEngine(QObject* description, QObject* embedding, QObject* folderPlanner,
                                   bool cloud) const {
  auto* d = qobject_cast<SettingsBinding*>(description);
  auto* e = qobject_cast<SettingsBinding*>(embedding);
  auto* f = qobject_cast<SettingsBinding*>(folderPlanner);
  // All three must be bindings before the first is written, so a wrong object can't leave the
  // backends half switched.
  if (d && e && f) onboarding::chooseEngine(*d, *e, *f, cloud);
}

void OnboardingRules::chooseTier(QObject* processing, QObject* director, const QString& tier) const {
  auto* p = qobject_cast<SettingsBinding*>(processing);
  auto* d = qobject_cast<SettingsBinding*>(director);
  // Unlike highlightedTier, this doesn't read unknown text as medium: neither tier is written.
  const auto parsed = catalogkit::modelTierFromRaw(tier.toStdString());
  if (p && d && parsed) onboarding::chooseTier(*p, *d, *parsed);
}

}  // namespace vantorel::app

namespace vantorel::app {

void OnboardingRules::hideFromAccessibility(QQuickItem* root) const {
  if (!root) return;
  // Resolving the attached Accessible type needs a QML context; an item without its own borrows
  // the root's.
  QQmlContext* fallback = qmlContext(root);
  std::vector<QQuickItem*> pending = {root};
  while (!pending.empty()) {
    QQuickItem* item = pending.back();
    pending.pop_back();
    QQmlContext* context = qmlContext(item);
    QQmlProperty(item, QStringLiteral("Accessible.ignored"), context ? context : fallback).write(true);
    for (QQuickItem* child : item->childItems()) pending.push_back(child);
  }
}

}  // namespace vantorel::app
