#include "platform/hub/http_session.h"

#include <chrono>
#include <string>

#include "platform/hub/hub_error.h"

namespace vantorel::hub {

HttpResponse performHubRequest(const HttpRequest& request, std::stop_token stop) {
  try {
    return net::performHttp(request, std::move(stop));
  } catch (const net::NetError& e) {
    switch (e.code()) {
      case net::NetError::Code::timedOut:
        throw HubError(HubError::Code::timedOut,
                       "The hub sent no data for " +
                           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                              request.idleTimeout)
                                              .count()) +
                           " seconds: " + request.url);
      case net::NetError::Code::tooLarge:
        throw HubError(HubError::Code::invalidResponse,
                       "The hub's answer is too large: " + request.url);
      case net::NetError::Code::network:
        break;
    }
    const std::string detail = e.curlText().empty() ? e.what() : e.curlText();
    throw HubError(HubError::Code::network, "Could not reach " + request.url + ": " + detail);
  }
}

}  // namespace vantorel::hub
