// The library's clip list on a 10,000-clip catalog: the key read beside the store's lightweight
// read of every clip, and the view model's filter and sort per typed query beside SQLite
// answering the same filter with LIKE and ORDER BY over the same file. Pairs run in one process.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>

#include <cstdlib>

#include "app/library/library_view_model.h"
#include "app/library/library_catalog_fixture.h"
#include "catalogkit/store/catalog_store.h"

namespace {

using vantorel::app::LibraryViewModel;
using vantorel::catalogkit::CatalogStore;
using vantorel::catalogkit::VideoAsset;

const char* const kQueries[] = {"harbour", "take 3", "drone with", ".mov", "nothing matches"};

const std::vector<VideoAsset>& keyRows() {
  static const std::vector<VideoAsset> rows = [] {
    CatalogStore store(vantorel::app::testing::libraryCatalogFixture());
    return store.allAssetsForLibrary();
  }();
  return rows;
}

void BM_KeyRead(benchmark::State& state) {
  CatalogStore store(vantorel::app::testing::libraryCatalogFixture());
  for (auto _ : state) {
    std::vector<VideoAsset> rows = store.allAssetsForLibrary();
    if (rows.size() != 10000) std::abort();
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_KeyRead)->Unit(benchmark::kMillisecond);

void BM_LightweightRead(benchmark::State& state) {
  CatalogStore store(vantorel::app::testing::libraryCatalogFixture());
  for (auto _ : state) {
    std::vector<VideoAsset> rows = store.allAssetsLightweight();
    if (rows.size() != 10000) std::abort();
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_LightweightRead)->Unit(benchmark::kMillisecond);

// Filter and sort by date, newest first, as the grid does on each draw.
void BM_ViewModelFilterSort(benchmark::State& state) {
  const std::vector<VideoAsset>& rows = keyRows();
  LibraryViewModel model;
  model.setDebouncedSearchQuery(QString::fromUtf8(kQueries[state.range(0)]));
  std::size_t found = 0;
  for (auto _ : state) {
    const LibraryViewModel::ClipList list = model.filteredAssets(rows, {}, {});
    found = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.SetLabel(std::string(kQueries[state.range(0)]) + ": " + std::to_string(found) + " clips");
}
BENCHMARK(BM_ViewModelFilterSort)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_SqliteLikeOrderBy(benchmark::State& state) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(vantorel::app::testing::libraryCatalogFixture().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "SELECT id FROM videos WHERE deleted = 0 AND (lower(summary) LIKE ?1 OR lower(tags_json) LIKE ?1 "
      "OR lower(file_path) LIKE ?1) ORDER BY json_extract(metadata_json, '$.creationDate') DESC;";
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  const std::string pattern = std::string("%") + kQueries[state.range(0)] + "%";
  std::size_t found = 0;
  for (auto _ : state) {
    sqlite3_reset(st);
    sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
    found = 0;
    while (sqlite3_step(st) == SQLITE_ROW) ++found;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetLabel(std::string(kQueries[state.range(0)]) + ": " + std::to_string(found) + " rows");
}
BENCHMARK(BM_SqliteLikeOrderBy)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  vantorel::app::testing::libraryCatalogFixture();  // written before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
