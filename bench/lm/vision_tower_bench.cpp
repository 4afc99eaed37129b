// The vision tower alone at the real Gemma 4 E2B size: eight 448 x 448 pictures through the
// image processor and the tower, as one clip description starts. Beside the seconds, the
// process's CPU seconds over them: on a shared machine the wall time follows the other
// processes' load, the CPU seconds much less, and their ratio shows how many cores the tower
// kept busy. The checkpoint is real_size_bench's (made by it in VANTOREL_BENCH_CACHE, else
// ~/.cache/vantorel/real_size); run that once first. The tower's float operations over the
// seconds give the rate its products and attention reach together; beside it,
// floatProductsAgainstBlas sets the pooled blocks of each of the tower's product shapes against
// one product through the BLAS's own threads (the oracle), on the same cores.
#include "platform/lm/blas.h"
#include "platform/lm/huge_page_heap.h"
#include "platform/lm/kernels/float_linear.h"
#include "platform/lm/vision/gemma4_vlm.h"
#include "platform/media/rgba_image.h"

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <mlx/memory.h>
#include <mlx/transforms.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace mx = mlx::core;
using namespace vantorel;
using namespace vantorel::lm;

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

fs::path checkpoint() {
  const char* c = std::getenv("VANTOREL_BENCH_CACHE");
  const char* home = std::getenv("HOME");
  const fs::path cache = c ? fs::path(c) : fs::path(home ? home : "/tmp") / ".cache/vantorel/real_size";
  return cache / "gemma4-e2b-8bit";
}

// Multiply-adds times two of the tower over these pictures: its products and its attention
// (every patch of a picture against every other), the patch embedding and the projector aside.
double towerFlops(const Gemma4VisionConfig& c, const std::vector<ProcessedImage>& pictures) {
  double flops = 0;
  const double width = c.hiddenSize, q = c.heads * c.headDim, kv = c.kvHeads * c.headDim, inner = c.intermediateSize;
  for (const auto& p : pictures) {
    const double n = static_cast<double>(p.width / c.patchSize) * (p.height / c.patchSize);
    const double products = width * (2 * q + 2 * kv) + 3 * width * inner;
    flops += 2 * c.layers * (n * products + 2 * n * n * q);
  }
  return flops;
}

void visionTower(benchmark::State& state) {
  const fs::path folder = checkpoint();
  if (!fs::exists(folder / "config.json")) {
    state.SkipWithError(("no checkpoint in " + folder.string() + ": run real_size_bench once").c_str());
    return;
  }
  // As the application's resource governor holds it while a model works.
  mx::set_cache_limit(std::size_t{2048} << 20);
  auto model = Gemma4VisionLanguageModel::load(folder);
  std::vector<media::RgbaImage> frames;
  for (int i = 0; i < 8; ++i) {
    auto image = media::RgbaImage::filled(448, 448, 0, 0, 0);
    for (int y = 0; y < 448; ++y) {
      for (int x = 0; x < 448; ++x) {
        auto* px = image.at(x, y);
        px[0] = static_cast<std::uint8_t>(x + i * 20);
        px[1] = static_cast<std::uint8_t>(y * 3 + i);
        px[2] = static_cast<std::uint8_t>((x ^ y) + i * 7);
      }
    }
    frames.push_back(std::move(image));
  }
  double cpu = 0, wall = 0, flops = 0;
  for (auto _ : state) {
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<ProcessedImage> processed;
    for (const auto& f : frames) processed.push_back(model->imageProcessor().process(f));
    std::vector<const ProcessedImage*> pointers;
    for (const auto& p : processed) pointers.push_back(&p);
    flops = towerFlops(model->visionEncoder().config(), processed);
    auto features = model->encodeImages(pointers);
    mx::eval(features);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    wall += seconds;
    cpu += processCpuSeconds() - cpuStart;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["vision_s"] = wall / n;
  state.counters["cpu_core_s"] = cpu / n;
  state.counters["cores_busy"] = wall > 0 ? cpu / wall : 0;
  state.counters["gflops"] = wall > 0 ? flops * n / wall / 1e9 : 0;
  std::printf("vision tower, 8 pictures of 448x448: %.1f s, %.1f CPU s (%.2f cores busy), %.0f GFLOPS, BLAS %s\n",
              wall / n, cpu / n, wall > 0 ? cpu / wall : 0, wall > 0 ? flops * n / wall / 1e9 : 0,
              blasLibraryPath().c_str());
}

// One of the tower's products over a clip's 18,432 patch rows: arg 0 the inner size, arg 1 the
// outputs; the pooled blocks, then one call into the BLAS with its own threads as many as the
// pool's, each the best of three.
void floatProductsAgainstBlas(benchmark::State& state) {
  const std::size_t rows = 18432;
  const auto k = static_cast<std::size_t>(state.range(0)), n = static_cast<std::size_t>(state.range(1));
  std::vector<float> x(rows * k), w(n * k), y(rows * n);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 97) * 0.01f - 0.5f;
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i % 89) * 0.01f - 0.4f;
  auto& pool = kernels::KernelPool::shared();
  auto best = [](auto&& run) {
    double seconds = 1e30;
    for (int i = 0; i < 4; ++i) {  // the first warms the pages
      const auto start = std::chrono::steady_clock::now();
      run();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (i > 0) seconds = std::min(seconds, s);
    }
    return seconds;
  };
  double pooled = 0, blas = 0;
  for (auto _ : state) {
    pooled = best([&] { kernels::floatLinear(x.data(), w.data(), rows, k, n, y.data(), pool); });
    const int before = openblas_get_num_threads();
    openblas_set_num_threads(pool.threads());
    blas = best([&] {
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(n),
                  static_cast<int>(k), 1.0f, x.data(), static_cast<int>(k), w.data(), static_cast<int>(k), 0.0f,
                  y.data(), static_cast<int>(n));
    });
    openblas_set_num_threads(before);
    state.SetIterationTime(pooled);
  }
  const double flops = 2.0 * static_cast<double>(rows * k * n);
  state.counters["pooled_gflops"] = flops / pooled / 1e9;
  state.counters["blas_gflops"] = flops / blas / 1e9;
  std::printf("product %zux%zu by %zu: pooled blocks %.0f GFLOPS, the BLAS's own %d threads %.0f GFLOPS\n", rows, k, n,
              flops / pooled / 1e9, pool.threads(), flops / blas / 1e9);
}

BENCHMARK(visionTower)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(floatProductsAgainstBlas)
    ->Args({768, 768})
    ->Args({768, 3072})
    ->Args({3072, 768})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // As the application starts (GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without).
  vantorel::lm::restartWithHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
