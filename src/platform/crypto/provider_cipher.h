#pragma once

#include <openssl/core_dispatch.h>
#include <openssl/types.h>

#include <atomic>

#include "platform/crypto/keyed_cipher_cache.h"

namespace vantorel::crypto {

// A cipher fetched once for the process with its provider's own entry points, which the AES
// wrappers call on the thread's keyed provider contexts instead of going through EVP (whose
// per-message init looks the IV length up by name and whose updates dispatch through the
// provider's block buffering). Internal to the AES wrappers.
namespace provider_cipher {

struct Cipher {
  const EVP_CIPHER* cipher = nullptr;
  keyed_cipher_cache::ProviderCipher ops;
  OSSL_FUNC_cipher_update_fn* update = nullptr;
  OSSL_FUNC_cipher_final_fn* final = nullptr;
  OSSL_FUNC_cipher_cipher_fn* cipherBlocks = nullptr;  // whole blocks, no buffering or padding
  OSSL_FUNC_cipher_get_ctx_params_fn* getParams = nullptr;
  OSSL_FUNC_cipher_set_ctx_params_fn* setParams = nullptr;
};

// `name` fetched, or `fallback` when the provider configuration has no such cipher (then no
// entry points). Entry points the provider does not give stay null.
Cipher fetch(const char* name, const EVP_CIPHER* fallback);

// Whether the wrappers may use the entry points (when all they need were found). Off, they take
// their EVP path, which a provider that does not describe its cipher gets. For tests that hold
// both paths to the same bytes.
void setEntryPointsEnabled(bool enabled) noexcept;

namespace detail {
// Read inline on every message and step, so that the switches cost a small seal one load each
// rather than a call into this library and a thread-local look-up.
extern std::atomic<bool> entryPointsOn;
extern std::atomic<bool> anyFailureArmed;
bool injectedFailureHere() noexcept;
}  // namespace detail

inline bool entryPointsEnabled() noexcept { return detail::entryPointsOn.load(std::memory_order_relaxed); }

// The step of an AES message (an entry-point or EVP call that can fail) after the next `steps`
// of this thread reports failure, once, after the step itself ran: for tests of what a failure
// part-way leaves behind. A negative count disarms it.
void failThisThreadsStepAfter(int steps) noexcept;
// Whether the step just run is the one to fail; counts it. For the AES wrappers.
inline bool injectedFailure() noexcept {
  return detail::anyFailureArmed.load(std::memory_order_relaxed) && detail::injectedFailureHere();
}

}  // namespace provider_cipher

}  // namespace vantorel::crypto
