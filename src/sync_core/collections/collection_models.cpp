/*
 * Turns collection records into JSON and back, and seals the small private ones: clip
 * descriptions, collection names, owner seals and posters. Sealing runs from fields to JSON or raw
 * bytes to an encrypted blob, and opening runs the same path backwards. Row ids, epoch and a
 * purpose word go in as associated data, which is not stored in the blob, so the opener must pass
 * the same values the sealer used. Ids that will name a remote path go through canonicalLowerUuid
 * first. Posters have their own format and are encrypted under the clip key instead of the
 * collection key.
 */
#include "sync_core/collections/collection_models.h"

#include <algorithm>

#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"
#include "platform/foundation/uuid.h"
#include "sync_core/crypto/clip_key_service.h"
#include "sync_core/crypto/crypto_box.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_authoring_error.h"

namespace vantorel::sync_core {

namespace {

// Borrows the characters without copying them, so the text must outlive the span. A temporary
// passed inside the sealBlob call lives until that call returns.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Sealing and opening both take their fields from here, so the two sides cannot drift apart. Epoch
// 3 of collection "c" gives "c", "3", "name"; a change in order or spelling makes stored names
// unreadable.
std::vector<std::string> nameFields(std::string_view collectionID, std::int64_t epoch) {
  return {std::string(collectionID), std::to_string(epoch), "name"};
}

// The clip id is bound as well, so a description copied to another clip's row, or kept for another
// epoch, does not open there.
std::vector<std::string> metaFields(std::string_view collectionID, std::string_view clipID,
                                    std::int64_t epoch) {
  return {std::string(collectionID), std::string(clipID), std::to_string(epoch), "meta"};
}

}  // namespace

std::optional<std::string> canonicalLowerUuid(std::string_view text) {
  const auto id = Uuid::fromString(text);
  // Parsing alone may accept other spellings of the same id. Writing the parsed value back in
  // lower case and comparing it with the input leaves one accepted text per UUID.
  if (!id || id->toLowerString() != text) return std::nullopt;
  return std::string(text);
}

// Descriptions built here carry version 2, while a default-constructed one starts at 1 and serves
// fromJson, which overwrites it with the stored version.
SharedClipMeta::SharedClipMeta(std::string title, double durationSeconds, std::string uploadID,
                               std::string profile, bool hasThumb)
    : v(kAuthenticatedPosterVersion),
      title(std::move(title)),
      durationSeconds(durationSeconds),
      uploadID(std::move(uploadID)),
      profile(std::move(profile)),
      hasThumb(hasThumb) {}

std::string SharedClipMeta::entryName() const {
  return profile == "hls-aes128-abr" ? "master.m3u8.enc" : "manifest.m3u8.enc";
}

std::optional<std::string> SharedClipMeta::checkedUploadID() const {
  return canonicalLowerUuid(uploadID);
}

nlohmann::json SharedClipMeta::toJson() const {
  json::Value out = json::Value::object();
  json::put(out, "v", v);
  json::put(out, "title", title);
  json::put(out, "durationSeconds", durationSeconds);
  json::put(out, "uploadID", uploadID);
  json::put(out, "profile", profile);
  json::put(out, "hasThumb", hasThumb);
  return out;
}

// Checks presence and type, not content: uploadID is kept as the sharer wrote it, and
// checkedUploadID() judges it when a path is needed.
SharedClipMeta SharedClipMeta::fromJson(const nlohmann::json& value) {
  json::requireObject(value);
  SharedClipMeta meta;
  meta.v = json::required<std::int64_t>(value, "v");
  meta.title = json::required<std::string>(value, "title");
  meta.durationSeconds = json::required<double>(value, "durationSeconds");
  meta.uploadID = json::required<std::string>(value, "uploadID");
  meta.profile = json::required<std::string>(value, "profile");
  meta.hasThumb = json::required<bool>(value, "hasThumb");
  return meta;
}

std::vector<std::uint8_t> SharedClipMeta::seal(const crypto::SymmetricKey& collectionKey,
                                               std::string_view collectionID,
                                               std::string_view clipID, std::int64_t epoch) const {
  const auto fields = metaFields(collectionID, clipID, epoch);
  ClipKeyService::makeAAD(fields);  // a bad field fails before anything is encoded
  return sealBlob(bytesOf(json::dump(toJson())), collectionKey, fields);
}

SharedClipMeta SharedClipMeta::open(std::span<const std::uint8_t> blob,
                                    const crypto::SymmetricKey& collectionKey,
                                    std::string_view collectionID, std::string_view clipID,
                                    std::int64_t epoch) {
  const auto plain = openBlob(blob, collectionKey, metaFields(collectionID, clipID, epoch));
  // The view points into plain, which stays alive until the return; the result owns its strings.
  return fromJson(json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()),
                                               plain.size())));
}

std::string SharedClip::id() const { return collectionID + "/" + clipID; }

// Joins the stored ids without checking them. Owner "u", clip "c" and upload "p" give
// "proxies/u/c/p/"; the closing slash lets a file name be appended directly.
std::string SharedClip::publishedPrefix() const {
  return "proxies/" + ownerUserId + "/" + clipID + "/" + meta.uploadID + "/";
}

std::optional<std::string> SharedClip::checkedPublishedPrefix() const {
  // One id that fails refuses the whole prefix. collectionID is not tested because it is not part
  // of the path.
  if (!canonicalLowerUuid(ownerUserId) || !canonicalLowerUuid(clipID) || !meta.checkedUploadID()) {
    return std::nullopt;
  }
  return publishedPrefix();
}

nlohmann::json PendingInviteRow::toJson() const {
  json::Value out = json::Value::object();
  json::put(out, "collectionId", collectionId);
  json::put(out, "inviteeEmailHash", inviteeEmailHash);
  json::put(out, "inviteeEmailEnc", inviteeEmailEnc);
  return out;
}

PendingInviteRow PendingInviteRow::fromJson(const nlohmann::json& value) {
  json::requireObject(value);
  // The braces fill the struct by position, so this order must match the field declarations.
  // Swapping two string fields there would still compile and mix up their values.
  return {json::required<std::string>(value, "collectionId"),
          json::required<std::string>(value, "inviteeEmailHash"),
          json::optional<std::string>(value, "inviteeEmailEnc")};
}

nlohmann::json ShareGroupRow::toJson() const {
  json::Value out = json::Value::object();
  json::put(out, "groupId", groupId);
  json::put(out, "ownerUserId", ownerUserId);
  json::put(out, "name", name);
  return out;
}

ShareGroupRow ShareGroupRow::fromJson(const nlohmann::json& value) {
  json::requireObject(value);
  return {json::required<std::string>(value, "groupId"),
          json::required<std::string>(value, "ownerUserId"),
          json::required<std::string>(value, "name")};
}

std::vector<std::uint8_t> sealCollectionName(std::string_view name,
                                             const crypto::SymmetricKey& collectionKey,
                                             std::string_view collectionID, std::int64_t epoch) {
  return sealBlob(bytesOf(name), collectionKey, nameFields(collectionID, epoch));
}

std::string openCollectionName(std::span<const std::uint8_t> blob,
                               const crypto::SymmetricKey& collectionKey,
                               std::string_view collectionID, std::int64_t epoch) {
  const auto plain = openBlob(blob, collectionKey, nameFields(collectionID, epoch));
  std::string name(plain.begin(), plain.end());
  // A blob that opens was made with the key, but that does not make its bytes text, so the
  // encoding is tested before the name is handed on.
  if (!text::isValidUtf8(name)) throw ClipKeyError::malformedBlob();
  return name;
}

// The 20 label bytes, without a terminating zero, come before the key bytes, which keeps this hash
// distinct from a plain SHA-256 of the key. Changing the label invalidates the keyHash in existing
// seals.
std::string OwnerSeal::keyHashOf(const crypto::SymmetricKey& collectionKey) {
  std::vector<std::uint8_t> input;
  const std::string_view label = "vantorel/ck-hash/v1|";
  input.insert(input.end(), label.begin(), label.end());
  input.insert(input.end(), collectionKey.bytes().begin(), collectionKey.bytes().end());
  return crypto::sha256(input).hexString();
}

std::vector<std::uint8_t> OwnerSeal::seal(const crypto::SymmetricKey& masterKey,
                                          std::string_view collectionID,
                                          std::string_view ownerUserID) const {
  nlohmann::json v = nlohmann::json::object();
  // The local JSON object hides the member of the same name, hence this->v.
  v["v"] = this->v;
  v["scopeType"] = scopeType;
  // An absent scope is written as an explicit null, because open() looks the key up with at() and
  // rejects a description that lacks it.
  v["scopeRef"] = scopeRef ? nlohmann::json(*scopeRef) : nlohmann::json(nullptr);
  v["ckEpoch"] = ckEpoch;
  v["keyHash"] = keyHash;
  v["deleted"] = deleted;
  return sealBlob(bytesOf(v.dump()), masterKey,
                  {std::string(collectionID), std::string(ownerUserID), "ownerseal"});
}

// Success shows that the seal was made under this master key for this collection and owner.
// Comparing keyHash with the collection key in hand, and acting on deleted, is left to the caller.
OwnerSeal OwnerSeal::open(std::span<const std::uint8_t> blob, const crypto::SymmetricKey& masterKey,
                          std::string_view collectionID, std::string_view ownerUserID) {
  const auto plain =
      openBlob(blob, masterKey, {std::string(collectionID), std::string(ownerUserID), "ownerseal"});
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into malformedBlob.
  const auto v = nlohmann::json::parse(plain.begin(), plain.end(), nullptr, false);
  if (v.is_discarded() || !v.is_object()) throw ClipKeyError::malformedBlob();
  // A missing key or a wrong type throws a nlohmann exception, reported as malformedBlob too.
  // openBlob runs before this block, so its errors pass through unchanged.
  try {
    OwnerSeal out;
    out.v = v.at("v").get<std::int64_t>();
    out.scopeType = v.at("scopeType").get<std::string>();
    if (!v.at("scopeRef").is_null()) out.scopeRef = v.at("scopeRef").get<std::string>();
    out.ckEpoch = v.at("ckEpoch").get<std::int64_t>();
    out.keyHash = v.at("keyHash").get<std::string>();
    out.deleted = v.at("deleted").get<bool>();
    return out;
  } catch (const nlohmann::json::exception&) {
    throw ClipKeyError::malformedBlob();
  }
}

namespace {

// to_string promotes the version byte to int, so it is written as the digit "2", not as a raw
// character. Lower-casing the clip id lets "AB" and "ab" bind to the same poster.
std::vector<std::uint8_t> posterAAD(std::string_view clipID) {
  return ClipKeyService::makeAAD({"poster", std::to_string(HLSThumb::kAuthenticatedVersion),
                                  text::asciiLowercased(std::string(clipID))});
}

}  // namespace

HLSThumb::PosterRefusedError::PosterRefusedError(const std::string& clipID)
    : std::runtime_error("The poster of clip " + clipID +
                         " was changed after it was sealed or belongs to another clip, so it is not shown."),
      clipID_(clipID) {}

// The result is 37 bytes longer than the thumbnail: 8 magic, 1 version, 12 nonce and 16 tag, so
// 1000 bytes become 1037. decrypt() relies on this exact order.
std::vector<std::uint8_t> HLSThumb::encrypt(std::span<const std::uint8_t> thumbnail,
                                            std::span<const std::uint8_t> clipKey, std::string_view clipID) {
  namespace gcm = crypto::aes_gcm;
  if (clipKey.size() != 16) throw HLSAuthoringError::badKeyLength(static_cast<std::int64_t>(clipKey.size()));
  auto sealed = gcm::seal(crypto::SymmetricKey(clipKey), thumbnail, posterAAD(clipID));
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  out.push_back(kAuthenticatedVersion);
  out.insert(out.end(), sealed.nonce.begin(), sealed.nonce.end());
  out.insert(out.end(), sealed.ciphertextAndTag.begin(), sealed.ciphertextAndTag.end());
  return out;
}

std::vector<std::uint8_t> HLSThumb::decrypt(std::span<const std::uint8_t> blob,
                                            std::span<const std::uint8_t> clipKey, std::string_view clipID,
                                            OlderForm olderForm) {
  namespace gcm = crypto::aes_gcm;
  // The size test must come first, since std::equal would read past the end of a blob shorter than
  // the magic.
  const bool authenticated =
      blob.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), blob.begin());
  if (!authenticated) {
    // Anyone who can write the poster's file can make one of these for any clip.
    if (olderForm == OlderForm::refused) throw PosterRefusedError(std::string(clipID));
    // The first 16 bytes are the IV, so a blob needs at least 17 to hold any ciphertext; whether
    // the rest is well formed is left to the cipher.
    if (blob.size() <= 16) throw ClipKeyError::malformedBlob();
    return AES128CBC::decrypt(blob.subspan(16), clipKey, blob.first(16));
  }
  // A blob of exactly the 8 magic bytes has no version byte to read; it skips this test and is
  // refused by the length check below.
  if (blob.size() > kMagic.size() && blob[kMagic.size()] != kAuthenticatedVersion) {
    throw ClipKeyError::unsupportedKeyVersion(blob[kMagic.size()]);
  }
  if (clipKey.size() != 16) throw HLSAuthoringError::badKeyLength(static_cast<std::int64_t>(clipKey.size()));
  // Built outside the try block and before the length check, so an invalid clip id surfaces as its
  // own error, not as a refused poster.
  const auto aad = posterAAD(clipID);
  // The minimum is 9 + 12 + 16 = 37 bytes, which is an empty thumbnail. Without this test, first()
  // and subspan() below could reach outside the blob.
  if (blob.size() < kHeaderSize + gcm::kNonceSize + gcm::kTagSize) throw PosterRefusedError(std::string(clipID));
  const auto body = blob.subspan(kHeaderSize);
  try {
    return gcm::open(crypto::SymmetricKey(clipKey), body.first(gcm::kNonceSize), body.subspan(gcm::kNonceSize), aad);
  } catch (const crypto::CryptoError&) {
    throw PosterRefusedError(std::string(clipID));
  }
}

}  // namespace vantorel::sync_core
