#include "app/player/space_key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace vantorel::app {

SpaceKeyMonitor::SpaceKeyMonitor(std::function<void()> onSpace, QObject* parent)
    : QObject(parent), onSpace_(std::move(onSpace)) {
  if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

SpaceKeyMonitor::~SpaceKeyMonitor() {
  if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool SpaceKeyMonitor::spaceBelongsElsewhere(const QQuickWindow* window) {
  if (!window) return false;
  if (const QQuickItem* focus = window->activeFocusItem()) {
    if (focus->flags().testFlag(QQuickItem::ItemAcceptsInputMethod) || focus->inherits("QQuickTextInput") ||
        focus->inherits("QQuickTextEdit"))
      return true;
  }
  // Popups of Qt Quick Controls are shown in the window's overlay, an item beside the content.
  const QQuickItem* content = window->contentItem();
  if (!content) return false;
  for (const QQuickItem* child : content->childItems()) {
    if (!child->inherits("QQuickOverlay")) continue;
    for (const QQuickItem* popup : child->childItems())
      if (popup->isVisible()) return true;
  }
  return false;
}

bool SpaceKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  // The window gets a key first and hands it on to its items: acting on the window's delivery
  // alone handles each key once.
  if (!watched->isWindowType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Space) return false;
  if (type == QEvent::KeyRelease) {
    if (key->isAutoRepeat()) return swallowedPress_;
    return std::exchange(swallowedPress_, false);
  }
  if (spaceBelongsElsewhere(qobject_cast<QQuickWindow*>(watched))) {
    swallowedPress_ = false;
    return false;
  }
  swallowedPress_ = true;
  // A held space bar toggles once.
  if (!key->isAutoRepeat() && onSpace_) onSpace_();
  return true;
}

}  // namespace vantorel::app
