// The rotating cache of sliding-window layers: which positions it keeps, the mask it builds
// and trimming across a wrap of its ring.
#include "platform/lm/kv_cache.h"

#include <gtest/gtest.h>
#include <mlx/mlx.h>

namespace mx = mlx::core;
using namespace vantorel::lm;

namespace {

// Keys whose single feature is the position, [1, 1, n, 1].
mx::array positions(int first, int n) {
  return mx::reshape(mx::astype(mx::arange(first, first + n), mx::float32), {1, 1, n, 1});
}

std::vector<float> held(const KVCache& cache) {
  auto state = cache.orderedState();
  if (!state) return {};
  auto k = mx::flatten(state->first);
  mx::eval(k);
  return {k.data<float>(), k.data<float>() + k.size()};
}

std::vector<bool> maskRow(const AttentionMask& m, int row) {
  auto a = *m.array;
  mx::eval(a);
  std::vector<bool> out;
  for (int c = 0; c < a.shape(1); ++c) out.push_back(a.data<bool>()[row * a.shape(1) + c]);
  return out;
}

TEST(RotatingKVCache, KeepsTheNewestPositionsInOrderAcrossWraps) {
  RotatingKVCache cache(/*window=*/4, /*slack=*/2);  // six slots
  for (int p = 0; p < 10; ++p) cache.update(positions(p, 1), positions(p, 1));
  EXPECT_EQ(cache.offset(), 10);
  EXPECT_EQ(held(cache), (std::vector<float>{4, 5, 6, 7, 8, 9}));

  // The next single query sees exactly the last window (positions 7..10).
  auto mask = cache.maskForUpdate(1);
  ASSERT_TRUE(mask.array);
  auto [keys, values] = cache.update(positions(10, 1), positions(10, 1));
  auto flat = mx::flatten(keys);
  mx::eval(flat);
  auto row = maskRow(mask, 0);
  std::vector<float> attended;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i]) attended.push_back(flat.data<float>()[i]);
  }
  std::sort(attended.begin(), attended.end());
  EXPECT_EQ(attended, (std::vector<float>{7, 8, 9, 10}));
}

// The keys handed out at each step hold what the ring held then, however late they are
// evaluated: each write goes to a copy, the views handed out before it unchanged.
TEST(RotatingKVCache, EveryViewKeepsWhatTheRingHeldWhenItWasHandedOut) {
  RotatingKVCache cache(/*window=*/4, /*slack=*/2);  // six slots
  cache.update(positions(0, 3), positions(0, 3));
  std::vector<mx::array> views;
  for (int p = 3; p < 12; ++p) views.push_back(cache.update(positions(p, 1), positions(p, 1)).first);
  mx::eval(views);
  for (int i = 0; i < static_cast<int>(views.size()); ++i) {
    const int newest = 3 + i;
    std::vector<float> want(6, 0.0f);  // slots never written hold zeros
    for (int p = 0; p <= newest; ++p) want[p % 6] = static_cast<float>(p);
    auto flat = mx::flatten(views[i]);
    mx::eval(flat);
    EXPECT_EQ(std::vector<float>(flat.data<float>(), flat.data<float>() + flat.size()), want) << "step " << i;
  }
}

TEST(RotatingKVCache, TrimAfterAWrapForgetsTheNewestAndWritesThemAgain) {
  RotatingKVCache cache(4, 2);
  cache.update(positions(0, 9), positions(0, 9));  // a prompt longer than the ring
  EXPECT_EQ(held(cache), (std::vector<float>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(cache.trim(2), 2);
  EXPECT_EQ(cache.offset(), 7);
  EXPECT_EQ(held(cache), (std::vector<float>{3, 4, 5, 6}));
  cache.update(positions(7, 2), positions(7, 2));
  EXPECT_EQ(held(cache), (std::vector<float>{3, 4, 5, 6, 7, 8}));
}

TEST(RotatingKVCache, ChunkMaskLimitsEveryQueryToItsWindow) {
  RotatingKVCache cache(3, 1);
  cache.update(positions(0, 2), positions(0, 2));
  auto mask = cache.maskForUpdate(3);  // queries 2, 3, 4 over slots {0, 1, -, -} + new {2, 3, 4}
  ASSERT_TRUE(mask.array);
  EXPECT_EQ(mask.array->shape(), (mx::Shape{3, 7}));
  EXPECT_EQ(maskRow(mask, 0), (std::vector<bool>{true, true, false, false, true, false, false}));
  EXPECT_EQ(maskRow(mask, 2), (std::vector<bool>{false, false, false, false, true, true, true}));
}

TEST(StandardKVCache, TrimsAndGrowsAcrossItsStep) {
  StandardKVCache cache;
  cache.update(positions(0, 300), positions(0, 300));
  EXPECT_EQ(cache.trim(50), 50);
  cache.update(positions(250, 10), positions(250, 10));
  auto h = held(cache);
  ASSERT_EQ(h.size(), 260u);
  EXPECT_EQ(h[249], 249.f);
  EXPECT_EQ(h[259], 259.f);
  EXPECT_EQ(cache.trim(1000), 260);
}


std::vector<float> values(const mx::array& a) {
  auto flat = mx::flatten(a);
  mx::eval(flat);
  return {flat.data<float>(), flat.data<float>() + flat.size()};
}

// Decoding builds the next token's update while the last one is still pending: each append goes
// into the buffer the cache already has, and every view handed out keeps what it showed.
TEST(StandardKVCache, PendingAppendsShareOneBufferAndEachViewKeepsItsPositions) {
  StandardKVCache cache;
  cache.update(positions(0, 5), positions(0, 5));
  mx::eval(cache.stateArrays());
  std::vector<mx::array> keys;
  for (int p = 5; p < 9; ++p) keys.push_back(cache.update(positions(p, 1), positions(p, 1)).first);
  mx::eval(keys);
  for (int i = 0; i < 4; ++i) {
    std::vector<float> want(6 + i);
    for (int p = 0; p < 6 + i; ++p) want[p] = static_cast<float>(p);
    EXPECT_EQ(values(keys[i]), want) << "after position " << 5 + i;
  }
  // The appends after the first (which follows the evaluated state) wrote in place.
  EXPECT_EQ(keys[1].data<float>(), keys[3].data<float>());
  EXPECT_EQ(values(cache.orderedState()->second), values(keys[3]));
}

TEST(StandardKVCache, RewritesAfterATrimLeaveEarlierViewsAsTheyWere) {
  struct Case {
    const char* held;
    bool wholeBuffer;
  };
  for (const Case c : {Case{"an attended view", false}, Case{"the state arrays", true}}) {
    SCOPED_TRACE(c.held);
    StandardKVCache cache;
    cache.update(positions(0, 3), positions(0, 3));
    auto held = c.wholeBuffer ? cache.stateArrays()[0] : cache.update(positions(3, 1), positions(3, 1)).first;
    mx::eval(held);
    const auto before = values(held);
    EXPECT_EQ(cache.trim(2), 2);
    auto [k, v] = cache.update(positions(100, 2), positions(100, 2));
    auto more = cache.update(positions(102, 1), positions(102, 1)).first;
    mx::eval(more);
    EXPECT_EQ(values(held), before);
    const std::vector<float> want = c.wholeBuffer ? std::vector<float>{0, 100, 101, 102} : std::vector<float>{0, 1, 100, 101, 102};
    EXPECT_EQ(values(more), want);
  }
}

}  // namespace
