#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_store.h"
#include "sync_core/jobs/job_ports.h"
#include "sync_core/sync/memory_block_sync.h"
#include "sync_core/sync/sync_ports.h"

namespace vantorel::catalogkit {

// The catalog database as the sync engine's change feed and apply target, as the cloud job
// engine's reader and writer of clips, plus the file reference operations of the preview-file
// pass and the proxy worker. Holds only the store; every call runs synchronously on the caller's
// thread under the store's own rules.
class CatalogSyncAdapter final : public sync_core::CatalogStoreAdapter, public sync_core::JobCatalogAdapter {
 public:
  struct FileRefsEntry {
    Uuid id;
    std::vector<std::string> previews;
    SyncFileRefs refs;
  };

  explicit CatalogSyncAdapter(std::shared_ptr<CatalogStore> store) : store_(std::move(store)) {}

  // Failing reads give no changes (the port cannot fail) and are logged as errors.
  std::vector<sync_core::LocalChange> localChangesSince(std::int64_t sinceMs) override;
  std::vector<sync_core::LocalChange> localChanges(std::int64_t sinceMs,
                                                   const std::optional<std::string>& sinceId) override;
  std::optional<std::int64_t> updatedAt(const std::string& id) override;
  // An id that is not a UUID changes nothing and succeeds.
  void apply(const sync_core::CatalogRecord& record, std::int64_t updatedAtMillis) override;
  void softDelete(const std::string& id) override;
  void applyRemoteDelete(const std::string& id, std::int64_t updatedAtMillis) override;
  std::int64_t restampLocalChanges(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                   std::int64_t notAfterMs, std::int64_t aboveMs) override;
  // A failing read gives none and is logged as an error.
  std::optional<std::vector<RowState>> syncedRowStates() override;

  // --- The job engine's side.

  // The live clip's record as the push maps it (file references included); none for an id that
  // is not a UUID or has no live row. A failing read is logged as an error and thrown.
  std::optional<sync_core::CatalogRecord> currentRecord(const std::string& id) override;
  // As apply, except that a live clip keeps its catalog path (a record has no field for it).
  void applyRemoteRecord(const sync_core::CatalogRecord& record, std::int64_t updatedAtMillis) override;

  // Live clips in the store's order; a failing read gives none.
  std::vector<FileRefsEntry> allFileRefs();
  // Stores the references and stamps the row; empty references write nothing (see
  // clearSyncFileRefs). Failures are dropped.
  void setSyncFileRefs(const Uuid& id, const SyncFileRefs& refs);
  // Removes every reference ("{}") and stamps the row, so the emptied set is pushed. Failures
  // are dropped.
  void clearSyncFileRefs(const Uuid& id);
  // Stores the preview paths without stamping the row. Failures are dropped.
  void setPreviews(const Uuid& id, const std::vector<std::string>& previews);

  // The two mappings, public for their tests.
  static sync_core::LocalChange changeFromRow(const CatalogStore::SyncRow& row);
  static sync_core::CatalogRecord recordFromAsset(const VideoAsset& asset,
                                                  const std::string& syncFilesJSON);
  // None when the record's id is not a UUID.
  static std::optional<VideoAsset> assetFromRecord(const sync_core::CatalogRecord& record);
  // Lower-cased, split at "x", numbers only; exactly two numbers make a size.
  static std::optional<Size> parseResolution(const std::string& text);

 private:
  enum class Placement { fromRecord, keepLocal };
  void write(const sync_core::CatalogRecord& record, std::int64_t updatedAtMillis, Placement placement);
  std::vector<sync_core::LocalChange> changes(const char* what,
                                              const std::function<std::vector<CatalogStore::SyncRow>()>& read);
  std::shared_ptr<CatalogStore> store_;
};

// The agent's shared memory blocks as the memory sync engine sees them. Only blocks written on
// this device (origin 'local') are offered; received ones are stored as 'remote'.
class MemoryBlockSyncAdapter final : public sync_core::MemoryBlockStoreAdapter {
 public:
  explicit MemoryBlockSyncAdapter(std::shared_ptr<CatalogStore> store) : store_(std::move(store)) {}

  std::vector<sync_core::MemoryBlockChange> localChanges(
      std::int64_t sinceMs, const std::optional<std::string>& sinceLabel) override;
  std::optional<std::int64_t> updatedAt(const std::string& label) override;
  void apply(const sync_core::MemoryBlockRecord& record, std::int64_t updatedAtMillis) override;
  void applyRemoteDelete(const std::string& label, std::int64_t updatedAtMillis) override;
  std::int64_t restampLocalChanges(std::int64_t sinceMs, const std::optional<std::string>& sinceLabel,
                                   std::int64_t notAfterMs, std::int64_t aboveMs) override;
  std::optional<std::vector<RowState>> syncedRowStates() override;

 private:
  std::shared_ptr<CatalogStore> store_;
};

}  // namespace vantorel::catalogkit
