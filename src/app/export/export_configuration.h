#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::app {

class UserDefaults;

// How the scene export encodes each cut; read afresh from the user defaults on each ask, so a
// record already handed to an export never changes.
struct ExportConfiguration {
  class Codec {
   public:
    enum Value { h264, h265, av1, prores422, prores422HQ, prores4444 };
    constexpr Codec(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
    // The case whose raw text is exactly `raw` (case-sensitive, untrimmed).
    static std::optional<Codec> fromRaw(std::string_view raw);
    static const std::vector<Codec>& allCases();
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    bool isProRes() const { return value_ == prores422 || value_ == prores422HQ || value_ == prores4444; }
    // "mov" for the QuickTime movies of ProRes, else "mp4".
    std::string fileExtension() const { return isProRes() ? "mov" : "mp4"; }
    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(Codec a, Codec b) { return a.value_ == b.value_; }

   private:
    Value value_;
  };

  class Resolution {
   public:
    enum Value { original, cap1080p, cap720p, custom };
    constexpr Resolution(Value v) : value_(v) {}  // NOLINT(google-explicit-constructor)
    static std::optional<Resolution> fromRaw(std::string_view raw);
    static const std::vector<Resolution>& allCases();
    std::string rawValue() const;
    std::string id() const { return rawValue(); }
    constexpr Value value() const { return value_; }
    friend constexpr bool operator==(Resolution a, Resolution b) { return a.value_ == b.value_; }

   private:
    Value value_;
  };

  static constexpr const char* kCodecKey = "settings.export.codec";
  static constexpr const char* kBitrateKey = "settings.export.bitrateKbps";
  static constexpr const char* kResolutionKey = "settings.export.resolution";
  static constexpr const char* kCustomMaxDimensionKey = "settings.export.customMaxDimension";
  static constexpr const char* kIncludeAudioKey = "settings.export.includeAudio";

  Codec codec = Codec::h264;
  std::int64_t bitrateKbps = 20000;
  Resolution resolution = Resolution::original;
  std::int64_t customMaxDimension = 1920;
  bool includeAudio = true;

  // The five settings of the standard user defaults, each unusable one as its default.
  static ExportConfiguration current();
  static ExportConfiguration current(const UserDefaults& defaults);

  // The longest displayed side allowed, in pixels; none for `original`.
  std::optional<std::int64_t> maxDimension() const;
};

}  // namespace vantorel::app

namespace std {
template <>
struct hash<vantorel::app::ExportConfiguration::Codec> {
  size_t operator()(vantorel::app::ExportConfiguration::Codec c) const { return hash<string>()(c.rawValue()); }
};
template <>
struct hash<vantorel::app::ExportConfiguration::Resolution> {
  size_t operator()(vantorel::app::ExportConfiguration::Resolution r) const {
    return hash<string>()(r.rawValue());
  }
};
}  // namespace std
