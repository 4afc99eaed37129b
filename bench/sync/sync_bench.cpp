// The catalog sync engine's push and pull of 10,000 records (8 sections and a 1,024-float
// embedding each) through the in-memory backend, beside the bare key box sealing and opening the
// same plaintexts in the same run: the ratio is the engine's own overhead (record JSON, the
// associated data, batching, cursors, last writer wins and the adapter), in records per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_doubles.h"

namespace {

namespace sc = vantorel::sync_core;

// The record count is shared by the fixture, the items-processed totals and the rates printed in
// main, so changing it here keeps them in step.
constexpr int kRecords = 10'000;

// Every call builds a box from the same fixed 32-byte key. That lets the envelopes sealed by the
// fixture's push be opened later by other engines and by the bare box.
sc::CryptoBox box() {
  return sc::CryptoBox(vantorel::crypto::SymmetricKey(std::vector<std::uint8_t>(32, 3)));
}

// Depends on n alone, so each run measures the same records. The id is 24 fixed characters plus n
// padded to 12 digits, 36 in all, which fits the 40-byte buffer with its terminator.
sc::CatalogRecord recordOf(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  sc::CatalogRecord r(id, 1, 1700000000.25, 1700000000.0 + n / 1000.0);
  r.name = "clip_" + std::to_string(n) + ".mov";
  r.summary = "A person walks along the shore at dusk while the waves roll in.";
  r.tags = std::vector<std::string>{"beach", "dusk", "walking", "waves"};
  std::vector<float> embedding(1024);
  // Values run from -0.5 to just under 0.5 and shift with n, so neighbouring records differ. For n
  // = 1, i = 0 the value is 31 / 997 - 0.5, about -0.469.
  for (std::size_t i = 0; i < embedding.size(); ++i)
    embedding[i] = static_cast<float>((n * 31 + static_cast<int>(i)) % 997) / 997.0f - 0.5f;
  r.embedding = sc::CatalogRecord::encodeEmbedding(embedding);
  // The optional must hold a vector before the loop below can push through it.
  r.sections.emplace();
  // Sections lie end to end, 2.5 seconds each: the last starts at 17.5 and ends at 20.0, which
  // matches the duration set below.
  for (int s = 0; s < 8; ++s) {
    r.sections->push_back({"section-" + std::to_string(s), s * 2.5, s * 2.5 + 2.5,
                           "Beat " + std::to_string(s), "The shot holds on the horizon.",
                           std::nullopt});
  }
  r.duration = 20.0;
  r.resolution = "3840x2160";
  return r;
}

// Inputs built once and shared by the benchmarks. The bare seal reads the plaintexts, the bare
// open reads the envelopes, and both pull benchmarks read the filled backend.
struct Fixture {
  std::vector<sc::CatalogRecord> records;
  std::vector<std::string> plaintexts;
  std::shared_ptr<sc::test::InMemorySyncBackend> filled;  // after one push, for the pulls
  std::vector<sc::CatalogEnvelope> envelopes;

  Fixture() {
    for (int n = 0; n < kRecords; ++n) {
      records.push_back(recordOf(n));
      plaintexts.push_back(records.back().jsonText());
    }
    filled = std::make_shared<sc::test::InMemorySyncBackend>();
    auto catalog = catalogOf(records);
    engine(filled, catalog).push();
    // Taken after the push, because these envelopes are the ones the engine itself sealed and
    // stored.
    envelopes = filled->table.page(0, std::nullopt, kRecords);
  }
  static std::shared_ptr<sc::test::InMemoryCatalog> catalogOf(
      const std::vector<sc::CatalogRecord>& records) {
    auto catalog = std::make_shared<sc::test::InMemoryCatalog>();
    // Edit times are in milliseconds and agree with the seconds in recordOf: n = 2500 gives
    // 1,700,000,002,500 here and 1700000002.5 there. The loop counts to kRecords, so the vector
    // passed in must hold at least that many.
    for (int n = 0; n < kRecords; ++n) catalog->edit(records[n], 1'700'000'000'000 + n);
    return catalog;
  }
  // The default state store is created anew at each call, so an engine made without one starts
  // with no saved cursors. Pass a store to carry them from one engine to the next.
  static sc::CatalogSyncEngine engine(std::shared_ptr<sc::SyncBackend> backend,
                                      std::shared_ptr<sc::CatalogStoreAdapter> catalog,
                                      std::shared_ptr<sc::SyncStateStore> state =
                                          std::make_shared<sc::test::InMemoryStateStore>()) {
    return sc::CatalogSyncEngine(box(), "user-1", 1, std::move(backend), std::move(catalog), std::move(state),
                                 200, 50, {}, [](const std::string&) {});
  }
};

// Built on the first call and kept until exit. The benchmarks call it before their timing loops,
// so the setup push is not counted.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_EnginePush(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Each pass needs a full catalog and an empty backend, and building them is kept off the
    // clock. Constructing the engine is timed together with its push.
    state.PauseTiming();
    auto catalog = Fixture::catalogOf(f.records);
    auto backend = std::make_shared<sc::test::InMemorySyncBackend>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Fixture::engine(backend, catalog).push());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_BareSeal(benchmark::State& state) {
  auto& f = fixture();
  const auto b = box();
  for (auto _ : state) {
    for (const auto& p : f.plaintexts) {
      // Seals with empty associated data; DoNotOptimize keeps the compiler from dropping results
      // nobody reads.
      benchmark::DoNotOptimize(
          b.seal({reinterpret_cast<const std::uint8_t*>(p.data()), p.size()}, {}));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_EnginePull(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    // An empty catalog and, by default, a new state store make every pass pull the library from
    // the start.
    auto catalog = std::make_shared<sc::test::InMemoryCatalog>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Fixture::engine(f.filled, catalog).pull());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// What one change notice costs a device that has just pulled the whole library (every row
// stored within the few minutes a pull reads again behind its cursor), with nothing new to pull.
void BM_NoticeAfterLibrary(benchmark::State& state) {
  auto& f = fixture();
  auto catalog = std::make_shared<sc::test::InMemoryCatalog>();
  auto cursors = std::make_shared<sc::test::InMemoryStateStore>();
  // This untimed pull fills both the catalog and the cursors. The loop below makes new engines but
  // hands them these same two objects, so each starts where the last one stopped.
  Fixture::engine(f.filled, catalog, cursors).pull();
  // The backend's counter runs on across benchmarks, so only the growth after this point is
  // divided by the iterations.
  const int wholeBefore = f.filled->wholeRowsServed;
  for (auto _ : state) benchmark::DoNotOptimize(Fixture::engine(f.filled, catalog, cursors).pull());
  state.counters["whole_rows_per_pull"] =
      static_cast<double>(f.filled->wholeRowsServed - wholeBefore) / static_cast<double>(state.iterations());
}

void BM_BareOpen(benchmark::State& state) {
  auto& f = fixture();
  const auto b = box();
  for (auto _ : state) {
    for (const auto& e : f.envelopes) {
      benchmark::DoNotOptimize(b.open(e.nonce, e.ciphertext, e.associatedData()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Median aggregates exist because the benchmarks are registered with repetitions. The key is
      // the bare function name, which is what main looks up.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    // Passing the runs on keeps the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;  // milliseconds per pass of 10,000 records
};

}  // namespace

// One iteration makes each repetition a single pass, and five repetitions give the median. The
// millisecond unit matters too, since perSecond divides by 1e3 to get seconds.
BENCHMARK(BM_EnginePush)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_BareSeal)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_EnginePull)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_NoticeAfterLibrary)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A median of 250 ms gives 10,000 / 0.25 = 40,000 records per second. A benchmark that did not
  // run, for instance because a filter left it out, gives 0.
  auto perSecond = [&](const char* name) {
    const auto it = reporter.medians.find(name);
    return it == reporter.medians.end() || it->second <= 0 ? 0.0 : kRecords / (it->second / 1e3);
  };
  std::printf("\n%-6s %16s %16s %8s\n", "path", "engine rec/s", "bare box rec/s", "ratio");
  const struct {
    const char* path;
    const char* engine;
    const char* bare;
  } rows[] = {{"push", "BM_EnginePush", "BM_BareSeal"}, {"pull", "BM_EnginePull", "BM_BareOpen"}};
  for (const auto& row : rows) {
    const double ours = perSecond(row.engine), bare = perSecond(row.bare);
    // Engine rate over bare rate: 20,000 against 80,000 prints 0.250. With no bare figure the
    // ratio prints as 0 instead of dividing by zero.
    std::printf("%-6s %16.0f %16.0f %8.3f\n", row.path, ours, bare, bare > 0 ? ours / bare : 0.0);
  }
  // A notice's pull reads the rows behind its cursor as heads, without their sealed bytes; reading
  // them whole again would cost about a pull of every row.
  const auto notice = reporter.medians.find("BM_NoticeAfterLibrary");
  const auto whole = reporter.medians.find("BM_EnginePull");
  if (notice != reporter.medians.end() && whole != reporter.medians.end()) {
    std::printf("\nA notice after pulling %d records: %.2f ms (a pull of every record whole: %.0f ms)\n",
                kRecords, notice->second, whole->second);
  }
  return 0;
}
