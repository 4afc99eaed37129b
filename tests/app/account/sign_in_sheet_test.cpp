// The sign-in sheet: its enabling rules, mode switch and closing against the real auth manager on
// the backend's stand-in, the view off screen, and the sheet presented by the account card.
#include "app/account/sign_in_sheet_model.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "account/account_view_fixture.h"
#include "app/account/account_card_model.h"
#include "app/shell/app_state.h"
#include "platform/backend/web_auth_session.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::Account;
using testing::LoopbackListener;
using testing::QmlScreen;
using testing::waitFor;

// The click gives the field focus, then each character goes to the window as a key event, so the
// text passes through the QML input and not straight into the model. Only Latin-1 text works,
// since toLatin1 gives 0 for other characters.
void typeInto(QmlScreen& screen, const QString& field, const QString& text) {
  screen.click(field);
  for (QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
}

// Loads the sheet off screen and hands it a manager that the caller owns and must keep alive
// longer. The state is declared before the screen because the screen takes its address: members
// are built in this order and destroyed in reverse.
struct SheetScreen {
  explicit SheetScreen(Account& account) : SheetScreen(account.manager.get()) {}
  explicit SheetScreen(AuthManager* manager)
      : screen(QStringLiteral("qrc:/Vantorel/qml/account/SignInSheet.qml"), &state, {}, QSize(380, 560)) {
    // The property is given a plain QObject pointer, so the manager is cast up before it goes into
    // the variant.
    screen.root()->setProperty("authManager", QVariant::fromValue(static_cast<QObject*>(manager)));
    // The sheet makes its own model. Tests reach it here to set fields without typing, and the
    // cast gives null if the property holds something else.
    model = qobject_cast<SignInSheetModel*>(screen.root()->property("model").value<QObject*>());
    EXPECT_TRUE(screen.nextFrame());
  }
  // A missing item counts as not shown, so this also serves for parts that may not exist at the
  // moment.
  bool shows(const char* name) const {
    QQuickItem* item = screen.item(QLatin1String(name));
    return item && item->isVisible();
  }
  QString text(const char* name) const { return screen.require(QLatin1String(name))->property("text").toString(); }

  AppState state;
  QmlScreen screen;
  SignInSheetModel* model = nullptr;
};

TEST(SignInSheetModel, ThePrimaryButtonNeedsAnEmailSixCharactersAndNoRunningOperation) {
  Account account;
  SignInSheetModel model;
  model.setAuthManager(account.manager.get());
  // Five letters, each followed by a combining accent: ten UTF-16 units but five characters to the
  // reader. A rule based on QString::size would accept it, while the row below expects a refusal.
  // One more accented letter makes six and is accepted.
  const QString combined5 = QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301");
  // The row with a single space pins that the e-mail is only tested for being empty and is not
  // trimmed first.
  const struct {
    const char* name;
    QString email;
    QString password;
    bool enabled;
  } rows[] = {
      {"empty e-mail", QString(), QStringLiteral("abcdef"), false},
      {"e-mail of a space", QStringLiteral(" "), QStringLiteral("abcdef"), true},
      {"five letters", QStringLiteral("a@b.c"), QStringLiteral("abcde"), false},
      {"six letters", QStringLiteral("a@b.c"), QStringLiteral("abcdef"), true},
      {"five combined characters", QStringLiteral("a@b.c"), combined5, false},
      {"six combined characters", QStringLiteral("a@b.c"), combined5 + QString::fromUtf8("o\u0308"), true},
  };
  for (const auto& row : rows) {
    model.setEmail(row.email);
    model.setPassword(row.password);
    EXPECT_EQ(model.canSubmit(), row.enabled) << row.name;
  }

  model.setEmail(QStringLiteral("ann@example.com"));
  model.setPassword(QStringLiteral("abcdef"));
  // Both fields are valid at this point, so the running reset alone turns the button off, and it
  // comes back once settle has let the reset finish.
  account.manager->sendPasswordReset(QStringLiteral("ann@example.com"));
  ASSERT_TRUE(account.manager->isLoading());
  EXPECT_FALSE(model.canSubmit());
  account.settle();
  EXPECT_TRUE(model.canSubmit());
}

// A loopback port nobody listens on: bound, read and closed again.
int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The port in the address was zero, so the kernel chose a free one at bind; it is read back
  // here, in network byte order, before the socket is closed.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(SignInSheet, WithNoBackendToReachTheSheetSaysWhichSettingToChange) {
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedLoopbackPort());
  BackendConfiguration settings;
  // The address and the key are both set, so the configuration counts as usable and the request is
  // really attempted.
  settings.url = unreachable;
  settings.publishableKey = "key";
  settings.urlSource = settings.keySource = BackendSettingSource::userSettings;
  settings.settingsFile = "/home/ann/.config/Vantorel/Vantorel.json";
  AuthManager::Services services;
  services.storage = std::make_shared<backend::MemoryAuthStorage>();
  AuthManager manager(settings, services);
  SheetScreen sheet(&manager);
  // A configured address is tried; only its failure says which setting to look at.
  EXPECT_FALSE(sheet.shows("signInBackendNotice"));
  EXPECT_FALSE(sheet.shows("signInError"));

  sheet.model->setEmail(QStringLiteral("ann@example.com"));
  sheet.model->setPassword(QStringLiteral("abcdef"));
  // The button follows the model through the QML binding, and a click on it while still disabled
  // would do nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.screen.require("signInPrimary")->isEnabled(); }, 10000));
  sheet.screen.click("signInPrimary");
  // The operation ending and the message showing are separate steps, so both are waited for.
  ASSERT_TRUE(waitFor([&] { return manager.pendingOperations() == 0 && sheet.shows("signInError"); }));
  const std::string shown = sheet.text("signInError").toStdString();
  // Searching backwards from position 0 makes this a test of the prefix. It stops before the port,
  // which differs from run to run.
  EXPECT_EQ(shown.rfind("Couldn't reach the sync backend at http://127.0.0.1:", 0), 0u) << shown;
  EXPECT_NE(shown.find("\"SupabaseURL\""), std::string::npos) << shown;
  EXPECT_NE(shown.find(settings.settingsFile), std::string::npos) << shown;
  EXPECT_FALSE(sheet.shows("signInBackendNotice"));

  // The reset e-mail fails the same plain way.
  manager.sendPasswordReset(QStringLiteral("ann@example.com"));
  ASSERT_TRUE(waitFor([&] { return manager.pendingOperations() == 0; }));
  // Compared with the text the settings themselves produce, so the wording is not repeated here.
  EXPECT_EQ(manager.errorMessage().value_or(QString()).toStdString(), settings.unreachableText());
}

TEST(SignInSheet, WithNothingUsableConfiguredEveryButtonThatWouldSendIsOffBesideTheNotice) {
  struct Case {
    const char* name;
    BackendSettingSource urlSource;  // builtIn: nothing on this machine names a backend
  };
  const Case cases[] = {
      {"nothing configured", BackendSettingSource::builtIn},
      {"an address without its key", BackendSettingSource::environment},
  };
  for (const Case& c : cases) {
    // The listener stands at the address the settings fall back to, or at the one set alone.
    LoopbackListener builtIn;
    const std::string address = builtIn.url();
    BackendSettingSources sources;
    // Answers for the address variable only, and only in the environment case; each other name
    // reads as unset, so the key stays missing. The returned pointer belongs to the address string
    // above, which outlives the call that resolves the settings.
    sources.environment = [&](const char* name) -> const char* {
      return c.urlSource == BackendSettingSource::environment && std::string(name) == kBackendURLVariable
                 ? address.c_str()
                 : nullptr;
    };
    sources.userSettingsFile = "/home/ann/.config/Vantorel/Vantorel.json";
    BackendConfiguration settings = resolveBackendConfiguration(sources);
    // Only the address is swapped and its source stays built-in, so the settings still count as
    // unconfigured while a stray request would reach the listener.
    if (c.urlSource == BackendSettingSource::builtIn) settings.url = address;
    // Without this match the zero connections counted at the end would prove nothing, as requests
    // could have gone elsewhere.
    ASSERT_EQ(settings.url, address) << c.name;
    AuthManager::Services services;
    services.storage = std::make_shared<backend::MemoryAuthStorage>();
    // Refuses to open a page, so no real browser starts even if a provider button were to act.
    services.webAuth = std::make_shared<backend::LoopbackWebAuthSession>([](const std::string&) { return false; });
    AuthManager manager(settings, services);
    SheetScreen sheet(&manager);
    ASSERT_TRUE(sheet.shows("signInBackendNotice")) << c.name;
    EXPECT_EQ(sheet.text("signInBackendNotice").toStdString(), settings.notice()) << c.name;

    sheet.model->setEmail(QStringLiteral("ann@example.com"));
    sheet.model->setPassword(QStringLiteral("abcdef"));
    ASSERT_TRUE(sheet.screen.nextFrame());
    EXPECT_FALSE(sheet.model->canSubmit()) << c.name;
    // Each button is clicked as well as checked, so a handler that ignored the disabled state
    // would show as a pending operation, or for the mode switch as a change to sign-up.
    for (const char* name : {"signInPrimary", "signInForgot", "signInModeSwitch", "signInApple", "signInGoogle"}) {
      EXPECT_FALSE(sheet.screen.require(name)->isEnabled()) << c.name << ": " << name;
      sheet.screen.click(name);
      EXPECT_EQ(manager.pendingOperations(), 0) << c.name << ": " << name;
    }
    EXPECT_TRUE(sheet.screen.require("signInClose")->isEnabled()) << c.name;
    EXPECT_FALSE(sheet.model->isSignUp()) << c.name;
    // The model's own entries send nothing either.
    sheet.model->submit();
    sheet.model->sendPasswordReset();
    sheet.model->signInWithGoogle();
    sheet.model->signInWithApple();
    EXPECT_EQ(manager.pendingOperations(), 0) << c.name;
    EXPECT_FALSE(sheet.shows("signInError")) << c.name;
    if (c.urlSource == BackendSettingSource::builtIn) sheet.screen.screenshot("sign_in_sheet_no_backend");
    // Held for a moment longer than a connection takes to show: the listener would have counted
    // any attempt by then.
    waitFor([&] { return builtIn.connections() > 0; }, std::chrono::milliseconds(300));
    EXPECT_EQ(builtIn.connections(), 0) << c.name;
  }
}

TEST(SignInSheet, WhileAnOperationRunsOnlyCloseAndTheModeSwitchStayEnabled) {
  Account account;
  SheetScreen sheet(account);
  sheet.model->setEmail(QStringLiteral("ann@example.com"));
  sheet.model->setPassword(QStringLiteral("abcdef"));
  // All six buttons are shown to be on first, so that the ones found off later are off because of
  // the operation.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.screen.require("signInPrimary")->isEnabled(); }, 10000));
  for (const char* name : {"signInPrimary", "signInForgot", "signInApple", "signInGoogle", "signInClose", "signInModeSwitch"})
    EXPECT_TRUE(sheet.screen.require(name)->isEnabled()) << name;

  account.peer.addUser("ann@example.com", "whatever1");
  // Started on the manager and not from the sheet: the buttons follow the manager's state, whoever
  // began the work.
  account.manager->sendPasswordReset(QStringLiteral("ann@example.com"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.screen.require("signInPrimary")->isEnabled(); }, 10000));
  for (const char* name : {"signInPrimary", "signInForgot", "signInApple", "signInGoogle"})
    EXPECT_FALSE(sheet.screen.require(name)->isEnabled()) << name;
  for (const char* name : {"signInClose", "signInModeSwitch"})
    EXPECT_TRUE(sheet.screen.require(name)->isEnabled()) << name;
  account.settle();
}

TEST(SignInSheet, TheModeSwitchClearsTheMessagesAndKeepsTheFields) {
  Account account;
  SheetScreen sheet(account);
  typeInto(sheet.screen, "signInEmailInput", "ann@example.com");
  typeInto(sheet.screen, "signInPasswordInput", "wrong horse");
  account.peer.addUser("ann@example.com", "correct horse");
  sheet.screen.click("signInPrimary");
  account.settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.shows("signInError"); }, 10000));
  EXPECT_EQ(sheet.text("signInError"), "Sign in failed: Invalid login credentials");
  // The typed password reaches no crash report.
  ASSERT_EQ(account.reports->reports.size(), 1u);
  // Each context is dumped to JSON before the search, so the password would be found however deep
  // it was nested.
  for (const auto& [name, value] : account.reports->reports[0].scope.contexts)
    EXPECT_EQ(json::dump(value).find("wrong horse"), std::string::npos) << name;
  EXPECT_EQ(account.reports->reports[0].description.find("wrong horse"), std::string::npos);
  EXPECT_EQ(sheet.text("signInTitle"), "Sign In");
  EXPECT_TRUE(sheet.shows("signInForgot"));
  EXPECT_EQ(sheet.screen.require("signInPassword")->property("contentType").toString(), "password");
  sheet.screen.screenshot("sign_in_sheet_error");

  // The failed sign-in leaves only an error. The notice and the pending flag are set by hand, so
  // that the switch has all three to clear.
  account.manager->setInfoMessage(QStringLiteral("Reset link sent."));
  account.manager->setConfirmationPending(true);
  sheet.screen.click("signInModeSwitch");
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.text("signInTitle") == "Create Account"; }, 10000));
  EXPECT_TRUE(sheet.model->isSignUp());
  EXPECT_FALSE(account.manager->errorMessage().has_value());
  EXPECT_FALSE(account.manager->infoMessage().has_value());
  EXPECT_FALSE(account.manager->confirmationPending());
  EXPECT_FALSE(sheet.shows("signInError"));
  // The text lives both in the model and in the input item; both are checked, since clearing
  // either one would lose what the user typed.
  EXPECT_EQ(sheet.model->email(), QStringLiteral("ann@example.com"));
  EXPECT_EQ(sheet.model->password(), QStringLiteral("wrong horse"));
  EXPECT_EQ(sheet.screen.require("signInPasswordInput")->property("text").toString(), "wrong horse");
  // Sign-up mode: its title and label, no reset link, a new password.
  EXPECT_EQ(sheet.text("signInTitle"), "Create Account");
  EXPECT_EQ(sheet.screen.require("signInPrimary")->property("text").toString(), "Create Account");
  EXPECT_EQ(sheet.text("signInModeSwitch"), "Already have an account? Sign In");
  EXPECT_FALSE(sheet.shows("signInForgot"));
  EXPECT_EQ(sheet.screen.require("signInPassword")->property("contentType").toString(), "newPassword");
  sheet.screen.screenshot("sign_in_sheet_sign_up");

  // Goes back to sign-in, so the switch is shown to work in both directions.
  sheet.screen.click("signInModeSwitch");
  EXPECT_EQ(sheet.text("signInModeSwitch"), "Don't have an account? Sign Up");
}

TEST(SignInSheet, ASuccessfulSignUpStaysOpenWithTheConfirmationNotice) {
  Account account;
  SheetScreen sheet(account);
  // The string form looks the signal up by name at run time, which also works for a signal
  // declared in QML.
  QSignalSpy dismissed(sheet.screen.root(), SIGNAL(dismissRequested()));
  sheet.screen.click("signInModeSwitch");
  typeInto(sheet.screen, "signInEmailInput", "new@example.com");
  typeInto(sheet.screen, "signInPasswordInput", "fresh start");
  sheet.screen.click("signInPrimary");
  account.settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.shows("signInConfirmation"); }, 10000));
  EXPECT_TRUE(account.manager->confirmationPending());
  EXPECT_EQ(sheet.text("signInConfirmation"), "Check your email to confirm your account.");
  // The sign-up went through but the address is still unconfirmed, so nobody is signed in and the
  // sheet has no reason to close.
  EXPECT_EQ(dismissed.count(), 0);
  sheet.screen.screenshot("sign_in_sheet_confirmation");
}

TEST(SignInSheet, OnlyAChangeToSignedInClosesItAndClosingEmptiesThePassword) {
  Account account;
  account.signIn("ann@example.com", "correct horse");
  // The sheet is made while the account is already signed in, so being signed in must not be
  // enough to close it.
  SheetScreen sheet(account);
  QSignalSpy dismissed(sheet.screen.root(), SIGNAL(dismissRequested()));
  sheet.model->setPassword(QStringLiteral("correct horse"));
  // Signed in again while signed in: the flag is announced but does not change.
  account.signInAgain("ann@example.com", "correct horse");
  EXPECT_EQ(dismissed.count(), 0);

  account.manager->signOut();
  account.settle();
  EXPECT_EQ(dismissed.count(), 0);
  // From signed out to signed in is the one change that counts: true to true gave 0 dismissals,
  // true to false still 0, and false to true makes it 1.
  account.signInAgain("ann@example.com", "correct horse");
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_TRUE(sheet.model->password().isEmpty());
  EXPECT_TRUE(sheet.model->email().isEmpty());
}

TEST(SignInSheet, ABrowserSignInClosesItLikeAnEmailSignIn) {
  using namespace std::chrono_literals;
  for (const char* provider : {"apple", "google"}) {
    // Declared ahead of the services and the account, so it is destroyed after them. The opener
    // assigns to it, and its destructor joins the thread.
    std::jthread browser;
    AuthManager::Services services;
    services.webAuth = std::make_shared<backend::LoopbackWebAuthSession>(
        [&](const std::string& url) {
          // The visit runs on its own thread so that the opener can return at once. The address is
          // copied, because the reference may not outlive the call.
          browser = std::jthread([url] { vantorel::testing::followInBrowser(url); });
          return true;
        },
        10s);
    Account account(services);
    account.peer.setProviderAccount(provider, "p.user@example.com");
    SheetScreen sheet(account);
    QSignalSpy dismissed(sheet.screen.root(), SIGNAL(dismissRequested()));
    // Comparing through string_view tests the characters; == on two char pointers would compare
    // addresses.
    sheet.screen.click(std::string_view(provider) == "apple" ? "signInApple" : "signInGoogle");
    account.settle();
    EXPECT_TRUE(account.manager->isSignedIn()) << provider;
    EXPECT_EQ(dismissed.count(), 1) << provider;
  }
}

// The desktop's own hand-off, with no handler for web pages (the offscreen platform has none):
// the sign-in fails at once, says so, and the sheet is usable again.
TEST(SignInSheet, ABrowserSignInWithNoBrowserToOpenSaysSoAndLeavesTheSheetUsable) {
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) GTEST_SKIP() << "needs a desktop without a browser";
  Account account;
  SheetScreen sheet(account);
  const struct {
    const char* button;
    const char* error;
  } rows[] = {{"signInApple", "Apple sign in failed: No web browser could be opened."},
              {"signInGoogle", "Google sign in failed: No web browser could be opened."}};
  // The second row uses the same sheet straight after the first one failed, which in itself shows
  // that a new attempt can start.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.button);
    sheet.screen.click(row.button);
    ASSERT_TRUE(waitFor([&] { return !account.manager->isLoading() && account.manager->pendingOperations() == 0; }));
    ASSERT_TRUE(waitFor([&] { return sheet.shows("signInError"); }));
    EXPECT_EQ(sheet.text("signInError"), QString::fromUtf8(row.error));
    // The primary button is left out, because both fields are empty and it would be off in any
    // case.
    for (const char* name : {"signInForgot", "signInApple", "signInGoogle"})
      EXPECT_TRUE(sheet.screen.require(name)->isEnabled()) << name;
    EXPECT_FALSE(sheet.shows("signInCancelWeb"));
  }
}

// A browser that was opened but never answers: the wait can be ended from the sheet.
TEST(SignInSheet, APendingBrowserSignInCanBeCancelledFromTheSheet) {
  using namespace std::chrono_literals;
  std::atomic<int> opened = 0;
  AuthManager::Services services;
  // Counts the call and claims success without visiting the page, so no answer ever comes back.
  // Only the cancel can end the wait within the test, as the session's own limit is five minutes.
  services.webAuth = std::make_shared<backend::LoopbackWebAuthSession>(
      [&](const std::string&) {
        ++opened;
        return true;
      },
      5min);
  Account account(services);
  SheetScreen sheet(account);
  sheet.screen.click("signInGoogle");
  ASSERT_TRUE(waitFor([&] { return opened == 1 && sheet.shows("signInCancelWeb"); }));
  for (const char* name : {"signInForgot", "signInApple", "signInGoogle"})
    EXPECT_FALSE(sheet.screen.require(name)->isEnabled()) << name;

  sheet.screen.click("signInCancelWeb");
  // Cancelling takes a moment to reach the manager and then the sheet, so both are waited for
  // before the checks that there is no error, no session and no button left off.
  ASSERT_TRUE(waitFor([&] { return !account.manager->isLoading() && !sheet.shows("signInCancelWeb"); }));
  EXPECT_FALSE(account.manager->errorMessage().has_value()) << "a cancel is not a failure";
  EXPECT_FALSE(account.manager->isSignedIn());
  for (const char* name : {"signInForgot", "signInApple", "signInGoogle"})
    EXPECT_TRUE(sheet.screen.require(name)->isEnabled()) << name;
  account.settle();
}

TEST(SignInSheet, TheCloseButtonDismissesAndForgetsWhatWasTyped) {
  Account account;
  SheetScreen sheet(account);
  QSignalSpy dismissed(sheet.screen.root(), SIGNAL(dismissRequested()));
  // Typed and not set on the model, so the input holds the text itself. After closing, the model
  // and the input must both be empty.
  typeInto(sheet.screen, "signInPasswordInput", "hunter2 secret");
  sheet.screen.screenshot("sign_in_sheet");
  sheet.screen.click("signInClose");
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_TRUE(sheet.model->password().isEmpty());
  EXPECT_TRUE(sheet.screen.require("signInPasswordInput")->property("text").toString().isEmpty());
}

// The card presents the sheet; typing and pressing the primary button signs in against the
// stand-in and the sheet goes.
struct CardWithSheet {
  explicit CardWithSheet(Account& account)
      : screen(QStringLiteral("qrc:/Vantorel/qml/account/AccountCard.qml"), &state, {}, QSize(640, 640)) {
    // Set after loading, as for the sheet alone; the card passes the manager on to the sheet it
    // presents.
    screen.root()->setProperty("authManager", QVariant::fromValue(static_cast<QObject*>(account.manager.get())));
    model = qobject_cast<AccountCardModel*>(screen.root()->property("model").value<QObject*>());
    EXPECT_TRUE(screen.nextFrame());
  }
  // Goes by the item on screen, while the model's showSignInSheet is the request for it. The tests
  // check both, since the item can remain for a while after the request is withdrawn.
  bool sheetShown() const {
    QQuickItem* item = screen.item(QStringLiteral("signInSheet"));
    return item && item->isVisible();
  }
  AppState state;
  QmlScreen screen;
  AccountCardModel* model = nullptr;
};

TEST(SignInSheet, SigningInFromTheCardClosesTheSheet) {
  Account account;
  account.peer.addUser("ann@example.com", "correct horse");
  CardWithSheet card(account);
  card.screen.click("accountSignInButton");
  ASSERT_TRUE(waitFor([&] { return card.sheetShown(); }));
  typeInto(card.screen, "signInEmailInput", "ann@example.com");
  typeInto(card.screen, "signInPasswordInput", "correct horse");
  QTest::qWait(300);  // the popup's opening transition
  card.screen.screenshot("account_card_sign_in_sheet");
  card.screen.click("signInPrimary");
  account.settle();
  EXPECT_TRUE(account.manager->isSignedIn());
  EXPECT_TRUE(waitFor([&] { return !card.sheetShown(); }));
  EXPECT_FALSE(card.model->showSignInSheet());
  // The sheet's item is gone and not just hidden, so no typed text can linger in it.
  EXPECT_EQ(card.screen.item(QStringLiteral("signInSheet")), nullptr);
  EXPECT_TRUE(card.screen.require("accountSignedIn")->isVisible());
}

TEST(SignInSheet, ClosingTheSheetDuringASignInLeavesTheSignInToFinish) {
  Account account;
  account.peer.addUser("ann@example.com", "correct horse");
  CardWithSheet card(account);
  card.screen.click("accountSignInButton");
  ASSERT_TRUE(waitFor([&] { return card.sheetShown(); }));
  typeInto(card.screen, "signInEmailInput", "ann@example.com");
  typeInto(card.screen, "signInPasswordInput", "correct horse");
  card.screen.click("signInPrimary");
  // Clicked with no settle in between, so the sign-in is still under way when the sheet goes.
  card.screen.click("signInClose");
  EXPECT_FALSE(card.model->showSignInSheet());
  account.settle();
  // The operation belongs to the manager and not to the sheet, so it completes without it, and its
  // late success must not bring the sheet back.
  EXPECT_TRUE(account.manager->isSignedIn());
  EXPECT_FALSE(card.model->showSignInSheet());
}

}  // namespace
}  // namespace vantorel::app
