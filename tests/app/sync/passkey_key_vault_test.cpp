// The passkey vault over a software authenticator that computes PRF outputs as a FIDO2
// hmac-secret authenticator does, and over this machine's authenticator (none on Linux).
#include "app/account/passkey_key_vault.h"

#include <gtest/gtest.h>

#include "app/shell/user_defaults.h"
#include "file_sync_test_support.h"
#include "software_passkey_authenticator.h"

namespace vantorel::app {
namespace {

using passkeys::testing::SoftwarePasskeyAuthenticator;
using VaultError = PasskeyKeyVault::VaultError;

// One account id in two spellings. Tests pass the upper-case form and expect the lower-case one in
// whatever is stored or sent.
const std::string kUser = "0A000000-0000-4000-8000-00000000000B";
const std::string kLower = "0a000000-0000-4000-8000-00000000000b";

// The scratch folder is declared before the defaults, whose file lies inside it, so the folder is
// made first and removed last.
class PasskeyKeyVaultTest : public ::testing::Test {
 protected:
  // Turns the callback into a return value. This works only when the vault answers before its call
  // returns, as it does over the authenticators used here.
  PasskeyKeyVault::KeyOutcome assertKey(PasskeyKeyVault& vault, const std::string& user) {
    std::optional<PasskeyKeyVault::KeyOutcome> outcome;
    vault.assertKey(user, [&](PasskeyKeyVault::KeyOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(outcome.has_value());
    return std::move(*outcome);
  }
  PasskeyKeyVault::KeyOutcome registerKey(PasskeyKeyVault& vault, const std::string& user) {
    std::optional<PasskeyKeyVault::KeyOutcome> outcome;
    vault.registerKey(user, "ada@example.com", [&](PasskeyKeyVault::KeyOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(outcome.has_value());
    return std::move(*outcome);
  }
  // Gives no code for a key and for an exception of another type alike, and leaves the text
  // untouched in both cases. A comparison with an expected code therefore fails for either.
  static std::optional<VaultError::Code> codeOf(const PasskeyKeyVault::KeyOutcome& outcome, std::string* text = nullptr) {
    if (!std::holds_alternative<std::exception_ptr>(outcome)) return std::nullopt;
    try {
      std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const VaultError& e) {
      if (text) *text = e.what();
      return e.code();
    } catch (...) {
    }
    return std::nullopt;
  }

  testing::ScratchFolder scratch_;
  UserDefaults defaults_{QString::fromStdString((scratch_.path() / "defaults.json").string())};
  std::shared_ptr<SoftwarePasskeyAuthenticator> authenticator_ = std::make_shared<SoftwarePasskeyAuthenticator>();
};

// The registration request is inspected first, then a separate assertion must arrive at the same
// key from the same credential and salt.
TEST_F(PasskeyKeyVaultTest, RegistrationAndAssertionGiveTheSameKeyAndRememberTheCredentialLowerCased) {
  PasskeyKeyVault vault(authenticator_, &defaults_);
  const auto minted = registerKey(vault, kUser);
  ASSERT_TRUE(std::holds_alternative<crypto::SymmetricKey>(minted));
  ASSERT_EQ(authenticator_->registrations.size(), 1u);
  const auto& request = authenticator_->registrations[0];
  // The user handle is the text of the id as bytes, not its binary form, and it is lower-cased
  // even though the caller passed upper case.
  EXPECT_EQ(std::string(request.userHandle.begin(), request.userHandle.end()), kLower);
  EXPECT_EQ(request.challenge.size(), 32u);
  // The salt decides the key: a different text would give another PRF output, and data sealed
  // under the earlier key would no longer open. The length check below guards the same 17
  // characters.
  EXPECT_EQ(std::string(request.prfSalt.begin(), request.prfSalt.end()), "vantorel.sync.k01");
  EXPECT_EQ(vault.options().prfSaltText.size(), 17u);
  // This is the only entry written: the key itself is not kept in the defaults, just the
  // credential id under the lower-cased account.
  EXPECT_EQ(defaults_.allKeys(), QStringList{QString::fromStdString("passkeyVault.credentialId." + kLower)});

  const auto asserted = assertKey(vault, kUser);
  ASSERT_TRUE(std::holds_alternative<crypto::SymmetricKey>(asserted));
  EXPECT_TRUE(std::get<crypto::SymmetricKey>(asserted) == std::get<crypto::SymmetricKey>(minted));
  // The key is the authenticator's hmac-secret output over the WebAuthn PRF salt.
  const auto expected = SoftwarePasskeyAuthenticator::prf(authenticator_->credentials[0], request.prfSalt);
  // The PRF output is used directly as the key, with no derivation step in between.
  EXPECT_TRUE(std::get<crypto::SymmetricKey>(asserted) == crypto::SymmetricKey(std::span<const std::uint8_t>(expected)));
  EXPECT_NE(authenticator_->assertions[0].challenge, request.challenge) << "a new challenge each time";
}

// The credential is added behind the vault's back, so the defaults hold no id for it and the first
// request has to leave the allowed list empty. That success stores the id. The second call spells
// the account in lower case and still finds the entry, because both spellings lead to one defaults
// key.
TEST_F(PasskeyKeyVaultTest, TheFirstAssertionIsOpenAndLaterOnesAllowOnlyTheRememberedCredential) {
  authenticator_->addCredential("vantorel.app", kLower);
  PasskeyKeyVault vault(authenticator_, &defaults_);
  ASSERT_TRUE(std::holds_alternative<crypto::SymmetricKey>(assertKey(vault, kUser)));
  ASSERT_TRUE(std::holds_alternative<crypto::SymmetricKey>(assertKey(vault, kLower)));
  ASSERT_EQ(authenticator_->assertions.size(), 2u);
  EXPECT_TRUE(authenticator_->assertions[0].allowedCredentials.empty());
  EXPECT_EQ(authenticator_->assertions[1].allowedCredentials,
            std::vector<passkeys::Bytes>{authenticator_->credentials[0].id});
}

TEST_F(PasskeyKeyVaultTest, FailuresTable) {
  struct Row {
    const char* name;
    std::function<void(SoftwarePasskeyAuthenticator&)> script;
    bool registration;
    std::optional<VaultError::Code> code;
    const char* text;
  };
  // The first row works because an assertion with nothing remembered is open to any account's
  // passkey, so the vault has to compare the returned user handle with the account asked for.
  // Missing PRF support shows up differently by operation: registration reports prfUnsupported, an
  // assertion that returns no output reports noKeyFromPRF.
  const std::vector<Row> rows = {
      {"another account's passkey", [](auto& a) { a.addCredential("vantorel.app", "ffffffff-0000-4000-8000-000000000000"); },
       false, VaultError::Code::wrongAccount,
       "This passkey belongs to a different account. Sign in with the matching account, or recover with your "
       "passphrase."},
      {"dismissed prompt", [](auto& a) { a.failNext(passkeys::PasskeyError::Code::cancelled); }, false,
       VaultError::Code::cancelled, "Passkey request was cancelled."},
      {"dismissed registration", [](auto& a) { a.failNext(passkeys::PasskeyError::Code::cancelled); }, true,
       VaultError::Code::cancelled, "Passkey request was cancelled."},
      {"provider without PRF", [](auto& a) { a.prfSupported = false; }, true, VaultError::Code::prfUnsupported,
       "This device's passkey provider doesn't support the sync key extension. Use a passkey provider that "
       "supports it or a passphrase instead."},
      {"assertion without PRF output",
       [](auto& a) {
         // The credential belongs to the right account, so the account check passes and the
         // missing output is the only thing left to fail.
         a.addCredential("vantorel.app", kLower);
         a.prfSupported = false;
       },
       false, VaultError::Code::noKeyFromPRF, "No sync key returned from the passkey."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto authenticator = std::make_shared<SoftwarePasskeyAuthenticator>();
    row.script(*authenticator);
    // Each row gets its own defaults file named after it, so a credential remembered in one row
    // can't narrow the request of another. Row names must therefore be unique and usable as file
    // names.
    UserDefaults defaults(QString::fromStdString((scratch_.path() / (std::string(row.name) + ".json")).string()));
    PasskeyKeyVault vault(authenticator, &defaults);
    // Stays empty when the outcome is a key or a foreign exception, so the text comparison fails
    // along with the code.
    std::string text;
    const auto outcome = row.registration ? registerKey(vault, kUser) : assertKey(vault, kUser);
    EXPECT_EQ(codeOf(outcome, &text), row.code);
    EXPECT_EQ(text, row.text);
    // A failure has to release the request as well as report it, or the vault would still count as
    // busy.
    EXPECT_FALSE(vault.hasPendingRequest());
  }
}

// Both operations must report the same code through the callback, and the empty defaults show that
// a refused registration leaves no credential id behind.
TEST_F(PasskeyKeyVaultTest, ThisDesktopHasNoPasskeysWithTheExtension) {
  PasskeyKeyVault vault(passkeys::systemPasskeyAuthenticator(), &defaults_);
  EXPECT_EQ(codeOf(assertKey(vault, kUser)), VaultError::Code::prfUnsupported);
  EXPECT_EQ(codeOf(registerKey(vault, kUser)), VaultError::Code::prfUnsupported);
  EXPECT_TRUE(defaults_.allKeys().isEmpty());
}

}  // namespace
}  // namespace vantorel::app
