// Scene sections: one row per timed scene of a clip, under a stable text id.

#include <sqlite3.h>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/embedding_blob.h"
#include "platform/foundation/number_text.h"

namespace vantorel::catalogkit {

namespace {

const char* const kSelectSections =
    "SELECT section_id, video_id, start, end, title, description, embedding_blob, "
    "cloud_embedding_blob FROM video_sections";

std::optional<std::vector<std::uint8_t>> blobOf(const std::optional<std::vector<float>>& v) {
  if (!v || v->empty()) return std::nullopt;
  return CatalogStore::encodeEmbedding(*v);
}

}  // namespace

std::string CatalogStore::sectionId(const Uuid& clipId,
                                    const VideoAsset::AIInsights::SceneSegment& scene) {
  std::string title = scene.title;
  for (char& c : title) {
    if (c == '|') c = '_';
  }
  for (char& c : title) {
    if (c == ' ') c = '_';
  }
  return clipId.toString() + "|" + text::formatPrintf("%.3f", scene.start) + "-" +
         text::formatPrintf("%.3f", scene.end) + "|" + title;
}

void CatalogStore::replaceSections(const VideoAsset& asset, std::optional<Uuid> videoID) {
  const Uuid clipId = videoID.value_or(asset.id());
  const std::string clipIdText = clipId.toString();
  {
    SQLiteStatement remove = db_->prepare("DELETE FROM video_sections WHERE video_id = ?;");
    sqliteBindText(remove.get(), 1, clipIdText);
    db_->stepDone(remove, "section delete");
  }
  const auto& scenes = asset.insights.scenes;
  if (scenes.empty()) return;

  const std::string now = timestampText(std::chrono::system_clock::now());
  SQLiteStatement insert = db_->prepare(
      "INSERT INTO video_sections (section_id, video_id, start, end, title, description, "
      "embedding_blob, created_at, updated_at, cloud_embedding_blob)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
  std::size_t storedEmbeddings = 0;
  for (const auto& scene : scenes) {
    const auto embedding = blobOf(scene.embedding);
    const auto cloudEmbedding = blobOf(scene.cloudEmbedding);
    insert.resetAndClearBindings();
    sqlite3_stmt* st = insert.get();
    sqliteBindText(st, 1, sectionId(clipId, scene));
    sqliteBindText(st, 2, clipIdText);
    sqlite3_bind_double(st, 3, scene.start);
    sqlite3_bind_double(st, 4, scene.end);
    sqliteBindText(st, 5, scene.title);
    sqliteBindText(st, 6, scene.description);
    sqliteBindBlob(st, 7, embedding);
    sqliteBindText(st, 8, now);
    sqliteBindText(st, 9, now);
    sqliteBindBlob(st, 10, cloudEmbedding);
    db_->stepDone(insert, "section insert");
    if (embedding) ++storedEmbeddings;
  }
  if (storedEmbeddings > 0) {
    logger_->info([&] {
      return "[DB] Stored " + std::to_string(storedEmbeddings) + "/" +
             std::to_string(scenes.size()) + " section embeddings for " +
             std::filesystem::path(filePathOfUrl(asset.url)).filename().string();
    });
  }
}

void CatalogStore::updateSectionEmbeddings(const VideoAsset& asset) {
  const auto& scenes = asset.insights.scenes;
  if (scenes.empty()) return;
  SQLiteStatement update = db_->prepare(
      "UPDATE video_sections SET embedding_blob = ?, cloud_embedding_blob = ? WHERE section_id = "
      "?;");
  for (const auto& scene : scenes) {
    const auto embedding = blobOf(scene.embedding);
    const auto cloudEmbedding = blobOf(scene.cloudEmbedding);
    update.resetAndClearBindings();
    sqliteBindBlob(update.get(), 1, embedding);
    sqliteBindBlob(update.get(), 2, cloudEmbedding);
    sqliteBindText(update.get(), 3, sectionId(asset.id(), scene));
    db_->stepDone(update, "updateSectionEmbeddings");
  }
}

std::optional<CatalogStore::VideoSection> CatalogStore::sectionFromRow(sqlite3_stmt* st) {
  std::optional<std::string> id = sqliteColumnText(st, 0);
  std::optional<std::string> videoId = sqliteColumnText(st, 1);
  std::optional<std::string> title = sqliteColumnText(st, 4);
  std::optional<std::string> description = sqliteColumnText(st, 5);
  if (!id || !videoId || !title || !description) return std::nullopt;
  std::optional<Uuid> clip = Uuid::fromString(*videoId);
  if (!clip) return std::nullopt;
  return VideoSection{std::move(*id),
                      *clip,
                      sqlite3_column_double(st, 2),
                      sqlite3_column_double(st, 3),
                      std::move(*title),
                      std::move(*description),
                      unpackEmbedding(sqliteColumnData(st, 6)),
                      unpackEmbedding(sqliteColumnData(st, 7))};
}

std::vector<CatalogStore::VideoSection> CatalogStore::readSections(
    const std::string& sql, std::string_view label, const std::vector<std::string>& binds) const {
  SQLiteStatement select = db_->prepare(sql);
  for (std::size_t i = 0; i < binds.size(); ++i) {
    sqliteBindText(select.get(), static_cast<int>(i + 1), binds[i]);
  }
  std::vector<VideoSection> sections;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    if (auto section = sectionFromRow(select.get())) sections.push_back(std::move(*section));
  }
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, label);
    select.finalize();
    throw error;
  }
  return sections;
}

std::vector<CatalogStore::VideoSection> CatalogStore::allSections() const {
  return readSections(std::string(kSelectSections) + ";", "allSections", {});
}

std::vector<CatalogStore::VideoSection> CatalogStore::sectionsForVideoID(const Uuid& videoID) const {
  return readSections(std::string(kSelectSections) + " WHERE video_id = ? ORDER BY start ASC;",
                      "sections(forVideoID:)", {videoID.toString()});
}

std::vector<CatalogStore::VideoSection> CatalogStore::sectionsWithIDs(
    const std::vector<std::string>& ids) const {
  if (ids.empty()) return {};
  std::string placeholders;
  for (std::size_t i = 0; i < ids.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
  return readSections(std::string(kSelectSections) + " WHERE section_id IN (" + placeholders + ");",
                      "sections(withIDs:)", ids);
}

}  // namespace vantorel::catalogkit
