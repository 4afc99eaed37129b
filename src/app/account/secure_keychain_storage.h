#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/backend/auth_storage.h"
#include "platform/keychain/keychain.h"

namespace vantorel::app {

// A failed keychain call of the session storage, with the keychain's status in the numbering
// of sync_core::osStatus.
class SecureKeychainError : public std::runtime_error {
 public:
  explicit SecureKeychainError(std::int32_t status);
  std::int32_t status() const { return status_; }

 private:
  std::int32_t status_;
};

// The hosted-backend session in the keychain: one generic-password item per storage key under
// one fixed service, readable only on this machine. A store replaces the item in one step, so a
// failed store keeps the session that was there.
class SecureKeychainStorage final : public backend::AuthLocalStorage {
 public:
  static constexpr const char* kService = "com.zq.vantorel.auth-session";

  explicit SecureKeychainStorage(std::shared_ptr<keychain::Keychain> keychain = keychain::systemKeychain(),
                                 std::string service = kService);

  void store(const std::string& key, const SecretBytes& value) override;
  std::optional<SecretBytes> retrieve(const std::string& key) override;
  void remove(const std::string& key) override;

 private:
  std::shared_ptr<keychain::Keychain> keychain_;
  std::string service_;
};

}  // namespace vantorel::app
