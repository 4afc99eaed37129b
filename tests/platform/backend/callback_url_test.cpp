#include "platform/backend/callback_url.h"

#include <gtest/gtest.h>

#include "platform/backend/auth_session.h"
#include "platform/backend/auth_error.h"
#include "platform/backend/pkce.h"

namespace vantorel::backend {
namespace {

using Params = std::map<std::string, std::string>;

struct ParamCase {
  const char* name;
  const char* url;
  Params expected;
};

TEST(CallbackParameters, QueryAndFragmentAsTheLinkReaderSplitsThem) {
  const ParamCase cases[] = {
      {"query only", "vantorel://auth/callback?code=abc&type=signup", {{"code", "abc"}, {"type", "signup"}}},
      {"fragment only", "vantorel://auth/callback#access_token=a&refresh_token=r",
       {{"access_token", "a"}, {"refresh_token", "r"}}},
      {"fragment replaces query", "vantorel://auth/callback?type=signup&code=q#type=recovery",
       {{"code", "q"}, {"type", "recovery"}}},
      {"later query items win", "vantorel://x?a=1&a=2", {{"a", "2"}}},
      {"second equals stays in the value", "vantorel://x#a=b=c", {{"a", "b=c"}}},
      {"query a=b=c", "vantorel://x?a=b=c", {{"a", "b=c"}}},
      {"fragment piece starting with equals", "vantorel://x#=x", {}},
      {"fragment piece ending with equals", "vantorel://x#x=", {}},
      {"query item with empty value counts", "vantorel://x?x=", {{"x", ""}}},
      {"query item without equals has no value", "vantorel://x?flag&a=1", {{"a", "1"}}},
      {"empty fragment pieces dropped", "vantorel://x#&&a=1&", {{"a", "1"}}},
      {"percent-encoded query value", "vantorel://x?error_description=Email%20link%20is%20invalid",
       {{"error_description", "Email link is invalid"}}},
      {"percent-encoded fragment value, name kept", "vantorel://x#a%20b=c%2Fd", {{"a%20b", "c/d"}}},
      {"fragment value that is not UTF-8 stays as written", "vantorel://x#a=%FF", {{"a", "%FF"}}},
      {"plus is no space", "vantorel://x?a=b+c", {{"a", "b+c"}}},
      {"white space: not a URL", "vantorel://x?code=a b", {}},
      {"broken escape: not a URL", "vantorel://x?code=%zz#a=1", {}},
      {"truncated escape: not a URL", "vantorel://x?code=%4", {}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(callbackParameters(c.url), c.expected) << c.name;
  }
}

TEST(JwtExpiry, ReadsTheExpClaimAndRefusesAnythingElse) {
  auto token = [](const std::string& payload) {
    const std::string p = base64UrlEncode({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    return "eyJhbGciOiJIUzI1NiJ9." + p + ".sig";
  };
  EXPECT_EQ(jwtExpiry(token(R"({"exp":1700000000,"sub":"u"})")), 1700000000);
  for (const std::string& bad : {std::string("no-dots"), std::string("a.b"), token(R"({"sub":"u"})"),
                                token(R"({"exp":"soon"})"), token(R"({"exp":-5})"), token("not json"),
                                std::string("a.!!!.c")}) {
    EXPECT_THROW(jwtExpiry(bad), AuthError) << bad;
  }
}

TEST(Pkce, ChallengeIsTheS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(Pkce::challengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const Pkce a = Pkce::generate(), b = Pkce::generate();
  EXPECT_EQ(a.verifier.size(), 86u);
  EXPECT_NE(a.verifier, b.verifier);
  EXPECT_EQ(a.challenge, Pkce::challengeOf(a.verifier));
}

}  // namespace
}  // namespace vantorel::backend
