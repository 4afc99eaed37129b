#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_core/crypto/crypto_box.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::sync_core {

// Labels of shared memory blocks are the agent's opaque text; the only rule here is that one is
// non-empty and holds no "|" (it goes into the associated data unescaped).
namespace MemoryBlockLabel {}

// The plaintext of a memory envelope. JSON: exactly the five keys, all required.
struct MemoryBlockRecord {
  std::string label;
  std::int64_t schemaVersion = 1;
  std::string content;
  std::int64_t version = 0;  // the block's local revision counter
  double updatedAt = 0;      // seconds since 1970
  friend bool operator==(const MemoryBlockRecord&, const MemoryBlockRecord&) = default;

  nlohmann::json toJson() const;
  static MemoryBlockRecord fromJson(const nlohmann::json& json);
};

// One block change handed to the push; a deleted block carries empty content.
struct MemoryBlockChange {
  MemoryBlockRecord record;
  std::int64_t updatedAtMillis = 0;
  bool deleted = false;
  friend bool operator==(const MemoryBlockChange&, const MemoryBlockChange&) = default;
};

class MemoryBlockError : public std::runtime_error {
 public:
  enum class Code { invalidLabel };
  static MemoryBlockError invalidLabel(std::string label);
  Code code() const { return Code::invalidLabel; }
  const std::string& label() const { return label_; }

 private:
  explicit MemoryBlockError(std::string label);
  std::string label_;
};

// A sealed memory block. Associated data "label|userId|updatedAt|deleted|schemaVersion|keyVersion"
// with the label exactly as given (never case-changed).
struct MemoryBlockEnvelope {
  std::string label;
  std::string userId;
  std::int64_t updatedAt = 0;  // milliseconds since 1970
  std::int64_t schemaVersion = 1;
  std::int64_t keyVersion = 1;
  bool deleted = false;
  std::vector<std::uint8_t> nonce;
  std::vector<std::uint8_t> ciphertext;  // ciphertext ‖ 16-byte tag; the tag alone for a tombstone
  std::int64_t serverChangedAt = 0;  // as CatalogEnvelope's: the server's order, not sealed
  friend bool operator==(const MemoryBlockEnvelope&, const MemoryBlockEnvelope&) = default;

  static bool isValidLabel(std::string_view label);
  std::string associatedDataText() const;

  // Throws MemoryBlockError invalidLabel (before sealing), json::JsonError, the box's errors.
  static MemoryBlockEnvelope seal(const MemoryBlockRecord& record, const std::string& userId,
                                  std::int64_t updatedAt, bool deleted, std::int64_t keyVersion,
                                  const CryptoBox& box);
  // No special case for tombstones: their empty plaintext fails to read. Throws the box's errors
  // or json::JsonError.
  MemoryBlockRecord open(const CryptoBox& box) const;
  // Authenticates only.
  void verify(const CryptoBox& box) const;

  // Keys are the field names; byte fields standard base64.
  nlohmann::json toJson() const;
  static MemoryBlockEnvelope fromJson(const nlohmann::json& json);
};

// The remote store of sealed memory blocks, bound to one account. Calls block, may come from any
// thread and throw the implementer's errors.
class MemoryBlockSyncBackend {
 public:
  virtual ~MemoryBlockSyncBackend() = default;
  // Strictly after (sinceMs, sinceLabel) in ascending (serverChangedAt, label) order, at most
  // `limit`; without a label, serverChangedAt >= sinceMs (a row sharing the cursor's millisecond
  // is never lost; the engine's last writer wins skips one it has already).
  virtual std::vector<MemoryBlockEnvelope> pull(std::int64_t sinceMs,
                                                const std::optional<std::string>& sinceLabel,
                                                int limit) = 0;
  // As pull, but the envelopes may come without nonce and ciphertext (as SyncBackend's). By
  // default pull.
  virtual std::vector<MemoryBlockEnvelope> pullHeads(std::int64_t sinceMs,
                                                     const std::optional<std::string>& sinceLabel, int limit) {
    return pull(sinceMs, sinceLabel, limit);
  }
  // Stores every envelope; a stored one with the same label is replaced only by a strictly newer
  // updatedAt (equal or older is kept, no error).
  virtual void push(const std::vector<MemoryBlockEnvelope>& envelopes) = 0;
  // The account's sealed memory checkpoint (SyncCheckpoint's stored form, memory label); none
  // when it has none. By default none.
  virtual std::optional<std::string> fetchCheckpoint() { return std::nullopt; }
  // Stores the blob as the account's memory checkpoint, replacing any stored one. By default
  // nothing.
  virtual void storeCheckpoint(const std::string&) {}
  // Stores the blob only while the stored memory checkpoint is `expected` (none: it has none):
  // true when this call stored it. By default fetch, compare, then store (not atomic).
  virtual bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) {
    if (fetchCheckpoint() != expected) return false;
    storeCheckpoint(blob);
    return true;
  }
};

// The agent's shared memory blocks as a change feed and an apply target. Calls may come from any
// thread.
class MemoryBlockStoreAdapter {
 public:
  virtual ~MemoryBlockStoreAdapter() = default;
  // Blocks this device changed itself (not ones written by apply or applyRemoteDelete until
  // changed again) strictly after (sinceMs, sinceLabel) ascending; without a label, time >=
  // sinceMs; tombstones included. Never fails.
  virtual std::vector<MemoryBlockChange> localChanges(
      std::int64_t sinceMs, const std::optional<std::string>& sinceLabel) = 0;
  // The block's change time, deleted or received; none when absent or unreadable. Never fails.
  virtual std::optional<std::int64_t> updatedAt(const std::string& label) = 0;
  // Inserts or replaces the block as received, not deleted; throws on failure.
  virtual void apply(const MemoryBlockRecord& record, std::int64_t updatedAtMillis) = 0;
  // Marks the block deleted (content emptied) as received, creating it if needed; throws.
  virtual void applyRemoteDelete(const std::string& label, std::int64_t updatedAtMillis) = 0;
  // As CatalogStoreAdapter::restampLocalChanges, for blocks changed here after the cursor
  // (time, label): fresh times after aboveMs for those at or before notAfterMs, in their
  // order. Returns how many moved; throws with nothing moved.
  virtual std::int64_t restampLocalChanges(std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                                           std::int64_t notAfterMs, std::int64_t aboveMs) = 0;
  // One shared block as the freshness checkpoint sees it (id holds the label, case kept).
  using RowState = CatalogStoreAdapter::RowState;
  // Every shared block this device holds, received ones and tombstones included; none when the
  // adapter cannot tell or the read fails (no checkpoint is then written). By default none.
  virtual std::optional<std::vector<RowState>> syncedRowStates() { return std::nullopt; }
};

}  // namespace vantorel::sync_core
