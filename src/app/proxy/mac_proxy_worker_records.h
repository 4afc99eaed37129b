#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantorel::app {

// Transcode failures of one clip in a row under the encoding settings named by the fingerprint.
struct TranscodeQuarantineEntry {
  std::int64_t count = 0;
  std::string fingerprint;
  friend bool operator==(const TranscodeQuarantineEntry&, const TranscodeQuarantineEntry&) = default;
};

// A proxy moved into the container and waiting for its upload to be confirmed.
struct PendingMeta {
  std::string sha256;  // lower-case hex of the file's bytes
  std::int64_t size = 0;
  std::string profile;  // "hevc-main10" for a 10-bit proxy, else "hevc"
  std::string fingerprint;
  friend bool operator==(const PendingMeta&, const PendingMeta&) = default;
};

// Both records are stored as one JSON object keyed by the clip's lower-case UUID text. Reading
// is all or nothing: text that is not such an object, or any entry lacking a key or holding a
// value of another type, gives none.
using TranscodeQuarantine = std::map<std::string, TranscodeQuarantineEntry>;
using PendingRefs = std::map<std::string, PendingMeta>;

std::string encodeQuarantine(const TranscodeQuarantine& quarantine);
std::optional<TranscodeQuarantine> decodeQuarantine(std::string_view data);
std::string encodePendingRefs(const PendingRefs& pending);
std::optional<PendingRefs> decodePendingRefs(std::string_view data);

}  // namespace vantorel::app
