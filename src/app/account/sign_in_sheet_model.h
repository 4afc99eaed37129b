#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/account/auth_manager.h"

namespace vantorel::app {

// The sign-in sheet's own state: what the person typed and the mode. Every operation, flag and
// message is the manager's. The typed password lives only here and in the view's field; it is
// emptied when the sheet closes and never logged.
class SignInSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* authManager READ authManagerObject WRITE setAuthManagerObject NOTIFY authManagerChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(bool isSignUp READ isSignUp NOTIFY isSignUpChanged)
  Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY stateChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
  Q_PROPERTY(bool isWebSignInPending READ isWebSignInPending NOTIFY stateChanged)
  // Whether any button may start an exchange: false beside the notice that no backend is set.
  Q_PROPERTY(bool backendUsable READ backendUsable NOTIFY stateChanged)

 public:
  explicit SignInSheetModel(QObject* parent = nullptr);

  AuthManager* authManager() const { return manager_; }
  void setAuthManager(AuthManager* manager);
  const QString& email() const { return email_; }
  void setEmail(const QString& text);
  const QString& password() const { return password_; }
  void setPassword(const QString& text);
  bool isSignUp() const { return isSignUp_; }
  // A usable backend, a filled e-mail (spaces count), six characters of password and no running
  // operation.
  bool canSubmit() const;
  bool backendUsable() const { return manager_ && manager_->backendUsable(); }
  // No running operation, and a backend to run one on: the reset and browser buttons.
  bool canStart() const { return backendUsable() && !manager_->isLoading(); }
  bool isLoading() const { return manager_ && manager_->isLoading(); }
  bool isWebSignInPending() const { return manager_ && manager_->isWebSignInPending(); }

  // The primary button: sign up or sign in with the texts as typed.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void sendPasswordReset();
  Q_INVOKABLE void signInWithApple();
  Q_INVOKABLE void signInWithGoogle();
  Q_INVOKABLE void cancelWebSignIn();
  // Changes the mode, keeps the fields and clears the manager's messages and notice.
  Q_INVOKABLE void switchMode();
  // The close button, and the end of any presentation: what was typed goes.
  Q_INVOKABLE void close();

 signals:
  void authManagerChanged();
  void emailChanged();
  void passwordChanged();
  void isSignUpChanged();
  void stateChanged();
  // The presenter takes the sheet down.
  void dismissRequested();

 private:
  QObject* authManagerObject() const { return manager_; }
  void setAuthManagerObject(QObject* object) { setAuthManager(qobject_cast<AuthManager*>(object)); }
  void onSignedInChanged();
  void clearFields();

  QPointer<AuthManager> manager_;
  QString email_;
  QString password_;
  bool isSignUp_ = false;
  // The flag as last seen: only a change to true closes the sheet, not the value it opened with.
  bool wasSignedIn_ = false;
};

}  // namespace vantorel::app
