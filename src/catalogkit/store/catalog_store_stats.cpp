// Read-only summaries of the live catalog, computed in SQL.

#include <sqlite3.h>

#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/json.h"

namespace vantorel::catalogkit {

namespace {
const std::string kVideos(CatalogStore::kVideosTableName);
}  // namespace

// Over the clips the library lists: a chunk-frame stub is no clip yet.
CatalogStore::CatalogOverviewStats CatalogStore::overviewStats() const {
  const std::string listed = "deleted = 0 AND NOT " + description_sql::chunkFrameStub();
  CatalogOverviewStats stats;
  {
    SQLiteStatement select =
        db_->prepare("SELECT category, COUNT(*) FROM " + kVideos + " WHERE " + listed + " GROUP BY category;");
    while (select.step() == SQLITE_ROW) {
      const std::string category = sqliteColumnText(select.get(), 0).value_or("Miscellaneous");
      const std::int64_t count = sqlite3_column_int64(select.get(), 1);
      stats.countsByCategory[category] += count;
      stats.totalClips += count;
    }
  }

  std::optional<SQLiteStatement> durations;
  try {
    // A text that is not JSON reads as no duration: json_extract would otherwise fail the
    // whole query, and with it the durations of every other clip.
    const std::string duration =
        "json_extract(CASE WHEN json_valid(metadata_json) THEN metadata_json END, '$.duration')";
    durations = db_->prepare("SELECT MIN(CAST(" + duration + " AS REAL)), MAX(CAST(" + duration +
                             " AS REAL)) FROM " + kVideos + " WHERE " + listed + " AND " + duration +
                             " IS NOT NULL;");
  } catch (const CatalogError&) {
    durations.reset();  // no JSON functions: computed from the texts below
  }
  if (durations) {
    if (durations->step() == SQLITE_ROW && sqlite3_column_type(durations->get(), 0) != SQLITE_NULL) {
      stats.minDuration = sqlite3_column_double(durations->get(), 0);
      stats.maxDuration = sqlite3_column_double(durations->get(), 1);
    }
  } else {
    SQLiteStatement select = db_->prepare("SELECT metadata_json FROM " + kVideos + " WHERE " + listed + ";");
    while (select.step() == SQLITE_ROW) {
      const std::optional<std::string> text = sqliteColumnText(select.get(), 0);
      if (!text) continue;
      std::optional<double> duration;
      try {
        duration = json::optional<double>(json::requireObject(json::parse(*text)), "duration");
      } catch (const json::JsonError&) {
        continue;
      }
      if (!duration) continue;
      if (!stats.minDuration || *duration < *stats.minDuration) stats.minDuration = duration;
      if (!stats.maxDuration || *duration > *stats.maxDuration) stats.maxDuration = duration;
    }
  }

  {
    SQLiteStatement select =
        db_->prepare("SELECT MIN(last_indexed), MAX(last_indexed) FROM " + kVideos + " WHERE " + listed + ";");
    if (select.step() == SQLITE_ROW) {
      if (auto text = sqliteColumnText(select.get(), 0)) stats.earliestIndexed = parseTimestamp(*text);
      if (auto text = sqliteColumnText(select.get(), 1)) stats.latestIndexed = parseTimestamp(*text);
    }
  }
  return stats;
}

std::pair<std::int64_t, std::int64_t> CatalogStore::embeddingCoverage() const {
  SQLiteStatement select = db_->prepare(
      "SELECT COUNT(*), SUM(CASE WHEN embedding_blob IS NOT NULL THEN 1 ELSE 0 END) FROM " +
      kVideos + " WHERE deleted = 0 AND NOT " + description_sql::chunkFrameStub() + ";");
  if (select.step() != SQLITE_ROW) return {0, 0};
  return {sqlite3_column_int64(select.get(), 1), sqlite3_column_int64(select.get(), 0)};
}

std::int64_t CatalogStore::analyzedAssetCount() const {
  SQLiteStatement select = db_->prepare(
      "SELECT COUNT(*) FROM " + kVideos +
      " WHERE deleted = 0 AND ((raw_description IS NOT NULL AND raw_description != '') OR "
      "(scenes_json IS NOT NULL AND scenes_json != '' AND scenes_json != '[]'));");
  if (select.step() != SQLITE_ROW) return 0;
  return sqlite3_column_int64(select.get(), 0);
}

std::int64_t CatalogStore::fullyProcessedCount() const {
  SQLiteStatement select = db_->prepare(
      "SELECT COUNT(*) FROM " + kVideos +
      " WHERE deleted = 0 AND trim(coalesce(raw_description, ''), char(9, 10, 11, 12, 13, 32)) != '' AND "
      "scenes_json IS NOT NULL AND scenes_json NOT IN ('', '[]') AND suggested_components_json IS NOT NULL AND "
      "(length(embedding_blob) > 0 OR length(cloud_embedding_blob) > 0);");
  if (select.step() != SQLITE_ROW) return 0;
  return sqlite3_column_int64(select.get(), 0);
}

std::vector<std::pair<std::string, std::vector<std::string>>> CatalogStore::allPreviewPaths() const {
  SQLiteStatement select = db_->prepare(
      "SELECT file_path, previews_json FROM " + kVideos +
      " WHERE deleted = 0 AND previews_json IS NOT NULL AND previews_json != '' AND "
      "previews_json != '[]';");
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  while (select.step() == SQLITE_ROW) {
    std::optional<std::string> path = sqliteColumnText(select.get(), 0);
    std::optional<std::string> text = sqliteColumnText(select.get(), 1);
    if (!path || !text) continue;
    try {
      auto previews = json::Codec<std::vector<std::string>>::read(json::parse(*text));
      if (!previews.empty()) out.emplace_back(std::move(*path), std::move(previews));
    } catch (const json::JsonError&) {
    }
  }
  return out;
}

}  // namespace vantorel::catalogkit
