// A process for the settings tests, by its first argument (the environment gives its home):
// - "slide": shows the general settings card off screen, moves its slider to 2.5 s as a person
//   would, prints "moved" when that event-loop turn is over and keeps running until it is killed.
// - "read": prints the stored frame interval, or "none".
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <string_view>

#include "app/settings/settings_binding.h"
#include "app/shell/user_defaults.h"

Q_IMPORT_QML_PLUGIN(VantorelPlugin)

namespace {

using namespace vantorel::app;

QQuickItem* findItem(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* child : from->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

int slide(QGuiApplication& application) {
  SettingsBinding interval(QStringLiteral("settings.frameIntervalSeconds"), SettingsBinding::ValueType::Double,
                           1.0, UserDefaults::standard());
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.rootContext()->setContextProperty(QStringLiteral("appState"), nullptr);
  engine.rootContext()->setContextProperty(QStringLiteral("interval"), &interval);
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Vantorel\nGeneralSettingsCard { width: 700; frameIntervalSeconds: interval }\n",
      QUrl(QStringLiteral("qrc:/child/Host.qml")));
  auto* card = qobject_cast<QQuickItem*>(component.create());
  if (!card) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 3;
  }
  QQuickWindow window;
  window.resize(760, 400);
  card->setParentItem(window.contentItem());
  window.show();
  // The window is on screen and drawn before the slider moves, as it is for a person.
  bool drawn = false;
  QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { drawn = true; });
  QElapsedTimer waited;
  waited.start();
  while (!drawn && waited.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QQuickItem* slider = findItem(card, QStringLiteral("settingSlider"));
  if (!slider) return 4;
  // The slider reports a position off the grid, as a drag does.
  slider->setProperty("value", 2.6);
  QMetaObject::invokeMethod(slider, "moved");
  // Told once the turn of the move is over: whatever the store queued for it came first.
  QMetaObject::invokeMethod(
      &application,
      [] {
        std::printf("moved\n");
        std::fflush(stdout);
      },
      Qt::QueuedConnection);
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication application(argc, argv);
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "slide") return slide(application);
  if (mode == "read") {
    const auto value = UserDefaults::standard().doubleValue(QStringLiteral("settings.frameIntervalSeconds"));
    if (value) {
      std::printf("%.3f\n", *value);
    } else {
      std::printf("none\n");
    }
    return 0;
  }
  return 2;
}
