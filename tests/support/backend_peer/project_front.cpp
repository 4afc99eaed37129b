/*
 * Runs a loopback HTTP server that passes each request to one of two upstream addresses, chosen by
 * the path, and copies the answer's status, headers and body back. A single forwarding lambda
 * serves the registered methods on whatever path is asked; it holds its own copies of both
 * addresses and opens a new client per request, so requests share no state. The constructor binds
 * before it starts the serving thread, and the destructor stops that thread.
 */
#include "project_front.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>

namespace vantorel::testing {

namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Headers of one hop, which each side of the front sets for itself. The request's encodings go
// too: the client here would undo a compressed answer's encoding but pass its header on.
bool hopByHop(const std::string& name) {
  static const std::set<std::string> names = {"host",      "connection", "content-length",  "transfer-encoding",
                                              "keep-alive", "upgrade",    "accept-encoding", "content-encoding"};
  const std::string lower = lowered(name);
  // The HTTP library adds the connection's addresses and ports to a request's headers under these
  // prefixes; they describe this hop alone.
  return names.count(lower) != 0 || lower.starts_with("remote_") || lower.starts_with("local_");
}

}  // namespace

struct ProjectFront::Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;
};

ProjectFront::ProjectFront(std::string auth, std::string rest) : server_(std::make_unique<Server>()) {
  const auto forward = [auth = std::move(auth), rest = std::move(rest)](const httplib::Request& request,
                                                                         httplib::Response& response) {
    httplib::Client upstream(request.path.starts_with("/auth/v1") ? auth : rest);
    // append_query_params encodes the query below, so the client must not encode the target a
    // second time.
    upstream.set_url_encode(false);
    upstream.set_read_timeout(120, 0);
    httplib::Request out;
    out.method = request.method;
    out.path = httplib::append_query_params(request.path, request.params);
    for (const auto& [name, value] : request.headers) {
      if (!hopByHop(name)) out.headers.emplace(name, value);
    }
    out.body = request.body;
    const httplib::Result answer = upstream.send(out);
    if (!answer) {
      // No answer at all, such as a refused connection or a timeout, becomes 502; an upstream's
      // own error status is passed on unchanged.
      response.status = 502;
      return;
    }
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) {
      if (!hopByHop(name)) response.headers.emplace(name, value);
    }
    response.body = answer->body;
  };
  httplib::Server& http = server_->http;
  http.Get(".*", forward);
  http.Post(".*", forward);
  http.Put(".*", forward);
  http.Patch(".*", forward);
  http.Delete(".*", forward);
  http.Options(".*", forward);
  server_->port = server_->http.bind_to_any_port("127.0.0.1");
  // Bound and listening already: a connection before the thread accepts waits for it.
  server_->thread = std::thread([server = server_.get()] { server->http.listen_after_bind(); });
}

ProjectFront::~ProjectFront() {
  // Stopping comes first: the thread stays in listen_after_bind until then, and join would wait
  // for ever.
  server_->http.stop();
  server_->thread.join();
}

std::string ProjectFront::url() const { return "http://127.0.0.1:" + std::to_string(server_->port); }

}  // namespace vantorel::testing
