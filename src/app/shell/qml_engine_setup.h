#pragma once

class QQmlEngine;

namespace vantorel::app {

class AppState;

// The main window's QML document inside the "Vantorel" module.
inline constexpr const char* kMainWindowQml = "qrc:/Vantorel/qml/Main.qml";

// What every host of the module's views gives its engine: the network guard, the module's
// import path, the frame image provider of `state`, and `state` itself in the root context as
// "appState" (the environment every view of the main window reads).
void prepareQmlEngine(QQmlEngine& engine, AppState& state);

}  // namespace vantorel::app
