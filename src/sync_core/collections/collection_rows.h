#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The key rows of shared collections. They hold ids, epochs, flags and standard base64 of
// sealed or wrapped blobs (layouts below); nothing in them reads without the keys.
//
//   nameBlob        sealed name, (collectionId, ckEpoch, "name")          12 + n + 16
//   wrappedCk       key wrap to the member, (collectionId, member, epoch)  92
//   ownerPinBlob    sealed pin under the owner's master key,
//                   (collectionId, member, "memberpin")                     60
//   wrappedClipKey  clip-key wrap, (collectionId, clipId, ckEpoch)         44
//   metaBlob        sealed SharedClipMeta, (collectionId, clipId, ckEpoch, "meta")  12 + n + 16
namespace vantorel::sync_core {

namespace row_blob {
inline constexpr std::size_t kWrappedCkSize = 92;
inline constexpr std::size_t kOwnerPinSize = 60;
inline constexpr std::size_t kWrappedClipKeySize = 44;
inline constexpr std::size_t kSealedOverhead = 28;  // name and meta: 12 + n + 16
}  // namespace row_blob

// JSON keys are the field names; absent optionals are left out.
struct CollectionRow {
  std::string collectionId;
  std::string ownerUserId;
  std::string scopeType;  // "self", "manual", "category", "folder" or "library"
  std::optional<std::string> scopeRef;
  std::int64_t ckEpoch = 1;
  bool deleted = false;
  std::optional<std::string> nameBlob;
  friend bool operator==(const CollectionRow&, const CollectionRow&) = default;

  nlohmann::json toJson() const;
  static CollectionRow fromJson(const nlohmann::json& json);
};

struct CollectionMemberRow {
  std::string collectionId;
  std::string memberUserId;  // lower case
  std::string wrappedCk;
  std::int64_t ckEpoch = 1;
  std::optional<std::string> ownerPinBlob;  // absent on the owner's own row
  friend bool operator==(const CollectionMemberRow&, const CollectionMemberRow&) = default;

  nlohmann::json toJson() const;
  static CollectionMemberRow fromJson(const nlohmann::json& json);
};

struct CollectionClipRow {
  std::string collectionId;
  std::string clipId;  // lower case
  std::string wrappedClipKey;
  std::int64_t ckEpoch = 1;
  std::optional<std::string> metaBlob;  // absent in the self collection
  friend bool operator==(const CollectionClipRow&, const CollectionClipRow&) = default;

  nlohmann::json toJson() const;
  static CollectionClipRow fromJson(const nlohmann::json& json);
};

// Errors of the collection key engine and its backend port. No text for people; equal when
// case and payload are equal.
class CollectionKeyError : public std::runtime_error {
 public:
  enum class Code {
    noClipKey,         // payload: lower-cased clip id
    noPublicKey,       // payload: lower-cased user id
    noMemberWrap,      // payload: collection id
    notClipOwner,      // payload: lower-cased clip id
    noCollection,
    malformedRow,
    revocationDenied,
    rotationConflict,
    epochConflict,
    selfCollectionChanged,
    epochRolledBack,  // payload: collection id
    accountStateRolledBack,
  };

  static CollectionKeyError noClipKey(std::string clipId) { return {Code::noClipKey, std::move(clipId)}; }
  static CollectionKeyError noPublicKey(std::string userId) { return {Code::noPublicKey, std::move(userId)}; }
  static CollectionKeyError noMemberWrap(std::string collectionId) {
    return {Code::noMemberWrap, std::move(collectionId)};
  }
  static CollectionKeyError notClipOwner(std::string clipId) {
    return {Code::notClipOwner, std::move(clipId)};
  }
  static CollectionKeyError noCollection() { return {Code::noCollection, {}}; }
  static CollectionKeyError malformedRow() { return {Code::malformedRow, {}}; }
  static CollectionKeyError revocationDenied() { return {Code::revocationDenied, {}}; }
  static CollectionKeyError rotationConflict() { return {Code::rotationConflict, {}}; }
  static CollectionKeyError epochConflict() { return {Code::epochConflict, {}}; }
  static CollectionKeyError selfCollectionChanged() { return {Code::selfCollectionChanged, {}}; }
  static CollectionKeyError epochRolledBack(std::string collectionId) {
    return {Code::epochRolledBack, std::move(collectionId)};
  }

  static CollectionKeyError accountStateRolledBack() { return {Code::accountStateRolledBack, {}}; }

  Code code() const { return code_; }
  const std::string& payload() const { return payload_; }
  bool operator==(const CollectionKeyError& other) const {
    return code_ == other.code_ && payload_ == other.payload_;
  }

 private:
  CollectionKeyError(Code code, std::string payload);
  Code code_;
  std::string payload_;
};

// The bytes of a row's blob field. Text that is not strict standard base64 throws malformedRow
// and never reaches a decryption.
std::vector<std::uint8_t> decodeRowBlob(std::string_view text);

}  // namespace vantorel::sync_core
