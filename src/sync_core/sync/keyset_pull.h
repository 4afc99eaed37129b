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
// write stamped before the newest row seen may commit after it. Far beyond the time one upsert
// holds its rows uncommitted.
inline constexpr std::int64_t kServerOrderOverlapMs = 5 * 60 * 1000;

// The paging of both engines' pulls, in pages of `limit` in the server's order. From the
// beginning (startMs 0 and no startKey) every row comes whole. Behind a stored cursor, the rows
// of the kServerOrderOverlapMs before it were dealt with already, bar one that committed after
// the pull passed its place: `pullHeads` reads them without their sealed bytes while `unseen`
// finds each one dealt with, and whole rows come from just before the first one it does not
// (or from the stored cursor), then from the last envelope's (serverChangedAt, key) while pages
// come full. So a pull reads each row whole once, and again only from a row it has not seen.
// `deal` decides one envelope and returns whether it applied it; the pull cursor is written
// after every envelope past it dealt with, whatever the outcome. When `deal` throws, the cursor
// stays at the envelope before (or the start) and the error ends the pull, so that envelope
// comes again.
template <typename PullPage, typename PullHeads, typename KeyOf, typename Unseen, typename Deal>
KeysetPullResult pullKeyset(SyncStateStore& state, std::int64_t startMs,
                            std::optional<std::string> startKey, int limit, PullPage pullPage,
                            PullHeads pullHeads, KeyOf keyOf, Unseen unseen, Deal deal) {
  KeysetPullResult result{0, startMs};
  const std::int64_t storedMs = startMs;
  const std::optional<std::string> storedKey = startKey;
  std::optional<std::string> cursorKey = std::move(startKey);
  if (startMs > 0) {
    result.cursorMs = startMs > kServerOrderOverlapMs ? startMs - kServerOrderOverlapMs : 0;
    cursorKey.reset();
    bool stop = false;
    while (!stop) {
      const std::int64_t pageMs = result.cursorMs;
      const std::optional<std::string> pageKey = cursorKey;
      const auto heads = pullHeads(result.cursorMs, cursorKey, limit);
      for (const auto& e : heads) {
        if (keysetAfter(e.serverChangedAt, keyOf(e), storedMs, storedKey) || unseen(e)) {
          stop = true;
          break;
        }
        result.cursorMs = e.serverChangedAt;
        cursorKey = keyOf(e);
      }
      if (heads.size() < static_cast<std::size_t>(limit)) break;
      if (!keysetAfter(result.cursorMs, cursorKey, pageMs, pageKey)) break;
    }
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
