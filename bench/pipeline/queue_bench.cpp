// The processing queue's own cost, beside bare SQLite doing the same writes:
// - enqueue of 5,000 files into a catalog that holds 2,500 of them (a look-up per file, rows one
//   statement at a time, the re-queue) beside one transaction inserting the same rows, and the
//   undescribed count over the same files;
// - 1,000 clips through the four stages with instant fake runners (the queue's reads, batches,
//   status writes and read-backs) beside the same clip upserts and status updates by bare SQLite.
// Files live on tmpfs when there is one, so the figures are the code's, not the disk's. The
// ratios (queue / bare) are printed last.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogkit/data/file_url.h"
#include "catalogkit/data/video_classifier.h"
#include "catalogkit/pipeline/processing_task_queue.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/main_executor.h"

namespace {

using namespace vantorel;
using namespace vantorel::catalogkit;
namespace fs = std::filesystem;

// Times the processing queue against hand-written SQLite statements on catalogs in scratch
// folders. The enqueue benchmarks start from copies of one template catalog, the undescribed count
// reads that template directly, and the stage benchmarks fill a new catalog through the queue
// before their clock starts. The samples, in seconds, go to global vectors that main reads once
// the benchmarks have finished. Paths are built from an index alone, so the template, the file
// lists and the bare rows agree on which files are meant.
constexpr int kFiles = 5000;
constexpr int kStored = 2500;
constexpr int kStageClips = 1000;

fs::path makeFolder() {
  const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path();
  // The six X characters must come last: mkdtemp replaces them in place with the name of the
  // folder it creates.
  std::string pattern = (base / "queue-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// Owns its folder and removes it with everything inside on destruction, so it should not be
// copied: two copies would name the same folder. The catalog member is only a path, and the file
// appears when a benchmark copies or opens one there. folder must stay declared before catalog,
// whose initializer reads it.
struct Scratch {
  fs::path folder = makeFolder();
  fs::path catalog = folder / "catalog.sqlite";
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

// Reads the clock when called, so the work being measured has to be finished by then.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Sorts its own copy. With three samples it returns index 1, the middle one; with an even count,
// the upper of the two middle ones.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The same index gives the same path on each call, for example 9 gives /footage/day2/clip-9.mov,
// and different indices give different paths. These are names only; nothing is created there.
std::string path(int i) { return "/footage/day" + std::to_string(i % 7) + "/clip-" + std::to_string(i) + ".mov"; }

// Fills summary, raw description and one scene but sets no folder components and no embedding.
// That is why a stored file needs two task rows where a new one needs four.
VideoAsset describedClip(const std::string& file) {
  VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
  insights.summary = "Boats leave the harbour at dawn";
  insights.rawDescription = "Boats leave the harbour at dawn while gulls circle";
  insights.scenes = {{0, 5, "Wide", "Boats leave", std::nullopt, std::nullopt}};
  VideoAsset::MediaMetadata metadata;
  metadata.duration = 12.5;
  return VideoAsset(Uuid::random(), fileUrlFromPath(file), fs::path(file).filename().string(), std::nullopt, metadata,
                    insights, VideoAsset::Category::bRoll, TimePoint{});
}

std::vector<fs::path> files() {
  std::vector<fs::path> out;
  for (int i = 0; i < kFiles; ++i) out.emplace_back(path(i));
  return out;
}

// A catalog holding the first 2,500 files, described but not placed or embedded.
void fillTemplate(const fs::path& catalog) {
  // The store is local, so it is closed on return, before the file is copied. Copying takes the
  // main database file alone and could miss pages that an open connection still kept in a side
  // file.
  CatalogStore store(catalog);
  for (int i = 0; i < kStored; ++i) store.upsert(describedClip(path(i)));
}

// The static is filled once, on the first call, and later calls return the same catalog.
// Benchmarks that write must work on a copy, or the next repetition would start from changed rows.
const Scratch& templateCatalog() {
  static const Scratch* scratch = [] {
    auto* s = new Scratch;
    fillTemplate(s->catalog);
    return s;
  }();
  return *scratch;
}

std::vector<double> gEnqueue, gBareEnqueue, gCount, gStages, gBareStages;

void BM_QueueEnqueue(benchmark::State& state) {
  const std::vector<fs::path> all = files();
  auto queue = ProcessingTaskQueue::create();
  for (auto _ : state) {
    Scratch scratch;
    // A new copy per iteration keeps the starting point the same: enqueueing into a catalog that
    // already held the tasks would be different work. The copy comes before the clock starts, so
    // gEnqueue leaves it out, while the time the benchmark library reports includes it and the
    // folder's removal.
    fs::copy_file(templateCatalog().catalog, scratch.catalog);
    const auto start = std::chrono::steady_clock::now();
    queue->enqueue(all, scratch.catalog);
    gEnqueue.push_back(seconds(start));
  }
}

void BM_BareSQLiteEnqueue(benchmark::State& state) {
  // The same rows the queue makes: four for a new file, two for a stored one.
  struct Row {
    std::string id, video, file, type;
  };
  // Built once, outside the loop, so making ids and strings is not timed. The list has 2,500 x 4 +
  // 2,500 x 2 = 15,000 rows.
  std::vector<Row> rows;
  for (int i = 0; i < kFiles; ++i) {
    const std::string video = Uuid::random().toString();
    const bool stored = i < kStored;
    for (const char* type : {"description", "scenes", "folder_plan", "embedding"}) {
      const std::string t = type;
      if (stored && (t == "description" || t == "scenes")) continue;
      rows.push_back({video + ":" + t, video, path(i), t});
    }
  }
  for (auto _ : state) {
    Scratch scratch;
    fs::copy_file(templateCatalog().catalog, scratch.catalog);
    sqlite3* db = nullptr;
    sqlite3_open(scratch.catalog.c_str(), &db);
    const auto start = std::chrono::steady_clock::now();
    // One transaction means a single commit for all 15,000 rows; without it, each insert would
    // commit by itself.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO processing_tasks (task_id, video_id, file_path, task_type, status, "
                       "error_msg, created_at, updated_at) VALUES (?, ?, ?, ?, 'pending', NULL, ?, ?);",
                       -1, &st, nullptr);
    for (const Row& r : rows) {
      // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. That holds here
      // because rows is not changed and outlives the statement.
      sqlite3_bind_text(st, 1, r.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 2, r.video.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 3, r.file.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 4, r.type.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 5, "2026-01-01T00:00:00.000", -1, SQLITE_STATIC);
      sqlite3_bind_text(st, 6, "2026-01-01T00:00:00.000", -1, SQLITE_STATIC);
      sqlite3_step(st);
      // A stepped statement must be reset before it can be bound again. The old bindings survive
      // the reset, and the next pass replaces all six.
      sqlite3_reset(st);
    }
    // Finalized before the connection is closed, since sqlite3_close refuses while a statement is
    // still open.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    gBareEnqueue.push_back(seconds(start));
    sqlite3_close(db);
  }
}

void BM_UndescribedCount(benchmark::State& state) {
  const std::vector<fs::path> all = files();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t count = ProcessingTaskQueue::undescribedCount(all, templateCatalog().catalog);
    gCount.push_back(seconds(start));
    // 5,000 files less the 2,500 described ones must leave 2,500; another count ends the run.
    if (count != kFiles - kStored) std::abort();
  }
}

// --- The four stages with instant runners

QueueStageRunners instantRunners() {
  // Turns a change to one clip into a stage runner. The clips arrive const, so each is copied,
  // changed, written to the run's store and returned in the order given. The upsert has to come
  // before the move, which empties the local clip.
  auto each = [](std::function<void(VideoAsset&)> change) {
    return [change](QueueRun& run, const std::vector<VideoAsset>& clips) {
      std::vector<VideoAsset> out;
      for (VideoAsset clip : clips) {
        change(clip);
        run.store.upsert(clip);
        out.push_back(std::move(clip));
      }
      return out;
    };
  };
  QueueStageRunners r;
  auto describe = each([](VideoAsset& c) {
    c.insights.summary = "Boats leave the harbour at dawn";
    c.insights.rawDescription = "Boats leave the harbour at dawn while gulls circle";
  });
  // The description stage returns a result struct rather than a plain list, so this runner wraps
  // the clips. The unnamed arguments are ignored.
  r.describeBatch = [describe](QueueRun& run, const std::vector<VideoAsset>& clips, const fs::path&, std::int64_t,
                               std::int64_t, std::int64_t, std::int64_t) {
    VideoProcessingPipeline::DescriptionStageResult result;
    result.assets = describe(run, clips);
    return result;
  };
  auto scenes = each([](VideoAsset& c) { c.insights.scenes = {{0, 5, "Wide", "Boats", std::nullopt, std::nullopt}}; });
  r.sceneBatch = [scenes](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                          double) { return scenes(run, clips); };
  auto plans = each([](VideoAsset& c) { c.insights.suggestedFolderComponents = std::vector<std::string>{"Harbour"}; });
  r.folderPlanBatch = [plans](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t, double,
                              double) { return plans(run, clips); };
  auto vectors = each([](VideoAsset& c) { c.insights.embedding = std::vector<float>(64, 0.5f); });
  r.embeddingBatch = [vectors](QueueRun& run, const std::vector<VideoAsset>& clips, std::int64_t, std::int64_t,
                                double, double) {
    return vectors(run, clips);
  };
  return r;
}

void BM_QueueFourStages(benchmark::State& state) {
  // Declared before the pipeline and the queue because services hold a bare pointer to it: locals
  // are destroyed in reverse order, so it outlives both.
  ManualMainExecutor main;
  VideoProcessingPipeline::Services services;
  services.classifier = std::make_shared<VideoClassifier>();
  services.logger = std::make_shared<Logger>();
  services.mainExecutor = &main;
  auto pipeline = std::make_shared<VideoProcessingPipeline>(std::move(services));
  auto queue = ProcessingTaskQueue::create(instantRunners());
  std::vector<fs::path> clips;
  for (int i = 0; i < kStageClips; ++i) clips.emplace_back(path(i));
  for (auto _ : state) {
    Scratch scratch;
    // The catalog is new, so no file is described yet and each gets all four tasks, 4,000 in
    // total. This happens before the clock starts.
    queue->enqueue(clips, scratch.catalog);
    VideoProcessingPipeline::Options options = VideoProcessingPipeline::Options::make(
        std::nullopt, scratch.folder / "Previews", 0, 640, 120, 2, std::nullopt, false, false, false, false,
        std::nullopt, nullptr, nullptr);
    const auto start = std::chrono::steady_clock::now();
    const QueueResult result = queue->processPending(*pipeline, scratch.catalog, options, {}, {});
    gStages.push_back(seconds(start));
    // Four completed tasks per clip are expected; fewer would mean that the sample covers less
    // work than the bare run.
    if (result.completed != 4 * kStageClips) std::abort();
  }
}

void BM_BareSQLiteFourStages(benchmark::State& state) {
  const std::string json = "[]";
  for (auto _ : state) {
    Scratch scratch;
    auto queue = ProcessingTaskQueue::create();
    std::vector<fs::path> clips;
    for (int i = 0; i < kStageClips; ++i) clips.emplace_back(path(i));
    // The queue itself creates the tables and task rows here, untimed, so the bare statements
    // below run against the same schema.
    queue->enqueue(clips, scratch.catalog);
    std::vector<std::pair<std::string, std::string>> rows;  // (task id, file) of every row
    {
      sqlite3* db = nullptr;
      sqlite3_open(scratch.catalog.c_str(), &db);
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, "SELECT task_id, file_path FROM processing_tasks ORDER BY task_type, file_path;", -1, &st,
                         nullptr);
      while (sqlite3_step(st) == SQLITE_ROW) {
        // The column pointers are valid only until the next step, so the text is copied into
        // strings at once.
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
      }
      sqlite3_finalize(st);
      sqlite3_close(db);
    }
    sqlite3* db = nullptr;
    sqlite3_open(scratch.catalog.c_str(), &db);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO videos (id, file_path, relative_path, category, summary, tags_json, "
                       "metadata_json, last_indexed, raw_description, scenes_json) VALUES (?, ?, ?, 'B-Roll', "
                       "'Boats leave the harbour at dawn', '[]', '{}', '2026-01-01T00:00:00.000', 'Boats', ?);",
                       -1, &upsert, nullptr);
    sqlite3_stmt* mark = nullptr;
    sqlite3_prepare_v2(db, "UPDATE processing_tasks SET status = 'completed', updated_at = ? WHERE task_id = ?;", -1,
                       &mark, nullptr);
    // One clip write and one status write per row, each its own transaction, as the queue does.
    for (const auto& [task, file] : rows) {
      // A task id starts with the clip's id, whose text form is 36 characters long, followed by a
      // colon and the task type. Dropping the suffix gives the four rows of a clip the same id, so
      // its videos row is written four times.
      const std::string id = task.substr(0, 36);
      // id dies at the end of this pass while the binding stays on the statement, so SQLite must
      // take its own copy. The texts bound as static live in rows, in json or in literals, which
      // outlast the loop.
      sqlite3_bind_text(upsert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(upsert, 2, file.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(upsert, 3, file.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(upsert, 4, json.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(upsert);
      sqlite3_reset(upsert);
      sqlite3_bind_text(mark, 1, "2026-01-01T00:00:00.000", -1, SQLITE_STATIC);
      sqlite3_bind_text(mark, 2, task.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(mark);
      sqlite3_reset(mark);
    }
    sqlite3_finalize(upsert);
    sqlite3_finalize(mark);
    // The sample covers preparing, running and finalizing both statements, but not opening or
    // closing the connection.
    gBareStages.push_back(seconds(start));
    sqlite3_close(db);
  }
}

// Three repetitions of one iteration call the function three times and leave three samples for the
// median.
BENCHMARK(BM_QueueEnqueue)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSQLiteEnqueue)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndescribedCount)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueFourStages)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSQLiteFourStages)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Logger::setMinimumLevel(Logger::Level::error);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Gives 0 when the bare benchmark left no sample, for instance because a filter skipped it, so
  // nothing is divided by zero. Medians of 0.6 s and 0.2 s give 3.0.
  auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
    return b.empty() || median(b) <= 0 ? 0.0 : median(a) / median(b);
  };
  std::printf("\nenqueue of %d files (%d catalogued): queue %.1f ms, bare SQLite one transaction %.1f ms, "
              "queue/bare %.1f\n",
              kFiles, kStored, median(gEnqueue) * 1e3, median(gBareEnqueue) * 1e3, ratio(gEnqueue, gBareEnqueue));
  // Samples are in seconds: a median of 0.05 s prints as 50 ms, and 0.05 x 1e6 / 5,000 as 10 us
  // per file.
  std::printf("undescribed count over the same files: %.1f ms (%.1f us per file)\n", median(gCount) * 1e3,
              median(gCount) * 1e6 / kFiles);
  std::printf("%d clips through four stages: queue %.1f ms (%.0f us per clip), bare SQLite %.1f ms, queue/bare %.2f\n",
              kStageClips, median(gStages) * 1e3, median(gStages) * 1e6 / kStageClips, median(gBareStages) * 1e3,
              ratio(gStages, gBareStages));
  return 0;
}
