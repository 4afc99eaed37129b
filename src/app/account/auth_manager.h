#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/account/backend_configuration.h"
#include "app/shell/crash_reporting.h"
#include "catalogkit/cloud/api_client.h"
#include "platform/backend/auth_client.h"

namespace vantorel {
class MainExecutor;
}

namespace vantorel::app {

// What the account manager runs on; every member has a default for the application.
struct AuthManagerServices {
  std::shared_ptr<backend::AuthLocalStorage> storage;  // the keychain when empty
  std::shared_ptr<backend::WebAuthenticationSession> webAuth;  // the system browser when empty
  std::shared_ptr<CrashReporting> crashReporter;  // sends nothing when empty
  std::shared_ptr<net::HttpSession> http;
  std::string processingAPIBaseURL;  // the built-in one when empty
  std::chrono::milliseconds refreshTick{30'000};
  std::function<std::chrono::system_clock::time_point()> clock;  // tests
  MainExecutor* mainExecutor = nullptr;  // QtMainExecutor::shared() when empty
  // Where the URL and key came from, for the messages; when empty, the given URL counts as a
  // configured one.
  std::optional<BackendConfiguration> backendSettings;
};

// The user's account on the hosted backend: the process's one auth client, the session in the
// keychain and the state the views observe. It lives on the GUI thread; its operations return at
// once, run their exchanges on the worker pool and apply the outcome back on the GUI thread.
// None throws: failures become `errorMessage` texts.
class AuthManager final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  // A browser sign-in waits for the browser's answer; `cancelWebSignIn` ends the wait.
  Q_PROPERTY(bool isWebSignInPending READ isWebSignInPending NOTIFY isWebSignInPendingChanged)
  // Null when none. The views may clear the messages and the two flags.
  Q_PROPERTY(QVariant errorMessage READ errorMessageValue WRITE setErrorMessageValue NOTIFY errorMessageChanged)
  Q_PROPERTY(QVariant infoMessage READ infoMessageValue WRITE setInfoMessageValue NOTIFY infoMessageChanged)
  Q_PROPERTY(bool passwordRecoveryActive READ passwordRecoveryActive WRITE setPasswordRecoveryActive NOTIFY passwordRecoveryActiveChanged)
  Q_PROPERTY(bool confirmationPending READ confirmationPending WRITE setConfirmationPending NOTIFY confirmationPendingChanged)
  Q_PROPERTY(QVariant userId READ userIdValue NOTIFY userIdChanged)
  Q_PROPERTY(QVariant userEmail READ userEmailValue NOTIFY userEmailChanged)
  // Said by the account, sync and sharing views before any exchange: why no backend can be used.
  // Empty when one is configured.
  Q_PROPERTY(QString backendNotice READ backendNotice CONSTANT)
  // False when no address and key are set on this computer: every operation then returns at once
  // and sends nothing anywhere; the views disable what would start one.
  Q_PROPERTY(bool backendUsable READ backendUsable CONSTANT)

 public:
  using Services = AuthManagerServices;

  // The process's backend settings, resolved once (resolveBackendConfiguration over the
  // application's sources).
  static const BackendConfiguration& applicationBackend();
  // Its project URL and publishable key.
  static QString backendURL();
  static QString backendPublishableKey();

  // The manager of the process over its resolved settings.
  explicit AuthManager(const BackendConfiguration& settings, Services services = {}, QObject* parent = nullptr);

  AuthManager(const QString& backendURL, const QString& publishableKey, Services services = {},
              QObject* parent = nullptr);
  ~AuthManager() override;

  Q_INVOKABLE void restoreSession();
  Q_INVOKABLE void signUp(const QString& email, const QString& password);
  Q_INVOKABLE void signIn(const QString& email, const QString& password);
  Q_INVOKABLE void sendPasswordReset(const QString& email);
  Q_INVOKABLE void signInWithApple();
  Q_INVOKABLE void signInWithGoogle();
  // Stops waiting for the browser: the sign-in ends without a message and the sheet is usable.
  Q_INVOKABLE void cancelWebSignIn();
  Q_INVOKABLE void updatePassword(const QString& newPassword);
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void handleOpenURL(const QString& url);
  void makeAPIClient();

  bool isSignedIn() const { return isSignedIn_; }
  bool isLoading() const { return isLoading_; }
  bool isWebSignInPending() const { return webSignIn_.has_value(); }
  const std::optional<QString>& errorMessage() const { return errorMessage_; }
  const std::optional<QString>& infoMessage() const { return infoMessage_; }
  bool passwordRecoveryActive() const { return passwordRecoveryActive_; }
  bool confirmationPending() const { return confirmationPending_; }
  bool authListenerStarted() const { return authListenerStarted_; }
  // Upper-case UUID text.
  const std::optional<QString>& userId() const { return userId_; }
  const std::optional<QString>& userEmail() const { return userEmail_; }
  std::shared_ptr<catalogkit::APIClient> apiClient() const { return apiClient_; }
  std::shared_ptr<backend::AuthClient> supabase() const { return supabase_; }
  QString backendNotice() const { return QString::fromStdString(backend_.notice()); }
  bool backendUsable() const { return backend_.usable(); }
  const BackendConfiguration& backendConfiguration() const { return backend_; }

  void setErrorMessage(std::optional<QString> text);
  void setInfoMessage(std::optional<QString> text);
  void setPasswordRecoveryActive(bool active);
  void setConfirmationPending(bool pending);

  // Operations whose outcome has not been applied yet (tests wait for 0).
  int pendingOperations() const { return pending_; }

 signals:
  void isSignedInChanged();
  void isLoadingChanged();
  void isWebSignInPendingChanged();
  void errorMessageChanged();
  void infoMessageChanged();
  void passwordRecoveryActiveChanged();
  void confirmationPendingChanged();
  void userIdChanged();
  void userEmailChanged();
  void operationsFinished();

 private:
  using Apply = std::function<void(AuthManager&)>;
  // Runs `work` on the worker pool; the closure it returns is applied on the GUI thread.
  void run(std::function<Apply(backend::AuthClient&)> work);
  void startListener();
  // The restore's session read, and applying what it found.
  static Apply restoreFrom(backend::AuthClient& client);
  void adopt(const std::optional<backend::Session>& session);
  // A failure as the report and the message need it, taken while the error is alive.
  struct Failure {
    std::string type;
    QString text;
    // No connection or no answer: the backend's address is what the person has to look at.
    bool unreachable = false;
  };
  static Failure failureOf(const std::exception& error);
  // The message of a failed operation: its prefix and the error's text, or, when the backend
  // could not be reached, the sentence that names the setting.
  QString failureMessage(const QString& prefix, const Failure& failure) const;
  void report(const Failure& failure, const char* flow, CrashExtras extras);

  QVariant errorMessageValue() const;
  void setErrorMessageValue(const QVariant& value);
  QVariant infoMessageValue() const;
  void setInfoMessageValue(const QVariant& value);
  QVariant userIdValue() const;
  QVariant userEmailValue() const;
  void setSignedIn(bool value);
  // Signed out, the user and the processing client forgotten.
  void showSignedOut();
  void setLoading(bool value);
  void setUser(std::optional<QString> id, std::optional<QString> email);
  void oauth(const char* provider, const char* failurePrefix);
  // With no usable backend: says why in the error message and returns true; the caller sends
  // nothing.
  bool refusedWithoutBackend();

  bool isSignedIn_ = false;
  bool isLoading_ = false;
  // The stop of the browser sign-in under way, if any.
  std::optional<std::stop_source> webSignIn_;
  std::optional<QString> errorMessage_;
  std::optional<QString> infoMessage_;
  bool passwordRecoveryActive_ = false;
  bool confirmationPending_ = false;
  bool authListenerStarted_ = false;
  std::optional<QString> userId_;
  std::optional<QString> userEmail_;
  std::shared_ptr<catalogkit::APIClient> apiClient_;
  std::shared_ptr<backend::AuthClient> supabase_;
  BackendConfiguration backend_;

  std::shared_ptr<CrashReporting> crashReporter_;
  std::string processingAPIBaseURL_;
  MainExecutor* executor_;
  int pending_ = 0;
  std::jthread listener_;
};

}  // namespace vantorel::app
