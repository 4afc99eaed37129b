#include "platform/lm/kernels/views.h"
#include "platform/lm/mlx_thread.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

#include <string>

namespace mx = mlx::core;
using namespace vantorel::lm::kernels;

namespace {

// Each view is the slice it stands for, in shape and value, over a dense array, a strided one
// (a transposed view, whose slices are strided too) and one whose slices are single rows; the
// views then feed operations as any array does. An axis out of range is refused.
TEST(SlicesAlong, EachViewIsItsSlice) {
  vantorel::lm::ensureMlxStream();
  mx::random::seed(2);
  struct Case {
    const char* name;
    mx::array a;
    int axis;
  };
  const Case cases[] = {{"dense, decoding", mx::random::normal({1, 1, 35, 8}), 2},
                        {"dense, a prompt", mx::random::normal({2, 3, 5, 8}), 2},
                        {"strided", mx::transpose(mx::random::normal({8, 5, 3, 2}), {3, 2, 1, 0}), 2},
                        {"the last axis", mx::random::normal({3, 4}), -1},
                        {"the first axis", mx::random::normal({4, 2, 3}), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto views = slicesAlong(c.a, c.axis);
    const int axis = c.axis < 0 ? c.axis + static_cast<int>(c.a.ndim()) : c.axis;
    ASSERT_EQ(static_cast<int>(views.size()), c.a.shape(axis));
    for (int i = 0; i < c.a.shape(axis); ++i) {
      auto start = mx::Shape(c.a.ndim(), 0);
      auto stop = c.a.shape();
      start[axis] = i;
      stop[axis] = i + 1;
      const auto want = mx::squeeze(mx::slice(c.a, start, stop), axis);
      ASSERT_EQ(views[i].shape(), want.shape()) << i;
      EXPECT_TRUE(mx::array_equal(views[i], want).item<bool>()) << i;
      EXPECT_TRUE(mx::array_equal(views[i] * 2.0f + 1.0f, want * 2.0f + 1.0f).item<bool>()) << i;
    }
  }
  EXPECT_THROW(slicesAlong(mx::ones({2, 3}), 2), std::invalid_argument);
  EXPECT_THROW(slicesAlong(mx::ones({2, 0}), 1), std::invalid_argument);
}

}  // namespace
