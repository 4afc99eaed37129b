// The account's sync checkpoints (the catalog's and the memory blocks') as the backend hands them
// back, over any bytes: each opens under the fixed key and account or is refused with
// SyncCheckpointError, and never as the other stream's; an opened one has a count of at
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
  using Stream = sc::SyncCheckpoint::Stream;
  for (const Stream stream : {Stream::catalog, Stream::memory}) {
    try {
      const auto checkpoint = sc::SyncCheckpoint::open(vantorel::fuzz::text(data, size), box, "user-1", 1, stream);
      FUZZ_CHECK(checkpoint.count >= 0 && checkpoint.sha256.size() == 64);
      FUZZ_CHECK(!checkpoint.regressionIn(checkpoint, stream));
      const std::string sealed = checkpoint.seal(box, "user-1", 1, stream);
      FUZZ_CHECK(sc::SyncCheckpoint::open(sealed, box, "user-1", 1, stream) == checkpoint);
      // One stream's checkpoint never stands in for the other's.
      const Stream other = stream == Stream::catalog ? Stream::memory : Stream::catalog;
      bool opened = true;
      try {
        (void)sc::SyncCheckpoint::open(sealed, box, "user-1", 1, other);
      } catch (const sc::SyncCheckpointError&) {
        opened = false;
      }
      FUZZ_CHECK(!opened);
    } catch (const sc::SyncCheckpointError&) {
    }
  }
  return 0;
}
