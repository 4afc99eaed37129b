/*
 * Splits an account request into two closures: the first runs on a pool worker with the auth
 * client, and the Apply it returns changes the manager's state on the GUI thread. Browser
 * sign-ins, opened links and restoreSession meet in restoreFrom(), which reads the session back;
 * adopt() then publishes the user and builds the processing client. A separate listener thread
 * posts recovery and signed-out events through the same executor. The manager's fields have no
 * lock, so work closures capture values and never the manager itself. The outcomes of loading
 * operations settle the messages first and lower the loading flag last, because observers read the
 * result when it falls.
 */
#include "app/account/auth_manager.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <future>
#include <memory>

#include "app/account/backend_configuration.h"
#include "app/account/secure_keychain_storage.h"
#include "app/account/supabase_token_provider.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/catalog_configuration.h"
#include "platform/backend/callback_url.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/log/logger.h"
#include "platform/net/http_session.h"

namespace vantorel::app {

namespace {

using backend::AuthClient;
using backend::AuthError;

// The part after the last "@", or the whole text; the rest of an address is never reported.
std::string emailDomain(const QString& email) {
  const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
  return (at < 0 ? email : email.mid(at + 1)).toStdString();
}

// A browser sign-in can be called off in two shapes: a stopped wait throws CancellationError,
// while the web session reports its own code inside an AuthError. oauth() ends both without a
// message, so a new kind of cancellation has to be added here or it is shown as a failure.
bool isSilentWebAuthEnd(const std::exception& error) {
  if (dynamic_cast<const CancellationError*>(&error)) return true;
  auto* auth = dynamic_cast<const AuthError*>(&error);
  return auth && auth->code() == AuthError::Code::webAuthCancelled;
}

// Hands the page to the desktop's browser and says whether the desktop took it: a desktop with
// no handler for web pages fails the sign-in at once rather than leave it waiting for an answer
// that cannot come.
bool openInDesktopBrowser(const std::string& url) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  const QUrl page(QString::fromStdString(url));
  // On the GUI thread the page is opened directly. Queuing the call and then waiting would block
  // the very thread that has to run it, until the wait ran out.
  if (QThread::currentThread() == app->thread()) return QDesktopServices::openUrl(page);
  // The desktop services belong to the GUI thread; the flow waits here on a worker.
  auto opened = std::make_shared<std::promise<bool>>();
  // The promise is shared with the queued call because that call may run after this function has
  // stopped waiting. It then sets a value nobody reads, instead of writing to a destroyed stack
  // object.
  std::future<bool> answer = opened->get_future();
  QMetaObject::invokeMethod(
      app, [page, opened] { opened->set_value(QDesktopServices::openUrl(page)); }, Qt::QueuedConnection);
  // A GUI thread that never turns again (the application is ending) opened nothing.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
  return answer.get();
}

std::shared_ptr<backend::WebAuthenticationSession> systemBrowserSession() {
  return std::make_shared<backend::LoopbackWebAuthSession>(&openInDesktopBrowser);
}

}  // namespace

const BackendConfiguration& AuthManager::applicationBackend() {
  // A function-local static is initialised once, even when several threads arrive together, so
  // each problem is logged a single time. A setting changed later is not seen until the process
  // starts again.
  static const BackendConfiguration configuration = [] {
    BackendConfiguration resolved = resolveBackendConfiguration(applicationBackendSettingSources());
    for (const std::string& problem : resolved.problems) Logger::log(Logger::Level::warning, "[Account] " + problem);
    return resolved;
  }();
  return configuration;
}

QString AuthManager::backendURL() { return QString::fromStdString(applicationBackend().url); }

QString AuthManager::backendPublishableKey() { return QString::fromStdString(applicationBackend().publishableKey); }

AuthManager::AuthManager(const BackendConfiguration& settings, Services services, QObject* parent)
    : AuthManager(QString::fromStdString(settings.url), QString::fromStdString(settings.publishableKey),
                  [&services, &settings] {
                    // Storing the settings in the services sends the delegated constructor down
                    // its first branch, which keeps where the URL and key came from. Without it
                    // they would be marked as userSettings. The settings are copied and not moved,
                    // since the other arguments read the same object.
                    services.backendSettings = settings;
                    return std::move(services);
                  }(),
                  parent) {}

AuthManager::AuthManager(const QString& backendURL, const QString& publishableKey, Services services,
                         QObject* parent)
    : QObject(parent),
      crashReporter_(services.crashReporter ? services.crashReporter
                                            : std::make_shared<NoCrashReporting>()),
      processingAPIBaseURL_(services.processingAPIBaseURL.empty() ? catalogkit::kMakerApiBaseUrl
                                                                  : services.processingAPIBaseURL),
      executor_(services.mainExecutor ? services.mainExecutor : &QtMainExecutor::shared()) {
  // backend_ decides usability, notices and the host check, while the client below is built from
  // the two string arguments. A caller that fills in backendSettings itself must therefore pass
  // the same URL and key in both places.
  if (services.backendSettings) {
    backend_ = std::move(*services.backendSettings);
  } else {
    backend_.url = backendURL.toStdString();
    backend_.publishableKey = publishableKey.toStdString();
    backend_.urlSource = backend_.keySource = BackendSettingSource::userSettings;
  }
  backend::AuthClientOptions options;
  options.projectURL = backendURL.toStdString();
  options.publishableKey = publishableKey.toStdString();
  options.storage = services.storage ? services.storage : std::make_shared<SecureKeychainStorage>();
  options.webAuth = services.webAuth ? services.webAuth : systemBrowserSession();
  options.http = services.http;
  options.refreshTick = services.refreshTick;
  options.clock = services.clock;
  // Shared ownership lets pool work that is still running keep the client after the manager is
  // destroyed.
  supabase_ = std::make_shared<AuthClient>(std::move(options));
}

AuthManager::~AuthManager() {
  // Pool work is not waited for: a pending browser sign-in is only asked to stop, and a late
  // outcome is dropped by the guarded pointer in run(). That work still posts through the raw
  // executor pointer, so an injected executor has to outlive the work and not just the manager.
  if (webSignIn_) webSignIn_->request_stop();
  listener_.request_stop();
  // A listener that was never started is not joinable, and calling join() on it would throw.
  if (listener_.joinable()) listener_.join();
}

AuthManager::Failure AuthManager::failureOf(const std::exception& error) {
  Failure failure{errorTypeName(error), QString::fromUtf8(error.what())};
  if (auto* transport = dynamic_cast<const net::NetError*>(&error)) {
    // Only a lost connection or a timeout counts as unreachable. Other transport errors keep their
    // own text, because the address in the settings is not what they point to.
    failure.unreachable = transport->code() == net::NetError::Code::network ||
                          transport->code() == net::NetError::Code::timedOut;
  }
  return failure;
}

QString AuthManager::failureMessage(const QString& prefix, const Failure& failure) const {
  // The prefix is dropped here: a timed-out sign-in shows only the sentence about the backend,
  // while a refused one shows "Sign in failed: " followed by the error's text.
  if (failure.unreachable) return QString::fromStdString(backend_.unreachableText());
  return prefix + failure.text;
}

// --- Running work

void AuthManager::run(std::function<Apply(AuthClient&)> work) {
  // The count goes up before the work is submitted and comes down after its outcome is applied,
  // both on the GUI thread. If a slot starts another operation while an outcome is being applied,
  // the count goes 1, 2, 1 and operationsFinished waits for the second one.
  ++pending_;
  QPointer<AuthManager> self(this);
  MainExecutor* executor = executor_;
  (void)WorkerPool::shared().submit([client = supabase_, work = std::move(work), self, executor] {
    // Work has to turn its failures into an Apply. An exception escaping here would skip the post
    // below, leaving pending_ above zero and the loading flag raised.
    Apply apply = work(*client);
    executor->post([self, apply = std::move(apply)] {
      if (!self) return;
      apply(*self);
      if (--self->pending_ == 0) emit self->operationsFinished();
    });
  });
}

void AuthManager::startListener() {
  // The flag is never lowered, so a manager has at most one listener however many operations ask
  // for it. Assigning a second thread to listener_ would first stop and join the running one on
  // the GUI thread.
  if (authListenerStarted_) return;
  authListenerStarted_ = true;
  QPointer<AuthManager> self(this);
  listener_ = std::jthread([client = supabase_, self, executor = executor_](std::stop_token stop) {
    auto events = client->authStateChanges();
    try {
      // The loop ends when pull() returns nothing or throws CancellationError. Either way the
      // thread function returns, which the join in the destructor depends on.
      while (auto change = events->pull(stop)) {
        // The session of an event is not read; a recovery sets its flag, and a session that
        // ended on its own (a refresh the server refused) shows the account signed out.
        if (change->event == backend::AuthChangeEvent::signedOut) {
          // The guarded pointer is tested inside the posted closure, on the thread the manager
          // lives on. A test made here on the listener thread could be out of date by the time the
          // closure ran.
          executor->post([self] {
            if (self) self->showSignedOut();
          });
          continue;
        }
        if (change->event != backend::AuthChangeEvent::passwordRecovery) continue;
        executor->post([self] {
          if (self) self->setPasswordRecoveryActive(true);
        });
      }
    } catch (const CancellationError&) {
    }
  });
}

// Runs on a worker, since reading the session may refresh it over the network, and returns the
// state change instead of making it. It catches the errors itself, so callers get an Apply for a
// failed read too and need no handler around it.
AuthManager::Apply AuthManager::restoreFrom(AuthClient& client) {
  try {
    backend::Session session = client.session();
    return [session](AuthManager& m) {
      // isSignedInChanged is emitted before adopt() sets the user. A slot that reads the id or
      // email at that moment still sees the previous values and has to follow their own signals as
      // well.
      m.setSignedIn(true);
      m.adopt(session);
    };
  } catch (const std::exception&) {
    // No stored session, a refused refresh or no network: signed out, without a message.
    return [](AuthManager& m) { m.setSignedIn(false); };
  }
}

void AuthManager::adopt(const std::optional<backend::Session>& session) {
  std::optional<QString> id, email;
  if (session) {
    id = QString::fromStdString(session->user.id.toString());
    if (session->user.email) email = QString::fromStdString(*session->user.email);
  }
  setUser(id, email);
  // Without a session only the id and email are cleared here. Forgetting the processing client and
  // the crash reporter's user is left to showSignedOut().
  if (userId_) {
    crashReporter_->setUser(userId_->toStdString());
    makeAPIClient();
  }
}

void AuthManager::report(const Failure& failure, const char* flow, CrashExtras extras) {
  // The flow name joins the caller's extras and replaces any entry already under that key. A
  // failed sign-up, for example, is sent with error_type, email_domain and flow set to sign_up.
  extras["flow"] = flow;
  // The server's text may quote the address or a token it refused.
  crashReporter_->captureError(failure.type, redactForCrashReport(failure.text.toStdString()),
                               [&extras](CrashScope& scope) { setScrubbedExtraContext(scope, extras); });
}

void AuthManager::makeAPIClient() {
  // The session's token is the backend's: a processing API elsewhere gets no client, and the
  // cloud phases stay on this computer.
  if (!isOnBackendHost(backend_.url, processingAPIBaseURL_)) {
    // A client built for an earlier session must not remain when the host check fails.
    apiClient_.reset();
    return;
  }
  apiClient_ = std::make_shared<catalogkit::APIClient>(
      processingAPIBaseURL_, std::make_shared<SupabaseTokenProvider>(supabase_, processingAPIBaseURL_));
}

// Operations that show messages call this before raising the loading flag or submitting work, and
// return when it is true. restoreSession and signOut test usable() themselves, because they end
// signed out without a message.
bool AuthManager::refusedWithoutBackend() {
  if (backend_.usable()) return false;
  setLoading(false);
  setErrorMessage(QString::fromStdString(backend_.notice()));
  return true;
}

// --- Operations

void AuthManager::restoreSession() {
  // Nothing stored is read either: reading a stored session may refresh it over the network.
  if (!backend_.usable()) {
    setSignedIn(false);
    return;
  }
  startListener();
  run([](AuthClient& client) { return restoreFrom(client); });
}

void AuthManager::signUp(const QString& email, const QString& password) {
  if (refusedWithoutBackend()) return;
  setLoading(true);
  setErrorMessage(std::nullopt);
  run([e = email.toStdString(), p = password.toStdString(), email](AuthClient& client) -> Apply {
    try {
      client.signUp(e, p, kAuthRedirectURL);
      // A successful sign-up does not sign the account in. It only marks the confirmation as
      // pending, and no session is read here.
      return [](AuthManager& m) {
        m.setErrorMessage(std::nullopt);
        m.setConfirmationPending(true);
        m.setLoading(false);
      };
    } catch (const std::exception& error) {
      // failureOf() runs while the closure is being built, still inside the handler. The error
      // object is gone by the time the closure runs on the GUI thread.
      return [f = failureOf(error), email](AuthManager& m) {
        m.report(f, "sign_up", {{"error_type", f.type}, {"email_domain", emailDomain(email)}});
        m.setErrorMessage(m.failureMessage(QStringLiteral("Sign up failed: "), f));
        m.setLoading(false);
      };
    }
  });
}

void AuthManager::signIn(const QString& email, const QString& password) {
  if (refusedWithoutBackend()) return;
  setLoading(true);
  setErrorMessage(std::nullopt);
  run([e = email.toStdString(), p = password.toStdString(), email](AuthClient& client) -> Apply {
    try {
      client.signInWithPassword(e, p);
      // Signed in only with a session this machine can read back.
      backend::Session session = client.session();
      return [session](AuthManager& m) {
        m.setSignedIn(true);
        m.adopt(session);
        m.setLoading(false);
      };
    } catch (const std::exception& error) {
      return [f = failureOf(error), email](AuthManager& m) {
        m.report(f, "sign_in", {{"email_domain", emailDomain(email)}});
        m.setErrorMessage(m.failureMessage(QStringLiteral("Sign in failed: "), f));
        m.setLoading(false);
      };
    }
  });
}

void AuthManager::sendPasswordReset(const QString& email) {
  const QString trimmed = email.trimmed();
  // An address of spaces alone trims to nothing and ends here, before the loading flag is raised,
  // so there is nothing to lower again. The old info message is cleared so that it does not stand
  // beside the new error.
  if (trimmed.isEmpty()) {
    setInfoMessage(std::nullopt);
    setErrorMessage(QStringLiteral("Enter your email above, then tap Forgot password."));
    return;
  }
  if (refusedWithoutBackend()) return;
  setLoading(true);
  setErrorMessage(std::nullopt);
  setInfoMessage(std::nullopt);
  run([trimmed, email](AuthClient& client) -> Apply {
    try {
      client.resetPasswordForEmail(trimmed.toStdString(), kAuthRedirectURL);
      return [trimmed](AuthManager& m) {
        m.setInfoMessage(QStringLiteral("Reset link sent to ") + trimmed +
                         QStringLiteral(". Open it to sign in, then set a new password below."));
        m.setLoading(false);
      };
    } catch (const std::exception& error) {
      return [f = failureOf(error), email](AuthManager& m) {
        m.report(f, "password_reset", {{"email_domain", emailDomain(email)}});
        m.setErrorMessage(m.failureMessage(QStringLiteral("Couldn't send reset email: "), f));
        m.setLoading(false);
      };
    }
  });
}

void AuthManager::signInWithApple() { oauth("apple", "Apple sign in failed: "); }
void AuthManager::signInWithGoogle() { oauth("google", "Google sign in failed: "); }

void AuthManager::oauth(const char* provider, const char* failurePrefix) {
  // Not even the provider's page opens: its address is the backend's.
  if (refusedWithoutBackend()) return;
  setLoading(true);
  setErrorMessage(std::nullopt);
  startListener();  // the restore that follows a browser sign-in starts it
  // Copies of a stop_source share one stop state. The member, the copy inside ended and the token
  // given to the worker therefore all refer to this one sign-in.
  std::stop_source stop;
  webSignIn_ = stop;
  emit isWebSignInPendingChanged();
  // Only the sign-in that is still the current one clears the pending state.
  const auto ended = [stop](AuthManager& m) {
    // Equality compares the shared stop state. If sign-in B starts while A is still out,
    // webSignIn_ holds B: A's outcome finds a different source and leaves the pending state alone,
    // and B's outcome clears it.
    if (m.webSignIn_ && *m.webSignIn_ == stop) {
      m.webSignIn_.reset();
      emit m.isWebSignInPendingChanged();
    }
  };
  run([provider = std::string(provider), prefix = QString::fromUtf8(failurePrefix), token = stop.get_token(),
       ended](AuthClient& client) -> Apply {
    try {
      client.signInWithOAuth(provider, token);
    } catch (const std::exception& error) {
      if (isSilentWebAuthEnd(error)) {
        return [ended](AuthManager& m) {
          ended(m);
          m.setLoading(false);
        };
      }
      return [prefix, f = failureOf(error), ended](AuthManager& m) {
        ended(m);
        m.setErrorMessage(m.failureMessage(prefix, f));
        m.setLoading(false);
      };
    }
    // Still on the worker, because the session read may use the network. If it fails, the account
    // shows as signed out without a message, even though the browser step succeeded.
    Apply restored = restoreFrom(client);
    return [restored, ended](AuthManager& m) {
      ended(m);
      restored(m);
      m.setLoading(false);
    };
  });
}

void AuthManager::cancelWebSignIn() {
  // This only asks the worker to stop. isWebSignInPending stays true until the outcome is applied
  // and ended() clears the source.
  if (webSignIn_) webSignIn_->request_stop();
}

void AuthManager::updatePassword(const QString& newPassword) {
  if (refusedWithoutBackend()) return;
  setLoading(true);
  // AccountCardModel takes an update as successful when loading falls and no error is set. An old
  // error left here would make a successful update look failed, as the success outcome does not
  // clear it.
  setErrorMessage(std::nullopt);
  setInfoMessage(std::nullopt);
  run([p = newPassword.toStdString()](AuthClient& client) -> Apply {
    try {
      client.updatePassword(p);
      return [](AuthManager& m) {
        m.setInfoMessage(QStringLiteral("Password updated."));
        m.setLoading(false);
      };
    } catch (const std::exception& error) {
      return [f = failureOf(error)](AuthManager& m) {
        m.report(f, "password_update", {});
        // The error must be set before the loading flag falls. AccountCardModel::onLoadingChanged
        // runs inside setLoading(false), and with no error there it would empty the typed password
        // and close the form.
        m.setErrorMessage(m.failureMessage(QStringLiteral("Couldn't update password: "), f));
        m.setLoading(false);
      };
    }
  });
}

void AuthManager::signOut() {
  if (!backend_.usable()) {
    showSignedOut();
    return;
  }
  run([](AuthClient& client) -> Apply {
    try {
      client.signOut(backend::SignOutScope::global);
    } catch (const std::exception&) {
      // Dropped: the session here is gone all the same.
    }
    // The same outcome follows success and failure, so the account always ends signed out here,
    // with no message about a server that did not answer.
    return [](AuthManager& m) { m.showSignedOut(); };
  });
}

void AuthManager::showSignedOut() {
  // The listener may call this as well for a signed-out event. A second run ends in the same state
  // and only repeats the signals.
  setSignedIn(false);
  // This drops the manager's own reference. Code that took a copy from apiClient() keeps that
  // client alive until it lets go.
  apiClient_.reset();
  setUser(std::nullopt, std::nullopt);
  crashReporter_->clearUser();
}

void AuthManager::handleOpenURL(const QString& url) {
  const std::string link = url.toStdString();
  const auto parameters = backend::callbackParameters(link);
  // Both tokens are needed for the direct form. A link with only access_token and no code is
  // refused as unreadable, a link with a code goes to sessionFromURL(), and when both forms are
  // present the tokens win.
  const bool tokens = parameters.count("access_token") && parameters.count("refresh_token");
  if (!tokens && !parameters.count("code")) {
    setErrorMessage(QStringLiteral("Couldn't read the sign-in link."));
    return;
  }
  if (refusedWithoutBackend()) return;
  const auto type = parameters.find("type");
  // This is only what the link claims. A link with type=recovery whose linked flow is not a
  // recovery still signs in, but does not open the new-password form.
  const bool recoveryType = type != parameters.end() && type->second == "recovery";
  startListener();  // the restore that follows a link starts it
  run([link, parameters, tokens, recoveryType](AuthClient& client) -> Apply {
    backend::LinkSession linked;
    try {
      linked = tokens ? client.setSessionFromLink(parameters.at("access_token"), parameters.at("refresh_token"))
                      : client.sessionFromURL(link);
    } catch (const AuthError& error) {
      // AuthError is handled ahead of std::exception so that its code can be read. An unsolicited
      // link gets the same text as an unreadable one and is not reported.
      if (error.code() == AuthError::Code::unsolicitedLink) {
        return [](AuthManager& m) { m.setErrorMessage(QStringLiteral("Couldn't read the sign-in link.")); };
      }
      return [f = failureOf(error)](AuthManager& m) {
        m.report(f, "auth_callback", {});
        m.setErrorMessage(QStringLiteral("Sign-in link failed: ") + f.text);
      };
    } catch (const std::exception& error) {
      return [f = failureOf(error)](AuthManager& m) {
        m.report(f, "auth_callback", {});
        m.setErrorMessage(QStringLiteral("Sign-in link failed: ") + f.text);
      };
    }
    // A recovery type counts only for the reset this machine asked for.
    const bool recovery = recoveryType && linked.flow == backend::PendingFlow::Kind::recovery;
    Apply restored = restoreFrom(client);
    return [recovery, restored](AuthManager& m) {
      // Raised before the session is applied, so a view reacting to isSignedInChanged already
      // finds the recovery flag set.
      if (recovery) m.setPasswordRecoveryActive(true);
      restored(m);
    };
  });
}

// --- Published state

void AuthManager::setSignedIn(bool value) {
  // Like the setters below, this emits even when the value is unchanged. Slots have to tolerate
  // repeats, and one that writes the same property back unconditionally would call itself without
  // end.
  isSignedIn_ = value;
  emit isSignedInChanged();
}

void AuthManager::setLoading(bool value) {
  isLoading_ = value;
  emit isLoadingChanged();
}

void AuthManager::setErrorMessage(std::optional<QString> text) {
  errorMessage_ = std::move(text);
  emit errorMessageChanged();
}

void AuthManager::setInfoMessage(std::optional<QString> text) {
  infoMessage_ = std::move(text);
  emit infoMessageChanged();
}

void AuthManager::setPasswordRecoveryActive(bool active) {
  passwordRecoveryActive_ = active;
  emit passwordRecoveryActiveChanged();
}

void AuthManager::setConfirmationPending(bool pending) {
  confirmationPending_ = pending;
  emit confirmationPendingChanged();
}

void AuthManager::setUser(std::optional<QString> id, std::optional<QString> email) {
  // The id and email are published one after the other: during userIdChanged the email is still
  // the previous account's.
  userId_ = std::move(id);
  emit userIdChanged();
  userEmail_ = std::move(email);
  emit userEmailChanged();
}

namespace {
// No text becomes an invalid QVariant, while an empty text stays a valid one, so a view can tell
// the two apart.
QVariant optionalValue(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }
std::optional<QString> optionalText(const QVariant& value) {
  // Writing null or undefined from a view clears the message. Other values are converted, so the
  // number 5 becomes the text "5".
  if (value.isNull() || !value.isValid()) return std::nullopt;
  return value.toString();
}
}  // namespace

QVariant AuthManager::errorMessageValue() const { return optionalValue(errorMessage_); }
void AuthManager::setErrorMessageValue(const QVariant& value) { setErrorMessage(optionalText(value)); }
QVariant AuthManager::infoMessageValue() const { return optionalValue(infoMessage_); }
void AuthManager::setInfoMessageValue(const QVariant& value) { setInfoMessage(optionalText(value)); }
QVariant AuthManager::userIdValue() const { return optionalValue(userId_); }
QVariant AuthManager::userEmailValue() const { return optionalValue(userEmail_); }

}  // namespace vantorel::app
