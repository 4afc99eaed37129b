#pragma once

#include <filesystem>

#include "platform/system/machine_conditions.h"

namespace vantorel::system {

// Power from the kernel's power-supply class (/sys/class/power_supply/<name>/): a supply of
// type "Mains" whose "online" reads 1 means mains power. No system supply at all (a desktop, a
// virtual machine) counts as plugged in. Supplies whose "scope" is "Device" power a mouse or a
// headset, not this machine, and are passed over, as is an entry without a readable type.
class SysfsPowerSourceProbe final : public PowerSourceProbe {
 public:
  explicit SysfsPowerSourceProbe(std::filesystem::path root = "/sys/class/power_supply");
  bool isOnExternalPower() const override;

 private:
  std::filesystem::path root_;
};

}  // namespace vantorel::system
