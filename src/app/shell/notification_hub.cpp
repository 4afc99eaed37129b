#include "app/shell/notification_hub.h"

namespace vantorel::app {

NotificationHub& NotificationHub::shared() {
  static NotificationHub* hub = new NotificationHub;  // lives until exit, past every observer
  return *hub;
}

}  // namespace vantorel::app
