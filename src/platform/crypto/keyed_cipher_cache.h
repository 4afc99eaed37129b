#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel::crypto {

// Cipher contexts whose key schedule is set once and reused, one set per thread. Expanding the
// key and preparing GCM's hash key cost a small record's seal more than the cipher itself;
// a reused context only takes a new IV. Internal to the AES wrappers.
namespace keyed_cipher_cache {

enum class Direction { decrypt = 0, encrypt = 1 };

// How many keyed contexts one thread keeps; the least recently used one is dropped beyond.
inline constexpr std::size_t kContextsPerThread = 8;
inline constexpr std::size_t kMaxKeySize = 32;

// A context of this thread for `cipher`, `key` and `direction`, re-initialised with `iv` and
// ready for updates. It stays this caller's until the thread's next call here, so a caller
// finishes its message before calling again. The key must suit the cipher (checked by the
// caller) and be at most kMaxKeySize bytes. Throws CryptoError (internalFailure).
EVP_CIPHER_CTX* contextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction,
                           std::span<const std::uint8_t> iv);

// Drops this thread's contexts (key bytes wiped, schedules freed). For tests and for a thread
// that is done with its keys.
void clearThisThread();
// How many keyed contexts this thread holds. For tests.
std::size_t sizeOfThisThread();

}  // namespace keyed_cipher_cache

}  // namespace vantorel::crypto
