// One Qwen3-4B layer's decoding products in sequence (q, k, v, o, gate, up, down: affine 4-bit,
// groups of 64), as a token passes them, on the fastest variant's own path (int16 activations
// where it has them) and on its float path, with the graph's own single-threaded work between
// them (norms, rotary embedding, attention: a gap of busy time on the caller), cycled through
// copies past the caches. Beside it, in the same run and on the same threads, a plain streaming
// read of the same bytes: the ratio is the share of the read bandwidth the products reach, with
// the pool's per-job costs (wake-ups, the tail of each job) in it. Pools with several spin
// budgets run the same sequence, without and with spinning threads beside them; the load
// average prints before and after. Last, the projections of one input in one job of the pool
// each, beside the same products in a job each.
#include "platform/lm/kernels/kernel_pool.h"
#include "platform/lm/kernels/qmm_isa.h"
#include "platform/lm/kernels/quantized_matmul.h"

#include "bench/support/bench_support.h"

#include <benchmark/benchmark.h>
#include <mlx/mlx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

struct Shape {
  int rows, columns;
};
constexpr Shape kLayer[] = {{4096, 2560}, {1024, 2560}, {1024, 2560}, {2560, 4096},
                            {9728, 2560}, {9728, 2560}, {2560, 9728}};
constexpr int kGroup = 64, kBits = 4, kCopies = 5;  // 5 x 55 MB, well past the 32 MB L3

struct Layers {
  std::vector<std::vector<PackedMatrix>> copies;
  std::vector<mx::array> arrays;
  std::size_t bytes = 0;  // one copy
  int next = 0;
};

Layers& layers() {
  static Layers l = [] {
    Layers out;
    for (int c = 0; c < kCopies; ++c) {
      std::vector<PackedMatrix> layer;
      for (const auto& s : kLayer) {
        auto q = mx::quantize(mx::random::normal({s.rows, s.columns}), kGroup, kBits);
        mx::eval(q);
        if (c == 0) out.bytes += q[0].nbytes() + q[1].nbytes() + q[2].nbytes();
        layer.push_back({q[0].data<std::uint32_t>(), q[1].data<void>(), q[2].data<void>(), ScaleType::float32, s.rows,
                         s.columns, kGroup, kBits, "affine", std::make_shared<std::vector<mx::array>>(q)});
        out.arrays.insert(out.arrays.end(), q.begin(), q.end());
      }
      out.copies.push_back(std::move(layer));
    }
    return out;
  }();
  return l;
}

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

void busy(std::chrono::microseconds gap) {
  const auto until = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < until) {
  }
}

struct Pool {
  const char* name;
  PoolSpin spin;
};
const Pool kPools[] = {{"spin200us", {std::chrono::microseconds(200), std::chrono::microseconds(50)}},
                       {"spin20us", {std::chrono::microseconds(20), std::chrono::microseconds(50)}},
                       {"nospin", {std::chrono::microseconds(0), std::chrono::microseconds(0)}}};

KernelPool& poolOf(int i) {
  static std::vector<std::unique_ptr<KernelPool>> pools;
  if (pools.empty()) {
    for (const auto& p : kPools) pools.push_back(std::make_unique<KernelPool>(physicalCores(), p.spin));
  }
  return *pools[i];
}

// The fastest variant with its integer decoding path taken out.
const detail::Isa& floatPath() {
  static const detail::Isa isa = [] {
    detail::Isa out = bestIsa();
    out.quantizeX = nullptr;
    out.matvecInt = nullptr;
    return out;
  }();
  return isa;
}

void layer(benchmark::State& state, const detail::Isa& isa, int pool, int spinners, int gapUs) {
  auto& l = layers();
  KernelPool& p = poolOf(pool);
  std::vector<float> x(9728), y(9728);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  Spinners others(spinners);
  for (auto _ : state) {
    for (const auto& m : l.copies[l.next]) {
      quantizedMatmul(m, x.data(), 1, y.data(), p, isa);
      busy(std::chrono::microseconds(gapUs));
    }
    l.next = (l.next + 1) % kCopies;
  }
  benchmark::DoNotOptimize(y.data());
}

// The layer's products with q, k and v in one job of the pool and gate and up in another (the
// projections of one input), or each in a job of its own: the caller's gaps sit where the graph
// has them in both, after v, o, up and down.
void grouped(benchmark::State& state, int pool, int gapUs, bool joined) {
  auto& l = layers();
  KernelPool& p = poolOf(pool);
  std::vector<float> x(9728);
  std::vector<std::vector<float>> ys(std::size(kLayer), std::vector<float>(9728));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  const std::vector<std::vector<int>> groups{{0, 1, 2}, {3}, {4, 5}, {6}};
  for (auto _ : state) {
    const auto& ms = l.copies[l.next];
    for (const auto& g : groups) {
      if (joined) {
        std::vector<PackedMatrix> ws;
        std::vector<float*> outs;
        for (int i : g) ws.push_back(ms[i]), outs.push_back(ys[i].data());
        quantizedMatmuls(ws, x.data(), 1, outs, p);
      } else {
        for (int i : g) quantizedMatmul(ms[i], x.data(), 1, ys[i].data(), p);
      }
      busy(std::chrono::microseconds(gapUs));
    }
    l.next = (l.next + 1) % kCopies;
  }
  benchmark::DoNotOptimize(ys.data());
}

// The same bytes read once, in the same tiles over the same threads.
void read(benchmark::State& state, int pool, int spinners, int gapUs) {
  auto& l = layers();
  KernelPool& p = poolOf(pool);
  Spinners others(spinners);
  std::vector<std::uint64_t> sums(1024);
  for (auto _ : state) {
    for (const auto& m : l.copies[l.next]) {
      const std::size_t words = static_cast<std::size_t>(m.rows) * m.columns * m.bits / 64;
      const int tasks = p.threads() * 8;
      const auto* w = reinterpret_cast<const std::uint64_t*>(m.weight);
      const auto* s = static_cast<const std::uint64_t*>(m.scales);
      const auto* b = static_cast<const std::uint64_t*>(m.biases);
      const std::size_t groupWords = static_cast<std::size_t>(m.rows) * (m.columns / m.groupSize) / 2;
      p.run(tasks, [&](int t) {
        std::uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        for (std::size_t i = words / tasks * t, e = words / tasks * (t + 1); i + 4 <= e; i += 4) {
          a0 += w[i];
          a1 += w[i + 1];
          a2 += w[i + 2];
          a3 += w[i + 3];
        }
        for (std::size_t i = groupWords / tasks * t, e = groupWords / tasks * (t + 1); i < e; ++i) a0 += s[i] + b[i];
        sums[t] = a0 + a1 + a2 + a3;
      });
      busy(std::chrono::microseconds(gapUs));
    }
    l.next = (l.next + 1) % kCopies;
  }
  benchmark::DoNotOptimize(sums.data());
}

// One core's compute on the two paths: a 1024 x 2560 product (1.4 MB, in the L3 cache) on a pool
// of one thread, so the time is the kernel's cycles per weight rather than memory's.
void oneCore(benchmark::State& state, const detail::Isa& isa) {
  static const auto q = [] {
    auto out = mx::quantize(mx::random::normal({1024, 2560}), kGroup, kBits);
    mx::eval(out);
    return out;
  }();
  const PackedMatrix m{q[0].data<std::uint32_t>(), q[1].data<void>(), q[2].data<void>(), ScaleType::float32, 1024,
                       2560, kGroup, kBits, "affine", nullptr};
  KernelPool pool(1);
  std::vector<float> x(2560), y(1024);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  for (auto _ : state) quantizedMatmul(m, x.data(), 1, y.data(), pool, isa);
  benchmark::DoNotOptimize(y.data());
  state.counters["weights_per_ns"] =
      benchmark::Counter(1024.0 * 2560 * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

std::string nameOf(const char* what, int pool, int spinners, int gap) {
  return std::string(what) + "/" + kPools[pool].name + "/spinners" + std::to_string(spinners) + "/gap" +
         std::to_string(gap) + "us";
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
  std::printf("kernel threads: %d, variant %s (integer decoding: %s), load average before: %s\n", physicalCores(),
              isaName(bestIsa()), bestIsa().matvecInt ? "yes" : "no", loadAverage().c_str());
  const double mb = static_cast<double>(layers().bytes) / 1e6;
  const int gaps[] = {0, 30};
  const int spinnerCounts[] = {0, 8};
  const char* kinds[] = {"products", "float", "read"};
  benchmark::RegisterBenchmark("oneCore/own", [](benchmark::State& s) { oneCore(s, bestIsa()); })->MinTime(0.5);
  benchmark::RegisterBenchmark("oneCore/float", [](benchmark::State& s) { oneCore(s, floatPath()); })->MinTime(0.5);
  for (int spinners : spinnerCounts) {
    for (int gap : gaps) {
      for (int pool = 0; pool < static_cast<int>(std::size(kPools)); ++pool) {
        for (const char* what : kinds) {
          const char kind = what[0];
          benchmark::RegisterBenchmark(nameOf(what, pool, spinners, gap).c_str(),
                                       [=](benchmark::State& s) {
                                         if (kind == 'r') return read(s, pool, spinners, gap);
                                         layer(s, kind == 'p' ? bestIsa() : floatPath(), pool, spinners, gap);
                                       })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->MinTime(0.3)
              ->Repetitions(3);
        }
      }
    }
  }
  for (int gap : gaps) {
    for (const char* what : {"separate", "joined"}) {
      const bool joined = what[0] == 'j';
      benchmark::RegisterBenchmark((std::string(what) + "/gap" + std::to_string(gap) + "us").c_str(),
                                   [=](benchmark::State& s) { grouped(s, 0, gap, joined); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(0.3)
          ->Repetitions(5);
    }
  }
  vantorel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nload average after: %s; one layer %.1f MB, 7 products; products: %s's own path, float: its float "
              "path\n",
              loadAverage().c_str(), mb, isaName(bestIsa()));
  std::printf("%-10s %-9s %5s %12s %9s %9s %14s %12s %12s\n", "pool", "spinners", "gap", "products ms", "float ms",
              "read ms", "read/products", "products GB/s", "float GB/s");
  for (int spinners : spinnerCounts) {
    for (int gap : gaps) {
      for (int pool = 0; pool < static_cast<int>(std::size(kPools)); ++pool) {
        const auto p = reporter.medians.find(nameOf("products", pool, spinners, gap));
        const auto f = reporter.medians.find(nameOf("float", pool, spinners, gap));
        const auto r = reporter.medians.find(nameOf("read", pool, spinners, gap));
        if (p == reporter.medians.end() || f == reporter.medians.end() || r == reporter.medians.end()) continue;
        const double gaps = 7 * gap / 1e3;  // ms of the caller's own work in each
        std::printf("%-10s %-9d %5d %12.3f %9.3f %9.3f %14.2f %12.1f %12.1f\n", kPools[pool].name, spinners, gap,
                    p->second, f->second, r->second, (r->second - gaps) / (p->second - gaps),
                    mb / (p->second - gaps), mb / (f->second - gaps));
      }
    }
  }
  std::printf("\nq, k, v and gate, up joined (spin200us pool, the caller's gap after v, o, up and down)\n");
  std::printf("%5s %12s %10s %18s\n", "gap", "separate ms", "joined ms", "separate/joined");
  for (int gap : gaps) {
    const auto a = reporter.medians.find("separate/gap" + std::to_string(gap) + "us");
    const auto b = reporter.medians.find("joined/gap" + std::to_string(gap) + "us");
    if (a == reporter.medians.end() || b == reporter.medians.end()) continue;
    std::printf("%5d %12.3f %10.3f %18.3f\n", gap, a->second, b->second, a->second / b->second);
  }
  return 0;
}
