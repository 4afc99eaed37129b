#pragma once

#include <QObject>

namespace vantorel::app {

// The application-wide notifications, as Qt signals that keep the notifications' own names.
// Emit from the GUI thread; observers connect as to any signal.
class NotificationHub final : public QObject {
  Q_OBJECT
 public:
  static NotificationHub& shared();

 signals:
  // The catalog's clips changed: a run finished, or a purge removed clips.
  void VantorelCatalogDidChange();  // NOLINT(readability-identifier-naming)
  // A link for the application arrived (a sign-in callback); the account completes it.
  void VantorelOpenURL(const QString& url);  // NOLINT(readability-identifier-naming)
  // A reasoning block of the chat finished folding; the chat scrolls back to its end.
  void thinkingBlockCollapsed();
};

}  // namespace vantorel::app
