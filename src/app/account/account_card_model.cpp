#include "app/account/account_card_model.h"

#include "app/account/password_text.h"

namespace vantorel::app {

AccountCardModel::AccountCardModel(QObject* parent) : QObject(parent) {}

AccountCardModel::~AccountCardModel() = default;

void AccountCardModel::setAuthManager(AuthManager* manager) {
  if (manager_ == manager) return;
  if (manager_) disconnect(manager_, nullptr, this, nullptr);
  manager_ = manager;
  awaitingUpdate_ = false;
  if (manager_) {
    // `this` as the context: an outcome that arrives after the card is gone touches nothing.
    for (auto signal : {&AuthManager::isSignedInChanged, &AuthManager::userEmailChanged,
                        &AuthManager::passwordRecoveryActiveChanged, &AuthManager::isLoadingChanged})
      connect(manager_, signal, this, &AccountCardModel::stateChanged);
    connect(manager_, &AuthManager::isLoadingChanged, this, &AccountCardModel::onLoadingChanged);
    connect(manager_, &AuthManager::isSignedInChanged, this, &AccountCardModel::onSignedInChanged);
  }
  emit authManagerChanged();
  emit stateChanged();
}

void AccountCardModel::setNewPassword(const QString& text) {
  if (newPassword_ == text) return;
  newPassword_ = text;
  emit newPasswordChanged();
  emit stateChanged();
}

bool AccountCardModel::showPasswordForm() const {
  return showChangePassword_ || (manager_ && manager_->passwordRecoveryActive());
}

bool AccountCardModel::canUpdatePassword() const {
  return manager_ && !manager_->isLoading() && userPerceivedLength(newPassword_) >= kMinimumPasswordLength;
}

QString AccountCardModel::emailLine() const {
  if (manager_ && manager_->userEmail()) return *manager_->userEmail();
  return QStringLiteral("Signed in");
}

void AccountCardModel::clearMessages() {
  if (!manager_) return;
  manager_->setErrorMessage(std::nullopt);
  manager_->setInfoMessage(std::nullopt);
}

void AccountCardModel::openSignInSheet() {
  clearMessages();
  if (showSignInSheet_) return;
  showSignInSheet_ = true;
  emit showSignInSheetChanged();
}

void AccountCardModel::signInSheetClosed() {
  if (!showSignInSheet_) return;
  showSignInSheet_ = false;
  emit showSignInSheetChanged();
}

void AccountCardModel::openChangePassword() {
  clearMessages();
  setShowChangePassword(true);
}

void AccountCardModel::setShowChangePassword(bool value) {
  if (showChangePassword_ == value) return;
  showChangePassword_ = value;
  emit showChangePasswordChanged();
  emit stateChanged();
}

void AccountCardModel::updatePassword() {
  if (!canUpdatePassword()) return;
  awaitingUpdate_ = true;
  // The manager raises `isLoading` at once and lowers it when the outcome is applied.
  manager_->updatePassword(newPassword_);
}

void AccountCardModel::onLoadingChanged() {
  if (!awaitingUpdate_ || !manager_ || manager_->isLoading()) return;
  awaitingUpdate_ = false;
  // A failure keeps the form and the typed password beside the error row.
  if (manager_->errorMessage()) return;
  setNewPassword(QString());
  setShowChangePassword(false);
  manager_->setPasswordRecoveryActive(false);
}

void AccountCardModel::signOut() {
  if (manager_) manager_->signOut();
}

void AccountCardModel::onSignedInChanged() {
  // The form exists only for a signed-in account; what was typed into it goes with it.
  if (manager_ && manager_->isSignedIn()) return;
  setNewPassword(QString());
  setShowChangePassword(false);
}

}  // namespace vantorel::app
