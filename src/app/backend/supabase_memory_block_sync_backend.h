#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/backend/rest_client.h"
#include "sync_core/sync/memory_block_sync.h"

namespace vantorel::app {

// The memory-block engine's remote store over the hosted backend's tables "memory_blocks" and
// "memory_checkpoints", for one account: rows keyed by (user_id, label), read after a (server
// time, label) keyset cursor, and one sealed checkpoint per account.
class SupabaseMemoryBlockSyncBackend : public sync_core::MemoryBlockSyncBackend {
 public:
  struct Row {
    std::string label;
    std::string userId;
    std::int64_t updatedAtMs = 0;
    std::int64_t schemaVersion = 1;
    std::int64_t keyVersion = 1;
    bool deleted = false;
    std::string nonce;
    std::string ciphertext;
    // "server_changed_at_ms", set by the server on every stored write: read, never sent.
    std::int64_t serverChangedAtMs = 0;
    nlohmann::json toJson() const;
    static Row fromJson(const nlohmann::json& json);
  };

  static constexpr const char* kColumns =
      "label,user_id,updated_at_ms,schema_version,key_version,deleted,nonce,ciphertext,server_changed_at_ms";
  // A block without its sealed bytes, for pullHeads.
  static constexpr const char* kHeadColumns =
      "label,user_id,updated_at_ms,schema_version,key_version,deleted,server_changed_at_ms";

  SupabaseMemoryBlockSyncBackend(std::shared_ptr<const backend::RestClient> supabase, std::string userId);

  // Without a label the rows at the cursor's millisecond come again (>=), so a block written at
  // that millisecond after the last pass is never skipped; the engine's last writer wins drops
  // the ones it has.
  std::vector<sync_core::MemoryBlockEnvelope> pull(std::int64_t sinceMs,
                                                   const std::optional<std::string>& sinceLabel,
                                                   int limit) override;
  std::vector<sync_core::MemoryBlockEnvelope> pullHeads(std::int64_t sinceMs,
                                                        const std::optional<std::string>& sinceLabel,
                                                        int limit) override;
  void push(const std::vector<sync_core::MemoryBlockEnvelope>& envelopes) override;
  // Read as the catalog's checkpoint (SupabaseCatalogSyncBackend::checkpointOf).
  std::optional<std::string> fetchCheckpoint() override;
  void storeCheckpoint(const std::string& blob) override;
  // As the catalog's (SupabaseCatalogSyncBackend::replaceCheckpointIn).
  bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) override;

  // Whether the error says the server has no such table (undefined table, a table missing from
  // the REST layer's schema cache); a permission refusal is not.
  static bool isMissingTableError(const std::exception& error);

  // A pull's answer as envelopes (one bad row throws json::JsonError; bytes that are not base64
  // become empty).
  static std::vector<sync_core::MemoryBlockEnvelope> envelopesOf(const nlohmann::json& answer);

  static std::string keysetFilter(std::int64_t sinceMs, const std::string& sinceLabel);

 private:
  nlohmann::json keysetPage(const char* columns, std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                            int limit) const;

  std::shared_ptr<const backend::RestClient> supabase_;
  std::string userId_;
};

}  // namespace vantorel::app
