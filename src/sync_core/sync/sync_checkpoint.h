#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_core/crypto/crypto_box.h"

namespace vantorel::sync_core {

// The account's freshness checkpoint: how many catalog rows (tombstones included) the account
// held when a device last finished a pass, the newest change time among them and a hash over
// them, sealed under the catalog key so that the backend can neither read nor forge it. Every
// row is bound to its time by its own seal, so what the backend can still do is serve an old
// state: older versions of rows, or fewer rows (a dropped tombstone brings a clip back). A
// device that pulls the whole catalog compares what it was served with the checkpoint.
struct SyncCheckpoint {
  static constexpr int kFormat = 1;

  // One row as the hash sees it.
  struct Row {
    std::string id;  // lower-cased before hashing
    std::int64_t updatedAtMs = 0;
    bool deleted = false;
  };

  std::int64_t count = 0;
  std::int64_t newestMs = 0;
  std::string sha256;  // 64 lower-case hex digits
  friend bool operator==(const SyncCheckpoint&, const SyncCheckpoint&) = default;

  // Over the rows in id order, one line "id|updatedAtMs|0 or 1" each; a repeated id counts once
  // (its newest version).
  static SyncCheckpoint of(std::vector<Row> rows);

  // The stored form: JSON {"v": 1, "nonce", "ciphertext"} (standard base64), the plaintext
  // {"count", "newestMs", "sha256"} sealed with the associated data
  // "catalog-checkpoint|<userId>|<v>|<keyVersion>".
  std::string seal(const CryptoBox& box, std::string_view userId, std::int64_t keyVersion) const;
  // Throws SyncCheckpointError: unknownFormat for another "v", unreadable for anything else that
  // does not open or parse.
  static SyncCheckpoint open(std::string_view blob, const CryptoBox& box, std::string_view userId,
                             std::int64_t keyVersion);

  // What is wrong with `served`, the whole catalog as a pull received it, against this
  // checkpoint: fewer rows, an older newest change, or, at this checkpoint's own count and
  // newest time, other rows. None when it is this state or a later one.
  std::optional<std::string> regressionIn(const SyncCheckpoint& served) const;
  // Whether this may replace `stored`: it lowers neither the count nor the newest time.
  bool coversAtLeast(const SyncCheckpoint& stored) const {
    return count >= stored.count && newestMs >= stored.newestMs;
  }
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
