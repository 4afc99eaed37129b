#include "platform/crypto/keyed_cipher_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cstring>

#include "platform/crypto/crypto_error.h"

namespace vantorel::crypto::keyed_cipher_cache {

namespace {

// Raised by clearAllThreads; a thread's cache that saw an older value drops everything before
// its next use. One load per message: a lock per cache would cost a small record measurably.
std::atomic<std::uint64_t> clearGeneration{0};

// How an entry's context is driven: EVP re-initialised per message, EVP chaining on, the
// provider's own entry points, or no context but round keys expanded here.
enum class Kind { initialised, chained, provider, schedule };

struct Entry {
  EVP_CIPHER_CTX* ctx = nullptr;     // initialised and chained
  void* providerCtx = nullptr;       // provider
  void (*freeProviderCtx)(void*) = nullptr;
  Expand expand = nullptr;           // schedule
  const EVP_CIPHER* cipher = nullptr;
  Direction direction = Direction::encrypt;
  Kind kind = Kind::initialised;
  std::size_t keySize = 0;
  std::uint8_t key[kMaxKeySize] = {};
  std::uint8_t chain[kChainSize] = {};
  alignas(16) std::uint8_t schedule[kScheduleSize] = {};

  bool live() const { return ctx != nullptr || providerCtx != nullptr || expand != nullptr; }

  bool holds(const EVP_CIPHER* c, Expand x, std::span<const std::uint8_t> k, Direction d, Kind kd) const {
    return live() && cipher == c && expand == x && direction == d && kind == kd && keySize == k.size() &&
           CRYPTO_memcmp(key, k.data(), k.size()) == 0;
  }

  // The provider wipes the key schedule when the context is freed; the copy kept for matching
  // is wiped here.
  void drop() noexcept {
    EVP_CIPHER_CTX_free(ctx);
    ctx = nullptr;
    if (providerCtx) freeProviderCtx(providerCtx);
    providerCtx = nullptr;
    freeProviderCtx = nullptr;
    OPENSSL_cleanse(schedule, sizeof schedule);
    expand = nullptr;
    cipher = nullptr;
    kind = Kind::initialised;
    keySize = 0;
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(chain, sizeof chain);
  }
};

// Entries stay in their slots (key bytes are never copied between them); `order_` lists the
// slots by use, the most recent first, so a thread sealing under one key finds it at the first
// comparison.
class ThreadCache {
 public:
  ThreadCache() : generation_(clearGeneration.load(std::memory_order_acquire)) {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint8_t>(i);
  }
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;
  ~ThreadCache() { clear(); }

  EVP_CIPHER_CTX* contextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction,
                             std::span<const std::uint8_t> iv) {
    const int enc = direction == Direction::encrypt ? 1 : 0;
    if (Entry* e = find(cipher, key, direction, Kind::initialised)) {
      // Only the IV is new: the key schedule (and GCM's hash key) stays.
      if (EVP_CipherInit_ex(e->ctx, nullptr, nullptr, nullptr, iv.data(), enc) != 1) {
        e->drop();
        throw CryptoError(CryptoError::Code::internalFailure);
      }
      return e->ctx;
    }
    Entry& slot = freshSlot();
    slot.ctx = EVP_CIPHER_CTX_new();
    if (!slot.ctx || EVP_CipherInit_ex(slot.ctx, cipher, nullptr, key.data(), iv.data(), enc) != 1) {
      slot.drop();
      throw CryptoError(CryptoError::Code::internalFailure);
    }
    keep(slot, cipher, key, direction, Kind::initialised);
    return slot.ctx;
  }

  void* providerContextFor(const EVP_CIPHER* cipher, const ProviderCipher& ops, std::span<const std::uint8_t> key,
                           Direction direction) {
    if (Entry* e = find(cipher, key, direction, Kind::provider)) return e->providerCtx;
    Entry& slot = freshSlot();
    slot.providerCtx = ops.newContext(ops.providerContext);
    if (!slot.providerCtx) throw CryptoError(CryptoError::Code::internalFailure);
    slot.freeProviderCtx = ops.freeContext;
    const ProviderCipher::Init init = direction == Direction::encrypt ? ops.encryptInit : ops.decryptInit;
    if (init(slot.providerCtx, key.data(), key.size(), nullptr, 0, nullptr) != 1) {
      slot.drop();
      throw CryptoError(CryptoError::Code::internalFailure);
    }
    keep(slot, cipher, key, direction, Kind::provider);
    return slot.providerCtx;
  }

  Chained chainedContextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction) {
    if (Entry* e = find(cipher, key, direction, Kind::chained)) return {e->ctx, e->chain};
    Entry& slot = freshSlot();
    slot.ctx = EVP_CIPHER_CTX_new();
    // Keyed under the zero IV, which `chain` then holds.
    const int enc = direction == Direction::encrypt ? 1 : 0;
    if (!slot.ctx || EVP_CipherInit_ex(slot.ctx, cipher, nullptr, key.data(), slot.chain, enc) != 1 ||
        EVP_CIPHER_CTX_set_padding(slot.ctx, 0) != 1) {
      slot.drop();
      throw CryptoError(CryptoError::Code::internalFailure);
    }
    keep(slot, cipher, key, direction, Kind::chained);
    return {slot.ctx, slot.chain};
  }

  const std::uint8_t* scheduleFor(Expand expand, std::span<const std::uint8_t> key) {
    if (Entry* e = find(nullptr, key, Direction::encrypt, Kind::schedule, expand)) return e->schedule;
    Entry& slot = freshSlot();
    expand(key.data(), slot.schedule);
    slot.expand = expand;
    keep(slot, nullptr, key, Direction::encrypt, Kind::schedule);
    return slot.schedule;
  }

  void discard(const void* ctx) noexcept {
    for (Entry& e : entries_) {
      if (e.live() && (e.ctx == ctx || e.providerCtx == ctx)) e.drop();
    }
  }

  void clear() noexcept {
    for (Entry& e : entries_) e.drop();
  }

  // Drops everything if another thread cleared all caches since this one last looked.
  void honourClear() noexcept {
    const std::uint64_t now = clearGeneration.load(std::memory_order_acquire);
    if (now == generation_) return;
    clear();
    generation_ = now;
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Entry& e : entries_) n += e.live() ? 1 : 0;
    return n;
  }

  std::size_t keyBytesHeld() const {
    std::size_t n = 0;
    for (const Entry& e : entries_) {
      for (std::uint8_t b : e.key) n += b != 0 ? 1 : 0;
      for (std::uint8_t b : e.schedule) n += b != 0 ? 1 : 0;
    }
    return n;
  }

 private:
  Entry* find(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction, Kind kind,
             Expand expand = nullptr) {
    assert(key.size() <= kMaxKeySize);
    honourClear();
    for (std::size_t rank = 0; rank < order_.size(); ++rank) {
      Entry& e = entries_[order_[rank]];
      if (!e.holds(cipher, expand, key, direction, kind)) continue;
      moveToFront(rank);
      return &e;
    }
    return nullptr;
  }

  // A miss takes the least recently used slot (or an empty one), emptied, for the caller to fill.
  Entry& freshSlot() {
    const std::size_t last = order_.size() - 1;
    Entry& slot = entries_[order_[last]];
    slot.drop();
    moveToFront(last);
    return slot;
  }

  static void keep(Entry& slot, const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction,
                   Kind kind) {
    slot.cipher = cipher;
    slot.direction = direction;
    slot.kind = kind;
    slot.keySize = key.size();
    std::memcpy(slot.key, key.data(), key.size());
  }

  void moveToFront(std::size_t rank) {
    const std::uint8_t slot = order_[rank];
    for (; rank > 0; --rank) order_[rank] = order_[rank - 1];
    order_[0] = slot;
  }

  std::array<Entry, kContextsPerThread> entries_;
  std::array<std::uint8_t, kContextsPerThread> order_{};
  std::uint64_t generation_;
};

ThreadCache& thisThread() {
  thread_local ThreadCache cache;
  return cache;
}

}  // namespace

EVP_CIPHER_CTX* contextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction,
                           std::span<const std::uint8_t> iv) {
  return thisThread().contextFor(cipher, key, direction, iv);
}

Chained chainedContextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction) {
  return thisThread().chainedContextFor(cipher, key, direction);
}

void* providerContextFor(const EVP_CIPHER* cipher, const ProviderCipher& ops, std::span<const std::uint8_t> key,
                         Direction direction) {
  return thisThread().providerContextFor(cipher, ops, key, direction);
}

const std::uint8_t* scheduleFor(Expand expand, std::span<const std::uint8_t> key) {
  return thisThread().scheduleFor(expand, key);
}

void discard(EVP_CIPHER_CTX* ctx) noexcept { thisThread().discard(ctx); }

void discardProviderContext(void* ctx) noexcept { thisThread().discard(ctx); }

void clearThisThread() { thisThread().clear(); }

void clearAllThreads() {
  clearGeneration.fetch_add(1, std::memory_order_acq_rel);
  thisThread().honourClear();
}

std::size_t sizeOfThisThread() {
  ThreadCache& cache = thisThread();
  cache.honourClear();
  return cache.size();
}

std::size_t keyBytesHeldByThisThread() {
  ThreadCache& cache = thisThread();
  cache.honourClear();
  return cache.keyBytesHeld();
}

}  // namespace vantorel::crypto::keyed_cipher_cache
