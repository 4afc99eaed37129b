// The search's two hot paths. Cosines of one query against 30,000 stored vectors of 1,024 and of
// 2,560 floats with 64-bit sums, on one core and on every core, beside numpy's float32
// matrix-vector cosine over the same matrix (one BLAS thread for the one-core figure) and a
// sequential read of the same bytes; the ratios ours / numpy are printed last. numpy is
// timed two ways: recomputing the row norms in every pass, as ours does, and with the norms
// computed beforehand, the matrix-vector product alone. Then the keyword scores of one query over
// 3,000 clip summaries, in ms per call.

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_support.h"
#include "catalogkit/search/hybrid_scoring.h"
#include "platform/sqlite_vector/cosine_kernel.h"

namespace {

namespace fs = std::filesystem;
using vantorel::catalogkit::HybridScoring;
using vantorel::catalogkit::VideoAsset;

constexpr std::size_t kRows = 30'000;
// Both sides use the same number of passes, so their medians are comparable; as the number is odd,
// the median is the time of a real pass, the fifth of nine in order.
constexpr int kPasses = 9;
const fs::path kSource = VANTOREL_SOURCE_DIR;

// One test set. Row r starts at r * dimension in rows, which gives 122.88 MB of floats at
// dimension 1,024 and 307.2 MB at 2,560.
struct Matrix {
  std::size_t dimension = 0;
  std::vector<float> rows;  // kRows x dimension, row-major
  std::vector<float> query;
};

Matrix makeMatrix(std::size_t dimension) {
  Matrix m;
  m.dimension = dimension;
  // The seed depends on the dimension alone, so each run of the program measures the same numbers.
  // Nothing is scaled to unit length, which leaves the norms as real work for a cosine.
  std::mt19937 rng(20261216u + static_cast<unsigned>(dimension));
  std::normal_distribution<float> normal(0.0f, 1.0f);
  m.rows.resize(kRows * dimension);
  for (float& x : m.rows) x = normal(rng);
  m.query.resize(dimension);
  for (float& x : m.query) x = normal(rng);
  return m;
}

// Scores rows begin up to but not including end. Results go to out at the row's own index and not
// relative to begin, so threads with separate ranges share one buffer of kRows doubles without
// locking.
void cosines(const Matrix& m, std::size_t begin, std::size_t end, double* out) {
  const std::span<const float> query(m.query);
  for (std::size_t r = begin; r < end; ++r) {
    out[r] = vantorel::sqlite_vector::cosineSimilarity64(
        query, std::span<const float>(m.rows.data() + r * m.dimension, m.dimension));
  }
}

// Each pass starts one thread per core on its slice of the rows; starting them costs tens of
// microseconds beside milliseconds of work.
class Slices {
 public:
  // The count must be at least one, because run divides by it; main ensures that.
  explicit Slices(std::size_t threads) : threads_(threads) {}
  void run(const Matrix& m, double* out) const {
    std::vector<std::jthread> workers;
    workers.reserve(threads_);
    // Rounded up so that no row is left over. With 7 threads a slice is 4,286 rows, and the last
    // one runs from 25,716 to 30,000, 4,284 rows.
    const std::size_t per = (kRows + threads_ - 1) / threads_;
    for (std::size_t t = 0; t < threads_; ++t) {
      // Both ends are clamped to the row count, so the last slice may be short, and with more
      // threads than rows some slices are empty.
      const std::size_t begin = std::min(kRows, t * per), end = std::min(kRows, begin + per);
      // The bounds are copied because they change with each turn of the loop, while the matrix and
      // the buffer belong to the caller. The jthreads join when the vector is destroyed, so run
      // returns only after every slice is written.
      workers.emplace_back([&m, out, begin, end] { cosines(m, begin, end, out); });
    }
  }

 private:
  std::size_t threads_;
};

// Every byte read once, with the kernel's wide loads and its prefetch distance: the least a pass
// over the matrix costs on one core.
__attribute__((target("avx2"))) float readFloor(const float* data, std::size_t count) {
  // Four separate sums let the additions overlap instead of each waiting for the one before it.
  __m256 sums[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                    _mm256_setzero_ps()};
  // A step is 32 floats, or 128 bytes, which is two cache lines and the reason for two prefetches.
  // A remainder below 32 would be skipped, but both dimensions are multiples of 32, so the whole
  // matrix is read.
  for (std::size_t i = 0; i + 32 <= count; i += 32) {
    // Worked out as an integer because near the end the address lies beyond the array, where
    // pointer arithmetic would be undefined. The prefetch itself is only a hint and does not fault
    // there.
    const auto ahead = reinterpret_cast<std::uintptr_t>(data + i) + 4096;
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
    for (int k = 0; k < 4; ++k) sums[k] = _mm256_add_ps(sums[k], _mm256_loadu_ps(data + i + 8 * k));
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, _mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3])));
  // The value has no meaning of its own; it gives the caller a result to keep, so that the loads
  // are not optimised away.
  return lanes[0];
}

// Writes the bare floats in the machine's byte order with no header, which is why main hands the
// row count and the dimension to the numpy script as arguments.
void writeFloats(const fs::path& file, const std::vector<float>& values) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Reports the peer's next timed pass at each repetition.
void registerPeer(const std::string& name, std::vector<double> times) {
  vantorel::bench::registerPeerPasses(name, std::move(times), kPasses);
}

// Registers a pass that runs later, when main starts the benchmarks, so whatever the pass refers
// to must still exist then. The warm-up is repeated before each repetition and stays outside the
// timed loop; bytes is the amount one pass reads and yields the throughput column.
template <typename F>
void registerOurs(const std::string& name, F pass, std::size_t bytes) {
  benchmark::RegisterBenchmark(name.c_str(), [pass, bytes](benchmark::State& state) {
    pass();  // warm-up
    for (auto _ : state) pass();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  })->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kPasses)->ReportAggregatesOnly(true);
}

// Clip summaries of about 40 words from a small vocabulary, with a few tags each.
std::vector<VideoAsset> summaries(std::size_t count) {
  static const char* kWords[] = {
      "woman", "walking", "dogs", "beach", "sunset", "waves", "crashing", "rocks", "city",
      "street", "night", "neon", "lights", "rain", "umbrella", "car", "driving", "highway",
      "mountain", "snow", "skiing", "forest", "trail", "hiker", "drone", "aerial", "river",
      "bridge", "market", "vendors", "food", "cooking", "kitchen", "chef", "interview",
      "office", "laptop", "meeting", "children", "playing", "park", "cyclist", "harbour",
      "boats", "fishing", "café", "coffee", "portrait", "smiling", "crowd", "concert", "stage"};
  // A fixed seed gives the same texts in every run, so the keyword timings compare across runs.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::vector<VideoAsset> clips;
  clips.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    VideoAsset::AIInsights insights = VideoAsset::AIInsights::empty();
    for (int w = 0; w < 40; ++w) {
      // The first word follows "A", and words 9, 18, 27 and 36 follow ", the", so the 40 drawn
      // words become 45 in the text.
      insights.summary += (w == 0 ? "A " : (w % 9 == 0 ? ", the " : " ")) + std::string(kWords[word(rng)]);
    }
    insights.summary += ".";
    for (int t = 0; t < 6; ++t) insights.tags.emplace_back(kWords[word(rng)]);
    clips.emplace_back(vantorel::Uuid::random(),
                       "file:///footage/day" + std::to_string(i % 30) + "/clip_" + std::to_string(i) + ".mov",
                       "clip_" + std::to_string(i) + ".mov", std::nullopt, VideoAsset::MediaMetadata{},
                       insights, VideoAsset::Category::bRoll, vantorel::TimePoint{});
  }
  return clips;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // hardware_concurrency may return 0 when the number is unknown; one thread is used then.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());

  std::string pattern = (fs::temp_directory_path() / "vantorel-search-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const fs::path folder = pattern;

  const std::vector<std::size_t> dimensions = {1024, 2560};
  // Owns the matrices for the rest of main. The registered passes keep raw pointers into it, so
  // both matrices, about 430 MB together, stay in memory until the benchmarks have run.
  std::map<std::size_t, std::unique_ptr<Matrix>> matrices;
  std::vector<double> out(kRows);
  const Slices allCores(cores);
  for (const std::size_t d : dimensions) {
    auto& m = matrices[d] = std::make_unique<Matrix>(makeMatrix(d));
    const fs::path matrixFile = folder / "matrix.f32", queryFile = folder / "query.f32";
    writeFloats(matrixFile, m->rows);
    writeFloats(queryFile, m->query);
    const std::string suffix = "/" + std::to_string(d);
    for (const auto& [threads, label] : {std::pair<std::size_t, std::string>{1, "1core"},
                                         std::pair<std::size_t, std::string>{cores, "all"}}) {
      for (const std::string mode : {"full", "stored"}) {
        // The numpy passes are timed here, during registration, and their stored times are
        // reported later under this name. Two thread counts and two modes make four runs per
        // dimension. The names, such as numpy_full_1core/1024, are looked up again for the ratios
        // at the end, so both places must change together.
        registerPeer("numpy_" + mode + "_" + label + suffix,
                     vantorel::bench::peerTimes(
                         kSource / "bench/search/cosine_peer.py",
                         {matrixFile.string(), queryFile.string(), std::to_string(kRows),
                          std::to_string(d), std::to_string(threads), std::to_string(kPasses), mode},
                         folder / "peer.json"));
      }
    }
    // The script has finished with the files by now, and the next dimension writes its own under
    // the same names.
    fs::remove(matrixFile);
    fs::remove(queryFile);

    // A plain pointer is captured because m is a reference that ends with this turn of the loop,
    // while the matrix it leads to lives on in the map.
    const Matrix* matrix = m.get();
    const std::size_t bytes = kRows * d * sizeof(float);
    // The passes share one output buffer, which works because the benchmarks run one after
    // another.
    registerOurs("ours_1core" + suffix, [matrix, &out] { cosines(*matrix, 0, kRows, out.data()); }, bytes);
    registerOurs("ours_all" + suffix, [matrix, &out, &allCores] { allCores.run(*matrix, out.data()); },
                 bytes);
    registerOurs("read_floor_1core" + suffix, [matrix] {
      benchmark::DoNotOptimize(readFloor(matrix->rows.data(), matrix->rows.size()));
    }, bytes);
  }
  // The folder can go before the benchmarks start, since the remaining passes work from memory.
  fs::remove_all(folder);

  const std::vector<VideoAsset> clips = summaries(3000);
  // Unlike the passes above, this sets no iteration count, so the library chooses one and the
  // median is the time per call.
  benchmark::RegisterBenchmark("lexicalScores/3000", [&clips](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          HybridScoring::lexicalScores("women walking dogs on the beach at sunset", clips));
    }
  })->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%zu rows; %zu cores; lexicalScores over %zu summaries: %.2f ms per call\n", kRows,
              cores, clips.size(), reporter.medians["lexicalScores/3000"]);
  for (const std::size_t d : dimensions) {
    const std::string s = "/" + std::to_string(d);
    // Medians are in milliseconds, hence the factor 1e-3. At dimension 1,024 a pass of 10 ms would
    // be 122.88 MB in 0.01 s, or 12.3 GB/s.
    const double floorGbs =
        double(kRows * d * sizeof(float)) / (reporter.medians["read_floor_1core" + s] * 1e-3) / 1e9;
    std::printf("dimension %zu: one-core read floor %.1f GB/s\n", d, floorGbs);
    for (const std::string label : {"1core", "all"}) {
      const double ours = reporter.medians["ours_" + label + s];
      // These are ratios of times, so a figure below 1 means ours is faster: 6 ms against 8 ms
      // prints 0.75.
      std::printf("dimension %zu, %s: ours / numpy (norms every pass) %.2f, ours / numpy (product "
                  "alone) %.2f\n",
                  d, label.c_str(), ours / reporter.medians["numpy_full_" + label + s],
                  ours / reporter.medians["numpy_stored_" + label + s]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
