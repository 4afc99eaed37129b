/*
 * Hands the scene layout rules to QML by converting arguments and results between Qt and standard
 * types. The methods hold no state and add no rules of their own, so a change of behaviour belongs
 * in the layout functions. Cells go out as maps, and colours as theme gradients wrapped in a
 * QVariant.
 */
#include "app/scenes/scene_views.h"

#include <QColor>
#include <QVariantMap>

#include "app/scenes/scene_layout.h"
#include "app/shell/app_theme.h"
#include "app/shell/theme_gradient.h"

namespace vantorel::app {

int SceneViewsObject::collapsedRows() const { return SceneBreakdownCard::kCollapsedRows; }

QVariant SceneViewsObject::checkboxGradient() const {
  return QVariant::fromValue(
      ThemeGradient::linear({AppTheme::color(QStringLiteral("coral")), AppTheme::color(QStringLiteral("red"))},
                            {0, 0}, {1, 1}));
}

QString SceneViewsObject::rowTime(double seconds, bool showHours) const {
  return QString::fromStdString(SceneRowView::formatTime(seconds, showHours));
}

QString SceneViewsObject::rowTimeRange(double start, double end, bool showHours) const {
  return QString::fromStdString(SceneRowView::timeRange(start, end, showHours));
}

QString SceneViewsObject::sidebarTime(double seconds, bool listHasHours) const {
  return QString::fromStdString(SceneSidebarCard::formatTime(seconds, listHasHours));
}

QVariantList SceneViewsObject::displayCells(int count) const {
  QVariantList cells;
  for (const auto& cell : SceneScrubberStrip::displayCells(count)) {
    // QML reads these keys by name, so renaming one here breaks its readers, while renaming a
    // struct field does not.
    cells.push_back(QVariantMap{{QStringLiteral("id"), cell.id}, {QStringLiteral("origIdx"), cell.origIdx}});
  }
  return cells;
}

int SceneViewsObject::activeDisplayIndex(int activeIndex, int count) const {
  return SceneScrubberStrip::activeDisplayIndex(activeIndex, count);
}

QVariant SceneViewsObject::paletteGradient(int origIdx) const {
  // Negative indexes are accepted too, since paletteEntry() wraps them; the reference stays valid
  // because the palette is static.
  const auto& pair = SceneScrubberStrip::paletteEntry(origIdx);
  const auto color = [](const SceneScrubberStrip::Rgb& c) { return QColor::fromRgbF(c.red, c.green, c.blue); };
  // SceneCellPicture tests its fill for ThemeGradient before QColor, so this value is drawn as a
  // gradient.
  return QVariant::fromValue(ThemeGradient::linear({color(pair.first), color(pair.second)}, {0, 0}, {1, 1}));
}

int SceneViewsObject::visibleRowCount(int count, bool expanded) const {
  return SceneBreakdownCard::visibleRowCount(count, expanded);
}

bool SceneViewsObject::spacerAfter(int index, int visibleCount) const {
  return SceneBreakdownCard::spacerAfter(index, visibleCount);
}

bool SceneViewsObject::showHours(const QVariantList& segments) const {
  std::vector<double> ends;
  ends.reserve(static_cast<std::size_t>(segments.size()));
  // A missing end, or one that cannot be converted to a number, reads as 0 and so never asks for
  // hours. Ends of 50 and 3700 give true.
  for (const QVariant& segment : segments) ends.push_back(segment.toMap().value(QStringLiteral("end")).toDouble());
  return SceneBreakdownCard::showHoursForEnds(ends);
}

bool SceneViewsObject::selectAllEnabled(int count, int selectedCount) const {
  return SceneBreakdownCard::selectAllEnabled(count, selectedCount);
}

bool SceneViewsObject::uncheckAllEnabled(int selectedCount) const {
  return SceneBreakdownCard::uncheckAllEnabled(selectedCount);
}

bool SceneViewsObject::showsStrip(int count, double totalDuration) const {
  return SceneBreakdownCard::showsStrip(count, totalDuration);
}

}  // namespace vantorel::app
