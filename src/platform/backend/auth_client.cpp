#include "platform/backend/auth_client.h"

#include <algorithm>
#include <cctype>

#include "platform/backend/callback_url.h"
#include "platform/backend/pkce.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/log/logger.h"

namespace vantorel::backend {

namespace {

using Method = net::HttpRequest::Method;

std::string defaultStorageKey(const std::string& projectURL) {
  std::string_view host = projectURL;
  if (auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of(".:/"));
  return "sb-" + std::string(host) + "-auth-token";
}

std::string normalizedEmail(std::string_view email) {
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.front()))) email.remove_prefix(1);
  while (!email.empty() && std::isspace(static_cast<unsigned char>(email.back()))) email.remove_suffix(1);
  std::string out(email);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const char* toRaw(PendingFlow::Kind kind) {
  switch (kind) {
    case PendingFlow::Kind::signUp: return "signup";
    case PendingFlow::Kind::recovery: return "recovery";
    case PendingFlow::Kind::oauth: return "oauth";
  }
  return "";
}

std::optional<PendingFlow::Kind> flowKindFromRaw(std::string_view raw) {
  for (auto kind : {PendingFlow::Kind::signUp, PendingFlow::Kind::recovery, PendingFlow::Kind::oauth}) {
    if (raw == toRaw(kind)) return kind;
  }
  return std::nullopt;
}

const char* scopeText(SignOutScope scope) {
  switch (scope) {
    case SignOutScope::global: return "global";
    case SignOutScope::local: return "local";
    case SignOutScope::others: return "others";
  }
  return "global";
}

}  // namespace

struct AuthClient::Refresh {
  std::string token;
  bool done = false;  // the fields below are set once done (under the client's mutex)
  std::optional<Session> result;
  std::exception_ptr error;
};

AuthClient::AuthClient(AuthClientOptions options)
    : options_(std::move(options)),
      storageKey_(options_.storageKey.value_or(defaultStorageKey(options_.projectURL))),
      http_(options_.http ? options_.http : std::make_shared<net::HttpSession>()) {
  if (options_.autoRefreshToken) {
    refresher_ = std::jthread([this](std::stop_token stop) { refreshLoop(stop); });
  }
}

AuthClient::~AuthClient() {
  refresher_.request_stop();
  if (refresher_.joinable()) refresher_.join();
  events_->close();
}

std::chrono::system_clock::time_point AuthClient::now() const {
  return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

json::Value AuthClient::request(Method method, const std::string& path, const std::string& query,
                                const std::optional<json::Value>& body,
                                const std::optional<std::string>& bearer, std::stop_token stop) {
  // Passwords and tokens go only over TLS, or to this machine.
  if (!net::isSecureOrLoopbackURL(options_.projectURL)) {
    throw AuthError(AuthError::Code::insecureURL,
                    "The account server's address is not a secure (https) address.");
  }
  std::string base = options_.projectURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  net::HttpRequest r;
  r.method = method;
  r.url = base + "/auth/v1" + path + (query.empty() ? "" : "?" + query);
  r.headers = {"apikey: " + options_.publishableKey,
               "Authorization: Bearer " + bearer.value_or(options_.publishableKey),
               "Content-Type: application/json;charset=UTF-8", "Accept: application/json",
               "X-Client-Info: vantorel-desktop"};
  if (body) r.body = json::dump(*body);
  r.idleTimeout = options_.idleTimeout;
  r.errorBodyCap = 64 * 1024;
  const net::HttpResponse response = http_->perform(r, stop);
  if (response.status < 200 || response.status >= 300) {
    throw authErrorFromAnswer(response.status, response.body);
  }
  if (response.body.empty()) return json::Value();
  auto parsed = json::tryParse(response.body);
  if (!parsed) throw AuthError::malformedAnswer();
  return *parsed;
}

Session AuthClient::sessionFromAnswer(const json::Value& answer) const {
  try {
    return Session::fromJson(answer, now());
  } catch (const json::JsonError&) {
    throw AuthError::malformedAnswer();
  }
}

Session AuthClient::tokenGrant(const std::string& grant, const json::Value& body, std::stop_token stop) {
  return sessionFromAnswer(request(Method::post, "/token", "grant_type=" + grant, body, std::nullopt, stop));
}

// --- Stored state

std::optional<Session> AuthClient::loadedSessionLocked() {
  if (!loaded_) {
    std::optional<SecretBytes> bytes = options_.storage->retrieve(storageKey_);
    session_.reset();
    if (bytes) {
      auto parsed = json::tryParse(bytes->view());
      try {
        if (parsed) session_ = Session::fromJson(*parsed, now());
      } catch (const json::JsonError&) {
      }
      if (!session_) Logger().warning("[Auth] the stored session could not be read; signed out");
    }
    loaded_ = true;
  }
  return session_;
}

void AuthClient::saveSession(const Session& session) {
  options_.storage->store(storageKey_, SecretBytes(json::dump(session.toJson())));
  std::lock_guard lock(mutex_);
  session_ = session;
  loaded_ = true;
}

void AuthClient::removeSession() {
  try {
    options_.storage->remove(storageKey_);
  } catch (const std::exception&) {
    Logger().warning("[Auth] the stored session could not be removed");
  }
  std::lock_guard lock(mutex_);
  session_.reset();
  loaded_ = true;
}

std::optional<Session> AuthClient::currentSession() {
  std::lock_guard lock(mutex_);
  return loadedSessionLocked();
}

std::optional<PendingFlow> AuthClient::pendingFlow() {
  std::optional<SecretBytes> bytes = options_.storage->retrieve(storageKey_ + "-code-verifier");
  if (!bytes) return std::nullopt;
  auto parsed = json::tryParse(bytes->view());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  try {
    auto kind = flowKindFromRaw(json::required<std::string>(*parsed, "kind"));
    if (!kind) return std::nullopt;
    return PendingFlow{*kind, json::optional<std::string>(*parsed, "email").value_or(""),
                       json::required<std::string>(*parsed, "verifier")};
  } catch (const json::JsonError&) {
    return std::nullopt;
  }
}

void AuthClient::savePendingFlow(const PendingFlow& flow) {
  json::Value v = json::Value::object();
  v["kind"] = toRaw(flow.kind);
  v["email"] = flow.email;
  v["verifier"] = flow.codeVerifier;
  options_.storage->store(storageKey_ + "-code-verifier", SecretBytes(json::dump(v)));
}

void AuthClient::removePendingFlow() {
  try {
    options_.storage->remove(storageKey_ + "-code-verifier");
  } catch (const std::exception&) {
    Logger().warning("[Auth] the finished sign-in flow could not be removed from storage");
  }
}

void AuthClient::publish(AuthChangeEvent event, std::optional<Session> session) {
  events_->push(AuthStateChange{event, std::move(session)});
}

std::shared_ptr<Channel<AuthStateChange>> AuthClient::authStateChanges() {
  std::optional<Session> initial;
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    if (!initialSent_) {
      initialSent_ = true;
      first = true;
      try {
        initial = loadedSessionLocked();
      } catch (const std::exception&) {
        Logger().warning("[Auth] the stored session could not be read for the initial event");
      }
    }
  }
  if (first) publish(AuthChangeEvent::initialSession, std::move(initial));
  return events_;
}

// --- Sessions

Session AuthClient::session(std::stop_token stop) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    auto s = loadedSessionLocked();
    if (!s) throw AuthError::sessionMissing();
    if (!s->expiresWithin(options_.expiryMargin, now())) return *s;
    token = s->refreshToken;
  }
  return refreshShared(token, stop);
}

Session AuthClient::refreshSession(std::stop_token stop) {
  std::string token;
  {
    std::lock_guard lock(mutex_);
    auto s = loadedSessionLocked();
    if (!s) throw AuthError::sessionMissing();
    token = s->refreshToken;
  }
  return refreshShared(token, stop);
}

Session AuthClient::refreshShared(const std::string& spentOrCurrent, std::stop_token stop) {
  std::shared_ptr<Refresh> flight;
  std::string refreshToken = spentOrCurrent;
  {
    std::unique_lock lock(mutex_);
    // A caller that read the session before another refresh ended finds the new one here, and
    // never sends the token that refresh spent.
    if (session_ && session_->refreshToken != refreshToken) {
      if (!session_->expiresWithin(options_.expiryMargin, now())) return *session_;
      refreshToken = session_->refreshToken;
    }
    if (refresh_ && refresh_->token == refreshToken) {
      flight = refresh_;
      if (!refreshed_.wait(lock, stop, [&] { return flight->done; })) throw CancellationError();
      if (flight->error) std::rethrow_exception(flight->error);
      return *flight->result;
    }
    flight = std::make_shared<Refresh>();
    flight->token = refreshToken;
    refresh_ = flight;
  }

  // The exchange is not cancelled once sent: the server rotates the token, and a new token
  // dropped here would leave only a spent one.
  std::optional<Session> result;
  std::exception_ptr error;
  try {
    json::Value body = json::Value::object();
    body["refresh_token"] = refreshToken;
    result = tokenGrant("refresh_token", body, {});
  } catch (...) {
    error = std::current_exception();
  }

  bool refused = false;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const AuthError& e) {
      refused = e.isRefreshRefused();
    } catch (...) {
    }
  } else {
    try {
      options_.storage->store(storageKey_, SecretBytes(json::dump(result->toJson())));
    } catch (const std::exception&) {
      Logger().warning("[Auth] the refreshed session could not be stored; it lasts until exit");
    }
  }
  {
    std::lock_guard lock(mutex_);
    const bool current = session_ && session_->refreshToken == refreshToken;
    if (result && current) session_ = result;
    flight->result = result;
    flight->error = error;
    flight->done = true;
    refresh_.reset();
  }
  refreshed_.notify_all();
  if (refused) {
    removeSession();
    publish(AuthChangeEvent::signedOut, std::nullopt);
  }
  if (error) std::rethrow_exception(error);
  publish(AuthChangeEvent::tokenRefreshed, result);
  return *result;
}

void AuthClient::refreshLoop(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any tick;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(m);
      tick.wait_for(lock, stop, options_.refreshTick, [] { return false; });
    }
    if (stop.stop_requested()) return;
    std::optional<std::string> token;
    {
      std::lock_guard lock(mutex_);
      if (loaded_ && session_ &&
          session_->expiresWithin(3 * options_.refreshTick, now())) {
        token = session_->refreshToken;
      }
    }
    if (!token) continue;
    try {
      refreshShared(*token, stop);
    } catch (const std::exception& e) {
      Logger().warning([&] { return std::string("[Auth] background refresh failed: ") + e.what(); });
    }
  }
}

// --- Operations

std::optional<Session> AuthClient::signUp(const std::string& email, const std::string& password,
                                          const std::string& redirectTo, std::stop_token stop) {
  const Pkce pkce = Pkce::generate();
  json::Value body = json::Value::object();
  body["email"] = email;
  body["password"] = password;
  body["data"] = json::Value::object();
  body["code_challenge"] = pkce.challenge;
  body["code_challenge_method"] = Pkce::kMethod;
  const json::Value answer = request(Method::post, "/signup",
                                     "redirect_to=" + net::urlEncode(redirectTo, false), body,
                                     std::nullopt, stop);
  if (answer.is_object() && answer.contains("access_token")) {
    Session session = sessionFromAnswer(answer);
    saveSession(session);
    publish(AuthChangeEvent::signedIn, session);
    return session;
  }
  savePendingFlow({PendingFlow::Kind::signUp, email, pkce.verifier});
  return std::nullopt;
}

Session AuthClient::signInWithPassword(const std::string& email, const std::string& password,
                                       std::stop_token stop) {
  json::Value body = json::Value::object();
  body["email"] = email;
  body["password"] = password;
  Session session = tokenGrant("password", body, stop);
  saveSession(session);
  publish(AuthChangeEvent::signedIn, session);
  return session;
}

void AuthClient::resetPasswordForEmail(const std::string& email, const std::string& redirectTo,
                                       std::stop_token stop) {
  const Pkce pkce = Pkce::generate();
  json::Value body = json::Value::object();
  body["email"] = email;
  body["code_challenge"] = pkce.challenge;
  body["code_challenge_method"] = Pkce::kMethod;
  request(Method::post, "/recover", "redirect_to=" + net::urlEncode(redirectTo, false), body,
          std::nullopt, stop);
  savePendingFlow({PendingFlow::Kind::recovery, email, pkce.verifier});
}

LinkSession AuthClient::completeCodeFlow(const std::string& code, const PendingFlow& flow,
                                         std::stop_token stop) {
  json::Value body = json::Value::object();
  body["auth_code"] = code;
  body["code_verifier"] = flow.codeVerifier;
  Session session = tokenGrant("pkce", body, stop);
  saveSession(session);
  removePendingFlow();
  publish(flow.kind == PendingFlow::Kind::recovery ? AuthChangeEvent::passwordRecovery
                                                : AuthChangeEvent::signedIn,
       session);
  return {session, flow.kind};
}

LinkSession AuthClient::exchangeCodeForSession(const std::string& code, std::stop_token stop) {
  auto flow = pendingFlow();
  if (!flow) throw AuthError::unsolicitedLink();
  return completeCodeFlow(code, *flow, stop);
}

LinkSession AuthClient::sessionFromURL(const std::string& url, std::stop_token stop) {
  const auto parameters = callbackParameters(url);
  if (auto it = parameters.find("error_description"); it != parameters.end()) {
    auto code = parameters.find("error_code");
    throw AuthError(AuthError::Code::api, it->second, 0,
                    code == parameters.end() ? std::string() : code->second);
  }
  auto code = parameters.find("code");
  if (code == parameters.end()) throw AuthError::unsolicitedLink();
  return exchangeCodeForSession(code->second, stop);
}

LinkSession AuthClient::setSessionFromLink(const std::string& accessToken,
                                           const std::string& refreshToken, std::stop_token stop) {
  auto flow = pendingFlow();
  if (!flow || flow->kind == PendingFlow::Kind::oauth || flow->email.empty()) {
    throw AuthError::unsolicitedLink();
  }
  Session session;
  const std::int64_t expiry = jwtExpiry(accessToken);
  session.accessToken = accessToken;
  session.refreshToken = refreshToken;
  session.expiresAt = expiry;
  if (session.expiresWithin(options_.expiryMargin, now())) {
    json::Value body = json::Value::object();
    body["refresh_token"] = refreshToken;
    session = tokenGrant("refresh_token", body, stop);
  } else {
    try {
      session.user = AuthUser::fromJson(request(Method::get, "/user", "", std::nullopt, accessToken, stop));
    } catch (const json::JsonError&) {
      throw AuthError::malformedAnswer();
    }
  }
  // Tokens of another account are not taken: the link did not come from this machine's flow.
  if (!session.user.email || normalizedEmail(*session.user.email) != normalizedEmail(flow->email)) {
    throw AuthError::unsolicitedLink();
  }
  saveSession(session);
  removePendingFlow();
  // Whether the tokens are a recovery is the link's own "type"; the caller decides.
  publish(AuthChangeEvent::signedIn, session);
  return {session, flow->kind};
}

AuthUser AuthClient::user(std::stop_token stop) {
  const Session s = session(stop);
  try {
    return AuthUser::fromJson(request(Method::get, "/user", "", std::nullopt, s.accessToken, stop));
  } catch (const json::JsonError&) {
    throw AuthError::malformedAnswer();
  }
}

AuthUser AuthClient::updatePassword(const std::string& password, std::stop_token stop) {
  Session s = session(stop);
  json::Value body = json::Value::object();
  body["password"] = password;
  AuthUser user;
  try {
    user = AuthUser::fromJson(request(Method::put, "/user", "", body, s.accessToken, stop));
  } catch (const json::JsonError&) {
    throw AuthError::malformedAnswer();
  }
  s.user = user;
  try {
    saveSession(s);
  } catch (const std::exception&) {
    Logger().warning("[Auth] the updated user could not be stored");
  }
  publish(AuthChangeEvent::userUpdated, s);
  return user;
}

void AuthClient::signOut(SignOutScope scope, std::stop_token stop) {
  std::optional<Session> s;
  try {
    s = session(stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception&) {
    s = currentSession();
  }
  std::exception_ptr failure;
  if (s) {
    try {
      request(Method::post, "/logout", std::string("scope=") + scopeText(scope), std::nullopt,
              s->accessToken, stop);
    } catch (const AuthError& e) {
      // The server no longer knows the session: it has ended already.
      if (!(e.code() == AuthError::Code::api &&
            (e.status() == 401 || e.status() == 403 || e.status() == 404))) {
        failure = std::current_exception();
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (scope != SignOutScope::others) {
    removeSession();
    publish(AuthChangeEvent::signedOut, std::nullopt);
  }
  if (failure) std::rethrow_exception(failure);
}

std::string AuthClient::authorizeURL(const std::string& provider, const std::string& redirectTo,
                                     const std::string& codeChallenge) const {
  std::string base = options_.projectURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/auth/v1/authorize?provider=" + net::urlEncode(provider, false) +
         "&redirect_to=" + net::urlEncode(redirectTo, false) +
         "&code_challenge=" + codeChallenge + "&code_challenge_method=" + Pkce::kMethod;
}

Session AuthClient::signInWithOAuth(const std::string& provider, std::stop_token stop) {
  if (!options_.webAuth) {
    throw AuthError(AuthError::Code::browserUnavailable, "No web browser could be opened.");
  }
  if (!net::isSecureOrLoopbackURL(options_.projectURL)) {
    throw AuthError(AuthError::Code::insecureURL,
                    "The account server's address is not a secure (https) address.");
  }
  const Pkce pkce = Pkce::generate();
  std::unique_ptr<WebAuthFlow> flow = options_.webAuth->begin();
  const std::string callback =
      flow->complete(authorizeURL(provider, flow->redirectURL(), pkce.challenge), stop);
  const auto parameters = callbackParameters(callback);
  if (auto it = parameters.find("error_description"); it != parameters.end()) {
    throw AuthError(AuthError::Code::api, it->second);
  }
  auto code = parameters.find("code");
  if (code == parameters.end()) throw AuthError::malformedAnswer();
  json::Value body = json::Value::object();
  body["auth_code"] = code->second;
  body["code_verifier"] = pkce.verifier;
  Session session = tokenGrant("pkce", body, stop);
  saveSession(session);
  publish(AuthChangeEvent::signedIn, session);
  return session;
}

}  // namespace vantorel::backend
