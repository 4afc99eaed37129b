/*
 * Seals one catalog record into an envelope and opens or checks it again. The clear fields are
 * joined into one text that goes to the box as associated data on sealing and is rebuilt from the
 * stored fields on opening, so a field changed in between makes authentication fail. seal, open
 * and verify must therefore build exactly the same text.
 */
#include "sync_core/sync/catalog_envelope.h"

#include "platform/foundation/json.h"
#include "sync_core/sync/envelope_json.h"
#include "platform/foundation/text.h"

namespace vantorel::sync_core {

namespace {

// A view without a copy, valid only while the string behind it lives and is unchanged.
std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> toBytes(std::string_view s) {
  const auto b = bytesOf(s);
  return {b.begin(), b.end()};
}

}  // namespace

std::string CatalogEnvelope::associatedDataText(std::string_view id, std::string_view userId,
                                                std::int64_t updatedAtMillis, bool deleted,
                                                std::int64_t schemaVersion,
                                                std::int64_t keyVersion) {
  std::string out;
  out.reserve(id.size() + userId.size() + 48);
  // Id ab, user u1, time 1000, not deleted, schema 1 and key 2 give ab|u1|1000|false|1|2. Order,
  // separators and spelling are part of what was sealed, so changing them makes existing envelopes
  // unreadable.
  out.append(id).append("|").append(userId).append("|");
  out.append(std::to_string(updatedAtMillis)).append("|");
  out.append(deleted ? "true" : "false").append("|");
  out.append(std::to_string(schemaVersion)).append("|").append(std::to_string(keyVersion));
  return out;
}

std::vector<std::uint8_t> CatalogEnvelope::associatedData(std::string_view id,
                                                          std::string_view userId,
                                                          std::int64_t updatedAtMillis,
                                                          bool deleted, std::int64_t schemaVersion,
                                                          std::int64_t keyVersion) {
  return toBytes(
      associatedDataText(id, userId, updatedAtMillis, deleted, schemaVersion, keyVersion));
}

std::string CatalogEnvelope::associatedDataText() const {
  return associatedDataText(id, userId, updatedAt, deleted, schemaVersion, keyVersion);
}

std::vector<std::uint8_t> CatalogEnvelope::associatedData() const {
  return toBytes(associatedDataText());
}

CatalogEnvelope CatalogEnvelope::seal(const CatalogRecord& record, const std::string& userId,
                                      std::int64_t updatedAtMillis, bool deleted,
                                      std::int64_t keyVersion, const CryptoBox& box) {
  CatalogEnvelope e;
  // Lower-cased before the associated data is built, so the sealed spelling is the stored one. The
  // record's own JSON is written from the untouched record.
  e.id = text::toLower(record.id);
  e.userId = userId;
  e.updatedAt = updatedAtMillis;
  e.schemaVersion = record.schemaVersion;
  e.keyVersion = keyVersion;
  e.deleted = deleted;
  const std::string plaintext = deleted ? std::string() : record.jsonText();
  // All six bound fields must be set by now; one assigned later would not match what was sealed.
  const auto aad = e.associatedData();
  CryptoBox::Sealed sealed = box.seal(bytesOf(plaintext), aad);
  e.nonce = std::move(sealed.nonce);
  e.ciphertext = std::move(sealed.ciphertext);
  return e;
}

CatalogRecord CatalogEnvelope::open(const CryptoBox& box) const {
  const auto plaintext = box.open(nonce, ciphertext, associatedData());
  return CatalogRecord::fromJsonText(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
}

// Serves tombstones too, since the decrypted bytes are dropped without being read as a record.
void CatalogEnvelope::verify(const CryptoBox& box) const {
  (void)box.open(nonce, ciphertext, associatedData());
}

nlohmann::json CatalogEnvelope::toJson() const { return envelope_json::write(*this, "id", id); }

CatalogEnvelope CatalogEnvelope::fromJson(const nlohmann::json& v) {
  // The same key and member as in toJson, so what one writes the other reads.
  return envelope_json::read<CatalogEnvelope>(v, "id", &CatalogEnvelope::id);
}

}  // namespace vantorel::sync_core
