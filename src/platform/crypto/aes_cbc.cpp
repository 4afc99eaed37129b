#include "platform/crypto/aes_cbc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"

namespace vantorel::crypto::aes128_cbc {

namespace {

// Fetched once, as AES-GCM's: the implicit form looks the algorithm up by name at every init.
const EVP_CIPHER* aes128Cbc() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    return fetched ? fetched : EVP_aes_128_cbc();
  }();
  return cipher;
}

std::vector<std::uint8_t> run(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                              std::span<const std::uint8_t> in, bool encrypt) {
  if (key.size() != kKeySize) throw CryptoError(CryptoError::Code::incorrectKeySize);
  if (iv.size() != kIvSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  if (in.size() > INT_MAX - 32) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  if (!encrypt && (in.empty() || in.size() % 16 != 0)) {
    throw CryptoError(CryptoError::Code::invalidPadding);
  }
  // CBC's decryption schedule differs from its encryption one: the cache keeps them apart.
  EVP_CIPHER_CTX* ctx = keyed_cipher_cache::contextFor(
      aes128Cbc(), key.bytes(),
      encrypt ? keyed_cipher_cache::Direction::encrypt : keyed_cipher_cache::Direction::decrypt, iv);
  std::vector<std::uint8_t> out(in.size() + 16);
  int written = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) != 1) {
    throw CryptoError(CryptoError::Code::internalFailure);
  }
  int last = 0;
  if (EVP_CipherFinal_ex(ctx, out.data() + written, &last) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    throw CryptoError(encrypt ? CryptoError::Code::internalFailure
                              : CryptoError::Code::invalidPadding);
  }
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace

std::vector<std::uint8_t> encrypt(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> plaintext) {
  return run(key, iv, plaintext, true);
}

std::vector<std::uint8_t> decrypt(const SymmetricKey& key, std::span<const std::uint8_t> iv,
                                  std::span<const std::uint8_t> ciphertext) {
  return run(key, iv, ciphertext, false);
}

}  // namespace vantorel::crypto::aes128_cbc
