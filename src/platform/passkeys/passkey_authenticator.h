#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vantorel::passkeys {

using Bytes = std::vector<std::uint8_t>;

// A failure of the platform's passkey service.
class PasskeyError : public std::runtime_error {
 public:
  enum class Code {
    cancelled,      // the person dismissed the prompt
    noCredential,   // no passkey of the relying party (among the allowed ones) is on this device
    prfUnsupported,  // the provider cannot evaluate the PRF extension
    failed,         // any other refusal of the service
  };
  PasskeyError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

// A new passkey with the PRF extension evaluated on one salt at creation.
struct RegistrationRequest {
  std::string relyingPartyId;
  Bytes challenge;   // 32 random bytes
  std::string userName;
  Bytes userHandle;
  Bytes prfSalt;     // the first (and only) PRF input
};

// A sign-in with an existing passkey, the PRF extension evaluated on one salt.
struct AssertionRequest {
  std::string relyingPartyId;
  Bytes challenge;
  std::vector<Bytes> allowedCredentials;  // empty: any passkey of the relying party
  Bytes prfSalt;
};

// The PRF extension's answer: whether the provider supports it and its first output.
struct PrfResult {
  bool supported = false;
  std::optional<Bytes> first;
};

struct Registration {
  bool platformCredential = true;  // false: a credential of another kind (a security key, ...)
  Bytes credentialId;
  std::optional<PrfResult> prf;
};

struct Assertion {
  bool platformCredential = true;
  Bytes credentialId;
  std::optional<Bytes> userHandle;
  std::optional<Bytes> prfFirst;
};

template <typename T>
using Outcome = std::variant<T, std::exception_ptr>;

// The platform's passkey service. Requests are started on the GUI thread and answered once, on
// the GUI thread, by the callback (a prompt may be open in between).
class PasskeyAuthenticator {
 public:
  virtual ~PasskeyAuthenticator() = default;
  virtual void registerCredential(const RegistrationRequest& request, std::function<void(Outcome<Registration>)> done) = 0;
  virtual void assertCredential(const AssertionRequest& request, std::function<void(Outcome<Assertion>)> done) = 0;
};

// This machine's passkey service. Linux desktops have no platform passkeys with the PRF
// extension: every request is answered at once with PasskeyError prfUnsupported.
std::shared_ptr<PasskeyAuthenticator> systemPasskeyAuthenticator();

}  // namespace vantorel::passkeys
