#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "description_test_support.h"

namespace vantorel::catalogkit {
namespace {

using media::MediaTime;
using testing::ServiceFixture;

using Span = std::pair<double, double>;  // [start, end) in seconds

TEST(ChunkPlan, CutsClipsIntoOverlappingWindows) {
  struct Row {
    const char* name;
    double frameBatch, chunk, overlap;
    int maxCount;
    double seconds;
    std::vector<Span> expected;  // empty: checked by count and last range below
    std::size_t count;
    Span last;
    double stride = 20;  // between starts, where `expected` is empty
  };
  const Row rows[] = {
      {"30 s: one range", 30, 120, 10, 500, 30, {{0, 30}}, 1, {0, 30}},
      {"121 s: six", 30, 120, 10, 500, 121, {{0, 30}, {20, 50}, {40, 70}, {60, 90}, {80, 110}, {100, 121}}, 6, {100, 121}},
      {"300 s: fifteen", 30, 120, 10, 500, 300, {}, 15, {280, 300}},
      {"10,000 s: the count", 30, 120, 10, 500, 10000, {}, 500, {9980, 10000}},
      // Where the count would stop the plan short, its windows spread over the whole clip.
      {"count 3: widened", 30, 120, 10, 3, 300, {{0, 100}, {100, 200}, {200, 300}}, 3, {200, 300}},
      {"count 1: the whole clip", 30, 120, 10, 1, 300, {{0, 300}}, 1, {0, 300}},
      {"3 h: less overlap", 30, 120, 10, 500, 10800, {}, 500, {10770, 10800}, (10800.0 - 30) / 499},
      {"5 h: touching windows of 36 s", 30, 120, 10, 500, 18000, {}, 500, {17964, 18000}, 36},
      {"60.3 s without overlap", 30, 60, 0, 500, 60.3, {{0, 30}, {30, 60}, {30.3, 60.3}}, 3, {30.3, 60.3}},
      {"short window: overlap 4, stride 5", 5, 10, 5, 500, 12, {{0, 5}, {5, 10}, {10, 12}}, 3, {10, 12}},
  };
  ServiceFixture f;
  for (const Row& row : rows) {
    auto c = testing::pipelineSettings();
    c.frameBatchDuration = row.frameBatch;
    c.chunkDuration = row.chunk;
    c.chunkOverlap = row.overlap;
    c.maxChunkCount = row.maxCount;
    const auto plan = f.make(c)->planChunkRanges(MediaTime::fromSeconds(row.seconds, 600));
    ASSERT_EQ(plan.size(), row.count) << row.name;
    std::vector<Span> spans;
    for (const auto& r : plan) {
      if (plan.size() > 1) {  // a single range keeps the given duration as it is
        EXPECT_EQ(r.start.timescale, 600) << row.name;
        EXPECT_EQ(r.duration.timescale, 600) << row.name;
      }
      spans.emplace_back(r.start.seconds(), r.endSeconds());
    }
    if (!row.expected.empty()) {
      EXPECT_EQ(spans, row.expected) << row.name;
    }
    EXPECT_NEAR(spans.back().first, row.last.first, 1.0 / 600) << row.name;
    EXPECT_NEAR(spans.back().second, row.last.second, 1.0 / 600) << row.name;
    // Every second of the clip lies in some range.
    EXPECT_EQ(spans.front().first, 0) << row.name;
    for (std::size_t i = 1; i < spans.size(); ++i) {
      EXPECT_LE(spans[i].first, spans[i - 1].second) << row.name << " range " << i;
      if (row.expected.empty()) {
        EXPECT_NEAR(spans[i].first - spans[i - 1].first, row.stride, 2.0 / 600) << row.name << " range " << i;
      }
    }
  }
}

TEST(ChunkPlan, NoLengthGivesOneRangeOfTheGivenDuration) {
  ServiceFixture f;
  const auto service = f.make();
  for (const MediaTime d : {MediaTime::make(0, 600), MediaTime{}, MediaTime::fromSeconds(-5, 600)}) {
    const auto plan = service->planChunkRanges(d);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].start.seconds(), 0);
    EXPECT_EQ(plan[0].duration.kind, d.kind);
    EXPECT_EQ(plan[0].duration.value, d.value);
    EXPECT_EQ(plan[0].duration.timescale, d.timescale);
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
