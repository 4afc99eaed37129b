#include "platform/lm/memory/mlx_memory.h"

#include <gtest/gtest.h>
#include <mlx/ops.h>
#include <mlx/transforms.h>

namespace mx = mlx::core;
using vantorel::lm::MlxMemory;

namespace {

TEST(MlxMemory, CacheLimitAndClearingGovernTheBufferCache) {
  const auto original = MlxMemory::setCacheLimit(std::size_t{1} << 30);
  {
    auto a = mx::ones({1024, 1024}, mx::float32);
    mx::eval(a);
    EXPECT_GE(MlxMemory::activeBytes(), std::size_t{4} << 20);
    EXPECT_GE(MlxMemory::peakBytes(), std::size_t{4} << 20);
  }
  // The freed buffer stays cached under the cap, and goes back to the system when cleared.
  EXPECT_GE(MlxMemory::cacheBytes(), std::size_t{4} << 20);
  MlxMemory::clearCache();
  EXPECT_EQ(MlxMemory::cacheBytes(), 0u);

  // A cap of zero keeps nothing cached.
  EXPECT_EQ(MlxMemory::setCacheLimit(0), std::size_t{1} << 30);
  {
    auto a = mx::ones({512, 512}, mx::float32);
    mx::eval(a);
  }
  EXPECT_EQ(MlxMemory::cacheBytes(), 0u);
  MlxMemory::setCacheLimit(original);

  const auto limit = MlxMemory::setMemoryLimit(std::size_t{2} << 30);
  EXPECT_EQ(MlxMemory::setMemoryLimit(limit), std::size_t{2} << 30);
  MlxMemory::resetPeak();
  EXPECT_LE(MlxMemory::peakBytes(), MlxMemory::activeBytes() + (std::size_t{1} << 20));
}

}  // namespace
