#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sync_core/crypto/crypto_box.h"
#include "sync_core/sync/memory_block_sync.h"
#include "sync_core/sync/sync_checkpoint.h"
#include "sync_core/sync/sync_lines.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

// The catalog engine's push and pull for the agent's shared memory blocks, keyed by label: no
// escrow, no upper-case retry, and a block whose label cannot be sealed is skipped (with a line)
// rather than failing every later push. Change times follow the catalog's rule too: a pull that
// meets another device's block at or after a local change restamps that change after it. Cursor ids hold labels. Same concurrency as
// CatalogSyncEngine: no state of its own, calls block. Freshness as the catalog's: a pass ends
// with the memory checkpoint (SyncCheckpoint, memory label) and this machine's floor of it.
class MemoryBlockSyncEngine {
 public:
  using UndecryptableRow = std::function<void(const std::string& label, bool recoverable)>;
  // A sentence saying how what the backend served is older than the memory checkpoint.
  using FreshnessRegression = std::function<void(const std::string& text)>;

  // pullLimit >= 1, pushBatchSize >= 1. `floors` as CatalogSyncEngine's. Prints the
  // construction line; calls no port.
  MemoryBlockSyncEngine(CryptoBox box, std::string userId, std::int64_t keyVersion,
                        std::shared_ptr<MemoryBlockSyncBackend> backend,
                        std::shared_ptr<MemoryBlockStoreAdapter> adapter,
                        std::shared_ptr<SyncStateStore> state, int pullLimit, int pushBatchSize,
                        UndecryptableRow onUndecryptableRow = {},
                        SyncLineSink lines = standardOutputLines(), FreshnessRegression onRegression = {},
                        std::shared_ptr<CollectionTrustStore> floors = nullptr);

  // Push, then pull, then the checkpoint; a pass whose pull starts from the beginning pulls
  // first, as the catalog engine's does.
  SyncResult sync();
  std::int64_t push();
  std::int64_t pull();
  // Both cursors to (0, none).
  void resetCursors();

 private:
  void skipUndecryptable(const MemoryBlockEnvelope& envelope, const std::string& line);
  struct PullOutcome {
    std::int64_t applied = 0;
    // The newest time of a block written elsewhere that this pull applied or could not open.
    std::optional<std::int64_t> newestForeignMs;
    // Every block of this account the backend served that opened (a tombstone: whose seal
    // held), when the pull started from the beginning.
    std::optional<std::vector<SyncCheckpoint::Row>> served;
    // The blocks of this account that whole pull served and that did not open.
    std::int64_t unopenable = 0;
  };
  PullOutcome pullRows();
  // As CatalogSyncEngine's: restamps the local changes after the push cursor (sinceMs,
  // sinceLabel) that a foreign block at newestForeignMs would hide; returns how many moved.
  std::int64_t advancePast(std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                           std::int64_t newestForeignMs);
  // The blocks this device holds that the backend holds too; none when the adapter cannot list them.
  std::optional<SyncCheckpoint> localCheckpoint();

  const CryptoBox box_;
  const std::string userId_;
  const std::int64_t keyVersion_;
  const std::shared_ptr<MemoryBlockSyncBackend> backend_;
  const std::shared_ptr<MemoryBlockStoreAdapter> adapter_;
  const std::shared_ptr<SyncStateStore> state_;
  const int pullLimit_;
  const int pushBatchSize_;
  const UndecryptableRow onUndecryptableRow_;
  const SyncLineSink lines_;
  const FreshnessRegression onRegression_;
  const std::shared_ptr<CollectionTrustStore> floors_;
};

}  // namespace vantorel::sync_core
