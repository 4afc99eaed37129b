// Clip rows: the upsert with its decision rules, the embedding refresh, the tombstone, and the
// reads by path, id, words and of every live clip.

#include <sqlite3.h>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/embedding_blob.h"
#include "catalogkit/store/scenes_json.h"
#include "platform/foundation/json.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

// Stores clips in one SQLite table and reads them back as assets. upsert looks up the live row at
// the asset's path and then does one of three things: nothing, a refresh through
// updateEmbeddingsOnly, or a write of the whole row. Both writing paths ready the vector index
// before their transaction opens, then update the clip row, the index row and the sections inside
// it. Deletion is soft: tombstone marks the row and gives up its path, and the asset reads filter
// on deleted = 0. Those reads use column lists of one shared shape and end in assetFromRow, which
// addresses columns by number, so lists and reader must change together.
const std::string kVideos(CatalogStore::kVideosTableName);

// The literal 0 fills deleted, so parameter numbers and column positions part there:
// sync_files_json is column 22 but parameter 21. sync_origin is not listed, so an inserted row
// takes that column's default, whereas updateEmbeddingsOnly sets it explicitly.
const char* const kInsertColumns =
    "(id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
    "metadata_json, previews_json, suggested_components_json, folder_rationale, embedding_blob, "
    "last_indexed, raw_description, scenes_json, cloud_embedding_blob, chunk_frames_json, "
    "latitude, longitude, updated_at, deleted, sync_files_json)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?);";

std::string selectAll() { return "SELECT " + std::string(CatalogStore::kSelectColumns) + " FROM " + kVideos; }

// The narrow list reads keep the one row reader by putting constants where columns are skipped.
std::string selectForSearch() {
  // Both embedding blobs stay real here, at positions 11 and 15. Raw description, scenes and chunk
  // frames (13, 14 and 16) are constants that assetFromRow reads as absent.
  return "SELECT id, file_path, relative_path, catalog_relative_path, category, summary, "
         "tags_json, metadata_json, previews_json, suggested_components_json, folder_rationale, "
         "embedding_blob, last_indexed, NULL, '[]', cloud_embedding_blob, '{}' FROM " +
         kVideos;
}

std::string selectLightweight() {
  // Drops both embedding blobs as well. An asset read this way must not go back into upsert: its
  // absent raw description, scenes and vectors would be taken as the clip's content and written
  // over the stored ones.
  return "SELECT id, file_path, relative_path, catalog_relative_path, category, summary, "
         "tags_json, metadata_json, previews_json, suggested_components_json, folder_rationale, "
         "NULL, last_indexed, NULL, '[]', NULL, '{}' FROM " +
         kVideos;
}

bool isDescribed(const std::string& summary) {
  // A summary of blanks and newlines counts as undescribed, so such a clip cannot replace a
  // described one in upsert.
  return !text::trimWhitespaceAndNewlines(summary).empty();
}

// Everything the row needs, encoded before anything is written.
struct EncodedClip {
  std::string metadataJson, tagsJson, previewsJson, suggestedJson, scenesJson, chunkFramesJson;
  // Left unset for an empty vector, which keeps "no vector" apart from a blob of zero length.
  std::optional<std::vector<std::uint8_t>> embedding, cloudEmbedding;
  std::string lastIndexed;
};

EncodedClip encode(const VideoAsset& asset) {
  const VideoAsset::AIInsights& in = asset.insights;
  EncodedClip e;
  e.metadataJson = CatalogStore::jsonText(asset.metadata);
  e.tagsJson = CatalogStore::jsonText(in.tags);
  e.previewsJson = CatalogStore::jsonText(in.previewImagePaths);
  // No suggestion and an empty list are both stored as []. assetFromRow turns [] back into an
  // unset value, so the two are not told apart after a round trip.
  e.suggestedJson = CatalogStore::jsonText(in.suggestedFolderComponents.value_or(std::vector<std::string>{}));
  e.scenesJson = CatalogStore::jsonText(in.scenes);
  e.chunkFramesJson = CatalogStore::jsonText(in.chunkFramePaths);
  if (!in.embedding.empty()) e.embedding = CatalogStore::encodeEmbedding(in.embedding);
  if (!in.cloudEmbedding.empty()) e.cloudEmbedding = CatalogStore::encodeEmbedding(in.cloudEmbedding);
  e.lastIndexed = CatalogStore::timestampText(asset.lastIndexed);
  return e;
}

// Whether the asset carries a content-tree placement, which the embeddings refresh writes.
bool isPlaced(const VideoAsset& asset) {
  const std::optional<std::vector<std::string>>& components = asset.insights.suggestedFolderComponents;
  // Either half is enough, and the refresh then writes all three placement columns. With
  // components {"Trips", "Rome"} and no catalog path, the stored path becomes the empty string.
  return (components && !components->empty()) ||
         (asset.catalogRelativePath && !asset.catalogRelativePath->empty());
}

// True when the stored row already holds everything of the asset that the embeddings refresh
// leaves alone, so that the refresh alone stores the asset. Compared in the row's own encoding.
bool rowHoldsContentOf(const VideoAsset& stored, const VideoAsset& asset, const EncodedClip& encoded) {
  // Path, category, index time and vectors are left out on purpose: the row was found by its path,
  // and the refresh writes the others. A new content column has to be compared here too, or a
  // change in it alone would take the refresh and be lost.
  const VideoAsset::AIInsights& was = stored.insights;
  const VideoAsset::AIInsights& in = asset.insights;
  if (stored.relativePath != asset.relativePath || was.summary != in.summary ||
      was.rawDescription.value_or("") != in.rawDescription.value_or("")) {
    return false;
  }
  // The stored values have been through the encoding once already, so comparing texts keeps a
  // detail that the encoding drops from looking like a change. Damaged scenes read as none, so an
  // asset that brings scenes differs from such a row and gets the full write.
  if (CatalogStore::jsonText(was.tags) != encoded.tagsJson ||
      CatalogStore::jsonText(was.previewImagePaths) != encoded.previewsJson ||
      CatalogStore::jsonText(was.chunkFramePaths) != encoded.chunkFramesJson ||
      CatalogStore::jsonText(stored.metadata) != encoded.metadataJson ||
      CatalogStore::jsonText(was.scenes) != encoded.scenesJson) {
    return false;
  }
  if (isPlaced(asset)) return true;  // the refresh writes the placement
  // With no placement in the asset, the refresh would leave the old one standing. A stored path
  // "Trips/Rome" against an unset one compares "Trips/Rome" with "", gives false, and the full
  // write then clears it. An unset rationale and an empty one count as different.
  return stored.catalogRelativePath.value_or("") == asset.catalogRelativePath.value_or("") &&
         CatalogStore::jsonText(was.suggestedFolderComponents.value_or(std::vector<std::string>{})) ==
             encoded.suggestedJson &&
         was.folderRationale == in.folderRationale;
}

void throwStepError(const SQLiteDatabase& db, SQLiteStatement& statement, int rc,
                    std::string_view label) {
  // The error is built while the failed statement still exists, because later SQLite calls,
  // finalizing included, can replace the connection's error message. This function does not return
  // normally, so callers need no fallback value after it.
  SQLiteError error = db.makeError(rc, label);
  statement.finalize();
  throw error;
}

}  // namespace

// --- Formats.

std::string CatalogStore::timestampText(TimePoint time) { return dates::catalogTimestamp(time); }

std::optional<TimePoint> CatalogStore::parseTimestamp(std::string_view text) {
  return dates::parseCatalogTimestamp(text);
}

// The jsonText overloads serve both the stored columns and the comparison in rowHoldsContentOf. A
// changed output format makes rows in the old format still compare by value, since they are parsed
// and encoded again first.
std::string CatalogStore::jsonText(const std::vector<std::string>& list) {
  return json::dump(json::Codec<std::vector<std::string>>::write(list));
}

std::string CatalogStore::jsonText(const std::vector<VideoAsset::AIInsights::SceneSegment>& scenes) {
  return writeScenesJson(scenes);
}

std::string CatalogStore::jsonText(const VideoAsset::MediaMetadata& metadata) {
  // The date form must match the one assetFromRow passes when it parses this column.
  return json::dump(metadata.toJson(JsonDates::iso8601));
}

std::string CatalogStore::jsonText(const std::map<std::string, std::vector<std::string>>& map) {
  return json::dump(json::Codec<std::map<std::string, std::vector<std::string>>>::write(map));
}

// Gives the form in which file_path is stored and looked up. Text that is no file URL passes
// through unchanged, so urlOfFilePath can hand the same text back.
std::string CatalogStore::filePathOfUrl(const std::string& url) {
  if (std::optional<std::filesystem::path> path = pathFromFileUrl(url)) return path->string();
  return url;
}

std::string CatalogStore::urlOfFilePath(const std::string& path) {
  // Only a real absolute path becomes a file URL; a placeholder must survive a round trip.
  if (!path.empty() && path.front() == '/') return fileUrlFromPath(path);
  return path;
}

// --- Writes.

void CatalogStore::upsert(const VideoAsset& asset) {
  // The look-up sees live rows only and runs before the transaction, so it can steer the choice of
  // path but not guarantee it. An exception from it ends the upsert before anything is written.
  const bool described = isDescribed(asset.insights.summary);
  const std::string path = filePathOfUrl(asset.url);
  const std::optional<VideoAsset> stored = assetForFilePath(path);

  Uuid chosen = asset.id();
  std::optional<EncodedClip> encoded;
  if (described) {
    // The same id is required because the refresh updates by asset id. If another id holds the
    // path, the full write has to retire that row first.
    if (stored && stored->id() == asset.id() && isDescribed(stored->insights.summary)) {
      // Described before. A write that brings nothing new beyond vectors, time, category and
      // placement only refreshes those; new content of a later stage (a formatted description,
      // new scenes, chunk frames, backfilled previews) takes the full write below.
      encoded = encode(asset);
      if (rowHoldsContentOf(*stored, asset, *encoded)) {
        // The refresh opens a transaction of its own, so it is called and left before the one
        // below begins.
        updateEmbeddingsOnly(asset);
        return;
      }
    }
  } else {
    // An undescribed clip never overwrites a described one at the same path.
    if (stored && isDescribed(stored->insights.summary)) return;
    if (stored) chosen = stored->id();  // the row keeps its identity
  }
  // The check below uses the chosen id, not the asset's: an undescribed clip may have taken over
  // the id of the row at its path.
  const std::string chosenText = chosen.toString();
  // A local write never brings a soft-deleted clip back (only sync does).
  if (isSoftDeleted(chosenText)) return;

  // Still unset unless the refresh was considered above, so the asset is not encoded twice.
  if (!encoded) encoded = encode(asset);
  prepareVectorIndex(asset);

  db_->transaction([&] {
    // A row that takes the path over from another id starts without sync references; the other row
    // keeps its own in its tombstone.
    std::string syncText = "{}";
    if (described) {
      // Decides the fate of whatever row holds the path now; another connection may have
      // changed it since the look-up above.
      SQLiteStatement select = db_->prepare("SELECT id, sync_files_json FROM " + kVideos +
                                            " WHERE file_path = ? AND deleted = 0 LIMIT 1;");
      sqliteBindText(select.get(), 1, path);
      const int rc = select.step();
      if (rc == SQLITE_ROW) {
        const std::optional<std::string> foundId = sqliteColumnText(select.get(), 0);
        const std::optional<std::string> foundSync = sqliteColumnText(select.get(), 1);
        // Both texts were copied out above, so the statement can end here. This closes the read
        // before the same table is changed below.
        select.finalize();
        if (foundId && *foundId != chosenText) {
          tombstone(*foundId, changeStamp());
        } else if (foundId) {
          // The references must be taken before the delete, since the insert builds a completely
          // new row and would otherwise reset them to {}.
          syncText = foundSync.value_or("{}");
          SQLiteStatement remove = db_->prepare("DELETE FROM " + kVideos + " WHERE id = ?;");
          sqliteBindText(remove.get(), 1, chosenText);
          db_->stepDone(remove, "upsert-delete-existing");
        }
      } else if (rc != SQLITE_DONE) {
        // A busy or damaged read is no "no row": the old row would lose its sync references.
        throwStepError(*db_, select, rc, "upsert");
      }
    } else {
      // INSERT OR REPLACE removes the old row as it writes, so its references are read beforehand.
      syncText = syncFilesJSON(chosenText);
    }

    // The described path has already cleared the row at its path, so a plain INSERT reports a
    // remaining key conflict as an error. The undescribed path relies on OR REPLACE to overwrite
    // the row whose id it adopted.
    SQLiteStatement insert = db_->prepare(
        std::string(described ? "INSERT INTO " : "INSERT OR REPLACE INTO ") + kVideos + "\n" +
        kInsertColumns);
    sqlite3_stmt* st = insert.get();
    const VideoAsset::AIInsights& in = asset.insights;
    sqliteBindText(st, 1, chosenText);
    sqliteBindText(st, 2, path);
    sqliteBindText(st, 3, asset.relativePath);
    sqliteBindText(st, 4, asset.catalogRelativePath.value_or(""));
    sqliteBindText(st, 5, toRaw(asset.category));
    sqliteBindText(st, 6, in.summary);
    sqliteBindText(st, 7, encoded->tagsJson);
    sqliteBindText(st, 8, encoded->metadataJson);
    sqliteBindText(st, 9, encoded->previewsJson);
    sqliteBindText(st, 10, encoded->suggestedJson);
    // Bound as optional, so a missing rationale stays distinct from an empty one. The catalog path
    // and raw description instead store "" when unset, and assetFromRow reads "" back as unset.
    sqliteBindOptionalText(st, 11, in.folderRationale);
    sqliteBindBlob(st, 12, encoded->embedding);
    sqliteBindText(st, 13, encoded->lastIndexed);
    sqliteBindText(st, 14, in.rawDescription.value_or(""));
    sqliteBindText(st, 15, encoded->scenesJson);
    sqliteBindBlob(st, 16, encoded->cloudEmbedding);
    sqliteBindText(st, 17, encoded->chunkFramesJson);
    // The coordinates are written as a pair: both numbers or both NULL, so an unknown place cannot
    // pass for latitude 0, longitude 0.
    if (asset.metadata.location) {
      sqlite3_bind_double(st, 18, asset.metadata.location->latitude);
      sqlite3_bind_double(st, 19, asset.metadata.location->longitude);
    } else {
      sqlite3_bind_null(st, 18);
      sqlite3_bind_null(st, 19);
    }
    sqlite3_bind_int64(st, 20, changeStamp());
    sqliteBindText(st, 21, syncText);
    db_->stepDone(insert, "upsert");

    // Index row and sections go under the chosen id. If undescribed asset N lands on a path held
    // by undescribed row S, everything is stored under S, and N's own id would match no clip.
    writeVectorRow(asset, chosenText);
    replaceSections(asset, chosen);
  });
}

void CatalogStore::prepareVectorIndex(const VideoAsset& asset) {
  const std::vector<float>& embedding = asset.insights.embedding;
  // The same guard stands in writeVectorRow, so an index is readied exactly when a row will be
  // written to it. The dimension comes from the vector itself: 512 floats ask for an index of 512.
  if (embedding.empty() || !vectorIndex_) return;
  vectorIndex_->ensureReady(static_cast<int>(embedding.size()));
}

void CatalogStore::writeVectorRow(const VideoAsset& asset, const std::string& idText) {
  const std::vector<float>& embedding = asset.insights.embedding;
  if (embedding.empty() || !vectorIndex_) return;
  vectorIndex_->upsert(idText, embedding);
}

// Expects a live row with the asset's id, which upsert has checked. An UPDATE that matches no row
// is no error in SQLite, so a wrong id would change nothing in the table without a sign.
void CatalogStore::updateEmbeddingsOnly(const VideoAsset& asset) {
  const VideoAsset::AIInsights& in = asset.insights;
  std::optional<std::vector<std::uint8_t>> embedding, cloudEmbedding;
  if (!in.embedding.empty()) embedding = encodeEmbedding(in.embedding);
  if (!in.cloudEmbedding.empty()) cloudEmbedding = encodeEmbedding(in.cloudEmbedding);
  const std::string lastIndexed = timestampText(asset.lastIndexed);
  const bool placed = isPlaced(asset);
  const std::string suggestedJson =
      placed ? jsonText(in.suggestedFolderComponents.value_or(std::vector<std::string>{}))
             : std::string();
  const std::string idText = asset.id().toString();
  prepareVectorIndex(asset);

  db_->transaction([&] {
    std::string sql = "UPDATE " + kVideos +
                      " SET embedding_blob = ?, cloud_embedding_blob = ?, last_indexed = ?, "
                      "updated_at = ?, sync_origin = 'local', category = ?";
    // The three extra columns must stay in the order in which they are bound below. The running
    // index absorbs them: the id is parameter 6 without a placement and 9 with one.
    if (placed) sql += ", catalog_relative_path = ?, suggested_components_json = ?, folder_rationale = ?";
    sql += " WHERE id = ?;";
    SQLiteStatement update = db_->prepare(sql);
    sqlite3_stmt* st = update.get();
    int index = 1;
    sqliteBindBlob(st, index++, embedding);
    sqliteBindBlob(st, index++, cloudEmbedding);
    sqliteBindText(st, index++, lastIndexed);
    sqlite3_bind_int64(st, index++, changeStamp());
    sqliteBindText(st, index++, toRaw(asset.category));
    if (placed) {
      sqliteBindText(st, index++, asset.catalogRelativePath.value_or(""));
      sqliteBindText(st, index++, suggestedJson);
      sqliteBindOptionalText(st, index++, in.folderRationale);
    }
    sqliteBindText(st, index, idText);
    db_->stepDone(update, "updateEmbeddingsOnly");

    writeVectorRow(asset, idText);
    updateSectionEmbeddings(asset);
  });
}

void CatalogStore::tombstone(const std::string& idText, std::int64_t updatedAtMillis,
                             ChangeOrigin origin) {
  // The row itself stays, so isSoftDeleted can still find it and stop a later local write. The
  // condition deleted = 0 makes a second call a no-op that keeps the first deletion's time and
  // origin.
  SQLiteStatement update = db_->prepare(
      "UPDATE " + kVideos +
      " SET deleted = 1, updated_at = ?, sync_origin = ?, file_path = 'deleted://' || id WHERE id "
      "= ? AND deleted = 0;");
  sqlite3_bind_int64(update.get(), 1, updatedAtMillis);
  sqliteBindText(update.get(), 2, origin == ChangeOrigin::local ? "local" : "remote");
  sqliteBindText(update.get(), 3, idText);
  db_->stepDone(update, "tombstone");
}

bool CatalogStore::isSoftDeleted(const std::string& idText) const {
  SQLiteStatement select = db_->prepare("SELECT deleted FROM " + kVideos + " WHERE id = ? LIMIT 1;");
  sqliteBindText(select.get(), 1, idText);
  const int rc = select.step();
  // No filter on deleted here, unlike the asset reads, because a tombstone is what is being looked
  // for. An id without a row gives false and may be inserted.
  if (rc == SQLITE_ROW) return sqlite3_column_int64(select.get(), 0) != 0;
  // Only a finished statement means "no such row"; answering false for a busy or damaged read
  // would let a write bring a deleted clip back.
  if (rc != SQLITE_DONE) throwStepError(*db_, select, rc, "isSoftDeleted");
  return false;
}

std::string CatalogStore::syncFilesJSON(const std::string& idText) const {
  SQLiteStatement select =
      db_->prepare("SELECT sync_files_json FROM " + kVideos + " WHERE id = ? LIMIT 1;");
  sqliteBindText(select.get(), 1, idText);
  const int rc = select.step();
  // A NULL column and a missing row both give {}, so the caller can bind the result without a
  // check.
  if (rc == SQLITE_ROW) return sqliteColumnText(select.get(), 0).value_or("{}");
  // A read that cannot finish must not pass for "no references": the replaced row would
  // lose them.
  if (rc != SQLITE_DONE) throwStepError(*db_, select, rc, "syncFilesJSON");
  return "{}";
}

// --- Reads.

std::optional<VideoAsset> CatalogStore::readOneAsset(const std::string& sql, std::string_view label,
                                                     const std::string& bindText) const {
  SQLiteStatement select = db_->prepare(sql);
  sqliteBindText(select.get(), 1, bindText);
  const int rc = select.step();
  // An empty result has two causes: no row matched, or assetFromRow rejected the row for a NULL in
  // a required column.
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throwStepError(*db_, select, rc, label);
  return assetFromRow(select.get());
}

std::vector<VideoAsset> CatalogStore::readAssets(const std::string& sql, std::string_view label,
                                                 const std::string* bindText) const {
  SQLiteStatement select = db_->prepare(sql);
  // One text fills two parameters, as the two LIKE tests in search need. SQL passed with a text
  // must therefore have two placeholders, and SQL passed without one must have none.
  if (bindText) {
    sqliteBindText(select.get(), 1, *bindText);
    sqliteBindText(select.get(), 2, *bindText);
  }
  std::vector<VideoAsset> assets;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    // A row with a required NULL is skipped, but broken JSON in a strict column throws out of the
    // loop and ends the whole list.
    if (std::optional<VideoAsset> asset = assetFromRow(select.get())) {
      assets.push_back(std::move(*asset));
    }
  }
  // The loop also stops on an error, and throwing here keeps a partial list from passing for the
  // complete one.
  if (rc != SQLITE_DONE) throwStepError(*db_, select, rc, label);
  return assets;
}

std::optional<VideoAsset> CatalogStore::assetForFilePath(const std::string& path) const {
  return readOneAsset(selectAll() + " WHERE file_path = ? AND deleted = 0 LIMIT 1;",
                      "asset(forFilePath)", path);
}

std::optional<VideoAsset> CatalogStore::asset(const Uuid& id) const {
  return readOneAsset(selectAll() + " WHERE id = ? AND deleted = 0 LIMIT 1;", "asset(id)",
                      id.toString());
}

std::vector<VideoAsset> CatalogStore::allAssets() const {
  return readAssets(selectAll() + " WHERE deleted = 0;", "allAssets");
}

std::vector<VideoAsset> CatalogStore::allAssetsForSearch() const {
  // A chunk-frame stub has nothing to find yet.
  return readAssets(selectForSearch() + " WHERE deleted = 0 AND NOT " + description_sql::chunkFrameStub() + ";",
                    "allAssetsForSearch");
}

std::vector<VideoAsset> CatalogStore::lightweightAssets(std::span<const Uuid> ids) const {
  // The result follows the table, not the order of ids. Unknown and deleted ids are missing from
  // it, and a repeated id does not repeat its clip, so callers must match by id and not by
  // position.
  if (ids.empty()) return {};
  // One bound JSON array instead of a statement per id or an IN list of N placeholders.
  std::string list = "[";
  for (const Uuid& id : ids) {
    if (list.size() > 1) list += ',';
    // A UUID's text holds just hex digits and hyphens, so it needs no JSON escaping.
    list += '"' + id.toString() + '"';
  }
  list += ']';
  SQLiteStatement select =
      db_->prepare(selectLightweight() + " WHERE deleted = 0 AND id IN (SELECT value FROM json_each(?));");
  sqliteBindText(select.get(), 1, list);
  std::vector<VideoAsset> assets;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    if (std::optional<VideoAsset> asset = assetFromRow(select.get())) assets.push_back(std::move(*asset));
  }
  if (rc != SQLITE_DONE) throwStepError(*db_, select, rc, "lightweightAssets");
  return assets;
}

// Chunk-frame stubs are included here, unlike in allAssetsForSearch.
std::vector<VideoAsset> CatalogStore::allAssetsLightweight() const {
  return readAssets(selectLightweight() + " WHERE deleted = 0;", "allAssetsLightweight");
}

std::vector<VideoAsset> CatalogStore::search(const std::string& text) const {
  // The escape character itself is escaped first, so a backslash in the text also matches only
  // itself (and a trailing one cannot swallow the closing wildcard).
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  // The text "50%_a" becomes the pattern "%50\%\_a%". An empty text becomes "%%", which matches
  // any live row whose summary or tags are not NULL.
  const std::string pattern = "%" + escaped + "%";
  return readAssets(selectAll() +
                        " WHERE deleted = 0 AND (summary LIKE ? ESCAPE '\\' OR tags_json LIKE ? "
                        "ESCAPE '\\');",
                    "search", &pattern);
}

std::set<Uuid> CatalogStore::deletedAssets() const {
  SQLiteStatement select = db_->prepare("SELECT id FROM " + kVideos + " WHERE deleted = 1;");
  std::set<Uuid> ids;
  while (select.step() == SQLITE_ROW) {
    const std::optional<std::string> text = sqliteColumnText(select.get(), 0);
    if (!text) continue;
    if (std::optional<Uuid> id = Uuid::fromString(*text)) ids.insert(*id);
  }
  return ids;
}

std::optional<VideoAsset> CatalogStore::assetFromRow(sqlite3_stmt* st) const {
  // These columns must have a value. The others may be NULL: catalog path, rationale, both
  // vectors, raw description, scenes and chunk frames, which is what lets the narrow selects put
  // NULL in some of them.
  for (int column : {0, 1, 2, 4, 5, 6, 7, 8, 9, 12}) {
    if (sqlite3_column_type(st, column) == SQLITE_NULL) return std::nullopt;
  }
  auto textAt = [st](int column) { return sqliteColumnText(st, column).value_or(""); };

  // Broken JSON in these columns fails the whole read.
  VideoAsset::MediaMetadata metadata =
      VideoAsset::MediaMetadata::fromJson(json::parse(textAt(7)), JsonDates::iso8601);
  using Strings = std::vector<std::string>;
  Strings tags = json::Codec<Strings>::read(json::parse(textAt(6)));
  Strings previews = json::Codec<Strings>::read(json::parse(textAt(8)));
  Strings suggested = json::Codec<Strings>::read(json::parse(textAt(9)));

  VideoAsset::AIInsights insights;
  insights.embedding = unpackEmbedding(sqliteColumnData(st, 11));
  insights.cloudEmbedding = unpackEmbedding(sqliteColumnData(st, 15));
  insights.folderRationale = sqliteColumnText(st, 10);
  std::optional<std::string> rawDescription = sqliteColumnText(st, 13);
  if (rawDescription && !rawDescription->empty()) insights.rawDescription = std::move(rawDescription);

  // Scenes and chunk frames are forgiving: a damaged text reads as none.
  try {
    insights.scenes = readScenesJson(sqliteColumnText(st, 14).value_or("[]"));
  } catch (const json::JsonError&) {
    insights.scenes.clear();
  }
  try {
    const json::Value frames = json::parse(sqliteColumnText(st, 16).value_or("{}"));
    insights.chunkFramePaths = json::Codec<std::map<std::string, Strings>>::read(frames);
  } catch (const json::JsonError&) {
    insights.chunkFramePaths.clear();
  }
  insights.summary = textAt(5);
  insights.tags = std::move(tags);
  insights.previewImagePaths = std::move(previews);
  // Together with encode this makes [] mean "no suggestion", so isPlaced does not take an empty
  // list for a placement.
  if (!suggested.empty()) insights.suggestedFolderComponents = std::move(suggested);

  // An unreadable time becomes the present moment, so such a clip looks freshly indexed on each
  // read.
  const TimePoint lastIndexed =
      parseTimestamp(textAt(12)).value_or(std::chrono::time_point_cast<TimePoint::duration>(
          std::chrono::system_clock::now()));
  // A row whose id is no UUID reads with a fresh one each time.
  const Uuid id = Uuid::fromString(textAt(0)).value_or(Uuid::random());
  std::optional<std::string> catalogPath = sqliteColumnText(st, 3);
  if (catalogPath && catalogPath->empty()) catalogPath.reset();
  // Category text that categoryFromRaw does not recognise falls back to misc and does not reject
  // the row.
  const VideoAsset::Category category =
      categoryFromRaw(textAt(4)).value_or(VideoAsset::Category::misc);

  return VideoAsset(id, urlOfFilePath(textAt(1)), textAt(2), std::move(catalogPath),
                    std::move(metadata), std::move(insights), category, lastIndexed);
}

}  // namespace vantorel::catalogkit
