#pragma once

#include <functional>

// What background work asks of the machine before it runs: power, heat, the power profile and
// the network. The readers of /sys live here; the desktop services (D-Bus, the network
// information backend) are the application's and are handed in behind these interfaces.
namespace vantorel::system {

class PowerSourceProbe {
 public:
  virtual ~PowerSourceProbe() = default;
  // True when the machine runs on mains power, or has no power supply it can report.
  virtual bool isOnExternalPower() const = 0;
};

enum class ThermalState { nominal, fair, serious, critical };

class ThermalProbe {
 public:
  virtual ~ThermalProbe() = default;
  virtual ThermalState thermalState() const = 0;
};

class LowPowerModeProbe {
 public:
  virtual ~LowPowerModeProbe() = default;
  // The power-saving profile is active; false when nothing says so.
  virtual bool isLowPowerModeEnabled() const = 0;
};

// One report of the current network path.
struct NetworkPath {
  bool satisfied = false;    // connected through to the internet
  bool expensive = false;    // metered: a phone's hotspot, a mobile connection
  bool constrained = false;  // the user asked to save data
  friend bool operator==(const NetworkPath&, const NetworkPath&) = default;
  bool isUsable() const { return satisfied && !expensive && !constrained; }
};

class NetworkPathMonitor {
 public:
  using Handler = std::function<void(const NetworkPath&)>;
  virtual ~NetworkPathMonitor() = default;
  // Delivers the current path when it is known, then every change, on a thread of the
  // monitor's choosing, until cancel().
  virtual void start(Handler handler) = 0;
  virtual void cancel() = 0;
};

}  // namespace vantorel::system
