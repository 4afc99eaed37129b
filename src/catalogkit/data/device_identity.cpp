#include "catalogkit/data/device_identity.h"

#include <mutex>

#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

namespace {

struct State {
  std::mutex mutex;
  // --- The following fields are protected by mutex
  std::optional<std::string> cached;
  std::shared_ptr<keychain::Keychain> keychain;  // null: the system keychain, taken on first use
};

State& state() {
  static State s;
  return s;
}

const keychain::ItemKey& itemKey() {
  static const keychain::ItemKey key{DeviceIdentity::kService, DeviceIdentity::kAccount};
  return key;
}

// Requires state().mutex.
keychain::Keychain& keychainLocked() {
  State& s = state();
  if (!s.keychain) s.keychain = keychain::systemKeychain();
  return *s.keychain;
}

DeviceIdentity::Stored readStoredLocked() {
  keychain::ReadResult read = keychainLocked().read(itemKey());
  if (read.status == keychain::Status::itemNotFound) return {DeviceIdentity::Stored::Kind::missing, {}};
  if (read.status != keychain::Status::success || !read.data ||
      !text::isValidUtf8(read.data->view()))
    return {DeviceIdentity::Stored::Kind::failed, {}};
  return {DeviceIdentity::Stored::Kind::found, std::string(read.data->view())};
}

bool storeLocked(const std::string& identifier) {
  keychain::Keychain& kc = keychainLocked();
  kc.remove(itemKey());
  return kc.add(itemKey(), keychain::SecretBytes(identifier),
                keychain::Accessibility::afterFirstUnlockThisDeviceOnly) == keychain::Status::success;
}

}  // namespace

std::optional<std::string> DeviceIdentity::current() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.cached) return s.cached;
  Stored stored = readStoredLocked();
  switch (stored.kind) {
    case Stored::Kind::found:
      s.cached = stored.text;
      return s.cached;
    case Stored::Kind::missing: {
      std::string identifier = Uuid::random().toLowerString();
      if (!storeLocked(identifier)) return std::nullopt;
      s.cached = identifier;
      return s.cached;
    }
    case Stored::Kind::failed:
      return std::nullopt;
  }
  return std::nullopt;
}

DeviceIdentity::Stored DeviceIdentity::readStored() {
  std::lock_guard lock(state().mutex);
  return readStoredLocked();
}

bool DeviceIdentity::store(const std::string& identifier) {
  std::lock_guard lock(state().mutex);
  return storeLocked(identifier);
}

void DeviceIdentity::useKeychain(std::shared_ptr<keychain::Keychain> keychain) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.keychain = std::move(keychain);
  s.cached.reset();
}

}  // namespace vantorel::catalogkit
