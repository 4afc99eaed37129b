#include "platform/system/thermal_zones.h"

#include <string>

#include "platform/system/sysfs_value.h"

namespace vantorel::system {

namespace fs = std::filesystem;

namespace {

// THERMAL_TEMP_INVALID is -274000; anything below absolute zero is no temperature.
constexpr std::int64_t kBelowAbsoluteZero = -273150;

ThermalState zoneState(const fs::path& zone) {
  if (readSysfsText(zone / "mode") == "disabled") return ThermalState::nominal;
  const auto temp = readSysfsInteger(zone / "temp");
  if (!temp || *temp < kBelowAbsoluteZero) return ThermalState::nominal;
  ThermalState state = ThermalState::nominal;
  std::error_code ec;
  for (fs::directory_iterator it(zone, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    constexpr std::string_view kPrefix = "trip_point_", kSuffix = "_type";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
      continue;
    }
    const std::string index = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    const auto type = readSysfsText(it->path());
    const auto trip = readSysfsInteger(zone / ("trip_point_" + index + "_temp"));
    if (!type || !trip || *trip < kBelowAbsoluteZero || *temp < *trip) continue;
    if (*type == "critical") return ThermalState::critical;
    if (*type == "passive" || *type == "hot") state = ThermalState::serious;
  }
  return state;
}

}  // namespace

SysfsThermalProbe::SysfsThermalProbe(fs::path root) : root_(std::move(root)) {}

ThermalState SysfsThermalProbe::thermalState() const {
  ThermalState hottest = ThermalState::nominal;
  std::error_code ec;
  for (fs::directory_iterator it(root_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->path().filename().string().starts_with("thermal_zone")) continue;
    const ThermalState state = zoneState(it->path());
    if (state > hottest) hottest = state;
  }
  return hottest;
}

}  // namespace vantorel::system
