#pragma once

#include <QRectF>

#include <optional>

class QWindow;

namespace vantorel::app {

inline constexpr double kMainWindowMinimumWidth = 1024;
inline constexpr double kMainWindowMinimumHeight = 864;

// The main window's frame once the launch has ended: at least 1024 x 864, at
// most the screen's available area (but never below the minimum), moved inside
// that area. Nothing when the frame already fits (within half a point).
std::optional<QRectF> constrainedMainWindowFrame(const QRectF& frame, const std::optional<QRectF>& bounds);

// For every top-level window: the minimum size, the frame above over its
// screen's available geometry (else the primary screen's).
void applyMainWindowConstraints();
void applyMainWindowConstraints(QWindow& window);

}  // namespace vantorel::app
