#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/data/video_asset.h"
#include "platform/crypto/symmetric_key.h"
#include "sync_core/collections/collection_key_backend.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/collections/collection_models.h"

namespace vantorel {
class MainExecutor;
}
namespace vantorel::backend {
class AuthClient;
}
namespace vantorel::sync_core {
class CollectionKeyEngine;
class HLSCloudClient;
struct ProxyEncodingConfiguration;
}  // namespace vantorel::sync_core

namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;
class HLSProxyPublisher;
struct HLSPublishAccount;
class UserDefaults;

// What configuration reads of the account manager and the key holder.
struct CollectionsAccount {
  std::optional<std::string> userId;                // none when signed out
  std::shared_ptr<backend::AuthClient> supabase;    // the hosted-backend client
  std::optional<crypto::SymmetricKey> catalogKey;   // the key box's key; none without one

  static CollectionsAccount of(const AuthManager& auth, const MacSyncKeyManager& keys);
};

// What the service runs on; every member has a default for the application.
struct CollectionsServiceServices {
  // The collection-key backend of an account (lower-cased id); SupabaseCollectionKeyBackend
  // over the account's hosted-backend client when empty.
  std::function<std::unique_ptr<sync_core::CollectionKeyBackend>(const CollectionsAccount&, const std::string& userId)>
      keyBackend;
  // The streaming API's bearer token; CollectionsService::accessToken of the account's client when empty.
  std::function<std::string()> accessToken;
  std::string streamingAPIBaseURL;       // the maker's API base URL when empty
  UserDefaults* defaults = nullptr;      // UserDefaults::standard() when empty
  std::filesystem::path catalogDatabase;  // catalogDatabaseURL() when empty
  MainExecutor* mainExecutor = nullptr;  // QtMainExecutor::shared() when empty
};

// The key hierarchy of shared collections as the sharing views and the main window see it. It
// lives on the GUI thread: operations return at once, run the engine and the streaming client on
// the worker pool, publish their results back on the GUI thread and then call `done` there
// (never once the service is gone). No operation throws; failures become `lastError` texts.
class CollectionsService final : public QObject {
  Q_OBJECT

 public:
  using Services = CollectionsServiceServices;

  struct ResolvedInvitee {
    std::string userId;
    std::string email;
    std::string fingerprint;
    std::vector<std::uint8_t> verifiedPub;
    // The key compared with the ones this user verified before, in any collection.
    sync_core::CollectionKeyEngine::MemberKeyHistory keyHistory =
        sync_core::CollectionKeyEngine::MemberKeyHistory::firstUse;
    // When the key changed: the fingerprint verified before at this address or for this id.
    std::optional<std::string> verifiedFingerprint = std::nullopt;
    friend bool operator==(const ResolvedInvitee&, const ResolvedInvitee&) = default;
  };

  struct SharedClipItem {
    sync_core::SharedClip clip;
    std::optional<QImage> poster;
    // collection id "/" clip id
    std::string id() const { return clip.collectionID + "/" + clip.clipID; }
    friend bool operator==(const SharedClipItem& a, const SharedClipItem& b) {
      return a.clip == b.clip && a.poster.has_value() == b.poster.has_value();
    }
  };

  struct ShareOutcome {
    std::int64_t shared = 0;
    std::int64_t unpublished = 0;
    std::int64_t failed = 0;
    friend bool operator==(const ShareOutcome&, const ShareOutcome&) = default;
  };

  struct GroupShare {
    std::int64_t added = 0;
    std::vector<std::string> skipped;
    bool failed = false;  // the share did not run; `lastError` says why
    std::vector<std::string> removed = {};  // removed from this collection: not added again
  };

  struct AutoAddAudience {
    std::map<std::string, std::int64_t> folderMembers;  // folder path -> member count
    std::int64_t libraryMembers = 0;
  };

  static constexpr const char* kLastAccountKey = "sharedPosters.lastAccount";
  static constexpr const char* kKeyChangedText =
      "key changed: this account now publishes a key other than the one you verified before. Compare the "
      "fingerprint with them in person; nothing was shared.";
  static constexpr const char* kPosterFolderName = "SharedPosters";
  static constexpr std::int64_t kPosterCacheBudgetBytes = 209715200;
  static constexpr int kPosterFetchesInFlight = 4;
  static constexpr int kPosterLongSide = 512;
  static constexpr int kPosterJpegQuality = 70;
  static constexpr const char* kStreamBackend = "tigris";
  static constexpr const char* kDefaultProfile = "hls-aes128";

  explicit CollectionsService(Services services = {}, QObject* parent = nullptr);
  ~CollectionsService() override;

  // True when an engine is ready for the signed-in account. Same account and the same catalog
  // key: nothing changes. Another account or another key: a new engine and client, lists emptied.
  bool configure(const AuthManager& auth, const MacSyncKeyManager& keys);
  bool configure(const CollectionsAccount& account);

  void refresh(std::function<void()> done = {});
  void loadMembers(const std::string& collectionId, std::function<void()> done = {});
  void resolvePendingInvites(
      std::function<void(std::vector<std::pair<sync_core::PendingInvite, ResolvedInvitee>>)> done = {});
  void createCollection(const std::string& name, const std::string& scopeType,
                        const std::optional<std::string>& scopeRef,
                        std::function<void(std::optional<std::string>)> done = {});
  void removeMember(const std::string& memberUserId, const std::string& collectionId, std::function<void()> done = {});
  void inviteByEmail(const std::string& email, const std::string& collectionId, std::function<void()> done = {});
  // The same, `done` telling whether the invite was stored.
  void inviteByEmail(const std::string& email, const std::string& collectionId, std::function<void(bool)> done);
  void createGroup(const std::string& name, std::function<void(std::optional<std::string>)> done = {});
  // With `shown`, only those of the group's members (the ones a preview showed).
  void shareWithGroup(const std::string& groupId, const std::string& collectionId,
                      std::function<void(GroupShare)> done = {},
                      std::optional<std::vector<std::string>> shown = std::nullopt);
  void addResolvedMember(const ResolvedInvitee& invitee, const std::string& collectionId,
                         std::function<void(bool)> done = {});

  // The access token of the client's current sign-in; throws when nobody is signed in. Blocks.
  // The session's token for the streaming API at `serviceURL`; throws when that address is not on
  // the client's backend.
  static std::string accessToken(backend::AuthClient& supabase, const std::string& serviceURL,
                                 std::stop_token stop = {});

  // --- Posters
  void uploadPoster(const catalogkit::VideoAsset& clip, const std::string& clipId, const std::string& uploadId,
                    const std::filesystem::path& previewsRoot, std::function<void(bool)> done = {});
  void loadPosters(const std::string& collectionId, std::function<void()> done = {});
  // Blocking, no instance state: the cached poster, else fetched, decrypted and cached.
  static std::optional<QImage> fetchPoster(const sync_core::SharedClip& clip, sync_core::HLSCloudClient& client,
                                           std::stop_token stop = {});
  static std::filesystem::path posterCacheDirectory();
  static void clearPosterCache();  // throws std::filesystem::filesystem_error
  static void prunePosterCache(std::int64_t budgetBytes);
  // The poster file of a clip, or none when its ids are not canonical lower-case UUIDs.
  static std::optional<std::filesystem::path> posterFile(const sync_core::SharedClip& clip);
  // The thumbnail JPEG of an image: at most 512 px on the long side, RGB, quality 70.
  static std::optional<QByteArray> thumbnailJPEG(const QImage& image);

  // --- Sharing
  void shareClips(const std::vector<catalogkit::VideoAsset>& clips, const std::filesystem::path& previewsRoot,
                  const std::string& collectionId, std::function<void(ShareOutcome)> done = {},
                  std::stop_token stop = {});
  void applyAutoAddScopes(const std::vector<catalogkit::VideoAsset>& clips, const std::filesystem::path& previewsRoot,
                          std::function<void(std::int64_t)> done = {}, std::stop_token stop = {});
  void autoAddAudience(std::function<void(AutoAddAudience)> done = {});
  void loadClips(const std::string& collectionId, std::function<void()> done = {});
  void resecureClip(const catalogkit::VideoAsset& clip, HLSProxyPublisher& publisher, const AuthManager& auth,
                    const MacSyncKeyManager& keys, const sync_core::ProxyEncodingConfiguration& configuration,
                    const std::filesystem::path& previewsRoot, std::function<void(bool)> done = {});
  void resecureClip(const catalogkit::VideoAsset& clip, HLSProxyPublisher& publisher, const HLSPublishAccount& account,
                    const sync_core::ProxyEncodingConfiguration& configuration,
                    const std::filesystem::path& previewsRoot, std::function<void(bool)> done = {});
  void removeClip(const std::string& clipId, const std::string& collectionId, std::function<void()> done = {});
  // Whether a clip's folder path lies in a folder scope: the folder itself or below it.
  static bool folderScopeMatches(const std::string& scopeFolder, const catalogkit::VideoAsset& clip);

  // --- Published state
  const std::vector<sync_core::CollectionInfo>& collections() const { return collections_; }
  const std::map<std::string, std::vector<SharedClipItem>>& clipsByCollection() const { return clipsByCollection_; }
  const std::map<std::string, std::vector<sync_core::CollectionMemberInfo>>& membersByCollection() const {
    return membersByCollection_;
  }
  bool isRefreshing() const { return isRefreshing_; }
  const std::optional<std::string>& lastError() const { return lastError_; }
  const std::vector<sync_core::PendingInvite>& pendingInvites() const { return pendingInvites_; }
  const std::vector<sync_core::ShareGroupInfo>& shareGroups() const { return shareGroups_; }
  const std::string& userId() const { return userId_; }
  bool isConfigured() const { return engine_ != nullptr; }
  std::shared_ptr<sync_core::CollectionKeyEngine> engine() const { return engine_; }
  std::shared_ptr<sync_core::HLSCloudClient> client() const { return client_; }
  // Operations whose outcome has not been applied yet (tests wait for 0).
  int pendingOperations() const { return pending_; }

  // For the sharing views' own engine calls: `work` runs on the worker pool, the closure it
  // returns is applied on the GUI thread (not at all once the service is gone).
  using Apply = std::function<void(CollectionsService&)>;
  void run(std::function<Apply()> work);
  void setLastError(std::optional<std::string> text);
  void setPendingInvites(std::vector<sync_core::PendingInvite> invites);
  void setShareGroups(std::vector<sync_core::ShareGroupInfo> groups);

 signals:
  void collectionsChanged();
  void clipsByCollectionChanged();
  void membersByCollectionChanged();
  void isRefreshingChanged();
  void lastErrorChanged();
  void pendingInvitesChanged();
  void shareGroupsChanged();

 private:
  void setRefreshing(bool value);
  void publishClips(const std::string& collectionId, std::vector<SharedClipItem> items);
  void publishMembers(const std::string& collectionId, std::vector<sync_core::CollectionMemberInfo> members);
  // The clip's stream references, read through a store of its own; none on any failure. Blocks.
  static std::optional<catalogkit::SyncFileRefs> readFileRefsAt(const std::filesystem::path& database,
                                                                const Uuid& clipId);
  // The poster upload itself, blocking, for the worker of a share or re-secure step: sealed under
  // `clipKey`, which the caller took from the self collection (CollectionKeyEngine::ownClipKey).
  static bool uploadPosterNow(const crypto::SymmetricKey& clipKey, sync_core::HLSCloudClient& client,
                              const catalogkit::VideoAsset& clip, const std::string& clipId,
                              const std::string& uploadId, const std::filesystem::path& previewsRoot);
  static sync_core::SharedClipMeta metaFor(const catalogkit::VideoAsset& clip, const std::string& uploadId,
                                           const std::optional<std::string>& profile, bool hasThumb);
  struct ShareRun;
  void shareNext(std::shared_ptr<ShareRun> run);
  struct AutoAddRun;
  void autoAddNext(std::shared_ptr<AutoAddRun> run);
  struct PosterRun;
  void pumpPosters();
  void applyPosters(const PosterRun& posters);

  Services services_;
  // --- published
  std::vector<sync_core::CollectionInfo> collections_;
  std::map<std::string, std::vector<SharedClipItem>> clipsByCollection_;
  std::map<std::string, std::vector<sync_core::CollectionMemberInfo>> membersByCollection_;
  bool isRefreshing_ = false;
  std::optional<std::string> lastError_;
  // --- not published
  std::shared_ptr<sync_core::CollectionKeyEngine> engine_;
  std::shared_ptr<sync_core::HLSCloudClient> client_;
  std::string userId_;
  std::string keyFingerprint_;  // of the catalog key the engine was built with
  std::vector<sync_core::PendingInvite> pendingInvites_;
  std::vector<sync_core::ShareGroupInfo> shareGroups_;
  bool isEnrolling_ = false;
  int pending_ = 0;
  // Poster fetches waiting for one of the four slots, and the slots taken.
  std::deque<std::pair<std::shared_ptr<PosterRun>, sync_core::SharedClip>> posterQueue_;
  int postersInFlight_ = 0;
};

}  // namespace vantorel::app
