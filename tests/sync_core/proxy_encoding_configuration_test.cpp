/*
 * Checks how a proxy encoding configuration turns a source size into a bitrate, an output size and
 * a fingerprint, and how storage estimates build on that bitrate. Most tests build values with
 * config() and compare them with literal tables, so a changed rate, rounding rule or text shows up
 * as a failed row. One test takes the fingerprint under a comma-decimal locale, which is
 * process-wide state that it has to put back. The JSON tests cover the written form, the round
 * trip and the inputs that are refused.
 */
#include "sync_core/proxy_encoding_configuration.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include "media_fixtures.h"

#include "platform/foundation/json.h"

namespace vantorel::sync_core {
namespace {

using Tier = ProxyEncodingConfiguration::ResolutionTier;
using Quality = ProxyEncodingConfiguration::QualityPreset;

// Leaves enabled at its default of false, so tests that need it on set it afterwards. Without
// overrideMbps the override is absent, which is a different value from 0.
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
  // Low halves the medium rate, high doubles it and grading latitude multiplies it by 1.25, so the
  // first row is 8 x 2 x 1.25 = 20 Mbps. The original tier scales 22 Mbps by the source's share of
  // 3840 x 2160 pixels: 1920 x 1080 is a quarter of that, hence 5.5. A positive override replaces
  // the whole calculation, as 15.0 does despite low quality and grading.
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
  // An empty source counts as one pixel, so the rate is 22,000,000 / 8,294,400, about 2.65 bits
  // per second, and not zero.
  EXPECT_NEAR(config(Tier::original, Quality::medium, false).targetBitrate({0, 0}), 2.65, 0.01);
}

TEST(ProxyStorageEstimator, EstimatedBytes) {
  auto plain = config(Tier::p1080, Quality::medium, false);
  // 60 seconds at 8,000,000 bits per second, divided by 8 bits per byte.
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{60, {1920, 1080}}}, plain), 60'000'000);
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({}, plain), 0);
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{-5, {1920, 1080}}}, plain), 0);
  // Each term is rounded on its own, halves away from zero: 1.5 bytes twice gives 4, not 3.
  auto tiny = config(Tier::p1080, Quality::medium, false, 12e-6);  // 12 bits per second
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{1, {1, 1}}, {1, {1, 1}}}, tiny), 4);
  // An infinite duration adds nothing and does not spoil the sum: the 8 seconds beside it still
  // give 8,000,000 bytes.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{inf, {1920, 1080}}, {8, {1920, 1080}}}, plain),
            8'000'000);
  // At 1,000,000 bytes per second each clip alone needs 1e19 bytes, more than the roughly 9.22e18
  // that int64 holds. Both the conversion and the sum must therefore stop at the maximum.
  EXPECT_EQ(ProxyStorageEstimator::estimatedBytes({{1e13, {1, 1}}, {1e13, {1, 1}}}, plain),
            std::numeric_limits<std::int64_t>::max());
}

TEST(ProxyEncodingConfiguration, RawTexts) {
  for (Tier t : {Tier::original, Tier::p1080, Tier::p720, Tier::p480})
    EXPECT_EQ(resolutionTierFromRaw(toRaw(t)), t);
  for (Quality q : {Quality::low, Quality::medium, Quality::high})
    EXPECT_EQ(qualityPresetFromRaw(toRaw(q)), q);
  EXPECT_EQ(toRaw(Tier::p720), "p720");
  // Unknown text gives an empty result instead of a fallback tier, and matching is case-sensitive.
  EXPECT_FALSE(resolutionTierFromRaw("p2160"));
  EXPECT_FALSE(resolutionTierFromRaw("P1080"));
  EXPECT_FALSE(qualityPresetFromRaw("Medium"));
}

// One row per rule: the rate of the displayed size, the output size and the fingerprint.
TEST(ProxyEncodingConfiguration, RateSizeAndFingerprint) {
  struct Row {
    ProxyEncodingConfiguration c;
    PixelSize source;
    double bitsPerSecond;
    PixelSize size;
    std::string fingerprint;
  };
  // The fingerprint joins codec, tier, quality, override and grading flag with bars. The override
  // has three decimals, or "-" when absent, while the rate uses its full value: 12.3456 is written
  // as 12.346 but gives 12,345,600. Sizes shrink until the long edge fits the tier, round to the
  // nearest pixel and then go up to an even number, so 1279 x 719 becomes 1280 x 720 and even an
  // empty source yields 2 x 2.
  const Row rows[] = {
      {ProxyEncodingConfiguration{}, {3840, 2160}, 10'000'000, {1920, 1080}, "hevc|p1080|medium|-|true"},
      {config(Tier::p480, Quality::low, true, 15.0), {1920, 1080}, 15'000'000, {854, 480},
       "hevc|p480|low|15.000|true"},
      // An override of 0 counts as absent for the rate but is still written.
      {config(Tier::p1080, Quality::medium, false, 0.0), {1920, 1080}, 8'000'000, {1920, 1080},
       "hevc|p1080|medium|0.000|false"},
      {config(Tier::p720, Quality::high, false, -2.5), {1280, 720}, 7'000'000, {1280, 720},
       "hevc|p720|high|-2.500|false"},
      {config(Tier::p1080, Quality::medium, false, 12.3456), {640, 360}, 12'345'600, {640, 360},
       "hevc|p1080|medium|12.346|false"},
      {config(Tier::original, Quality::medium, false), {0, 0}, 22.0 / 8'294'400 * 1e6, {2, 2},
       "hevc|original|medium|-|false"},
      // Portrait: the long edge is exactly the bound, then a quarter of it away.
      {config(Tier::p1080, Quality::medium, false), {1080, 1920}, 8'000'000, {1080, 1920},
       "hevc|p1080|medium|-|false"},
      {config(Tier::p720, Quality::medium, false), {1080, 1920}, 3'500'000, {720, 1280}, "hevc|p720|medium|-|false"},
      // 854 x 480.8: 481, then even.
      {config(Tier::p480, Quality::medium, false), {1000, 563}, 1'500'000, {854, 482}, "hevc|p480|medium|-|false"},
      {config(Tier::original, Quality::low, true), {1279, 719}, 22.0 * 0.5 * (1279.0 * 719 / 8'294'400) * 1.25e6,
       {1280, 720}, "hevc|original|low|-|true"},
      {config(Tier::p480, Quality::medium, false), {1, 1}, 1'500'000, {2, 2}, "hevc|p480|medium|-|false"},
      {config(Tier::p720, Quality::medium, false), {3, 5}, 3'500'000, {4, 6}, "hevc|p720|medium|-|false"},
      // Never enlarged.
      {config(Tier::p1080, Quality::medium, false), {640, 480}, 8'000'000, {640, 480}, "hevc|p1080|medium|-|false"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.fingerprint);
    EXPECT_DOUBLE_EQ(r.c.targetBitrate(r.source), r.bitsPerSecond);
    EXPECT_EQ(r.c.targetPixelSize(r.source), r.size);
    EXPECT_EQ(r.c.fingerprint(), r.fingerprint);
  }
  // `enabled` is not part of the fingerprint.
  ProxyEncodingConfiguration on;
  on.enabled = true;
  EXPECT_EQ(on.fingerprint(), ProxyEncodingConfiguration{}.fingerprint());
}

// A number locale with a decimal comma for the C++ streams.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// Peers compare the text byte for byte: a comma-decimal locale must not change it. The C
// locale is compiled here from the distribution's German definition (none is installed).
TEST(ProxyEncodingConfiguration, FingerprintIgnoresTheLocale) {
  media::testing::TempDir dir;
  // The output path contains a slash, so localedef writes into the temporary folder and leaves the
  // system's locales alone. LOCPATH then makes setlocale look there.
  ASSERT_EQ(media::testing::runProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()}),
            0);
  const char* oldPath = std::getenv("LOCPATH");
  // Copied because setenv may invalidate the text getenv returned. oldPath itself is later tested
  // only for null, to tell an unset variable from an empty one.
  const std::string savedPath = oldPath ? oldPath : "";
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  // Copied because a later setlocale call may overwrite the returned string.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // The C++ global locale is changed separately, since number formatting through streams follows
  // it and not the C locale. The locale object owns the new facet and deletes it.
  const std::locale cxxBefore = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  char shown[16];
  std::snprintf(shown, sizeof shown, "%.1f", 1.5);
  const std::string text = config(Tier::p720, Quality::high, true, 12.5).fingerprint();
  // The C++ locale goes back first because installing a named locale also resets the C locale; the
  // setlocale call after it then has the last word. The assertions wait until everything is
  // restored, so a failing one cannot leave German formatting to later tests.
  std::locale::global(cxxBefore);
  std::setlocale(LC_ALL, before.c_str());
  if (oldPath)
    ::setenv("LOCPATH", savedPath.c_str(), 1);
  else
    ::unsetenv("LOCPATH");
  ASSERT_STREQ(shown, "1,5");  // the locale really was in force
  EXPECT_EQ(text, "hevc|p720|high|12.500|true");
}

TEST(ProxyEncodingConfiguration, TablesAndNames) {
  EXPECT_EQ(std::vector<Tier>(std::begin(kAllResolutionTiers), std::end(kAllResolutionTiers)),
            (std::vector<Tier>{Tier::original, Tier::p1080, Tier::p720, Tier::p480}));
  // Display names differ from the raw texts: the tier stored as "p1080" is shown as "1080p".
  const std::pair<Tier, std::string> tierNames[] = {
      {Tier::original, "Original"}, {Tier::p1080, "1080p"}, {Tier::p720, "720p"}, {Tier::p480, "480p"}};
  for (const auto& [tier, name] : tierNames) EXPECT_EQ(displayName(tier), name);
  EXPECT_EQ(maxLongEdge(Tier::original), std::nullopt);
  EXPECT_EQ(maxLongEdge(Tier::p1080), 1920);
  EXPECT_EQ(maxLongEdge(Tier::p720), 1280);
  EXPECT_EQ(maxLongEdge(Tier::p480), 854);
  EXPECT_EQ(displayName(Quality::low), "Low");
  EXPECT_EQ(displayName(Quality::medium), "Medium");
  EXPECT_EQ(displayName(Quality::high), "High");
}

TEST(ProxyEncodingConfiguration, JsonRoundTrip) {
  const ProxyEncodingConfiguration def;
  const json::Value written = def.toJson();
  // An absent override leaves its key out and is not written as null. The keys come out in
  // alphabetical order.
  EXPECT_EQ(json::dump(written),
            R"({"enabled":false,"preserveGradingLatitude":true,"quality":"medium","resolutionTier":"p1080"})");
  EXPECT_EQ(ProxyEncodingConfiguration::fromJson(written), def);
  auto c = config(Tier::p480, Quality::high, false, 6.5);
  c.enabled = true;
  EXPECT_EQ(json::dump(c.toJson()),
            R"({"enabled":true,"overrideBitrateMbps":6.5,"preserveGradingLatitude":false,"quality":"high",)"
            R"("resolutionTier":"p480"})");
  EXPECT_EQ(ProxyEncodingConfiguration::fromJson(c.toJson()), c);
  // An absent and a present override differ.
  EXPECT_NE(config(Tier::p1080, Quality::medium, true, 0.0), def);
}

TEST(ProxyEncodingConfiguration, JsonDecodeIsStrict) {
  struct Row {
    const char* text;
    bool decodes;
  };
  // Only the override may be missing or null; the other four keys are required. Unknown keys are
  // ignored, and an integer such as 4 is accepted for the override. Types are otherwise not
  // converted: 1 is no boolean and "4" is no number.
  const Row rows[] = {
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low","preserveGradingLatitude":false})", true},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low","preserveGradingLatitude":false,"x":1})", true},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low","overrideBitrateMbps":null,)"
       R"("preserveGradingLatitude":false})",
       true},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low","overrideBitrateMbps":4,)"
       R"("preserveGradingLatitude":false})",
       true},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low"})", false},
      {R"({"resolutionTier":"p720","quality":"low","preserveGradingLatitude":false})", false},
      {R"({"enabled":true,"resolutionTier":"p2160","quality":"low","preserveGradingLatitude":false})", false},
      {R"({"enabled":true,"resolutionTier":"P720","quality":"low","preserveGradingLatitude":false})", false},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"ultra","preserveGradingLatitude":false})", false},
      {R"({"enabled":1,"resolutionTier":"p720","quality":"low","preserveGradingLatitude":false})", false},
      {R"({"enabled":true,"resolutionTier":720,"quality":"low","preserveGradingLatitude":false})", false},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low","overrideBitrateMbps":"4",)"
       R"("preserveGradingLatitude":false})",
       false},
      {R"({"enabled":true,"resolutionTier":"p720","quality":"low","preserveGradingLatitude":"false"})", false},
      {R"(["p720"])", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const json::Value v = json::parse(r.text);
    if (r.decodes)
      EXPECT_NO_THROW(ProxyEncodingConfiguration::fromJson(v));
    else
      EXPECT_THROW(ProxyEncodingConfiguration::fromJson(v), json::JsonError);
  }
  // The table shows only that decoding succeeds; this compares the decoded values, with the
  // integer 4 read as 4.0.
  const auto read = ProxyEncodingConfiguration::fromJson(json::parse(
      R"({"enabled":true,"resolutionTier":"p720","quality":"low","overrideBitrateMbps":4,"preserveGradingLatitude":false})"));
  auto expected = config(Tier::p720, Quality::low, false, 4.0);
  expected.enabled = true;
  EXPECT_EQ(read, expected);
}

}  // namespace
}  // namespace vantorel::sync_core
