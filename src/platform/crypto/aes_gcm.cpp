#include "platform/crypto/aes_gcm.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/crypto/provider_cipher.h"
#include "platform/crypto/random.h"

namespace vantorel::crypto::aes_gcm {

namespace {

// One GCM cipher: fetched once and kept for the process (behind EVP_aes_*_gcm() every init
// looks the algorithm up by name again), with its provider's own entry points where the
// provider gives them all. EVP's per-message init asks the provider for the IV length by name
// and its tag control goes through parameters again; called directly, the provider takes the
// known length and the tag parameter is built once per message here.
struct GcmCipher {
  provider_cipher::Cipher p;
  bool direct = false;
};

GcmCipher makeCipher(const char* name, const EVP_CIPHER* fallback) {
  GcmCipher c{provider_cipher::fetch(name, fallback)};
  const auto& ops = c.p.ops;
  c.direct = ops.newContext && ops.freeContext && ops.encryptInit && ops.decryptInit && c.p.update && c.p.final &&
             c.p.getParams && c.p.setParams;
  return c;
}

bool direct(const GcmCipher& c) { return c.direct && provider_cipher::entryPointsEnabled(); }

struct GcmCiphers {
  GcmCipher aes128, aes192, aes256;
};

const GcmCiphers& gcmCiphers() {
  static const GcmCiphers ciphers{makeCipher("AES-128-GCM", EVP_aes_128_gcm()),
                                  makeCipher("AES-192-GCM", EVP_aes_192_gcm()),
                                  makeCipher("AES-256-GCM", EVP_aes_256_gcm())};
  return ciphers;
}

const GcmCipher& cipherFor(const SymmetricKey& key) {
  switch (key.size()) {
    case 16: return gcmCiphers().aes128;
    case 24: return gcmCiphers().aes192;
    case 32: return gcmCiphers().aes256;
    default: throw CryptoError(CryptoError::Code::incorrectKeySize);
  }
}

void check(int rc) {
  if (rc != 1 || provider_cipher::injectedFailure()) throw CryptoError(CryptoError::Code::internalFailure);
}

void checkSizes(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad) {
  if (nonce.size() != kNonceSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  if (aad.size() > INT_MAX) throw CryptoError(CryptoError::Code::incorrectParameterSize);
}

// A message through the provider's entry points on this thread's context for the key. Any
// failed step drops the context, whose state is then unknown.
class DirectMessage {
 public:
  DirectMessage(const GcmCipher& c, const SymmetricKey& key, keyed_cipher_cache::Direction direction,
                std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad)
      : c_(c.p), ctx_(keyed_cipher_cache::providerContextFor(c_.cipher, c_.ops, key.bytes(), direction)) {
    const auto init = direction == keyed_cipher_cache::Direction::encrypt ? c_.ops.encryptInit : c_.ops.decryptInit;
    ensure(init(ctx_, nullptr, 0, nonce.data(), nonce.size(), nullptr));
    if (!aad.empty()) {
      std::size_t length = 0;
      ensure(c_.update(ctx_, nullptr, &length, aad.size(), aad.data(), aad.size()));
    }
  }

  void run(std::span<const std::uint8_t> in, std::uint8_t* out) {
    std::size_t done = 0;
    while (done < in.size()) {
      const std::size_t chunk = std::min<std::size_t>(in.size() - done, 1 << 30);
      std::size_t length = 0;
      ensure(c_.update(ctx_, out + done, &length, chunk, in.data() + done, chunk));
      done += chunk;
    }
  }

  void finishSeal(std::uint8_t* tag) {
    std::size_t length = 0;
    std::uint8_t none[1];  // GCM's final writes nothing
    ensure(c_.final(ctx_, none, &length, 0));
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, kTagSize),
                           OSSL_PARAM_construct_end()};
    ensure(c_.getParams(ctx_, params));
  }

  // Whether the tag authenticates the message.
  bool finishOpen(const std::uint8_t* tag) {
    std::uint8_t copy[kTagSize];
    std::memcpy(copy, tag, kTagSize);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, copy, kTagSize),
                           OSSL_PARAM_construct_end()};
    ensure(c_.setParams(ctx_, params));
    std::size_t length = 0;
    std::uint8_t none[1];
    return c_.final(ctx_, none, &length, 0) == 1;
  }

 private:
  void ensure(int rc) {
    if (rc == 1 && !provider_cipher::injectedFailure()) return;
    keyed_cipher_cache::discardProviderContext(ctx_);
    throw CryptoError(CryptoError::Code::internalFailure);
  }

  const provider_cipher::Cipher& c_;
  void* ctx_;
};

// This thread's context keyed with `key`, started on `nonce` with `aad` absorbed. The context
// is reused by the thread's next call, so the caller finishes with it first.
EVP_CIPHER_CTX* start(const GcmCipher& c, const SymmetricKey& key, std::span<const std::uint8_t> nonce,
                      keyed_cipher_cache::Direction direction, std::span<const std::uint8_t> aad) {
  EVP_CIPHER_CTX* ctx = keyed_cipher_cache::contextFor(c.p.cipher, key.bytes(), direction, nonce);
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

// Whether the tag authenticates the message, whose plaintext is written to `out` either way.
bool openInto(const GcmCipher& c, const SymmetricKey& key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> ciphertextAndTag, std::span<const std::uint8_t> aad, std::uint8_t* out) {
  const std::size_t textSize = ciphertextAndTag.size() - kTagSize;
  if (direct(c)) {
    DirectMessage message(c, key, keyed_cipher_cache::Direction::decrypt, nonce, aad);
    message.run(ciphertextAndTag.first(textSize), out);
    return message.finishOpen(ciphertextAndTag.data() + textSize);
  }
  EVP_CIPHER_CTX* ctx = start(c, key, nonce, keyed_cipher_cache::Direction::decrypt, aad);
  update(ctx, ciphertextAndTag.first(textSize), out);
  // Set on every open: a reused context still holds the tag of its previous message.
  std::uint8_t tag[kTagSize];
  std::copy(ciphertextAndTag.end() - kTagSize, ciphertextAndTag.end(), tag);
  check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag));
  int length = 0;
  return EVP_DecryptFinal_ex(ctx, out + textSize, &length) == 1;
}

}  // namespace

std::vector<std::uint8_t> sealWithNonce(const SymmetricKey& key, std::span<const std::uint8_t> nonce,
                                        std::span<const std::uint8_t> plaintext,
                                        std::span<const std::uint8_t> aad) {
  const GcmCipher& c = cipherFor(key);
  checkSizes(nonce, aad);
  std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
  if (direct(c)) {
    DirectMessage message(c, key, keyed_cipher_cache::Direction::encrypt, nonce, aad);
    message.run(plaintext, out.data());
    message.finishSeal(out.data() + plaintext.size());
    return out;
  }
  EVP_CIPHER_CTX* ctx = start(c, key, nonce, keyed_cipher_cache::Direction::encrypt, aad);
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
  const GcmCipher& c = cipherFor(key);
  if (ciphertextAndTag.size() < kTagSize) throw CryptoError(CryptoError::Code::incorrectParameterSize);
  checkSizes(nonce, aad);
  const std::size_t textSize = ciphertextAndTag.size() - kTagSize;
  std::vector<std::uint8_t> out(textSize);
  // Plaintext written before a failure (internal or of the tag) is unauthenticated: it never
  // leaves, nor stays in freed memory.
  try {
    if (!openInto(c, key, nonce, ciphertextAndTag, aad, out.data())) {
      throw CryptoError(CryptoError::Code::authenticationFailure);
    }
  } catch (...) {
    OPENSSL_cleanse(out.data(), out.size());
    throw;
  }
  return out;
}

}  // namespace vantorel::crypto::aes_gcm
