/*
 * Keeps three things in step for one account: the keychain item, the crypto box in memory and the
 * `hasKey` flag. The user id has to be set first, since every keychain access is made under it.
 * Paths that store a key write the keychain before they publish, so a failed save leaves the held
 * key as it was. Paths that drop the key also empty the per-thread cipher caches.
 */
#include "app/sync/mac_sync_key_manager.h"

#include <QPointer>

#include "app/shell/qt_main_executor.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/crypto/keyed_cipher_cache.h"
#include "platform/foundation/secret_bytes.h"
#include "sync_core/crypto/keychain_key_store.h"

namespace vantorel::app {

MacSyncKeyError::MacSyncKeyError(Code code)
    : std::runtime_error(code == Code::notSignedIn ? "MacSyncKeyError.notSignedIn" : "MacSyncKeyError.noKey"),
      code_(code) {}

MacSyncKeyManager::MacSyncKeyManager(std::shared_ptr<keychain::Keychain> keychain,
                                     MainExecutor* mainExecutor, QObject* parent)
    : QObject(parent),
      keychain_(std::move(keychain)),
      executor_(mainExecutor ? mainExecutor : &QtMainExecutor::shared()) {}

// Emits on every call, even when the box held is equivalent to the old one.
void MacSyncKeyManager::setCryptoBox(std::optional<sync_core::CryptoBox> box) {
  cryptoBox_ = std::move(box);
  emit cryptoBoxChanged();
}

void MacSyncKeyManager::setHasKey(bool value) {
  hasKey_ = value;
  emit hasKeyChanged();
}

// The box goes in before the flag, so a directly connected slot on hasKeyChanged already finds a
// box to use; one on cryptoBoxChanged still reads the old flag.
void MacSyncKeyManager::install(const sync_core::SymmetricKey& key) {
  setCryptoBox(sync_core::CryptoBox(key));
  setHasKey(true);
}

void MacSyncKeyManager::load() {
  if (!userId_) return;
  std::optional<sync_core::SymmetricKey> key;
  try {
    key = sync_core::KeychainKeyStore(*userId_, keychain_).load();
  } catch (const std::exception&) {
    // The error goes no further: callers see `hasKey` false whether the item is absent or the
    // keychain failed. The item is untouched, so a later load can still find it.
    key.reset();
  }
  if (key) {
    install(*key);
  } else {
    setCryptoBox(std::nullopt);
    setHasKey(false);
  }
}

void MacSyncKeyManager::clear() {
  // The id goes first, so an escrow import still deriving its key no longer matches the account
  // and stores nothing.
  userId_.reset();
  setCryptoBox(std::nullopt);
  setHasKey(false);
  // The workers' keyed cipher contexts hold this session's key schedules too.
  crypto::keyed_cipher_cache::clearAllThreads();
}

sync_core::CryptoBox MacSyncKeyManager::generate() {
  if (!userId_) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
  const sync_core::SymmetricKey key = sync_core::KeychainKeyStore(*userId_, keychain_).loadOrCreate();
  install(key);
  return *cryptoBox_;
}

void MacSyncKeyManager::set(const sync_core::SymmetricKey& key) {
  if (!userId_) throw MacSyncKeyError(MacSyncKeyError::Code::notSignedIn);
  // If the save throws, install is not reached and the previous box stays in use.
  sync_core::KeychainKeyStore(*userId_, keychain_).save(key);
  install(key);
}

void MacSyncKeyManager::discardStoredKey() {
  // Memory is emptied below whether or not the removal succeeded, or an account was set at all.
  if (userId_) {
    try {
      sync_core::KeychainKeyStore(*userId_, keychain_).remove();
    } catch (const std::exception&) {
      // Left in the keychain; nothing holds it in memory any more.
    }
  }
  setCryptoBox(std::nullopt);
  setHasKey(false);
  crypto::keyed_cipher_cache::clearAllThreads();
}

void MacSyncKeyManager::importEscrow(const sync_core::CryptoBox::EscrowBlob& blob,
                                     const SecretBytes& passphrase,
                                     std::function<void(std::exception_ptr)> done) {
  // Here `done` runs before this function returns; every other outcome arrives later, from a post.
  if (!userId_) {
    done(std::make_exception_ptr(MacSyncKeyError(MacSyncKeyError::Code::notSignedIn)));
    return;
  }
  // The id is fixed at the start for comparison after the derivation. If account A asks and B is
  // signed in by the time the key is ready, A's import ends with notSignedIn and B's key is
  // untouched.
  const std::string account = *userId_;
  QPointer<MacSyncKeyManager> self(this);
  MainExecutor* executor = executor_;
  // PBKDF2 at the escrow's iteration count takes a noticeable time: off the GUI thread.
  (void)WorkerPool::shared().submit(
      [blob, secret = passphrase, account, self, executor, done = std::move(done)] {
        std::optional<sync_core::SymmetricKey> key;
        std::exception_ptr failure;
        try {
          key = sync_core::CryptoBox::openEscrow(blob, secret.view());
        } catch (...) {
          failure = std::current_exception();
        }
        executor->post([self, key = std::move(key), failure, account, done] {
          // With the manager gone, `done` is not called at all.
          if (!self) return;
          // Testing the failure first guarantees that `key` holds a value below.
          if (failure) return done(failure);
          // The account changed while the key was derived: it is not this account's to store.
          if (self->userId_ != account) {
            return done(std::make_exception_ptr(MacSyncKeyError(MacSyncKeyError::Code::notSignedIn)));
          }
          try {
            sync_core::KeychainKeyStore(account, self->keychain_).save(*key);
          } catch (...) {
            return done(std::current_exception());
          }
          self->install(*key);
          done(nullptr);
        });
      });
}

}  // namespace vantorel::app
