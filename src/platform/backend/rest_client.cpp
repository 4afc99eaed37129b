#include "platform/backend/rest_client.h"

#include "platform/backend/auth_client.h"

#include <stdexcept>

namespace vantorel::backend {
namespace {

constexpr std::string_view kReserved = ",.:()\"\\";

std::string encoded(std::string_view text) { return net::urlEncode(text, false); }

}  // namespace

std::string RestRequest::target() const {
  std::string out = path;
  for (std::size_t i = 0; i < query.size(); ++i) out += (i == 0 ? "?" : "&") + query[i];
  return out;
}

std::string quotedWhenReserved(const std::string& value) {
  if (value.find_first_of(kReserved) == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string quotedAlways(const std::string& value) {
  std::string doubled;
  for (char c : value) {
    if (c == '\\') doubled.push_back('\\');
    doubled.push_back(c);
  }
  std::string out = "\"";
  for (char c : doubled) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// --- TableQuery

TableQuery::TableQuery(const RestClient* client, std::string table)
    : client_(client), table_(std::move(table)) {}

TableQuery& TableQuery::select(std::string columns) {
  columns_ = std::move(columns);
  return *this;
}

TableQuery& TableQuery::eq(const std::string& column, const std::string& value) {
  filters_.push_back(encoded(column) + "=eq." + encoded(value));
  return *this;
}

TableQuery& TableQuery::gt(const std::string& column, const std::string& value) {
  filters_.push_back(encoded(column) + "=gt." + encoded(value));
  return *this;
}

TableQuery& TableQuery::gte(const std::string& column, const std::string& value) {
  filters_.push_back(encoded(column) + "=gte." + encoded(value));
  return *this;
}

TableQuery& TableQuery::orFilter(const std::string& text) {
  filters_.push_back("or=" + encoded("(" + text + ")"));
  return *this;
}

TableQuery& TableQuery::order(const std::string& column, bool ascending) {
  order_.push_back(column + (ascending ? ".asc" : ".desc"));
  return *this;
}

TableQuery& TableQuery::limit(int count) {
  limit_ = count;
  return *this;
}

TableQuery& TableQuery::insert(nlohmann::json rows) {
  write_ = Write::insert;
  body_ = std::move(rows);
  return *this;
}

TableQuery& TableQuery::upsert(nlohmann::json rows, const std::string& onConflict) {
  write_ = Write::upsert;
  body_ = std::move(rows);
  onConflict_ = onConflict;
  return *this;
}

TableQuery& TableQuery::update(nlohmann::json values) {
  write_ = Write::update;
  body_ = std::move(values);
  return *this;
}

TableQuery& TableQuery::remove() {
  write_ = Write::remove;
  body_.reset();
  return *this;
}

TableQuery& TableQuery::returning(const std::string& columns) {
  returning_ = columns;
  return *this;
}

RestRequest TableQuery::request() const {
  using Method = net::HttpRequest::Method;
  RestRequest out;
  out.path = "/rest/v1/" + encoded(table_);
  const std::optional<std::string>& columns = write_ == Write::none ? columns_ : returning_;
  if (columns) out.query.push_back("select=" + encoded(*columns));
  out.query.insert(out.query.end(), filters_.begin(), filters_.end());
  if (!order_.empty()) {
    std::string text;
    for (const auto& o : order_) text += (text.empty() ? "" : ",") + o;
    out.query.push_back("order=" + encoded(text));
  }
  if (limit_) out.query.push_back("limit=" + std::to_string(*limit_));
  if (onConflict_) out.query.push_back("on_conflict=" + encoded(*onConflict_));
  switch (write_) {
    case Write::none: out.method = Method::get; break;
    case Write::insert:
      out.method = Method::post;
      out.prefer = returning_ ? "return=representation" : "return=minimal";
      break;
    case Write::upsert:
      out.method = Method::post;
      out.prefer = "resolution=merge-duplicates,return=representation";
      break;
    case Write::update:
      out.method = Method::patch;
      out.prefer = "return=representation";
      break;
    case Write::remove:
      out.method = Method::delete_;
      out.prefer = "return=representation";
      break;
  }
  out.body = body_;
  return out;
}

nlohmann::json TableQuery::execute(std::stop_token stop) const {
  return client_->send(request(), stop);
}

// --- RestClient

RestClient::RestClient(std::string projectUrl, std::string publishableKey, AccessToken accessToken,
                       std::shared_ptr<net::HttpSession> session)
    : projectUrl_(std::move(projectUrl)),
      publishableKey_(std::move(publishableKey)),
      accessToken_(std::move(accessToken)),
      session_(session ? std::move(session) : std::make_shared<net::HttpSession>()) {
  while (!projectUrl_.empty() && projectUrl_.back() == '/') projectUrl_.pop_back();
  if (!net::isSecureOrLoopbackURL(projectUrl_)) {
    throw std::invalid_argument("The hosted backend's address must use https.");
  }
}

TableQuery RestClient::from(const std::string& table) const { return TableQuery(this, table); }

RestRequest RestClient::rpcRequest(const std::string& name, const nlohmann::json& params) {
  RestRequest out;
  out.method = net::HttpRequest::Method::post;
  out.path = "/rest/v1/rpc/" + encoded(name);
  out.body = params;
  return out;
}

nlohmann::json RestClient::rpc(const std::string& name, const nlohmann::json& params,
                               std::stop_token stop) const {
  return send(rpcRequest(name, params), stop);
}

nlohmann::json RestClient::send(const RestRequest& request, std::stop_token stop) const {
  const std::string token = (accessToken_ ? accessToken_() : std::nullopt).value_or(publishableKey_);
  net::HttpRequest http;
  http.method = request.method;
  http.url = projectUrl_ + request.target();
  http.headers = {"apikey: " + publishableKey_, "Authorization: Bearer " + token,
                  "Accept: application/json"};
  if (request.prefer) http.headers.push_back("Prefer: " + *request.prefer);
  if (request.body) {
    http.headers.push_back("Content-Type: application/json");
    http.body = request.body->dump();
  }
  http.errorBodyCap = 64u << 10;
  const net::HttpResponse response = session_->perform(http, stop);
  if (response.status < 200 || response.status > 299) {
    const std::string body = net::redacted(net::redacted(response.body, token), publishableKey_);
    throw RestError::fromResponse(response.status, body);
  }
  if (response.body.empty()) return nullptr;
  return nlohmann::json::parse(response.body);
}

std::shared_ptr<RestClient> restClientFor(const std::shared_ptr<AuthClient>& auth) {
  std::weak_ptr<AuthClient> weak = auth;
  return std::make_shared<RestClient>(
      auth->projectURL(), auth->publishableKey(),
      [weak]() -> std::optional<std::string> {
        const auto client = weak.lock();
        if (!client) return std::nullopt;
        try {
          return client->session().accessToken;
        } catch (const std::exception&) {
          return std::nullopt;
        }
      },
      auth->http());
}

}  // namespace vantorel::backend
