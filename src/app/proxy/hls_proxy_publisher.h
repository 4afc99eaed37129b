#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "platform/crypto/symmetric_key.h"
#include "sync_core/catalog_record.h"
#include "sync_core/collections/collection_key_backend.h"
#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel {
class MainExecutor;
}
namespace vantorel::backend {
class AuthClient;
}

namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;
class UserDefaults;

// What a publish takes from the account and the key manager, read on the GUI thread.
struct HLSPublishAccount {
  std::optional<std::string> userId;              // none when signed out
  std::shared_ptr<backend::AuthClient> supabase;  // the hosted-backend client
  std::optional<crypto::SymmetricKey> catalogKey;

  static HLSPublishAccount of(const AuthManager& auth, const MacSyncKeyManager& keys);
};

struct HLSProxyPublisherServices {
  std::filesystem::path catalogDatabase;  // catalogDatabaseURL() when empty
  std::string streamingAPIBaseURL;        // the maker's API base URL when empty
  // The streaming API's bearer token for an account; CollectionsService::accessToken when empty.
  std::function<std::string(const HLSPublishAccount&)> accessToken;
  // The collection-key backend of an account (lower-cased id); SupabaseCollectionKeyBackend when empty.
  std::function<std::unique_ptr<sync_core::CollectionKeyBackend>(const HLSPublishAccount&, const std::string& userId)>
      keyBackend;
  // A verified local copy of an "icloud" proxy (path, sha256); the cloud-drive folder backend when empty.
  std::function<std::optional<std::filesystem::path>(const sync_core::CatalogRecord::FileRef&, std::stop_token)>
      materialize;
  // A fresh proxy of the original; ProxyTranscodeService with its default time-out when empty.
  std::function<void(const std::filesystem::path& source, const std::filesystem::path& output,
                     const sync_core::ProxyEncodingConfiguration&)>
      transcode;
  std::filesystem::path workRoot;  // a private folder of this user when empty
  UserDefaults* defaults = nullptr;  // UserDefaults::standard() when empty
  std::function<void(const std::string&)> printLine;  // standard output when empty
  MainExecutor* mainExecutor = nullptr;  // QtMainExecutor::shared() when empty
};

// Publishes one catalogued clip on demand as an encrypted HLS stream and records the new stream
// reference on the clip. Lives on the GUI thread; the work runs on the worker pool and `phase`
// follows it there.
class HLSProxyPublisher final : public QObject {
  Q_OBJECT

 public:
  using Services = HLSProxyPublisherServices;

  struct Phase {
    enum class Kind { failed, idle, transcoding, authoring, uploading, publishingKey, done };
    Kind kind = Kind::idle;
    std::string text;  // failed only

    static Phase failed(std::string text) { return {Kind::failed, std::move(text)}; }
    bool isWorking() const {
      return kind == Kind::transcoding || kind == Kind::authoring || kind == Kind::uploading ||
             kind == Kind::publishingKey;
    }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  enum class ReplacedUpload { deleteNow, keep };

  static constexpr double kSegmentDurationSeconds = 6.0;
  static constexpr std::int64_t kLowLongEdge = 1280;
  static constexpr std::int64_t kLowBitrate = 3'000'000;
  static constexpr const char* kABRKey = "proxy.hlsABR";
  static constexpr const char* kMaterializableBackend = "icloud";
  static constexpr const char* kStreamBackend = "tigris";
  static constexpr const char* kWorkFolderPrefix = "hls-publish-";
  static constexpr const char* kTranscodeName = "proxy-source.mov";

  explicit HLSProxyPublisher(Services services = {}, QObject* parent = nullptr);
  ~HLSProxyPublisher() override;

  // `done(true)` on the GUI thread once the publish has ended (in `done` or `failed`);
  // `done(false)` at once when a publish of this instance is still running.
  void publish(const catalogkit::VideoAsset& clip, const AuthManager& auth, const MacSyncKeyManager& keys,
               const sync_core::ProxyEncodingConfiguration& configuration, ReplacedUpload replaced,
               std::function<void(bool)> done = {});
  void publish(const catalogkit::VideoAsset& clip, const HLSPublishAccount& account,
               const sync_core::ProxyEncodingConfiguration& configuration, ReplacedUpload replaced,
               std::function<void(bool)> done = {});

  // Deletes the upload behind `lastReplacedRef` and forgets it, whether the delete worked or not.
  void deleteReplacedUpload(const std::string& clipId, const AuthManager& auth, std::function<void()> done = {});
  void deleteReplacedUpload(const std::string& clipId, const HLSPublishAccount& account,
                            std::function<void()> done = {});
  // Deletes one of the clip's replaced uploads still awaiting deletion and forgets it (also as
  // `lastReplacedRef`), whether the delete worked or not. Any other reference: nothing is sent.
  void deleteAwaitingUpload(const std::string& clipId, const sync_core::CatalogRecord::FileRef& ref,
                            const HLSPublishAccount& account, std::function<void()> done = {});

  const Phase& phase() const { return phase_; }
  const std::optional<sync_core::CatalogRecord::FileRef>& lastReplacedRef() const { return lastReplacedRef_; }
  // Every stream of the clip that a kept publish replaced and that is not deleted yet, oldest
  // first. `lastReplacedRef` only names the latest: a re-secure that had to keep an upload
  // another collection still names would otherwise lose it at the next publish.
  std::vector<sync_core::CatalogRecord::FileRef> replacedAwaitingDeletion(const std::string& clipId) const;
  bool isPublishing() const { return inFlight_; }

 signals:
  void phaseChanged();

 private:
  struct Outcome;
  void setPhase(Phase phase);
  void finish(const Outcome& outcome, const std::function<void(bool)>& done);
  void deleteUpload(const std::string& clipId, const sync_core::CatalogRecord::FileRef& ref,
                    const HLSPublishAccount& account, std::function<void()> done);

  Services services_;
  Phase phase_;
  std::optional<sync_core::CatalogRecord::FileRef> lastReplacedRef_;
  struct AwaitingUpload {
    std::string clipId;  // lower case
    sync_core::CatalogRecord::FileRef ref;
  };
  std::vector<AwaitingUpload> awaitingDeletion_;
  // Set at the first step of a publish: the phase alone still shows the previous outcome while
  // the source is prepared, so it cannot refuse a second publish then.
  bool inFlight_ = false;
};

}  // namespace vantorel::app
