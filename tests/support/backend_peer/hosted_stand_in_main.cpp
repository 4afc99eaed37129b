// The stand-in of the hosted services as one running program, for clients outside this build
// (the hosted backend's own client libraries): the REST gateway and the realtime service over
// the database of libpq's environment, and the auth server signing with the gateway's secret, so
// that one session's token opens all three. It prints their addresses and the publishable key as
// one JSON line, then serves until its standard input closes.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "auth_peer.h"
#include "backend_peer.h"

int main() {
  using namespace vantorel::testing;
  if (const auto reason = BackendPeer::unavailableReason()) {
    std::cerr << "hosted_stand_in: " << *reason << "\n";
    return 77;
  }
  BackendPeer data;
  AuthPeer::Options options;
  options.publishableKey = data.publishableKey();
  options.jwtSecret = data.jwtSecret();
  AuthPeer auth(options);
  std::string realtime = data.realtime().endpoint();
  realtime = realtime.substr(0, realtime.find('?'));
  // A token of a signed-in user that has expired, for the gateway's answer to one.
  const std::string expired = data.tokenFor("e0000000-0000-4000-8000-00000000000e", std::chrono::seconds(-60));
  std::cout << nlohmann::json{{"rest", data.url()},
                              {"auth", auth.url()},
                              {"realtime", realtime},
                              {"key", data.publishableKey()},
                              {"expired_token", expired}}
                   .dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
