#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sync_core/catalog_record.h"
#include "sync_core/crypto/crypto_box.h"
#include "sync_core/sync/catalog_envelope.h"

namespace vantorel::sync_core {

// Times are milliseconds since 1970. A cursor is (time, id): a feed served a cursor returns the
// rows strictly after it in ascending (time, id) order; without an id, the rows at that time
// and later. The remote feeds' time is the server's serverChangedAt; the local feeds' the
// change time.

// The remote store of sealed catalog rows and of the key escrow, bound to one account. Calls
// block and may come from any thread; failures are the implementer's exceptions, which the
// engine passes on unchanged.
class SyncBackend {
 public:
  virtual ~SyncBackend() = default;

  // The plain pull: envelopes with serverChangedAt > sinceMs, ascending, at most `limit`. (Its own
  // name, so that an implementer's override does not hide the keyset form.)
  virtual std::vector<CatalogEnvelope> pullSince(std::int64_t sinceMs, int limit) = 0;
  // Keyset form (see above). By default the plain pull, ignoring sinceId.
  virtual std::vector<CatalogEnvelope> pull(std::int64_t sinceMs,
                                            const std::optional<std::string>& sinceId, int limit);
  // As the keyset pull, but the envelopes may come without nonce and ciphertext (left empty):
  // what a pull reads again behind its cursor only to find rows it has not seen. By default the
  // keyset pull.
  virtual std::vector<CatalogEnvelope> pullHeads(std::int64_t sinceMs,
                                                 const std::optional<std::string>& sinceId, int limit) {
    return pull(sinceMs, sinceId, limit);
  }
  // Stores every envelope. A stored envelope is replaced only by one with the same id and a
  // strictly greater updatedAt; an equal or older one leaves it (no error), so a device's echo
  // of a row it pulled cannot overwrite a newer version pushed meanwhile by another device.
  virtual void push(const std::vector<CatalogEnvelope>& envelopes) = 0;
  // Stores the blob as the account's escrow, replacing any stored one.
  virtual void uploadEscrow(const CryptoBox::EscrowBlob& blob, std::int64_t keyVersion) = 0;
  virtual std::optional<CryptoBox::EscrowBlob> fetchEscrow() = 0;
  // Stores the blob only when the account has none: true when this call stored it. By default
  // fetch, then upload (not atomic).
  virtual bool claimEscrow(const CryptoBox::EscrowBlob& blob, std::int64_t keyVersion);
  // The account's sealed freshness checkpoint (SyncCheckpoint's stored form); none when it has
  // none. By default none.
  virtual std::optional<std::string> fetchCheckpoint();
  // Stores the blob as the account's checkpoint, replacing any stored one. By default nothing.
  virtual void storeCheckpoint(const std::string& blob);
  // Stores the blob only while the account's stored checkpoint is `expected` (none: it has
  // none), so that a device never replaces a checkpoint it did not read: true when this call
  // stored it. By default fetch, compare, then store (not atomic).
  virtual bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob);
};

// The persistent push and pull cursors of one engine. Never fails; each write is seen by the
// next read; a store never written reads 0, 0 and no ids. Calls may come from any thread.
class SyncStateStore {
 public:
  virtual ~SyncStateStore() = default;

  virtual std::int64_t hwm() = 0;
  virtual void setHwm(std::int64_t value) = 0;
  virtual std::int64_t pushed() = 0;
  virtual void setPushed(std::int64_t value) = 0;
  virtual std::optional<std::string> hwmId() = 0;
  virtual void setHwmId(const std::optional<std::string>& id) = 0;
  // Time and id in one write.
  virtual void setHwm(std::int64_t value, const std::optional<std::string>& id) = 0;
  virtual std::optional<std::string> pushedId() = 0;
  virtual void setPushedId(const std::optional<std::string>& id) = 0;
  // Time and id in one write.
  virtual void setPushed(std::int64_t value, const std::optional<std::string>& id) = 0;
};

// The local catalog as a change feed and an apply target. Calls may come from any thread.
class CatalogStoreAdapter {
 public:
  virtual ~CatalogStoreAdapter() = default;

  // The plain feed: changes (tombstones included) after sinceMs, ascending by (time, id). Never
  // fails.
  virtual std::vector<LocalChange> localChangesSince(std::int64_t sinceMs) = 0;
  // The local row's change time, deleted rows included; none when absent, not a UUID or the read
  // fails. Never fails.
  virtual std::optional<std::int64_t> updatedAt(const std::string& id) = 0;
  // Writes the remote record with that change time; throws on failure.
  virtual void apply(const CatalogRecord& record, std::int64_t updatedAtMillis) = 0;
  // Deletes the row, stamped now; throws on failure.
  virtual void softDelete(const std::string& id) = 0;
  // Deletes the row, stamped with the remote time; throws on failure.
  virtual void applyRemoteDelete(const std::string& id, std::int64_t updatedAtMillis) = 0;
  // Keyset form: strictly after (sinceMs, sinceId) in ascending (time, lower-cased id) order,
  // records carrying the lower-cased id; without sinceId, time >= sinceMs. Never fails.
  virtual std::vector<LocalChange> localChanges(std::int64_t sinceMs,
                                                const std::optional<std::string>& sinceId) = 0;
  // Gives the local changes after the keyset cursor (as localChanges) whose time is at or
  // before notAfterMs fresh times after aboveMs, in their order, so that the feed offers them
  // again after rows stamped by a clock running ahead. Returns how many moved; throws on
  // failure with nothing moved.
  virtual std::int64_t restampLocalChanges(std::int64_t sinceMs,
                                           const std::optional<std::string>& sinceId,
                                           std::int64_t notAfterMs, std::int64_t aboveMs) = 0;
  // One synced row as the freshness checkpoint sees it.
  struct RowState {
    std::string id;  // lower-cased
    std::int64_t updatedAtMillis = 0;
    bool deleted = false;
    friend bool operator==(const RowState&, const RowState&) = default;
  };
  // Every row the catalog holds from sync, received ones and tombstones included; none when the
  // adapter cannot tell or the read fails (no checkpoint is then written). By default none.
  virtual std::optional<std::vector<RowState>> syncedRowStates();
};

// Whether cursor (t, id) lies strictly after (t0, id0) in keyset order, where no id sorts before
// every id. A page that does not move the cursor ends the paging (a backend that ignores the
// cursor would otherwise be asked forever).
inline bool keysetAfter(std::int64_t t, const std::optional<std::string>& id, std::int64_t t0,
                        const std::optional<std::string>& id0) {
  if (t != t0) return t > t0;
  if (!id) return false;
  return !id0 || *id > *id0;
}

// The counts of one sync pass.
struct SyncResult {
  std::int64_t pushed = 0;
  std::int64_t pulled = 0;
  friend bool operator==(const SyncResult&, const SyncResult&) = default;
};

// An envelope that would not open, for callers that want to raise it; the engines report such
// rows through their callback and skip them instead.
class SyncError : public std::runtime_error {
 public:
  enum class Code { decryptFailed };

  // what(): "Decrypt failed aad=id|userId|schemaVersion|keyVersion: " and the cause's text.
  static SyncError decryptFailed(CatalogEnvelope envelope, std::exception_ptr underlying);

  Code code() const { return Code::decryptFailed; }
  const CatalogEnvelope& envelope() const { return envelope_; }
  std::exception_ptr underlying() const { return underlying_; }

 private:
  SyncError(std::string text, CatalogEnvelope envelope, std::exception_ptr underlying);
  CatalogEnvelope envelope_;
  std::exception_ptr underlying_;
};

}  // namespace vantorel::sync_core
