// Processing task rows (the persistent per-clip stage queue) and the maintenance resets that
// throw stored results away and put the matching stages back into the queue.

#include <sqlite3.h>

#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

namespace {

const std::string kVideos(CatalogStore::kVideosTableName);
constexpr std::size_t kRequeueChunk = 400;

const char* const kSelectTasks =
    "SELECT task_id, video_id, file_path, task_type, status, error_msg, created_at, updated_at "
    "FROM processing_tasks WHERE status = 'pending'";

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

TimePoint timeOrNow(const std::optional<std::string>& text) {
  if (text) {
    if (auto t = CatalogStore::parseTimestamp(*text)) return *t;
  }
  return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now());
}

}  // namespace

void CatalogStore::createTasksIfAbsent(const std::vector<ProcessingTask>& tasks) {
  if (tasks.empty()) return;
  const std::string now = timestampText(std::chrono::system_clock::now());
  for (const ProcessingTask& task : tasks) {
    SQLiteStatement insert = db_->prepare(
        "INSERT OR IGNORE INTO processing_tasks\n"
        "(task_id, video_id, file_path, task_type, status, error_msg, created_at, updated_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
    sqlite3_stmt* st = insert.get();
    sqliteBindText(st, 1, task.taskID());
    sqliteBindText(st, 2, task.videoID().toString());
    sqliteBindText(st, 3, task.filePath());
    sqliteBindText(st, 4, toRaw(task.taskType()));
    sqliteBindText(st, 5, toRaw(task.status));
    sqliteBindOptionalText(st, 6, task.errorMsg);
    sqliteBindText(st, 7, now);
    sqliteBindText(st, 8, now);
    db_->stepDone(insert, "createTasksIfAbsent");
  }
}

int CatalogStore::requeueEmptyDescriptions(const std::vector<std::string>& filePaths) {
  if (filePaths.empty()) return 0;
  const std::string now = timestampText(std::chrono::system_clock::now());
  const std::string condition = description_sql::describedAgainByAScan();
  int statements = 0;
  for (std::size_t begin = 0; begin < filePaths.size(); begin += kRequeueChunk) {
    const std::size_t count = std::min(kRequeueChunk, filePaths.size() - begin);
    SQLiteStatement update = db_->prepare(
        "UPDATE processing_tasks SET status = 'pending', error_msg = NULL, updated_at = ? WHERE "
        "task_type = 'description' AND status IN ('failed', 'completed') AND video_id IN (SELECT "
        "id FROM " + kVideos + " WHERE file_path IN (" + placeholders(count) + ") AND " + condition + ");");
    sqliteBindText(update.get(), 1, now);
    for (std::size_t i = 0; i < count; ++i) {
      sqliteBindText(update.get(), static_cast<int>(i + 2), filePaths[begin + i]);
    }
    update.step();  // the outcome of a chunk is not reported
    ++statements;
  }
  return statements;
}

std::vector<ProcessingTask> CatalogStore::collectTasks(const std::string& sql,
                                                       const std::optional<std::string>& type) const {
  SQLiteStatement select = db_->prepare(sql);
  if (type) sqliteBindText(select.get(), 1, *type);
  std::vector<ProcessingTask> tasks;
  int rc;
  while ((rc = select.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    std::optional<std::string> text[5];
    bool complete = true;
    for (int c = 0; c < 5; ++c) {
      text[c] = sqliteColumnText(st, c);
      complete = complete && text[c].has_value();
    }
    if (!complete) continue;
    std::optional<Uuid> videoId = Uuid::fromString(*text[1]);
    std::optional<ProcessingTaskType> taskType = processingTaskTypeFromRaw(*text[3]);
    std::optional<ProcessingTaskStatus> status = processingTaskStatusFromRaw(*text[4]);
    if (!videoId || !taskType || !status) continue;
    tasks.emplace_back(*videoId, *text[2], *taskType, *status, sqliteColumnText(st, 5),
                       timeOrNow(sqliteColumnText(st, 6)), timeOrNow(sqliteColumnText(st, 7)));
  }
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "collectTasks");
    select.finalize();
    throw error;
  }
  return tasks;
}

std::vector<ProcessingTask> CatalogStore::pendingTasks(ProcessingTaskType type) const {
  return collectTasks(std::string(kSelectTasks) + " AND task_type = ? ORDER BY file_path;",
                      std::string(toRaw(type)));
}

std::vector<ProcessingTask> CatalogStore::allPendingTasks() const {
  return collectTasks(std::string(kSelectTasks) + " ORDER BY task_type, file_path;", std::nullopt);
}

std::int64_t CatalogStore::pendingVideoCount() const {
  SQLiteStatement select = db_->prepare(
      "SELECT COUNT(DISTINCT video_id) FROM processing_tasks WHERE status = 'pending';");
  if (select.step() != SQLITE_ROW) return 0;
  return sqlite3_column_int64(select.get(), 0);
}

std::optional<Uuid> CatalogStore::pendingDescriptionVideoID(const std::string& filePath) const {
  SQLiteStatement select = db_->prepare(
      "SELECT video_id FROM processing_tasks WHERE file_path = ? AND task_type = 'description' AND "
      "status = 'pending' ORDER BY created_at, task_id LIMIT 1;");
  sqliteBindText(select.get(), 1, filePath);
  const int rc = select.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw db_->makeError(rc, "pendingDescriptionVideoID");
  const std::optional<std::string> text = sqliteColumnText(select.get(), 0);
  return text ? Uuid::fromString(*text) : std::nullopt;
}

void CatalogStore::updateTaskStatus(const std::string& taskID, ProcessingTaskStatus status,
                                    const std::optional<std::string>& errorMsg) {
  SQLiteStatement update = db_->prepare(
      "UPDATE processing_tasks SET status = ?, error_msg = ?, updated_at = ? WHERE task_id = ?;");
  sqliteBindText(update.get(), 1, toRaw(status));
  sqliteBindOptionalText(update.get(), 2, errorMsg);
  sqliteBindText(update.get(), 3, timestampText(std::chrono::system_clock::now()));
  sqliteBindText(update.get(), 4, taskID);
  db_->stepDone(update, "markTask");
}

void CatalogStore::deleteTasks(const Uuid& videoID) {
  runWrite("DELETE FROM processing_tasks WHERE video_id = ?;", "deleteTasks", {videoID.toString()});
}

// --- Maintenance. Statement by statement, no enclosing transaction, updated_at untouched.

void CatalogStore::resetScenes() {
  db_->exec("UPDATE " + kVideos + " SET scenes_json = '[]';");
  db_->exec("DELETE FROM video_sections;");
  db_->exec("UPDATE processing_tasks SET status = 'pending', error_msg = NULL WHERE task_type IN "
            "('scenes', 'folder_plan');");
}

void CatalogStore::resetAllDescriptions() {
  db_->exec("UPDATE " + kVideos +
            " SET summary = '', raw_description = '', scenes_json = '[]', "
            "suggested_components_json = '[]', folder_rationale = NULL, embedding_blob = NULL, "
            "cloud_embedding_blob = NULL;");
  db_->exec("DELETE FROM video_sections;");
  db_->exec("UPDATE processing_tasks SET status = 'pending', error_msg = NULL;");
}

void CatalogStore::regenerateScenes() {
  db_->exec("UPDATE " + kVideos + " SET scenes_json = '[]';");
  db_->exec("DELETE FROM video_sections;");
  db_->exec("UPDATE processing_tasks SET status = 'pending', error_msg = NULL WHERE task_type IN "
            "('scenes', 'embedding');");
  SQLiteStatement requeue = db_->prepare(
      "UPDATE processing_tasks SET status = 'pending', error_msg = NULL WHERE task_type = "
      "'description' AND video_id IN (SELECT id FROM " + kVideos +
      " WHERE raw_description IS NULL OR raw_description = '');");
  requeue.step();
}

void CatalogStore::resetEmbeddings() {
  db_->exec("UPDATE " + kVideos + " SET embedding_blob = NULL, cloud_embedding_blob = NULL;");
  db_->exec("UPDATE video_sections SET embedding_blob = NULL, cloud_embedding_blob = NULL;");
  db_->exec("UPDATE processing_tasks SET status = 'pending', error_msg = NULL WHERE task_type = "
            "'embedding';");
}

std::int64_t CatalogStore::resetUndescribedAssets() {
  // Failed and not yet described alike: every clip without a description.
  const std::string undescribed = "NOT " + description_sql::described();
  std::int64_t count = 0;
  {
    SQLiteStatement select = db_->prepare("SELECT COUNT(*) FROM " + kVideos + " WHERE " + undescribed + ";");
    if (select.step() == SQLITE_ROW) count = sqlite3_column_int64(select.get(), 0);
  }
  if (count < 1) return 0;
  const std::string ids = "(SELECT id FROM " + kVideos + " WHERE " + undescribed + ")";
  db_->exec("DELETE FROM video_sections WHERE video_id IN " + ids + ";");
  db_->exec("UPDATE processing_tasks SET status = 'pending', error_msg = NULL WHERE video_id IN " +
            ids + ";");
  db_->exec("UPDATE " + kVideos +
            " SET summary = '', raw_description = '', scenes_json = '[]', "
            "suggested_components_json = '[]', folder_rationale = NULL, embedding_blob = NULL, "
            "cloud_embedding_blob = NULL WHERE " + undescribed + ";");
  return count;
}

std::int64_t CatalogStore::purgeUndescribableAssets() {
  // Only the placeholder the describer writes for a clip it could not describe, as it writes it
  // (GLOB is case-sensitive): a real description that merely mentions the words is kept, since
  // the purge deletes the clip on every device.
  const std::string pattern = "Video file * could not be described automatically.*";
  std::vector<std::string> ids;
  {
    SQLiteStatement select = db_->prepare("SELECT id FROM " + kVideos +
                                          " WHERE summary GLOB ? OR raw_description GLOB ?;");
    sqliteBindText(select.get(), 1, pattern);
    sqliteBindText(select.get(), 2, pattern);
    while (select.step() == SQLITE_ROW) {
      if (auto id = sqliteColumnText(select.get(), 0)) ids.push_back(std::move(*id));
    }
  }
  if (ids.empty()) return 0;
  // Batched so that a large catalog stays within SQLite's parameter limit.
  for (const char* table : {"processing_tasks", "video_sections"}) {
    for (std::size_t begin = 0; begin < ids.size(); begin += kRequeueChunk) {
      const std::size_t count = std::min(kRequeueChunk, ids.size() - begin);
      SQLiteStatement remove = db_->prepare(std::string("DELETE FROM ") + table +
                                            " WHERE video_id IN (" + placeholders(count) + ");");
      for (std::size_t i = 0; i < count; ++i) {
        sqliteBindText(remove.get(), static_cast<int>(i + 1), ids[begin + i]);
      }
      remove.step();
    }
  }
  const std::int64_t now = changeStamp();
  for (const std::string& id : ids) {
    tombstone(id, now);
    const std::optional<Uuid> uuid = Uuid::fromString(id);
    if (uuid && vectorIndex_ && vectorIndex_->isReady()) {
      try {
        // Index rows are keyed by the canonical upper-case text, whatever case the row has.
        vectorIndex_->remove(uuid->toString());
      } catch (const CatalogError&) {
      }
    }
  }
  return static_cast<std::int64_t>(ids.size());
}

}  // namespace vantorel::catalogkit
