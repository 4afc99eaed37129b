#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::sync_core {

// The two pure decision rules of the proxy worker's upkeep sweep: the verdict on a clip's
// existing proxy reference, and the proxy files that belong to deleted clips. They touch no
// file, store or clock.
struct ProxyMaintenance {
  ProxyMaintenance() = delete;

  // The fingerprint a re-hashed legacy proxy is recorded with: its encoding settings are not
  // known, so it is judged like a reference without a fingerprint (kept while current), and the
  // stored text stays "unknown" for other devices.
  static constexpr std::string_view kUnknownFingerprint = "unknown";

  struct Verdict {
    bool clear = false;    // drop the proxy now (its container file and the clip's reference)
    int strikesAfter = 0;  // the strikes stored afterwards; 0 removes the clip's entry
    friend bool operator==(const Verdict&, const Verdict&) = default;
  };

  // referenceFingerprint: the reference's `fingerprint`; currentFingerprint: the configuration
  // in force; filePresent: the file (or its download placeholder) is in the container; strikes:
  // the count so far (0 or more); legacyPath: the path does not begin with "Proxies/".
  static Verdict verdict(const std::optional<std::string>& referenceFingerprint,
                         const std::string& currentFingerprint, bool filePresent, int strikes, bool legacyPath);

  // The paths of `files` whose key is deleted and not live, in the map's order.
  template <typename Key>
  static std::vector<std::string> orphanedPaths(const std::map<Key, std::string>& files, const std::set<Key>& live,
                                                const std::set<Key>& deleted) {
    std::vector<std::string> paths;
    for (const auto& [key, path] : files) {
      if (deleted.count(key) != 0 && live.count(key) == 0) paths.push_back(path);
    }
    return paths;
  }
};

}  // namespace vantorel::sync_core
