#pragma once

// Engines of several accounts over one in-memory store.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "in_memory_collection_store.h"
#include "key_error_of.h"
#include "sync_core/collections/collection_key_engine.h"

namespace vantorel::sync_core::testing {

inline crypto::SymmetricKey masterKeyOf(std::uint8_t seed) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return crypto::SymmetricKey(raw);
}

// Lower-case user ids of four accounts, each with its own master key.
inline const std::string kOwner = "0a000000-0000-4000-8000-00000000000a";
inline const std::string kUserB = "0b000000-0000-4000-8000-00000000000b";
inline const std::string kUserC = "0c000000-0000-4000-8000-00000000000c";
inline const std::string kUserD = "0d000000-0000-4000-8000-00000000000d";

inline std::uint8_t seedOf(const std::string& user) { return static_cast<std::uint8_t>(user[1]); }

class EngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemoryCollectionStore> store_ = InMemoryCollectionStore::create();

  // A new engine (a new device) of `user` with that account's master key.
  std::unique_ptr<CollectionKeyEngine> engine(const std::string& user) {
    return engineWith(user, masterKeyOf(seedOf(user)));
  }
  std::unique_ptr<CollectionKeyEngine> engineWith(const std::string& user, crypto::SymmetricKey master) {
    return std::make_unique<CollectionKeyEngine>(store_->account(user), std::move(master), user);
  }
  ClipKeyService serviceOf(const std::string& user) const {
    return ClipKeyService(masterKeyOf(seedOf(user)));
  }
  std::vector<std::string> calls(const std::string& user) const { return store_->calls(user); }
};

}  // namespace vantorel::sync_core::testing
