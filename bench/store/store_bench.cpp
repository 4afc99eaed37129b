// Clip upsert and full read-back through the catalog store, beside a bare SQLite insert and
// select of the same bytes into the same schema. Each write commits one clip per transaction, as
// the pipeline does. The file lives on tmpfs when there is one, so the figures show the store's
// own cost rather than the disk's flush latency. The ratios (store / bare) are printed last.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/embedding_blob.h"
#include "platform/foundation/dates.h"

namespace {

using namespace vantorel;
using namespace vantorel::catalogkit;
using Scene = VideoAsset::AIInsights::SceneSegment;

constexpr int kClips = 10000;
constexpr int kSections = 8;
constexpr int kDimension = 1024;

std::filesystem::path makeFolder() {
  const std::filesystem::path base =
      std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  std::string pattern = (base / "store-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

std::vector<float> randomVector(std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> v(kDimension);
  for (float& x : v) x = normal(random);
  return v;
}

const std::vector<VideoAsset>& clips() {
  static const std::vector<VideoAsset> all = [] {
    std::mt19937 random(7);
    std::vector<VideoAsset> out;
    out.reserve(kClips);
    for (int i = 0; i < kClips; ++i) {
      VideoAsset::MediaMetadata metadata;
      metadata.duration = 42.5;
      metadata.codec = "hevc";
      metadata.resolution = Size{3840, 2160};
      metadata.rawMetadata = {{"make", "Acme"}, {"model", "One"}};
      VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
      insights.summary = "Boats leave the harbour at dawn while gulls circle the masts, clip " +
                         std::to_string(i);
      insights.tags = {"harbour", "dawn", "boats", "gulls"};
      insights.embedding = randomVector(random);
      insights.previewImagePaths = {"/previews/" + std::to_string(i) + "-0.jpg",
                                    "/previews/" + std::to_string(i) + "-1.jpg"};
      for (int s = 0; s < kSections; ++s) {
        insights.scenes.push_back(Scene{s * 5.0, s * 5.0 + 5, "Scene " + std::to_string(s),
                                        "A wide shot of the harbour with boats moving out",
                                        randomVector(random), std::nullopt});
      }
      out.emplace_back(Uuid::random(), fileUrlFromPath("/footage/day1/clip-" + std::to_string(i) + ".mov"),
                       "day1/clip-" + std::to_string(i) + ".mov", std::nullopt, metadata,
                       insights, VideoAsset::Category::bRoll, dates::fromMillis(1714564800250));
    }
    return out;
  }();
  return all;
}

// The bytes the store binds for one clip, computed once so the bare peer only inserts them.
struct BareClip {
  std::string id, path, relativePath, category, summary, tags, metadata, previews, scenes,
      lastIndexed;
  std::vector<std::uint8_t> embedding;
  struct Section {
    std::string id, title, description;
    double start, end;
    std::vector<std::uint8_t> embedding;
  };
  std::vector<Section> sections;
};

const std::vector<BareClip>& bareClips() {
  static const std::vector<BareClip> all = [] {
    std::vector<BareClip> out;
    for (const VideoAsset& a : clips()) {
      BareClip b{a.id().toString(), CatalogStore::filePathOfUrl(a.url), a.relativePath,
                 std::string(toRaw(a.category)), a.insights.summary,
                 CatalogStore::jsonText(a.insights.tags), CatalogStore::jsonText(a.metadata),
                 CatalogStore::jsonText(a.insights.previewImagePaths),
                 CatalogStore::jsonText(a.insights.scenes), CatalogStore::timestampText(a.lastIndexed),
                 packEmbedding(a.insights.embedding), {}};
      for (const Scene& s : a.insights.scenes) {
        b.sections.push_back({CatalogStore::sectionId(a.id(), s), s.title, s.description, s.start,
                              s.end, packEmbedding(*s.embedding)});
      }
      out.push_back(std::move(b));
    }
    return out;
  }();
  return all;
}

// Seconds of each measured run, for the paired medians printed at the end.
std::vector<double> gStoreUpsert, gBareInsert, gStoreRead, gBareRead;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void bareInsertAll(sqlite3* db) {
  sqlite3_stmt* clip = nullptr;
  sqlite3_stmt* section = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO videos (id, file_path, relative_path, catalog_relative_path, "
                     "category, summary, tags_json, metadata_json, previews_json, "
                     "suggested_components_json, folder_rationale, embedding_blob, last_indexed, "
                     "raw_description, scenes_json, cloud_embedding_blob, chunk_frames_json, "
                     "latitude, longitude, updated_at, deleted, sync_files_json) VALUES (?, ?, ?, "
                     "'', ?, ?, ?, ?, ?, '[]', NULL, ?, ?, '', ?, NULL, '{}', NULL, NULL, ?, 0, "
                     "'{}');",
                     -1, &clip, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO video_sections (section_id, video_id, start, end, title, "
                     "description, embedding_blob, created_at, updated_at, cloud_embedding_blob) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL);",
                     -1, &section, nullptr);
  auto text = [](sqlite3_stmt* st, int i, const std::string& s) {
    sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  };
  for (const BareClip& c : bareClips()) {
    exec(db, "BEGIN;");
    sqlite3_reset(clip);
    text(clip, 1, c.id);
    text(clip, 2, c.path);
    text(clip, 3, c.relativePath);
    text(clip, 4, c.category);
    text(clip, 5, c.summary);
    text(clip, 6, c.tags);
    text(clip, 7, c.metadata);
    text(clip, 8, c.previews);
    sqlite3_bind_blob(clip, 9, c.embedding.data(), static_cast<int>(c.embedding.size()), SQLITE_STATIC);
    text(clip, 10, c.lastIndexed);
    text(clip, 11, c.scenes);
    sqlite3_bind_int64(clip, 12, 1714564800250);
    if (sqlite3_step(clip) != SQLITE_DONE) std::abort();
    for (const auto& s : c.sections) {
      sqlite3_reset(section);
      text(section, 1, s.id);
      text(section, 2, c.id);
      sqlite3_bind_double(section, 3, s.start);
      sqlite3_bind_double(section, 4, s.end);
      text(section, 5, s.title);
      text(section, 6, s.description);
      sqlite3_bind_blob(section, 7, s.embedding.data(), static_cast<int>(s.embedding.size()),
                        SQLITE_STATIC);
      text(section, 8, c.lastIndexed);
      text(section, 9, c.lastIndexed);
      if (sqlite3_step(section) != SQLITE_DONE) std::abort();
    }
    exec(db, "COMMIT;");
  }
  sqlite3_finalize(clip);
  sqlite3_finalize(section);
}

// Reads every column the store's full read reads, copying the bytes out.
std::size_t bareReadAll(sqlite3* db) {
  std::size_t bytes = 0;
  for (const char* sql :
       {"SELECT id, file_path, relative_path, catalog_relative_path, category, summary, "
        "tags_json, metadata_json, previews_json, suggested_components_json, folder_rationale, "
        "embedding_blob, last_indexed, raw_description, scenes_json, cloud_embedding_blob, "
        "chunk_frames_json FROM videos WHERE deleted = 0;",
        "SELECT section_id, video_id, start, end, title, description, embedding_blob, "
        "cloud_embedding_blob FROM video_sections;"}) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const int type = sqlite3_column_type(st, i);
        if (type == SQLITE_BLOB) {
          const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
          std::vector<std::uint8_t> copy(p, p + sqlite3_column_bytes(st, i));
          bytes += copy.size();
          benchmark::DoNotOptimize(copy.data());
        } else if (type == SQLITE_TEXT) {
          std::string copy(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                           static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
          bytes += copy.size();
          benchmark::DoNotOptimize(copy.data());
        }
      }
    }
    sqlite3_finalize(st);
  }
  return bytes;
}

// A fresh catalog file with the store's schema, removed with its folder afterwards.
struct Scratch {
  Scratch() : folder(makeFolder()), file(folder / "catalog.sqlite3") {
    CatalogStore create(file, std::make_shared<Logger>());
  }
  ~Scratch() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder, file;
};

void BM_StoreUpsert(benchmark::State& state) {
  clips();
  // One iteration per repetition: the fresh file is made outside the timed loop.
  Scratch scratch;
  CatalogStore store(scratch.file);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const VideoAsset& clip : clips()) store.upsert(clip);
    gStoreUpsert.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["clips/s"] = benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareSQLiteInsert(benchmark::State& state) {
  bareClips();
  Scratch scratch;
  sqlite3* db = nullptr;
  sqlite3_open(scratch.file.c_str(), &db);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bareInsertAll(db);
    gBareInsert.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_close(db);
  state.counters["clips/s"] = benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

// One filled file for both reads.
const Scratch& filled() {
  static const Scratch* scratch = [] {
    auto* s = new Scratch;
    sqlite3* db = nullptr;
    sqlite3_open(s->file.c_str(), &db);
    bareInsertAll(db);
    sqlite3_close(db);
    return s;
  }();
  return *scratch;
}

void BM_StoreFullRead(benchmark::State& state) {
  CatalogStore store(filled().file);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto assets = store.allAssets();
    auto sections = store.allSections();
    gStoreRead.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (assets.size() != kClips || sections.size() != kClips * kSections) std::abort();
    benchmark::DoNotOptimize(assets.data());
  }
  state.counters["clips/s"] = benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BareSQLiteRead(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(filled().file.c_str(), &db);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bareReadAll(db));
    gBareRead.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  sqlite3_close(db);
  state.counters["clips/s"] = benchmark::Counter(kClips, benchmark::Counter::kIsIterationInvariantRate);
}

// Interleaved pairs, so that a noisy moment of the shared machine hits both sides alike.
BENCHMARK(BM_StoreUpsert)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSQLiteInsert)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreFullRead)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSQLiteRead)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto rate = [](const std::vector<double>& v) { return v.empty() ? 0.0 : kClips / median(v); };
  std::printf("\n%d clips, %d sections of %d floats each, one transaction per clip\n", kClips,
              kSections, kDimension);
  std::printf("upsert:    store %8.0f clips/s   bare SQLite %8.0f clips/s   store/bare %.2f\n",
              rate(gStoreUpsert), rate(gBareInsert),
              gBareInsert.empty() ? 0.0 : rate(gStoreUpsert) / rate(gBareInsert));
  std::printf("full read: store %8.0f clips/s   bare SQLite %8.0f clips/s   store/bare %.2f\n",
              rate(gStoreRead), rate(gBareRead),
              gBareRead.empty() ? 0.0 : rate(gStoreRead) / rate(gBareRead));
  return 0;
}
