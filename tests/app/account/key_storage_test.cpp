/*
 * Checks the keychain-backed session storage and the holder of the catalog key against an
 * in-memory keychain whose reads, stores or writes can be made to fail on demand. Several tests
 * plant or read back a key through a separate KeychainKeyStore on the same keychain, so what the
 * manager publishes is compared with what is really stored. The manager needs setUserId before it
 * can load, generate or set a key, and clear drops the published key while the stored one stays.
 * The last two tests bring in concurrency: an escrow import that ends in a callback, and a sealing
 * thread whose cached cipher contexts must go when the key ends.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "account_test_support.h"
#include "app/account/secure_keychain_storage.h"
#include "app/sync/mac_sync_key_manager.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/keychain/memory_keychain.h"
#include "sync_core/crypto/keychain_key_store.h"

namespace vantorel::app {
namespace {

using keychain::MemoryKeychain;
using keychain::Status;

TEST(SecureKeychainStorage, StoresRetrievesAndRemovesPerKey) {
  auto keychain = std::make_shared<MemoryKeychain>();
  SecureKeychainStorage storage(keychain);
  EXPECT_FALSE(storage.retrieve("sb-a-auth-token").has_value());
  // Removing an absent entry is a quiet success, just as reading one gives an empty optional and
  // not an exception.
  EXPECT_NO_THROW(storage.remove("sb-a-auth-token"));

  storage.store("sb-a-auth-token", SecretBytes("first"));
  storage.store("sb-a-auth-token", SecretBytes("second"));
  // This name starts with the whole of the other one, so a lookup or removal that matched by
  // prefix would be caught below. Three stores under two names leave two items, because the second
  // store replaced the first.
  storage.store("sb-a-auth-token-code-verifier", SecretBytes("verifier"));
  EXPECT_EQ(storage.retrieve("sb-a-auth-token")->view(), "second");
  EXPECT_EQ(keychain->itemCount(), 2u);
  // Reads past the storage to pin where the item lies: under kService, with the caller's name
  // passed on unchanged.
  EXPECT_EQ(keychain->read({SecureKeychainStorage::kService, "sb-a-auth-token"}).data->view(), "second");

  storage.remove("sb-a-auth-token");
  EXPECT_FALSE(storage.retrieve("sb-a-auth-token").has_value());
  EXPECT_EQ(storage.retrieve("sb-a-auth-token-code-verifier")->view(), "verifier");
}

TEST(SecureKeychainStorage, AFailedStoreKeepsTheSessionThatWasThere) {
  auto keychain = std::make_shared<MemoryKeychain>();
  SecureKeychainStorage storage(keychain);
  storage.store("k", SecretBytes("session one"));
  // If a store removed the old item before adding the new one, this fault would lose session one.
  // The retrieve after the fault is lifted shows that it survives.
  keychain->failStoresWith(Status::locked);
  try {
    storage.store("k", SecretBytes("session two"));
    ADD_FAILURE() << "no error";
  } catch (const SecureKeychainError& e) {
    EXPECT_EQ(e.status(), sync_core::osStatus(Status::locked));
  }
  keychain->failStoresWith(std::nullopt);
  EXPECT_EQ(storage.retrieve("k")->view(), "session one");

  // A keychain that cannot be read has to throw. An empty optional would make a stored session
  // look as if it had never existed.
  keychain->failReadsWith(Status::unavailable);
  EXPECT_THROW(storage.retrieve("k"), SecureKeychainError);
  keychain->failReadsWith(std::nullopt);
  // Reads are healed first, so the error from remove can only come from the failing write.
  keychain->failWritesWith(Status::failed);
  EXPECT_THROW(storage.remove("k"), SecureKeychainError);
}

// --- The catalog key holder

struct KeyCase {
  const char* name;
  // Runs on a fresh manager that has no account yet; a row that needs one calls setUserId itself.
  std::function<void(MacSyncKeyManager&, MemoryKeychain&)> act;
  // Counts only a MacSyncKeyError whose code is notSignedIn. Another code leaves the flag false,
  // and another exception type escapes the loop.
  bool throwsNotSignedIn;
  bool hasKeyAfter;
};

TEST(MacSyncKeyManager, OperationsPublishAKeyOnlyWhenOneIsInstalled) {
  const std::string account = "0F6F3C1E-1111-4AAA-8BBB-000000000001";
  const auto stored = sync_core::SymmetricKey::random(256);
  const KeyCase cases[] = {
      {"load without an account does nothing",
       [](MacSyncKeyManager& m, MemoryKeychain&) { m.load(); }, false, false},
      {"generate without an account", [](MacSyncKeyManager& m, MemoryKeychain&) { m.generate(); }, true, false},
      {"set without an account",
       [](MacSyncKeyManager& m, MemoryKeychain&) { m.set(sync_core::SymmetricKey::random(256)); }, true, false},
      {"load finds the stored key",
       [&](MacSyncKeyManager& m, MemoryKeychain&) {
         m.setUserId(account);
         m.load();
       }, false, true},
      {"a keychain failure loads as no key",
       [&](MacSyncKeyManager& m, MemoryKeychain& k) {
         m.setUserId(account);
         // With the keychain locked, load neither throws nor publishes, so from outside it looks
         // the same as having no key.
         k.failReadsWith(Status::locked);
         m.load();
       }, false, false},
      {"the account name is case-sensitive",
       [&](MacSyncKeyManager& m, MemoryKeychain&) {
         // The same identifier in lower case. The key was saved under the upper-case spelling, so
         // nothing is found.
         m.setUserId("0f6f3c1e-1111-4aaa-8bbb-000000000001");
         m.load();
       }, false, false},
      {"clear then load finds nothing",
       [&](MacSyncKeyManager& m, MemoryKeychain&) {
         m.setUserId(account);
         m.load();
         // clear forgets the account as well as the key, so the second load does nothing although
         // the stored key is still there.
         m.clear();
         m.load();
       }, false, false},
  };
  for (const auto& c : cases) {
    auto keychain = std::make_shared<MemoryKeychain>();
    // Saved for every row, so the rows without an account also have a key in reach that they must
    // not pick up.
    sync_core::KeychainKeyStore(account, keychain).save(stored);
    MacSyncKeyManager manager(keychain);
    bool threw = false;
    try {
      c.act(manager, *keychain);
    } catch (const MacSyncKeyError& e) {
      threw = e.code() == MacSyncKeyError::Code::notSignedIn;
    }
    EXPECT_EQ(threw, c.throwsNotSignedIn) << c.name;
    EXPECT_EQ(manager.hasKey(), c.hasKeyAfter) << c.name;
    EXPECT_EQ(manager.cryptoBox().has_value(), c.hasKeyAfter) << c.name;
    if (c.hasKeyAfter) {
      EXPECT_EQ(manager.cryptoBox()->key(), stored) << c.name;
    }
  }
}

TEST(MacSyncKeyManager, GenerateReusesAStoredKeyAndSetReplacesIt) {
  const std::string account = "0F6F3C1E-1111-4AAA-8BBB-000000000002";
  auto keychain = std::make_shared<MemoryKeychain>();
  const auto stored = sync_core::SymmetricKey::random(256);
  sync_core::KeychainKeyStore(account, keychain).save(stored);
  MacSyncKeyManager manager(keychain);
  manager.setUserId(account);
  // Taken after the key was planted, so any item that generate adds would show as a difference.
  const int adds = keychain->addCount();
  const sync_core::CryptoBox box = manager.generate();
  EXPECT_EQ(box.keyFingerprint(), sync_core::CryptoBox(stored).keyFingerprint());
  EXPECT_EQ(keychain->addCount(), adds);  // nothing new stored

  // A failing keychain changes nothing published.
  const auto replacement = sync_core::SymmetricKey::random(256);
  // set has to save before it publishes. In the other order the manager would be using a key that
  // the keychain never received.
  keychain->failStoresWith(Status::failed);
  EXPECT_THROW(manager.set(replacement), sync_core::KeychainError);
  EXPECT_EQ(manager.cryptoBox()->key(), stored);
  keychain->failStoresWith(std::nullopt);

  // clear empties the manager, so the load that follows can only get the replacement from the
  // keychain, not from memory.
  manager.set(replacement);
  manager.clear();
  manager.setUserId(account);
  manager.load();
  EXPECT_EQ(manager.cryptoBox()->key(), replacement);

  // A new account gets a new key, saved first.
  MacSyncKeyManager fresh(keychain);
  fresh.setUserId("0F6F3C1E-1111-4AAA-8BBB-000000000003");
  const auto made = fresh.generate();
  EXPECT_EQ(sync_core::KeychainKeyStore("0F6F3C1E-1111-4AAA-8BBB-000000000003", keychain).load(), made.key());
}

TEST(MacSyncKeyManager, EscrowImportOffTheGuiThread) {
  const std::string account = "0F6F3C1E-1111-4AAA-8BBB-000000000004";
  auto keychain = std::make_shared<MemoryKeychain>();
  const auto before = sync_core::SymmetricKey::random(256);
  sync_core::KeychainKeyStore(account, keychain).save(before);
  const auto escrowed = sync_core::SymmetricKey::random(256);
  const auto blob = sync_core::CryptoBox(escrowed).makePbkdf2Escrow("correct horse battery", 1000);

  MacSyncKeyManager manager(keychain);
  manager.setUserId(account);
  manager.load();
  auto importWith = [&](const std::string& passphrase) {
    // The optional tells "not called yet" from "called with a null exception_ptr", which is how
    // the import reports success.
    std::optional<std::exception_ptr> outcome;
    manager.importEscrow(blob, SecretBytes(passphrase), [&](std::exception_ptr e) { outcome = e; });
    EXPECT_TRUE(testing::waitFor([&] { return outcome.has_value(); }));
    return outcome.value_or(nullptr);
  };

  // A wrong passphrase changes neither the keychain nor the published key.
  EXPECT_NE(importWith("wrong horse"), nullptr);
  EXPECT_EQ(manager.cryptoBox()->key(), before);
  EXPECT_EQ(sync_core::KeychainKeyStore(account, keychain).load(), before);

  EXPECT_EQ(importWith("correct horse battery"), nullptr);
  EXPECT_EQ(manager.cryptoBox()->key(), escrowed);
  EXPECT_EQ(sync_core::KeychainKeyStore(account, keychain).load(), escrowed);

  // The account signed out while the key was derived: nothing is stored for anyone.
  std::optional<std::exception_ptr> outcome;
  manager.importEscrow(blob, SecretBytes("correct horse battery"), [&](std::exception_ptr e) { outcome = e; });
  // Comes before the callback is waited for, so the import finds no account to save under and has
  // to end with an error.
  manager.clear();
  ASSERT_TRUE(testing::waitFor([&] { return outcome.has_value(); }));
  EXPECT_NE(*outcome, nullptr);
  EXPECT_FALSE(manager.hasKey());
}

// Signing out (or discarding the key) leaves no keyed cipher context behind on the threads that
// sealed under the session's keys, the catalog key's and any other.
TEST(MacSyncKeyManager, EndingTheKeyDropsEveryThreadsKeyedContexts) {
  const std::string account = "0F6F3C1E-1111-4AAA-8BBB-000000000005";
  const std::pair<const char*, std::function<void(MacSyncKeyManager&)>> endings[] = {
      {"sign-out", [](MacSyncKeyManager& m) { m.clear(); }},
      {"discarding the stored key", [](MacSyncKeyManager& m) { m.discardStoredKey(); }},
  };
  for (const auto& [name, end] : endings) {
    auto keychain = std::make_shared<MemoryKeychain>();
    MacSyncKeyManager manager(keychain);
    manager.setUserId(account);
    const sync_core::CryptoBox box = manager.generate();
    // The manager never sees this key. Dropping only the catalog key's context would leave one
    // entry in the cache, not none.
    const sync_core::CryptoBox collectionBox(sync_core::SymmetricKey::random(128));
    std::mutex mutex;
    std::condition_variable changed;
    bool sealed = false, ended = false;
    std::size_t before = 0, after = 0, keyBytesAfter = 0;
    // The cache belongs to the thread, so the counts are taken on the sealing thread itself and
    // read here only after join.
    std::thread sealer([&] {
      box.seal(std::vector<std::uint8_t>(100, 1), {});
      collectionBox.seal(std::vector<std::uint8_t>(100, 2), {});
      std::unique_lock lock(mutex);
      before = crypto::keyed_cipher_cache::sizeOfThisThread();
      sealed = true;
      changed.notify_all();
      // The thread stays parked while the key is ended elsewhere; once it had exited, its cache
      // could no longer be asked.
      changed.wait(lock, [&] { return ended; });
      after = crypto::keyed_cipher_cache::sizeOfThisThread();
      keyBytesAfter = crypto::keyed_cipher_cache::keyBytesHeldByThisThread();
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return sealed; });
    }
    end(manager);
    {
      // Set under the mutex, or the sealer could test the flag, miss the notification and sleep
      // for good.
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
    sealer.join();
    // One context for each of the two keys before the end, none after, and no key bytes held
    // either.
    EXPECT_EQ(before, 2u) << name;
    EXPECT_EQ(after, 0u) << name;
    EXPECT_EQ(keyBytesAfter, 0u) << name;
    EXPECT_FALSE(manager.hasKey()) << name;
  }
}

}  // namespace
}  // namespace vantorel::app
