#include "platform/passkeys/passkey_authenticator.h"

namespace vantorel::passkeys {

namespace {

class UnsupportedAuthenticator final : public PasskeyAuthenticator {
 public:
  void registerCredential(const RegistrationRequest&, std::function<void(Outcome<Registration>)> done) override {
    done(unsupported());
  }
  void assertCredential(const AssertionRequest&, std::function<void(Outcome<Assertion>)> done) override {
    done(unsupported());
  }

 private:
  static std::exception_ptr unsupported() {
    return std::make_exception_ptr(PasskeyError(PasskeyError::Code::prfUnsupported,
                                                "This desktop has no passkey provider with the PRF extension."));
  }
};

}  // namespace

std::shared_ptr<PasskeyAuthenticator> systemPasskeyAuthenticator() {
  static const auto authenticator = std::make_shared<UnsupportedAuthenticator>();
  return authenticator;
}

}  // namespace vantorel::passkeys
