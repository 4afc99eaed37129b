#pragma once

#include <stop_token>

#include "platform/net/http_session.h"

namespace vantorel::hub {

// The hub's exchanges go through the platform's HTTP layer; its transport failures become
// HubError (network, timedOut, invalidResponse for an answer too large), with the URL named.
using net::HttpRequest;
using net::HttpResponse;
using net::urlEncode;

// Throws HubError or CancellationError; an HTTP error status is returned, not thrown. An
// exception thrown by the sink ends the transfer and is rethrown.
HttpResponse performHubRequest(const HttpRequest& request, std::stop_token stop);

}  // namespace vantorel::hub
