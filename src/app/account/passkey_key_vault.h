#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/crypto/symmetric_key.h"
#include "platform/passkeys/passkey_authenticator.h"

namespace vantorel::app {

class UserDefaults;

// A second source of the catalog key: the account's passkey, whose PRF extension evaluated on a
// fixed salt yields the same 256-bit key on every device the passkey reaches. Nothing goes to a
// server; the challenge is local and never verified. Lives on the GUI thread; the answers come
// there too. One request at a time.
class PasskeyKeyVault {
 public:
  class VaultError : public std::runtime_error {
   public:
    enum class Code { cancelled, prfUnsupported, noKeyFromPRF, unexpectedCredential, wrongAccount };
    explicit VaultError(Code code);
    Code code() const { return code_; }
    bool operator==(const VaultError& other) const { return code_ == other.code_; }

   private:
    Code code_;
  };

  struct Options {
    // The relying party of every request.
    std::string relyingPartyId = "vantorel.app";
    // The PRF input, 17 ASCII characters (word.word.code); every device must use the same one,
    // or the same passkey would give another key.
    std::string prfSaltText = "vantorel.sync.k01";
  };

  using KeyOutcome = passkeys::Outcome<crypto::SymmetricKey>;
  using Done = std::function<void(KeyOutcome)>;

  static constexpr const char* kCredentialKeyPrefix = "passkeyVault.credentialId.";

  // Over the standard user defaults unless another store is given (tests).
  explicit PasskeyKeyVault(std::shared_ptr<passkeys::PasskeyAuthenticator> authenticator =
                               passkeys::systemPasskeyAuthenticator(),
                           UserDefaults* defaults = nullptr);
  PasskeyKeyVault(std::shared_ptr<passkeys::PasskeyAuthenticator> authenticator, UserDefaults* defaults,
                  Options options);

  // A new passkey for the account (user handle: the lower-cased id), its PRF output as the key.
  // Fails with cancelled, prfUnsupported, noKeyFromPRF, unexpectedCredential, or the service's
  // own error.
  void registerKey(const std::string& userId, const std::string& accountName, Done done);
  // The account's passkey (only the remembered one when there is one), its PRF output as the
  // key. Fails with cancelled, wrongAccount, noKeyFromPRF, unexpectedCredential, or the
  // service's own error (passkeys::PasskeyError noCredential when it has none to offer).
  void assertKey(const std::string& userId, Done done);

  // "passkeyVault.credentialId." + the lower-cased id.
  static QString credentialKey(const std::string& userId);
  const Options& options() const { return options_; }
  bool hasPendingRequest() const { return pending_; }

 private:
  passkeys::Bytes salt() const;
  // Maps the service's cancellation and missing PRF support to the vault's errors.
  static std::exception_ptr mapped(std::exception_ptr error);
  bool begin(Done& done);

  std::shared_ptr<passkeys::PasskeyAuthenticator> authenticator_;
  UserDefaults& defaults_;
  Options options_;
  bool pending_ = false;
  // Answers that arrive after the vault is gone find this expired and touch nothing of it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vantorel::app
