// Proves the MLX C++ route on this machine: numbers, not just calls that return.
#include "platform/lm/blas.h"
#include "platform/lm/kernels/kernel_pool.h"

#include <mlx/mlx.h>
#include <mlx/memory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace mx = mlx::core;

namespace {

std::vector<float> toVector(mx::array a) {
  a = mx::astype(a, mx::float32);
  mx::eval(a);
  const float* p = a.data<float>();
  return {p, p + a.size()};
}

TEST(MlxBringUp, Float32MatmulMatchesHandComputedProduct) {
  // [[1,2,3],[4,5,6]] x [[7,8],[9,10],[11,12]] = [[58,64],[139,154]]
  mx::array a({1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, {2, 3});
  mx::array b({7.f, 8.f, 9.f, 10.f, 11.f, 12.f}, {3, 2});
  auto c = mx::matmul(a, b);
  EXPECT_EQ(c.shape(), (mx::Shape{2, 2}));
  EXPECT_EQ(toVector(c), (std::vector<float>{58.f, 64.f, 139.f, 154.f}));
}

TEST(MlxBringUp, FloatProductsRunOnOpenBlas) {
  // MLX's package carries the reference BLAS; the runtime's link puts OpenBLAS first.
  EXPECT_THAT(vantorel::lm::blasLibraryPath(), ::testing::HasSubstr("openblas"));
  EXPECT_GE(vantorel::lm::blasThreads(), 1);
  // Large enough for the library's threaded path, against a plain double-precision product.
  constexpr int kM = 192, kK = 160, kN = 224;
  mx::random::seed(7);
  auto a = mx::random::normal({kM, kK});
  auto b = mx::random::normal({kN, kK});
  const auto got = toVector(mx::matmul(a, mx::transpose(b)));
  const auto av = toVector(a), bv = toVector(b);
  double worst = 0;
  for (int i = 0; i < kM; ++i) {
    for (int j = 0; j < kN; ++j) {
      double sum = 0;
      for (int k = 0; k < kK; ++k) sum += double(av[i * kK + k]) * bv[j * kK + k];
      worst = std::max(worst, std::abs(sum - got[i * kN + j]));
    }
  }
  EXPECT_LT(worst, 1e-3);
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Left at OpenBLAS's own timeout, its idle threads spin for about 0.1 s after every product,
// on the cores the runtime's kernels need next. Configured, they sleep soon after a product,
// and its threaded path still gives the right numbers.
TEST(MlxBringUp, IdleBlasThreadsSleepSoonAfterAProduct) {
  if (const char* timeout = std::getenv("OPENBLAS_THREAD_TIMEOUT");
      timeout && std::string_view(timeout) != vantorel::lm::kBlasThreadTimeout) {
    GTEST_SKIP() << "OPENBLAS_THREAD_TIMEOUT is set to " << timeout;
  }
  vantorel::lm::configureBlasThreads();
  if (!std::getenv("OPENBLAS_NUM_THREADS") && !std::getenv("GOTO_NUM_THREADS") && !std::getenv("OMP_NUM_THREADS")) {
    EXPECT_EQ(vantorel::lm::blasThreads(), vantorel::lm::kernels::physicalCores());
  }
  if (vantorel::lm::blasThreads() < 2) GTEST_SKIP() << "one BLAS thread";
  constexpr int kN = 512;
  auto a = mx::full({kN, kN}, 1.0f);
  auto b = mx::full({kN, kN}, 2.0f);
  const auto c = toVector(mx::matmul(a, b));
  EXPECT_EQ(c.front(), 2.0f * kN);
  EXPECT_EQ(c.back(), 2.0f * kN);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double spent = processCpuSeconds() - before;
  EXPECT_LT(spent, 0.02) << "idle BLAS threads spent " << spent << " s of processor time in 0.2 s";
}

// The first model starts while other threads run, and any of them may read the environment at any
// moment (an image decoder does on every decode): the set-up must leave the environment's array
// and its strings where they are.
TEST(MlxBringUp, SettingUpTheBlasLeavesTheEnvironmentWhereItIs) {
  EXPECT_THAT(std::getenv("OPENBLAS_THREAD_TIMEOUT"), ::testing::NotNull()) << "set when the program loaded";
  char** const array = environ;
  std::vector<const char*> entries;
  for (char** entry = environ; *entry; ++entry) entries.push_back(*entry);
  vantorel::lm::configureBlasThreads();
  EXPECT_EQ(environ, array);
  std::vector<const char*> after;
  for (char** entry = environ; *entry; ++entry) after.push_back(*entry);
  EXPECT_EQ(after, entries);
}

struct QuantCase {
  int bits;
  int groupSize;
};

class MlxQuantized : public ::testing::TestWithParam<QuantCase> {};

TEST_P(MlxQuantized, QuantizedMatmulMatchesDequantizedProduct) {
  const auto [bits, groupSize] = GetParam();
  constexpr int kOut = 32, kIn = 256, kRows = 4;
  mx::random::seed(1234);
  auto w = mx::random::normal({kOut, kIn});
  auto x = mx::random::normal({kRows, kIn});

  auto q = mx::quantize(w, groupSize, bits, "affine");
  ASSERT_EQ(q.size(), 3u);  // packed weights, scales, biases
  const auto& packed = q[0];
  const auto& scales = q[1];
  const auto& biases = q[2];
  EXPECT_EQ(packed.dtype(), mx::uint32);
  EXPECT_EQ(packed.shape(), (mx::Shape{kOut, kIn * bits / 32}));
  EXPECT_EQ(scales.shape(), (mx::Shape{kOut, kIn / groupSize}));

  auto wHat = mx::dequantize(packed, scales, biases, groupSize, bits, "affine");
  // Quantisation error is bounded by one step per element (the grid is anchored at the
  // group's extreme, not centred, so half a step is not guaranteed).
  auto step = mx::abs(mx::repeat(scales, groupSize, 1));
  auto err = mx::max(mx::abs(wHat - w) - step - 1e-5f);
  EXPECT_LE(toVector(err)[0], 0.f);

  auto got = toVector(mx::quantized_matmul(x, packed, scales, biases, /*transpose=*/true,
                                           groupSize, bits, "affine"));
  auto want = toVector(mx::matmul(x, mx::transpose(wHat)));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << i;
}

INSTANTIATE_TEST_SUITE_P(Affine, MlxQuantized,
                         ::testing::Values(QuantCase{4, 64}, QuantCase{8, 64}),
                         [](const auto& info) { return std::to_string(info.param.bits) + "bit"; });

TEST(MlxBringUp, SafetensorsRoundTripInTheStandardLayout) {
  auto dir = std::filesystem::temp_directory_path() /
             ("vantorel-mlx-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  auto file = (dir / "model.safetensors").string();

  mx::array weight({1.f, -2.f, 3.5f, 4.f, 0.25f, -6.f}, {2, 3});
  mx::array ids({7, 8, 9}, mx::int32);
  auto half = mx::astype(mx::array({1.f, 0.5f}), mx::bfloat16);
  mx::save_safetensors(file, {{"model.embed.weight", weight}, {"ids", ids}, {"half", half}},
                       {{"format", "mlx"}});

  // The header is the public format: 8-byte little-endian length, then JSON.
  std::ifstream in(file, std::ios::binary);
  unsigned char len[8];
  in.read(reinterpret_cast<char*>(len), 8);
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | len[i];
  std::string header(n, '\0');
  in.read(header.data(), static_cast<std::streamsize>(n));
  auto h = nlohmann::json::parse(header);
  EXPECT_EQ(h["model.embed.weight"]["dtype"], "F32");
  EXPECT_EQ(h["model.embed.weight"]["shape"], nlohmann::json::array({2, 3}));
  EXPECT_EQ(h["ids"]["dtype"], "I32");
  EXPECT_EQ(h["half"]["dtype"], "BF16");
  EXPECT_EQ(h["__metadata__"]["format"], "mlx");

  auto [arrays, metadata] = mx::load_safetensors(file);
  ASSERT_EQ(arrays.size(), 3u);
  EXPECT_EQ(metadata.at("format"), "mlx");
  auto w2 = arrays.at("model.embed.weight");
  EXPECT_EQ(w2.shape(), (mx::Shape{2, 3}));
  EXPECT_EQ(toVector(w2), toVector(weight));
  EXPECT_EQ(arrays.at("ids").dtype(), mx::int32);
  EXPECT_EQ(toVector(arrays.at("ids")), (std::vector<float>{7.f, 8.f, 9.f}));
  EXPECT_EQ(toVector(arrays.at("half")), (std::vector<float>{1.f, 0.5f}));
  std::filesystem::remove_all(dir);
}

TEST(MlxBringUp, MemoryApiReportsAndClearsTheBufferCache) {
  const size_t previous = mx::set_cache_limit(64 << 20);
  {
    auto big = mx::ones({1024, 1024});  // 4 MiB
    mx::eval(big);
    EXPECT_GE(mx::get_active_memory(), size_t{4} << 20);
  }
  // The freed buffer goes to the cache, within the limit we set.
  EXPECT_GE(mx::get_cache_memory(), size_t{4} << 20);
  EXPECT_LE(mx::get_cache_memory(), size_t{64} << 20);
  mx::clear_cache();
  EXPECT_EQ(mx::get_cache_memory(), 0u);

  // A zero limit keeps nothing in the cache.
  EXPECT_EQ(mx::set_cache_limit(0), size_t{64} << 20);
  {
    auto big = mx::ones({1024, 1024});
    mx::eval(big);
  }
  EXPECT_EQ(mx::get_cache_memory(), 0u);
  mx::set_cache_limit(previous);
}

}  // namespace
