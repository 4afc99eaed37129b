#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/keychain/keychain.h"

namespace vantorel::catalogkit {

// This installation's stable identifier: a random UUID in lower-case text, kept in the keychain
// (service "com.zq.vantorel.device", account "deviceId") and cached in memory once read or
// stored. Process-wide; every call is serialised by one lock held across the keychain work, so
// concurrent first calls never create two identifiers. Do not call it while holding a lock the
// keychain path could need.
class DeviceIdentity {
 public:
  DeviceIdentity() = delete;

  static constexpr const char* kService = "com.zq.vantorel.device";
  static constexpr const char* kAccount = "deviceId";

  struct Stored {
    enum class Kind { found, missing, failed };
    Kind kind = Kind::failed;
    std::string text;  // the identifier when found
  };

  // The identifier, or none when the keychain cannot be read or written. Nothing is cached
  // after a failure, so the next call tries again; a stored identifier is never replaced here.
  static std::optional<std::string> current();

  // The stored item: found with its text, missing, or failed (any other keychain answer, or
  // bytes that are not UTF-8; such an item is left in place).
  static Stored readStored();

  // Deletes any stored item, then adds one with this identifier; true when the add succeeds.
  static bool store(const std::string& identifier);

  // The keychain the identity lives in: the system keychain unless replaced. Replacing it drops
  // the cached identifier, as a restart of the process would.
  static void useKeychain(std::shared_ptr<keychain::Keychain> keychain);
};

}  // namespace vantorel::catalogkit
