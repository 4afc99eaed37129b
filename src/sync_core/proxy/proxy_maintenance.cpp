#include "sync_core/proxy/proxy_maintenance.h"

namespace vantorel::sync_core {

ProxyMaintenance::Verdict ProxyMaintenance::verdict(const std::optional<std::string>& referenceFingerprint,
                                                    const std::string& currentFingerprint, bool filePresent,
                                                    int strikes, bool legacyPath) {
  const bool matches = !referenceFingerprint || *referenceFingerprint == kUnknownFingerprint ||
                       *referenceFingerprint == currentFingerprint;
  // Built with other settings, or at a legacy path: cleared at once, present or not.
  if (!matches || legacyPath) return {true, 0};
  // A present, current proxy forgets its strikes.
  if (filePresent) return {false, 0};
  // A missing file is tolerated for one sweep.
  if (strikes >= 1) return {true, 0};
  return {false, (strikes > 0 ? strikes : 0) + 1};
}

}  // namespace vantorel::sync_core
