// The library browser's key read: the narrowest row that its filters, sort orders and cards need.

#include <sqlite3.h>

#include <exception>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/foundation/json.h"

namespace vantorel::catalogkit {

namespace {

// Loads the live clips that are no chunk-frame stubs, letting SQLite pick single values out of the
// metadata and preview JSON so that those texts are not parsed in full here. Damage in a JSON
// column costs that field and not the clip: the query yields NULL, or stringsOrEmpty gives an
// empty list. A row without id or path is skipped, while a failing step throws and discards the
// list. The loop numbers columns by this query's own order, which differs from the one
// assetFromRow expects.
std::vector<std::string> stringsOrEmpty(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return json::Codec<std::vector<std::string>>::read(json::parse(*text));
  } catch (const std::exception&) {  // see the creation date below
    return {};
  }
}

}  // namespace

// Assets from here are partial: vectors, scenes, raw description, rationale and most metadata stay
// unset, so they must not be passed to upsert.
std::vector<VideoAsset> CatalogStore::allAssetsForLibrary() const {
  // json_valid first: json_extract over a damaged text fails the whole statement.
  SQLiteStatement select = db_->prepare(
      "SELECT id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
      "CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.duration') END, "
      "CASE WHEN json_valid(metadata_json) THEN json_extract(metadata_json, '$.creationDate') END, "
      "CASE WHEN json_valid(previews_json) AND json_type(previews_json, '$[0]') = 'text' "
      "THEN json_extract(previews_json, '$[0]') END, "
      "suggested_components_json, last_indexed FROM " +
      std::string(kVideosTableName) + " WHERE deleted = 0 AND NOT " + description_sql::chunkFrameStub() + ";");
  std::vector<VideoAsset> assets;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    const std::optional<std::string> idText = sqliteColumnText(st, 0);
    const std::optional<std::string> filePath = sqliteColumnText(st, 1);
    if (!idText || !filePath) continue;
    VideoAsset::MediaMetadata metadata;
    const int durationType = sqlite3_column_type(st, 7);
    // The type is tested because SQLite would turn text into a number: a duration stored as "abc"
    // would read as 0. An integer 12 is accepted and becomes 12.0.
    if (durationType == SQLITE_FLOAT || durationType == SQLITE_INTEGER) metadata.duration = sqlite3_column_double(st, 7);
    if (const std::optional<std::string> created = sqliteColumnText(st, 8)) {
      // Any failure counts as no date: the JSON layer's own errors are not all JsonError (a
      // text with invalid UTF-8 fails when its error message is written).
      try {
        metadata.creationDate = json::readIso8601Date(json::Value(*created));
      } catch (const std::exception&) {
      }
    }
    VideoAsset::AIInsights insights;
    insights.summary = sqliteColumnText(st, 5).value_or("");
    insights.tags = stringsOrEmpty(sqliteColumnText(st, 6));
    // At most the first preview arrives: ["a.jpg","b.jpg"] gives a.jpg, while [] and [5] give NULL
    // and leave the list empty.
    if (std::optional<std::string> preview = sqliteColumnText(st, 9)) insights.previewImagePaths.push_back(std::move(*preview));
    std::vector<std::string> suggested = stringsOrEmpty(sqliteColumnText(st, 10));
    if (!suggested.empty()) insights.suggestedFolderComponents = std::move(suggested);

    std::optional<std::string> catalogPath = sqliteColumnText(st, 3);
    if (catalogPath && catalogPath->empty()) catalogPath.reset();
    const TimePoint lastIndexed =
        parseTimestamp(sqliteColumnText(st, 11).value_or("")).value_or(TimePoint{});
    // An id that is no UUID gets a random one, so it changes between reads and cannot be used to
    // find the row again.
    const Uuid id = Uuid::fromString(*idText).value_or(Uuid::random());
    const VideoAsset::Category category =
        categoryFromRaw(sqliteColumnText(st, 4).value_or("")).value_or(VideoAsset::Category::misc);
    assets.emplace_back(id, urlOfFilePath(*filePath), sqliteColumnText(st, 2).value_or(""),
                        std::move(catalogPath), std::move(metadata), std::move(insights), category,
                        lastIndexed);
  }
  // The error is taken before the statement is finalized, while the connection still describes
  // this failure.
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "allAssetsForLibrary");
    select.finalize();
    throw error;
  }
  return assets;
}

}  // namespace vantorel::catalogkit
