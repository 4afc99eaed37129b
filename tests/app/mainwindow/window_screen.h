#pragma once
// The window's views over a window's state, as the application shows them.
#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QTest>

#include "app/shell/app_state.h"
#include "qml_screen.h"

namespace vantorel::app::testing {

inline constexpr const char* kContentView = "qrc:/Vantorel/qml/ContentView.qml";

struct WindowScreen {
  WindowScreen(AppState* state, QObject* mainWindow)
      : screen(kContentView, state, QmlScreen::ContextObjects{{"mainWindow", mainWindow}}) {
    settle();
  }
  // Lets posted work run and the columns' slides end.
  void settle() {
    QTest::qWait(20);
    screen.clock().advance(1000);
    QTest::qWait(20);
  }
  bool shows(const QString& name) const {
    QQuickItem* item = screen.item(name);
    return item && item->isVisible();
  }
  QmlScreen screen;
};

}  // namespace vantorel::app::testing
