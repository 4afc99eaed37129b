#pragma once

#include <memory>

#include "catalogkit/cloud/api_client.h"
#include "platform/backend/auth_client.h"

namespace vantorel::app {

// The access token of the current session for the processing API. No cache of its own: each
// call reads the session from the client, which refreshes an expired token once for all the
// callers that find it expired together. Every failure reaches the caller unchanged.
class SupabaseTokenProvider final : public catalogkit::AccessTokenProvider {
 public:
  explicit SupabaseTokenProvider(std::shared_ptr<backend::AuthClient> supabase)
      : supabase_(std::move(supabase)) {}
  std::string accessToken(std::stop_token stop) override { return supabase_->session(stop).accessToken; }

 private:
  std::shared_ptr<backend::AuthClient> supabase_;
};

}  // namespace vantorel::app
