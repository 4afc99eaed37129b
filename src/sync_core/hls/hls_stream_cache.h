#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/uuid.h"

namespace vantorel::sync_core {

// One finished file of a fetched stream range.
struct HLSFetchedRange {
  std::filesystem::path url;
  double mediaStart = 0;          // seconds, clip time of the first segment in the file
  double mediaEnd = 0;            // seconds, clip time of the end of the last segment
  std::int64_t segmentCount = 0;  // media segments written; 0 when the file came from the cache
  std::int64_t byteCount = 0;
  friend bool operator==(const HLSFetchedRange&, const HLSFetchedRange&) = default;
};

// The on-disk cache of fetched stream ranges: decrypted copies of shared media, so the folder is
// this user's alone (mode 0700). The folder listing and the file names are its whole state;
// files being written are protected from eviction by a process-wide registry. Every member may
// be called from any thread.
//
// Finished names: "<clip>-<tag>-<range>-m<startMs>x<endMs>.mp4", where <tag> is "%08x" of the
// published prefix's hash and <range> is "r%d-%d" in hundredths of a second or "all".
namespace HLSStreamCache {

inline constexpr std::int64_t maxBytes = 5368709120;  // 5 GiB
inline constexpr const char* kFolderName = "SceneFetch";

// "SceneFetch" in the user's caches folder ($XDG_CACHE_HOME), read on every call; not created.
std::filesystem::path directory();

// The low 32 bits of 64-bit FNV-1a over the UTF-8 bytes, as eight lower-case hex digits.
std::string uploadTag(std::string_view publishedPrefix);
// "r%d-%d" of start and end in hundredths of a second when both lie below 1,000,000 s and end is
// finite; "all" otherwise.
std::string rangeKey(double start, double end);
// Lower-cased clip id, tag and range key, each followed by "-".
std::string keyPrefix(std::string_view clipID, std::string_view publishedPrefix, double start, double end);
// Key prefix + "m" + start ms + "x" + end ms + ".mp4".
std::string finishedName(std::string_view keyPrefix, double mediaStart, double mediaEnd);

// The finished file for a key prefix, touched, with the cache-hit line; none when there is none,
// the first matching name does not parse, or the file is empty or unreadable.
std::optional<HLSFetchedRange> cachedRange(const std::filesystem::path& directory, std::string_view keyPrefix);

// Registers a file that eviction must not touch; the registration's id.
Uuid beginWork(const std::filesystem::path& file);
// Nothing happens for an id that is not registered.
void endWork(const Uuid& id);
// Whether a file's path is registered.
bool isRegistered(const std::filesystem::path& file);

// Sets the modification date to now; errors ignored.
void touch(const std::filesystem::path& file);

// Trims `directory()` to `limitBytes`, oldest modification first, sparing registered files.
void evict(std::int64_t limitBytes);
// The same for a given folder.
void evictIn(const std::filesystem::path& directory, std::int64_t limitBytes);

}  // namespace HLSStreamCache

}  // namespace vantorel::sync_core
