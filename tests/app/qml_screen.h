#pragma once

#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

#include "test_clock.h"

namespace vantorel::app {
class AppState;
}

namespace vantorel::app::testing {

// One view of the "Vantorel" module on screen, for tests: the document is loaded with the
// application's engine set-up (the state as "appState") and any further context objects, shown
// and exposed. A root that is a window is the screen's window; any other item is placed in a
// new window of `size`. Items are found by objectName; clicks and keys go through Qt Test as a
// person's would.
class QmlScreen {
 public:
  using ContextObjects = std::vector<std::pair<QString, QObject*>>;

  QmlScreen(const QString& url, AppState* state, ContextObjects context = {},
            QSize size = QSize(1280, 864));
  ~QmlScreen();
  QmlScreen(const QmlScreen&) = delete;
  QmlScreen& operator=(const QmlScreen&) = delete;

  QQuickWindow* window() const { return window_; }
  QObject* root() const { return root_; }
  QQmlEngine& engine() { return engine_; }

  // The item of that objectName in the visual tree, or null.
  QQuickItem* item(const QString& objectName) const;
  // Like item(), failing the test when there is none.
  QQuickItem* require(const QString& objectName) const;

  void click(const QString& objectName);
  void doubleClick(const QString& objectName);
  // A click that first waits (spinning the event loop) until its target stops moving, for screens
  // whose layout still settles: height animations, images that arrive late.
  void clickWhenStill(const QString& objectName);
  // The window point at the item's centre once it stops moving (for clicks with modifiers).
  QPoint settledCentreOf(const QString& objectName) const;
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  // Spins the event loop until the window has drawn a frame after the call, so that the work
  // posted before it (queued signals, deferred loads, the polish) has run; false when no frame
  // came within `capMs`. A condition, not a time: it holds on a slow machine as on a fast one.
  bool nextFrame(int capMs = 10000);

  // The animation clock of this thread, installed on first use.
  TestClock& clock();

  // The window's picture, also saved as <build>/screenshots/<platform>/<name>.png.
  QImage screenshot(const QString& name);

 private:
  QPoint centreOf(const QString& objectName) const;

  QQmlEngine engine_;
  QPointer<QObject> root_;
  QPointer<QQuickWindow> window_;
  std::unique_ptr<QQuickWindow> ownWindow_;
  std::unique_ptr<TestClock> clock_;
};

}  // namespace vantorel::app::testing
