/*
 * Turns proxy settings into a bit rate, an output size, an identity text and JSON, and adds up the
 * storage a list of clips would need. The rate comes from two small tables, scaled by source size
 * and grading latitude, and the storage estimate asks targetBitrate for it clip by clip. The toRaw
 * texts are shared by the fingerprint, the JSON and the FromRaw lookups, so changing one of them
 * changes all three. No state is kept between calls.
 */
#include "sync_core/proxy_encoding_configuration.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/foundation/json.h"

namespace vantorel::sync_core {

using Tier = ProxyEncodingConfiguration::ResolutionTier;
using Quality = ProxyEncodingConfiguration::QualityPreset;

namespace {

double baseRateMbps(Tier tier) {
  switch (tier) {
    case Tier::original: return 22.0;
    case Tier::p1080: return 8.0;
    case Tier::p720: return 3.5;
    case Tier::p480: return 1.5;
  }
  // Reached only by a value outside the enumerators, such as a cast integer; it counts as p1080,
  // as it does in displayName and toRaw below.
  return 8.0;
}

double qualityMultiplier(Quality quality) {
  switch (quality) {
    case Quality::low: return 0.5;
    case Quality::medium: return 1.0;
    case Quality::high: return 2.0;
  }
  return 1.0;
}

constexpr double kUhdPixels = 3840.0 * 2160.0;
constexpr auto kMaxBytes = std::numeric_limits<std::int64_t>::max();

}  // namespace

double ProxyEncodingConfiguration::targetBitrate(PixelSize source) const {
  // An override is taken as it stands, without the quality, size or latitude factors. Zero, a
  // negative number and NaN all fail the > 0 test and fall through to the computed rate.
  if (overrideBitrateMbps && *overrideBitrateMbps > 0) return *overrideBitrateMbps * 1'000'000.0;
  // The defaults give 8.0 x 1.0 x 1.25 = 10 Mbps. A 1920 x 1080 source at the original tier, high
  // quality and latitude kept gives 22.0 x 2.0 x 0.25 x 1.25 = 13.75 Mbps.
  double mbps = baseRateMbps(resolutionTier) * qualityMultiplier(quality);
  if (resolutionTier == Tier::original) {
    double pixels = source.width * source.height;
    if (!(pixels > 1)) pixels = 1;  // also a NaN size
    mbps *= std::min(pixels / kUhdPixels, 1.0);
  }
  if (preserveGradingLatitude) mbps *= 1.25;
  return mbps * 1'000'000.0;
}

PixelSize ProxyEncodingConfiguration::targetPixelSize(PixelSize source) const {
  double w = source.width;
  double h = source.height;
  if (const auto bound = maxLongEdge(resolutionTier)) {
    const double longEdge = std::max(w, h);
    if (longEdge > *bound) {
      // One factor serves both sides: 1920 x 1080 at p480 is scaled by 854 / 1920 to about 854 x
      // 480.4, which side() turns into 854 x 480.
      const double scale = *bound / longEdge;
      w *= scale;
      h *= scale;
    }
  }
  const auto side = [](double v) {
    double n = std::round(v);  // halves away from zero
    // The negated test also catches NaN. An odd 1079 becomes 1080 below; std::fmod does this on
    // the double itself, since casting a very large side to an integer would be undefined.
    if (!(n > 2) || !std::isfinite(n)) return 2.0;
    return std::fmod(n, 2.0) != 0 ? n + 1 : n;
  };
  return {side(w), side(h)};
}

std::string ProxyEncodingConfiguration::fingerprint() const {
  std::string text = "hevc|";
  text += toRaw(resolutionTier);
  text += '|';
  text += toRaw(quality);
  text += '|';
  if (overrideBitrateMbps) {
    char digits[400];  // %.3f of the largest double has 309 digits before the point
    // to_chars writes no terminator, so the text ends at the returned pointer. The default
    // settings give hevc|p1080|medium|-|true, and an override of 12.5 puts 12.500 in the fourth
    // field.
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, *overrideBitrateMbps, std::chars_format::fixed, 3);
    text.append(digits, ec == std::errc{} ? end : digits);
  } else {
    text += '-';
  }
  text += preserveGradingLatitude ? "|true" : "|false";
  return text;
}

nlohmann::json ProxyEncodingConfiguration::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "enabled", enabled);
  json::put(v, "resolutionTier", toRaw(resolutionTier));
  json::put(v, "quality", toRaw(quality));
  json::put(v, "overrideBitrateMbps", overrideBitrateMbps);
  json::put(v, "preserveGradingLatitude", preserveGradingLatitude);
  return v;
}

ProxyEncodingConfiguration ProxyEncodingConfiguration::fromJson(const nlohmann::json& v) {
  json::requireObject(v);
  ProxyEncodingConfiguration c;
  c.enabled = json::required<bool>(v, "enabled");
  c.resolutionTier = json::required(v, "resolutionTier", json::rawValue(resolutionTierFromRaw));
  c.quality = json::required(v, "quality", json::rawValue(qualityPresetFromRaw));
  c.overrideBitrateMbps = json::optional<double>(v, "overrideBitrateMbps");
  c.preserveGradingLatitude = json::required<bool>(v, "preserveGradingLatitude");
  return c;
}

std::string_view displayName(Tier tier) {
  switch (tier) {
    case Tier::original: return "Original";
    case Tier::p1080: return "1080p";
    case Tier::p720: return "720p";
    case Tier::p480: return "480p";
  }
  return "1080p";
}

std::string_view displayName(Quality quality) {
  switch (quality) {
    case Quality::low: return "Low";
    case Quality::medium: return "Medium";
    case Quality::high: return "High";
  }
  return "Medium";
}

std::optional<int> maxLongEdge(Tier tier) {
  switch (tier) {
    case Tier::original: return std::nullopt;
    case Tier::p1080: return 1920;
    case Tier::p720: return 1280;
    case Tier::p480: return 854;
  }
  return std::nullopt;
}

std::string_view toRaw(Tier tier) {
  switch (tier) {
    case Tier::original: return "original";
    case Tier::p1080: return "p1080";
    case Tier::p720: return "p720";
    case Tier::p480: return "p480";
  }
  return "p1080";
}

std::optional<Tier> resolutionTierFromRaw(std::string_view raw) {
  // Searching through toRaw keeps both directions on one table, but a new tier must be added to
  // this list to be readable. The match is exact: the display name 1080p finds nothing.
  for (Tier t : {Tier::original, Tier::p1080, Tier::p720, Tier::p480})
    if (toRaw(t) == raw) return t;
  return std::nullopt;
}

std::string_view toRaw(Quality quality) {
  switch (quality) {
    case Quality::low: return "low";
    case Quality::medium: return "medium";
    case Quality::high: return "high";
  }
  return "medium";
}

std::optional<Quality> qualityPresetFromRaw(std::string_view raw) {
  for (Quality q : {Quality::low, Quality::medium, Quality::high})
    if (toRaw(q) == raw) return q;
  return std::nullopt;
}

std::int64_t ProxyStorageEstimator::estimatedBytes(const std::vector<ClipInput>& clips,
                                                   const ProxyEncodingConfiguration& configuration) {
  std::int64_t total = 0;
  for (const auto& clip : clips) {
    double rate = configuration.targetBitrate(clip.sourcePixelSize);
    // The factor 0.125 turns bits into bytes: 10 Mbps for 60 seconds is 75,000,000 bytes. The
    // argument order matters, because std::max returns its first argument when that is NaN, which
    // the next test then skips.
    double bytes = rate * std::max(clip.durationSeconds, 0.0) * 0.125;
    if (!std::isfinite(bytes)) continue;
    bytes = std::round(bytes);  // halves away from zero
    // The literal is 2 to the power 63, one more than kMaxBytes, which a double cannot hold
    // exactly. Casting a double this large would be undefined, so it is capped first.
    std::int64_t term = bytes >= 9.2233720368547758e18 ? kMaxBytes : static_cast<std::int64_t>(bytes);
    // Comparing with the room left avoids signed overflow; this works because total and term are
    // never negative.
    total = term > kMaxBytes - total ? kMaxBytes : total + term;
  }
  return total;
}

}  // namespace vantorel::sync_core
