#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::sync_core {

// A pixel size; width and height as 64-bit floats.
struct PixelSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// How reduced HEVC proxies are encoded. The defaults are the application's default settings:
// off, 1080p, medium quality, no fixed rate, grading latitude kept.
struct ProxyEncodingConfiguration {
  enum class ResolutionTier { original, p1080, p720, p480 };
  enum class QualityPreset { low, medium, high };

  bool enabled = false;
  ResolutionTier resolutionTier = ResolutionTier::p1080;
  QualityPreset quality = QualityPreset::medium;
  std::optional<double> overrideBitrateMbps;  // megabits per second; absent: computed
  bool preserveGradingLatitude = true;

  friend bool operator==(const ProxyEncodingConfiguration&, const ProxyEncodingConfiguration&) = default;

  // The video bit rate in bits per second for a source of this size: the override when it is
  // above 0; otherwise the tier's base rate (original 22.0, 1080p 8.0, 720p 3.5, 480p 1.5 Mbps)
  // times the quality's multiplier (0.5, 1, 2), for the original tier also times the source's
  // share of 3840 x 2160 pixels (at most 1, the pixel count taken as at least 1), and times 1.25
  // when grading latitude is kept.
  double targetBitrate(PixelSize source) const;

  // The output size for a source of this size: the original tier keeps it; the others bring the
  // long edge down to the tier's maxLongEdge, aspect kept, never enlarging. Each side is then
  // rounded (halves away from zero), made at least 2 and even (an odd side gains 1).
  PixelSize targetPixelSize(PixelSize source) const;

  // "hevc|<tier>|<quality>|<override as %.3f, or ->|<true|false>": it travels with synced
  // proxy references and peers compare it byte for byte, so it never depends on the locale.
  // `enabled` is not part of it.
  std::string fingerprint() const;

  // The JSON object "enabled", "resolutionTier", "quality", "overrideBitrateMbps" (left out
  // when absent) and "preserveGradingLatitude". Decoding requires all but the override and
  // ignores other keys; a missing key, a value of the wrong type or a raw text outside the
  // tables throws json::JsonError (the whole value fails). Writing a non-finite override throws.
  nlohmann::json toJson() const;
  static ProxyEncodingConfiguration fromJson(const nlohmann::json& json);
};

inline constexpr ProxyEncodingConfiguration::ResolutionTier kAllResolutionTiers[] = {
    ProxyEncodingConfiguration::ResolutionTier::original, ProxyEncodingConfiguration::ResolutionTier::p1080,
    ProxyEncodingConfiguration::ResolutionTier::p720, ProxyEncodingConfiguration::ResolutionTier::p480};
inline constexpr ProxyEncodingConfiguration::QualityPreset kAllQualityPresets[] = {
    ProxyEncodingConfiguration::QualityPreset::low, ProxyEncodingConfiguration::QualityPreset::medium,
    ProxyEncodingConfiguration::QualityPreset::high};

// "Original", "1080p", "720p", "480p"; "Low", "Medium", "High".
std::string_view displayName(ProxyEncodingConfiguration::ResolutionTier tier);
std::string_view displayName(ProxyEncodingConfiguration::QualityPreset quality);
// The bound on a proxy's longer side: 1920, 1280, 854; none for the original tier.
std::optional<int> maxLongEdge(ProxyEncodingConfiguration::ResolutionTier tier);

// Raw texts: "original", "p1080", "p720", "p480" and "low", "medium", "high".
std::string_view toRaw(ProxyEncodingConfiguration::ResolutionTier tier);
std::optional<ProxyEncodingConfiguration::ResolutionTier> resolutionTierFromRaw(std::string_view raw);
std::string_view toRaw(ProxyEncodingConfiguration::QualityPreset quality);
std::optional<ProxyEncodingConfiguration::QualityPreset> qualityPresetFromRaw(std::string_view raw);

// The estimated size of the proxies of a set of clips (video bit rate only).
class ProxyStorageEstimator {
 public:
  ProxyStorageEstimator() = delete;

  struct ClipInput {
    double durationSeconds = 0;
    PixelSize sourcePixelSize;
    friend bool operator==(const ClipInput&, const ClipInput&) = default;
  };

  // The sum over the clips of round(rate x max(duration, 0) / 8), each term rounded half away
  // from zero before it is added. A duration or size that is not finite adds nothing; a total
  // beyond the 64-bit range stops at the largest value. An empty list gives 0.
  static std::int64_t estimatedBytes(const std::vector<ClipInput>& clips,
                                     const ProxyEncodingConfiguration& configuration);
};

}  // namespace vantorel::sync_core
