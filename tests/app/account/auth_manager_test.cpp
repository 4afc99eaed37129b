#include "app/account/auth_manager.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "account_test_support.h"
#include "app/account/secure_keychain_storage.h"
#include "app/account/supabase_token_provider.h"
#include "auth_peer.h"
#include "catalogkit/cloud/api_client.h"
#include "fake_browser.h"
#include "platform/backend/callback_url.h"
#include "platform/foundation/uuid.h"
#include "platform/keychain/secret_service_keychain.h"

namespace vantorel::app {
namespace {

using namespace std::chrono_literals;
using vantorel::testing::AuthPeer;
using vantorel::testing::followInBrowser;
using testing::CapturingCrashReporting;
using testing::LoopbackListener;
using testing::waitFor;

constexpr const char* kRedirect = "vantorel://auth/callback";

struct Account {
  explicit Account(AuthManager::Services extra = {}, AuthPeer::Options peerOptions = {}) : peer(peerOptions) {
    extra.storage = extra.storage ? extra.storage : storage;
    extra.crashReporter = reports;
    if (extra.processingAPIBaseURL.empty()) extra.processingAPIBaseURL = peer.url() + "/api/";
    manager = std::make_unique<AuthManager>(QString::fromStdString(peer.url()),
                                            QString::fromStdString(peer.publishableKey()), extra);
  }
  void settle() { ASSERT_TRUE(waitFor([&] { return manager->pendingOperations() == 0; })); }
  QString error() const { return manager->errorMessage().value_or(QString()); }

  AuthPeer peer;
  std::shared_ptr<backend::MemoryAuthStorage> storage = std::make_shared<backend::MemoryAuthStorage>();
  std::shared_ptr<CapturingCrashReporting> reports = std::make_shared<CapturingCrashReporting>();
  std::unique_ptr<AuthManager> manager;
};

TEST(AuthManager, SignUpConfirmsThroughTheMailedLink) {
  Account a;
  a.manager->signUp("new@example.com", "secret1");
  EXPECT_TRUE(a.manager->isLoading());
  a.settle();
  EXPECT_FALSE(a.manager->isLoading());
  EXPECT_TRUE(a.manager->confirmationPending());
  EXPECT_FALSE(a.manager->isSignedIn());

  const auto visit = followInBrowser(*a.peer.lastMail("new@example.com"));
  a.manager->handleOpenURL(QString::fromStdString(visit.finalURL));
  a.settle();
  EXPECT_TRUE(a.manager->isSignedIn());
  EXPECT_EQ(a.manager->userEmail(), QStringLiteral("new@example.com"));
  ASSERT_TRUE(a.manager->userId().has_value());
  EXPECT_EQ(a.manager->userId()->size(), 36);
  EXPECT_EQ(*a.manager->userId(), a.manager->userId()->toUpper());
  EXPECT_NE(a.manager->apiClient(), nullptr);
  EXPECT_EQ(a.reports->user, a.manager->userId()->toStdString());
  EXPECT_FALSE(a.manager->errorMessage().has_value());

  // A second sign-up of the same address fails with the server's text and a report.
  a.manager->signUp("new@example.com", "secret1");
  a.settle();
  EXPECT_EQ(a.error(), QStringLiteral("Sign up failed: User already registered"));
  ASSERT_EQ(a.reports->reports.size(), 1u);
  const auto& extra = a.reports->reports[0].scope.contexts.at("extra");
  EXPECT_EQ(extra.at("flow"), "sign_up");
  EXPECT_EQ(extra.at("email_domain"), "example.com");
  EXPECT_EQ(extra.at("error_type"), "vantorel::backend::AuthError");
}

TEST(AuthManager, SignInAndItsFailureText) {
  Account a;
  a.peer.addUser("ann@example.com", "correct horse");
  a.manager->signIn("ann@example.com", "wrong horse");
  a.settle();
  EXPECT_EQ(a.error(), QStringLiteral("Sign in failed: Invalid login credentials"));
  EXPECT_FALSE(a.manager->isSignedIn());
  EXPECT_FALSE(a.manager->isLoading());
  ASSERT_EQ(a.reports->reports.size(), 1u);
  const auto& extra = a.reports->reports[0].scope.contexts.at("extra");
  EXPECT_EQ(extra, (json::Value{{"flow", "sign_in"}, {"email_domain", "example.com"}}));
  // Neither the password nor the address reaches the report.
  const std::string reported = json::dump(extra) + a.reports->reports[0].description;
  EXPECT_EQ(reported.find("wrong horse"), std::string::npos);
  EXPECT_EQ(reported.find("ann@"), std::string::npos);

  a.manager->signIn("ann@example.com", "correct horse");
  a.settle();
  EXPECT_TRUE(a.manager->isSignedIn());
  EXPECT_FALSE(a.manager->errorMessage().has_value());
  EXPECT_EQ(a.manager->userEmail(), QStringLiteral("ann@example.com"));
}

TEST(AuthManager, AServerTextQuotingTheAddressReachesTheReportWithoutIt) {
  Account a;
  a.manager->signUp("ann@studio.invalid", "secret1");
  a.settle();
  // The person reads the server's words; the report carries none of the address.
  EXPECT_EQ(a.error(), QStringLiteral("Sign up failed: Email address \"ann@studio.invalid\" is invalid"));
  ASSERT_EQ(a.reports->reports.size(), 1u);
  const auto& report = a.reports->reports[0];
  EXPECT_EQ(report.description, "Email address \"<email>\" is invalid");
  const std::string reported = json::dump(report.scope.contexts.at("extra")) + report.description;
  EXPECT_EQ(reported.find("ann@"), std::string::npos) << reported;
}

TEST(AuthManager, ASignInWhoseSessionCannotBeReadBackStaysSignedOut) {
  // A session the server hands out with a lifetime inside the expiry margin is refreshed at
  // once on reading; the server refuses that refresh.
  AuthPeer::Options options;
  options.accessTokenLifetime = 5s;
  AuthManager::Services services;
  Account a(services, options);
  a.peer.addUser("ann@example.com", "correct horse");
  a.peer.refuseGrants("refresh_token", true);
  a.manager->signIn("ann@example.com", "correct horse");
  a.settle();
  EXPECT_FALSE(a.manager->isSignedIn());
  EXPECT_FALSE(a.manager->userId().has_value());
  EXPECT_EQ(a.manager->apiClient(), nullptr);
  EXPECT_EQ(a.error(), QStringLiteral("Sign in failed: Invalid Refresh Token: Refresh Token Not Found"));
  EXPECT_EQ(a.reports->reports.size(), 1u);
}

TEST(AuthManager, ResetLinkSetsRecoveryAndThePasswordChanges) {
  Account a;
  a.peer.addUser("ann@example.com", "old password");
  a.manager->restoreSession();
  a.settle();
  EXPECT_FALSE(a.manager->isSignedIn());
  EXPECT_TRUE(a.manager->authListenerStarted());

  a.manager->setInfoMessage(QStringLiteral("old notice"));
  a.manager->sendPasswordReset(" \n\t ");
  EXPECT_EQ(a.error(), QStringLiteral("Enter your email above, then tap Forgot password."));
  EXPECT_FALSE(a.manager->infoMessage().has_value());
  EXPECT_FALSE(a.manager->isLoading());
  EXPECT_EQ(a.manager->pendingOperations(), 0);

  a.manager->sendPasswordReset("  ann@example.com\n");
  a.settle();
  EXPECT_EQ(a.manager->infoMessage(),
            QStringLiteral("Reset link sent to ann@example.com. Open it to sign in, then set a new password below."));

  const auto visit = followInBrowser(*a.peer.lastMail("ann@example.com"));
  a.manager->handleOpenURL(QString::fromStdString(visit.finalURL));
  a.settle();
  EXPECT_TRUE(a.manager->isSignedIn());
  // The link carried a code only; the recovery event of the exchange sets the flag.
  EXPECT_TRUE(waitFor([&] { return a.manager->passwordRecoveryActive(); }));

  a.manager->updatePassword("new password");
  a.settle();
  EXPECT_EQ(a.manager->infoMessage(), QStringLiteral("Password updated."));
  EXPECT_EQ(a.peer.passwordOf("ann@example.com"), "new password");
  EXPECT_TRUE(a.manager->passwordRecoveryActive());

  a.manager->updatePassword("new password");
  a.settle();
  EXPECT_EQ(a.error(),
            QStringLiteral("Couldn't update password: New password should be different from the old password."));
}

TEST(AuthManager, SignOutWithTheServerGoneStillClearsTheState) {
  Account a;
  a.peer.addUser("ann@example.com", "correct horse");
  a.manager->signIn("ann@example.com", "correct horse");
  a.settle();
  ASSERT_TRUE(a.manager->isSignedIn());
  a.peer.stop();
  a.manager->signOut();
  a.settle();
  EXPECT_FALSE(a.manager->isSignedIn());
  EXPECT_EQ(a.manager->apiClient(), nullptr);
  EXPECT_FALSE(a.manager->userId().has_value());
  EXPECT_FALSE(a.manager->userEmail().has_value());
  EXPECT_FALSE(a.reports->user.has_value());
  EXPECT_FALSE(a.manager->errorMessage().has_value());
}

// A session the server ends on its own (its refresh refused, as after a revocation elsewhere)
// shows the account signed out, as signing out here does.
TEST(AuthManager, ARefusedRefreshShowsTheAccountSignedOut) {
  Account a;
  a.peer.addUser("ann@example.com", "correct horse");
  a.manager->signIn("ann@example.com", "correct horse");
  a.settle();
  a.manager->restoreSession();
  a.settle();
  ASSERT_TRUE(a.manager->isSignedIn());
  ASSERT_TRUE(a.manager->authListenerStarted());
  a.peer.refuseGrants("refresh_token", true);
  EXPECT_THROW(a.manager->supabase()->refreshSession(), backend::AuthError);
  EXPECT_TRUE(waitFor([&] { return !a.manager->isSignedIn(); }));
  EXPECT_FALSE(a.manager->userId().has_value());
  EXPECT_FALSE(a.manager->userEmail().has_value());
  EXPECT_EQ(a.manager->apiClient(), nullptr);
  EXPECT_FALSE(a.reports->user.has_value());
}

TEST(AuthManager, ConcurrentTokenRequestsOnAnExpiredSessionMakeOneRefresh) {
  std::atomic<int> skewHours{0};
  AuthManager::Services services;
  services.clock = [&] { return std::chrono::system_clock::now() + std::chrono::hours(skewHours.load()); };
  Account a(services);
  a.peer.addUser("ann@example.com", "correct horse");
  a.manager->signIn("ann@example.com", "correct horse");
  a.settle();
  ASSERT_TRUE(a.manager->isSignedIn());

  skewHours = 2;  // the access token has expired
  SupabaseTokenProvider provider(a.manager->supabase(), a.peer.url() + "/api/");
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 8; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      start.wait();
      return provider.accessToken({});
    }));
  }
  go.set_value();
  std::set<std::string> tokens;
  for (auto& c : calls) tokens.insert(c.get());
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(a.peer.grantCount("refresh_token"), 1);
  // Still signed in on the server: the new token is good.
  EXPECT_NO_THROW(a.manager->supabase()->user());
}

TEST(AuthManager, WithoutASessionTheTokenAndTheAPICallFailBeforeSending) {
  Account a;
  a.manager->restoreSession();
  a.settle();
  EXPECT_FALSE(a.manager->isSignedIn());
  EXPECT_FALSE(a.manager->userId().has_value());
  EXPECT_FALSE(a.manager->errorMessage().has_value());

  SupabaseTokenProvider provider(a.manager->supabase(), a.peer.url() + "/api/");
  EXPECT_THROW(provider.accessToken({}), backend::AuthError);
  a.manager->makeAPIClient();
  try {
    a.manager->apiClient()->jobStatus("job-1");
    ADD_FAILURE() << "no error";
  } catch (const catalogkit::CloudError& e) {
    // The missing session is the sign-in the batch stops for, not a failure of the one call.
    EXPECT_TRUE(std::holds_alternative<catalogkit::CloudError::NotAuthenticated>(e.value())) << e.what();
  }
  for (const auto& line : a.peer.requestLog()) EXPECT_EQ(line.find("/api/"), std::string::npos) << line;
}

TEST(AuthManager, RestoringTwiceStartsOneListenerAndARecoveryEventSetsTheFlag) {
  Account a;
  a.peer.addUser("ann@example.com", "old password");
  a.manager->restoreSession();
  a.manager->restoreSession();
  a.settle();
  EXPECT_TRUE(a.manager->authListenerStarted());
  // A recovery completed by the client itself (not through a link) reaches the flag as an event.
  a.manager->supabase()->resetPasswordForEmail("ann@example.com", kRedirect);
  const auto visit = followInBrowser(*a.peer.lastMail("ann@example.com"));
  a.manager->supabase()->sessionFromURL(visit.finalURL);
  EXPECT_TRUE(waitFor([&] { return a.manager->passwordRecoveryActive(); }));
}

// --- Links

enum class Pending { none, signUpBob, resetAnn };

struct LinkCase {
  const char* name;
  Pending pending;
  std::function<std::string(AuthPeer&)> link;
  bool signedIn;
  bool recovery;
  const char* message;  // nullptr: none
  bool reported;
};

std::string tokensLink(AuthPeer& peer, const std::string& email, const std::string& type) {
  return peer.implicitLinkFor(email, kRedirect, type);
}

std::string fragmentOf(const std::string& link) { return link.substr(link.find('#') + 1); }

TEST(AuthManager, HandleOpenURLActsOnlyOnLinksThisMachineAskedFor) {
  const char* kUnreadable = "Couldn't read the sign-in link.";
  const LinkCase cases[] = {
      {"code in the query", Pending::signUpBob,
       [](AuthPeer& p) { return followInBrowser(*p.lastMail("bob@example.com")).finalURL; }, true, false,
       nullptr, false},
      {"tokens in the fragment, recovery", Pending::resetAnn,
       [](AuthPeer& p) { return tokensLink(p, "ann@example.com", "recovery"); }, true, true, nullptr, false},
      {"tokens in the query", Pending::resetAnn,
       [](AuthPeer& p) { return std::string(kRedirect) + "?" + fragmentOf(tokensLink(p, "ann@example.com", "recovery")); },
       true, true, nullptr, false},
      {"fragment tokens and a query code", Pending::resetAnn,
       [](AuthPeer& p) {
         return std::string(kRedirect) + "?code=bogus#" + fragmentOf(tokensLink(p, "ann@example.com", "recovery"));
       }, true, true, nullptr, false},
      {"percent-encoded token values", Pending::resetAnn,
       [](AuthPeer& p) {
         std::string link = tokensLink(p, "ann@example.com", "recovery");
         std::string encoded;
         for (char c : link.substr(link.find('#'))) encoded += c == '.' ? std::string("%2E") : std::string(1, c);
         return std::string(kRedirect) + encoded;
       }, true, true, nullptr, false},
      {"Recovery in another case", Pending::resetAnn,
       [](AuthPeer& p) { return tokensLink(p, "ann@example.com", "Recovery"); }, true, false, nullptr, false},
      {"recovery type for a sign-up", Pending::signUpBob,
       [](AuthPeer& p) { return tokensLink(p, "bob@example.com", "recovery"); }, true, false, nullptr, false},
      {"a=b=c", Pending::resetAnn, [](AuthPeer&) { return std::string(kRedirect) + "#a=b=c"; }, false, false,
       kUnreadable, false},
      {"=x", Pending::resetAnn, [](AuthPeer&) { return std::string(kRedirect) + "#=x&x="; }, false, false,
       kUnreadable, false},
      {"access token without refresh token", Pending::resetAnn,
       [](AuthPeer& p) {
         const auto params = backend::callbackParameters(tokensLink(p, "ann@example.com", "recovery"));
         return std::string(kRedirect) + "#access_token=" + params.at("access_token") + "&type=recovery";
       }, false, false, kUnreadable, false},
      {"unsolicited tokens", Pending::none,
       [](AuthPeer& p) { return tokensLink(p, "ann@example.com", "signup"); }, false, false, kUnreadable, false},
      {"another account's tokens", Pending::resetAnn,
       [](AuthPeer& p) { return tokensLink(p, "eve@example.com", "recovery"); }, false, false, kUnreadable, false},
      {"unsolicited code", Pending::none, [](AuthPeer&) { return std::string(kRedirect) + "?code=abc"; }, false,
       false, kUnreadable, false},
      {"expired link", Pending::resetAnn,
       [](AuthPeer&) {
         return std::string(kRedirect) +
                "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid";
       }, false, false, kUnreadable, false},
      {"a code the server does not know", Pending::resetAnn,
       [](AuthPeer&) { return std::string(kRedirect) + "?code=0000"; }, false, false,
       "Sign-in link failed: invalid flow state, no valid flow state found", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a;
    a.peer.addUser("ann@example.com", "pw-ann-1");
    a.peer.addUser("eve@example.com", "pw-eve-1");
    if (c.pending == Pending::signUpBob) a.manager->supabase()->signUp("bob@example.com", "pw-bob-1", kRedirect);
    if (c.pending == Pending::resetAnn) a.manager->supabase()->resetPasswordForEmail("ann@example.com", kRedirect);
    a.manager->handleOpenURL(QString::fromStdString(c.link(a.peer)));
    a.settle();
    EXPECT_EQ(a.manager->isSignedIn(), c.signedIn);
    EXPECT_EQ(a.manager->supabase()->currentSession().has_value(), c.signedIn);
    EXPECT_EQ(a.manager->errorMessage(), c.message ? std::optional(QString::fromUtf8(c.message)) : std::nullopt);
    EXPECT_EQ(a.reports->reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(a.reports->reports[0].scope.contexts.at("extra"), (json::Value{{"flow", "auth_callback"}}));
    }
    if (c.recovery) {
      EXPECT_TRUE(a.manager->passwordRecoveryActive());
    } else {
      // Nothing may set it later either (no recovery event is on its way).
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      EXPECT_FALSE(a.manager->passwordRecoveryActive());
    }
  }
}

// --- Browser sign-ins

TEST(AuthManager, GoogleSignInThroughTheBrowserAndTheLoopbackListener) {
  std::jthread browser;
  AuthManager::Services services;
  services.webAuth = std::make_shared<backend::LoopbackWebAuthSession>(
      [&](const std::string& url) {
        browser = std::jthread([url] { followInBrowser(url); });
        return true;
      },
      10s);
  Account a(services);
  a.peer.setProviderAccount("google", "g.user@example.com");
  a.manager->signInWithGoogle();
  EXPECT_TRUE(a.manager->isLoading());
  a.settle();
  EXPECT_FALSE(a.manager->isLoading());
  EXPECT_TRUE(a.manager->isSignedIn());
  EXPECT_EQ(a.manager->userEmail(), QStringLiteral("g.user@example.com"));
  EXPECT_TRUE(a.manager->authListenerStarted());
}

TEST(AuthManager, ABrowserSignInLeftOpenEndsSilentlyAndOtherFailuresSay) {
  AuthManager::Services services;
  services.webAuth = std::make_shared<backend::LoopbackWebAuthSession>([](const std::string&) { return true; }, 300ms);
  Account a(services);
  a.peer.setProviderAccount("apple", "a.user@example.com");
  a.manager->setErrorMessage(QStringLiteral("earlier"));
  a.manager->signInWithApple();
  a.settle();
  EXPECT_FALSE(a.manager->errorMessage().has_value());
  EXPECT_FALSE(a.manager->isLoading());
  EXPECT_FALSE(a.manager->isSignedIn());
  EXPECT_TRUE(a.reports->reports.empty());

  AuthManager::Services noBrowser;
  noBrowser.webAuth = std::make_shared<backend::LoopbackWebAuthSession>([](const std::string&) { return false; });
  Account b(noBrowser);
  b.manager->signInWithGoogle();
  b.settle();
  EXPECT_EQ(b.error(), QStringLiteral("Google sign in failed: No web browser could be opened."));
  EXPECT_TRUE(b.reports->reports.empty());
}

// --- Where the account may send anything

TEST(AuthManager, WithNoUsableBackendNothingIsSentAnywhereNotEvenToTheBuiltInAddress) {
  // The listener stands at the address the settings fall back to; the browser records the pages
  // it is asked to open.
  struct Case {
    const char* name;
    BackendSettingSource urlSource;
    BackendSettingSource keySource;
  };
  const Case cases[] = {
      {"nothing configured", BackendSettingSource::builtIn, BackendSettingSource::builtIn},
      {"an address without its key", BackendSettingSource::environment, BackendSettingSource::builtIn},
  };
  for (const Case& c : cases) {
    LoopbackListener builtIn;
    BackendConfiguration settings;
    settings.url = builtIn.url();
    settings.urlSource = c.urlSource;
    settings.keySource = c.keySource;
    settings.settingsFile = "/home/ann/.config/Vantorel/Vantorel.json";
    ASSERT_FALSE(settings.usable()) << c.name;
    std::mutex opened;
    std::vector<std::string> pages;
    AuthManager::Services services;
    services.storage = std::make_shared<backend::MemoryAuthStorage>();
    services.webAuth = std::make_shared<backend::LoopbackWebAuthSession>([&](const std::string& url) {
      std::lock_guard lock(opened);
      pages.push_back(url);
      return false;
    });
    AuthManager manager(settings, services);
    EXPECT_FALSE(manager.backendUsable()) << c.name;

    const std::pair<const char*, std::function<void()>> operations[] = {
        {"restore", [&] { manager.restoreSession(); }},
        {"sign in", [&] { manager.signIn("ann@example.com", "abcdef"); }},
        {"sign up", [&] { manager.signUp("ann@example.com", "abcdef"); }},
        {"reset", [&] { manager.sendPasswordReset("ann@example.com"); }},
        {"google", [&] { manager.signInWithGoogle(); }},
        {"apple", [&] { manager.signInWithApple(); }},
        {"new password", [&] { manager.updatePassword("abcdefg"); }},
        {"link", [&] { manager.handleOpenURL("vantorel://auth/callback?code=abc"); }},
        {"sign out", [&] { manager.signOut(); }},
    };
    for (const auto& [what, operation] : operations) {
      operation();
      // Nothing was handed to the workers: no exchange can follow.
      EXPECT_EQ(manager.pendingOperations(), 0) << c.name << ": " << what;
      EXPECT_FALSE(manager.isLoading()) << c.name << ": " << what;
    }
    EXPECT_EQ(manager.errorMessage().value_or(QString()).toStdString(), settings.notice()) << c.name;
    EXPECT_FALSE(manager.isSignedIn()) << c.name;
    // Held for a moment longer than a refused connection takes to show: the listener would have
    // counted any attempt by then.
    waitFor([&] { return builtIn.connections() > 0; }, 300ms);
    EXPECT_EQ(builtIn.connections(), 0) << c.name;
    std::lock_guard lock(opened);
    EXPECT_TRUE(pages.empty()) << c.name << ": " << (pages.empty() ? "" : pages[0]);
  }
}

TEST(AuthManager, TheSessionsTokenGoesToNoOtherHostThanItsBackends) {
  // The maker's processing API at another loopback address than the backend's stand-in.
  LoopbackListener maker("127.0.0.2");
  AuthManager::Services services;
  services.processingAPIBaseURL = maker.url("/");
  Account a(services);
  a.peer.addUser("ann@example.com", "correct horse");
  a.manager->signIn("ann@example.com", "correct horse");
  a.settle();
  ASSERT_TRUE(a.manager->isSignedIn());
  // No client for it, so cloud phases stay on this computer.
  EXPECT_EQ(a.manager->apiClient(), nullptr);
  SupabaseTokenProvider elsewhere(a.manager->supabase(), maker.url("/"));
  EXPECT_THROW(elsewhere.accessToken({}), std::runtime_error);
  waitFor([&] { return maker.connections() > 0; }, 300ms);
  EXPECT_EQ(maker.connections(), 0);

  // On the backend's own host the token goes, and the client is made.
  SupabaseTokenProvider home(a.manager->supabase(), a.peer.url() + "/api/");
  EXPECT_FALSE(home.accessToken({}).empty());
  const struct {
    const char* backend;
    const char* service;
    bool same;
  } hosts[] = {
      {"https://proj.example.net", "https://proj.example.net/functions/v1/", true},
      {"https://proj.example.net", "https://PROJ.example.net:8443/", true},
      {"https://proj.example.net", "https://api.vantorel.app/", false},
      {"https://proj.example.net", "https://proj.example.net.evil.test/", false},
      {"https://proj.example.net", "https://evil.test/?https://proj.example.net", false},
      {"https://proj.example.net", "not a url", false},
      {"", "https://proj.example.net/", false},
  };
  for (const auto& row : hosts) EXPECT_EQ(isOnBackendHost(row.backend, row.service), row.same) << row.service;
}

// --- The keychain across a restart (the real Secret Service; see with_secret_service.sh)

TEST(SecretService, ANewManagerRestoresTheSessionAfterARestart) {
  if (std::getenv("VANTOREL_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "run through with_secret_service.sh";
  const std::string service = "com.zq.vantorel.test-session-" + Uuid::random().toLowerString();
  auto storage = std::make_shared<SecureKeychainStorage>(keychain::systemKeychain(), service);
  AuthPeer peer;
  peer.addUser("ann@example.com", "correct horse");
  auto make = [&] {
    AuthManager::Services services;
    services.storage = storage;
    services.processingAPIBaseURL = peer.url() + "/api/";
    return std::make_unique<AuthManager>(QString::fromStdString(peer.url()),
                                         QString::fromStdString(peer.publishableKey()), services);
  };
  std::optional<QString> id;
  std::string key;
  {
    auto first = make();
    first->signIn("ann@example.com", "correct horse");
    ASSERT_TRUE(waitFor([&] { return first->pendingOperations() == 0; }));
    ASSERT_TRUE(first->isSignedIn());
    id = first->userId();
    key = first->supabase()->storageKey();
  }
  auto second = make();
  second->restoreSession();
  ASSERT_TRUE(waitFor([&] { return second->pendingOperations() == 0; }));
  EXPECT_TRUE(second->isSignedIn());
  EXPECT_EQ(second->userId(), id);
  EXPECT_NE(second->apiClient(), nullptr);

  second->signOut();
  ASSERT_TRUE(waitFor([&] { return second->pendingOperations() == 0; }));
  EXPECT_FALSE(storage->retrieve(key).has_value());
}

}  // namespace
}  // namespace vantorel::app
