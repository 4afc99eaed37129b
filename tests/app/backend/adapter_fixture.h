#pragma once

// A REST client against the scripted loopback peer, and the parts of the requests the adapters'
// tests compare.
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "platform/backend/rest_client.h"

namespace vantorel::app::testing {

using net::testing::LoopbackServer;

inline std::shared_ptr<const backend::RestClient> restClientFor(const LoopbackServer& server) {
  return std::make_shared<backend::RestClient>(server.url(), "pk", [] { return std::optional<std::string>("tok"); });
}

inline LoopbackServer::Script jsonAnswer(int status, const std::string& body) {
  return LoopbackServer::response(status, {"Content-Type: application/json"}, body);
}

// "select=" and the percent-encoded column list.
inline std::string sel(const std::string& columns) { return "select=" + net::urlEncode(columns, false); }

struct SeenRequest {
  std::string method;
  std::string target;
  std::optional<std::string> prefer;
  std::optional<nlohmann::json> body;
};

inline SeenRequest seen(const LoopbackServer::Request& r) {
  SeenRequest out{r.method, r.target, std::nullopt, std::nullopt};
  if (auto it = r.headers.find("prefer"); it != r.headers.end()) out.prefer = it->second;
  if (!r.body.empty()) out.body = nlohmann::json::parse(r.body);
  return out;
}

}  // namespace vantorel::app::testing
