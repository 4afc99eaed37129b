/*
 * Keeps the values in a map under one mutex; retrieve() builds its result before the lock is
 * released, so a concurrent store() or remove() cannot disturb it.
 */
#include "platform/backend/auth_storage.h"

namespace vantorel::backend {

void MemoryAuthStorage::store(const std::string& key, const SecretBytes& value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
}

std::optional<SecretBytes> MemoryAuthStorage::retrieve(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryAuthStorage::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

}  // namespace vantorel::backend
