/*
 * Reads the export settings from the user defaults and turns them into a plain value record. Codec
 * and resolution are stored as text and mapped back through the same raw strings that rawValue
 * produces, while numbers pass a range check. Each setting falls back on its own, so one bad entry
 * leaves the others as stored. The longest side is worked out from the record on request.
 */
#include "app/export/export_configuration.h"

#include <cmath>

#include "app/shell/user_defaults.h"

namespace vantorel::app {

namespace {

// A stored count in whole units: truncated toward zero when above 0. Absent, not a number, 0,
// negative, infinite or beyond a signed 64-bit integer is unusable (the fallback).
std::int64_t positiveWhole(const UserDefaults& defaults, const char* key, std::int64_t fallback) {
  // An absent value becomes 0 and is refused by the same test as a stored 0; NaN fails it too,
  // since comparisons with NaN are false. A stored 1920.9 gives 1920.
  const double v = defaults.doubleValue(QString::fromLatin1(key)).value_or(0);
  // 2^63 itself is out of range; every double below it truncates into range.
  if (!(v > 0) || !(v < 9223372036854775808.0)) return fallback;
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<ExportConfiguration::Codec> ExportConfiguration::Codec::fromRaw(std::string_view raw) {
  // Searching by rawValue keeps the texts in one place, but a new case must be added to allCases
  // as well or its stored text will not be recognised.
  for (Codec c : allCases())
    if (c.rawValue() == raw) return c;
  return std::nullopt;
}

const std::vector<ExportConfiguration::Codec>& ExportConfiguration::Codec::allCases() {
  static const std::vector<Codec> all{h264, h265, av1, prores422, prores422HQ, prores4444};
  return all;
}

std::string ExportConfiguration::Codec::rawValue() const {
  switch (value_) {
    case h264: return "h264";
    case h265: return "h265";
    case av1: return "av1";
    // The stored texts differ from the enumerator names: "prores422" matches no case. Changing one
    // would make settings already saved under it fall back to h264, and the hash is built from it
    // too.
    case prores422: return "prores_422";
    case prores422HQ: return "prores_422hq";
    case prores4444: return "prores_4444";
  }
  return "h264";
}

std::optional<ExportConfiguration::Resolution> ExportConfiguration::Resolution::fromRaw(std::string_view raw) {
  // The match is exact, so "cap1080P" gives no case and current() falls back to original.
  for (Resolution r : allCases())
    if (r.rawValue() == raw) return r;
  return std::nullopt;
}

const std::vector<ExportConfiguration::Resolution>& ExportConfiguration::Resolution::allCases() {
  static const std::vector<Resolution> all{original, cap1080p, cap720p, custom};
  return all;
}

std::string ExportConfiguration::Resolution::rawValue() const {
  switch (value_) {
    case original: return "original";
    case cap1080p: return "cap1080p";
    case cap720p: return "cap720p";
    case custom: return "custom";
  }
  return "original";
}

ExportConfiguration ExportConfiguration::current() { return current(UserDefaults::standard()); }

ExportConfiguration ExportConfiguration::current(const UserDefaults& defaults) {
  ExportConfiguration c;
  const std::string codec =
      defaults.stringValue(QString::fromLatin1(kCodecKey)).value_or(QStringLiteral("h264")).toStdString();
  c.codec = Codec::fromRaw(codec).value_or(Codec::h264);
  c.bitrateKbps = positiveWhole(defaults, kBitrateKey, 20000);
  const std::string resolution =
      defaults.stringValue(QString::fromLatin1(kResolutionKey)).value_or(QStringLiteral("original")).toStdString();
  c.resolution = Resolution::fromRaw(resolution).value_or(Resolution::original);
  c.customMaxDimension = positiveWhole(defaults, kCustomMaxDimensionKey, 1920);
  // Only a stored Boolean counts; text (even "false") or any other type reads as on.
  c.includeAudio = defaults.boolValue(QString::fromLatin1(kIncludeAudioKey)).value_or(true);
  return c;
}

std::optional<std::int64_t> ExportConfiguration::maxDimension() const {
  switch (resolution.value()) {
    case Resolution::original: return std::nullopt;
    case Resolution::cap1080p: return 1920;
    case Resolution::cap720p: return 1280;
    // Clearing the lowest bit rounds down to an even number: 1081 gives 1080 and 1080 stays.
    // Anything below 2, negative values included, gives 2, so a custom limit is even and at least
    // 2.
    case Resolution::custom: return customMaxDimension >= 2 ? (customMaxDimension & ~std::int64_t{1}) : 2;
  }
  return std::nullopt;
}

}  // namespace vantorel::app
