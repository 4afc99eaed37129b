/*
 * Adapts the chat's plain C++ text rules to Qt types, turning dates into time points and results
 * into QString, and supplies the locale's short date.
 */
#include "app/chat/chat_page_support.h"

#include <QLocale>

#include "app/chat/chat_page_rules.h"
#include "platform/foundation/dates.h"

namespace vantorel::app {

QString shortDateText(const QDateTime& timestamp) {
  return QLocale::system().toString(timestamp.toLocalTime().date(), QLocale::ShortFormat);
}

QString ChatPageTextObject::relativeTime(const QDateTime& timestamp, const QDateTime& now) const {
  // The callback ignores its argument and formats the captured QDateTime, so the date keeps the
  // original value.
  const auto date = [&](TimePoint) { return shortDateText(timestamp).toStdString(); };
  return QString::fromStdString(app::relativeTime(dates::fromMillis(timestamp.toMSecsSinceEpoch()),
                                                  dates::fromMillis(now.toMSecsSinceEpoch()), date));
}

QString ChatPageTextObject::relativeTimeNow(const QDateTime& timestamp) const {
  return relativeTime(timestamp, QDateTime::currentDateTime());
}

QString ChatPageTextObject::messageCountText(int messages) const {
  // Negative counts become 0 before the cast, which would otherwise turn them into huge unsigned
  // numbers.
  return QString::fromStdString(conversationMessageCountText(messages > 0 ? static_cast<std::size_t>(messages) : 0));
}

int ChatPageTextObject::leftColumnCount(int rows, int columns) const {
  return static_cast<int>(app::leftColumnCount(rows > 0 ? static_cast<std::size_t>(rows) : 0, columns));
}

}  // namespace vantorel::app
