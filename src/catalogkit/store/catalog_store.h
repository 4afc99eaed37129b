#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogkit/data/processing_task.h"
#include "catalogkit/data/sync_file_refs.h"
#include "catalogkit/data/video_asset.h"
#include "catalogkit/store/catalog_error.h"
#include "catalogkit/store/description_state.h"
#include "catalogkit/store/sqlite_database.h"
#include "catalogkit/store/sqlite_vector_index.h"
#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

// The application's only way into the catalog database. Each instance owns one connection;
// constructing one opens the file, configures the connection, loads the vector-search
// extension (at most once per process) and creates or upgrades every table and index in place.
// Every construction repeats the whole, idempotent, opening sequence.
//
// No lock: the methods run on the instance's one connection, and a transaction belongs to that
// connection, so one instance must not be used for other statements while a write runs on it.
// Components that work in parallel open their own store.
class CatalogStore {
 public:
  struct Options {
    // The folder that holds the vector-search extension module; none: the process's library
    // folder (libraryFolder). No module there: everything but the vector index works.
    std::optional<std::filesystem::path> vectorExtensionFolder;
  };

  // File name of the vector-search extension module inside its folder.
  static constexpr std::string_view kVectorExtensionFileName = "libsqlite_vector.so";
  static constexpr std::string_view kVideosTableName = "videos";
  static constexpr std::string_view kSelectColumns =
      "id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
      "metadata_json, previews_json, suggested_components_json, folder_rationale, "
      "embedding_blob, last_indexed, raw_description, scenes_json, cloud_embedding_blob, "
      "chunk_frames_json";
  static constexpr int kBusyTimeoutMs = 5000;

  // Runs the opening sequence; throws its failure (std::filesystem::filesystem_error when the
  // folder cannot be created, CatalogError otherwise). A half-built store closes its connection.
  explicit CatalogStore(std::filesystem::path databaseURL,
                        std::shared_ptr<const Logging> logger = std::make_shared<Logger>(),
                        Options options = {});
  CatalogStore(const CatalogStore&) = delete;
  CatalogStore& operator=(const CatalogStore&) = delete;

  const std::filesystem::path& databaseURL() const { return databaseURL_; }
  const std::shared_ptr<SQLiteDatabase>& database() const { return db_; }
  SQLiteVectorIndex* vectorIndex() const { return vectorIndex_.get(); }
  const Logging& logger() const { return *logger_; }

  // True when the clips table has a column of that name ("PRAGMA table_info"). A failure to
  // prepare, or reaching the end of the rows, gives false.
  bool hasColumn(std::string_view name) const;

  // --- The process's library folder, where the vector-search module is looked for.

  // Sets the folder for the whole process; the application calls it once at start-up, before
  // its first store opens. Returns false and changes nothing when a folder was set already.
  static bool setLibraryFolder(std::filesystem::path folder);
  // The folder set, else the one found beside the running executable; none when neither.
  static std::optional<std::filesystem::path> libraryFolder();
  // The first of the executable's ../lib and lib/ folders that holds the module.
  static std::optional<std::filesystem::path> libraryFolderBeside(
      const std::filesystem::path& executable);

  // --- The vector-search extension, loaded at most once per process.

  // Where the module lies in `folder`, when a file exists there.
  static std::optional<std::filesystem::path> vectorExtensionPath(
      const std::optional<std::filesystem::path>& folder);
  // Loads the module into `connection` on the first call of the process, from `folder` or else
  // the library folder; later calls answer the first outcome. A missing module is logged at
  // warning level, once. Never throws.
  static bool loadVectorExtension(sqlite3* connection,
                                  const std::optional<std::filesystem::path>& folder,
                                  const Logging& logger);
  static bool vectorExtensionLoaded();

  // --- Memory of a connection, sized from the database file at opening.

  struct MemorySettings {
    std::int64_t mmapBytes = 0;  // PRAGMA mmap_size
    std::int64_t cacheKiB = 0;   // PRAGMA cache_size = -cacheKiB
  };
  // Twice the file, for growth, mapped (at least 64 MiB, at most 2 GiB); a page cache of a
  // quarter of it (at least SQLite's 2 MiB, at most 32 MiB).
  static MemorySettings memorySettings(std::uintmax_t fileBytes);

  // --- Shared formats.

  // The catalog's text timestamps: "yyyy-MM-dd'T'HH:mm:ss.SSS", UTC, no zone suffix.
  static std::string timestampText(TimePoint time);
  static std::optional<TimePoint> parseTimestamp(std::string_view text);

  // JSON text of a column value: compact, keys sorted, dates as ISO 8601 text.
  static std::string jsonText(const std::vector<std::string>& list);
  static std::string jsonText(const std::vector<VideoAsset::AIInsights::SceneSegment>& scenes);
  static std::string jsonText(const VideoAsset::MediaMetadata& metadata);
  static std::string jsonText(const std::map<std::string, std::vector<std::string>>& map);

  // --- Embedding blobs.

  // The blob of a non-empty vector; an empty vector throws CatalogStoreError 200 "Unable to
  // encode empty embedding vector".
  static std::vector<std::uint8_t> encodeEmbedding(std::span<const float> vector);

  // --- Clip rows.

  // Stores the clip, its scene sections and its vector index row. May decide to write nothing:
  // an undescribed clip never overwrites a described one at the same path, and a local write
  // never brings a soft-deleted clip back. A described clip stored under its id again is
  // rewritten with what it brings (keeping its synced file references), unless the row holds
  // its content already: then only embeddings, time, category and placement are refreshed.
  // A failure leaves the file as it was.
  void upsert(const VideoAsset& asset);
  // Refreshes embeddings, last_indexed, updated_at and category (and the placement when the
  // asset has one) of the row with the asset's id, in one transaction.
  void updateEmbeddingsOnly(const VideoAsset& asset);
  // Who wrote a clip row last: a change made here is offered to the sync push; a row applied
  // from a pull is not offered back.
  enum class ChangeOrigin { local, remote };

  // Soft-deletes the live row with that id; no row, or a tombstone already, is left unchanged.
  void tombstone(const std::string& idText, std::int64_t updatedAtMillis,
                 ChangeOrigin origin = ChangeOrigin::local);
  // True when a row with that id is soft-deleted. A read that cannot finish (busy, damaged
  // file) throws rather than answering "not deleted".
  bool isSoftDeleted(const std::string& idText) const;
  // The row's sync_files_json; "{}" when there is no such row or the column is NULL. A read
  // that cannot finish throws.
  std::string syncFilesJSON(const std::string& idText) const;

  // Reads of live rows (deleted = 0), in the order SQLite returns them.
  std::optional<VideoAsset> assetForFilePath(const std::string& path) const;
  std::optional<VideoAsset> asset(const Uuid& id) const;
  std::vector<VideoAsset> allAssets() const;
  // Without raw description, scenes and chunk frames; chunk-frame stubs are left out.
  std::vector<VideoAsset> allAssetsForSearch() const;
  // Without embeddings, raw description, scenes and chunk frames (the main window's lists).
  std::vector<VideoAsset> allAssetsLightweight() const;
  // Only what the library browser filters and sorts by: ids, paths, category, summary, tags,
  // suggested components, the first preview, and duration and creation date taken out of the
  // metadata JSON by SQLite. A damaged JSON column reads as empty here (the full reads report it).
  // Chunk-frame stubs are left out until their clip is described.
  std::vector<VideoAsset> allAssetsForLibrary() const;
  // The lightweight rows of these ids in one statement (a page of library cards); an id without
  // a live row is left out.
  std::vector<VideoAsset> lightweightAssets(std::span<const Uuid> ids) const;
  // Clips whose summary or tags JSON contains `text` (SQLite LIKE, "%" and "_" literal).
  std::vector<VideoAsset> search(const std::string& text) const;
  // Ids of the soft-deleted rows.
  std::set<Uuid> deletedAssets() const;

  // The clip of a statement positioned on a row of the seventeen columns of kSelectColumns;
  // none when a required column is NULL. Broken metadata, tags, previews or suggested
  // components JSON throws json::JsonError.
  std::optional<VideoAsset> assetFromRow(sqlite3_stmt* statement) const;

  // The file-system path a clip row keeps for a record's url, and back. Placeholder paths
  // ("remote://", "deleted://") are not file URLs and are kept as they are.
  static std::string filePathOfUrl(const std::string& url);
  static std::string urlOfFilePath(const std::string& path);

  // --- Scene sections.

  struct VideoSection {
    std::string id;
    Uuid videoId;
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    std::vector<float> embedding;
    std::vector<float> cloudEmbedding;
  };

  // The clip id's upper-case text, "|", start and end as "%.3f" joined by "-", "|", then the
  // title with every "|" and then every space replaced by "_".
  static std::string sectionId(const Uuid& clipId,
                               const VideoAsset::AIInsights::SceneSegment& scene);

  // Replaces all section rows of the clip (videoID, else the asset's id) by rows built from
  // the asset's scenes. Opens no transaction of its own.
  void replaceSections(const VideoAsset& asset, std::optional<Uuid> videoID = std::nullopt);
  // Rewrites the two embedding blobs of each scene's stored row; opens no transaction.
  void updateSectionEmbeddings(const VideoAsset& asset);
  std::vector<VideoSection> allSections() const;
  // Ordered by start.
  std::vector<VideoSection> sectionsForVideoID(const Uuid& videoID) const;
  std::vector<VideoSection> sectionsWithIDs(const std::vector<std::string>& ids) const;
  static std::optional<VideoSection> sectionFromRow(sqlite3_stmt* statement);

  // --- Similarity search. Each takes a query vector and a limit of at least 0 (a negative
  // limit answers nothing) and returns the candidates nearest to the query, best first.

  // Live clips by local embedding: through the vector index when it answers (ids of clips that
  // are not live are dropped, the answer is not topped up), else by full scan, in which a clip
  // whose embedding has another length scores -1 and a clip without one is left out.
  std::vector<VideoAsset> nearestAssets(std::span<const float> query, int limit) const;
  // Full scans; candidates whose vector has another length (or none) are left out.
  std::vector<VideoSection> nearestSections(std::span<const float> query, int limit) const;
  std::vector<VideoSection> nearestSectionsByCloudEmbedding(std::span<const float> query,
                                                            int limit) const;
  std::vector<VideoAsset> nearestAssetsByCloudEmbedding(std::span<const float> query,
                                                        int limit) const;

  // --- Sync rows and remote apply.

  struct SyncRow {
    VideoAsset asset;
    std::int64_t updatedAtMillis = 0;
    bool deleted = false;
    std::string syncFilesJSON;
  };
  struct MemoryBlockSyncRow {
    std::string label;
    std::string content;
    int version = 0;
    std::int64_t updatedAtMillis = 0;
    bool deleted = false;
    friend bool operator==(const MemoryBlockSyncRow&, const MemoryBlockSyncRow&) = default;
  };
  struct PreviewAndSyncFiles {
    Uuid id;
    std::vector<std::string> previews;
    std::string syncFilesJSON;
  };

  // Local changes (tombstones included, chunk-frame stubs left out) with updated_at after the
  // value, by updated_at then id.
  std::vector<SyncRow> syncChangedRowsAfter(std::int64_t updatedAtMillis) const;
  // Local changes strictly after the cursor (updated_at, lower-cased id); `afterID` is lower case.
  std::vector<SyncRow> syncChangedRows(std::int64_t afterUpdatedAt, const std::string& afterID) const;
  // Every synced row, received ones and tombstones included (chunk-frame stubs left out), as
  // (lower-cased id, updated_at, deleted) in id order: what the sync checkpoint vouches for.
  struct SyncRowState {
    std::string id;
    std::int64_t updatedAtMillis = 0;
    bool deleted = false;
    friend bool operator==(const SyncRowState&, const SyncRowState&) = default;
  };
  std::vector<SyncRowState> syncRowStates() const;
  // The change time of a local write: the clock, but never at or before the newest time this
  // catalog holds, so that an edit made after receiving a row from a device whose clock runs
  // ahead still sorts after it (a hybrid logical clock over the stored times).
  std::int64_t changeStamp() const;
  // The clock changeStamp reads; the system clock unless replaced (a device whose clock is off).
  // Set before the store is shared between threads.
  void setClock(std::function<std::int64_t()> clock);
  // Moves the local changes after the cursor (time, lower-cased id; no id: the time included)
  // stamped at or before `notAfterMillis` to fresh times after `aboveMillis`, in their order,
  // so that they are offered again and sort after every row seen so far. Returns how many
  // moved; all or nothing.
  std::int64_t restampLocalChanges(std::int64_t afterUpdatedAt, const std::optional<std::string>& afterID,
                                   std::int64_t notAfterMillis, std::int64_t aboveMillis);
  // The row's updated_at (live or deleted); none when no row has the id.
  std::optional<std::int64_t> updatedAt(const Uuid& videoID) const;
  // Applies a clip received from another device, all or nothing. A local tombstone comes back
  // only for a strictly newer clip; a live row keeps its local path, previews and metadata.
  void upsertSynced(const VideoAsset& asset, std::int64_t updatedAtMillis,
                    const std::optional<std::string>& syncFilesJSON);
  // Tombstones the clip and removes its sections, vector row and tasks.
  void softDeleteAsset(const Uuid& videoID, std::int64_t updatedAtMillis,
                       ChangeOrigin origin = ChangeOrigin::local);

  SyncFileRefs syncFileRefs(const Uuid& videoID) const;
  // Sets the references and marks the row changed for sync; the outcome is not reported.
  void updateSyncFiles(const Uuid& videoID, const std::string& json);
  // Sets previews_json; updated_at stays. The outcome is not reported.
  void updatePreviews(const Uuid& videoID, const std::vector<std::string>& previews);
  std::vector<PreviewAndSyncFiles> allPreviewAndSyncFiles() const;

  void setPhotoCloudId(const std::string& cloudID, const std::string& videoID);
  std::optional<std::string> cloudID(const std::string& videoID) const;

  // Shared (thread_id '') local blocks strictly after the cursor, by time then label.
  std::vector<MemoryBlockSyncRow> memoryBlockSyncRows(std::int64_t afterMillis,
                                                      const std::optional<std::string>& afterLabel) const;
  // The change time of a local block write, by the rule of changeStamp over the blocks' times.
  std::int64_t memoryBlockChangeStamp() const;
  // As restampLocalChanges, for the shared blocks written here after the cursor (time, label).
  std::int64_t restampLocalMemoryBlocks(std::int64_t afterMillis, const std::optional<std::string>& afterLabel,
                                        std::int64_t notAfterMillis, std::int64_t aboveMillis);
  std::optional<std::int64_t> memoryBlockUpdatedAt(const std::string& label) const;
  void applyRemoteMemoryBlock(const std::string& label, const std::string& content, int version,
                              std::int64_t updatedAtMillis);
  void applyRemoteMemoryBlockDelete(const std::string& label, std::int64_t updatedAtMillis);

  // --- Processing tasks and catalog resets.

  // The texts with which a failed description attempt begins its stored summary, and the test
  // for them (description_state.h holds the rule).
  static const std::vector<std::string>& fallbackDescriptionTexts() { return catalogkit::fallbackDescriptionTexts(); }
  static bool isFallbackDescription(std::string_view text) { return catalogkit::isFallbackDescription(text); }

  void createTasksIfAbsent(const std::vector<ProcessingTask>& tasks);
  // Puts description tasks of these files back to pending when their clip has no usable
  // description. Returns the number of statements run (one per chunk of 400 paths).
  int requeueEmptyDescriptions(const std::vector<std::string>& filePaths);
  std::vector<ProcessingTask> pendingTasks(ProcessingTaskType type) const;
  std::vector<ProcessingTask> allPendingTasks() const;
  std::int64_t pendingVideoCount() const;
  // The clip id of the file's pending description row, when it has one (the oldest).
  std::optional<Uuid> pendingDescriptionVideoID(const std::string& filePath) const;
  void updateTaskStatus(const std::string& taskID, ProcessingTaskStatus status,
                        const std::optional<std::string>& errorMsg);
  void deleteTasks(const Uuid& videoID);

  void resetScenes();
  void resetAllDescriptions();
  void regenerateScenes();
  void resetEmbeddings();
  // Returns the number of clips reset.
  std::int64_t resetUndescribedAssets();
  // Returns the number of clips purged.
  std::int64_t purgeUndescribableAssets();

  // --- Statistics (live clips only; a chunk-frame stub is no clip yet).

  struct CatalogOverviewStats {
    std::int64_t totalClips = 0;
    std::map<std::string, std::int64_t> countsByCategory;
    std::optional<double> minDuration;
    std::optional<double> maxDuration;
    std::optional<TimePoint> earliestIndexed;
    std::optional<TimePoint> latestIndexed;
  };
  CatalogOverviewStats overviewStats() const;
  // (clips with an embedding, clips).
  std::pair<std::int64_t, std::int64_t> embeddingCoverage() const;
  std::int64_t analyzedAssetCount() const;
  // Clips that went through every stage: a raw description that is not blank, scenes, a folder
  // suggestion (an empty list counts; the table keeps no distinction from an absent one) and an
  // on-device or cloud embedding.
  std::int64_t fullyProcessedCount() const;
  std::vector<std::pair<std::string, std::vector<std::string>>> allPreviewPaths() const;

  // --- Agent threads and events, memory blocks, profile proposals, legacy chat.

  struct AgentThreadRecord {
    std::string threadId;
    std::string title;
    std::int64_t createdAtMillis = 0;
    std::int64_t updatedAtMillis = 0;
    std::int64_t lastEventSeq = 0;
  };
  struct StoredAgentEvent {
    std::int64_t seq = 0;
    int schemaVersion = 0;
    std::string payloadJSON;
    std::int64_t createdAtMillis = 0;
  };
  struct NewAgentEvent {
    int schemaVersion = 0;
    std::string payloadJSON;
    std::int64_t createdAtMillis = 0;
  };
  struct MemoryBlockRow {
    std::string threadId;
    std::string label;
    std::string content;
    int version = 0;
    std::int64_t updatedAtMillis = 0;
    friend bool operator==(const MemoryBlockRow&, const MemoryBlockRow&) = default;
  };
  struct CreatorProfileProposalRow {
    std::int64_t id = 0;
    std::string threadId;
    std::string content;
    std::int64_t createdAtMillis = 0;
    std::optional<std::int64_t> consumedAtMillis;
    friend bool operator==(const CreatorProfileProposalRow&, const CreatorProfileProposalRow&) = default;
  };
  struct StoredChatConversation {
    Uuid id;
    std::string title;
    std::string preview;
    TimePoint createdAt;
    TimePoint updatedAt;
  };
  struct StoredChatMessage {
    Uuid id;
    Uuid conversationId;
    std::string role;
    std::string content;
    std::string assetIDsJSON;
    std::string sectionsJSON;
    std::string beatRefsJSON;
    TimePoint createdAt;
  };
  enum class TitleUpdate { always, onlyIfEmpty };

  std::vector<AgentThreadRecord> agentThreads() const;
  void upsertAgentThread(const std::string& threadId, const std::string& title,
                         std::int64_t createdAtMillis, std::int64_t updatedAtMillis);
  void setAgentThreadTitle(const std::string& threadId, const std::string& title, TitleUpdate when);
  void deleteAgentThread(const std::string& threadId);
  // Throws when the read cannot finish, rather than answering a cut history.
  std::vector<StoredAgentEvent> agentEvents(const std::string& threadId) const;
  // Appends under new consecutive sequence numbers, in one transaction; returns them in order.
  std::vector<std::int64_t> appendAgentEvent(const std::string& threadId,
                                             const std::vector<NewAgentEvent>& events);
  // The thread's events become exactly these (numbered from 1), in one transaction: a write
  // repeated after a failure leaves no copies. An empty list changes nothing.
  std::vector<std::int64_t> replaceAgentEvents(const std::string& threadId,
                                               const std::vector<NewAgentEvent>& events);
  void updateAgentEvent(const std::string& threadId, std::int64_t seq, int schemaVersion,
                        const std::string& payloadJSON);
  // True when the one-time migration of that name is recorded. A read that cannot finish
  // (busy, damaged file) throws rather than answering "not done".
  bool hasAgentMigration(const std::string& name) const;
  void markAgentMigration(const std::string& name);

  std::vector<MemoryBlockRow> memoryBlocks(const std::string& threadId) const;
  void upsertMemoryBlock(const std::string& threadId, const std::string& label,
                         const std::string& content);
  void insertProfileProposal(const std::string& threadId, const std::string& content);
  std::vector<CreatorProfileProposalRow> pendingProfileProposals() const;

  std::vector<StoredChatConversation> chatConversations() const;
  std::vector<StoredChatMessage> chatMessages(const Uuid& conversationId) const;
  void upsertChatConversation(const StoredChatConversation& conversation);
  void deleteChatConversation(const Uuid& conversationId);
  void upsertChatMessage(const StoredChatMessage& message);
  void deleteAllChatMessages(const Uuid& conversationId);
  // The conversation row upserted as upsertChatConversation does and its messages replaced by
  // these, in one transaction: a failure anywhere leaves the old row and messages as they were.
  void replaceChatConversation(const StoredChatConversation& conversation,
                               const std::vector<StoredChatMessage>& messages);

 private:
  std::vector<std::int64_t> writeAgentEvents(const std::string& threadId,
                                             const std::vector<NewAgentEvent>& events, bool replace);
  std::vector<SyncRow> readSyncRows(const std::string& sql, std::string_view label,
                                    const std::function<void(sqlite3_stmt*)>& bind) const;
  std::vector<ProcessingTask> collectTasks(const std::string& sql,
                                           const std::optional<std::string>& type) const;
  // Prepares, binds text parameters, steps once expecting done, with `label`.
  void runWrite(const std::string& sql, std::string_view label,
                const std::vector<std::string>& texts) const;

  // Sets the vector index up for the asset's embedding. Called before a write's transaction
  // begins: the index table made inside one would vanish with its rollback while the index
  // stayed ready.
  void prepareVectorIndex(const VideoAsset& asset);
  // The clip's index row, inside the write's transaction.
  void writeVectorRow(const VideoAsset& asset, const std::string& idText);
  // A list read that reports how its rows ended: any end but "done" throws with `label`.
  std::vector<VideoAsset> readAssets(const std::string& sql, std::string_view label,
                                     const std::string* bindText = nullptr) const;
  std::optional<VideoAsset> readOneAsset(const std::string& sql, std::string_view label,
                                         const std::string& bindText) const;
  std::vector<VideoSection> readSections(const std::string& sql, std::string_view label,
                                         const std::vector<std::string>& binds) const;

  void createSchema();
  void runFilePathDedupMigration();
  void dedupFilePaths();
  // Runs `sql` and ignores its failure (additive steps that fail harmlessly once applied).
  void execTolerant(const std::string& sql) const;
  void addVideoColumnIfMissing(std::string_view name, std::string_view definition);

  // --- Fields, set once by the constructor.
  std::shared_ptr<const Logging> logger_;
  std::filesystem::path databaseURL_;
  std::shared_ptr<SQLiteDatabase> db_;
  std::unique_ptr<SQLiteVectorIndex> vectorIndex_;
  // Replaced only before the store is shared between threads.
  std::function<std::int64_t()> clock_ = [] { return dates::nowMillis(); };
};

}  // namespace vantorel::catalogkit
