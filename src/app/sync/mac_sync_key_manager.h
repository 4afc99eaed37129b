#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/keychain/keychain.h"
#include "platform/foundation/secret_bytes.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::app {

// Failures of the key manager's own; no text for people.
class MacSyncKeyError : public std::runtime_error {
 public:
  enum class Code { notSignedIn, noKey };
  explicit MacSyncKeyError(Code code);
  Code code() const { return code_; }
  bool operator==(const MacSyncKeyError& other) const { return code_ == other.code_; }

 private:
  Code code_;
};

// The signed-in account's catalog key for the whole application: kept in the keychain (one
// item per account, the account name being `userId` exactly as set), held in memory as a
// CryptoBox and published with `hasKey`. Lives on the GUI thread; the keychain calls are made
// there, the escrow's key derivation on the worker pool.
class MacSyncKeyManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasKey READ hasKey WRITE setHasKey NOTIFY hasKeyChanged)

 public:
  explicit MacSyncKeyManager(std::shared_ptr<keychain::Keychain> keychain = keychain::systemKeychain(),
                             MainExecutor* mainExecutor = nullptr, QObject* parent = nullptr);

  const std::optional<sync_core::CryptoBox>& cryptoBox() const { return cryptoBox_; }
  void setCryptoBox(std::optional<sync_core::CryptoBox> box);
  bool hasKey() const { return hasKey_; }
  void setHasKey(bool value);
  const std::optional<std::string>& userId() const { return userId_; }
  // Changes nothing else; the shell calls load() after.
  void setUserId(std::optional<std::string> id) { userId_ = std::move(id); }

  // Installs the account's stored key, or holds none (no key, any keychain failure). Nothing
  // without an account.
  void load();
  // Forgets the account and the key held; the keychain item stays.
  void clear();
  // The stored key, or a new random 256-bit key saved first; an existing key is never
  // overwritten. Throws notSignedIn, or the keychain's failure with nothing published.
  sync_core::CryptoBox generate();
  // Opens the escrow with the passphrase on the worker pool, then (on the GUI thread, if the
  // account is still the one asked for) saves the key under the account and installs it.
  // `done` gets nullptr, or the failure (notSignedIn, the escrow's, the keychain's), before
  // which nothing changed.
  void importEscrow(const sync_core::CryptoBox::EscrowBlob& blob, const SecretBytes& passphrase,
                    std::function<void(std::exception_ptr)> done);
  // Saves the key under the account, replacing any stored one, then installs it.
  void set(const sync_core::SymmetricKey& key);
  // Deletes the account's stored key (a failure is ignored) and holds none; the account stays.
  void discardStoredKey();

 signals:
  void cryptoBoxChanged();
  void hasKeyChanged();

 private:
  void install(const sync_core::SymmetricKey& key);

  std::shared_ptr<keychain::Keychain> keychain_;
  MainExecutor* executor_;
  std::optional<sync_core::CryptoBox> cryptoBox_;
  bool hasKey_ = false;
  std::optional<std::string> userId_;
};

}  // namespace vantorel::app
