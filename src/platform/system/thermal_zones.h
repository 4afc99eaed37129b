#pragma once

#include <filesystem>

#include "platform/system/machine_conditions.h"

namespace vantorel::system {

// Heat from the kernel's thermal zones (/sys/class/thermal/thermal_zone<N>/): a zone whose
// "temp" (millidegrees Celsius) is at or above one of its "passive" or "hot" trip points makes
// the machine serious, at or above a "critical" one critical; the hottest zone decides. Zones
// switched off, unreadable values and trip points the driver marks invalid (below absolute
// zero) count for nothing, so a machine that reports nothing readable is nominal.
class SysfsThermalProbe final : public ThermalProbe {
 public:
  explicit SysfsThermalProbe(std::filesystem::path root = "/sys/class/thermal");
  ThermalState thermalState() const override;

 private:
  std::filesystem::path root_;
};

}  // namespace vantorel::system
