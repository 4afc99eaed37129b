#include "platform/crypto/random.h"

#include <openssl/rand.h>
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/symmetric_key.h"

namespace vantorel::crypto {

std::int32_t fillRandomBytes(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const std::size_t chunk = std::min<std::size_t>(buffer.size() - done, INT_MAX);
    if (RAND_bytes(buffer.data() + done, static_cast<int>(chunk)) != 1) return -1;
    done += chunk;
  }
  return 0;
}

void randomBytesOrThrow(std::span<std::uint8_t> buffer) {
  if (fillRandomBytes(buffer) != 0) throw CryptoError(CryptoError::Code::randomFailed);
}

namespace {

constexpr std::size_t kNoncePageBytes = 4096;

// One thread's page: the count of unused bytes lives in the page itself, so the wipe a forked
// child sees empties the pool as well.
struct NoncePage {
  std::uint32_t left;
  std::uint8_t bytes[kNoncePageBytes - sizeof(std::uint32_t)];
};
static_assert(sizeof(NoncePage) == kNoncePageBytes);

class NoncePool {
 public:
  NoncePool() {
    void* mapped = ::mmap(nullptr, kNoncePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    if (::madvise(mapped, kNoncePageBytes, MADV_WIPEONFORK) != 0) {
      ::munmap(mapped, kNoncePageBytes);
      return;
    }
    page_ = static_cast<NoncePage*>(mapped);
  }
  ~NoncePool() {
    if (page_) ::munmap(page_, kNoncePageBytes);
    page_ = nullptr;  // a late caller during exit draws afresh
  }
  NoncePool(const NoncePool&) = delete;
  NoncePool& operator=(const NoncePool&) = delete;

  void take(std::span<std::uint8_t> out) {
    if (!page_ || out.size() > sizeof page_->bytes) {
      randomBytesOrThrow(out);
      return;
    }
    if (page_->left < out.size()) {
      randomBytesOrThrow(page_->bytes);
      page_->left = sizeof page_->bytes;
    }
    std::uint8_t* from = page_->bytes + (sizeof page_->bytes - page_->left);
    std::memcpy(out.data(), from, out.size());
    std::memset(from, 0, out.size());  // handed out once
    page_->left -= static_cast<std::uint32_t>(out.size());
  }

 private:
  NoncePage* page_ = nullptr;
};

}  // namespace

void nonceBytesOrThrow(std::span<std::uint8_t> buffer) {
  thread_local NoncePool pool;
  pool.take(buffer);
}

SymmetricKey SymmetricKey::random(std::size_t bits) {
  SecretBytes bytes = SecretBytes::zeroed(bits / 8);
  randomBytesOrThrow(bytes.mutableBytes());
  return SymmetricKey(std::move(bytes));
}

}  // namespace vantorel::crypto
