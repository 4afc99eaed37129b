#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/crypto/crypto_box.h"
#include "sync_core/sync/sync_lines.h"

namespace vantorel::sync_core {

class CollectionTrustStore;

// The account's freshness checkpoint: how many catalog rows (tombstones included) the account
// held when a device last finished a pass, the newest change time among them and a hash over
// them, sealed under the catalog key so that the backend can neither read nor forge it. Every
// row is bound to its time by its own seal, so what the backend can still do is serve an old
// state: older versions of rows, or fewer rows (a dropped tombstone brings a clip back). A
// device that pulls the whole catalog compares what it was served with the checkpoint.
//
// The memory blocks keep a checkpoint of their own, of the same form under another label.
struct SyncCheckpoint {
  static constexpr int kFormat = 1;

  // What a checkpoint covers: its seal's label, and the words its verdicts use.
  enum class Stream { catalog, memory };
  static std::string_view nameOf(Stream stream) { return stream == Stream::catalog ? "catalog" : "memory"; }

  // One row as the hash sees it.
  struct Row {
    std::string id;  // a catalog id is lower-cased before hashing
    std::int64_t updatedAtMs = 0;
    bool deleted = false;
  };

  std::int64_t count = 0;
  std::int64_t newestMs = 0;
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const SyncCheckpoint&, const SyncCheckpoint&) = default;

  // Over the rows in id order, one line "id|updatedAtMs|0 or 1" each; a repeated id counts once
  // (its newest version). Catalog ids are lower-cased first; memory labels keep their case.
  static SyncCheckpoint of(std::vector<Row> rows, Stream stream = Stream::catalog);

  // The stored form: JSON {"v": 1, "nonce", "ciphertext"} (standard base64), the plaintext
  // {"count", "newestMs", "sha256"} sealed with the associated data
  // "<catalog or memory>-checkpoint|<userId>|<v>|<keyVersion>".
  std::string seal(const CryptoBox& box, std::string_view userId, std::int64_t keyVersion,
                   Stream stream = Stream::catalog) const;
  // Throws SyncCheckpointError: unknownFormat for another "v", unreadable for anything else that
  // does not open or parse (one stream's checkpoint never opens as the other's).
  static SyncCheckpoint open(std::string_view blob, const CryptoBox& box, std::string_view userId,
                             std::int64_t keyVersion, Stream stream = Stream::catalog);

  // What is wrong with `served`, the whole stream (catalog or memory blocks) as a pull received
  // it, against this checkpoint: fewer rows, an older newest change, or, at this checkpoint's own count and
  // newest time, other rows. None when it is this state or a later one.
  std::optional<std::string> regressionIn(const SyncCheckpoint& served, Stream stream = Stream::catalog) const;
  // Whether this may replace `stored`: a device that has seen `stored` finds no regression in
  // it (it lowers neither the count nor the newest time, and at both of those it is the same
  // state). The relation is transitive, so a chain of such replacements never gives a device
  // holding an earlier link a false regression.
  bool coversAtLeast(const SyncCheckpoint& stored) const { return !stored.regressionIn(*this); }
};

// One pass's freshness rules over one stream, shared by the engines. The floor is the newest
// checkpoint this machine has seen of the stream (kept in `floors`): a backend that withholds
// the checkpoint from a device that has seen one, serves one below the floor, or serves rows
// below it (rows and checkpoint rolled back together to a once-genuine state) is a regression
// on that device. A whole pull (`served`) is checked against the stored checkpoint and the
// floor. After a regression nothing is written; otherwise a pass that changed something writes
// the checkpoint of what this device holds, when it covers the stored one and the floor.
//
// Devices of one account write concurrently: the write replaces only the blob this pass read
// (`replace`), and a write that lost to another device reads the new blob and tries again only
// while this device's checkpoint still covers it, so no writer lowers another's.
//
// A regression stands on this machine (kept beside the floor) until a whole pull verifies the
// cloud copy at or above the floor again: while it stands, the engines pull from the beginning.
// A checkpoint that cannot be read or written is a line, never a failure of the pass.
struct CheckpointPass {
  SyncCheckpoint::Stream stream = SyncCheckpoint::Stream::catalog;
  const CryptoBox* box = nullptr;
  std::string userId;
  std::int64_t keyVersion = 1;
  std::shared_ptr<CollectionTrustStore> floors;  // none: no floor is kept
  std::function<std::optional<std::string>()> fetch;
  // Stores `blob` only while the account's stored blob is `expected` (none: no blob); false when
  // another blob stood there.
  std::function<bool(const std::optional<std::string>& expected, const std::string& blob)> replace;
  // What this device holds of the stream that the backend holds too; none when unknown.
  std::function<std::optional<SyncCheckpoint>()> local;
  SyncLineSink lines;
  std::string tag;
  std::function<void(const std::string& text)> onRegression;
  // Rows of the account a whole pull served that did not open under its key: the backend made
  // them or damaged them, so that pull is a regression however many rows it counted.
  std::int64_t unopenable = 0;

  void keep(const std::optional<std::vector<SyncCheckpoint::Row>>& served, bool changed) const;

  // Whether a regression of `stream` stands on this machine (`floors`), so that the next pass
  // must pull from the beginning to verify the cloud copy again. False without a store or when
  // it does not read.
  static bool regressionStands(const std::shared_ptr<CollectionTrustStore>& floors, SyncCheckpoint::Stream stream);

  // Tries of a conditional write that keeps losing to other devices' writes.
  static constexpr int kWriteAttempts = 4;
};

class SyncCheckpointError : public std::runtime_error {
 public:
  enum class Code { unknownFormat, unreadable };
  static SyncCheckpointError unknownFormat() {
    return {Code::unknownFormat, "The account's sync checkpoint is of a newer format than this version reads."};
  }
  static SyncCheckpointError unreadable() {
    return {Code::unreadable, "The account's sync checkpoint does not open under this catalog key."};
  }
  Code code() const { return code_; }

 private:
  SyncCheckpointError(Code code, const char* text) : std::runtime_error(text), code_(code) {}
  Code code_;
};

}  // namespace vantorel::sync_core
