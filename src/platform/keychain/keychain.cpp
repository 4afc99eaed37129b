#include "platform/keychain/keychain.h"

#include <cstring>

namespace vantorel::keychain {

Keychain::~Keychain() = default;

const char* toString(Status status) {
  switch (status) {
    case Status::success: return "success";
    case Status::itemNotFound: return "item not found";
    case Status::duplicateItem: return "duplicate item";
    case Status::unavailable: return "keychain unavailable";
    case Status::locked: return "keychain locked";
    case Status::failed: return "keychain failure";
  }
  return "keychain failure";
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    // The old bytes go first: the copy may reuse this buffer only in part, or free it.
    wipe();
    bytes_ = other.bytes_;
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

void SecretBytes::wipe() noexcept {
  // The whole capacity: a shorter string may still hold an older, longer secret's tail.
  if (bytes_.capacity() > 0) {
    volatile char* p = bytes_.data();
    for (std::size_t i = 0; i < bytes_.capacity(); ++i) p[i] = 0;
  }
  bytes_.clear();
}

}  // namespace vantorel::keychain
