#include "platform/backend/callback_url.h"

#include <gtest/gtest.h>

#include "platform/backend/auth_session.h"
#include "platform/backend/auth_error.h"
#include "platform/backend/pkce.h"
#include "platform/foundation/json.h"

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

namespace vantorel::backend {
namespace {

// Artifacts published with the JWT and auth API documents: RFC 7515 appendix A.1's token, and
// the answer shapes and examples of the hosted auth server's OpenAPI description.
TEST(PublishedAuthArtifacts, TokensAnswersAndErrorsReadAsPublished) {
  EXPECT_EQ(jwtExpiry("eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
                      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
                      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            1300819380);
  // jwt.io's example carries no expiry.
  EXPECT_THROW(jwtExpiry("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
                         "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
                         "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c"),
               AuthError);

  // AccessTokenResponseSchema with a whole UserSchema user.
  const auto answer = json::parse(R"({
    "access_token": "eyJhbGciOiJIUzI1NiJ9.e30.x", "refresh_token": "4nYUCw0wZR_DNOTSDbSGMQ",
    "token_type": "bearer", "expires_in": 3600, "expires_at": 1700003600,
    "user": {"id": "0f6f3c1e-1111-4aaa-8bbb-000000000001", "aud": "authenticated", "role": "authenticated",
             "email": "user@example.com", "email_confirmed_at": "2024-01-01T00:00:00Z", "phone": "",
             "app_metadata": {"provider": "email", "providers": ["email"]}, "user_metadata": {},
             "identities": [{"provider": "email"}], "factors": [],
             "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z"}})");
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  const Session s = Session::fromJson(answer, now);
  EXPECT_EQ(s.refreshToken, "4nYUCw0wZR_DNOTSDbSGMQ");
  EXPECT_EQ(s.expiresAt, 1'700'003'600);
  EXPECT_EQ(s.user.email, "user@example.com");
  EXPECT_EQ(s.user.id.toLowerString(), "0f6f3c1e-1111-4aaa-8bbb-000000000001");

  // ErrorSchema in its two forms, the rate limit answer, and a gateway page that is no JSON.
  struct ErrorCase {
    long status;
    const char* body;
    const char* message;
    const char* code;
  };
  const ErrorCase errors[] = {
      {400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
       "Invalid login credentials", "invalid_credentials"},
      {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})",
       "Invalid Refresh Token: Already Used", "invalid_grant"},
      {429, R"({"code":429,"msg":"Too many requests. Please try again in a few seconds."})",
       "Too many requests. Please try again in a few seconds.", ""},
      {502, "<html>Bad Gateway</html>", "The account server answered with status 502.", ""},
  };
  for (const auto& e : errors) {
    const AuthError error = authErrorFromAnswer(e.status, e.body);
    EXPECT_STREQ(error.what(), e.message) << e.body;
    EXPECT_EQ(error.errorCode(), e.code) << e.body;
    EXPECT_EQ(error.status(), e.status);
  }

  // The OAuth callback's error redirect.
  const auto params = callbackParameters("https://example.com/?error=server_error&error_description=User%20does%20not%20exist.");
  EXPECT_EQ(params.at("error_description"), "User does not exist.");
  // The published PKCE verifier uses the unreserved characters "." and "~" too.
  const std::string verifier =
      "ktPNXpR65N6JtgzQA8_5HHtH6PBSAahMNoLKRzQEa0Tzgl.vdV~b6lPk004XOd.4lR0inCde.NoQx5K63xPfzL8o7tJAjXncnhw5Niv9ycQ.QRV9JG.y3VapqbgLfIrJ";
  EXPECT_EQ(Pkce::challengeOf(verifier).size(), 43u);
}

}  // namespace
}  // namespace vantorel::backend
