// The account card: its view model against the real auth manager on the backend's stand-in, and
// the view rendered off screen.
#include "app/account/account_card_model.h"

#include <gtest/gtest.h>

#include <QTest>

#include "account/account_view_fixture.h"
#include "app/shell/app_state.h"
#include "app/shell/app_theme.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

using testing::Account;
using testing::QmlScreen;

// The card's view on screen, bound to the account's manager.
struct CardScreen {
  explicit CardScreen(Account& account)
      : screen(QStringLiteral("qrc:/Vantorel/qml/account/AccountCard.qml"), &state, {}, QSize(460, 360)) {
    screen.root()->setProperty("authManager", QVariant::fromValue(static_cast<QObject*>(account.manager.get())));
    // The settings page's backdrop: the card draws none of its own.
    screen.window()->setColor(AppTheme::color(QStringLiteral("panel")));
    // The view brings its own model, which is read back here so tests can look at it directly. The
    // cast gives null if the property holds no such object.
    model = qobject_cast<AccountCardModel*>(screen.root()->property("model").value<QObject*>());
    // A constructor cannot use the ASSERT macros, which return from the function, so a missed
    // frame is recorded and the test goes on.
    EXPECT_TRUE(screen.nextFrame());
  }
  // A part that does not exist and one that is hidden, by itself or through a parent, both count
  // as not shown.
  bool shows(const char* name) const {
    QQuickItem* item = screen.item(QLatin1String(name));
    return item && item->isVisible();
  }
  // Reads the text on screen and not the model's, so a test can see whether the two agree.
  QString fieldText() const {
    return screen.require(QStringLiteral("accountNewPasswordInput"))->property("text").toString();
  }
  // The click comes first because key events go to the item that has focus. toLatin1 gives 0 for a
  // character outside Latin-1, so only Latin-1 text can be typed this way.
  void type(const QString& text) {
    screen.click(QStringLiteral("accountNewPasswordInput"));
    for (QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
  }

  // Has to stand before screen: members are built in this order and destroyed in reverse, and
  // screen's initializer takes the address of state.
  AppState state;
  QmlScreen screen;
  AccountCardModel* model = nullptr;
};

// Length counts characters as a reader sees them, so five letters with an accent each are ten
// UTF-16 units and still too short. Nobody is signed in during the table, so the answer rests on
// the password and on whether an operation is running.
TEST(AccountCardModel, UpdatePasswordNeedsSixCharactersAndNoRunningOperation) {
  Account account;
  AccountCardModel model;
  model.setAuthManager(account.manager.get());
  const struct {
    const char* name;
    QString password;
    bool enabled;
  } rows[] = {
      {"empty", QString(), false},
      {"five letters", QStringLiteral("abcde"), false},
      {"six letters", QStringLiteral("abcdef"), true},
      // Ten code points, five characters: e and a combining acute accent each.
      {"five combined", QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301"), false},
      {"six combined", QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), true},
      // Six flags of two code points each, twelve UTF-16 units apiece.
      {"six flags", QString::fromUtf8("🇩🇪🇫🇷🇮🇹🇪🇸🇵🇹🇳🇱"), true},
      {"five flags", QString::fromUtf8("🇩🇪🇫🇷🇮🇹🇪🇸🇵🇹"), false},
  };
  for (const auto& row : rows) {
    model.setNewPassword(row.password);
    EXPECT_EQ(model.canUpdatePassword(), row.enabled) << row.name;
  }

  // A password long enough on its own leaves the running reset as the one thing that can forbid
  // the update. It is allowed again once settle lets the request finish, with nothing typed in
  // between.
  model.setNewPassword(QStringLiteral("abcdef"));
  account.peer.addUser("ann@example.com", "whatever1");
  account.manager->sendPasswordReset(QStringLiteral("ann@example.com"));
  ASSERT_TRUE(account.manager->isLoading());
  EXPECT_FALSE(model.canUpdatePassword());
  account.settle();
  EXPECT_TRUE(model.canUpdatePassword());
}

TEST(AccountCardModel, WithoutAnAddressTheLineReadsSignedIn) {
  Account account;
  AccountCardModel model;
  model.setAuthManager(account.manager.get());
  EXPECT_EQ(model.emailLine(), QStringLiteral("Signed in"));
  // The model was attached before the sign-in, so it has to pick up the address from the manager
  // afterwards.
  account.signIn("ann@example.com", "correct horse");
  EXPECT_EQ(model.emailLine(), QStringLiteral("ann@example.com"));
}

TEST(AccountCardModel, AnUpdateThatEndsAfterTheCardIsGoneTouchesNothing) {
  Account account;
  account.signIn("ann@example.com", "correct horse");
  auto model = std::make_unique<AccountCardModel>();
  model->setAuthManager(account.manager.get());
  model->openChangePassword();
  model->setNewPassword(QStringLiteral("battery staple"));
  model->updatePassword();
  // The request must still be running when the model goes, or the test would show nothing about
  // the late answer.
  ASSERT_TRUE(account.manager->isLoading());
  model.reset();
  account.settle();
  // The new password reaches the server and the manager reports it, though the model that started
  // the update is gone: the outcome must not depend on the card.
  EXPECT_EQ(account.peer.passwordOf("ann@example.com"), "battery staple");
  EXPECT_EQ(account.manager->infoMessage(), QStringLiteral("Password updated."));
}

TEST(AccountCard, SignedOutOffersTheSheetAndOpeningItClearsBothRows) {
  Account account;
  CardScreen card(account);
  EXPECT_TRUE(card.shows("accountSignedOut"));
  EXPECT_FALSE(card.shows("accountSignedIn"));
  card.screen.screenshot("account_card_signed_out");

  account.manager->setErrorMessage(QStringLiteral("Sign in failed: Invalid login credentials"));
  account.manager->setInfoMessage(QStringLiteral("Reset link sent to ann@example.com."));
  // Both rows, the error first, once the column has laid them out (a loaded machine takes a while).
  const auto errorAboveInfo = [&] {
    return card.shows("accountErrorRow") && card.shows("accountInfoRow") &&
           card.screen.require("accountErrorRow")->y() < card.screen.require("accountInfoRow")->y();
  };
  ASSERT_TRUE(testing::waitFor(errorAboveInfo));
  card.screen.screenshot("account_card_signed_out_messages");

  card.screen.click("accountSignInButton");
  EXPECT_TRUE(card.model->showSignInSheet());
  // The manager has dropped both messages by the time the click returns, while the rows leave the
  // screen only when the view has updated, hence the wait below.
  EXPECT_FALSE(account.manager->errorMessage().has_value());
  EXPECT_FALSE(account.manager->infoMessage().has_value());
  EXPECT_TRUE(testing::waitFor([&] { return !card.shows("accountErrorRow") && !card.shows("accountInfoRow"); }));
}

TEST(AccountCard, ChangePasswordOpensTheFormAndClearsBothRows) {
  Account account;
  account.signIn("a.very.long.address.that.cannot.fit.on.the.line@subdomain.example.com", "correct horse");
  CardScreen card(account);
  EXPECT_TRUE(card.shows("accountSignedIn"));
  EXPECT_TRUE(card.shows("accountChangePassword"));
  EXPECT_FALSE(card.shows("accountPasswordForm"));
  // The long address stays on one line, shortened in the middle.
  QQuickItem* line = card.screen.require("accountEmailLine");
  EXPECT_TRUE(line->property("truncated").toBool());
  EXPECT_EQ(line->property("lineCount").toInt(), 1);
  card.screen.screenshot("account_card_signed_in");

  account.manager->setErrorMessage(QStringLiteral("old error"));
  account.manager->setInfoMessage(QStringLiteral("old info"));
  card.screen.click("accountChangePassword");
  EXPECT_FALSE(account.manager->errorMessage().has_value());
  EXPECT_FALSE(account.manager->infoMessage().has_value());
  EXPECT_TRUE(QTest::qWaitFor([&] { return card.shows("accountPasswordForm"); }, 10000));
  EXPECT_FALSE(card.shows("accountRecoveryLine"));
  EXPECT_FALSE(card.shows("accountChangePassword"));
  // No password has been typed yet, and an empty one is below the six characters needed.
  EXPECT_FALSE(card.screen.require("accountUpdatePassword")->isEnabled());
  card.screen.screenshot("account_card_password_form");
}

TEST(AccountCard, ARecoveryLinkShowsTheFormAndASuccessfulUpdateRemovesFormFlagAndPassword) {
  Account account;
  // Signing in by the link sets the manager's recovery flag, and the form opens from that; no
  // button is clicked.
  account.signInByRecoveryLink("ann@example.com", "old password");
  CardScreen card(account);
  EXPECT_TRUE(card.shows("accountPasswordForm"));
  EXPECT_TRUE(card.shows("accountRecoveryLine"));

  card.type(QStringLiteral("new password"));
  EXPECT_EQ(card.model->newPassword(), QStringLiteral("new password"));
  ASSERT_TRUE(card.screen.require("accountUpdatePassword")->isEnabled());
  card.screen.screenshot("account_card_recovery");
  card.screen.click("accountUpdatePassword");
  account.settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.shows("accountInfoRow"); }, 10000));

  EXPECT_EQ(account.peer.passwordOf("ann@example.com"), "new password");
  // A success has to reset four things: the recovery flag, the form flag, the model's password and
  // the field's text. A left-over flag would keep the form open, and left-over text would keep the
  // password in the field.
  EXPECT_FALSE(account.manager->passwordRecoveryActive());
  EXPECT_FALSE(card.model->showChangePassword());
  EXPECT_TRUE(card.model->newPassword().isEmpty());
  EXPECT_TRUE(card.fieldText().isEmpty());
  EXPECT_FALSE(card.shows("accountPasswordForm"));
  EXPECT_TRUE(card.shows("accountChangePassword"));
  EXPECT_TRUE(card.shows("accountInfoRow"));
  EXPECT_EQ(card.screen.require("accountInfoRowText")->property("text").toString(), "Password updated.");
  card.screen.screenshot("account_card_password_updated");
}

TEST(AccountCard, AFailedUpdateKeepsTheFormAndTheTypedPasswordOutOfTheReport) {
  Account account;
  account.signInByRecoveryLink("ann@example.com", "hunter2 secret");
  CardScreen card(account);
  // The server refuses the same password again.
  card.type(QStringLiteral("hunter2 secret"));
  card.screen.click("accountUpdatePassword");
  account.settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return card.shows("accountErrorRow"); }, 10000));

  EXPECT_TRUE(card.shows("accountPasswordForm"));
  EXPECT_TRUE(card.shows("accountRecoveryLine"));
  EXPECT_EQ(card.fieldText(), QStringLiteral("hunter2 secret"));
  // The flag must outlast the failure, since it keeps the form open for another try.
  EXPECT_TRUE(account.manager->passwordRecoveryActive());
  ASSERT_TRUE(card.shows("accountErrorRow"));
  EXPECT_TRUE(card.screen.require("accountErrorRowText")->property("text").toString().startsWith(
      "Couldn't update password: "));
  card.screen.screenshot("account_card_update_failed");
  // Without at least one report the loop would pass without having checked anything. Searching for
  // the first word alone also catches a report that holds only that part of the password.
  ASSERT_FALSE(account.reports->reports.empty());
  for (const auto& report : account.reports->reports)
    EXPECT_EQ(report.description.find("hunter2"), std::string::npos) << report.description;

  // Signing out takes the form and what was typed into it along.
  card.screen.click("accountSignOutButton");
  account.settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return card.shows("accountSignedOut"); }, 10000));
  EXPECT_TRUE(card.model->newPassword().isEmpty());
  EXPECT_TRUE(card.fieldText().isEmpty());
}

}  // namespace
}  // namespace vantorel::app
