#include "platform/crypto/aes_cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crypto/aes_cbc_ni.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/crypto/provider_cipher.h"

namespace vantorel::crypto::aes128_cbc {

namespace {

constexpr std::size_t kBlock = 16;

// Fetched once with its provider's entry points, as AES-GCM's: the implicit form looks the
// algorithm up by name at every init.
struct CbcCipher {
  provider_cipher::Cipher c;
  bool direct = false;
};

const CbcCipher& aes128Cbc() {
  static const CbcCipher cipher = [] {
    CbcCipher cbc{provider_cipher::fetch("AES-128-CBC", EVP_aes_128_cbc())};
    const auto& ops = cbc.c.ops;
    cbc.direct = ops.newContext && ops.freeContext && ops.encryptInit && ops.decryptInit && cbc.c.cipherBlocks;
    return cbc;
  }();
  return cipher;
}

bool direct(const CbcCipher& cbc) { return cbc.direct && provider_cipher::entryPointsEnabled(); }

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
      static_cast<std::size_t>(written) != size || provider_cipher::injectedFailure()) {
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

// The rounds on the processor's AES instructions under the thread's round keys for the key:
// the whole blocks straight from the caller's plaintext, the padded last block staged.
std::vector<std::uint8_t> encryptNi(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                    std::span<const std::uint8_t> plaintext) {
  const std::uint8_t* schedule = keyed_cipher_cache::scheduleFor(&ni::expandKey, key.bytes());
  const std::size_t blocks = plaintext.size() / kBlock;
  const std::size_t rest = plaintext.size() % kBlock;
  const std::size_t pad = kBlock - rest;
  std::vector<std::uint8_t> out((blocks + 1) * kBlock);
  std::uint8_t last[kBlock];
  if (rest != 0) std::memcpy(last, plaintext.data() + blocks * kBlock, rest);
  std::memset(last + rest, static_cast<int>(pad), pad);
  ni::encrypt(schedule, iv.data(), plaintext.data(), blocks, last, out.data());
  return out;
}

std::vector<std::uint8_t> decryptNi(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                    std::span<const std::uint8_t> ciphertext) {
  const std::uint8_t* schedule = keyed_cipher_cache::scheduleFor(&ni::expandKey, key.bytes());
  std::vector<std::uint8_t> out(ciphertext.size());
  ni::decrypt(schedule, iv.data(), ciphertext.data(), ciphertext.size() / kBlock, out.data());
  return out;
}

// A message on this thread's provider context for the key: the IV set by the provider's init
// (which, called directly, costs a few stores) and the blocks through its cipher entry point,
// which goes straight to the block loop without EVP's dispatch and buffering.
class DirectMessage {
 public:
  DirectMessage(const CbcCipher& cbc, const SymmetricKey& key, keyed_cipher_cache::Direction direction,
                std::span<const std::uint8_t> iv)
      : cbc_(cbc), ctx_(keyed_cipher_cache::providerContextFor(cbc.c.cipher, cbc.c.ops, key.bytes(), direction)) {
    const auto init =
        direction == keyed_cipher_cache::Direction::encrypt ? cbc.c.ops.encryptInit : cbc.c.ops.decryptInit;
    ensure(init(ctx_, nullptr, 0, iv.data(), kIvSize, nullptr));
  }

  // `size` (a multiple of the block) bytes from `in` to `out`, which may be the same.
  void run(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    std::size_t written = 0;
    ensure(cbc_.c.cipherBlocks(ctx_, out, &written, size, in, size));
  }

 private:
  void ensure(int rc) {
    if (rc == 1 && !provider_cipher::injectedFailure()) return;
    // The chaining value is unknown now: the context goes.
    keyed_cipher_cache::discardProviderContext(ctx_);
    throw CryptoError(CryptoError::Code::internalFailure);
  }

  const CbcCipher& cbc_;
  void* ctx_;
};

// Straight from the caller's plaintext for the whole blocks; only the padded last block is
// staged, and enciphered where it is staged so no copy of plaintext is left behind.
std::vector<std::uint8_t> encryptDirect(const CbcCipher& cbc, const SymmetricKey& key,
                                        std::span<const std::uint8_t> iv, std::span<const std::uint8_t> plaintext) {
  const std::size_t whole = plaintext.size() - plaintext.size() % kBlock;
  const std::size_t pad = kBlock - (plaintext.size() - whole);
  std::vector<std::uint8_t> out(whole + kBlock);
  try {
    DirectMessage message(cbc, key, keyed_cipher_cache::Direction::encrypt, iv);
    if (whole != 0) message.run(plaintext.data(), out.data(), whole);
    std::uint8_t last[kBlock];
    if (pad != kBlock) std::memcpy(last, plaintext.data() + whole, kBlock - pad);
    std::memset(last + kBlock - pad, static_cast<int>(pad), pad);
    message.run(last, last, kBlock);
    std::memcpy(out.data() + whole, last, kBlock);
  } catch (...) {
    OPENSSL_cleanse(out.data(), out.size());
    throw;
  }
  return out;
}

std::vector<std::uint8_t> decryptDirect(const CbcCipher& cbc, const SymmetricKey& key,
                                        std::span<const std::uint8_t> iv, std::span<const std::uint8_t> ciphertext) {
  std::vector<std::uint8_t> out(ciphertext.size());
  try {
    DirectMessage message(cbc, key, keyed_cipher_cache::Direction::decrypt, iv);
    message.run(ciphertext.data(), out.data(), ciphertext.size());
  } catch (...) {
    OPENSSL_cleanse(out.data(), out.size());
    throw;
  }
  return out;
}

// PKCS#7: the last byte n in 1...16 and the last n bytes all n; judged without a branch on
// each byte. Bad padding wipes `out`.
void removePadding(std::vector<std::uint8_t>& out) {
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
}

}  // namespace

std::vector<std::uint8_t> encrypt(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> plaintext) {
  checkArguments(key, iv, plaintext);
  // The processor's AES instructions where it has them (OpenSSL's per-call work costs a 256-byte
  // message a tenth of its time), else the provider's entry points, else EVP.
  if (ni::available()) return encryptNi(key, iv, plaintext);
  const CbcCipher& cbc = aes128Cbc();
  if (direct(cbc)) return encryptDirect(cbc, key, iv, plaintext);
  const auto chained =
      keyed_cipher_cache::chainedContextFor(cbc.c.cipher, key.bytes(), keyed_cipher_cache::Direction::encrypt);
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
  const CbcCipher& cbc = aes128Cbc();
  if (ni::available() || direct(cbc)) {
    std::vector<std::uint8_t> out =
        ni::available() ? decryptNi(key, iv, ciphertext) : decryptDirect(cbc, key, iv, ciphertext);
    removePadding(out);
    return out;
  }
  // CBC's decryption schedule differs from its encryption one: the cache keeps them apart.
  const auto chained =
      keyed_cipher_cache::chainedContextFor(cbc.c.cipher, key.bytes(), keyed_cipher_cache::Direction::decrypt);
  std::vector<std::uint8_t> out;
  out.reserve(ciphertext.size());
  appendInPieces(out, ciphertext);
  runInPlace(chained, out.data(), out.size());
  xorInto(out.data(), iv.data(), chained.chain);
  std::memcpy(chained.chain, ciphertext.data() + ciphertext.size() - kBlock, kBlock);
  removePadding(out);
  return out;
}

}  // namespace vantorel::crypto::aes128_cbc
