// The port's contract suite over the in-memory store.
#include "collection_key_backend_contract.h"
#include "in_memory_collection_store.h"

namespace vantorel::sync_core::testing {
namespace {

// Each call creates a separate store, and the returned lambda keeps it alive by shared_ptr, so
// ports drawn from one lambda for different users share the same rows.
ContractStore::AccountPort freshMemoryStore() {
  auto store = InMemoryCollectionStore::create();
  return [store](const std::string& user) { return store->account(user); };
}

// Passes the function, not a store built at registration; "memory" becomes the test name's suffix,
// which GoogleTest requires to be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(InMemory, CollectionKeyBackendContract,
                         ::testing::Values(ContractStore{"memory", freshMemoryStore}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantorel::sync_core::testing
