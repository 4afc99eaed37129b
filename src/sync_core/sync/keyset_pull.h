#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

struct KeysetPullResult {
  std::int64_t applied = 0;
  std::int64_t cursorMs = 0;  // the pull cursor's time at the end
};

// The paging of both engines' pulls: pages of `limit` from the cursor (startMs, startKey), the
// next page asked from the last envelope's (updatedAt, key) while pages come full. `deal` decides
// one envelope and returns whether it applied it; the pull cursor is written after every
// envelope dealt with, whatever the outcome. When `deal` throws, the cursor is written back to
// the envelope before (or the start) and the error ends the pull, so that envelope comes again.
template <typename PullPage, typename KeyOf, typename Deal>
KeysetPullResult pullKeyset(SyncStateStore& state, std::int64_t startMs,
                            std::optional<std::string> startKey, int limit, PullPage pullPage,
                            KeyOf keyOf, Deal deal) {
  KeysetPullResult result{0, startMs};
  std::optional<std::string> cursorKey = std::move(startKey);
  while (true) {
    const std::int64_t pageMs = result.cursorMs;
    const std::optional<std::string> pageKey = cursorKey;
    const auto page = pullPage(result.cursorMs, cursorKey, limit);
    for (const auto& e : page) {
      bool applied = false;
      try {
        applied = deal(e);
      } catch (...) {
        state.setHwm(result.cursorMs, cursorKey);
        throw;
      }
      if (applied) ++result.applied;
      result.cursorMs = e.updatedAt;
      cursorKey = keyOf(e);
      state.setHwm(result.cursorMs, cursorKey);
    }
    if (page.size() < static_cast<std::size_t>(limit)) break;
    // A backend that does not move past the cursor would be asked forever.
    if (!keysetAfter(result.cursorMs, cursorKey, pageMs, pageKey)) break;
  }
  return result;
}

}  // namespace vantorel::sync_core
