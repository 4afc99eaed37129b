#include "app/shell/main_window_constraints.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::app {

std::optional<QRectF> constrainedMainWindowFrame(const QRectF& frame, const std::optional<QRectF>& bounds) {
  double maxWidth = std::numeric_limits<double>::infinity();
  double maxHeight = std::numeric_limits<double>::infinity();
  if (bounds) {
    maxWidth = std::max(bounds->width(), kMainWindowMinimumWidth);
    maxHeight = std::max(bounds->height(), kMainWindowMinimumHeight);
  }
  const double width = std::min(maxWidth, std::max(frame.width(), kMainWindowMinimumWidth));
  const double height = std::min(maxHeight, std::max(frame.height(), kMainWindowMinimumHeight));
  if (std::abs(width - frame.width()) <= 0.5 && std::abs(height - frame.height()) <= 0.5) return std::nullopt;
  double x = frame.x();
  double y = frame.y();
  if (bounds) {
    x = std::min(std::max(x, bounds->left()), bounds->left() + bounds->width() - width);
    y = std::min(std::max(y, bounds->top()), bounds->top() + bounds->height() - height);
  }
  return QRectF(x, y, width, height);
}

void applyMainWindowConstraints(QWindow& window) {
  window.setMinimumSize(QSize(int(kMainWindowMinimumWidth), int(kMainWindowMinimumHeight)));
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  std::optional<QRectF> bounds;
  if (screen) bounds = QRectF(screen->availableGeometry());
  if (const auto frame = constrainedMainWindowFrame(QRectF(window.geometry()), bounds)) {
    window.setGeometry(frame->toRect());
  }
}

void applyMainWindowConstraints() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible()) applyMainWindowConstraints(*window);
  }
}

}  // namespace vantorel::app
