#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "app/proxy/proxy_throttle.h"

namespace vantorel::app::testing {

struct FakePower final : system::PowerSourceProbe {
  bool isOnExternalPower() const override {
    ++asked;
    return external;
  }
  std::atomic<bool> external = true;
  mutable std::atomic<int> asked = 0;
};

struct FakeThermal final : system::ThermalProbe {
  system::ThermalState thermalState() const override { return state; }
  std::atomic<system::ThermalState> state = system::ThermalState::nominal;
};

struct FakeLowPower final : system::LowPowerModeProbe {
  bool isLowPowerModeEnabled() const override { return enabled; }
  std::atomic<bool> enabled = false;
};

// One throttle's monitor as the test sees it; it outlives the monitor.
struct FakeMonitorLine {
  void deliver(const system::NetworkPath& path) {
    std::lock_guard guard(lock);
    if (!cancelled && handler) handler(path);
  }
  std::mutex lock;
  system::NetworkPathMonitor::Handler handler;  // guarded by lock
  bool cancelled = false;                       // guarded by lock
};

struct FakeMonitor final : system::NetworkPathMonitor {
  explicit FakeMonitor(std::shared_ptr<FakeMonitorLine> line) : line(std::move(line)) {}
  void start(Handler h) override {
    std::lock_guard guard(line->lock);
    line->handler = std::move(h);
  }
  void cancel() override {
    std::lock_guard guard(line->lock);
    line->cancelled = true;
  }
  std::shared_ptr<FakeMonitorLine> line;
};

// The machine's conditions, set by the test; every throttle made from probes() gets a monitor
// of its own that deliver() reports to.
struct FakeMachine {
  std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
  std::shared_ptr<FakeThermal> thermal = std::make_shared<FakeThermal>();
  std::shared_ptr<FakeLowPower> lowPower = std::make_shared<FakeLowPower>();
  std::vector<std::shared_ptr<FakeMonitorLine>> monitors;

  ProxyThrottleProbes probes() {
    ProxyThrottleProbes probes;
    probes.power = power;
    probes.thermal = thermal;
    probes.lowPowerMode = lowPower;
    probes.makeNetworkMonitor = [this] {
      monitors.push_back(std::make_shared<FakeMonitorLine>());
      return std::make_unique<FakeMonitor>(monitors.back());
    };
    return probes;
  }
  void deliver(const system::NetworkPath& path) {
    for (const auto& monitor : monitors) monitor->deliver(path);
  }
};

// The power-profiles daemon's one property that the probe reads.
class PowerProfilesStandIn final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "net.hadess.PowerProfiles")
  Q_PROPERTY(QString ActiveProfile READ activeProfile)

 public:
  QString activeProfile() const { return profile_; }
  void setActiveProfile(const QString& profile) { profile_ = profile; }
  static QString service() { return "net.hadess.PowerProfiles"; }
  static QString path() { return "/net/hadess/PowerProfiles"; }

 private:
  QString profile_;
};

}  // namespace vantorel::app::testing
