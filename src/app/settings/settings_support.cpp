/*
 * Gives QML the section texts, slider stepping and value labels by forwarding to the plain
 * functions, converting between Qt and standard strings on the way.
 */
#include "app/settings/settings_support.h"

#include <QVariantMap>

#include "app/settings/settings_section.h"
#include "app/settings/settings_steps.h"

namespace vantorel::app {

namespace {
// Passes the length along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

QVariantList SettingsSupportObject::menuSections() const {
  QVariantList rows;
  // The app:: prefix is needed: inside the class the bare name finds this member, which hides the
  // namespace function.
  for (SettingsSection section : app::menuSections()) {
    rows.push_back(QVariantMap{{QStringLiteral("raw"), qs(toRaw(section))},
                               {QStringLiteral("title"), qs(settingsSectionTitle(section))},
                               {QStringLiteral("subtitle"), qs(settingsSectionSubtitle(section))},
                               {QStringLiteral("symbol"), qs(settingsSectionSymbol(section))}});
  }
  return rows;
}

QString SettingsSupportObject::sectionTitle(const QString& raw) const {
  const auto section = settingsSectionFromRaw(raw.toStdString());
  return section ? qs(settingsSectionTitle(*section)) : QString();
}

QString SettingsSupportObject::sectionSubtitle(const QString& raw) const {
  const auto section = settingsSectionFromRaw(raw.toStdString());
  return section ? qs(settingsSectionSubtitle(*section)) : QString();
}

double SettingsSupportObject::clamp(double value, double lower, double upper) const {
  return clampToRange(value, lower, upper);
}

void SettingsSupportObject::writeStepped(QObject* target, double position, double lower, double upper,
                                         double step) const {
  // The form !(step > 0) refuses NaN along with zero and negatives; a zero step would make the
  // rounding divide by zero.
  if (!target || !(step > 0)) return;
  // The closing clamp works on what the property holds after the first write, so a target that
  // alters or refuses a value is clamped on its actual value.
  app::writeStepped(
      position, lower, upper, step, [target] { return target->property("value").toDouble(); },
      [target](double value) { target->setProperty("value", value); });
}

QString SettingsSupportObject::frameIntervalLabel(double seconds) const {
  return QString::fromStdString(app::frameIntervalLabel(seconds));
}

QString SettingsSupportObject::minimumFileSizeLabel(double megabytes) const {
  return QString::fromStdString(app::minimumFileSizeLabel(megabytes));
}

QColor SettingsSupportObject::tint(const QColor& color, double alpha) const {
  QColor out = color;
  // An own opacity of 0.5 at alpha 0.5 gives 0.25, so a translucent colour does not turn more
  // opaque.
  out.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return out;
}

QString SettingsSupportObject::plainInteger(qint64 value) const { return QString::number(value); }

}  // namespace vantorel::app
