#include "platform/crypto/provider_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <atomic>
#include <string_view>

namespace vantorel::crypto::provider_cipher {

namespace {

thread_local int stepsBeforeFailure = -1;

bool namesInclude(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t colon = names.find(':');
    const std::string_view one = names.substr(0, colon);
    if (one.size() == name.size() && OPENSSL_strncasecmp(one.data(), name.data(), name.size()) == 0) return true;
    if (colon == std::string_view::npos) break;
    names.remove_prefix(colon + 1);
  }
  return false;
}

void findEntryPoints(Cipher& c, const char* name) {
  const OSSL_PROVIDER* provider = EVP_CIPHER_get0_provider(c.cipher);
  if (!provider) return;
  int noCache = 0;
  const OSSL_ALGORITHM* algorithms = OSSL_PROVIDER_query_operation(provider, OSSL_OP_CIPHER, &noCache);
  for (const OSSL_ALGORITHM* a = algorithms; a && a->algorithm_names; ++a) {
    if (!namesInclude(a->algorithm_names, name)) continue;
    for (const OSSL_DISPATCH* f = a->implementation; f->function_id != 0; ++f) {
      switch (f->function_id) {
        case OSSL_FUNC_CIPHER_NEWCTX: c.ops.newContext = OSSL_FUNC_cipher_newctx(f); break;
        case OSSL_FUNC_CIPHER_FREECTX: c.ops.freeContext = OSSL_FUNC_cipher_freectx(f); break;
        case OSSL_FUNC_CIPHER_ENCRYPT_INIT: c.ops.encryptInit = OSSL_FUNC_cipher_encrypt_init(f); break;
        case OSSL_FUNC_CIPHER_DECRYPT_INIT: c.ops.decryptInit = OSSL_FUNC_cipher_decrypt_init(f); break;
        case OSSL_FUNC_CIPHER_UPDATE: c.update = OSSL_FUNC_cipher_update(f); break;
        case OSSL_FUNC_CIPHER_FINAL: c.final = OSSL_FUNC_cipher_final(f); break;
        case OSSL_FUNC_CIPHER_CIPHER: c.cipherBlocks = OSSL_FUNC_cipher_cipher(f); break;
        case OSSL_FUNC_CIPHER_GET_CTX_PARAMS: c.getParams = OSSL_FUNC_cipher_get_ctx_params(f); break;
        case OSSL_FUNC_CIPHER_SET_CTX_PARAMS: c.setParams = OSSL_FUNC_cipher_set_ctx_params(f); break;
        default: break;
      }
    }
    break;
  }
  if (algorithms) OSSL_PROVIDER_unquery_operation(provider, OSSL_OP_CIPHER, algorithms);
  c.ops.providerContext = OSSL_PROVIDER_get0_provider_ctx(provider);
}

}  // namespace

Cipher fetch(const char* name, const EVP_CIPHER* fallback) {
  Cipher c;
  c.cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (!c.cipher) {
    c.cipher = fallback;  // a provider configuration without it: the implicit form
    return c;
  }
  findEntryPoints(c, name);
  return c;
}

void setEntryPointsEnabled(bool on) noexcept { detail::entryPointsOn.store(on, std::memory_order_relaxed); }

void failThisThreadsStepAfter(int steps) noexcept {
  stepsBeforeFailure = steps;
  if (steps >= 0) detail::anyFailureArmed.store(true, std::memory_order_relaxed);
}

namespace detail {

std::atomic<bool> entryPointsOn{true};
std::atomic<bool> anyFailureArmed{false};

bool injectedFailureHere() noexcept {
  if (stepsBeforeFailure < 0) return false;
  return stepsBeforeFailure-- == 0;
}

}  // namespace detail

}  // namespace vantorel::crypto::provider_cipher
