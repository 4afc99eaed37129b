#pragma once

// A passkey provider in software for tests: credentials of a relying party with a random
// 32-byte secret each, whose PRF output is computed as a FIDO2 authenticator's hmac-secret
// extension computes it for WebAuthn: HMAC-SHA-256(secret, SHA-256("WebAuthn PRF" || 0x00 ||
// input)). Requests answer at once (on the calling thread).

#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/passkeys/passkey_authenticator.h"

namespace vantorel::passkeys::testing {

class SoftwarePasskeyAuthenticator final : public PasskeyAuthenticator {
 public:
  struct Credential {
    Bytes id;
    std::string relyingPartyId;
    Bytes userHandle;
    Bytes secret;
  };

  static Bytes prfSalt(const Bytes& input) {
    Bytes message = {'W', 'e', 'b', 'A', 'u', 't', 'h', 'n', ' ', 'P', 'R', 'F', 0x00};
    message.insert(message.end(), input.begin(), input.end());
    const auto digest = crypto::sha256(message);
    return Bytes(digest.bytes.begin(), digest.bytes.end());
  }
  static Bytes prf(const Credential& credential, const Bytes& input) {
    const auto digest = crypto::hmacSha256(credential.secret, prfSalt(input));
    return Bytes(digest.bytes.begin(), digest.bytes.end());
  }

  // A passkey already on the device (synced from elsewhere).
  Credential& addCredential(const std::string& relyingPartyId, const std::string& userHandle) {
    Credential c;
    c.id.resize(16);
    crypto::randomBytesOrThrow(c.id);
    c.secret.resize(32);
    crypto::randomBytesOrThrow(c.secret);
    c.relyingPartyId = relyingPartyId;
    c.userHandle = Bytes(userHandle.begin(), userHandle.end());
    credentials.push_back(c);
    return credentials.back();
  }

  void registerCredential(const RegistrationRequest& request, std::function<void(Outcome<Registration>)> done) override {
    registrations.push_back(request);
    if (auto failure = nextFailure()) return done(failure);
    Credential& c = addCredential(request.relyingPartyId, std::string(request.userHandle.begin(), request.userHandle.end()));
    Registration r;
    r.credentialId = c.id;
    r.prf = PrfResult{prfSupported, prfSupported ? std::optional<Bytes>(prf(c, request.prfSalt)) : std::nullopt};
    done(r);
  }

  void assertCredential(const AssertionRequest& request, std::function<void(Outcome<Assertion>)> done) override {
    assertions.push_back(request);
    if (auto failure = nextFailure()) return done(failure);
    for (const auto& c : credentials) {
      if (c.relyingPartyId != request.relyingPartyId) continue;
      if (!request.allowedCredentials.empty() &&
          std::find(request.allowedCredentials.begin(), request.allowedCredentials.end(), c.id) ==
              request.allowedCredentials.end()) {
        continue;
      }
      Assertion a;
      a.credentialId = c.id;
      a.userHandle = c.userHandle;
      if (prfSupported) a.prfFirst = prf(c, request.prfSalt);
      return done(a);
    }
    done(std::make_exception_ptr(PasskeyError(PasskeyError::Code::noCredential, "No passkey for this site.")));
  }

  // The next request fails with this.
  void failNext(PasskeyError::Code code) {
    failures.push_back(std::make_exception_ptr(PasskeyError(code, "scripted passkey failure")));
  }

  std::vector<Credential> credentials;
  std::vector<RegistrationRequest> registrations;
  std::vector<AssertionRequest> assertions;
  std::deque<std::exception_ptr> failures;
  bool prfSupported = true;

 private:
  std::exception_ptr nextFailure() {
    if (failures.empty()) return nullptr;
    auto f = failures.front();
    failures.pop_front();
    return f;
  }
};

}  // namespace vantorel::passkeys::testing
