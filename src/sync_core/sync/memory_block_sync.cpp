/*
 * Turns memory blocks into sealed envelopes and back, and both into and out of JSON. Sealing
 * encrypts the record's JSON under associated data built from the envelope's clear fields. Opening
 * and verifying rebuild that text from the fields as they stand, so a field altered after sealing
 * makes the box refuse. This is why seal fills in the clear fields before it asks for the
 * associated data.
 */
#include "sync_core/sync/memory_block_sync.h"

#include "platform/foundation/json.h"
#include "sync_core/sync/envelope_json.h"

namespace vantorel::sync_core {

namespace {

std::span<const std::uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

nlohmann::json MemoryBlockRecord::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "label", label);
  json::put(v, "schemaVersion", schemaVersion);
  json::put(v, "content", content);
  json::put(v, "version", version);
  json::put(v, "updatedAt", updatedAt);
  return v;
}

MemoryBlockRecord MemoryBlockRecord::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  return MemoryBlockRecord{json::required<std::string>(v, "label"),
                           json::required<std::int64_t>(v, "schemaVersion"),
                           json::required<std::string>(v, "content"),
                           json::required<std::int64_t>(v, "version"),
                           json::required<double>(v, "updatedAt")};
}

MemoryBlockError MemoryBlockError::invalidLabel(std::string label) {
  return MemoryBlockError(std::move(label));
}

// The base class is initialised before label_, so the message is built before the label is moved
// out.
MemoryBlockError::MemoryBlockError(std::string label)
    : std::runtime_error("invalidLabel(" + label + ")"), label_(std::move(label)) {}

// An unescaped "|" would make the associated data ambiguous: label "a" with user "b|c" and label
// "a|b" with user "c" would give the same text.
bool MemoryBlockEnvelope::isValidLabel(std::string_view label) {
  return !label.empty() && label.find('|') == std::string_view::npos;
}

// Example: label "notes", user "u1", time 1000, live, schema 1, key 2 gives
// "notes|u1|1000|false|1|2". Envelopes sealed earlier stop opening if the order or spelling
// changes.
std::string MemoryBlockEnvelope::associatedDataText() const {
  return label + "|" + userId + "|" + std::to_string(updatedAt) + "|" +
         (deleted ? "true" : "false") + "|" + std::to_string(schemaVersion) + "|" +
         std::to_string(keyVersion);
}

MemoryBlockEnvelope MemoryBlockEnvelope::seal(const MemoryBlockRecord& record,
                                              const std::string& userId, std::int64_t updatedAt,
                                              bool deleted, std::int64_t keyVersion,
                                              const CryptoBox& box) {
  if (!isValidLabel(record.label)) throw MemoryBlockError::invalidLabel(record.label);
  MemoryBlockEnvelope e;
  e.label = record.label;
  e.userId = userId;
  e.updatedAt = updatedAt;
  e.schemaVersion = record.schemaVersion;
  e.keyVersion = keyVersion;
  e.deleted = deleted;
  // A tombstone seals zero bytes, so the deleted content is not carried along; its label and time
  // are still bound through the associated data.
  const std::string plaintext = deleted ? std::string() : json::dump(record.toJson());
  const std::string aad = e.associatedDataText();
  CryptoBox::Sealed sealed = box.seal(bytesOf(plaintext), bytesOf(aad));
  e.nonce = std::move(sealed.nonce);
  e.ciphertext = std::move(sealed.ciphertext);
  return e;
}

MemoryBlockRecord MemoryBlockEnvelope::open(const CryptoBox& box) const {
  const auto plaintext = box.open(nonce, ciphertext, bytesOf(associatedDataText()));
  return MemoryBlockRecord::fromJson(json::parse(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size())));
}

void MemoryBlockEnvelope::verify(const CryptoBox& box) const {
  (void)box.open(nonce, ciphertext, bytesOf(associatedDataText()));
}

nlohmann::json MemoryBlockEnvelope::toJson() const { return envelope_json::write(*this, "label", label); }

MemoryBlockEnvelope MemoryBlockEnvelope::fromJson(const nlohmann::json& v) {
  return envelope_json::read<MemoryBlockEnvelope>(v, "label", &MemoryBlockEnvelope::label);
}

}  // namespace vantorel::sync_core
