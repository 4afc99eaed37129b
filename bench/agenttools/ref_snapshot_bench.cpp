// CatalogRefSnapshot::load, which every deliverable call runs, on a 10,000-clip catalog file whose
// clips are half with three section rows and half without any (each of those costs a full-row
// fetch by path), beside a bare SQLite read of the same rows and columns through the C API on the
// same file, in one run. The snapshot's median over the bare read's median is printed last.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/data/file_url.h"
#include "platform/foundation/dates.h"

namespace {

using namespace vantorel;
using namespace vantorel::catalogkit;

constexpr std::size_t kClips = 10000;
constexpr int kPasses = 7;

// Everything but the id follows from the index, so each run gets the same content. The file number
// keeps paths unique although the days repeat: clip 83 is /footage/day3/C83.MP4.
VideoAsset clip(std::size_t i) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = "Clip " + std::to_string(i) + " of waves breaking on a reef at sunrise with surfers";
  insights.tags = {"surf", "sunrise", "reef"};
  // Even clips get three scenes of ten seconds, 0 to 10, 10 to 20 and 20 to 30, which fill the 30
  // s duration; odd clips get none and so make the snapshot take its slower path.
  if (i % 2 == 0) {
    for (int s = 0; s < 3; ++s) {
      insights.scenes.push_back({s * 10.0, s * 10.0 + 10, "Scene " + std::to_string(s), "A surfer paddles out",
                                 std::nullopt, std::nullopt});
    }
  }
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 30;
  const std::string path = "/footage/day" + std::to_string(i % 40) + "/C" + std::to_string(i) + ".MP4";
  return VideoAsset(Uuid::random(), fileUrlFromPath(path), path, std::nullopt, metadata, insights,
                    VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

// The same reads as the snapshot with no decoding beyond reading each column.
std::size_t bareRead(sqlite3* db) {
  // Sums the byte length of every column read. Asking for the length makes SQLite produce the
  // value, numbers as text included, and returning the sum gives the caller a result to keep
  // alive.
  std::size_t touched = 0;
  // Prepares, runs and finalizes the statement on every call, so the lookups by path below each
  // pay for compiling their SQL too.
  const auto each = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    // A null bind becomes an empty function, which is how a query without parameters skips this
    // step.
    if (bind) bind(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) touched += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
    }
    sqlite3_finalize(st);
  };
  std::vector<std::string> paths;
  {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, "
                       "metadata_json, previews_json, suggested_components_json, folder_rationale, last_indexed "
                       "FROM videos WHERE deleted = 0;",
                       -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text is copied at once because SQLite's pointer is only valid until the next step or
      // finalize. Column 1 is file_path, so the order of the SELECT list matters here.
      paths.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      for (int c = 0; c < sqlite3_column_count(st); ++c) touched += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
    }
    sqlite3_finalize(st);
  }
  // With 5,000 clips of three scenes each, this scan covers 15,000 rows.
  each("SELECT section_id, video_id, start, end, title, description, embedding_blob, cloud_embedding_blob FROM "
       "video_sections;",
       nullptr);
  // Takes every second path from index 1, matching the odd clips without scenes: 10,000 paths give
  // 5,000 single-row fetches.
  for (std::size_t i = 1; i < paths.size(); i += 2) {
    each("SELECT id, file_path, relative_path, catalog_relative_path, category, summary, tags_json, metadata_json, "
         "previews_json, suggested_components_json, folder_rationale, embedding_blob, last_indexed, raw_description, "
         "scenes_json, cloud_embedding_blob, chunk_frames_json FROM videos WHERE file_path = ? AND deleted = 0 LIMIT 1;",
         [&](sqlite3_stmt* st) { sqlite3_bind_text(st, 1, paths[i].c_str(), -1, SQLITE_TRANSIENT); });
  }
  return touched;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The random id in the name keeps two runs from sharing a catalog file.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("ref-snapshot-bench-" + Uuid::random().toString());
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "catalog.sqlite3";
  // Held by pointer so that the store can be destroyed before its folder is removed.
  auto store = std::make_unique<CatalogStore>(file, std::make_shared<Logger>());
  for (std::size_t i = 0; i < kClips; ++i) store->upsert(clip(i));

  sqlite3* db = nullptr;
  // A second, read-only connection to the file the store has just filled, so the bare read cannot
  // change what the snapshot sees.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);

  std::size_t stems = 0;
  // Registering only records the lambda; it runs in RunSpecifiedBenchmarks below. It refers to
  // store and stems by reference, so both must live until then. Each repetition is one load, which
  // makes the median one of seven loads.
  benchmark::RegisterBenchmark("snapshot_load", [&](benchmark::State& state) {
    for (auto _ : state) stems = CatalogRefSnapshot::load(*store).stems.size();
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("bare_sqlite_read", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(bareRead(db));
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);

  // Warm-up: the file's pages in the cache for both readers.
  benchmark::DoNotOptimize(bareRead(db));
  // Both warm-up calls have to stay ahead of the run, or the first repetition would carry the cost
  // of cold pages.
  benchmark::DoNotOptimize(CatalogRefSnapshot::load(*store));

  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  // The keys must equal the names given at registration.
  const double snapshotMs = reporter.medians["snapshot_load"];
  const double bareMs = reporter.medians["bare_sqlite_read"];
  std::printf("\n%zu clips (%zu stems), half without section rows; load average %s\n", kClips, stems, load.c_str());
  std::printf("CatalogRefSnapshot::load %.2f ms, bare SQLite read %.2f ms (medians); snapshot / bare %.2f\n",
              snapshotMs, bareMs, snapshotMs / bareMs);
  // Both connections are closed before the folder goes, so no open handle is left on the deleted
  // catalog.
  sqlite3_close(db);
  store.reset();
  std::filesystem::remove_all(folder);
  benchmark::Shutdown();
  return 0;
}
