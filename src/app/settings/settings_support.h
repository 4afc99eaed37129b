#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

// What the settings views compute, for QML as the singleton `SettingsSupport`: the sections'
// texts and symbols, the slider rows' stepping and the cards' value labels.
class SettingsSupportObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SettingsSupport)
  QML_SINGLETON
  // One map per menu row, in order: raw, title, subtitle, symbol.
  Q_PROPERTY(QVariantList menuSections READ menuSections CONSTANT)

 public:
  using QObject::QObject;
  static SettingsSupportObject* create(QQmlEngine*, QJSEngine*) { return new SettingsSupportObject(); }

  QVariantList menuSections() const;
  // Of a section's raw value; empty for one that names no section.
  Q_INVOKABLE QString sectionTitle(const QString& raw) const;
  Q_INVOKABLE QString sectionSubtitle(const QString& raw) const;

  Q_INVOKABLE double clamp(double value, double lower, double upper) const;
  // The slider row's write of a position through `target`'s "value" property.
  Q_INVOKABLE void writeStepped(QObject* target, double position, double lower, double upper,
                                double step) const;

  Q_INVOKABLE QString frameIntervalLabel(double seconds) const;
  Q_INVOKABLE QString minimumFileSizeLabel(double megabytes) const;
  // `color` at `alpha` (0 to 1) of its own opacity.
  Q_INVOKABLE QColor tint(const QColor& color, double alpha) const;
  // Plain decimal digits, no grouping, whatever the locale (1200, not 1,200).
  Q_INVOKABLE QString plainInteger(qint64 value) const;
};

}  // namespace vantorel::app
