// The catalog kit's side of the sync ports: rows become synced records (and back), tombstones,
// file references and the shared memory blocks.

#include "catalogkit/sync/catalog_sync_adapter.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "catalogkit/data/device_identity.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_error.h"
#include "catalogkit/store/sqlite_database.h"
#include "platform/foundation/dates.h"

namespace vantorel::catalogkit {

using sync_core::CatalogRecord;
using sync_core::LocalChange;

namespace {

// Whole seconds and the fraction apart: one double of the nanosecond count would lose the
// fraction's last digits (…800.25 read as …800.2499998).
double unixSeconds(TimePoint t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const std::int64_t whole = ns / 1'000'000'000;
  const std::int64_t rest = ns % 1'000'000'000;
  return static_cast<double>(whole) + static_cast<double>(rest) / 1e9;
}

// Whole seconds and the fraction apart, the fraction rounded to the microsecond: one product of
// the seconds and 1e9 falls just below a received …800.25 (…800.249999872), which the store's
// millisecond text then cuts to …800.249. Record times outside the span of TimePoint are clamped
// to it rather than failing the apply.
TimePoint fromUnixSeconds(double seconds) {
  if (!std::isfinite(seconds)) return TimePoint{};
  constexpr double kMaxSeconds = 9.2e9;
  seconds = std::clamp(seconds, -kMaxSeconds, kMaxSeconds);
  const double whole = std::floor(seconds);
  const auto micros = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e6));
  return TimePoint{std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::microseconds(micros))};
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::optional<std::string> embeddingText(const std::vector<float>& values) {
  if (values.empty()) return std::nullopt;
  return CatalogRecord::encodeEmbedding(values);
}

std::vector<float> vectorFrom(const std::optional<std::string>& text) {
  if (!text) return {};
  return CatalogRecord::decodeEmbedding(*text);
}

std::optional<std::int64_t> parseDecimalInteger(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

// --- Push direction.

CatalogRecord CatalogSyncAdapter::recordFromAsset(const VideoAsset& asset,
                                                  const std::string& syncFilesJSON) {
  const VideoAsset::AIInsights& in = asset.insights;
  const VideoAsset::MediaMetadata& md = asset.metadata;
  CatalogRecord r(asset.id().toLowerString(), 1,
                  unixSeconds(md.creationDate.value_or(asset.lastIndexed)), unixSeconds(asset.lastIndexed));
  r.name = urlLastPathComponent(asset.url);
  r.category = std::string(toRaw(asset.category));
  r.summary = in.summary;
  r.rawDescription = in.rawDescription;
  r.tags = in.tags;
  std::vector<CatalogRecord::Scene> scenes;
  for (const auto& s : in.scenes) scenes.push_back({s.start, s.end, s.title, s.description});
  r.scenes = std::move(scenes);
  if (in.suggestedFolderComponents && !in.suggestedFolderComponents->empty()) {
    std::string joined;
    for (std::size_t i = 0; i < in.suggestedFolderComponents->size(); ++i) {
      if (i > 0) joined += "/";
      joined += (*in.suggestedFolderComponents)[i];
    }
    r.folderPath = std::move(joined);
  }
  r.folderExplanation = in.folderRationale;
  r.duration = md.duration;
  if (md.resolution) r.resolution = VideoAsset::MediaMetadata::resolutionText(*md.resolution);
  r.status = in.summary.empty() ? "pending" : "completed";
  if (md.location) {
    r.latitude = md.location->latitude;
    r.longitude = md.location->longitude;
  }
  r.embedding = embeddingText(in.embedding);
  r.cloudEmbedding = embeddingText(in.cloudEmbedding);

  std::vector<CatalogRecord::Section> sections;
  for (std::size_t n = 0; n < in.scenes.size(); ++n) {
    const auto& s = in.scenes[n];
    // A present but empty cloud vector is not replaced by the local one.
    const std::optional<std::vector<float>>& taken = s.cloudEmbedding ? s.cloudEmbedding : s.embedding;
    if (!taken || taken->empty()) continue;
    sections.push_back({r.id + "#" + std::to_string(n), s.start, s.end, s.title, s.description,
                        CatalogRecord::encodeEmbedding(*taken)});
  }
  if (!sections.empty()) r.sections = std::move(sections);

  const SyncFileRefs refs = SyncFileRefs::decode(syncFilesJSON);
  r.thumbnail = refs.thumbnail;
  r.proxy = refs.proxy;
  r.previews = refs.previews;
  r.hlsProxy = refs.hlsProxy;

  if (asset.fileExists()) {
    if (std::optional<std::string> device = DeviceIdentity::current()) {
      r.origin = "local";
      r.originDeviceId = *device;
    }
  }
  return r;
}

LocalChange CatalogSyncAdapter::changeFromRow(const CatalogStore::SyncRow& row) {
  if (row.deleted) return LocalChange::tombstone(row.asset.id().toLowerString(), row.updatedAtMillis);
  return {recordFromAsset(row.asset, row.syncFilesJSON), row.updatedAtMillis, false};
}

std::vector<LocalChange> CatalogSyncAdapter::changes(
    const char* what, const std::function<std::vector<CatalogStore::SyncRow>()>& read) {
  std::vector<CatalogStore::SyncRow> rows;
  try {
    rows = read();
  } catch (const std::exception& error) {
    // The port cannot fail, so the pass sees no changes; the cause must not vanish with it.
    store_->logger().error([&] { return std::string("Sync feed ") + what + " failed: " + error.what(); });
    return {};
  }
  std::vector<LocalChange> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(changeFromRow(row));
  return out;
}

std::vector<LocalChange> CatalogSyncAdapter::localChangesSince(std::int64_t sinceMs) {
  return changes("after time", [&] { return store_->syncChangedRowsAfter(sinceMs); });
}

std::vector<LocalChange> CatalogSyncAdapter::localChanges(std::int64_t sinceMs,
                                                          const std::optional<std::string>& sinceId) {
  if (!sinceId) {
    // Rows at the cursor time are included: the plain feed one millisecond earlier.
    if (sinceMs == std::numeric_limits<std::int64_t>::min()) return localChangesSince(sinceMs);
    return localChangesSince(sinceMs - 1);
  }
  return changes("after cursor", [&] { return store_->syncChangedRows(sinceMs, *sinceId); });
}

std::optional<std::vector<sync_core::CatalogStoreAdapter::RowState>> CatalogSyncAdapter::syncedRowStates() {
  try {
    std::vector<RowState> out;
    for (auto& row : store_->syncRowStates()) out.push_back({std::move(row.id), row.updatedAtMillis, row.deleted});
    return out;
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Sync row states read failed: ") + error.what(); });
    return std::nullopt;
  }
}

std::optional<std::int64_t> CatalogSyncAdapter::updatedAt(const std::string& id) {
  const std::optional<Uuid> uuid = Uuid::fromString(id);
  if (!uuid) return std::nullopt;
  try {
    return store_->updatedAt(*uuid);
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Sync change time read failed: ") + error.what(); });
    return std::nullopt;
  }
}

// --- Apply direction.

std::optional<Size> CatalogSyncAdapter::parseResolution(const std::string& text) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::vector<double> numbers;
  for (const std::string& piece : splitDroppingEmpty(lower, 'x')) {
    double value = 0;
    const char* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) continue;
    numbers.push_back(value);
  }
  if (numbers.size() != 2) return std::nullopt;
  return Size{numbers[0], numbers[1]};
}

std::optional<VideoAsset> CatalogSyncAdapter::assetFromRecord(const CatalogRecord& r) {
  const std::optional<Uuid> id = Uuid::fromString(r.id);
  if (!id) return std::nullopt;

  VideoAsset::MediaMetadata md;
  md.duration = r.duration;
  md.creationDate = fromUnixSeconds(r.createdAt);
  if (r.latitude && r.longitude) md.location = VideoAsset::GeoCoordinate{*r.latitude, *r.longitude};
  if (r.resolution) md.resolution = parseResolution(*r.resolution);

  VideoAsset::AIInsights in;
  in.rawDescription = r.rawDescription;
  in.summary = r.summary.value_or("");
  in.tags = r.tags.value_or(std::vector<std::string>{});
  in.embedding = vectorFrom(r.embedding);
  in.cloudEmbedding = vectorFrom(r.cloudEmbedding);
  if (r.folderPath && !r.folderPath->empty()) {
    in.suggestedFolderComponents = splitDroppingEmpty(*r.folderPath, '/');
  }
  in.folderRationale = r.folderExplanation;

  std::map<std::int64_t, std::vector<float>> vectors;
  for (const auto& section : r.sections.value_or(std::vector<CatalogRecord::Section>{})) {
    if (!section.embedding) continue;
    const std::vector<std::string> pieces = splitDroppingEmpty(section.sectionId, '#');
    if (pieces.empty()) continue;
    const std::optional<std::int64_t> key = parseDecimalInteger(pieces.back());
    if (!key) continue;
    std::vector<float> vector = CatalogRecord::decodeEmbedding(*section.embedding);
    if (vector.empty()) continue;
    vectors[*key] = std::move(vector);
  }
  const bool intoCloud = !r.embedding && r.cloudEmbedding;
  const auto& scenes = r.scenes.value_or(std::vector<CatalogRecord::Scene>{});
  for (std::size_t n = 0; n < scenes.size(); ++n) {
    VideoAsset::AIInsights::SceneSegment segment{scenes[n].start, scenes[n].end, scenes[n].title,
                                                 scenes[n].description, std::nullopt, std::nullopt};
    if (auto it = vectors.find(static_cast<std::int64_t>(n)); it != vectors.end()) {
      (intoCloud ? segment.cloudEmbedding : segment.embedding) = it->second;
    }
    in.scenes.push_back(std::move(segment));
  }

  const VideoAsset::Category category =
      categoryFromFreeText(r.category ? std::optional<std::string_view>(*r.category) : std::nullopt)
          .value_or(VideoAsset::Category::misc);
  return VideoAsset(*id, "remote://" + id->toLowerString(), r.name.value_or(r.id), std::nullopt,
                    std::move(md), std::move(in), category, fromUnixSeconds(r.updatedAt));
}

void CatalogSyncAdapter::apply(const CatalogRecord& record, std::int64_t updatedAtMillis) {
  write(record, updatedAtMillis, Placement::fromRecord);
}

void CatalogSyncAdapter::applyRemoteRecord(const CatalogRecord& record, std::int64_t updatedAtMillis) {
  write(record, updatedAtMillis, Placement::keepLocal);
}

std::optional<CatalogRecord> CatalogSyncAdapter::currentRecord(const std::string& id) {
  const std::optional<Uuid> uuid = Uuid::fromString(id);
  if (!uuid) return std::nullopt;
  try {
    const std::optional<VideoAsset> asset = store_->asset(*uuid);
    if (!asset) return std::nullopt;
    return recordFromAsset(*asset, store_->syncFilesJSON(uuid->toString()));
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Catalog row read failed: ") + error.what(); });
    throw;
  }
}

void CatalogSyncAdapter::write(const CatalogRecord& record, std::int64_t updatedAtMillis, Placement placement) {
  std::optional<VideoAsset> asset = assetFromRecord(record);
  if (!asset) return;
  if (placement == Placement::keepLocal) {
    if (std::optional<VideoAsset> live = store_->asset(asset->id())) asset->catalogRelativePath = live->catalogRelativePath;
  }
  SyncFileRefs refs{record.thumbnail, record.previews, record.proxy, record.hlsProxy};
  store_->upsertSynced(*asset, updatedAtMillis, refs.jsonString());
  if (record.photoCloudId) {
    const SQLiteDatabase& db = *store_->database();
    SQLiteStatement insert = db.prepare(
        "INSERT INTO photo_cloud_ids (video_id, cloud_id) VALUES (?, ?) ON CONFLICT(video_id) DO "
        "UPDATE SET cloud_id=excluded.cloud_id;");
    sqliteBindText(insert.get(), 1, asset->id().toLowerString());
    sqliteBindText(insert.get(), 2, *record.photoCloudId);
    db.stepDone(insert, "setPhotoCloudId");
  }
}

void CatalogSyncAdapter::softDelete(const std::string& id) {
  const std::optional<Uuid> uuid = Uuid::fromString(id);
  if (!uuid) return;
  store_->softDeleteAsset(*uuid, store_->changeStamp());
}

void CatalogSyncAdapter::applyRemoteDelete(const std::string& id, std::int64_t updatedAtMillis) {
  const std::optional<Uuid> uuid = Uuid::fromString(id);
  if (!uuid) return;
  store_->softDeleteAsset(*uuid, updatedAtMillis, CatalogStore::ChangeOrigin::remote);
}

std::int64_t CatalogSyncAdapter::restampLocalChanges(std::int64_t sinceMs,
                                                     const std::optional<std::string>& sinceId,
                                                     std::int64_t notAfterMs, std::int64_t aboveMs) {
  return store_->restampLocalChanges(sinceMs, sinceId, notAfterMs, aboveMs);
}

// --- File references.

std::vector<CatalogSyncAdapter::FileRefsEntry> CatalogSyncAdapter::allFileRefs() {
  std::vector<FileRefsEntry> out;
  try {
    for (auto& row : store_->allPreviewAndSyncFiles())
      out.push_back({row.id, std::move(row.previews), SyncFileRefs::decode(row.syncFilesJSON)});
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Sync file references read failed: ") + error.what(); });
    return {};
  }
  return out;
}

void CatalogSyncAdapter::setSyncFileRefs(const Uuid& id, const SyncFileRefs& refs) {
  const std::optional<std::string> json = refs.jsonString();
  if (!json) return;
  try {
    store_->updateSyncFiles(id, *json);
  } catch (const std::exception&) {
  }
}

void CatalogSyncAdapter::clearSyncFileRefs(const Uuid& id) {
  try {
    store_->updateSyncFiles(id, "{}");
  } catch (const std::exception&) {
  }
}

void CatalogSyncAdapter::setPreviews(const Uuid& id, const std::vector<std::string>& previews) {
  try {
    store_->updatePreviews(id, previews);
  } catch (const std::exception&) {
  }
}

// --- Memory blocks.

std::vector<sync_core::MemoryBlockChange> MemoryBlockSyncAdapter::localChanges(
    std::int64_t sinceMs, const std::optional<std::string>& sinceLabel) {
  std::vector<CatalogStore::MemoryBlockSyncRow> rows;
  try {
    rows = store_->memoryBlockSyncRows(sinceMs, sinceLabel);
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Memory block feed failed: ") + error.what(); });
    return {};
  }
  std::vector<sync_core::MemoryBlockChange> out;
  for (const auto& row : rows) {
    sync_core::MemoryBlockRecord record{row.label, 1, row.deleted ? std::string() : row.content, row.version,
                                        static_cast<double>(row.updatedAtMillis) / 1000.0};
    out.push_back({std::move(record), row.updatedAtMillis, row.deleted});
  }
  return out;
}

std::optional<std::int64_t> MemoryBlockSyncAdapter::updatedAt(const std::string& label) {
  try {
    return store_->memoryBlockUpdatedAt(label);
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Memory block change time read failed: ") + error.what(); });
    return std::nullopt;
  }
}

std::optional<std::vector<sync_core::MemoryBlockStoreAdapter::RowState>> MemoryBlockSyncAdapter::syncedRowStates() {
  try {
    std::vector<RowState> out;
    const auto& db = store_->database();
    SQLiteStatement select =
        db->prepare("SELECT label, updated_at_ms, deleted FROM memory_blocks WHERE thread_id = '' ORDER BY label ASC;");
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
      sqlite3_stmt* st = select.get();
      out.push_back({sqliteColumnText(st, 0).value_or(""), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2) != 0});
    }
    if (rc != SQLITE_DONE) {
      SQLiteError error = db->makeError(rc, "memoryBlockStates");
      select.finalize();
      throw error;
    }
    return out;
  } catch (const std::exception& error) {
    store_->logger().error([&] { return std::string("Memory block states read failed: ") + error.what(); });
    return std::nullopt;
  }
}

void MemoryBlockSyncAdapter::apply(const sync_core::MemoryBlockRecord& record, std::int64_t updatedAtMillis) {
  store_->applyRemoteMemoryBlock(record.label, record.content, static_cast<int>(record.version),
                                 updatedAtMillis);
}

void MemoryBlockSyncAdapter::applyRemoteDelete(const std::string& label, std::int64_t updatedAtMillis) {
  store_->applyRemoteMemoryBlockDelete(label, updatedAtMillis);
}

std::int64_t MemoryBlockSyncAdapter::restampLocalChanges(std::int64_t sinceMs,
                                                         const std::optional<std::string>& sinceLabel,
                                                         std::int64_t notAfterMs, std::int64_t aboveMs) {
  return store_->restampLocalMemoryBlocks(sinceMs, sinceLabel, notAfterMs, aboveMs);
}

}  // namespace vantorel::catalogkit
