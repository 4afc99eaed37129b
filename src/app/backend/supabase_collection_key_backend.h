#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/backend/rest_client.h"
#include "sync_core/collections/collection_key_backend.h"

namespace vantorel::app {

// The collection key engine's shared store over the hosted backend's collection tables and the
// procedure "rotate_collection", for one account: each operation is exactly one request. Blob
// texts pass through unchanged; an absent optional column is left out, never written as null.
// "23505" and "40001" become the port's answers where the port says so; every other failure
// reaches the caller as the client raised it.
class SupabaseCollectionKeyBackend : public sync_core::CollectionKeyBackend {
 public:
  // `userId` lower-cased, as given to the engine built beside it.
  SupabaseCollectionKeyBackend(std::shared_ptr<const backend::RestClient> supabase, std::string userId);

  std::optional<sync_core::CollectionRow> fetchSelfCollection() override;
  bool insertCollection(const sync_core::CollectionRow& row) override;
  std::optional<sync_core::CollectionMemberRow> fetchOwnMember(const std::string& collectionId) override;
  bool insertMember(const sync_core::CollectionMemberRow& row) override;
  void upsertMember(const sync_core::CollectionMemberRow& row) override;
  std::optional<sync_core::CollectionClipRow> fetchClip(const std::string& collectionId,
                                                        const std::string& clipId) override;
  void upsertClip(const sync_core::CollectionClipRow& row) override;
  void upsertPublicKey(const std::string& publicKey, std::int64_t keyVersion) override;
  std::vector<sync_core::CollectionRow> fetchCollections() override;
  void setCollectionDeleted(const std::string& collectionId, bool deleted) override;
  std::vector<sync_core::CollectionMemberRow> fetchMembers(const std::string& collectionId) override;
  std::int64_t deleteMember(const std::string& collectionId, const std::string& memberUserId) override;
  bool rotateCollection(const std::string& collectionId, std::int64_t expectedEpoch,
                        std::int64_t newEpoch, const std::optional<std::string>& nameBlob,
                        const std::vector<sync_core::RotationMemberWrap>& memberWraps,
                        const std::vector<sync_core::RotationClip>& clipRows) override;
  std::vector<sync_core::CollectionClipRow> fetchClips(const std::string& collectionId) override;
  std::vector<sync_core::CollectionClipRow> fetchClipsByClipId(const std::string& clipId) override;
  std::int64_t deleteClip(const std::string& collectionId, const std::string& clipId) override;
  std::optional<sync_core::PublishedKey> fetchPublicKey(const std::string& userId) override;
  void upsertInvite(const sync_core::PendingInviteRow& row) override;
  std::vector<sync_core::PendingInviteRow> fetchInvites() override;
  void deleteInvite(const std::string& collectionId, const std::string& emailHash) override;
  std::vector<sync_core::ShareGroupRow> fetchGroups() override;
  void insertGroup(const sync_core::ShareGroupRow& row) override;
  void deleteGroup(const std::string& groupId) override;
  std::vector<std::string> fetchGroupMemberIds(const std::string& groupId) override;
  void insertGroupMember(const std::string& groupId, const std::string& userId) override;
  void deleteGroupMember(const std::string& groupId, const std::string& userId) override;
  // Table "collection_checkpoints" (user_id, checkpoint), written like the catalog's checkpoint.
  std::optional<std::string> fetchAccountState() override;
  bool replaceAccountState(const std::optional<std::string>& expected, const std::string& blob) override;

  // Answers read as the operations read them; one bad row throws json::JsonError (no partial
  // list).
  static std::vector<sync_core::CollectionRow> collectionsOf(const nlohmann::json& answer);
  static std::vector<sync_core::CollectionMemberRow> membersOf(const nlohmann::json& answer);
  static std::vector<sync_core::CollectionClipRow> clipsOf(const nlohmann::json& answer);
  static std::optional<sync_core::PublishedKey> publicKeyOf(const nlohmann::json& answer);
  static std::vector<sync_core::PendingInviteRow> invitesOf(const nlohmann::json& answer);
  static std::vector<sync_core::ShareGroupRow> groupsOf(const nlohmann::json& answer);
  static std::vector<std::string> groupMemberIdsOf(const nlohmann::json& answer);
  static bool rotationAnswerOf(const nlohmann::json& answer);

  // The parameter object of "rotate_collection".
  static nlohmann::json rotateParams(const std::string& collectionId, std::int64_t expectedEpoch,
                                     std::int64_t newEpoch, const std::optional<std::string>& nameBlob,
                                     const std::vector<sync_core::RotationMemberWrap>& memberWraps,
                                     const std::vector<sync_core::RotationClip>& clipRows);

 private:
  std::shared_ptr<const backend::RestClient> supabase_;
  std::string userId_;
};

}  // namespace vantorel::app
