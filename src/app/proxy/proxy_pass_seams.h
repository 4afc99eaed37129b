#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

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
class MacProxyWorker;
class MacSyncKeyManager;
struct HLSQueueParams;
struct HLSWorkItem;

// A proxy file moved into the container: its lower-case hex SHA-256 and its size in bytes.
struct MovedProxyFile {
  std::string sha256;
  std::int64_t size = 0;
};

// The cloud-drive container that proxy files are written into, by container-relative paths
// such as "Proxies/<user>/<clip>.mov". Paths may come from synced rows: an implementation
// resolves them only inside its container. Every member may be called from any thread.
class ProxyFileContainer {
 public:
  virtual ~ProxyFileContainer() = default;
  virtual bool isAvailable() const = 0;
  // Clip id -> "Proxies/<user>/<clip>.mov" for every proxy file of the user (lower-cased
  // inside); empty when the folder cannot be listed.
  virtual std::map<Uuid, std::string> listProxyFiles(const std::string& userId) const = 0;
  // Throws when the removal fails.
  virtual void removeItem(const std::string& relativePath) = 0;
  // The file, or its download placeholder, is in the container.
  virtual bool fileExists(const std::string& relativePath) const = 0;
  // The container reports the file as uploaded.
  virtual bool isUploaded(const std::string& relativePath) const = 0;
  // Where the file lies (or would lie) on the local disk; none when the container is not
  // available or the path does not stay inside it.
  virtual std::optional<std::filesystem::path> containerURL(const std::string& relativePath) const = 0;
  // Drops the local copy of an uploaded file, keeping it in the cloud; failures are ignored.
  virtual void evictItem(const std::string& relativePath) = 0;
  // A local, readable file with the container file's content and this digest, downloading a
  // placeholder first; none when it cannot provide one. Blocks.
  virtual std::optional<std::filesystem::path> materialize(const std::string& relativePath,
                                                           const std::string& sha256) = 0;
  // The file-sync manager's move: `local` moved into the container at the path (replacing a
  // file there), hashed first. Throws when the container is not available or the file cannot
  // be hashed or moved. Blocks.
  virtual MovedProxyFile moveIntoContainer(const std::filesystem::path& local, const std::string& relativePath) = 0;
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

// A publish pipeline (authoring, upload, key storage) for one pass, as the pass drives it.
// Both calls block: call them off the GUI thread; they touch the worker only on its thread and
// only while it lives.
class HLSPublishing {
 public:
  virtual ~HLSPublishing() = default;
  // The HLS work queue over the candidates of an HLS-only pass; the clips it published.
  virtual int runQueue(MacProxyWorker& worker, const std::vector<HLSWorkItem>& items, const HLSQueueParams& params) = 0;
  // The one-clip publish of an existing proxy movie, recorded as the clip's stream.
  virtual bool publishProxy(MacProxyWorker& worker, const Uuid& id, const std::filesystem::path& movie,
                            const std::optional<std::filesystem::path>& thumb, std::stop_token stop) = 0;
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
