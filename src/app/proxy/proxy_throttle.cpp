/*
 * Decides whether background proxy work may run by asking the power, heat and power-profile probes
 * on each call and combining their answers with a network flag that a monitor keeps up to date.
 * The flag sits in a shared block behind its own mutex, since reports and callers may be on
 * different threads.
 */
#include "app/proxy/proxy_throttle.h"

#include <QDBusConnection>

#include "app/proxy/power_profile_probe.h"
#include "app/proxy/qt_network_path_monitor.h"
#include "platform/system/power_supply.h"
#include "platform/system/thermal_zones.h"

namespace vantorel::app {

ProxyThrottleProbes ProxyThrottleProbes::machine() {
  ProxyThrottleProbes probes;
  probes.power = std::make_shared<system::SysfsPowerSourceProbe>();
  probes.thermal = std::make_shared<system::SysfsThermalProbe>();
  probes.lowPowerMode = std::make_shared<PowerProfileProbe>(QDBusConnection::systemBus());
  probes.makeNetworkMonitor = [] { return std::make_unique<QtNetworkPathMonitor>(); };
  return probes;
}

ProxyThrottle::ProxyThrottle(bool assumeExternalPower, ProxyThrottleProbes probes)
    : assumeExternalPower_(assumeExternalPower),
      probes_(std::move(probes)),
      network_(std::make_shared<NetworkState>()) {
  if (!probes_.makeNetworkMonitor) return;
  monitor_ = probes_.makeNetworkMonitor();
  if (!monitor_) return;
  // The handler holds the flag weakly, so a report that comes after the throttle is destroyed
  // fails to lock and returns without touching freed memory.
  monitor_->start([weak = std::weak_ptr<NetworkState>(network_)](const system::NetworkPath& path) {
    const auto state = weak.lock();
    if (!state) return;
    std::lock_guard guard(state->lock);
    state->ok = path.isUsable();
  });
}

ProxyThrottle::~ProxyThrottle() {
  if (monitor_) monitor_->cancel();
}

std::optional<std::string> ProxyThrottle::pauseReason() const {
  // Without a power probe the static test on this machine decides; a missing heat or profile probe
  // just skips its condition.
  if (!assumeExternalPower_ && !(probes_.power ? probes_.power->isOnExternalPower() : isOnExternalPower())) {
    return "on battery";
  }
  if (probes_.thermal && probes_.thermal->thermalState() >= system::ThermalState::serious) return "device is warm";
  if (probes_.lowPowerMode && probes_.lowPowerMode->isLowPowerModeEnabled()) return "Low Power Mode";
  bool networkOK = true;
  {
    std::lock_guard guard(network_->lock);
    networkOK = network_->ok;
  }
  if (!networkOK) return "network is metered or offline";
  return std::nullopt;
}

bool ProxyThrottle::isOnExternalPower() { return system::SysfsPowerSourceProbe().isOnExternalPower(); }

}  // namespace vantorel::app
