#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/rest_error.h"
#include "platform/net/http_session.h"

namespace vantorel::backend {

class AuthClient;

// One REST request as it goes on the wire below the project URL.
struct RestRequest {
  net::HttpRequest::Method method = net::HttpRequest::Method::get;
  std::string path;                // "/rest/v1/<table>" or "/rest/v1/rpc/<name>"
  std::vector<std::string> query;  // "name=value" pairs, values percent-encoded, in order
  std::optional<std::string> prefer;
  std::optional<nlohmann::json> body;

  // The path and query ("/rest/v1/t?select=a&b=eq.1").
  std::string target() const;
};

// A text value for the alternative-filter syntax: as it is when it holds none of the reserved
// characters (comma, full stop, colon, parentheses, double quote, backslash), else in double
// quotes with every double quote and backslash preceded by a backslash.
std::string quotedWhenReserved(const std::string& value);
// Always in double quotes: backslashes doubled, then double quotes preceded by a backslash.
std::string quotedAlways(const std::string& value);

class RestClient;

// A query on one table, built step by step; nothing is sent until execute(). Filter values are
// data: each is percent-encoded whole, so no character of one can start another parameter.
class TableQuery {
 public:
  TableQuery& select(std::string columns);
  TableQuery& eq(const std::string& column, const std::string& value);
  TableQuery& gt(const std::string& column, const std::string& value);
  TableQuery& gte(const std::string& column, const std::string& value);
  // One logical alternative: `text` is the inside of "or=(...)", already quoted by the caller.
  TableQuery& orFilter(const std::string& text);
  TableQuery& order(const std::string& column, bool ascending = true);
  TableQuery& limit(int count);

  // Writes. An insert asks for nothing back; upsert, update and remove ask for the affected rows
  // ("return=representation"), narrowed by returning() when given.
  TableQuery& insert(nlohmann::json rows);
  TableQuery& upsert(nlohmann::json rows, const std::string& onConflict);
  TableQuery& update(nlohmann::json values);
  TableQuery& remove();
  // Asks a write for these columns of the rows it touched.
  TableQuery& returning(const std::string& columns);

  RestRequest request() const;
  // Sends the request; the decoded answer, or null for an empty body. Throws RestError for an
  // error status, net::NetError, CancellationError, or nlohmann::json::exception for a success
  // body that is no JSON.
  nlohmann::json execute(std::stop_token stop = {}) const;

 private:
  friend class RestClient;
  TableQuery(const RestClient* client, std::string table);

  enum class Write { none, insert, upsert, update, remove };
  const RestClient* client_;
  std::string table_;
  std::optional<std::string> columns_;
  std::vector<std::string> filters_;
  std::vector<std::string> order_;
  std::optional<int> limit_;
  Write write_ = Write::none;
  std::optional<nlohmann::json> body_;
  std::optional<std::string> onConflict_;
  std::optional<std::string> returning_;
};

// The hosted backend's REST interface for one project, shared by every table adapter of an
// account. Every request carries the project's publishable key and, as bearer, the access token
// of the moment (the publishable key when there is none). Credentials go only to https or to
// this machine. Thread-safe.
class RestClient {
 public:
  using AccessToken = std::function<std::optional<std::string>()>;

  // `projectUrl` without the "/rest/v1" part. Throws std::invalid_argument for an address that
  // is neither https nor this machine.
  RestClient(std::string projectUrl, std::string publishableKey, AccessToken accessToken,
             std::shared_ptr<net::HttpSession> session = nullptr);

  TableQuery from(const std::string& table) const;
  // POST /rest/v1/rpc/<name> with the parameter object; the decoded answer.
  nlohmann::json rpc(const std::string& name, const nlohmann::json& params,
                     std::stop_token stop = {}) const;
  static RestRequest rpcRequest(const std::string& name, const nlohmann::json& params);

  nlohmann::json send(const RestRequest& request, std::stop_token stop) const;

 private:
  std::string projectUrl_;
  std::string publishableKey_;
  AccessToken accessToken_;
  std::shared_ptr<net::HttpSession> session_;
};

// A client of the auth client's project whose requests carry the signed-in session's access
// token, and the publishable key alone when signed out or the session cannot be read. It holds the
// auth client weakly, so it never keeps a signed-out account's client alive.
std::shared_ptr<RestClient> restClientFor(const std::shared_ptr<AuthClient>& auth);

}  // namespace vantorel::backend
