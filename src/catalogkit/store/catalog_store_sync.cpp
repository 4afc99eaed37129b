// The sync side of the store: change feeds after a cursor, the remote apply of clips and shared
// memory blocks, the clip soft delete, synced file references and Photos cloud identifiers.

#include <sqlite3.h>

#include <functional>
#include <string_view>

#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/json.h"

namespace vantorel::catalogkit {

namespace {

const std::string kVideos(CatalogStore::kVideosTableName);

std::string remotePlaceholder(const Uuid& id) { return "remote://" + id.toLowerString(); }

// Only changes made here are offered to the push: a row applied from a pull is already on the
// server, and offering it would move the push cursor to the other device's clock.
constexpr const char* kLocalOnly = "sync_origin = 'local'";

// The stamp of the next local change: the store's clock, or just past the newest stamp that
// `newestSql` (one row, NULL when empty) finds when another device's clock ran ahead.
std::int64_t nextStamp(const SQLiteDatabase& db, const std::string& newestSql,
                       const std::function<std::int64_t()>& clock, std::string_view label) {
  SQLiteStatement select = db.prepare(newestSql);
  const int rc = select.step();
  if (rc != SQLITE_ROW) {
    SQLiteError error = db.makeError(rc, label);
    select.finalize();
    throw error;
  }
  const std::int64_t now = clock();
  if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL) return now;
  const std::int64_t newest = sqlite3_column_int64(select.get(), 0);
  return newest >= now ? newest + 1 : now;
}

// Moves the local changes that `selectSql` lists (bound: not after, after, after, after key,
// after key), in its order, to the stamps just above `aboveMillis` with `updateSql` (bound: the
// stamp, the key); returns how many moved.
std::int64_t restampInOrder(const SQLiteDatabase& db, const std::string& selectSql, const std::string& updateSql,
                            std::string_view label, std::int64_t afterMillis,
                            const std::optional<std::string>& afterKey, std::int64_t notAfterMillis,
                            std::int64_t aboveMillis) {
  std::int64_t moved = 0;
  db.transaction([&] {
    std::vector<std::string> keys;
    {
      SQLiteStatement select = db.prepare(selectSql);
      sqlite3_stmt* st = select.get();
      sqlite3_bind_int64(st, 1, notAfterMillis);
      sqlite3_bind_int64(st, 2, afterMillis);
      sqlite3_bind_int64(st, 3, afterMillis);
      sqliteBindOptionalText(st, 4, afterKey);
      sqliteBindOptionalText(st, 5, afterKey);
      int rc;
      while ((rc = select.step()) == SQLITE_ROW) {
        if (auto key = sqliteColumnText(st, 0)) keys.push_back(std::move(*key));
      }
      if (rc != SQLITE_DONE) {
        SQLiteError error = db.makeError(rc, label);
        select.finalize();
        throw error;
      }
    }
    for (const std::string& key : keys) {
      SQLiteStatement update = db.prepare(updateSql);
      sqlite3_bind_int64(update.get(), 1, aboveMillis + 1 + moved);
      sqliteBindText(update.get(), 2, key);
      db.stepDone(update, label);
      ++moved;
    }
  });
  return moved;
}

}  // namespace

// --- Feeds.

std::vector<CatalogStore::SyncRow> CatalogStore::readSyncRows(
    const std::string& sql, std::string_view label,
    const std::function<void(sqlite3_stmt*)>& bind) const {
  SQLiteStatement select = db_->prepare(sql);
  bind(select.get());
  std::vector<SyncRow> rows;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    std::optional<VideoAsset> asset = assetFromRow(st);
    if (!asset) continue;
    rows.push_back({std::move(*asset), sqlite3_column_int64(st, 17), sqlite3_column_int64(st, 18) != 0,
                    sqliteColumnText(st, 19).value_or("{}")});
  }
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, label);
    select.finalize();
    throw error;
  }
  return rows;
}

std::vector<CatalogStore::SyncRow> CatalogStore::syncChangedRowsAfter(std::int64_t updatedAtMillis) const {
  return readSyncRows("SELECT " + std::string(kSelectColumns) +
                          ", updated_at, deleted, sync_files_json FROM " + kVideos +
                          " WHERE " + kLocalOnly + " AND updated_at > ? AND NOT " +
                          description_sql::chunkFrameStub() + " ORDER BY updated_at ASC, id ASC;",
                      "syncChangedRows",
                      [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, updatedAtMillis); });
}

std::vector<CatalogStore::SyncRow> CatalogStore::syncChangedRows(std::int64_t afterUpdatedAt,
                                                                 const std::string& afterID) const {
  return readSyncRows(
      "SELECT " + std::string(kSelectColumns) + ", updated_at, deleted, sync_files_json FROM " +
          kVideos +
          " WHERE " + kLocalOnly +
          " AND (updated_at > ? OR (updated_at = ? AND lower(id) > ?)) AND NOT " +
          description_sql::chunkFrameStub() + " ORDER BY updated_at ASC, lower(id) ASC;",
      "syncChangedRows(composite)", [&](sqlite3_stmt* st) {
        sqlite3_bind_int64(st, 1, afterUpdatedAt);
        sqlite3_bind_int64(st, 2, afterUpdatedAt);
        sqliteBindText(st, 3, afterID);
      });
}

std::vector<CatalogStore::SyncRowState> CatalogStore::syncRowStates() const {
  SQLiteStatement select = db_->prepare("SELECT lower(id), updated_at, deleted FROM " + kVideos + " WHERE NOT " +
                                        description_sql::chunkFrameStub() + " ORDER BY lower(id) ASC;");
  std::vector<SyncRowState> rows;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    rows.push_back({sqliteColumnText(st, 0).value_or(""), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2) != 0});
  }
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "syncRowStates");
    select.finalize();
    throw error;
  }
  return rows;
}

std::int64_t CatalogStore::changeStamp() const {
  return nextStamp(*db_, "SELECT MAX(updated_at) FROM " + kVideos + ";", clock_, "changeStamp");
}

void CatalogStore::setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

std::int64_t CatalogStore::restampLocalChanges(std::int64_t afterUpdatedAt,
                                               const std::optional<std::string>& afterID,
                                               std::int64_t notAfterMillis, std::int64_t aboveMillis) {
  return restampInOrder(*db_,
                        "SELECT id FROM " + kVideos + " WHERE " + kLocalOnly +
                            " AND updated_at <= ? AND (updated_at > ? OR (updated_at = ? AND (? IS NULL OR lower(id) "
                            "> ?))) ORDER BY updated_at ASC, lower(id) ASC;",
                        "UPDATE " + kVideos + " SET updated_at = ? WHERE id = ?;", "restampLocalChanges",
                        afterUpdatedAt, afterID, notAfterMillis, aboveMillis);
}

std::optional<std::int64_t> CatalogStore::updatedAt(const Uuid& videoID) const {
  SQLiteStatement select = db_->prepare("SELECT updated_at FROM " + kVideos + " WHERE id = ? LIMIT 1;");
  sqliteBindText(select.get(), 1, videoID.toString());
  const int rc = select.step();
  if (rc == SQLITE_ROW) return sqlite3_column_int64(select.get(), 0);
  // The sync engine decides last-writer-wins from this answer: a failed read is no "absent".
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "updatedAt");
    select.finalize();
    throw error;
  }
  return std::nullopt;
}

// --- Remote apply.

void CatalogStore::upsertSynced(const VideoAsset& asset, std::int64_t updatedAtMillis,
                                const std::optional<std::string>& syncFilesJSON) {
  const std::string idText = asset.id().toString();
  const bool wasTombstone = isSoftDeleted(idText);
  if (wasTombstone) {
    const std::optional<std::int64_t> local = updatedAt(asset.id());
    if (local && *local >= updatedAtMillis) return;  // only a strictly newer clip resurrects
  }
  const VideoAsset::AIInsights& in = asset.insights;
  const std::string placeholder = remotePlaceholder(asset.id());
  prepareVectorIndex(asset);

  db_->transaction([&] {
    bool exists = false;
    {
      SQLiteStatement probe = db_->prepare("SELECT 1 FROM " + kVideos + " WHERE id = ? LIMIT 1;");
      sqliteBindText(probe.get(), 1, idText);
      const int rc = probe.step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        SQLiteError error = db_->makeError(rc, "upsertSynced");
        probe.finalize();
        throw error;
      }
      exists = rc == SQLITE_ROW;
    }
    const std::string tags = jsonText(in.tags);
    const std::string suggested = jsonText(in.suggestedFolderComponents.value_or(std::vector<std::string>{}));
    const std::string scenes = jsonText(in.scenes);
    std::optional<std::vector<std::uint8_t>> embedding, cloudEmbedding;
    if (!in.embedding.empty()) embedding = encodeEmbedding(in.embedding);
    if (!in.cloudEmbedding.empty()) cloudEmbedding = encodeEmbedding(in.cloudEmbedding);

    if (exists) {
      // The local path, previews, metadata and index time of a clip known here survive.
      std::string sql = "UPDATE " + kVideos +
                        " SET category = ?, summary = ?, tags_json = ?, raw_description = ?, "
                        "scenes_json = ?, catalog_relative_path = ?, suggested_components_json = ?, "
                        "folder_rationale = ?, updated_at = ?, sync_origin = 'remote'";
      if (embedding) sql += ", embedding_blob = ?";
      if (cloudEmbedding) sql += ", cloud_embedding_blob = ?";
      if (syncFilesJSON) sql += ", sync_files_json = ?";
      sql += " WHERE id = ?;";
      SQLiteStatement update = db_->prepare(sql);
      sqlite3_stmt* st = update.get();
      int i = 1;
      sqliteBindText(st, i++, toRaw(asset.category));
      sqliteBindText(st, i++, in.summary);
      sqliteBindText(st, i++, tags);
      sqliteBindText(st, i++, in.rawDescription.value_or(""));
      sqliteBindText(st, i++, scenes);
      sqliteBindText(st, i++, asset.catalogRelativePath.value_or(""));
      sqliteBindText(st, i++, suggested);
      sqliteBindOptionalText(st, i++, in.folderRationale);
      sqlite3_bind_int64(st, i++, updatedAtMillis);
      if (embedding) sqliteBindBlob(st, i++, embedding);
      if (cloudEmbedding) sqliteBindBlob(st, i++, cloudEmbedding);
      if (syncFilesJSON) sqliteBindText(st, i++, *syncFilesJSON);
      sqliteBindText(st, i, idText);
      db_->stepDone(update, "upsertSynced-update");
    } else {
      SQLiteStatement insert = db_->prepare(
          "INSERT INTO " + kVideos +
          " (id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
          "metadata_json, previews_json, suggested_components_json, folder_rationale, "
          "embedding_blob, last_indexed, raw_description, scenes_json, cloud_embedding_blob, "
          "chunk_frames_json, latitude, longitude, updated_at, deleted, sync_files_json, "
          "sync_origin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, "
          "'remote');");
      sqlite3_stmt* st = insert.get();
      sqliteBindText(st, 1, idText);
      sqliteBindText(st, 2, placeholder);
      sqliteBindText(st, 3, asset.relativePath);
      sqliteBindText(st, 4, asset.catalogRelativePath.value_or(""));
      sqliteBindText(st, 5, toRaw(asset.category));
      sqliteBindText(st, 6, in.summary);
      sqliteBindText(st, 7, tags);
      sqliteBindText(st, 8, jsonText(asset.metadata));
      sqliteBindText(st, 9, jsonText(in.previewImagePaths));
      sqliteBindText(st, 10, suggested);
      sqliteBindOptionalText(st, 11, in.folderRationale);
      sqliteBindBlob(st, 12, embedding);
      sqliteBindText(st, 13, timestampText(asset.lastIndexed));
      sqliteBindText(st, 14, in.rawDescription.value_or(""));
      sqliteBindText(st, 15, scenes);
      sqliteBindBlob(st, 16, cloudEmbedding);
      sqliteBindText(st, 17, jsonText(in.chunkFramePaths));
      if (asset.metadata.location) {
        sqlite3_bind_double(st, 18, asset.metadata.location->latitude);
        sqlite3_bind_double(st, 19, asset.metadata.location->longitude);
      } else {
        sqlite3_bind_null(st, 18);
        sqlite3_bind_null(st, 19);
      }
      sqlite3_bind_int64(st, 20, updatedAtMillis);
      sqliteBindText(st, 21, syncFilesJSON.value_or("{}"));
      db_->stepDone(insert, "upsertSynced-insert");
    }

    if (wasTombstone) {
      runWrite("UPDATE " + kVideos + " SET deleted = 0, file_path = ? WHERE id = ?;",
               "upsertSynced-resurrect", {placeholder, idText});
    }
    writeVectorRow(asset, idText);
    replaceSections(asset, asset.id());
  });
}

void CatalogStore::softDeleteAsset(const Uuid& videoID, std::int64_t updatedAtMillis,
                                   ChangeOrigin origin) {
  const std::string idText = videoID.toString();
  tombstone(idText, updatedAtMillis, origin);
  if (vectorIndex_) {
    try {
      vectorIndex_->remove(idText);
    } catch (const CatalogError&) {
    }
  }
  try {
    runWrite("DELETE FROM video_sections WHERE video_id = ?;", "section delete", {idText});
  } catch (const CatalogError&) {
  }
  deleteTasks(videoID);
}

// --- File references, previews and cloud ids.

SyncFileRefs CatalogStore::syncFileRefs(const Uuid& videoID) const {
  return SyncFileRefs::decode(syncFilesJSON(videoID.toString()));
}

void CatalogStore::updateSyncFiles(const Uuid& videoID, const std::string& json) {
  SQLiteStatement update =
      db_->prepare("UPDATE " + kVideos +
                   " SET sync_files_json = ?, updated_at = ?, sync_origin = 'local' WHERE id = ?;");
  sqliteBindText(update.get(), 1, json);
  sqlite3_bind_int64(update.get(), 2, changeStamp());
  sqliteBindText(update.get(), 3, videoID.toString());
  update.step();
}

void CatalogStore::updatePreviews(const Uuid& videoID, const std::vector<std::string>& previews) {
  const std::string text = jsonText(previews);
  SQLiteStatement update = db_->prepare("UPDATE " + kVideos + " SET previews_json = ? WHERE id = ?;");
  sqliteBindText(update.get(), 1, text);
  sqliteBindText(update.get(), 2, videoID.toString());
  update.step();
}

std::vector<CatalogStore::PreviewAndSyncFiles> CatalogStore::allPreviewAndSyncFiles() const {
  SQLiteStatement select = db_->prepare("SELECT id, previews_json, sync_files_json FROM " + kVideos +
                                        " WHERE deleted = 0;");
  std::vector<PreviewAndSyncFiles> out;
  while (select.step() == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    std::optional<std::string> idText = sqliteColumnText(st, 0);
    if (!idText) continue;
    std::optional<Uuid> id = Uuid::fromString(*idText);
    if (!id) continue;
    std::vector<std::string> previews;
    if (auto text = sqliteColumnText(st, 1)) {
      try {
        previews = json::Codec<std::vector<std::string>>::read(json::parse(*text));
      } catch (const json::JsonError&) {
        previews.clear();
      }
    }
    out.push_back({*id, std::move(previews), sqliteColumnText(st, 2).value_or("{}")});
  }
  return out;
}

void CatalogStore::setPhotoCloudId(const std::string& cloudID, const std::string& videoID) {
  runWrite("INSERT INTO photo_cloud_ids (video_id, cloud_id) VALUES (?, ?) ON CONFLICT(video_id) DO "
           "UPDATE SET cloud_id = excluded.cloud_id;",
           "setPhotoCloudId", {videoID, cloudID});
}

std::optional<std::string> CatalogStore::cloudID(const std::string& videoID) const {
  SQLiteStatement select = db_->prepare("SELECT cloud_id FROM photo_cloud_ids WHERE video_id = ? LIMIT 1;");
  sqliteBindText(select.get(), 1, videoID);
  if (select.step() != SQLITE_ROW) return std::nullopt;
  return sqliteColumnText(select.get(), 0);
}

// --- Shared memory blocks.

std::vector<CatalogStore::MemoryBlockSyncRow> CatalogStore::memoryBlockSyncRows(
    std::int64_t afterMillis, const std::optional<std::string>& afterLabel) const {
  SQLiteStatement select = db_->prepare(
      "SELECT label, content, version, updated_at_ms, deleted FROM memory_blocks WHERE thread_id "
      "= '' AND origin = 'local' AND (updated_at_ms > ? OR (updated_at_ms = ? AND label > ?)) "
      "ORDER BY updated_at_ms ASC, label ASC;");
  sqlite3_bind_int64(select.get(), 1, afterMillis);
  sqlite3_bind_int64(select.get(), 2, afterMillis);
  sqliteBindText(select.get(), 3, afterLabel.value_or(""));
  std::vector<MemoryBlockSyncRow> rows;
  while (select.step() == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    rows.push_back({sqliteColumnText(st, 0).value_or(""), sqliteColumnText(st, 1).value_or(""),
                    sqlite3_column_int(st, 2), sqlite3_column_int64(st, 3),
                    sqlite3_column_int64(st, 4) != 0});
  }
  return rows;
}

std::int64_t CatalogStore::memoryBlockChangeStamp() const {
  return nextStamp(*db_, "SELECT MAX(updated_at_ms) FROM memory_blocks;", clock_, "memoryBlockChangeStamp");
}

std::int64_t CatalogStore::restampLocalMemoryBlocks(std::int64_t afterMillis,
                                                    const std::optional<std::string>& afterLabel,
                                                    std::int64_t notAfterMillis, std::int64_t aboveMillis) {
  return restampInOrder(
      *db_,
      "SELECT label FROM memory_blocks WHERE thread_id = '' AND origin = 'local' AND updated_at_ms <= ? "
      "AND (updated_at_ms > ? OR (updated_at_ms = ? AND (? IS NULL OR label > ?))) "
      "ORDER BY updated_at_ms ASC, label ASC;",
      "UPDATE memory_blocks SET updated_at_ms = ? WHERE thread_id = '' AND label = ?;", "restampLocalMemoryBlocks",
      afterMillis, afterLabel, notAfterMillis, aboveMillis);
}

std::optional<std::int64_t> CatalogStore::memoryBlockUpdatedAt(const std::string& label) const {
  SQLiteStatement select = db_->prepare(
      "SELECT updated_at_ms FROM memory_blocks WHERE thread_id = '' AND label = ? LIMIT 1;");
  sqliteBindText(select.get(), 1, label);
  const int rc = select.step();
  if (rc == SQLITE_ROW) return sqlite3_column_int64(select.get(), 0);
  // Last-writer-wins is decided on this answer: a failed read is no "absent".
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "memoryBlockUpdatedAt");
    select.finalize();
    throw error;
  }
  return std::nullopt;
}

void CatalogStore::applyRemoteMemoryBlock(const std::string& label, const std::string& content,
                                          int version, std::int64_t updatedAtMillis) {
  SQLiteStatement upsert = db_->prepare(
      "INSERT INTO memory_blocks (thread_id, label, content, version, updated_at_ms, origin, "
      "deleted) VALUES ('', ?, ?, ?, ?, 'remote', 0) ON CONFLICT(thread_id, label) DO UPDATE SET "
      "content = excluded.content, version = excluded.version, updated_at_ms = "
      "excluded.updated_at_ms, origin = 'remote', deleted = 0;");
  sqliteBindText(upsert.get(), 1, label);
  sqliteBindText(upsert.get(), 2, content);
  sqlite3_bind_int(upsert.get(), 3, version);
  sqlite3_bind_int64(upsert.get(), 4, updatedAtMillis);
  db_->stepDone(upsert, "memory-block-sync-apply");
}

void CatalogStore::applyRemoteMemoryBlockDelete(const std::string& label, std::int64_t updatedAtMillis) {
  SQLiteStatement upsert = db_->prepare(
      "INSERT INTO memory_blocks (thread_id, label, content, version, updated_at_ms, origin, "
      "deleted) VALUES ('', ?, '', 1, ?, 'remote', 1) ON CONFLICT(thread_id, label) DO UPDATE SET "
      "content = '', updated_at_ms = excluded.updated_at_ms, origin = 'remote', deleted = 1;");
  sqliteBindText(upsert.get(), 1, label);
  sqlite3_bind_int64(upsert.get(), 2, updatedAtMillis);
  db_->stepDone(upsert, "memory-block-sync-delete");
}

}  // namespace vantorel::catalogkit
