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

// How far behind its cursor a pull reads again. The cursor follows the server's clock, and a
// write stamped before the newest row seen may commit after it; re-read rows are skipped by
// last writer wins. Far beyond the time one upsert holds its rows uncommitted.
inline constexpr std::int64_t kServerOrderOverlapMs = 5 * 60 * 1000;

// The paging of both engines' pulls: pages of `limit` in the server's order, the first asked
// from kServerOrderOverlapMs before the stored cursor startMs (from startKey when the cursor
// is 0), the next from the last envelope's (serverChangedAt, key) while pages come full. `deal` decides
// one envelope and returns whether it applied it; the pull cursor is written after every
// envelope past it dealt with, whatever the outcome. When `deal` throws, the cursor stays at the
// envelope before (or the start) and the error ends the pull, so that envelope comes again.
template <typename PullPage, typename KeyOf, typename Deal>
KeysetPullResult pullKeyset(SyncStateStore& state, std::int64_t startMs,
                            std::optional<std::string> startKey, int limit, PullPage pullPage,
                            KeyOf keyOf, Deal deal) {
  KeysetPullResult result{0, startMs};
  const std::int64_t storedMs = startMs;
  const std::optional<std::string> storedKey = startKey;
  std::optional<std::string> cursorKey = std::move(startKey);
  if (startMs > 0) {
    result.cursorMs = startMs > kServerOrderOverlapMs ? startMs - kServerOrderOverlapMs : 0;
    cursorKey.reset();
  }
  // Rows read again behind the stored cursor leave it where it stands.
  auto store = [&] {
    if (keysetAfter(result.cursorMs, cursorKey, storedMs, storedKey)) {
      state.setHwm(result.cursorMs, cursorKey);
    }
  };
  while (true) {
    const std::int64_t pageMs = result.cursorMs;
    const std::optional<std::string> pageKey = cursorKey;
    const auto page = pullPage(result.cursorMs, cursorKey, limit);
    for (const auto& e : page) {
      bool applied = false;
      try {
        applied = deal(e);
      } catch (...) {
        store();
        throw;
      }
      if (applied) ++result.applied;
      result.cursorMs = e.serverChangedAt;
      cursorKey = keyOf(e);
      store();
    }
    if (page.size() < static_cast<std::size_t>(limit)) break;
    // A backend that does not move past the cursor would be asked forever.
    if (!keysetAfter(result.cursorMs, cursorKey, pageMs, pageKey)) break;
  }
  if (!keysetAfter(result.cursorMs, cursorKey, storedMs, storedKey)) result.cursorMs = storedMs;
  return result;
}

}  // namespace vantorel::sync_core
