#include "platform/crypto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <argon2.h>

#include <climits>
#include <memory>

#include "platform/crypto/crypto_error.h"

namespace vantorel::crypto {

namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// OpenSSL's parameter builders take non-const pointers; they only read through them.
void* readOnly(std::span<const std::uint8_t> bytes) {
  static std::uint8_t empty = 0;
  return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

SecretBytes hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial,
                       std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info,
                       std::size_t length) {
  if (length == 0 || length > 255 * 32) throw CryptoError(CryptoError::Code::derivationFailed);
  std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) throw CryptoError(CryptoError::Code::internalFailure);
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) throw CryptoError(CryptoError::Code::internalFailure);

  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readOnly(inputKeyMaterial),
                                                  inputKeyMaterial.size());
  // Without a salt HKDF extracts with an empty HMAC key, which is the same as 32 zero bytes.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readOnly(salt), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readOnly(info), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();

  SecretBytes out = SecretBytes::zeroed(length);
  if (EVP_KDF_derive(ctx.get(), out.mutableBytes().data(), length, params) != 1) {
    throw CryptoError(CryptoError::Code::derivationFailed);
  }
  return out;
}

std::int32_t pbkdf2HmacSha256(std::span<const std::uint8_t> password,
                              std::span<const std::uint8_t> salt, std::uint32_t iterations,
                              std::span<std::uint8_t> out) {
  // OpenSSL counts iterations in an int: larger counts are refused rather than cut short.
  if (iterations == 0 || iterations > INT_MAX || out.empty() || out.size() > INT_MAX || password.size() > INT_MAX ||
      salt.size() > INT_MAX) {
    return kPbkdf2ParameterError;
  }
  const int ok = PKCS5_PBKDF2_HMAC(
      reinterpret_cast<const char*>(readOnly(password)), static_cast<int>(password.size()),
      static_cast<const unsigned char*>(readOnly(salt)), static_cast<int>(salt.size()),
      static_cast<int>(iterations), EVP_sha256(),
      static_cast<int>(out.size()), out.data());
  return ok == 1 ? 0 : kPbkdf2ParameterError;
}

std::int32_t argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                      std::uint32_t passes, std::uint32_t memoryKiB, std::uint32_t lanes,
                      std::span<std::uint8_t> out) {
  if (out.empty()) return ARGON2_OUTPUT_TOO_SHORT;
  return argon2id_hash_raw(passes, memoryKiB, lanes, readOnly(password), password.size(), readOnly(salt), salt.size(),
                           out.data(), out.size());
}

}  // namespace vantorel::crypto
