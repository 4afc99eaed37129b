#pragma once

// The contract every CollectionKeyBackend keeps, as one suite of cases over the port. A test
// program instantiates it with a way to make a fresh, empty store and the port of an account:
//
//   INSTANTIATE_TEST_SUITE_P(InMemory, CollectionKeyBackendContract,
//                            ::testing::Values(ContractStore{"memory", makeFreshStore}));

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sync_core/collections/collection_key_backend.h"

namespace vantorel::sync_core::testing {

struct ContractStore {
  using AccountPort = std::function<std::unique_ptr<CollectionKeyBackend>(const std::string& userId)>;
  std::string name;
  // A fresh, empty store; gives the port bound to each user id asked for.
  std::function<AccountPort()> fresh;
};

class CollectionKeyBackendContract : public ::testing::TestWithParam<ContractStore> {
 protected:
  void SetUp() override { account_ = GetParam().fresh(); }
  std::unique_ptr<CollectionKeyBackend> account(const std::string& userId) { return account_(userId); }

 private:
  ContractStore::AccountPort account_;
};

}  // namespace vantorel::sync_core::testing
