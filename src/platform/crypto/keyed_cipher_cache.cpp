#include "platform/crypto/keyed_cipher_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cassert>
#include <cstring>

#include "platform/crypto/crypto_error.h"

namespace vantorel::crypto::keyed_cipher_cache {

namespace {

struct Entry {
  EVP_CIPHER_CTX* ctx = nullptr;
  const EVP_CIPHER* cipher = nullptr;
  Direction direction = Direction::encrypt;
  std::size_t keySize = 0;
  std::uint8_t key[kMaxKeySize] = {};

  bool holds(const EVP_CIPHER* c, std::span<const std::uint8_t> k, Direction d) const {
    return ctx && cipher == c && direction == d && keySize == k.size() &&
           CRYPTO_memcmp(key, k.data(), k.size()) == 0;
  }

  // The provider wipes the key schedule when the context is freed; the copy kept for matching
  // is wiped here.
  void drop() noexcept {
    EVP_CIPHER_CTX_free(ctx);
    ctx = nullptr;
    cipher = nullptr;
    keySize = 0;
    OPENSSL_cleanse(key, sizeof key);
  }
};

// Entries stay in their slots (key bytes are never copied between them); `order_` lists the
// slots by use, the most recent first, so a thread sealing under one key finds it at the first
// comparison.
class ThreadCache {
 public:
  ThreadCache() {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint8_t>(i);
  }
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;
  ~ThreadCache() { clear(); }

  EVP_CIPHER_CTX* contextFor(const EVP_CIPHER* cipher, std::span<const std::uint8_t> key, Direction direction,
                             std::span<const std::uint8_t> iv) {
    assert(key.size() <= kMaxKeySize);
    const int enc = direction == Direction::encrypt ? 1 : 0;
    for (std::size_t rank = 0; rank < order_.size(); ++rank) {
      Entry& e = entries_[order_[rank]];
      if (!e.holds(cipher, key, direction)) continue;
      moveToFront(rank);
      // Only the IV is new: the key schedule (and GCM's hash key) stays.
      if (EVP_CipherInit_ex(e.ctx, nullptr, nullptr, nullptr, iv.data(), enc) != 1) {
        e.drop();
        throw CryptoError(CryptoError::Code::internalFailure);
      }
      return e.ctx;
    }
    // A miss takes the least recently used slot (or an empty one) and keys it.
    const std::size_t last = order_.size() - 1;
    Entry& slot = entries_[order_[last]];
    slot.drop();
    slot.ctx = EVP_CIPHER_CTX_new();
    if (!slot.ctx || EVP_CipherInit_ex(slot.ctx, cipher, nullptr, key.data(), iv.data(), enc) != 1) {
      slot.drop();
      throw CryptoError(CryptoError::Code::internalFailure);
    }
    slot.cipher = cipher;
    slot.direction = direction;
    slot.keySize = key.size();
    std::memcpy(slot.key, key.data(), key.size());
    moveToFront(last);
    return slot.ctx;
  }

  void clear() noexcept {
    for (Entry& e : entries_) e.drop();
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Entry& e : entries_) n += e.ctx ? 1 : 0;
    return n;
  }

 private:
  void moveToFront(std::size_t rank) {
    const std::uint8_t slot = order_[rank];
    for (; rank > 0; --rank) order_[rank] = order_[rank - 1];
    order_[0] = slot;
  }

  std::array<Entry, kContextsPerThread> entries_;
  std::array<std::uint8_t, kContextsPerThread> order_{};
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

void clearThisThread() { thisThread().clear(); }

std::size_t sizeOfThisThread() { return thisThread().size(); }

}  // namespace vantorel::crypto::keyed_cipher_cache
