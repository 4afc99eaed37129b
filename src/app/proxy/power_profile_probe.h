#pragma once

#include <QDBusConnection>

#include <chrono>

#include "platform/system/machine_conditions.h"

namespace vantorel::app {

// Low Power Mode as the power-profiles daemon tells it: its "ActiveProfile" is "power-saver".
// Asks under the daemon's first name (net.hadess.PowerProfiles) and then its newer one
// (org.freedesktop.UPower.PowerProfiles); no daemon, no answer in time or any other value is
// off. The connection is the caller's (the system bus in the application). Blocks the calling
// thread for at most the time-out per name; safe from any thread.
class PowerProfileProbe final : public system::LowPowerModeProbe {
 public:
  explicit PowerProfileProbe(QDBusConnection connection,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  bool isLowPowerModeEnabled() const override;

 private:
  QDBusConnection connection_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vantorel::app
