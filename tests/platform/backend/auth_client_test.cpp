#include "platform/backend/auth_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "auth_peer.h"
#include "fake_browser.h"
#include "platform/backend/callback_url.h"
#include "platform/log/logger.h"
#include "platform/net/http_session.h"

namespace vantorel::backend {
namespace {

using namespace std::chrono_literals;
using testing::AuthPeer;
using testing::followInBrowser;

constexpr const char* kRedirect = "vantorel://auth/callback";

struct Fixture {
  explicit Fixture(AuthPeer::Options peerOptions = {}) : peer(peerOptions) {}

  std::unique_ptr<AuthClient> client(AuthClientOptions extra = {}) {
    extra.projectURL = peer.url();
    extra.publishableKey = peer.publishableKey();
    if (!extra.storage) extra.storage = storage;
    extra.autoRefreshToken = extra.autoRefreshToken && extra.refreshTick != 30'000ms;
    return std::make_unique<AuthClient>(std::move(extra));
  }

  AuthPeer peer;
  std::shared_ptr<MemoryAuthStorage> storage = std::make_shared<MemoryAuthStorage>();
};

AuthError authErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AuthError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not an AuthError: " << e.what();
  }
  ADD_FAILURE() << "no error";
  return AuthError::malformedAnswer();
}

TEST(AuthClient, PasswordSignInStoresTheSessionAndAWrongPasswordIsTheServersText) {
  Fixture f;
  const std::string id = f.peer.addUser("ann@example.com", "correct horse");
  auto client = f.client();

  const AuthError wrong = authErrorOf([&] { client->signInWithPassword("ann@example.com", "nope"); });
  EXPECT_EQ(wrong.code(), AuthError::Code::api);
  EXPECT_EQ(wrong.status(), 400);
  EXPECT_EQ(wrong.errorCode(), "invalid_credentials");
  EXPECT_STREQ(wrong.what(), "Invalid login credentials");
  EXPECT_EQ(authErrorOf([&] { client->session(); }).code(), AuthError::Code::sessionMissing);

  const Session s = client->signInWithPassword("ann@example.com", "correct horse");
  EXPECT_EQ(s.user.id.toLowerString(), id);
  EXPECT_EQ(s.user.email, "ann@example.com");
  EXPECT_EQ(client->session(), s);
  EXPECT_EQ(client->user().id, s.user.id);

  // A second client over the same storage (the next launch) finds the session.
  auto next = f.client();
  EXPECT_EQ(next->session(), s);
}

TEST(AuthClient, AnInsecureProjectAddressGetsNoPassword) {
  AuthClientOptions options;
  options.projectURL = "http://example.com";
  options.publishableKey = "k";
  options.storage = std::make_shared<MemoryAuthStorage>();
  options.autoRefreshToken = false;
  AuthClient client(options);
  EXPECT_EQ(authErrorOf([&] { client.signInWithPassword("a@b.c", "secret"); }).code(),
            AuthError::Code::insecureURL);
}

TEST(AuthClient, SignUpLinkCarriesACodeThatOnlyThisClientsVerifierRedeems) {
  Fixture f;
  auto client = f.client();
  EXPECT_FALSE(client->signUp("new@example.com", "secret1", kRedirect).has_value());
  ASSERT_TRUE(client->pendingFlow().has_value());
  EXPECT_EQ(client->pendingFlow()->kind, PendingFlow::Kind::signUp);

  const auto mail = f.peer.lastMail("new@example.com");
  ASSERT_TRUE(mail.has_value());
  const auto visit = followInBrowser(*mail);
  ASSERT_EQ(visit.finalURL.rfind(std::string(kRedirect) + "?code=", 0), 0u) << visit.finalURL;

  // Another machine (no pending flow) cannot use it.
  AuthClientOptions other;
  other.storage = std::make_shared<MemoryAuthStorage>();
  auto stranger = f.client(other);
  EXPECT_EQ(authErrorOf([&] { stranger->sessionFromURL(visit.finalURL); }).code(),
            AuthError::Code::unsolicitedLink);

  const LinkSession linked = client->sessionFromURL(visit.finalURL);
  EXPECT_EQ(linked.flow, PendingFlow::Kind::signUp);
  EXPECT_EQ(linked.session.user.email, "new@example.com");
  EXPECT_FALSE(client->pendingFlow().has_value());
  EXPECT_EQ(client->session(), linked.session);
}

TEST(AuthClient, ConcurrentReadersOfAnExpiredSessionShareOneRefresh) {
  Fixture f;
  f.peer.addUser("ann@example.com", "correct horse");
  std::atomic<int> skewHours{0};
  AuthClientOptions options;
  options.clock = [&] { return std::chrono::system_clock::now() + std::chrono::hours(skewHours.load()); };
  auto client = f.client(options);
  const Session first = client->signInWithPassword("ann@example.com", "correct horse");

  skewHours = 2;  // the access token has expired
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::string>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(std::async(std::launch::async, [&] {
      start.wait();
      return client->session().accessToken;
    }));
  }
  go.set_value();
  std::vector<std::string> tokens;
  for (auto& r : readers) tokens.push_back(r.get());
  EXPECT_EQ(f.peer.grantCount("refresh_token"), 1);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens.front());
  const Session now = *client->currentSession();
  EXPECT_NE(now.refreshToken, first.refreshToken);
  // The rotated token was stored: the next launch reads it.
  EXPECT_EQ(f.client()->currentSession()->refreshToken, now.refreshToken);
}

TEST(AuthClient, ARefusedRefreshEndsTheSessionWithSignedOut) {
  Fixture f;
  f.peer.addUser("ann@example.com", "correct horse");
  auto client = f.client();
  const Session s = client->signInWithPassword("ann@example.com", "correct horse");
  auto events = client->authStateChanges();
  ASSERT_EQ(events->pull()->event, AuthChangeEvent::signedIn);  // queued before the first call
  ASSERT_EQ(events->pull()->event, AuthChangeEvent::initialSession);

  // Another client spends the refresh token first (a second copy of the session).
  AuthClientOptions other;
  other.storage = std::make_shared<MemoryAuthStorage>();
  other.storage->store(client->storageKey(), *f.storage->retrieve(client->storageKey()));
  f.client(other)->refreshSession();

  const AuthError refused = authErrorOf([&] { client->refreshSession(); });
  EXPECT_EQ(refused.errorCode(), "refresh_token_already_used");
  EXPECT_FALSE(client->currentSession().has_value());
  EXPECT_FALSE(f.storage->retrieve(client->storageKey()).has_value());
  EXPECT_EQ(events->pull()->event, AuthChangeEvent::signedOut);
}

TEST(AuthClient, TheBackgroundRefreshRenewsASessionBeforeItEnds) {
  AuthPeer::Options peerOptions;
  peerOptions.accessTokenLifetime = 2s;
  Fixture f(peerOptions);
  f.peer.addUser("ann@example.com", "correct horse");
  AuthClientOptions options;
  options.refreshTick = 200ms;  // refreshes once the token ends within 0.6 s
  options.expiryMargin = 0s;
  auto client = f.client(options);
  auto events = client->authStateChanges();
  EXPECT_EQ(events->pull()->event, AuthChangeEvent::initialSession);
  EXPECT_FALSE(events->tryPull().has_value());
  const Session first = client->signInWithPassword("ann@example.com", "correct horse");
  EXPECT_EQ(events->pull()->event, AuthChangeEvent::signedIn);

  std::stop_source timeout;
  std::jthread guard([&](std::stop_token stop) {
    for (int i = 0; i < 100 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(50ms);
    timeout.request_stop();
  });
  const auto refreshed = events->pull(timeout.get_token());
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->event, AuthChangeEvent::tokenRefreshed);
  EXPECT_NE(refreshed->session->refreshToken, first.refreshToken);
}

TEST(AuthClient, RawTokenLinksNeedAPendingFlowOfTheSameAddress) {
  Fixture f;
  f.peer.addUser("ann@example.com", "pw-ann-1");
  f.peer.addUser("eve@example.com", "pw-eve-1");
  auto client = f.client();
  auto tokensOf = [&](const std::string& email) {
    const auto p = callbackParameters(f.peer.implicitLinkFor(email, kRedirect, "signup"));
    return std::pair(p.at("access_token"), p.at("refresh_token"));
  };

  // Nothing pending: any page could have sent this.
  auto [a1, r1] = tokensOf("ann@example.com");
  EXPECT_EQ(authErrorOf([&] { client->setSessionFromLink(a1, r1); }).code(),
            AuthError::Code::unsolicitedLink);

  client->resetPasswordForEmail("ann@example.com", kRedirect);
  // Another account's tokens while Ann's reset waits.
  auto [e1, er1] = tokensOf("eve@example.com");
  EXPECT_EQ(authErrorOf([&] { client->setSessionFromLink(e1, er1); }).code(),
            AuthError::Code::unsolicitedLink);
  EXPECT_FALSE(client->currentSession().has_value());

  auto [a2, r2] = tokensOf("ann@example.com");
  const LinkSession linked = client->setSessionFromLink(a2, r2);
  EXPECT_EQ(linked.flow, PendingFlow::Kind::recovery);
  EXPECT_EQ(linked.session.user.email, "ann@example.com");
  EXPECT_FALSE(client->pendingFlow().has_value());
}

TEST(AuthClient, RecoveryLinkSignsInWithPasswordRecoveryAndThePasswordChanges) {
  Fixture f;
  f.peer.addUser("ann@example.com", "old password");
  auto client = f.client();
  auto events = client->authStateChanges();
  EXPECT_EQ(events->pull()->event, AuthChangeEvent::initialSession);

  client->resetPasswordForEmail("ann@example.com", kRedirect);
  const auto visit = followInBrowser(*f.peer.lastMail("ann@example.com"));
  const LinkSession linked = client->sessionFromURL(visit.finalURL);
  EXPECT_EQ(linked.flow, PendingFlow::Kind::recovery);
  EXPECT_EQ(events->pull()->event, AuthChangeEvent::passwordRecovery);

  client->updatePassword("new password");
  EXPECT_EQ(f.peer.passwordOf("ann@example.com"), "new password");
  EXPECT_EQ(events->pull()->event, AuthChangeEvent::userUpdated);
  const AuthError same = authErrorOf([&] { client->updatePassword("new password"); });
  EXPECT_EQ(same.errorCode(), "same_password");
}

TEST(AuthClient, SignOutEndsEverySessionOnTheServerAndHereEvenOffline) {
  Fixture f;
  f.peer.addUser("ann@example.com", "correct horse");
  auto laptop = f.client();
  AuthClientOptions other;
  other.storage = std::make_shared<MemoryAuthStorage>();
  auto desktop = f.client(other);
  laptop->signInWithPassword("ann@example.com", "correct horse");
  desktop->signInWithPassword("ann@example.com", "correct horse");

  laptop->signOut(SignOutScope::global);
  EXPECT_FALSE(laptop->currentSession().has_value());
  // The global scope ended the other machine's session too.
  EXPECT_EQ(authErrorOf([&] { desktop->user(); }).status(), 403);

  laptop->signInWithPassword("ann@example.com", "correct horse");
  f.peer.stop();
  EXPECT_THROW(laptop->signOut(SignOutScope::global), net::NetError);
  EXPECT_FALSE(laptop->currentSession().has_value());
  EXPECT_FALSE(f.storage->retrieve(laptop->storageKey()).has_value());
}

TEST(AuthClient, OAuthThroughTheBrowserAndTheLoopbackListener) {
  Fixture f;
  f.peer.setProviderAccount("google", "g.user@example.com");
  std::vector<long> strayAnswers;
  std::jthread browser;
  auto opener = [&](const std::string& url) {
    browser = std::jthread([&, url] {
      // A page that guesses the listener's port but not its path is turned away.
      const auto redirect = callbackParameters(url).at("redirect_to");
      const auto root = redirect.substr(0, redirect.find("/auth/callback/"));
      strayAnswers.push_back(followInBrowser(root + "/auth/callback/guess?code=evil").status);
      strayAnswers.push_back(followInBrowser(url).status);
    });
    return true;
  };
  AuthClientOptions options;
  options.webAuth = std::make_shared<LoopbackWebAuthSession>(opener, 10s);
  auto client = f.client(options);
  const Session s = client->signInWithOAuth("google");
  browser.join();
  EXPECT_EQ(s.user.email, "g.user@example.com");
  EXPECT_EQ(strayAnswers, (std::vector<long>{404, 200}));

  const auto log = f.peer.requestLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "GET /auth/v1/authorize"), log.end());
}

TEST(AuthClient, ABrowserSignInThatNeverReturnsTimesOutAsCancelled) {
  Fixture f;
  f.peer.setProviderAccount("apple", "a.user@example.com");
  AuthClientOptions options;
  options.webAuth = std::make_shared<LoopbackWebAuthSession>([](const std::string&) { return true; }, 300ms);
  auto client = f.client(options);
  EXPECT_EQ(authErrorOf([&] { client->signInWithOAuth("apple"); }).code(),
            AuthError::Code::webAuthCancelled);

  AuthClientOptions noBrowser;
  noBrowser.webAuth = std::make_shared<LoopbackWebAuthSession>([](const std::string&) { return false; });
  EXPECT_EQ(authErrorOf([&] { f.client(noBrowser)->signInWithOAuth("apple"); }).code(),
            AuthError::Code::browserUnavailable);
}

TEST(AuthClient, NoPasswordOrTokenReachesTheLog) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  const Logger::Level previousLevel = Logger::minimumLevel();
  Logger::setMinimumLevel(Logger::Level::info);
  Logger::setHandler([&](Logger::Level, std::string_view line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
  });

  AuthPeer::Options peerOptions;
  peerOptions.accessTokenLifetime = 1s;  // the background refresh is due at once
  Fixture f(peerOptions);
  f.peer.addUser("ann@example.com", "correct horse");
  AuthClientOptions options;
  options.refreshTick = 100ms;
  options.expiryMargin = 0s;
  auto client = f.client(options);
  EXPECT_THROW(client->signInWithPassword("ann@example.com", "wrong horse"), AuthError);
  const Session s = client->signInWithPassword("ann@example.com", "correct horse");
  f.peer.refuseGrants("refresh_token", true);  // the background refresh fails and is logged
  auto logged = [&] {
    std::lock_guard lock(linesMutex);
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("[Auth] background refresh failed") != std::string::npos;
    });
  };
  for (int i = 0; i < 100 && !logged(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(logged());
  client.reset();
  Logger::setHandler({});
  Logger::setMinimumLevel(previousLevel);

  for (const auto& line : lines) {
    for (const std::string& secret : {std::string("horse"), s.accessToken, s.refreshToken}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace vantorel::backend
