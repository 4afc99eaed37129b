/*
 * Stores session data as keychain items addressed by the fixed service and the caller's key.
 * Keychain failures are thrown as SecureKeychainError, while a missing item is an ordinary result
 * when reading or removing.
 */
#include "app/account/secure_keychain_storage.h"

#include "sync_core/crypto/keychain_key_store.h"

namespace vantorel::app {

SecureKeychainError::SecureKeychainError(std::int32_t status)
    : std::runtime_error("The operation couldn't be completed. (keychain status " +
                         std::to_string(status) + ")"),
      status_(status) {}

SecureKeychainStorage::SecureKeychainStorage(std::shared_ptr<keychain::Keychain> keychain,
                                             std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

// The accessibility class ties the item to this device and to its unlocked state, so it must be
// passed with each replacement.
void SecureKeychainStorage::store(const std::string& key, const SecretBytes& value) {
  const keychain::Status status =
      keychain_->replace({service_, key}, value, keychain::Accessibility::whenUnlockedThisDeviceOnly);
  if (status != keychain::Status::success) throw SecureKeychainError(sync_core::osStatus(status));
}

std::optional<SecretBytes> SecureKeychainStorage::retrieve(const std::string& key) {
  keychain::ReadResult read = keychain_->read({service_, key});
  // Tested before the general failure, so that having no stored session gives none instead of an
  // exception.
  if (read.status == keychain::Status::itemNotFound) return std::nullopt;
  if (read.status != keychain::Status::success) throw SecureKeychainError(sync_core::osStatus(read.status));
  return std::move(read.data);
}

void SecureKeychainStorage::remove(const std::string& key) {
  const keychain::Status status = keychain_->remove({service_, key});
  // Removing an absent item counts as done, so a repeated removal doesn't throw.
  if (status != keychain::Status::success && status != keychain::Status::itemNotFound) {
    throw SecureKeychainError(sync_core::osStatus(status));
  }
}

}  // namespace vantorel::app
