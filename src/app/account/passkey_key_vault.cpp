/*
 * Turns a passkey's PRF output into the catalog key, either by creating a passkey or by asking for
 * an existing one. Both ways go through begin(), build a request with a new challenge and the
 * fixed salt, and check the authenticator's answer before handing the key to `done`. They share
 * one pending flag, which has to be cleared on each way out, and the credential id stored in the
 * defaults, which narrows later assertions. Failures reach the caller as exception pointers in the
 * outcome.
 */
#include "app/account/passkey_key_vault.h"

#include <QByteArray>

#include "app/shell/user_defaults.h"
#include "platform/crypto/random.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

namespace {

const char* describe(PasskeyKeyVault::VaultError::Code code) {
  using Code = PasskeyKeyVault::VaultError::Code;
  switch (code) {
    case Code::cancelled: return "Passkey request was cancelled.";
    case Code::prfUnsupported:
      return "This device's passkey provider doesn't support the sync key extension. Use a passkey provider "
             "that supports it or a passphrase instead.";
    case Code::noKeyFromPRF: return "No sync key returned from the passkey.";
    case Code::unexpectedCredential: return "Unexpected passkey response.";
    case Code::wrongAccount:
      return "This passkey belongs to a different account. Sign in with the matching account, or recover with your "
             "passphrase.";
  }
  // Reached only by a value outside the enumeration, since each named code returns above.
  return "Passkey request failed.";
}

// Throws when no random bytes can be had, which is why both callers wrap it in a try block.
passkeys::Bytes challenge() {
  passkeys::Bytes bytes(32);
  crypto::randomBytesOrThrow(bytes);
  return bytes;
}

passkeys::Bytes utf8(const std::string& text) { return passkeys::Bytes(text.begin(), text.end()); }

std::exception_ptr vaultError(PasskeyKeyVault::VaultError::Code code) {
  return std::make_exception_ptr(PasskeyKeyVault::VaultError(code));
}

// The PRF output as the key: exactly 32 bytes, else none.
std::optional<crypto::SymmetricKey> keyOf(const std::optional<passkeys::Bytes>& output) {
  // Any other length gives none instead of a cut or padded key, which the caller reports as
  // noKeyFromPRF.
  if (!output || output->size() != 32) return std::nullopt;
  return crypto::SymmetricKey(std::span<const std::uint8_t>(*output));
}

}  // namespace

PasskeyKeyVault::VaultError::VaultError(Code code) : std::runtime_error(describe(code)), code_(code) {}

PasskeyKeyVault::PasskeyKeyVault(std::shared_ptr<passkeys::PasskeyAuthenticator> authenticator,
                                 UserDefaults* defaults)
    : PasskeyKeyVault(std::move(authenticator), defaults, Options{}) {}

// A null store selects the standard defaults. The vault keeps a reference, so a store passed in
// must outlive it.
PasskeyKeyVault::PasskeyKeyVault(std::shared_ptr<passkeys::PasskeyAuthenticator> authenticator,
                                 UserDefaults* defaults, Options options)
    : authenticator_(std::move(authenticator)),
      defaults_(defaults ? *defaults : UserDefaults::standard()),
      options_(std::move(options)) {}

// Lower-casing makes "AB-1" and "ab-1" share one remembered credential.
QString PasskeyKeyVault::credentialKey(const std::string& userId) {
  return QString::fromLatin1(kCredentialKeyPrefix) + QString::fromStdString(text::asciiLowercased(userId));
}

passkeys::Bytes PasskeyKeyVault::salt() const { return utf8(options_.prfSaltText); }

// Rethrowing is how the type behind the pointer is found, so the pointer must not be null. Other
// passkey codes and foreign exceptions leave the try block and are returned unchanged.
std::exception_ptr PasskeyKeyVault::mapped(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const passkeys::PasskeyError& e) {
    if (e.code() == passkeys::PasskeyError::Code::cancelled) return vaultError(VaultError::Code::cancelled);
    if (e.code() == passkeys::PasskeyError::Code::prfUnsupported) return vaultError(VaultError::Code::prfUnsupported);
  } catch (...) {
  }
  return error;
}

// On false, `done` has already been answered and the caller must simply return. On true, the
// caller owes a reset of pending_ on every path.
bool PasskeyKeyVault::begin(Done& done) {
  if (pending_) {
    // The vault keeps one request: a second one is refused rather than left without an answer.
    done(std::make_exception_ptr(std::runtime_error("Another passkey request is still open. Finish it first.")));
    return false;
  }
  pending_ = true;
  return true;
}

void PasskeyKeyVault::registerKey(const std::string& userId, const std::string& accountName, Done done) {
  if (!begin(done)) return;
  // The same lower-cased id becomes the user handle and the defaults key; assertKey later compares
  // the returned handle with it.
  const std::string id = text::asciiLowercased(userId);
  passkeys::RegistrationRequest request;
  request.relyingPartyId = options_.relyingPartyId;
  request.userName = accountName;
  request.userHandle = utf8(id);
  request.prfSalt = salt();
  try {
    request.challenge = challenge();
  } catch (...) {
    // Without this reset a failed challenge would leave the vault refusing all later requests.
    pending_ = false;
    return done(std::current_exception());
  }
  authenticator_->registerCredential(request, [this, alive = std::weak_ptr<int>(alive_), id, done](passkeys::Outcome<passkeys::Registration> outcome) {
    // The callback holds a bare `this`, so this test must come before any member is touched.
    if (alive.expired()) return done(vaultError(VaultError::Code::cancelled));
    // Cleared before `done` runs, so that `done` can start the next request.
    pending_ = false;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) return done(mapped(*error));
    const auto& registration = std::get<passkeys::Registration>(outcome);
    if (!registration.platformCredential) return done(vaultError(VaultError::Code::unexpectedCredential));
    if (!registration.prf || !registration.prf->supported) return done(vaultError(VaultError::Code::prfUnsupported));
    const auto key = keyOf(registration.prf->first);
    if (!key) return done(vaultError(VaultError::Code::noKeyFromPRF));
    // The credential is remembered only after a key was obtained, so a failed registration leaves
    // the earlier entry in place.
    defaults_.setValue(credentialKey(id), QByteArray(reinterpret_cast<const char*>(registration.credentialId.data()),
                                                     static_cast<qsizetype>(registration.credentialId.size())));
    done(*key);
  });
}

void PasskeyKeyVault::assertKey(const std::string& userId, Done done) {
  if (!begin(done)) return;
  const std::string id = text::asciiLowercased(userId);
  passkeys::AssertionRequest request;
  request.relyingPartyId = options_.relyingPartyId;
  request.prfSalt = salt();
  // With no remembered id the list stays empty, and the request names no particular credential.
  if (const auto remembered = defaults_.dataValue(credentialKey(id)); remembered && !remembered->isEmpty()) {
    request.allowedCredentials.emplace_back(remembered->begin(), remembered->end());
  }
  try {
    request.challenge = challenge();
  } catch (...) {
    pending_ = false;
    return done(std::current_exception());
  }
  authenticator_->assertCredential(request, [this, alive = std::weak_ptr<int>(alive_), id, done](passkeys::Outcome<passkeys::Assertion> outcome) {
    if (alive.expired()) return done(vaultError(VaultError::Code::cancelled));
    pending_ = false;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) return done(mapped(*error));
    const auto& assertion = std::get<passkeys::Assertion>(outcome);
    if (!assertion.platformCredential) return done(vaultError(VaultError::Code::unexpectedCredential));
    // A returned handle must match the id byte for byte: an account registered as "AB-1" comes
    // back as "ab-1". A mismatch ends here, before the other account's credential could be
    // remembered under this id.
    if (assertion.userHandle) {
      const std::string handle(assertion.userHandle->begin(), assertion.userHandle->end());
      if (!text::isValidUtf8(handle) || handle != id) return done(vaultError(VaultError::Code::wrongAccount));
    }
    // Stored once the account check is behind, and before the key is examined, so the id is kept
    // even when the answer carries no key.
    defaults_.setValue(credentialKey(id), QByteArray(reinterpret_cast<const char*>(assertion.credentialId.data()),
                                                     static_cast<qsizetype>(assertion.credentialId.size())));
    const auto key = keyOf(assertion.prfFirst);
    if (!key) return done(vaultError(VaultError::Code::noKeyFromPRF));
    done(*key);
  });
}

}  // namespace vantorel::app
