#include "sync_core/proxy_encoding_configuration.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantorel::sync_core {
namespace {

using Tier = ProxyEncodingConfiguration::ResolutionTier;
using Quality = ProxyEncodingConfiguration::QualityPreset;

ProxyEncodingConfiguration config(Tier tier, Quality quality, bool grading,
                                  std::optional<double> overrideMbps = std::nullopt) {
  ProxyEncodingConfiguration c;
  c.resolutionTier = tier;
  c.quality = quality;
  c.preserveGradingLatitude = grading;
  c.overrideBitrateMbps = overrideMbps;
  return c;
}

TEST(ProxyEncodingConfiguration, TargetBitrate) {
  struct Row {
    ProxyEncodingConfiguration c;
    PixelSize source;
    double bitsPerSecond;
  };
  const Row rows[] = {
      {config(Tier::p1080, Quality::high, true), {3840, 2160}, 20'000'000},
      {config(Tier::p1080, Quality::medium, false), {1920, 1080}, 8'000'000},
      {config(Tier::p720, Quality::low, false), {1920, 1080}, 1'750'000},
      {config(Tier::p480, Quality::medium, true), {640, 480}, 1'875'000},
      {config(Tier::original, Quality::medium, false), {1920, 1080}, 5'500'000},
      {config(Tier::original, Quality::medium, false), {7680, 4320}, 22'000'000},  // at most 1
      {config(Tier::original, Quality::medium, false), {0, 0}, 22.0 / 8'294'400 * 1e6},
      {config(Tier::p480, Quality::low, true, 15.0), {640, 480}, 15'000'000},
      {config(Tier::p1080, Quality::medium, false, 0.0), {1920, 1080}, 8'000'000},  // 0: computed
      {config(Tier::p1080, Quality::medium, false, -3.0), {1920, 1080}, 8'000'000},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(r.c.targetBitrate(r.source), r.bitsPerSecond);
  EXPECT_NEAR(config(Tier::original, Quality::medium, false).targetBitrate({0, 0}), 2.65, 0.01);
}

TEST(ProxyStorageEstimator, EstimatedBytes) {
  auto plain = config(Tier::p1080, Quality::medium, false);
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{60, {1920, 1080}}}, plain), 60'000'000);
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({}, plain), 0);
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{-5, {1920, 1080}}}, plain), 0);
  // Each term is rounded on its own, halves away from zero: 1.5 bytes twice gives 4, not 3.
  auto tiny = config(Tier::p1080, Quality::medium, false, 12e-6);  // 12 bits per second
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{1, {1, 1}}, {1, {1, 1}}}, tiny), 4);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{inf, {1920, 1080}}, {8, {1920, 1080}}}, plain),
            8'000'000);
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{1e13, {1, 1}}, {1e13, {1, 1}}}, plain),
            std::numeric_limits<std::int64_t>::max());
}

TEST(ProxyEncodingConfiguration, RawTexts) {
  for (Tier t : {Tier::original, Tier::p1080, Tier::p720, Tier::p480})
    EXPECT_EQ(resolutionTierFromRaw(toRaw(t)), t);
  for (Quality q : {Quality::low, Quality::medium, Quality::high})
    EXPECT_EQ(qualityPresetFromRaw(toRaw(q)), q);
  EXPECT_EQ(toRaw(Tier::p720), "p720");
  EXPECT_FALSE(resolutionTierFromRaw("p2160"));
  EXPECT_FALSE(resolutionTierFromRaw("P1080"));
  EXPECT_FALSE(qualityPresetFromRaw("Medium"));
}

}  // namespace
}  // namespace vantorel::sync_core
