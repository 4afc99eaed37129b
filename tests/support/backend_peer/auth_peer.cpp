/*
 * Acts out an auth server on a loopback port, with its accounts, mailed links, one-time codes,
 * refresh tokens and sessions held in maps. Password sign-ins, PKCE code exchanges and links
 * without a challenge all open their session through newSessionLocked, which records a session id
 * and has sessionAnswerLocked issue the tokens. Both kinds of token name that id, so erasing it
 * from sessions_ ends the access token and the refresh tokens together. Handlers run on the
 * server's threads and share the maps with the test's thread under mutex_, which is not recursive.
 * The methods ending in Locked therefore expect the lock to be held, while checkKey takes it
 * itself and has to run before a handler locks.
 */
#include "auth_peer.h"

#include <httplib.h>

#include <array>
#include <cctype>
#include <ctime>

#include "platform/backend/pkce.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "platform/foundation/uuid.h"
#include "platform/net/http_session.h"

namespace vantorel::testing {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Hex text needs no escaping, so mailLinkLocked can put it into a link's query as it is.
std::string randomToken(std::size_t bytes = 24) {
  std::vector<std::uint8_t> random(bytes);
  crypto::randomBytesOrThrow(random);
  return crypto::hexString(random);
}

// The machine's clock, used for the creation times of users. Token times go through nowLocked
// instead, which a test can replace.
std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch()).count();
}

// A time as the auth server writes it ("2026-01-02T03:04:05Z").
std::string isoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // gmtime_r fills the caller's struct, where gmtime would share one static buffer between the
  // server's threads.
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void answer(httplib::Response& res, int status, const json::Value& body) {
  res.status = status;
  res.set_content(json::dump(body), "application/json");
}

// The status goes into the body as well: 422 with "weak_password" gives
// {"code":422,"error_code":"weak_password","msg":...}. It returns nothing, so a handler can answer
// and leave with one "return fail(...)".
void fail(httplib::Response& res, int status, const std::string& code, const std::string& msg) {
  answer(res, status, {{"code", status}, {"error_code", code}, {"msg", msg}});
}

// JSON that parses but is no object, such as an array, counts as unreadable too, so that the
// handlers can look up keys in the result without a further check.
std::optional<json::Value> body(const httplib::Request& req) {
  auto v = json::tryParse(req.body);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

// A missing key and a value that is no string both read as empty text. A request without
// "code_challenge" thus stores an empty challenge, which the verify route takes as the flow
// without PKCE.
std::string field(const json::Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A view that owns nothing: the string has to outlive it. A temporary passed within a call lasts
// until the full expression ends, which is enough for the encoding and HMAC calls here.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string withQuery(const std::string& url, const std::string& query) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

}  // namespace

AuthPeer::AuthPeer() : AuthPeer(Options{}) {}

// Returns only when the server reports that it is running, so a test can send requests at once.
// The routes are registered before the thread starts, as the server reads them from its own
// threads.
AuthPeer::AuthPeer(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  routes();
  // A stop while clients keep connections open waits this long for them.
  server_->set_keep_alive_timeout(1);
  // Binding apart from listening makes the port known before the thread starts. port_ does not
  // change afterwards, so url() reads it without the mutex, even from mailLinkLocked, which is
  // called with the mutex held.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

AuthPeer::~AuthPeer() { stop(); }

// Stopping the server makes listen_after_bind return, without which the join would wait forever.
// The joinable check lets the destructor call this again after a test has already stopped the
// peer. The maps and the log stay readable afterwards.
void AuthPeer::stop() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string AuthPeer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string AuthPeer::addUser(const std::string& email, const std::string& password) {
  std::lock_guard lock(mutex_);
  User user{Uuid::random().toLowerString(), email, password, true, nowSeconds()};
  // An address already present is overwritten by a user with a new id. An access token issued for
  // the old id is then answered with user_not_found.
  users_[lower(email)] = user;
  return user.id;
}

// A later mail to the same address replaces the link here, but the earlier link's token stays in
// mails_ and still works until it is used.
std::optional<std::string> AuthPeer::lastMail(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = mailbox_.find(lower(email));
  if (it == mailbox_.end()) return std::nullopt;
  return it->second;
}

// Passwords are kept as plain text, so a test can check that a change through PUT /auth/v1/user
// arrived.
std::optional<std::string> AuthPeer::passwordOf(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = users_.find(lower(email));
  if (it == users_.end()) return std::nullopt;
  return it->second.password;
}

void AuthPeer::setProviderAccount(const std::string& provider, const std::string& email) {
  std::lock_guard lock(mutex_);
  // The provider name is matched exactly by the authorize route, which refuses a provider that has
  // no entry here.
  providerAccounts_[provider] = email;
}

void AuthPeer::refuseGrants(const std::string& grantType, bool refuse) {
  std::lock_guard lock(mutex_);
  // A refused grant is still counted, since the token route raises the count before it looks at
  // this flag.
  refused_[grantType] = refuse;
}

// Counts attempts, including refused and failed ones. A type that was not asked for yet gives 0
// without an entry being added, which operator[] would do and a const method cannot.
int AuthPeer::grantCount(const std::string& grantType) const {
  std::lock_guard lock(mutex_);
  auto it = grants_.find(grantType);
  return it == grants_.end() ? 0 : it->second;
}

std::vector<std::string> AuthPeer::requestLog() const {
  std::lock_guard lock(mutex_);
  // Returned as a copy, so the server's threads can go on appending while the test reads.
  return log_;
}

std::string AuthPeer::implicitLinkFor(const std::string& email, const std::string& redirectTo,
                                         const std::string& type) {
  std::lock_guard lock(mutex_);
  // at() throws std::out_of_range for an address without an account. The session opened for a
  // known one is a real one: its tokens work on the other routes and logout ends it.
  User& user = users_.at(lower(email));
  const auto session = json::parse(newSessionLocked(user));
  return redirectTo + "#access_token=" + session["access_token"].get<std::string>() +
         "&expires_in=" + std::to_string(options_.accessTokenLifetime.count()) +
         "&refresh_token=" + session["refresh_token"].get<std::string>() +
         "&token_type=bearer&type=" + type;
}

// A clock given in the options runs while mutex_ is held, so it must not call back into methods of
// this object that lock.
std::int64_t AuthPeer::nowLocked() const { return options_.now ? options_.now() : nowSeconds(); }

// Builds header.claims.signature, each part in base64url. With the default lifetime of 3600
// seconds, a token stamped at 1000 carries exp 4600, and userOfTokenLocked refuses it from second
// 4600 on.
std::string AuthPeer::jwtLocked(const User& user, const std::string& sessionId) {
  const std::string header = R"({"alg":"HS256","typ":"JWT"})";
  // session_id ties the token to its entry in sessions_. The data peer's verify() also reads these
  // claims when both share a secret: it demands the role "authenticated", a text sub and a
  // whole-number exp.
  const json::Value claims = {{"sub", user.id},
                              {"email", user.email},
                              {"aud", "authenticated"},
                              {"role", "authenticated"},
                              {"session_id", sessionId},
                              {"iat", nowLocked()},
                              {"exp", nowLocked() + options_.accessTokenLifetime.count()}};
  const std::string signingInput = backend::base64UrlEncode(bytesOf(header)) + "." +
                                   backend::base64UrlEncode(bytesOf(json::dump(claims)));
  // The HMAC covers the encoded text and not the JSON, so a checker can verify the bytes it
  // received without writing the claims out again.
  const auto mac = crypto::hmacSha256(bytesOf(options_.jwtSecret), bytesOf(signingInput));
  return signingInput + "." + backend::base64UrlEncode(mac.bytes);
}

// The password is left out. The reference usually points into users_, so callers on the server's
// threads hold mutex_ meanwhile.
json::Value AuthPeer::userJson(const User& user) {
  json::Value v = {{"id", user.id},
                   {"email", user.email},
                   {"aud", "authenticated"},
                   {"role", "authenticated"},
                   {"app_metadata", {{"provider", "email"}, {"providers", json::Value::array({"email"})}}},
                   {"user_metadata", json::Value::object()},
                   {"identities", json::Value::array()},
                   {"created_at", isoTime(user.createdAt)},
                   {"updated_at", isoTime(user.createdAt)}};
  // For an unconfirmed user the key is absent rather than null, which is how the sign-up answer
  // shows that the address still waits for its link.
  if (user.confirmed) v["email_confirmed_at"] = isoTime(user.createdAt);
  return v;
}

// Adds a refresh token to the session and leaves the earlier ones in refreshTokens_, marked as
// used. They have to stay there for a replayed token to be told from an unknown one.
std::string AuthPeer::sessionAnswerLocked(const User& user, const std::string& sessionId) {
  const std::string refresh = randomToken(9);
  refreshTokens_[refresh] = RefreshToken{sessionId, false};
  const json::Value session = {
      {"access_token", jwtLocked(user, sessionId)},
      {"token_type", "bearer"},
      {"expires_in", options_.accessTokenLifetime.count()},
      {"expires_at", nowLocked() + options_.accessTokenLifetime.count()},
      {"refresh_token", refresh},
      {"user", userJson(user)}};
  return json::dump(session);
}

// One user can hold several sessions at once, each under its own id. Only the user's id is stored,
// so later changes to the user show up in the answers of existing sessions.
std::string AuthPeer::newSessionLocked(const User& user) {
  const std::string sessionId = Uuid::random().toLowerString();
  sessions_[sessionId] = user.id;
  return sessionAnswerLocked(user, sessionId);
}

// users_ is keyed by e-mail, hence the search through the values. The pointer leads into the map,
// whose entries stay in place when others are added; use it only while mutex_ is held.
AuthPeer::User* AuthPeer::userByIdLocked(const std::string& id) {
  for (auto& [email, user] : users_) {
    if (user.id == id) return &user;
  }
  return nullptr;
}

// Checks shape, signature, expiry, session and user in that order. When it returns null the
// response is already filled in, so the caller has only to return.
AuthPeer::User* AuthPeer::userOfTokenLocked(const httplib::Request& req, httplib::Response& res,
                                            std::string* sessionId) {
  const std::string authorization = req.get_header_value("Authorization");
  const std::string token = authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : "";
  const auto last = token.rfind('.');
  if (last == std::string::npos) {
    fail(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    return nullptr;
  }
  // For a token "h.p.s" the HMAC is taken over "h.p" and compared with "s". This comes before the
  // claims are parsed, so a payload that was not signed with the secret is not looked into.
  const auto mac = crypto::hmacSha256(bytesOf(options_.jwtSecret), bytesOf(token.substr(0, last)));
  if (backend::base64UrlEncode(mac.bytes) != token.substr(last + 1)) {
    fail(res, 401, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    return nullptr;
  }
  const auto first = token.find('.');
  // In "aa.bbb.cc" the dots stand at 2 and 6, so the payload starts at 3 and has 6 - 2 - 1 = 3
  // characters.
  const auto payload = backend::base64UrlDecode(token.substr(first + 1, last - first - 1));
  const auto claims = json::parse(std::string(payload->begin(), payload->end()));
  if (claims["exp"].get<std::int64_t>() <= nowLocked()) {
    fail(res, 401, "bad_jwt", "invalid JWT: token is expired");
    return nullptr;
  }
  // After a logout the access token is still correctly signed and may have time left. This lookup
  // is what makes the logout take effect at once.
  if (!sessions_.count(claims["session_id"].get<std::string>())) {
    fail(res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return nullptr;
  }
  if (sessionId) *sessionId = claims["session_id"].get<std::string>();
  User* user = userByIdLocked(claims["sub"].get<std::string>());
  if (!user) fail(res, 403, "user_not_found", "User from sub claim in JWT does not exist");
  return user;
}

// Nothing is sent: the mail is stored under its token for the verify route, and the finished link
// goes into the mailbox for lastMail.
std::string AuthPeer::mailLinkLocked(const std::string& type, const std::string& email,
                                        const std::string& redirectTo, const std::string& challenge) {
  const std::string token = randomToken();
  mails_[token] = Mail{type, lower(email), redirectTo, challenge, false};
  // The verify route redirects to the stored address when the token is good. The copy in the link
  // serves the error redirect, where there may be no stored mail to read it from.
  const std::string link = url() + "/auth/v1/verify?token=" + token + "&type=" + type +
                           "&redirect_to=" + net::urlEncode(redirectTo, false);
  mailbox_[lower(email)] = link;
  return link;
}

// Logs before it checks, so requests with a wrong key appear in requestLog too. The lock is
// released at the end of the inner block. On false the 401 is already written.
bool AuthPeer::checkKey(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back(req.method + " " + req.path);
  }
  if (req.get_header_value("apikey") != options_.publishableKey) {
    answer(res, 401, {{"message", "Invalid API key"}});
    return false;
  }
  return true;
}

void AuthPeer::routes() {
  auto& s = *server_;

  s.Post("/auth/v1/signup", [this](const httplib::Request& req, httplib::Response& res) {
    if (!checkKey(req, res)) return;
    auto b = body(req);
    if (!b) return fail(res, 400, "bad_json", "Could not parse request body as JSON");
    const std::string email = field(*b, "email"), password = field(*b, "password");
    if (email.find('@') == std::string::npos) {
      return fail(res, 400, "validation_failed", "Unable to validate email address: invalid format");
    }
    // The hosted server quotes an address it will not mail, as for the reserved ".invalid" domains.
    if (lower(email).ends_with(".invalid")) {
      return fail(res, 400, "email_address_invalid", "Email address \"" + email + "\" is invalid");
    }
    if (password.size() < 6) {
      return fail(res, 422, "weak_password", "Password should be at least 6 characters.");
    }
    std::lock_guard lock(mutex_);
    auto it = users_.find(lower(email));
    // Only a confirmed account blocks the address. Signing up again before confirming replaces the
    // pending user, with a new id and password, and mails a new link.
    if (it != users_.end() && it->second.confirmed) {
      return fail(res, 422, "user_already_exists", "User already registered");
    }
    User user{Uuid::random().toLowerString(), email, password, false, nowSeconds()};
    users_[lower(email)] = user;
    mailLinkLocked("signup", email, req.get_param_value("redirect_to"), field(*b, "code_challenge"));
    // The answer carries the user but no tokens: a session comes after the link has been opened.
    answer(res, 200, userJson(user));
  });

  // A browser opens this link and sends no apikey header, so checkKey is left out and the request
  // is logged here.
  s.Get("/auth/v1/verify", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    log_.push_back(req.method + " " + req.path);
    auto it = mails_.find(req.get_param_value("token"));
    // Unknown, spent and mismatched links get the same answer. It is a redirect with the error in
    // the fragment, because the client learns the outcome from the address the browser arrives at.
    if (it == mails_.end() || it->second.used || it->second.type != req.get_param_value("type")) {
      res.status = 303;
      res.set_header("Location", req.get_param_value("redirect_to") +
                                     "#error=access_denied&error_code=otp_expired"
                                     "&error_description=Email+link+is+invalid+or+has+expired");
      return;
    }
    Mail& mail = it->second;
    mail.used = true;
    // at() finds the user: signup stores the account before it mails, recover mails only to
    // existing accounts, both use the lower-case address, and nothing removes users.
    User& user = users_.at(mail.email);
    // A recovery link confirms the address as well, since opening it shows the same control of the
    // mailbox.
    user.confirmed = true;
    std::string location;
    // With a challenge the redirect carries just a code, which the pkce grant exchanges for
    // whoever knows the verifier. Without one the tokens themselves travel in the fragment.
    if (!mail.challenge.empty()) {
      const std::string code = Uuid::random().toLowerString();
      codes_[code] = AuthCode{user.id, mail.challenge, false};
      location = withQuery(mail.redirectTo, "code=" + code);
    } else {
      const auto session = json::parse(newSessionLocked(user));
      location = mail.redirectTo + "#access_token=" + session["access_token"].get<std::string>() +
                 "&refresh_token=" + session["refresh_token"].get<std::string>() +
                 "&token_type=bearer&type=" + mail.type;
    }
    res.status = 303;
    res.set_header("Location", location);
  });

  s.Post("/auth/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
    if (!checkKey(req, res)) return;
    auto b = body(req);
    if (!b) return fail(res, 400, "bad_json", "Could not parse request body as JSON");
    const std::string grant = req.get_param_value("grant_type");
    std::lock_guard lock(mutex_);
    // Counted before any check of the grant, so grantCount shows what the client tried and not
    // what succeeded.
    ++grants_[grant];
    if (refused_[grant]) return fail(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    if (grant == "password") {
      auto it = users_.find(lower(field(*b, "email")));
      if (it == users_.end() || it->second.password != field(*b, "password")) {
        return fail(res, 400, "invalid_credentials", "Invalid login credentials");
      }
      // Checked after the password, so that only a caller who knows the password learns that the
      // account is waiting for confirmation.
      if (!it->second.confirmed) return fail(res, 400, "email_not_confirmed", "Email not confirmed");
      return res.set_content(newSessionLocked(it->second), "application/json");
    }
    // Each refresh spends the token shown and issues another for the same session. If r1 gave r2
    // and r1 is shown again, the answer is refresh_token_already_used and the session ends; r2 is
    // then refused as refresh_token_not_found, although its entry is still there.
    if (grant == "refresh_token") {
      auto it = refreshTokens_.find(field(*b, "refresh_token"));
      if (it == refreshTokens_.end() || !sessions_.count(it->second.sessionId)) {
        return fail(res, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      }
      if (it->second.used) {
        // A spent token shown again: the session is taken to be stolen and ends.
        sessions_.erase(it->second.sessionId);
        return fail(res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      }
      it->second.used = true;
      User* user = userByIdLocked(sessions_.at(it->second.sessionId));
      // The session id is passed by reference from an entry of refreshTokens_ while the call adds
      // another entry. That holds because std::map does not move its entries on insertion.
      return res.set_content(sessionAnswerLocked(*user, it->second.sessionId), "application/json");
    }
    if (grant == "pkce") {
      auto it = codes_.find(field(*b, "auth_code"));
      if (it == codes_.end() || it->second.used) {
        return fail(res, 404, "flow_state_not_found", "invalid flow state, no valid flow state found");
      }
      // A wrong verifier does not spend the code: it is marked as used only after the challenge
      // matched, so the client can try again with the right one.
      if (backend::Pkce::challengeOf(field(*b, "code_verifier")) != it->second.challenge) {
        return fail(res, 400, "bad_code_verifier",
                    "code challenge does not match previously saved code verifier");
      }
      it->second.used = true;
      return res.set_content(newSessionLocked(*userByIdLocked(it->second.userId)), "application/json");
    }
    fail(res, 400, "unsupported_grant_type", "unsupported_grant_type");
  });

  s.Get("/auth/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
    if (!checkKey(req, res)) return;
    std::lock_guard lock(mutex_);
    if (User* user = userOfTokenLocked(req, res)) answer(res, 200, userJson(*user));
  });

  s.Put("/auth/v1/user", [this](const httplib::Request& req, httplib::Response& res) {
    if (!checkKey(req, res)) return;
    auto b = body(req);
    if (!b) return fail(res, 400, "bad_json", "Could not parse request body as JSON");
    std::lock_guard lock(mutex_);
    User* user = userOfTokenLocked(req, res);
    if (!user) return;
    const std::string password = field(*b, "password");
    // A missing password field reads as empty text and ends here as well.
    if (password.size() < 6) {
      return fail(res, 422, "weak_password", "Password should be at least 6 characters.");
    }
    if (password == user->password) {
      return fail(res, 422, "same_password", "New password should be different from the old password.");
    }
    // Sessions are left alone: tokens issued before the change keep working.
    user->password = password;
    answer(res, 200, userJson(*user));
  });

  s.Post("/auth/v1/recover", [this](const httplib::Request& req, httplib::Response& res) {
    if (!checkKey(req, res)) return;
    auto b = body(req);
    if (!b) return fail(res, 400, "bad_json", "Could not parse request body as JSON");
    const std::string email = field(*b, "email");
    if (email.find('@') == std::string::npos) {
      return fail(res, 400, "validation_failed", "Unable to validate email address: invalid format");
    }
    std::lock_guard lock(mutex_);
    // Unknown addresses get the same answer, so that the endpoint tells nobody who has an account.
    if (users_.count(lower(email))) {
      // The mail changes no password. Its link leads through the verify route to a session, with
      // which the client then sends the new password to PUT /auth/v1/user.
      mailLinkLocked("recovery", email, req.get_param_value("redirect_to"), field(*b, "code_challenge"));
    }
    answer(res, 200, json::Value::object());
  });

  s.Post("/auth/v1/logout", [this](const httplib::Request& req, httplib::Response& res) {
    if (!checkKey(req, res)) return;
    std::lock_guard lock(mutex_);
    std::string sessionId;
    User* user = userOfTokenLocked(req, res, &sessionId);
    if (!user) return;
    // As the hosted server: "local" ends this session, "others" every other one of the user's,
    // and "global" (the default) all of them; an ended session's refresh tokens are refused.
    const std::string scope = req.get_param_value("scope");
    if (scope == "local") {
      sessions_.erase(sessionId);
    } else {
      // With sessions A (this one) and B of the same user, "others" erases B and "global" erases
      // both; the user id check spares everyone else's. Any scope besides "local" and "others"
      // acts as "global". The refresh tokens stay stored but fail their session lookup.
      std::erase_if(sessions_, [&](const auto& entry) {
        return entry.second == user->id && (scope != "others" || entry.first != sessionId);
      });
    }
    res.status = 204;
  });

  // Opened by a browser, so it does without the apikey and logs by itself. There is no consent
  // page: the redirect with the code is the immediate answer.
  s.Get("/auth/v1/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    log_.push_back(req.method + " " + req.path);
    auto account = providerAccounts_.find(req.get_param_value("provider"));
    if (account == providerAccounts_.end()) {
      return fail(res, 400, "validation_failed", "Unsupported provider: provider is not enabled");
    }
    // The method is compared exactly, so "S256" in upper case is refused.
    if (req.get_param_value("code_challenge_method") != "s256" ||
        req.get_param_value("code_challenge").empty()) {
      return fail(res, 400, "validation_failed", "PKCE flow requires code_challenge");
    }
    auto it = users_.find(lower(account->second));
    // The first sign-in through a provider creates the account, already confirmed. Later ones, and
    // those for an address known from addUser or a sign-up, use the existing user and its id.
    if (it == users_.end()) {
      it = users_.emplace(lower(account->second),
                          User{Uuid::random().toLowerString(), account->second, "", true, nowSeconds()}).first;
    }
    const std::string code = Uuid::random().toLowerString();
    codes_[code] = AuthCode{it->second.id, req.get_param_value("code_challenge"), false};
    res.status = 302;
    res.set_header("Location", withQuery(req.get_param_value("redirect_to"), "code=" + code));
  });

  // Takes no lock here, because lastMail locks by itself and a second lock on the same thread
  // would deadlock. The request needs no key and is not logged.
  s.Get("/_mailbox", [this](const httplib::Request& req, httplib::Response& res) {
    auto link = lastMail(req.get_param_value("email"));
    if (!link) return answer(res, 404, {{"msg", "no mail"}});
    answer(res, 200, {{"link", *link}});
  });
}

}  // namespace vantorel::testing
