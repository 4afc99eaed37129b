#include "platform/crypto/aes_cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"

namespace vantorel::crypto::aes128_cbc {

namespace {

constexpr std::size_t kBlock = 16;

// Fetched once, as AES-GCM's: the implicit form looks the algorithm up by name at every init.
const EVP_CIPHER* aes128Cbc() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return fetched ? fetched : EVP_aes_128_cbc();
  }();
  return cipher;
}

void checkArguments(const SymmetricKey& key, std::span<const std::uint8_t> iv, std::span<const std::uint8_t> in) {
  if (key.size() != kKeySize) throw CryptoError(CryptoError::Code::incorrectKeySize);
  if (iv.size() != kIvSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  if (in.size() > INT_MAX - 32) throw CryptoError(CryptoError::Code::incorrectParameterSize);
}

// The thread's context for the key chains on from its previous message instead of taking the IV
// through a re-init (which costs a small message more than its blocks): the first block is
// turned by (IV xor chain), which CBC makes the same as starting from the IV. The padding is ours.
void runInPlace(keyed_cipher_cache::Chained chained, std::uint8_t* data, std::size_t size) {
  int written = 0;
  if (EVP_CipherUpdate(chained.ctx, data, &written, data, static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(written) != size) {
    // The chaining value is unknown now: the context goes.
    keyed_cipher_cache::discard(chained.ctx);
    OPENSSL_cleanse(data, size);
    throw CryptoError(CryptoError::Code::internalFailure);
  }
}

// block ^= a ^ b, in two words (byte stores through the vector's pointer would each reload it).
void xorInto(std::uint8_t* block, const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x[2], y[2], z[2];
  std::memcpy(x, block, kBlock);
  std::memcpy(y, a, kBlock);
  std::memcpy(z, b, kBlock);
  x[0] ^= y[0] ^ z[0];
  x[1] ^= y[1] ^ z[1];
  std::memcpy(block, x, kBlock);
}

// Appends `in` to `out` (whose capacity holds it) in pieces below the size at which the C
// library's copy switches to a string move, which is slow on some processors (a 16 KiB copy cost
// this path a fifth of its time where a vector copy costs a fiftieth).
void appendInPieces(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> in) {
  constexpr std::size_t kPiece = 2048;
  for (std::size_t done = 0; done < in.size(); done += kPiece) {
    const auto piece = in.subspan(done, std::min(kPiece, in.size() - done));
    out.insert(out.end(), piece.begin(), piece.end());
  }
}

}  // namespace

std::vector<std::uint8_t> encrypt(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> plaintext) {
  checkArguments(key, iv, plaintext);
  const auto chained =
      keyed_cipher_cache::chainedContextFor(aes128Cbc(), key.bytes(), keyed_cipher_cache::Direction::encrypt);
  const std::size_t pad = kBlock - plaintext.size() % kBlock;
  // Copied and padded, then enciphered in place: no zero-filled buffer first.
  std::vector<std::uint8_t> out;
  out.reserve(plaintext.size() + pad);
  appendInPieces(out, plaintext);
  out.insert(out.end(), pad, static_cast<std::uint8_t>(pad));
  xorInto(out.data(), iv.data(), chained.chain);
  runInPlace(chained, out.data(), out.size());
  std::memcpy(chained.chain, out.data() + out.size() - kBlock, kBlock);
  return out;
}

std::vector<std::uint8_t> decrypt(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> ciphertext) {
  checkArguments(key, iv, ciphertext);
  if (ciphertext.empty() || ciphertext.size() % kBlock != 0) throw CryptoError(CryptoError::Code::invalidPadding);
  // CBC's decryption schedule differs from its encryption one: the cache keeps them apart.
  const auto chained =
      keyed_cipher_cache::chainedContextFor(aes128Cbc(), key.bytes(), keyed_cipher_cache::Direction::decrypt);
  std::vector<std::uint8_t> out;
  out.reserve(ciphertext.size());
  appendInPieces(out, ciphertext);
  runInPlace(chained, out.data(), out.size());
  xorInto(out.data(), iv.data(), chained.chain);
  std::memcpy(chained.chain, ciphertext.data() + ciphertext.size() - kBlock, kBlock);
  // PKCS#7: the last byte n in 1...16 and the last n bytes all n; judged without a branch on
  // each byte.
  const std::uint8_t n = out.back();
  unsigned bad = static_cast<unsigned>(n == 0) | static_cast<unsigned>(n > kBlock);
  for (std::size_t i = 1; i <= kBlock; ++i) {
    const unsigned inPad = static_cast<unsigned>(i <= n);
    bad |= inPad & static_cast<unsigned>(out[out.size() - i] != n);
  }
  if (bad) {
    OPENSSL_cleanse(out.data(), out.size());
    throw CryptoError(CryptoError::Code::invalidPadding);
  }
  out.resize(out.size() - n);
  return out;
}

}  // namespace vantorel::crypto::aes128_cbc
