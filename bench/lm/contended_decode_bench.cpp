// Decoding products while other work holds the cores. The product's tiles (about eight a
// thread) are claimed one at a time, so a thread that the scheduler takes away costs the
// product only the tile it is on; with the weights' owner given ("replicas", as the runtime's
// layers do), the caller runs such a tile again rather than wait for it.
// Beside it, on the same weights (Qwen3-4B's gate_proj, affine 4-bit, groups of 64, cycled
// through copies past the caches) and the same threads: one slice per thread taken from the
// pool as it comes, and a fixed split in which each thread owns its slice, so the product waits
// for every thread to be scheduled and done. Each runs with 0, 4 and 8 spinning threads beside
// the pool's 8; the ratios to the tiles print last. The machine's own load (other programs)
// adds to the spinners: it is printed before and after.
#include "platform/lm/kernels/kernel_pool.h"
#include "platform/lm/kernels/quantized_matmul.h"

#include "bench/support/bench_support.h"

#include <benchmark/benchmark.h>
#include <mlx/mlx.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

constexpr int kRows = 9728, kColumns = 2560, kGroup = 64, kBits = 4;
constexpr std::size_t kCopiesBytes = std::size_t{160} << 20;

struct Weights {
  std::vector<mx::array> arrays;  // weight, scales, biases of each copy
  std::vector<PackedMatrix> copies;  // without an owner; owned_ the same with one
  std::vector<PackedMatrix> owned;
  int next = 0;
  const PackedMatrix& take(bool withOwner = false) {
    const auto& m = (withOwner ? owned : copies)[next];
    next = (next + 1) % static_cast<int>(copies.size());
    return m;
  }
};

Weights& weights() {
  static Weights w = [] {
    Weights out;
    auto q = mx::quantize(mx::random::normal({kRows, kColumns}), kGroup, kBits);
    mx::eval(q);
    const std::size_t bytes = q[0].nbytes() + q[1].nbytes() + q[2].nbytes();
    const std::size_t count = std::max<std::size_t>(1, kCopiesBytes / bytes);
    for (std::size_t i = 0; i < count; ++i) {
      for (int j = 0; j < 3; ++j) out.arrays.push_back(i == 0 ? q[j] : mx::copy(q[j]));
    }
    mx::eval(out.arrays);
    for (std::size_t i = 0; i < count; ++i) {
      out.copies.push_back({out.arrays[3 * i].data<std::uint32_t>(), out.arrays[3 * i + 1].data<void>(),
                            out.arrays[3 * i + 2].data<void>(), ScaleType::float32, kRows, kColumns, kGroup,
                            kBits, "affine", nullptr});
      out.owned.push_back(out.copies.back());
      out.owned.back().owner = std::make_shared<std::vector<mx::array>>(out.arrays.begin() + 3 * i,
                                                                        out.arrays.begin() + 3 * i + 3);
    }
    return out;
  }();
  return w;
}

// Threads that take processor time until stopped, as other programs on a busy machine do.
class Spinners {
 public:
  explicit Spinners(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        volatile unsigned long n = 0;
        while (!stop_.load(std::memory_order_relaxed)) n = n + 1;
      });
    }
  }
  ~Spinners() {
    stop_.store(true);
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Threads that each own one slice of every job (thread 0 is the caller): a job is done when
// every thread has run its slice. Idle threads spin briefly, then sleep, as the pool's do; the
// caller waits for the others spinning and yielding.
class FixedSplit {
 public:
  explicit FixedSplit(int count) : done_(count) {
    for (int t = 1; t < count; ++t) {
      workers_.emplace_back([this, t] {
        for (std::uint64_t seen = 0;;) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
          std::uint64_t g;
          while ((g = generation_.load(std::memory_order_acquire)) == seen) {
            if (std::chrono::steady_clock::now() < until) {
              _mm_pause();
            } else {
              generation_.wait(seen);
            }
          }
          if (stopping_.load()) return;
          seen = g;
          (*job_)(t, threads());
          done_[t].store(g, std::memory_order_release);
        }
      });
    }
  }
  ~FixedSplit() {
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (auto& w : workers_) w.join();
  }
  int threads() const { return static_cast<int>(done_.size()); }
  template <class F>
  void run(F&& body) {
    std::function<void(int, int)> job = body;
    job_ = &job;
    const std::uint64_t g = generation_.fetch_add(1) + 1;
    generation_.notify_all();
    job(0, threads());
    for (int t = 1; t < threads(); ++t) {
      while (done_[t].load(std::memory_order_acquire) != g) pause();
    }
  }

 private:
  static void pause() {
    for (int i = 0; i < 64; ++i) _mm_pause();
    std::this_thread::yield();
  }
  std::vector<std::atomic<std::uint64_t>> done_;
  std::vector<std::thread> workers_;
  const std::function<void(int, int)>* job_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> stopping_{false};
};

FixedSplit& fixedSplit() {
  static FixedSplit split(KernelPool::shared().threads());
  return split;
}

KernelPool& single() {
  static KernelPool one(1);
  return one;
}

enum class Split { tiles, replicas, slices, fixed };

// The weight's rows [r0, r0 + count) as a matrix of their own.
PackedMatrix rowsOf(const PackedMatrix& m, int r0, int count) {
  PackedMatrix s = m;
  const std::ptrdiff_t groups = m.columns / m.groupSize;
  s.weight = m.weight + static_cast<std::ptrdiff_t>(r0) * m.columns * m.bits / 32;
  s.scales = static_cast<const float*>(m.scales) + r0 * groups;
  s.biases = static_cast<const float*>(m.biases) + r0 * groups;
  s.rows = count;
  return s;
}

void product(benchmark::State& state, Split split, int spinners) {
  auto& w = weights();
  auto& pool = KernelPool::shared();
  std::vector<float> x(kColumns), y(kRows);
  for (int k = 0; k < kColumns; ++k) x[k] = static_cast<float>((k * 37) % 101) / 50.0f - 1.0f;
  Spinners busy(spinners);
  for (auto _ : state) {
    const PackedMatrix& m = w.take(split == Split::replicas);
    if (split == Split::tiles || split == Split::replicas) {
      quantizedMatmul(m, x.data(), 1, y.data(), pool);
    } else if (split == Split::fixed) {
      fixedSplit().run([&](int t, int threads) {
        const int r0 = static_cast<int>(static_cast<long>(kRows) * t / threads);
        const int r1 = static_cast<int>(static_cast<long>(kRows) * (t + 1) / threads);
        quantizedMatmul(rowsOf(m, r0, r1 - r0), x.data(), 1, y.data() + r0, single());
      });
    } else {
      // One slice per thread; the product inside a task runs on that task's thread.
      const int threads = pool.threads();
      pool.run(threads, [&](int t) {
        const int r0 = static_cast<int>(static_cast<long>(kRows) * t / threads);
        const int r1 = static_cast<int>(static_cast<long>(kRows) * (t + 1) / threads);
        quantizedMatmul(rowsOf(m, r0, r1 - r0), x.data(), 1, y.data() + r0, pool);
      });
    }
    benchmark::DoNotOptimize(y.data());
  }
}

std::string nameOf(Split split, int spinners) {
  return std::string(split == Split::tiles      ? "tiles"
                     : split == Split::replicas ? "replicas"
                     : split == Split::slices   ? "slices"
                                                : "fixed") +
         "/spinners" + std::to_string(spinners);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mx::set_default_device(mx::Device::cpu);
  std::printf("kernel threads: %d, load average before: %s\n", KernelPool::shared().threads(),
              loadAverage().c_str());
  weights();
  const std::vector<int> spinnerCounts{0, 4, 8};
  for (int spinners : spinnerCounts) {
    for (Split split : {Split::tiles, Split::replicas, Split::slices, Split::fixed}) {
      benchmark::RegisterBenchmark(nameOf(split, spinners).c_str(),
                                   [split, spinners](benchmark::State& s) { product(s, split, spinners); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.3)
          ->Repetitions(5);
    }
  }
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nload average after: %s\n", loadAverage().c_str());
  std::printf("%-9s %10s %12s %10s %10s %16s %14s %13s\n", "spinners", "tiles ms", "replicas ms", "slices ms",
              "fixed ms", "replicas/tiles", "slices/tiles", "fixed/tiles");
  for (int spinners : spinnerCounts) {
    const auto t = reporter.medians.find(nameOf(Split::tiles, spinners));
    const auto r = reporter.medians.find(nameOf(Split::replicas, spinners));
    const auto s = reporter.medians.find(nameOf(Split::slices, spinners));
    const auto f = reporter.medians.find(nameOf(Split::fixed, spinners));
    if (t == reporter.medians.end() || r == reporter.medians.end() || s == reporter.medians.end() ||
        f == reporter.medians.end()) {
      continue;
    }
    std::printf("%-9d %10.3f %12.3f %10.3f %10.3f %16.2f %14.2f %13.2f\n", spinners, t->second, r->second,
                s->second, f->second, r->second / t->second, s->second / t->second, f->second / t->second);
  }
  return 0;
}
