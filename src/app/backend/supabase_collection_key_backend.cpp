/*
 * Stores the wrapped keys and rows behind shared collections, and the public keys, invites and
 * groups that go with them, as REST requests on one table each, plus one server function for key
 * rotation. Small record types in the unnamed namespace tie each engine row to its column names;
 * answers pass through decode, which rejects the whole list if one row is bad. Keys and blobs are
 * passed on as opaque text. Database refusals that callers must tell apart become false or an
 * epoch conflict, and the rest stay RestErrors. The account state reuses the catalog backend's
 * checkpoint code on its own table.
 */
#include "app/backend/supabase_collection_key_backend.h"

#include "app/backend/supabase_catalog_sync_backend.h"
#include "platform/foundation/json.h"

namespace vantorel::app {
namespace {

using namespace sync_core;

// Must name every key that CollectionDB::fromJson requires: a column dropped here makes decoding
// fail for every row. The same holds for the two lists below and their records.
constexpr const char* kCollectionColumns =
    "collection_id,owner_user_id,scope_type,scope_ref,ck_epoch,deleted,name_blob";
// Also the list that deleteMember asks back, since removed rows are decoded as MemberDB too.
constexpr const char* kMemberColumns = "collection_id,member_user_id,wrapped_ck,ck_epoch,owner_pin_blob";
constexpr const char* kClipColumns = "collection_id,clip_id,wrapped_clip_key,ck_epoch,meta_blob";

// Row records: the tables' column names are the keys.
json::Value collectionDB(const CollectionRow& r) {
  // Starts as an object, not null, so the value has the shape of a row before any key is put in.
  json::Value v = json::Value::object();
  json::put(v, "collection_id", r.collectionId);
  json::put(v, "owner_user_id", r.ownerUserId);
  json::put(v, "scope_type", r.scopeType);
  json::put(v, "scope_ref", r.scopeRef);
  json::put(v, "ck_epoch", r.ckEpoch);
  json::put(v, "deleted", r.deleted);
  json::put(v, "name_blob", r.nameBlob);
  return v;
}

// Wraps the engine's row so that the JSON helpers find a fromJson on it. The member must keep the
// name row, because rowsOf and firstOf take the result from it.
struct CollectionDB {
  CollectionRow row;
  json::Value toJson() const { return collectionDB(row); }
  static CollectionDB fromJson(const json::Value& v) {
    json::requireObject(v);
    // Filled by position, so the entries follow the member order of CollectionRow. Only the scope
    // reference and the name blob may be missing; any other absent key is an error.
    return {{json::required<std::string>(v, "collection_id"), json::required<std::string>(v, "owner_user_id"),
             json::required<std::string>(v, "scope_type"), json::optional<std::string>(v, "scope_ref"),
             json::required<std::int64_t>(v, "ck_epoch"), json::required<bool>(v, "deleted"),
             json::optional<std::string>(v, "name_blob")}};
  }
};

// Shared by insertMember and upsertMember, so both send the same columns. The epoch travels in the
// same row as the wrapped key it belongs to.
json::Value memberDB(const CollectionMemberRow& r) {
  json::Value v = json::Value::object();
  json::put(v, "collection_id", r.collectionId);
  json::put(v, "member_user_id", r.memberUserId);
  json::put(v, "wrapped_ck", r.wrappedCk);
  json::put(v, "ck_epoch", r.ckEpoch);
  json::put(v, "owner_pin_blob", r.ownerPinBlob);
  return v;
}

struct MemberDB {
  CollectionMemberRow row;
  json::Value toJson() const { return memberDB(row); }
  static MemberDB fromJson(const json::Value& v) {
    json::requireObject(v);
    // A member row without an owner pin still decodes; the wrapped key and its epoch must be
    // there.
    return {{json::required<std::string>(v, "collection_id"), json::required<std::string>(v, "member_user_id"),
             json::required<std::string>(v, "wrapped_ck"), json::required<std::int64_t>(v, "ck_epoch"),
             json::optional<std::string>(v, "owner_pin_blob")}};
  }
};

json::Value clipDB(const CollectionClipRow& r) {
  json::Value v = json::Value::object();
  json::put(v, "collection_id", r.collectionId);
  json::put(v, "clip_id", r.clipId);
  json::put(v, "wrapped_clip_key", r.wrappedClipKey);
  json::put(v, "ck_epoch", r.ckEpoch);
  json::put(v, "meta_blob", r.metaBlob);
  return v;
}

struct ClipDB {
  CollectionClipRow row;
  json::Value toJson() const { return clipDB(row); }
  static ClipDB fromJson(const json::Value& v) {
    json::requireObject(v);
    // Only the meta blob is optional: a clip row without its wrapped key fails the whole answer.
    return {{json::required<std::string>(v, "collection_id"), json::required<std::string>(v, "clip_id"),
             json::required<std::string>(v, "wrapped_clip_key"), json::required<std::int64_t>(v, "ck_epoch"),
             json::optional<std::string>(v, "meta_blob")}};
  }
};

// Has no member called row, so it cannot go through rowsOf or firstOf; publicKeyOf decodes it and
// builds the PublishedKey itself.
struct PublicKeyDB {
  std::string userId;
  std::string x25519Pub;
  std::int64_t keyVersion;
  json::Value toJson() const { return {{"user_id", userId}, {"x25519_pub", x25519Pub}, {"key_version", keyVersion}}; }
  static PublicKeyDB fromJson(const json::Value& v) {
    json::requireObject(v);
    return {json::required<std::string>(v, "user_id"), json::required<std::string>(v, "x25519_pub"),
            json::required<std::int64_t>(v, "key_version")};
  }
};

// The e-mail is stored as a hash, which together with the collection identifies the invite, and
// optionally in a second form that may be absent.
struct InviteDB {
  PendingInviteRow row;
  json::Value toJson() const {
    json::Value v = json::Value::object();
    json::put(v, "collection_id", row.collectionId);
    json::put(v, "invitee_email_hash", row.inviteeEmailHash);
    json::put(v, "invitee_email_enc", row.inviteeEmailEnc);
    return v;
  }
  static InviteDB fromJson(const json::Value& v) {
    json::requireObject(v);
    return {{json::required<std::string>(v, "collection_id"), json::required<std::string>(v, "invitee_email_hash"),
             json::optional<std::string>(v, "invitee_email_enc")}};
  }
};

struct GroupDB {
  ShareGroupRow row;
  json::Value toJson() const {
    return {{"group_id", row.groupId}, {"owner_user_id", row.ownerUserId}, {"name", row.name}};
  }
  static GroupDB fromJson(const json::Value& v) {
    json::requireObject(v);
    return {{json::required<std::string>(v, "group_id"), json::required<std::string>(v, "owner_user_id"),
             json::required<std::string>(v, "name")}};
  }
};

// One pair of group and user. Like PublicKeyDB it has no row member, and groupMemberIdsOf keeps
// just the user id.
struct GroupMemberDB {
  std::string groupId;
  std::string userId;
  json::Value toJson() const { return {{"group_id", groupId}, {"user_id", userId}}; }
  static GroupMemberDB fromJson(const json::Value& v) {
    json::requireObject(v);
    return {json::required<std::string>(v, "group_id"), json::required<std::string>(v, "user_id")};
  }
};

// The whole answer as rows of one type: a bad row fails the call, no partial list.
template <typename DB>
std::vector<DB> decode(const json::Value& answer) {
  // The helper reads a named member, so the bare array is first put under "rows".
  return json::required<std::vector<DB>>(json::Value{{"rows", answer}}, "rows");
}

// Row is deduced from the record's row member, so a caller names only the record type. A record
// without that member does not compile here.
template <typename DB, typename Row = decltype(DB::row)>
std::vector<Row> rowsOf(const json::Value& answer) {
  std::vector<Row> out;
  // The decoded list is a temporary that lives until the loop ends, so its rows can be moved out
  // instead of copied.
  for (auto& db : decode<DB>(answer)) out.push_back(std::move(db.row));
  return out;
}

// None for an empty answer, otherwise the first row. The full list is decoded first, so a bad row
// further on would still throw; the callers here ask for at most one.
template <typename DB, typename Row = decltype(DB::row)>
std::optional<Row> firstOf(const json::Value& answer) {
  auto rows = decode<DB>(answer);
  if (rows.empty()) return std::nullopt;
  // The move is written out because a member of a list element is not moved by a plain return.
  return std::move(rows.front().row);
}

// The codes compared are PostgreSQL's: 23505 is a unique violation and 40001 a serialization
// failure, which the writes below report as an epoch conflict.
bool hasCode(const backend::RestError& e, const char* code) { return e.code() == code; }

}  // namespace

std::vector<CollectionRow> SupabaseCollectionKeyBackend::collectionsOf(const nlohmann::json& answer) {
  return rowsOf<CollectionDB>(answer);
}
std::vector<CollectionMemberRow> SupabaseCollectionKeyBackend::membersOf(const nlohmann::json& answer) {
  return rowsOf<MemberDB>(answer);
}
std::vector<CollectionClipRow> SupabaseCollectionKeyBackend::clipsOf(const nlohmann::json& answer) {
  return rowsOf<ClipDB>(answer);
}
// None when the user has published no key. The key and its version come from the same row, so they
// always belong together.
std::optional<PublishedKey> SupabaseCollectionKeyBackend::publicKeyOf(const nlohmann::json& answer) {
  const auto rows = decode<PublicKeyDB>(answer);
  if (rows.empty()) return std::nullopt;
  return PublishedKey{rows.front().x25519Pub, rows.front().keyVersion};
}
std::vector<PendingInviteRow> SupabaseCollectionKeyBackend::invitesOf(const nlohmann::json& answer) {
  return rowsOf<InviteDB>(answer);
}
std::vector<ShareGroupRow> SupabaseCollectionKeyBackend::groupsOf(const nlohmann::json& answer) {
  return rowsOf<GroupDB>(answer);
}
std::vector<std::string> SupabaseCollectionKeyBackend::groupMemberIdsOf(const nlohmann::json& answer) {
  std::vector<std::string> out;
  for (auto& row : decode<GroupMemberDB>(answer)) out.push_back(std::move(row.userId));
  return out;
}
// The server function answers with a bare boolean, not with rows. Wrapping it lets the same
// checked read apply: null, text or a list throws instead of passing for false.
bool SupabaseCollectionKeyBackend::rotationAnswerOf(const nlohmann::json& answer) {
  return json::required<bool>(json::Value{{"answer", answer}}, "answer");
}

SupabaseCollectionKeyBackend::SupabaseCollectionKeyBackend(std::shared_ptr<const backend::RestClient> supabase,
                                                           std::string userId)
    : supabase_(std::move(supabase)), userId_(std::move(userId)) {}

// Finds this account's own collection of scope "self". One marked deleted does not count, so the
// result is none even though its row is still in the table.
std::optional<CollectionRow> SupabaseCollectionKeyBackend::fetchSelfCollection() {
  return firstOf<CollectionDB>(supabase_->from("collections")
                                   .select(kCollectionColumns)
                                   .eq("owner_user_id", userId_)
                                   .eq("scope_type", "self")
                                   .eq("deleted", "false")
                                   .limit(1)
                                   .execute());
}

// True when the row was stored, false when a unique key was already taken, so a caller that loses
// a race can read the existing row instead of handling an error.
bool SupabaseCollectionKeyBackend::insertCollection(const CollectionRow& row) {
  try {
    supabase_->from("collections").insert(collectionDB(row)).execute();
    return true;
  } catch (const backend::RestError& e) {
    if (hasCode(e, "23505")) return false;
    throw;
  }
}

// The membership of this object's account, not of an arbitrary user; none when it has no row in
// the collection.
std::optional<CollectionMemberRow> SupabaseCollectionKeyBackend::fetchOwnMember(const std::string& collectionId) {
  return firstOf<MemberDB>(supabase_->from("collection_members")
                               .select(kMemberColumns)
                               .eq("collection_id", collectionId)
                               .eq("member_user_id", userId_)
                               .limit(1)
                               .execute());
}

// Three outcomes: true for a new row, false when the row already exists, and an epoch conflict
// when the server refuses the write with 40001. Other errors pass through.
bool SupabaseCollectionKeyBackend::insertMember(const CollectionMemberRow& row) {
  try {
    supabase_->from("collection_members").insert(memberDB(row)).execute();
    return true;
  } catch (const backend::RestError& e) {
    if (hasCode(e, "23505")) return false;
    // Kept apart from the duplicate case, because a caller that got false may go on with the
    // stored row, while this refusal stored nothing.
    if (hasCode(e, "40001")) throw CollectionKeyError::epochConflict();
    throw;
  }
}

// An existing row for the same collection and member is replaced. That conflict is therefore not
// an error, and 23505 has no branch of its own as it has in insertMember.
void SupabaseCollectionKeyBackend::upsertMember(const CollectionMemberRow& row) {
  try {
    supabase_->from("collection_members").upsert(memberDB(row), "collection_id,member_user_id").execute();
  } catch (const backend::RestError& e) {
    if (hasCode(e, "40001")) throw CollectionKeyError::epochConflict();
    throw;
  }
}

// Both ids are needed: the same clip can be in several collections, each with its own wrapped key.
std::optional<CollectionClipRow> SupabaseCollectionKeyBackend::fetchClip(const std::string& collectionId,
                                                                        const std::string& clipId) {
  return firstOf<ClipDB>(supabase_->from("collection_clips")
                             .select(kClipColumns)
                             .eq("collection_id", collectionId)
                             .eq("clip_id", clipId)
                             .limit(1)
                             .execute());
}

// Adds the clip or replaces its wrapped key, epoch and meta blob for this collection. A 40001
// refusal becomes the same epoch conflict as for members, so callers can treat both alike.
void SupabaseCollectionKeyBackend::upsertClip(const CollectionClipRow& row) {
  try {
    supabase_->from("collection_clips").upsert(clipDB(row), "collection_id,clip_id").execute();
  } catch (const backend::RestError& e) {
    if (hasCode(e, "40001")) throw CollectionKeyError::epochConflict();
    throw;
  }
}

// Publishes for this object's account only. The row is keyed by the user id, so a new key replaces
// the previous one together with its version.
void SupabaseCollectionKeyBackend::upsertPublicKey(const std::string& publicKey, std::int64_t keyVersion) {
  supabase_->from("user_public_keys")
      .upsert(PublicKeyDB{userId_, publicKey, keyVersion}.toJson(), "user_id")
      .execute();
}

// Sends no filter on owner or on the deleted flag, so the list can hold other owners' collections
// and deleted ones; callers must look at those fields.
std::vector<CollectionRow> SupabaseCollectionKeyBackend::fetchCollections() {
  return rowsOf<CollectionDB>(supabase_->from("collections").select(kCollectionColumns).execute());
}

// Changes the flag and keeps the row, so passing false brings the collection back. An id that
// matches no row is not reported.
void SupabaseCollectionKeyBackend::setCollectionDeleted(const std::string& collectionId, bool deleted) {
  supabase_->from("collections").update({{"deleted", deleted}}).eq("collection_id", collectionId).execute();
}

std::vector<CollectionMemberRow> SupabaseCollectionKeyBackend::fetchMembers(const std::string& collectionId) {
  return rowsOf<MemberDB>(
      supabase_->from("collection_members").select(kMemberColumns).eq("collection_id", collectionId).execute());
}

// Returns how many rows were removed: 0 means nobody matched, which is not an error.
std::int64_t SupabaseCollectionKeyBackend::deleteMember(const std::string& collectionId,
                                                        const std::string& memberUserId) {
  // Asking for the removed rows is what makes the count possible. They need the full column list,
  // since decode checks each one as a complete member row.
  const auto answer = supabase_->from("collection_members")
                          .remove()
                          .eq("collection_id", collectionId)
                          .eq("member_user_id", memberUserId)
                          .returning(kMemberColumns)
                          .execute();
  return static_cast<std::int64_t>(decode<MemberDB>(answer).size());
}

// Builds the arguments of the rotation function. The epochs are sent once for the whole call and
// not per row: going from 3 to 4 sends p_expected_epoch 3 and p_new_epoch 4, and the member and
// clip entries carry only their new wraps.
nlohmann::json SupabaseCollectionKeyBackend::rotateParams(const std::string& collectionId,
                                                          std::int64_t expectedEpoch, std::int64_t newEpoch,
                                                          const std::optional<std::string>& nameBlob,
                                                          const std::vector<RotationMemberWrap>& memberWraps,
                                                          const std::vector<RotationClip>& clipRows) {
  // Created as an array so that a rotation without members sends an empty list and not null; the
  // clips below are treated the same way.
  json::Value members = json::Value::array();
  for (const auto& w : memberWraps) {
    json::Value v = json::Value::object();
    json::put(v, "member_user_id", w.memberUserId);
    json::put(v, "wrapped_ck", w.wrappedCk);
    // Sent along with the new wrap, so the owner's pin for a member is handed over in the same
    // call as the key.
    json::put(v, "owner_pin_blob", w.ownerPinBlob);
    members.push_back(std::move(v));
  }
  json::Value clips = json::Value::array();
  for (const auto& c : clipRows) {
    json::Value v = json::Value::object();
    json::put(v, "clip_id", c.clipId);
    json::put(v, "wrapped_clip_key", c.wrappedClipKey);
    json::put(v, "meta_blob", c.metaBlob);
    clips.push_back(std::move(v));
  }
  json::Value params = json::Value::object();
  // The p_ names are the server function's parameter names and must match them exactly, because
  // the call passes its arguments by name.
  json::put(params, "p_collection_id", collectionId);
  json::put(params, "p_expected_epoch", expectedEpoch);
  json::put(params, "p_new_epoch", newEpoch);
  json::put(params, "p_name_blob", nameBlob);
  params["p_member_wraps"] = std::move(members);
  params["p_clip_rows"] = std::move(clips);
  return params;
}

// Everything goes in a single call, so the new epoch, the member wraps and the clip keys reach the
// server together instead of as separate writes. The function's own true or false is returned; a
// RestError is not translated here.
bool SupabaseCollectionKeyBackend::rotateCollection(const std::string& collectionId, std::int64_t expectedEpoch,
                                                    std::int64_t newEpoch,
                                                    const std::optional<std::string>& nameBlob,
                                                    const std::vector<RotationMemberWrap>& memberWraps,
                                                    const std::vector<RotationClip>& clipRows) {
  const auto answer = supabase_->rpc(
      "rotate_collection", rotateParams(collectionId, expectedEpoch, newEpoch, nameBlob, memberWraps, clipRows));
  return rotationAnswerOf(answer);
}

std::vector<CollectionClipRow> SupabaseCollectionKeyBackend::fetchClips(const std::string& collectionId) {
  return rowsOf<ClipDB>(
      supabase_->from("collection_clips").select(kClipColumns).eq("collection_id", collectionId).execute());
}

// Looks the other way round from fetchClips: one row for each collection that holds the clip, each
// with that collection's wrapped key and epoch.
std::vector<CollectionClipRow> SupabaseCollectionKeyBackend::fetchClipsByClipId(const std::string& clipId) {
  return rowsOf<ClipDB>(supabase_->from("collection_clips").select(kClipColumns).eq("clip_id", clipId).execute());
}

// Counts the removed rows in the way deleteMember does, with 0 when the clip was not in the
// collection.
std::int64_t SupabaseCollectionKeyBackend::deleteClip(const std::string& collectionId, const std::string& clipId) {
  const auto answer = supabase_->from("collection_clips")
                          .remove()
                          .eq("collection_id", collectionId)
                          .eq("clip_id", clipId)
                          .returning(kClipColumns)
                          .execute();
  return static_cast<std::int64_t>(decode<ClipDB>(answer).size());
}

// Takes any user's id, because wrapping a key for somebody else needs their public key;
// upsertPublicKey writes only this account's.
std::optional<PublishedKey> SupabaseCollectionKeyBackend::fetchPublicKey(const std::string& userId) {
  return publicKeyOf(supabase_->from("user_public_keys")
                         .select("user_id,x25519_pub,key_version")
                         .eq("user_id", userId)
                         .limit(1)
                         .execute());
}

// Inviting the same address hash to the same collection again updates the existing invite instead
// of adding a second one.
void SupabaseCollectionKeyBackend::upsertInvite(const PendingInviteRow& row) {
  supabase_->from("pending_invites").upsert(InviteDB{row}.toJson(), "collection_id,invitee_email_hash").execute();
}

std::vector<PendingInviteRow> SupabaseCollectionKeyBackend::fetchInvites() {
  return rowsOf<InviteDB>(
      supabase_->from("pending_invites").select("collection_id,invitee_email_hash,invitee_email_enc").execute());
}

// Does not ask for the removed rows, so an invite that is already gone looks the same as one
// deleted now.
void SupabaseCollectionKeyBackend::deleteInvite(const std::string& collectionId, const std::string& emailHash) {
  supabase_->from("pending_invites")
      .remove()
      .eq("collection_id", collectionId)
      .eq("invitee_email_hash", emailHash)
      .execute();
}

// Only the groups this account owns; groups it merely belongs to are not listed.
std::vector<ShareGroupRow> SupabaseCollectionKeyBackend::fetchGroups() {
  return rowsOf<GroupDB>(
      supabase_->from("share_groups").select("group_id,owner_user_id,name").eq("owner_user_id", userId_).execute());
}

// A plain insert with nothing caught: a group id that is already taken reaches the caller as a
// RestError.
void SupabaseCollectionKeyBackend::insertGroup(const ShareGroupRow& row) {
  supabase_->from("share_groups")
      .insert(GroupDB{row}.toJson())
      .execute();
}

void SupabaseCollectionKeyBackend::deleteGroup(const std::string& groupId) {
  supabase_->from("share_groups").remove().eq("group_id", groupId).execute();
}

std::vector<std::string> SupabaseCollectionKeyBackend::fetchGroupMemberIds(const std::string& groupId) {
  return groupMemberIdsOf(
      supabase_->from("share_group_members").select("group_id,user_id").eq("group_id", groupId).execute());
}

void SupabaseCollectionKeyBackend::insertGroupMember(const std::string& groupId, const std::string& userId) {
  try {
    supabase_->from("share_group_members").insert(GroupMemberDB{groupId, userId}.toJson()).execute();
  } catch (const backend::RestError& e) {
    // The pair is already stored, which is the state the caller wanted, so adding a member twice
    // succeeds. Any other refusal is thrown on.
    if (!hasCode(e, "23505")) throw;
  }
}

// Both filters are needed: without the user id the request would remove every member of the group.
void SupabaseCollectionKeyBackend::deleteGroupMember(const std::string& groupId, const std::string& userId) {
  supabase_->from("share_group_members").remove().eq("group_id", groupId).eq("user_id", userId).execute();
}

// The table has the same "checkpoint" column as the catalog's, so the same decoder applies: none
// for no row, a JsonError for an answer of the wrong shape.
std::optional<std::string> SupabaseCollectionKeyBackend::fetchAccountState() {
  return SupabaseCatalogSyncBackend::checkpointOf(
      supabase_->from("collection_checkpoints").select("checkpoint").eq("user_id", userId_).limit(1).execute());
}

// Pass the text that fetchAccountState returned, or none if it returned none. False means the
// stored state is no longer that text and nothing was written, so the caller has to fetch and
// merge again before another try.
bool SupabaseCollectionKeyBackend::replaceAccountState(const std::optional<std::string>& expected,
                                                       const std::string& blob) {
  return SupabaseCatalogSyncBackend::replaceCheckpointIn(*supabase_, "collection_checkpoints", userId_, expected, blob);
}

}  // namespace vantorel::app
