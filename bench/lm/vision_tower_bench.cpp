// The vision tower alone at the real Gemma 4 E2B size: eight 448 x 448 pictures through the
// image processor and the tower, as one clip description starts. Beside the seconds, the
// process's CPU seconds over them: on a shared machine the wall time follows the other
// processes' load, the CPU seconds much less, and their ratio shows how many cores the tower
// kept busy. The checkpoint is real_size_bench's (made by it in VANTOREL_BENCH_CACHE, else
// ~/.cache/vantorel/real_size); run that once first.
#include "platform/lm/blas.h"
#include "platform/lm/huge_page_heap.h"
#include "platform/lm/vision/gemma4_vlm.h"
#include "platform/media/rgba_image.h"

#include <benchmark/benchmark.h>
#include <mlx/memory.h>
#include <mlx/transforms.h>
#include <sys/resource.h>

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
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<ProcessedImage> processed;
    for (const auto& f : frames) processed.push_back(model->imageProcessor().process(f));
    std::vector<const ProcessedImage*> pointers;
    for (const auto& p : processed) pointers.push_back(&p);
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
  std::printf("vision tower, 8 pictures of 448x448: %.1f s, %.1f CPU s (%.2f cores busy), BLAS %s\n", wall / n,
              cpu / n, wall > 0 ? cpu / wall : 0, blasLibraryPath().c_str());
}

BENCHMARK(visionTower)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // As the application starts (GLIBC_TUNABLES=glibc.malloc.hugetlb=0 measures without).
  vantorel::lm::restartWithHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
