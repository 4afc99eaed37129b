#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/symmetric_key.h"

// The records of shared collections and the small fields that travel sealed. Every sealed field
// is a sealed blob (nonce 12 || ciphertext || tag 16) bound to its row by associated data that
// ends in a purpose word; epochs are written in decimal.
namespace vantorel::sync_core {

// A canonical UUID text in lower case (36 characters), or none. Ids that come from other
// users' rows and sealed metadata pass through here before they name a remote path or a file.
std::optional<std::string> canonicalLowerUuid(std::string_view text);

// One collection as the service lists it.
struct CollectionInfo {
  std::string collectionID;
  std::string ownerUserId;
  bool isOwned = false;
  std::optional<std::string> name;  // absent when the name blob is missing or does not open
  std::string scopeType;
  std::optional<std::string> scopeRef;
  std::int64_t ckEpoch = 0;
  friend bool operator==(const CollectionInfo&, const CollectionInfo&) = default;
};

// The description of a shared clip, sealed per clip. JSON keys are the field names, all six
// required when read.
struct SharedClipMeta {
  // The description's version: 2 since posters carry their authenticated header, so that a
  // reader takes a header-less poster only for a clip described before that (version 1).
  static constexpr std::int64_t kAuthenticatedPosterVersion = 2;
  std::int64_t v = 1;
  std::string title;
  double durationSeconds = 0;
  // As the sharer wrote it; only checkedUploadID() may name a path.
  std::string uploadID;
  std::string profile;  // "hls-aes128" or "hls-aes128-abr"
  bool hasThumb = false;
  friend bool operator==(const SharedClipMeta&, const SharedClipMeta&) = default;

  SharedClipMeta() = default;
  SharedClipMeta(std::string title, double durationSeconds, std::string uploadID,
                 std::string profile, bool hasThumb);

  // "master.m3u8.enc" for exactly "hls-aes128-abr", "manifest.m3u8.enc" otherwise.
  std::string entryName() const;
  // The upload id when it is a canonical lower-case UUID; none for anything else ("../x", "a/b",
  // "", upper case).
  std::optional<std::string> checkedUploadID() const;

  nlohmann::json toJson() const;
  // Throws json::JsonError for a missing key or a wrong type.
  static SharedClipMeta fromJson(const nlohmann::json& json);

  // Sealed under the collection key with (collection id, clip id, epoch, "meta").
  std::vector<std::uint8_t> seal(const crypto::SymmetricKey& collectionKey,
                                 std::string_view collectionID, std::string_view clipID,
                                 std::int64_t epoch) const;
  // Throws ClipKeyError, the cipher's errors, or json::JsonError for a bad description.
  static SharedClipMeta open(std::span<const std::uint8_t> blob,
                             const crypto::SymmetricKey& collectionKey,
                             std::string_view collectionID, std::string_view clipID,
                             std::int64_t epoch);
};

// One clip shared into a collection, opened.
struct SharedClip {
  std::string clipID;
  std::string collectionID;
  std::string ownerUserId;
  SharedClipMeta meta;
  std::vector<std::uint8_t> clipKey;  // 16 bytes
  friend bool operator==(const SharedClip&, const SharedClip&) = default;

  // collectionID "/" clipID.
  std::string id() const;
  // "proxies/" owner "/" clip "/" upload "/", as stored.
  std::string publishedPrefix() const;
  // The same when owner, clip and upload id are each a canonical lower-case UUID; none
  // otherwise. The form to use for a request path or a local file name.
  std::optional<std::string> checkedPublishedPrefix() const;
};

struct CollectionMemberInfo {
  std::string userID;
  std::optional<std::string> fingerprint;  // of the member's published key; absent without one
  // For a collection the user owns: the fingerprint of the key the owner pinned for this member
  // (the key wraps really go to), and whether the published key differs from it.
  std::optional<std::string> pinnedFingerprint;
  bool publishedKeyDiffersFromPin = false;
  friend bool operator==(const CollectionMemberInfo&, const CollectionMemberInfo&) = default;
};

// An invite as the backend keeps it. JSON keys are the field names; inviteeEmailEnc is left out
// when absent.
struct PendingInviteRow {
  std::string collectionId;
  std::string inviteeEmailHash;  // 64 lower-case hex digits
  std::optional<std::string> inviteeEmailEnc;  // base64 of the sealed address
  friend bool operator==(const PendingInviteRow&, const PendingInviteRow&) = default;

  nlohmann::json toJson() const;
  static PendingInviteRow fromJson(const nlohmann::json& json);
};

struct PendingInvite {
  std::string collectionID;
  std::string email;  // normalised
  friend bool operator==(const PendingInvite&, const PendingInvite&) = default;
};

// Share groups are stored unsealed: the backend reads their names and members.
struct ShareGroupRow {
  std::string groupId;  // lower-case UUID
  std::string ownerUserId;
  std::string name;
  friend bool operator==(const ShareGroupRow&, const ShareGroupRow&) = default;

  nlohmann::json toJson() const;
  static ShareGroupRow fromJson(const nlohmann::json& json);
};

struct ShareGroupInfo {
  std::string groupID;
  std::string name;
  std::vector<std::string> memberIDs;
  friend bool operator==(const ShareGroupInfo&, const ShareGroupInfo&) = default;
};

// What the owner's own member row vouches for, sealed under the owner's master key with
// (collection id, owner id, "ownerseal") in the row's owner pin field (empty on own rows until
// now): the backend holds the row but cannot make one, so a collection planted or changed by it
// is not the user's. `keyHash` binds the seal to the collection key the row's wrap holds.
// JSON keys are the field names, all required when read; scopeRef null when absent.
struct OwnerSeal {
  std::int64_t v = 1;
  std::string scopeType;
  std::optional<std::string> scopeRef;
  std::int64_t ckEpoch = 0;
  std::string keyHash;  // keyHashOf(collection key)
  bool deleted = false;
  friend bool operator==(const OwnerSeal&, const OwnerSeal&) = default;

  // 64 lower-case hex digits of SHA-256("vantorel/ck-hash/v1|" || key).
  static std::string keyHashOf(const crypto::SymmetricKey& collectionKey);

  std::vector<std::uint8_t> seal(const crypto::SymmetricKey& masterKey, std::string_view collectionID,
                                 std::string_view ownerUserID) const;
  // Throws ClipKeyError (malformedBlob also for a description that does not read) or the
  // cipher's errors.
  static OwnerSeal open(std::span<const std::uint8_t> blob, const crypto::SymmetricKey& masterKey,
                        std::string_view collectionID, std::string_view ownerUserID);
};

// Sealed under the collection key with (collection id, epoch, "name").
std::vector<std::uint8_t> sealCollectionName(std::string_view name,
                                             const crypto::SymmetricKey& collectionKey,
                                             std::string_view collectionID, std::int64_t epoch);
// Throws ClipKeyError (malformedBlob also for plaintext that is not UTF-8) or the cipher's errors.
std::string openCollectionName(std::span<const std::uint8_t> blob,
                               const crypto::SymmetricKey& collectionKey,
                               std::string_view collectionID, std::int64_t epoch);

// The encrypted thumbnail (poster) of a shared clip, sealed and uploaded apart from its playlists.
// Written in the authenticated form: the header "VTPOSTER" and a version byte (2), then nonce (12)
// || AES-128-GCM ciphertext || tag (16) under the clip key, the associated data binding the form,
// its version and the clip id, so an altered poster, or another clip's, never opens. The older
// form, IV (16) || AES-128-CBC with PKCS#7 and no header, still opens: posters uploaded before
// the authenticated form keep showing.
namespace HLSThumb {
inline constexpr const char* fileName = "thumb.jpg.enc";
inline constexpr std::string_view kMagic = "VTPOSTER";
inline constexpr std::uint8_t kAuthenticatedVersion = 2;
inline constexpr std::size_t kHeaderSize = 9;  // the magic and the version byte

// A poster in the authenticated form that does not open: altered, cut short, or another clip's.
class PosterRefusedError : public std::runtime_error {
 public:
  explicit PosterRefusedError(const std::string& clipID);
  const std::string& clipID() const { return clipID_; }

 private:
  std::string clipID_;
};

// The authenticated form. Throws HLSAuthoringError badKeyLength, ClipKeyError invalidAADField.
std::vector<std::uint8_t> encrypt(std::span<const std::uint8_t> thumbnail,
                                  std::span<const std::uint8_t> clipKey, std::string_view clipID);
// Whether a poster without the header (the older, unauthenticated form) is read: only for a clip
// whose description predates the header (SharedClipMeta::kAuthenticatedPosterVersion).
enum class OlderForm { refused, accepted };
// The authenticated form, and the older one when `olderForm` accepts it, told apart by the
// header. Throws PosterRefusedError (an authenticated poster that does not verify, or an older
// one refused), ClipKeyError unsupportedKeyVersion (a later version), malformedBlob (an older
// poster of 16 bytes or fewer), or the cipher's HLSAuthoringError for the older form.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> blob,
                                  std::span<const std::uint8_t> clipKey, std::string_view clipID,
                                  OlderForm olderForm = OlderForm::refused);
}  // namespace HLSThumb

}  // namespace vantorel::sync_core
