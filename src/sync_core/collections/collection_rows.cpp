/*
 * Converts the key rows of shared collections to and from JSON and builds the errors of the key
 * engine. Blob fields stay base64 text while a row is read or written; decodeRowBlob turns them
 * into bytes as a separate step. A row with a badly encoded blob can therefore still be parsed,
 * and the failure appears when that blob is decoded.
 */
#include "sync_core/collections/collection_rows.h"

#include "platform/foundation/base64.h"
#include "platform/foundation/json.h"

namespace vantorel::sync_core {

namespace {

// The switch has no default, so a compiler can warn when a new code lacks a text. The return after
// it covers values outside the enumerators.
const char* describe(CollectionKeyError::Code code) {
  using C = CollectionKeyError::Code;
  switch (code) {
    case C::noClipKey: return "No readable collection holds the clip's key.";
    case C::noPublicKey: return "The user has no published public key.";
    case C::noMemberWrap: return "There is no member key wrap at the requested epoch.";
    case C::notClipOwner: return "The clip is not in the user's own collection.";
    case C::noCollection: return "The collection is missing.";
    case C::malformedRow: return "A stored blob is not valid base64.";
    case C::revocationDenied: return "Nothing was removed.";
    case C::rotationConflict: return "The key rotation was refused twice.";
    case C::epochConflict: return "The write was made at a stale epoch.";
    case C::selfCollectionChanged: return "self collection changed";
    case C::epochRolledBack: return "The collection's key epoch went back below one seen before.";
    case C::accountStateRolledBack:
      return "The account's collection state went back below one seen before, or does not open.";
  }
  return "The collection key operation failed.";
}

}  // namespace

// The payload stays out of what(), which carries just the fixed text; handlers that need the id
// read payload().
CollectionKeyError::CollectionKeyError(Code code, std::string payload)
    : std::runtime_error(describe(code)), code_(code), payload_(std::move(payload)) {}

// Checks the encoding and not the length, so a caller expecting a fixed size, such as
// kWrappedCkSize, has to compare it itself.
std::vector<std::uint8_t> decodeRowBlob(std::string_view text) {
  auto bytes = base64Decode(text);
  if (!bytes) throw CollectionKeyError::malformedRow();
  // The explicit move takes the buffer out of the optional; returning *bytes alone would copy it.
  return std::move(*bytes);
}

nlohmann::json CollectionRow::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "collectionId", collectionId);
  json::put(v, "ownerUserId", ownerUserId);
  json::put(v, "scopeType", scopeType);
  json::put(v, "scopeRef", scopeRef);
  json::put(v, "ckEpoch", ckEpoch);
  json::put(v, "deleted", deleted);
  json::put(v, "nameBlob", nameBlob);
  return v;
}

CollectionRow CollectionRow::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  // Values are matched to fields by position, so a field added to or moved in the struct must be
  // added or moved here as well.
  return {json::required<std::string>(v, "collectionId"),
          json::required<std::string>(v, "ownerUserId"),
          json::required<std::string>(v, "scopeType"),
          json::optional<std::string>(v, "scopeRef"),
          json::required<std::int64_t>(v, "ckEpoch"),
          json::required<bool>(v, "deleted"),
          json::optional<std::string>(v, "nameBlob")};
}

nlohmann::json CollectionMemberRow::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "collectionId", collectionId);
  json::put(v, "memberUserId", memberUserId);
  json::put(v, "wrappedCk", wrappedCk);
  json::put(v, "ckEpoch", ckEpoch);
  json::put(v, "ownerPinBlob", ownerPinBlob);
  return v;
}

// ckEpoch must be present: the struct's default of 1 does not stand in for a missing key.
// memberUserId is taken as written, with no lower-casing here.
CollectionMemberRow CollectionMemberRow::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  return {json::required<std::string>(v, "collectionId"),
          json::required<std::string>(v, "memberUserId"),
          json::required<std::string>(v, "wrappedCk"),
          json::required<std::int64_t>(v, "ckEpoch"),
          json::optional<std::string>(v, "ownerPinBlob")};
}

nlohmann::json CollectionClipRow::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "collectionId", collectionId);
  json::put(v, "clipId", clipId);
  json::put(v, "wrappedClipKey", wrappedClipKey);
  json::put(v, "ckEpoch", ckEpoch);
  json::put(v, "metaBlob", metaBlob);
  return v;
}

// A row without metaBlob still reads and leaves the field empty, so callers must test it before
// decoding. The wrapped key, in contrast, is required.
CollectionClipRow CollectionClipRow::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  return {json::required<std::string>(v, "collectionId"),
          json::required<std::string>(v, "clipId"),
          json::required<std::string>(v, "wrappedClipKey"),
          json::required<std::int64_t>(v, "ckEpoch"),
          json::optional<std::string>(v, "metaBlob")};
}

}  // namespace vantorel::sync_core
