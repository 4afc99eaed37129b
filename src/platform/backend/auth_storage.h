#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/secret_bytes.h"

namespace vantorel::backend {

// Where the auth client keeps its session and pending sign-in flows, as bytes under keys of its
// own choosing. Implementations are thread-safe; failures are thrown and reach the client's
// caller.
class AuthLocalStorage {
 public:
  virtual ~AuthLocalStorage() = default;
  virtual void store(const std::string& key, const SecretBytes& value) = 0;
  // None when the key has no value.
  virtual std::optional<SecretBytes> retrieve(const std::string& key) = 0;
  // Removing a key without a value is no error.
  virtual void remove(const std::string& key) = 0;
};

// Storage in memory (tests; a client that should forget its session at exit).
class MemoryAuthStorage final : public AuthLocalStorage {
 public:
  void store(const std::string& key, const SecretBytes& value) override;
  std::optional<SecretBytes> retrieve(const std::string& key) override;
  void remove(const std::string& key) override;

 private:
  std::mutex mutex_;
  std::map<std::string, SecretBytes> values_;  // guarded by mutex_
};

}  // namespace vantorel::backend
