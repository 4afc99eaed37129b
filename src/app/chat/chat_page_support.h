#pragma once

// The chat page's texts that depend on the clock or the user's locale, for its views.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace vantorel::app {

class ChatPageTextObject final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ChatPageText)
  QML_SINGLETON

 public:
  using QObject::QObject;
  static ChatPageTextObject* create(QQmlEngine*, QJSEngine*) { return new ChatPageTextObject(); }

  // "Just now", "5m ago", ... and from seven days on the short date in the system locale.
  Q_INVOKABLE QString relativeTime(const QDateTime& timestamp, const QDateTime& now) const;
  Q_INVOKABLE QString relativeTimeNow(const QDateTime& timestamp) const;
  Q_INVOKABLE QString messageCountText(int messages) const;
  Q_INVOKABLE int leftColumnCount(int rows, int columns) const;
};

// The short date of the system locale, in the local time zone.
QString shortDateText(const QDateTime& timestamp);

}  // namespace vantorel::app
