#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace vantorel::app {

// What the desktop refused to take: a file no application opens, a file the file manager could
// not show, a link no browser opened. The hand-offs report here and the window shows the latest
// sentence until it is dismissed; a hand-off that worked says nothing. One for the process, as
// the QML singleton `DesktopHandOff`. GUI thread only.
class DesktopHandOff final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)

 public:
  static DesktopHandOff& shared();
  static DesktopHandOff* create(QQmlEngine*, QJSEngine*);

  QString message() const { return message_; }
  void report(const QString& message);
  Q_INVOKABLE void dismiss();
  // A web page in the desktop's browser; false, and said so, when none took it.
  Q_INVOKABLE bool openLink(const QString& url);

 signals:
  void messageChanged();

 private:
  DesktopHandOff() = default;
  QString message_;
};

}  // namespace vantorel::app
