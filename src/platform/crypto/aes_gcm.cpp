#include "platform/crypto/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/random.h"

namespace vantorel::crypto::aes_gcm {

namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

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

Ctx start(const SymmetricKey& key, std::span<const std::uint8_t> nonce, bool encrypt,
          std::span<const std::uint8_t> aad) {
  const EVP_CIPHER* cipher = cipherFor(key);
  if (nonce.size() != kNonceSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  if (aad.size() > INT_MAX) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw CryptoError(CryptoError::Code::internalFailure);
  check(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.bytes().data(), nonce.data(),
                          encrypt ? 1 : 0));
  int length = 0;
  if (!aad.empty()) {
    check(EVP_CipherUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())));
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
  Ctx ctx = start(key, nonce, true, aad);
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  update(ctx.get(), plaintext, out.data());
  int length = 0;
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &length));
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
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
  Ctx ctx = start(key, nonce, false, aad);
  const std::size_t textSize = ciphertextAndTag.size() - kTagSize;
  std::vector<std::uint8_t> out(textSize);
  update(ctx.get(), ciphertextAndTag.first(textSize), out.data());
  std::uint8_t tag[kTagSize];
  std::copy(ciphertextAndTag.end() - kTagSize, ciphertextAndTag.end(), tag);
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag));
  int length = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + textSize, &length) != 1) {
    // Unauthenticated plaintext never leaves.
    OPENSSL_cleanse(out.data(), out.size());
    throw CryptoError(CryptoError::Code::authenticationFailure);
  }
  return out;
}

}  // namespace vantorel::crypto::aes_gcm
