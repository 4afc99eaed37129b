#include "platform/crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/crypto/random.h"

namespace vantorel::crypto::aes_gcm {

namespace {

// Fetched once and kept for the process: behind EVP_aes_*_gcm() every init looks the algorithm
// up by name again, which costs a one-shot seal of a small record more than the cipher does.
// Where a fetch fails (a provider configuration without it), the implicit form is used.
struct FetchedCiphers {
  const EVP_CIPHER* aes128;
  const EVP_CIPHER* aes192;
  const EVP_CIPHER* aes256;
};

const FetchedCiphers& fetchedCiphers() {
  static const FetchedCiphers ciphers = [] {
    const auto fetch = [](const char* name, const EVP_CIPHER* fallback) -> const EVP_CIPHER* {
      const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
      return cipher ? cipher : fallback;
    };
    return FetchedCiphers{fetch("AES-128-GCM", EVP_aes_128_gcm()), fetch("AES-192-GCM", EVP_aes_192_gcm()),
                          fetch("AES-256-GCM", EVP_aes_256_gcm())};
  }();
  return ciphers;
}

const EVP_CIPHER* cipherFor(const SymmetricKey& key) {
  switch (key.size()) {
    case 16: return fetchedCiphers().aes128;
    case 24: return fetchedCiphers().aes192;
    case 32: return fetchedCiphers().aes256;
    default: throw CryptoError(CryptoError::Code::incorrectKeySize);
  }
}

void check(int rc) {
  if (rc != 1) throw CryptoError(CryptoError::Code::internalFailure);
}

// This thread's context keyed with `key`, started on `nonce` with `aad` absorbed. The context
// is reused by the thread's next call, so the caller finishes with it first.
EVP_CIPHER_CTX* start(const SymmetricKey& key, std::span<const std::uint8_t> nonce,
                      keyed_cipher_cache::Direction direction, std::span<const std::uint8_t> aad) {
  const EVP_CIPHER* cipher = cipherFor(key);
  if (nonce.size() != kNonceSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  if (aad.size() > INT_MAX) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  EVP_CIPHER_CTX* ctx = keyed_cipher_cache::contextFor(cipher, key.bytes(), direction, nonce);
  int length = 0;
  if (!aad.empty()) {
    check(EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())));
  }
  return ctx;
}

// Runs the cipher over `in` in pieces an int can count.
void update(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    const std::size_t chunk = std::min<std::size_t>(in.size() - done, 1 << 30);
    int length = 0;
    check(EVP_CipherUpdate(ctx, out + done, &length, in.data() + done, static_cast<int>(chunk)));
    done += chunk;
  }
}

}  // namespace

std::vector<std::uint8_t> sealWithNonce(const SymmetricKey& key, std::span<const std::uint8_t> nonce,
                                        std::span<const std::uint8_t> plaintext,
                                        std::span<const std::uint8_t> aad) {
  EVP_CIPHER_CTX* ctx = start(key, nonce, keyed_cipher_cache::Direction::encrypt, aad);
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  update(ctx, plaintext, out.data());
  int length = 0;
  check(EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &length));
  check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + plaintext.size()));
  return out;
}

Sealed seal(const SymmetricKey& key, std::span<const std::uint8_t> plaintext,
            std::span<const std::uint8_t> aad) {
  cipherFor(key);  // a bad key fails before any random bytes are drawn
  Sealed sealed;
  sealed.nonce.resize(kNonceSize);
  nonceBytesOrThrow(sealed.nonce);
  sealed.ciphertextAndTag = sealWithNonce(key, sealed.nonce, plaintext, aad);
  return sealed;
}

std::vector<std::uint8_t> open(const SymmetricKey& key, std::span<const std::uint8_t> nonce,
                               std::span<const std::uint8_t> ciphertextAndTag,
                               std::span<const std::uint8_t> aad) {
  cipherFor(key);
  if (ciphertextAndTag.size() < kTagSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  EVP_CIPHER_CTX* ctx = start(key, nonce, keyed_cipher_cache::Direction::decrypt, aad);
  const std::size_t textSize = ciphertextAndTag.size() - kTagSize;
  std::vector<std::uint8_t> out(textSize);
  update(ctx, ciphertextAndTag.first(textSize), out.data());
  // Set on every open: a reused context still holds the tag of its previous message.
  std::uint8_t tag[kTagSize];
  std::copy(ciphertextAndTag.end() - kTagSize, ciphertextAndTag.end(), tag);
  check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag));
  int length = 0;
  if (EVP_DecryptFinal_ex(ctx, out.data() + textSize, &length) != 1) {
    // Unauthenticated plaintext never leaves.
    OPENSSL_cleanse(out.data(), out.size());
    throw CryptoError(CryptoError::Code::authenticationFailure);
  }
  return out;
}

}  // namespace vantorel::crypto::aes_gcm
