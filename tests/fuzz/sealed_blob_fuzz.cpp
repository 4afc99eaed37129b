// Openers of sealed bytes from the server and other users: escrow blobs (JSON), sealed pairs,
// key wraps, clip-key wraps and sealed blobs under fixed keys. Each either refuses with its own
// error or returns what resealing with the same nonce gives back byte for byte.
//
// Input: one selector byte, then the bytes for that opener (for the escrow, the JSON text).
#include "fuzz_target.h"

#include <algorithm>
#include <vector>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/foundation/json.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/crypto/crypto_box.h"

namespace {

namespace sc = vantorel::sync_core;
namespace crypto = vantorel::crypto;
using Bytes = std::vector<std::uint8_t>;

crypto::SymmetricKey fixedKey(std::uint8_t first) {
  Bytes raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return crypto::SymmetricKey(raw);
}

// Fields and keys the seed corpus was sealed with.
const std::vector<std::string> kFields = {"cid", "clip", "2", "meta"};

bool reseals(const crypto::SymmetricKey& key, std::span<const std::uint8_t> blob,
             std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> aad) {
  const Bytes again = crypto::aes_gcm::sealWithNonce(key, blob.first(12), plaintext, aad);
  return std::equal(again.begin(), again.end(), blob.begin() + 12, blob.end());
}

void open(std::uint8_t selector, std::span<const std::uint8_t> in) {
  const auto key = fixedKey(0);
  switch (selector % 5) {
    case 0: {  // escrow blob
      auto value = vantorel::json::tryParse(
          std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
      if (!value) return;
      const auto blob = sc::CryptoBox::EscrowBlob::fromJson(*value);
      // Large counts and memory cost seconds each: only the refusals are run for them.
      if (blob.kdf == sc::CryptoBox::kArgon2idKdf) {
        const bool inBounds = blob.iterations >= 1 && blob.iterations <= sc::CryptoBox::kMaxArgon2Passes &&
                              blob.memoryKiB <= sc::CryptoBox::kMaxArgon2MemoryKiB;
        if (inBounds && (blob.iterations > 2 || blob.memoryKiB > 1024)) return;
      } else if (blob.iterations > 1000 && blob.iterations <= sc::CryptoBox::kMaxEscrowIterations) {
        return;
      }
      const auto restored = sc::CryptoBox::openEscrow(blob, "fuzz passphrase");
      FUZZ_CHECK(blob.iterations >= 1 && blob.wrappedKey.size() >= 28);
      FUZZ_CHECK(blob.kdf == sc::CryptoBox::kEscrowKdf || blob.kdf == sc::CryptoBox::kArgon2idKdf);
      FUZZ_CHECK(restored.size() == blob.wrappedKey.size() - 28);
      return;
    }
    case 1: {  // sealed pair: 12-byte nonce, then ciphertext
      if (in.size() < 12) return;
      const sc::CryptoBox box(key);
      const auto plaintext = box.open(in.first(12), in.subspan(12), {});
      FUZZ_CHECK(reseals(key, in, plaintext, {}));
      return;
    }
    case 2: {  // key wrap to the identity of the fixed master key
      const sc::ClipKeyService service(key);
      const auto unwrapped = service.unwrapKey(in, "cid", "uid", 2, 1);
      FUZZ_CHECK(in.size() >= 60 && unwrapped.size() == 32);
      return;
    }
    case 3: {  // clip-key wrap
      const auto clipKey = sc::ClipKeyService::unwrapClipKey(in, key, "cid", "clip", 2);
      FUZZ_CHECK(clipKey.size() == 16 && in.size() == 44);
      FUZZ_CHECK(reseals(key, in, clipKey.bytes(), sc::ClipKeyService::makeAAD({"cid", "clip", "2"})));
      return;
    }
    default: {  // sealed blob
      const auto plaintext = sc::openBlob(in, key, kFields);
      FUZZ_CHECK(reseals(key, in, plaintext, sc::ClipKeyService::makeAAD(kFields)));
      return;
    }
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(sealed_blob) {
  if (size < 1 || size > 64 * 1024) return 0;
  try {
    open(data[0], std::span<const std::uint8_t>(data + 1, size - 1));
  } catch (const crypto::CryptoError&) {
  } catch (const sc::CryptoBoxError&) {
  } catch (const sc::ClipKeyError&) {
  } catch (const vantorel::json::JsonError&) {
  }
  return 0;
}
