// The account's sealed collection state as the backend hands it back, over any bytes: the text
// opens under the fixed key and account or is refused with ClipKeyError or the cipher's error,
// and the plaintext reader gives a state that writes back to itself, with no negative number.
#include "fuzz_target.h"

#include <vector>

#include "platform/crypto/crypto_error.h"
#include "sync_core/collections/collection_account_state.h"
#include "sync_core/crypto/clip_key_service.h"

namespace {

namespace sc = vantorel::sync_core;

vantorel::crypto::SymmetricKey fixedKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  return vantorel::crypto::SymmetricKey(raw);
}

}  // namespace

VANTOREL_FUZZ_TARGET(collection_state) {
  if (size > 64 * 1024) return 0;
  static const auto key = fixedKey();
  try {
    const auto state = sc::CollectionAccountState::fromPlaintext(std::span<const std::uint8_t>(data, size));
    FUZZ_CHECK(state.seq >= 0);
    for (const auto& [id, c] : state.collections) {
      FUZZ_CHECK(c.epoch >= 0);
      for (const auto& [member, m] : c.members) FUZZ_CHECK(m.epoch >= 0);
    }
    FUZZ_CHECK(sc::CollectionAccountState::fromPlaintext(state.plaintext()) == state);
  } catch (const sc::ClipKeyError&) {
  }
  try {
    const auto state = sc::CollectionAccountState::open(vantorel::fuzz::text(data, size), key, "user-1");
    FUZZ_CHECK(sc::CollectionAccountState::open(state.seal(key, "user-1"), key, "user-1") == state);
  } catch (const sc::ClipKeyError&) {
  } catch (const vantorel::crypto::CryptoError&) {
  }
  return 0;
}
