#pragma once

#include <QUrl>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "catalogkit/cloud/api_client.h"
#include "platform/backend/auth_client.h"

namespace vantorel::app {

// Whether a service address is on the backend's own host: the only place a session's token may
// go. A token of the user's backend opens the user's rows, the key escrow included, to whoever
// receives it.
inline bool isOnBackendHost(std::string_view backendURL, std::string_view serviceURL) {
  const QUrl backend(QString::fromUtf8(backendURL.data(), static_cast<qsizetype>(backendURL.size())));
  const QUrl service(QString::fromUtf8(serviceURL.data(), static_cast<qsizetype>(serviceURL.size())));
  return backend.isValid() && service.isValid() && !backend.host().isEmpty() && backend.host() == service.host();
}

// The session's access token for a request to `serviceURL`; throws, before the session is read,
// when that address is not on the client's backend.
inline std::string accessTokenFor(backend::AuthClient& supabase, std::string_view serviceURL,
                                  std::stop_token stop = {}) {
  if (!isOnBackendHost(supabase.projectURL(), serviceURL)) {
    throw std::runtime_error("This service is not part of your sync backend, so your sign-in is not sent to it.");
  }
  return supabase.session(std::move(stop)).accessToken;
}

// The access token of the current session for the processing API at `serviceURL`. No cache of its
// own: each call reads the session from the client, which refreshes an expired token once for all
// the callers that find it expired together. Every failure reaches the caller unchanged.
class SupabaseTokenProvider final : public catalogkit::AccessTokenProvider {
 public:
  SupabaseTokenProvider(std::shared_ptr<backend::AuthClient> supabase, std::string serviceURL)
      : supabase_(std::move(supabase)), serviceURL_(std::move(serviceURL)) {}
  std::string accessToken(std::stop_token stop) override {
    return accessTokenFor(*supabase_, serviceURL_, std::move(stop));
  }

 private:
  std::shared_ptr<backend::AuthClient> supabase_;
  std::string serviceURL_;
};

}  // namespace vantorel::app
