#pragma once
// The window's views over a window's state, as the application shows them.
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QTest>

#include "app/shell/app_state.h"
#include "posted_work.h"
#include "qml_screen.h"

namespace vantorel::app::testing {

inline constexpr const char* kContentView = "qrc:/Vantorel/qml/ContentView.qml";

struct WindowScreen {
  WindowScreen(AppState* state, QObject* mainWindow)
      : screen(kContentView, state, QmlScreen::ContextObjects{{"mainWindow", mainWindow}}) {
    settle();
  }
  // Waits until the posted work has run and the columns' slides have ended.
  void settle() {
    EXPECT_TRUE(drainPostedWork()) << "the worker pool's work did not end within 30 s";
    screen.clock().advance(1000);
    EXPECT_TRUE(drainPostedWork()) << "the worker pool's work did not end within 30 s";
  }
  bool shows(const QString& name) const {
    QQuickItem* item = screen.item(name);
    return item && item->isVisible();
  }
  QmlScreen screen;
};

}  // namespace vantorel::app::testing
