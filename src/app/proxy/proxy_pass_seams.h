#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/foundation/uuid.h"
#include "sync_core/crypto/crypto_box.h"
#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel::backend {
class AuthClient;
}
namespace vantorel::sync_core {
class CollectionKeyEngine;
}

// What the proxy worker takes from its neighbours: the least of each that a pass needs.
namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;

// The cloud-drive container that proxy files are written into, by container-relative paths
// such as "Proxies/<user>/<clip>.mov".
class ProxyFileContainer {
 public:
  virtual ~ProxyFileContainer() = default;
  virtual bool isAvailable() const = 0;
  // Clip id -> "Proxies/<user>/<clip>.mov" for every proxy file of the user (lower-cased
  // inside); empty when the folder cannot be listed.
  virtual std::map<Uuid, std::string> listProxyFiles(const std::string& userId) const = 0;
  // Throws when the removal fails.
  virtual void removeItem(const std::string& relativePath) = 0;
};

// The application's file-sync object as a pass sees it.
struct ProxyFileSync {
  std::shared_ptr<ProxyFileContainer> icloudBackend;
};

// The signed-in account as a pass sees it.
struct ProxyPassAccount {
  std::optional<std::string> userId;              // none when signed out
  std::shared_ptr<backend::AuthClient> supabase;  // the hosted-backend sign-in
  static ProxyPassAccount of(const AuthManager& auth);
};

// The streaming API client a publish pipeline is built on: the base URL and a provider of the
// bearer token that is asked for on every request.
struct StreamingClientSpec {
  std::string baseURL;
  std::function<std::string(std::stop_token)> tokenProvider;
};

// A publish pipeline (authoring, upload, key storage) for one pass; the HLS work queue drives it.
class HLSPublishing {
 public:
  virtual ~HLSPublishing() = default;
};

// Builds the pass's publish pipeline over the streaming client and the collection key engine
// with the given segment duration; none when no pipeline can be built here.
using HLSPipelineFactory = std::function<std::shared_ptr<HLSPublishing>(
    const StreamingClientSpec&, std::shared_ptr<sync_core::CollectionKeyEngine>, double segmentSeconds)>;

// What the sync coordinator drives: the worker's change report, replaced before every pass,
// and the pass itself, which never fails towards the caller.
class ProxyPassRunner {
 public:
  virtual ~ProxyPassRunner() = default;
  virtual void setOnDidChange(std::function<void()> onDidChange) = 0;
  virtual void runPass(const ProxyPassAccount& auth, const std::optional<sync_core::CryptoBox>& cryptoBox,
                       const ProxyFileSync& fileSync, const sync_core::ProxyEncodingConfiguration& config,
                       bool force) = 0;
};

}  // namespace vantorel::app
