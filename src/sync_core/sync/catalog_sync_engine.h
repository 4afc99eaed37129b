#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sync_core/crypto/crypto_box.h"
#include "sync_core/sync/sync_checkpoint.h"
#include "sync_core/sync/sync_lines.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

// Moves the catalog between the user's devices as sealed envelopes: a pass pushes every local
// change since the push cursor in batches, then pulls the remote envelopes after the pull
// cursor page by page, decides each by last writer wins on the change time before opening it
// (a pull from the beginning opens every row first), and hands records and authenticated deletions to the adapter. Rows that do not open are
// reported through the callback and skipped until the cursors are reset.
//
// Change times come from each device's clock, and another device's pull cursor may already
// stand past a time this device stamped: when a pull meets a row written elsewhere that is at
// or after a local change not yet seen there, that change is stamped again after it (and, in a
// pass, pushed once more), so that no cursor skips it.
//
// Freshness: a pass ends by comparing what it knows with the account's sealed checkpoint
// (SyncCheckpoint). A pass whose pull started from the beginning (a fresh device, or after a
// reset) checks what the backend served against it, counting only rows that opened, and reports
// a regression (older versions, fewer rows, a missing newest change, a row of the account that
// does not open) through the callback; a pass that changed anything writes the checkpoint of
// the rows it holds that it pulled or pushed, never one that lowers the stored one (a write
// replaces only the checkpoint it read) and never after a regression. This machine keeps the
// newest checkpoint it has seen as a floor (CheckpointPass): a withheld checkpoint, or a
// checkpoint or rows below it, are regressions too, and one stands until a whole pull verifies
// the cloud copy again.
//
// Concurrency: the engine keeps nothing but its construction values (both cursors live in the
// state store), so its calls are safe from any thread; callers run one pass at a time per set of
// cursors. Calls block on the backend; run them on a worker.
class CatalogSyncEngine {
 public:
  // (envelope id, recoverable: sealed under another key version than ours).
  using UndecryptableRow = std::function<void(const std::string& id, bool recoverable)>;
  // A sentence saying how what the backend served is older than the account's checkpoint.
  using FreshnessRegression = std::function<void(const std::string& text)>;

  // pullLimit >= 1, pushBatchSize >= 1. `floors` keeps this machine's checkpoint floor; none
  // takes the account's store of CollectionTrustStore::forAccount. Prints the construction
  // line; calls no port.
  CatalogSyncEngine(CryptoBox box, std::string userId, std::int64_t keyVersion,
                    std::shared_ptr<SyncBackend> backend,
                    std::shared_ptr<CatalogStoreAdapter> adapter,
                    std::shared_ptr<SyncStateStore> state, int pullLimit, int pushBatchSize,
                    UndecryptableRow onUndecryptableRow = {},
                    SyncLineSink lines = standardOutputLines(), FreshnessRegression onRegression = {},
                    std::shared_ptr<CollectionTrustStore> floors = nullptr);

  // Push, then pull, then the checkpoint; a failing push skips the pull. A pass whose pull
  // starts from the beginning (a fresh device, a reset, or a freshness regression standing on
  // this machine, which sends the pull back to the beginning) pulls first, so that what the
  // backend served is judged without this device's pushes, then pushes and pulls once more
  // when it pushed. A checkpoint that cannot be read or written is a line, not a failure of
  // the pass.
  SyncResult sync();
  // The number of envelopes sent, tombstones included.
  std::int64_t push();
  // The number of records and tombstones applied.
  std::int64_t pull();

  void uploadEscrow(std::string_view passphrase);
  // False when the account already had an escrow (a lost race, not an error).
  bool claimEscrow(std::string_view passphrase);
  // Uploads, reads back and compares wrappedKey and salt; false when nothing comes back.
  bool uploadEscrowVerified(std::string_view passphrase);

  // Push cursor time to 0 (its id kept), pull cursor to (0, none).
  void resetCursors();

 private:
  // The record inside the envelope, or none when it does not open (reported and skipped).
  std::optional<CatalogRecord> openRecord(const CatalogEnvelope& envelope);
  void skipUndecryptable(const CatalogEnvelope& envelope, const std::string& line);
  struct PullOutcome {
    std::int64_t applied = 0;
    // The newest time of a row written elsewhere that this pull applied or could not open.
    std::optional<std::int64_t> newestForeignMs;
    // Every row of this account the backend served that opened (a tombstone: whose seal held),
    // when the pull started from the beginning.
    std::optional<std::vector<SyncCheckpoint::Row>> served;
    // The rows of this account that whole pull served and that did not open.
    std::int64_t unopenable = 0;
  };
  PullOutcome pullRows();
  // Restamps the local changes after the push cursor (sinceMs, sinceId) that a foreign row at
  // newestForeignMs would hide from another device's pull cursor; returns how many moved.
  std::int64_t advancePast(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                           std::int64_t newestForeignMs);
  // Checks `served` (and the rows of it that did not open) against the stored checkpoint, then
  // writes this device's when `changed`.
  void keepCheckpoint(const std::optional<std::vector<SyncCheckpoint::Row>>& served, std::int64_t unopenable,
                      bool changed);
  // The rows this catalog holds that the backend holds too (all but the changes not pushed
  // yet); none when the adapter cannot list them.
  std::optional<SyncCheckpoint> localCheckpoint();

  const CryptoBox box_;
  const std::string userId_;
  const std::int64_t keyVersion_;
  const std::shared_ptr<SyncBackend> backend_;
  const std::shared_ptr<CatalogStoreAdapter> adapter_;
  const std::shared_ptr<SyncStateStore> state_;
  const int pullLimit_;
  const UndecryptableRow onUndecryptableRow_;
  const int pushBatchSize_;
  const SyncLineSink lines_;
  const FreshnessRegression onRegression_;
  const std::shared_ptr<CollectionTrustStore> floors_;
};

}  // namespace vantorel::sync_core
