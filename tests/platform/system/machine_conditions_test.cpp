#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/system/power_supply.h"
#include "platform/system/thermal_zones.h"

namespace vantorel::system {
namespace {

namespace fs = std::filesystem;

// A temporary folder shaped like a /sys class folder: entry -> attribute -> content, the
// contents written as the kernel writes them (a value and a newline).
struct SysfsTree {
  using Entries = std::map<std::string, std::map<std::string, std::string>>;
  explicit SysfsTree(const Entries& entries) {
    std::string pattern = (fs::temp_directory_path() / "sysfs-XXXXXX").string();
    root = fs::path(::mkdtemp(pattern.data()));
    for (const auto& [entry, attributes] : entries) {
      fs::create_directories(root / entry);
      for (const auto& [name, content] : attributes) std::ofstream(root / entry / name) << content;
    }
  }
  ~SysfsTree() { fs::remove_all(root); }
  fs::path root;
};

const std::map<std::string, std::string> kBatteryDischarging = {
    {"type", "Battery\n"}, {"status", "Discharging\n"}, {"present", "1\n"}, {"capacity", "81\n"},
    {"scope", "System\n"}};  // scope is absent on many laptops' batteries
const std::map<std::string, std::string> kMainsOnline = {{"type", "Mains\n"}, {"online", "1\n"}};
const std::map<std::string, std::string> kMainsOffline = {{"type", "Mains\n"}, {"online", "0\n"}};
const std::map<std::string, std::string> kMouseBattery = {
    {"type", "Battery\n"}, {"scope", "Device\n"}, {"status", "Discharging\n"}, {"model_name", "MX Master 3\n"}};
const std::map<std::string, std::string> kUsbPortOffline = {{"type", "USB\n"}, {"online", "0\n"},
                                                            {"usb_type", "C [PD] PD_PPS\n"}};

TEST(SysfsPowerSource, Table) {
  const struct {
    const char* name;
    SysfsTree::Entries entries;
    bool external;
  } rows[] = {
      {"no supplies (a desktop)", {}, true},
      {"battery and mains online", {{"BAT0", kBatteryDischarging}, {"AC", kMainsOnline}}, true},
      {"mains online listed after two batteries",
       {{"BAT0", kBatteryDischarging}, {"BAT1", kBatteryDischarging}, {"ADP1", kMainsOnline}}, true},
      {"battery only", {{"BAT0", kBatteryDischarging}}, false},
      {"battery with mains offline", {{"BAT0", kBatteryDischarging}, {"AC", kMainsOffline}}, false},
      {"battery with a USB-C port offline",
       {{"BAT0", kBatteryDischarging}, {"ucsi-source-psy-USBC000:001", kUsbPortOffline}}, false},
      {"only a wireless mouse's battery", {{"hidpp_battery_0", kMouseBattery}}, true},
      {"a malformed entry is skipped",
       {{"BAT0", kBatteryDischarging}, {"AC", kMainsOnline}, {"broken", {{"online", "1\n"}}}}, true},
      {"only malformed entries", {{"broken", {{"online", "1\n"}}}, {"empty", {}}}, true},
      {"mains with an unreadable online value", {{"BAT0", kBatteryDischarging}, {"AC", {{"type", "Mains\n"},
                                                                                        {"online", "yes\n"}}}}, false},
  };
  for (const auto& row : rows) {
    SysfsTree tree(row.entries);
    EXPECT_EQ(SysfsPowerSourceProbe(tree.root).isOnExternalPower(), row.external) << row.name;
  }
  EXPECT_TRUE(SysfsPowerSourceProbe("/nonexistent/power_supply").isOnExternalPower());
}

std::map<std::string, std::string> zone(const std::string& temp, const std::vector<std::pair<std::string, std::string>>& trips,
                                        const std::string& mode = "enabled") {
  std::map<std::string, std::string> files = {{"type", "x86_pkg_temp\n"}, {"temp", temp + "\n"}, {"mode", mode + "\n"}};
  for (std::size_t i = 0; i < trips.size(); ++i) {
    files["trip_point_" + std::to_string(i) + "_temp"] = trips[i].first + "\n";
    files["trip_point_" + std::to_string(i) + "_type"] = trips[i].second + "\n";
  }
  return files;
}

TEST(SysfsThermal, Table) {
  const std::vector<std::pair<std::string, std::string>> laptopTrips = {
      {"98000", "passive"}, {"103000", "hot"}, {"105000", "critical"}};
  const struct {
    const char* name;
    SysfsTree::Entries entries;
    ThermalState state;
  } rows[] = {
      {"no zones", {}, ThermalState::nominal},
      {"cool", {{"thermal_zone0", zone("45000", laptopTrips)}}, ThermalState::nominal},
      {"just below the passive trip", {{"thermal_zone0", zone("97999", laptopTrips)}}, ThermalState::nominal},
      {"at the passive trip", {{"thermal_zone0", zone("98000", laptopTrips)}}, ThermalState::serious},
      {"at the critical trip", {{"thermal_zone0", zone("105000", laptopTrips)}}, ThermalState::critical},
      {"the hottest zone decides",
       {{"thermal_zone0", zone("40000", laptopTrips)}, {"thermal_zone1", zone("99000", {{"95000", "passive"}})}},
       ThermalState::serious},
      {"active trips (fans) do not count", {{"thermal_zone0", zone("60000", {{"55000", "active"}})}},
       ThermalState::nominal},
      {"an invalid trip point", {{"thermal_zone0", zone("30000", {{"-274000", "passive"}})}}, ThermalState::nominal},
      {"an unreadable temperature", {{"thermal_zone0", zone("n/a", laptopTrips)}}, ThermalState::nominal},
      {"a disabled zone", {{"thermal_zone0", zone("99000", laptopTrips, "disabled")}}, ThermalState::nominal},
      {"cooling devices are no zones", {{"cooling_device0", zone("99000", laptopTrips)}}, ThermalState::nominal},
  };
  for (const auto& row : rows) {
    SysfsTree tree(row.entries);
    EXPECT_EQ(SysfsThermalProbe(tree.root).thermalState(), row.state) << row.name;
  }
}

TEST(SysfsProbes, ThisMachinesOwnTreesRead) {
  // The real /sys of whatever runs the tests: a machine without system supplies (a container,
  // a desktop) counts as plugged in; every tree reads without failing.
  const fs::path supplies = "/sys/class/power_supply";
  bool anySystemSupply = false;
  std::error_code ec;
  for (fs::directory_iterator it(supplies, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::ifstream scope(it->path() / "scope");
    std::string value;
    std::getline(scope, value);
    if (fs::exists(it->path() / "type") && value != "Device") anySystemSupply = true;
  }
  const bool external = SysfsPowerSourceProbe().isOnExternalPower();
  if (!anySystemSupply) {
    EXPECT_TRUE(external);
  }
  (void)SysfsThermalProbe().thermalState();
}

}  // namespace
}  // namespace vantorel::system
