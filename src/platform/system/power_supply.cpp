#include "platform/system/power_supply.h"

#include "platform/system/sysfs_value.h"

namespace vantorel::system {

namespace fs = std::filesystem;

SysfsPowerSourceProbe::SysfsPowerSourceProbe(fs::path root) : root_(std::move(root)) {}

bool SysfsPowerSourceProbe::isOnExternalPower() const {
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return true;
  bool anySupply = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    const auto type = readSysfsText(entry / "type");
    if (!type || type->empty()) continue;
    if (readSysfsText(entry / "scope") == "Device") continue;
    anySupply = true;
    if (*type == "Mains" && readSysfsInteger(entry / "online") == 1) return true;
  }
  return !anySupply;
}

}  // namespace vantorel::system
