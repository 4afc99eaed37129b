#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/machine_conditions.h"

namespace vantorel::app {

// Where a throttle reads the machine's conditions.
struct ProxyThrottleProbes {
  std::shared_ptr<const system::PowerSourceProbe> power;
  std::shared_ptr<const system::ThermalProbe> thermal;
  std::shared_ptr<const system::LowPowerModeProbe> lowPowerMode;
  // Each throttle watches the network through a monitor of its own.
  std::function<std::unique_ptr<system::NetworkPathMonitor>()> makeNetworkMonitor;

  // This machine: /sys for power and heat, the power-profiles daemon on the system bus and the
  // network information backend. Call on the GUI thread.
  static ProxyThrottleProbes machine();
};

// Whether background proxy work may run now: on external power (unless told to assume it),
// thermal state below serious, no power-saving profile, and a network usable without cost.
// Only the network condition is cached: it follows the monitor's latest report and counts as
// usable until the first one. canRun and pauseReason are safe from any thread.
class ProxyThrottle {
 public:
  ProxyThrottle(bool assumeExternalPower, ProxyThrottleProbes probes);
  // Cancels the monitor; reports still in flight find the throttle gone and do nothing.
  ~ProxyThrottle();
  ProxyThrottle(const ProxyThrottle&) = delete;
  ProxyThrottle& operator=(const ProxyThrottle&) = delete;

  bool assumeExternalPower() const { return assumeExternalPower_; }
  bool canRun() const { return !pauseReason().has_value(); }
  // "on battery", "device is warm", "Low Power Mode" or "network is metered or offline", for
  // the first failing condition in that order; none when work may run.
  std::optional<std::string> pauseReason() const;

  // The power test on this machine's power supplies (also used directly by the HLS queue).
  static bool isOnExternalPower();

 private:
  struct NetworkState {
    std::mutex lock;
    bool ok = true;  // guarded by lock
  };

  const bool assumeExternalPower_;
  ProxyThrottleProbes probes_;
  std::shared_ptr<NetworkState> network_;
  std::unique_ptr<system::NetworkPathMonitor> monitor_;
};

}  // namespace vantorel::app
