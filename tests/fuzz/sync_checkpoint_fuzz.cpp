// The account's sync checkpoint as the backend hands it back, over any bytes: it opens under the
// fixed key and account or is refused with SyncCheckpointError; an opened one has a count of at
// least 0 and a 64-digit hash, and its verdict on itself is no regression.
#include "fuzz_target.h"

#include <vector>

#include "sync_core/sync/sync_checkpoint.h"

namespace {

namespace sc = vantorel::sync_core;

vantorel::crypto::SymmetricKey fixedKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  return vantorel::crypto::SymmetricKey(raw);
}

}  // namespace

VANTOREL_FUZZ_TARGET(sync_checkpoint) {
  if (size > 64 * 1024) return 0;
  static const sc::CryptoBox box(fixedKey());
  try {
    const auto checkpoint = sc::SyncCheckpoint::open(vantorel::fuzz::text(data, size), box, "user-1", 1);
    FUZZ_CHECK(checkpoint.count >= 0 && checkpoint.sha256.size() == 64);
    FUZZ_CHECK(!checkpoint.regressionIn(checkpoint));
    FUZZ_CHECK(sc::SyncCheckpoint::open(checkpoint.seal(box, "user-1", 1), box, "user-1", 1) == checkpoint);
  } catch (const sc::SyncCheckpointError&) {
  }
  return 0;
}
