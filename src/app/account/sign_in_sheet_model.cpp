/*
 * Holds the state of the sign-in form and passes the user's actions to the AuthManager it is
 * given. The manager's change signals come back as stateChanged, and a change to signed-in closes
 * the sheet. The model remembers the last signed-in state to recognise that change.
 */
#include "app/account/sign_in_sheet_model.h"

#include "app/account/password_text.h"

namespace vantorel::app {

SignInSheetModel::SignInSheetModel(QObject* parent) : QObject(parent) {}

void SignInSheetModel::setAuthManager(AuthManager* manager) {
  if (manager_ == manager) return;
  // The former manager's signals must stop, or its sign-in could still close this sheet.
  if (manager_) disconnect(manager_, nullptr, this, nullptr);
  manager_ = manager;
  // Taken from the new manager at once, so one that is already signed in doesn't count as a fresh
  // sign-in.
  wasSignedIn_ = manager_ && manager_->isSignedIn();
  if (manager_) {
    // `this` as the context: an outcome that arrives after the sheet is gone touches nothing.
    connect(manager_, &AuthManager::isLoadingChanged, this, &SignInSheetModel::stateChanged);
    connect(manager_, &AuthManager::isWebSignInPendingChanged, this, &SignInSheetModel::stateChanged);
    connect(manager_, &AuthManager::isSignedInChanged, this, &SignInSheetModel::onSignedInChanged);
  }
  emit authManagerChanged();
  emit stateChanged();
}

void SignInSheetModel::setEmail(const QString& text) {
  if (email_ == text) return;
  email_ = text;
  emit emailChanged();
  emit stateChanged();
}

void SignInSheetModel::setPassword(const QString& text) {
  if (password_ == text) return;
  password_ = text;
  emit passwordChanged();
  emit stateChanged();
}

// The password is measured in user-perceived characters, so an accent typed separately doesn't
// help to reach the minimum.
bool SignInSheetModel::canSubmit() const {
  return canStart() && !email_.isEmpty() &&
         userPerceivedLength(password_) >= kMinimumPasswordLength;
}

void SignInSheetModel::submit() {
  if (!canSubmit()) return;
  if (isSignUp_)
    manager_->signUp(email_, password_);
  else
    manager_->signIn(email_, password_);
}

void SignInSheetModel::sendPasswordReset() {
  if (!canStart() || isSignUp_) return;
  manager_->sendPasswordReset(email_);
}

void SignInSheetModel::signInWithApple() {
  if (canStart()) manager_->signInWithApple();
}

void SignInSheetModel::signInWithGoogle() {
  if (canStart()) manager_->signInWithGoogle();
}

void SignInSheetModel::cancelWebSignIn() {
  if (manager_) manager_->cancelWebSignIn();
}

void SignInSheetModel::switchMode() {
  if (!backendUsable()) return;
  isSignUp_ = !isSignUp_;
  emit isSignUpChanged();
  if (!manager_) return;
  // Messages and a pending confirmation belong to the mode being left, so they are cleared on the
  // manager.
  manager_->setErrorMessage(std::nullopt);
  manager_->setInfoMessage(std::nullopt);
  manager_->setConfirmationPending(false);
}

void SignInSheetModel::clearFields() {
  // Going through the setters lets bound views hear of the change.
  setPassword(QString());
  setEmail(QString());
}

void SignInSheetModel::close() {
  // The password and address are gone before anyone is told to dismiss the sheet.
  clearFields();
  emit dismissRequested();
}

void SignInSheetModel::onSignedInChanged() {
  const bool now = manager_ && manager_->isSignedIn();
  const bool turnedTrue = now && !wasSignedIn_;
  // Updated before close(), so a repeated signal finds no new change. Signing out only resets the
  // remembered state.
  wasSignedIn_ = now;
  if (turnedTrue) close();
}

}  // namespace vantorel::app
