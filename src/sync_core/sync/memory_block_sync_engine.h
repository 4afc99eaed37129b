#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sync_core/crypto/crypto_box.h"
#include "sync_core/sync/memory_block_sync.h"
#include "sync_core/sync/sync_lines.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

// The catalog engine's push and pull for the agent's shared memory blocks, keyed by label: no
// escrow, no upper-case retry, and a block whose label cannot be sealed is skipped (with a line)
// rather than failing every later push. Cursor ids hold labels. Same concurrency as
// CatalogSyncEngine: no state of its own, calls block.
class MemoryBlockSyncEngine {
 public:
  using UndecryptableRow = std::function<void(const std::string& label, bool recoverable)>;

  // pullLimit >= 1, pushBatchSize >= 1. Prints the construction line; calls no port.
  MemoryBlockSyncEngine(CryptoBox box, std::string userId, std::int64_t keyVersion,
                        std::shared_ptr<MemoryBlockSyncBackend> backend,
                        std::shared_ptr<MemoryBlockStoreAdapter> adapter,
                        std::shared_ptr<SyncStateStore> state, int pullLimit, int pushBatchSize,
                        UndecryptableRow onUndecryptableRow = {},
                        SyncLineSink lines = standardOutputLines());

  SyncResult sync();
  std::int64_t push();
  std::int64_t pull();
  // Both cursors to (0, none).
  void resetCursors();

 private:
  void skipUndecryptable(const MemoryBlockEnvelope& envelope, const std::string& line);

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
};

}  // namespace vantorel::sync_core
