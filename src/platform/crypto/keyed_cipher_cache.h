#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel::crypto {

// Cipher contexts whose key schedule is set once and reused, one set per thread. Expanding the
// key and preparing GCM's hash key cost a small record's seal more than the cipher itself;
// a reused context only takes a new IV. Internal to the AES wrappers, except clearAllThreads,
// which ends a session's keys.
namespace keyed_cipher_cache {

enum class Direction { decrypt = 0, encrypt = 1 };

// How many keyed contexts one thread keeps; the least recently used one is dropped beyond.
inline constexpr std::size_t kContextsPerThread = 8;
inline constexpr std::size_t kMaxKeySize = 32;
inline constexpr std::size_t kChainSize = 16;
inline constexpr std::size_t kScheduleSize = 352;  // AES-128's encryption and decryption round keys

// A context of this thread for `cipher`, `key` and `direction`, re-initialised with `iv` and
// ready for updates. It stays this caller's until the thread's next call here, so a caller
// finishes its message before calling again. The key must suit the cipher (checked by the
// caller) and be at most kMaxKeySize bytes. Throws CryptoError (internalFailure).
EVP_CIPHER_CTX* contextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction,
                           std::span<const std::uint8_t> iv);

// A block-mode context of this thread that is keyed once, with padding off, and never
// re-initialised: the caller starts each message from the chaining value the context ends on
// and keeps `chain` equal to it (the last ciphertext block the context took or made; zeros when
// just keyed). Same lifetime and key rules as contextFor. Throws CryptoError (internalFailure).
struct Chained {
  EVP_CIPHER_CTX* ctx;
  std::uint8_t* chain;  // kChainSize bytes
};
Chained chainedContextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction);

// A cipher's own entry points in its provider, for contexts made and keyed without EVP (whose
// per-message init looks the IV length up by name, which costs a 4 KiB message a tenth of its
// time). `encryptInit` and `decryptInit` have the provider's cipher-init signature.
struct ProviderCipher {
  using Init = int (*)(void* ctx, const unsigned char* key, std::size_t keyLength, const unsigned char* iv,
                       std::size_t ivLength, const OSSL_PARAM params[]);
  void* providerContext = nullptr;
  void* (*newContext)(void* providerContext) = nullptr;
  void (*freeContext)(void* ctx) = nullptr;
  Init encryptInit = nullptr;
  Init decryptInit = nullptr;
};

// A provider context of this thread for `cipher`, `key` and `direction`, keyed (no IV yet)
// through `ops`, which stay valid for the process. Same lifetime and key rules as contextFor.
// Throws CryptoError (internalFailure).
void* providerContextFor(const EVP_CIPHER* cipher, const ProviderCipher& ops, std::span<const std::uint8_t> key,
                         Direction direction);

// Round keys this thread expanded from `key` with `expand` (called on a miss to fill
// kScheduleSize bytes, 16-byte aligned), for ciphers whose rounds are run here rather than by
// OpenSSL. Kept, dropped and wiped as the contexts are; same lifetime and key rules as contextFor.
using Expand = void (*)(const std::uint8_t* key, std::uint8_t* schedule);
const std::uint8_t* scheduleFor(Expand expand, std::span<const std::uint8_t> key);

// Drops this thread's context `ctx` (one whose state a failed update left unknown).
void discard(EVP_CIPHER_CTX* ctx) noexcept;
void discardProviderContext(void* ctx) noexcept;

// Drops this thread's contexts (key bytes wiped, schedules freed). For tests and for a thread
// that is done with its keys.
void clearThisThread();
// Drops every thread's contexts: this thread's at once, each other thread's at its next call
// here (a context keyed before is never used after) or at its exit. For sign-out.
void clearAllThreads();
// How many keyed contexts this thread holds. For tests.
std::size_t sizeOfThisThread();
// How many non-zero bytes this thread's key copies and round keys hold, the slots of dropped
// contexts included.
// For tests of the wipe.
std::size_t keyBytesHeldByThisThread();

}  // namespace keyed_cipher_cache

}  // namespace vantorel::crypto
