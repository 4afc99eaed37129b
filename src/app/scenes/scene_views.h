#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

// The scene breakdown rules for QML, as the singleton `SceneViews`. Scenes arrive as the views
// hold them: a list of objects with `start`, `end`, `title` and `description`.
class SceneViewsObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SceneViews)
  QML_SINGLETON
  Q_PROPERTY(int collapsedRows READ collapsedRows CONSTANT)
  // The selected checkbox's fill: coral at the top leading corner to red at the bottom trailing.
  Q_PROPERTY(QVariant checkboxGradient READ checkboxGradient CONSTANT)

 public:
  using QObject::QObject;
  static SceneViewsObject* create(QQmlEngine*, QJSEngine*) { return new SceneViewsObject(); }
  int collapsedRows() const;
  QVariant checkboxGradient() const;

  Q_INVOKABLE QString rowTime(double seconds, bool showHours) const;
  Q_INVOKABLE QString rowTimeRange(double start, double end, bool showHours) const;
  Q_INVOKABLE QString sidebarTime(double seconds, bool listHasHours) const;
  // Each cell as {id, origIdx}.
  Q_INVOKABLE QVariantList displayCells(int count) const;
  Q_INVOKABLE int activeDisplayIndex(int activeIndex, int count) const;
  // The diagonal gradient of palette entry origIdx mod 6, as a theme gradient.
  Q_INVOKABLE QVariant paletteGradient(int origIdx) const;
  Q_INVOKABLE int visibleRowCount(int count, bool expanded) const;
  Q_INVOKABLE bool spacerAfter(int index, int visibleCount) const;
  Q_INVOKABLE bool showHours(const QVariantList& segments) const;
  Q_INVOKABLE bool selectAllEnabled(int count, int selectedCount) const;
  Q_INVOKABLE bool uncheckAllEnabled(int selectedCount) const;
  Q_INVOKABLE bool showsStrip(int count, double totalDuration) const;
};

}  // namespace vantorel::app
