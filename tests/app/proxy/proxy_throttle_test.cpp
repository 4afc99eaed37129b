#include "app/proxy/proxy_throttle.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>

#include "app/proxy/power_profile_probe.h"
#include "app/proxy/qt_network_path_monitor.h"
#include "proxy_test_probes.h"

namespace vantorel::app {
namespace {

using system::NetworkPath;
using system::ThermalState;
using testing::FakeMachine;

TEST(ProxyThrottle, TheFirstFailingConditionDecides) {
  const NetworkPath wifi{true, false, false}, hotspot{true, true, false}, lowData{true, false, true},
      offline{false, false, false};
  const struct {
    const char* name;
    bool external;
    ThermalState thermal;
    bool lowPower;
    std::optional<NetworkPath> path;
    bool assumeExternalPower;
    std::optional<std::string> reason;
  } rows[] = {
      {"plugged in, cool, Wi-Fi", true, ThermalState::nominal, false, wifi, false, std::nullopt},
      {"fair still passes", true, ThermalState::fair, false, wifi, false, std::nullopt},
      {"on battery", false, ThermalState::nominal, false, wifi, false, "on battery"},
      {"on battery and warm: the order decides", false, ThermalState::serious, false, wifi, false, "on battery"},
      {"on battery, assumed plugged in", false, ThermalState::nominal, false, wifi, true, std::nullopt},
      {"assumed plugged in, still warm", false, ThermalState::serious, false, wifi, true, "device is warm"},
      {"critical", true, ThermalState::critical, false, wifi, false, "device is warm"},
      {"Low Power Mode", true, ThermalState::nominal, true, wifi, true, "Low Power Mode"},
      {"a phone's hotspot", true, ThermalState::nominal, false, hotspot, true, "network is metered or offline"},
      {"Low Data Mode", true, ThermalState::nominal, false, lowData, false, "network is metered or offline"},
      {"offline", true, ThermalState::nominal, false, offline, false, "network is metered or offline"},
      {"before any network report", true, ThermalState::nominal, false, std::nullopt, false, std::nullopt},
  };
  for (const auto& row : rows) {
    FakeMachine machine;
    machine.power->external = row.external;
    machine.thermal->state = row.thermal;
    machine.lowPower->enabled = row.lowPower;
    ProxyThrottle throttle(row.assumeExternalPower, machine.probes());
    if (row.path) machine.deliver(*row.path);
    EXPECT_EQ(throttle.pauseReason(), row.reason) << row.name;
    EXPECT_EQ(throttle.canRun(), !row.reason) << row.name;
    if (row.assumeExternalPower) {
      EXPECT_EQ(machine.power->asked, 0) << row.name << ": power is not asked";
    }
  }
}

TEST(ProxyThrottle, FollowsTheLatestPathAndStopsListeningWhenGone) {
  FakeMachine machine;
  auto throttle = std::make_unique<ProxyThrottle>(false, machine.probes());
  ASSERT_EQ(machine.monitors.size(), 1u);
  machine.deliver({false, false, false});
  EXPECT_FALSE(throttle->canRun());
  machine.deliver({true, false, false});
  EXPECT_TRUE(throttle->canRun());
  throttle.reset();
  EXPECT_TRUE(machine.monitors[0]->cancelled);  // read after the throttle is gone: no race
  machine.deliver({false, false, false});  // a late report finds no throttle
}

TEST(ProxyThrottle, ReportsFromAnotherThreadWhileReading) {
  FakeMachine machine;
  ProxyThrottle throttle(true, machine.probes());
  std::atomic<bool> stop = false;
  std::thread reporter([&] {
    for (int i = 0; !stop; ++i) machine.deliver({i % 2 == 0, false, false});
  });
  for (int i = 0; i < 2000; ++i) (void)throttle.pauseReason();
  stop = true;
  reporter.join();
}

TEST(QtNetworkPath, ReachabilityAndMeteredMapToThePath) {
  using R = QNetworkInformation::Reachability;
  EXPECT_EQ(networkPathFrom(R::Unknown, false), std::nullopt);
  EXPECT_EQ(networkPathFrom(R::Online, false), (NetworkPath{true, false, false}));
  EXPECT_FALSE(networkPathFrom(R::Online, true)->isUsable());
  EXPECT_FALSE(networkPathFrom(R::Site, false)->isUsable());
  EXPECT_FALSE(networkPathFrom(R::Local, false)->isUsable());
  EXPECT_FALSE(networkPathFrom(R::Disconnected, false)->isUsable());
}

TEST(QtNetworkPath, ThrottleOverTheDesktopBackendNeverFails) {
  // Whatever backend this machine has (or none), starting and ending a monitor is safe and the
  // throttle answers.
  ProxyThrottleProbes probes;
  probes.makeNetworkMonitor = [] { return std::make_unique<QtNetworkPathMonitor>(); };
  probes.power = std::make_shared<testing::FakePower>();
  ProxyThrottle throttle(true, probes);
  (void)throttle.pauseReason();
}

// A private bus that the test starts and ends, with a stand-in for the power-profiles daemon.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000)) return;
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  bool ok() const { return !address_.isEmpty(); }
  QDBusConnection connect(const QString& name) {
    names_.append(name);
    return QDBusConnection::connectToBus(address_, name);
  }

 private:
  QProcess daemon_;
  QString address_;
  QStringList names_;
};

bool askOffThread(const PowerProfileProbe& probe) {
  auto answer = std::async(std::launch::async, [&] { return probe.isLowPowerModeEnabled(); });
  // The stand-in answers on this thread's event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
  return answer.get();
}

TEST(PowerProfileProbe, ThePowerSaverProfileIsLowPowerMode) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon did not start";
  QDBusConnection service = bus.connect("ppd-service");
  const PowerProfileProbe probe(bus.connect("ppd-client"), std::chrono::milliseconds(2000));
  EXPECT_FALSE(askOffThread(probe)) << "no daemon: off";

  testing::PowerProfilesStandIn daemon;
  for (const char* profile : {"balanced", "power-saver", "performance"}) {
    daemon.setActiveProfile(profile);
    ASSERT_TRUE(service.registerObject(daemon.path(), &daemon, QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(service.registerService(daemon.service()));
    EXPECT_EQ(askOffThread(probe), QString(profile) == "power-saver") << profile;
    service.unregisterService(daemon.service());
    service.unregisterObject(daemon.path());
  }
  EXPECT_FALSE(PowerProfileProbe(QDBusConnection("not-connected")).isLowPowerModeEnabled());
}

}  // namespace
}  // namespace vantorel::app
