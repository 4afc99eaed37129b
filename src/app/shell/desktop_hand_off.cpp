#include "app/shell/desktop_hand_off.h"

#include <QDesktopServices>
#include <QJSEngine>
#include <QUrl>

namespace vantorel::app {

DesktopHandOff& DesktopHandOff::shared() {
  static DesktopHandOff* instance = new DesktopHandOff;  // lives as long as the process
  return *instance;
}

DesktopHandOff* DesktopHandOff::create(QQmlEngine*, QJSEngine*) {
  DesktopHandOff* instance = &shared();
  // Every engine of the process sees the one object and none may delete it.
  QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
  return instance;
}

void DesktopHandOff::report(const QString& message) {
  message_ = message;
  emit messageChanged();
}

void DesktopHandOff::dismiss() {
  if (message_.isEmpty()) return;
  message_.clear();
  emit messageChanged();
}

bool DesktopHandOff::openLink(const QString& url) {
  if (QDesktopServices::openUrl(QUrl(url))) return true;
  report(QStringLiteral("No web browser on this computer could open ") + url + QStringLiteral("."));
  return false;
}

}  // namespace vantorel::app
