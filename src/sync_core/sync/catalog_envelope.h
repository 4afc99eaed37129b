#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_core/catalog_record.h"
#include "sync_core/crypto/crypto_box.h"

namespace vantorel::sync_core {

// The sealed form of one catalog record, the only form in which records leave the device. The
// six clear fields are bound to the ciphertext through the associated data
// "id|userId|updatedAt|deleted|schemaVersion|keyVersion" (decimal integers, "true"/"false",
// nothing escaped).
struct CatalogEnvelope {
  std::string id;  // the record's id lower-cased when sealed
  std::string userId;
  std::int64_t updatedAt = 0;  // milliseconds since 1970
  std::int64_t schemaVersion = 1;
  std::int64_t keyVersion = 1;
  bool deleted = false;
  std::vector<std::uint8_t> nonce;       // 12 bytes
  std::vector<std::uint8_t> ciphertext;  // ciphertext ‖ 16-byte tag; the tag alone for a tombstone
  // When the server last stored the row, by the server's own clock (ms): the order pulls follow,
  // since writers' clocks disagree. Not sealed and not sent: the server assigns it.
  std::int64_t serverChangedAt = 0;
  friend bool operator==(const CatalogEnvelope&, const CatalogEnvelope&) = default;

  static std::string associatedDataText(std::string_view id, std::string_view userId,
                                        std::int64_t updatedAtMillis, bool deleted,
                                        std::int64_t schemaVersion, std::int64_t keyVersion);
  static std::vector<std::uint8_t> associatedData(std::string_view id, std::string_view userId,
                                                  std::int64_t updatedAtMillis, bool deleted,
                                                  std::int64_t schemaVersion,
                                                  std::int64_t keyVersion);
  // From the envelope's own fields, id as stored.
  std::string associatedDataText() const;
  std::vector<std::uint8_t> associatedData() const;

  // Lower-cases the id (full Unicode); a tombstone seals the empty plaintext. Throws
  // json::JsonError for a record with a non-finite double, or the box's errors.
  static CatalogEnvelope seal(const CatalogRecord& record, const std::string& userId,
                              std::int64_t updatedAtMillis, bool deleted,
                              std::int64_t keyVersion, const CryptoBox& box);
  // Authenticates and reads the record; checks nothing else (a tombstone's empty plaintext fails
  // to read). Throws the box's errors or json::JsonError.
  CatalogRecord open(const CryptoBox& box) const;
  // Authenticates only. Throws the box's errors.
  void verify(const CryptoBox& box) const;

  // Keys are the field names; the byte fields are standard base64. fromJson throws
  // json::JsonError (a byte field that is not strict base64 included).
  nlohmann::json toJson() const;
  static CatalogEnvelope fromJson(const nlohmann::json& json);
};

}  // namespace vantorel::sync_core
