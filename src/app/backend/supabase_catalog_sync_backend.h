#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/rest_client.h"
#include "sync_core/sync/sync_lines.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::app {

// The catalog sync engine's remote store over the hosted backend's tables "catalog_records",
// "catalog_key_escrow" and "catalog_checkpoints", for one account: one REST request per call
// (none for an empty push).
class SupabaseCatalogSyncBackend : public sync_core::SyncBackend {
 public:
  // What a pull throws when the server's tables predate the server's change order: this client
  // pulls in that order only, so it stops rather than miss rows.
  static constexpr const char* kServerTooOldMessage =
      "The sync server needs an update before this version can sync: its tables do not yet record "
      "when the server stored each change.";
  // Runs a pull's request, turning the database's missing-column refusal into that message.
  static nlohmann::json executePull(const backend::TableQuery& query);

  // One "catalog_records" row; the eight stored keys are required both ways.
  struct Row {
    std::string id;
    std::string userId;
    std::int64_t updatedAtMs = 0;
    std::int64_t schemaVersion = 1;
    std::int64_t keyVersion = 1;
    bool deleted = false;
    std::string nonce;       // standard base64
    std::string ciphertext;  // standard base64
    // "server_changed_at_ms", set by the server on every stored write: read, never sent.
    std::int64_t serverChangedAtMs = 0;
    nlohmann::json toJson() const;
    static Row fromJson(const nlohmann::json& json);
  };
  // The derivation's parameters; "key_check" (base64, optional) carries the escrow's
  // key-check value, which readers that know nothing of it ignore.
  struct KDFParams {
    std::string kdf;
    std::int64_t iterations = 0;
    std::optional<std::string> keyCheck;
    // Argon2id's memory and lanes ("memory_kib", "lanes"), left out for PBKDF2.
    std::optional<std::int64_t> memoryKiB;
    std::optional<std::int64_t> lanes;
    nlohmann::json toJson() const;
    static KDFParams fromJson(const nlohmann::json& json);
  };
  // One "catalog_key_escrow" row; user_id and key_version are left out when absent.
  struct EscrowRow {
    std::optional<std::string> userId;
    std::string wrappedKey;
    std::string salt;
    KDFParams kdfParams;
    std::optional<std::int64_t> keyVersion;
    nlohmann::json toJson() const;
    static EscrowRow fromJson(const nlohmann::json& json);
  };

  static constexpr const char* kColumns =
      "id,user_id,updated_at_ms,schema_version,key_version,deleted,nonce,ciphertext,server_changed_at_ms";
  // A row without its sealed bytes, for pullHeads.
  static constexpr const char* kHeadColumns =
      "id,user_id,updated_at_ms,schema_version,key_version,deleted,server_changed_at_ms";

  // `userId` is used unchanged (callers pass it lower-cased). Lines go to standard output
  // unless a sink is given.
  SupabaseCatalogSyncBackend(std::shared_ptr<const backend::RestClient> supabase, std::string userId,
                             sync_core::SyncLineSink lines = {});

  std::vector<sync_core::CatalogEnvelope> pullSince(std::int64_t sinceMs, int limit) override;
  std::vector<sync_core::CatalogEnvelope> pull(std::int64_t sinceMs,
                                               const std::optional<std::string>& sinceId,
                                               int limit) override;
  std::vector<sync_core::CatalogEnvelope> pullHeads(std::int64_t sinceMs,
                                                    const std::optional<std::string>& sinceId,
                                                    int limit) override;
  void push(const std::vector<sync_core::CatalogEnvelope>& envelopes) override;
  void uploadEscrow(const sync_core::CryptoBox::EscrowBlob& blob, std::int64_t keyVersion) override;
  std::optional<sync_core::CryptoBox::EscrowBlob> fetchEscrow() override;
  bool claimEscrow(const sync_core::CryptoBox::EscrowBlob& blob, std::int64_t keyVersion) override;
  std::optional<std::string> fetchCheckpoint() override;
  void storeCheckpoint(const std::string& blob) override;
  // An insert when `expected` is none (false on the primary key's conflict), else an update
  // filtered on the stored text (false when it touches no row).
  bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) override;
  // That write on `table`, shared with the memory checkpoint.
  static bool replaceCheckpointIn(const backend::RestClient& rest, const std::string& table, const std::string& userId,
                                  const std::optional<std::string>& expected, const std::string& blob);

  // The checkpoint fetch's answer: none for no row. Throws json::JsonError for an answer that
  // is not a list of rows with a text "checkpoint".
  static std::optional<std::string> checkpointOf(const nlohmann::json& answer);

  // A pull's answer as envelopes: every row decoded first (one bad row throws json::JsonError,
  // nothing is returned), nonce and ciphertext that are not base64 become empty bytes with a line.
  static std::vector<sync_core::CatalogEnvelope> envelopesOf(const nlohmann::json& answer,
                                                             const sync_core::SyncLineSink& lines);
  // The escrow fetch's answer: none for no row. Throws json::JsonError.
  static std::optional<sync_core::CryptoBox::EscrowBlob> escrowOf(const nlohmann::json& answer);

  // The keyset filter text after (sinceMs, sinceId).
  static std::string keysetFilter(std::int64_t sinceMs, const std::string& sinceId);

 private:
  EscrowRow escrowRow(const sync_core::CryptoBox::EscrowBlob& blob, std::int64_t keyVersion) const;
  // The keyset page's answer with these columns.
  nlohmann::json keysetPage(const char* columns, std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                            int limit) const;

  std::shared_ptr<const backend::RestClient> supabase_;
  std::string userId_;
  sync_core::SyncLineSink lines_;
};

}  // namespace vantorel::app
