#pragma once

// The bearer-token source of the director's cloud engine, over a token closure of the account
// layer. The closure is asked at every request and must read the account's current session each
// time: a later engine choice with the same URL keeps this adapter, so a token captured once
// would outlive a sign-out or a refresh. The token is handed on, never logged or kept.

#include <functional>
#include <stop_token>
#include <string>
#include <utility>

#include "cloud_engine/cloud_engine.h"

namespace vantorel::app {

class DirectorTokenAdapter final : public cloud::AccessTokenProviding {
 public:
  using Fetch = std::function<std::string(std::stop_token)>;

  explicit DirectorTokenAdapter(Fetch fetch) : fetch_(std::move(fetch)) {}

  // The closure's token, or its error unchanged.
  std::string fetchAccessToken(std::stop_token stop) override { return fetch_(std::move(stop)); }

 private:
  const Fetch fetch_;
};

}  // namespace vantorel::app
