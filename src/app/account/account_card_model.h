#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/account/auth_manager.h"

namespace vantorel::app {

// The account card's own state: the typed new password and whether the password form or the
// sign-in sheet is open. Every flag and message is the manager's. The typed password lives only
// here and in the view's field; it is emptied once an update succeeds or the account is signed
// out, and it is never logged.
class AccountCardModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* authManager READ authManagerObject WRITE setAuthManagerObject NOTIFY authManagerChanged)
  Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
  Q_PROPERTY(bool showChangePassword READ showChangePassword NOTIFY showChangePasswordChanged)
  Q_PROPERTY(bool showSignInSheet READ showSignInSheet NOTIFY showSignInSheetChanged)
  Q_PROPERTY(bool showPasswordForm READ showPasswordForm NOTIFY stateChanged)
  Q_PROPERTY(bool canUpdatePassword READ canUpdatePassword NOTIFY stateChanged)
  Q_PROPERTY(QString emailLine READ emailLine NOTIFY stateChanged)

 public:
  explicit AccountCardModel(QObject* parent = nullptr);
  ~AccountCardModel() override;

  AuthManager* authManager() const { return manager_; }
  void setAuthManager(AuthManager* manager);
  const QString& newPassword() const { return newPassword_; }
  void setNewPassword(const QString& text);
  bool showChangePassword() const { return showChangePassword_; }
  bool showSignInSheet() const { return showSignInSheet_; }
  // The form shows while it was opened or a recovery link asks for a new password.
  bool showPasswordForm() const;
  bool canUpdatePassword() const;
  QString emailLine() const;

  Q_INVOKABLE void openSignInSheet();
  Q_INVOKABLE void signInSheetClosed();
  Q_INVOKABLE void openChangePassword();
  Q_INVOKABLE void updatePassword();
  Q_INVOKABLE void signOut();

 signals:
  void authManagerChanged();
  void newPasswordChanged();
  void showChangePasswordChanged();
  void showSignInSheetChanged();
  void stateChanged();

 private:
  QObject* authManagerObject() const { return manager_; }
  void setAuthManagerObject(QObject* object) { setAuthManager(qobject_cast<AuthManager*>(object)); }
  void clearMessages();
  void onLoadingChanged();
  void onSignedInChanged();
  void setShowChangePassword(bool value);

  // Guarded: the manager may go first at quit.
  QPointer<AuthManager> manager_;
  QString newPassword_;
  bool showChangePassword_ = false;
  bool showSignInSheet_ = false;
  // An update was started here and its outcome has not arrived.
  bool awaitingUpdate_ = false;
};

}  // namespace vantorel::app
