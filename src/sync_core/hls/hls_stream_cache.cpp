#include "sync_core/hls/hls_stream_cache.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/foundation/text.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::sync_core::HLSStreamCache {
namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex mutex;  // guards paths; held only for one map operation
  std::map<Uuid, std::string> paths;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

bool parseDecimal(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

fs::path directory() { return userCacheFolder() / kFolderName; }

std::string uploadTag(std::string_view publishedPrefix) {
  std::uint32_t h = 0x84222325u;
  for (const char c : publishedPrefix) {
    h = (h ^ static_cast<std::uint8_t>(c)) * 435u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", h);
  return text;
}

std::string rangeKey(double start, double end) {
  if (start < 1'000'000 && end < 1'000'000 && std::isfinite(end) && std::isfinite(start)) {
    char text[48];
    std::snprintf(text, sizeof text, "r%lld-%lld", static_cast<long long>(start * 100),
                  static_cast<long long>(end * 100));
    return text;
  }
  return "all";
}

std::string keyPrefix(std::string_view clipID, std::string_view publishedPrefix, double start, double end) {
  return text::asciiLowercased(clipID) + "-" + uploadTag(publishedPrefix) + "-" + rangeKey(start, end) + "-";
}

std::string finishedName(std::string_view keyPrefix, double mediaStart, double mediaEnd) {
  return std::string(keyPrefix) + "m" + std::to_string(static_cast<long long>(mediaStart * 1000)) + "x" +
         std::to_string(static_cast<long long>(mediaEnd * 1000)) + ".mp4";
}

std::optional<HLSFetchedRange> cachedRange(const fs::path& folder, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> match;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && endsWith(name, ".mp4")) {
      match = name;
      break;
    }
  }
  if (!match) return std::nullopt;

  // Only the first match is examined: a malformed one is a miss, and the fetch writes it anew.
  const std::string_view stem = std::string_view(*match).substr(0, match->size() - 4);
  const std::size_t dash = stem.rfind('-');
  std::string_view last = dash == std::string_view::npos ? stem : stem.substr(dash + 1);
  if (!last.starts_with('m')) return std::nullopt;
  last.remove_prefix(1);
  const std::size_t x = last.find('x');
  if (x == std::string_view::npos || last.find('x', x + 1) != std::string_view::npos) return std::nullopt;
  std::int64_t startMs = 0, endMs = 0;
  if (!parseDecimal(last.substr(0, x), startMs) || !parseDecimal(last.substr(x + 1), endMs)) return std::nullopt;

  const fs::path file = folder / *match;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size == 0) return std::nullopt;
  touch(file);
  std::printf("[SceneFetch] cache hit %s (%lluMB)\n", match->c_str(),
              static_cast<unsigned long long>(size / 1048576));
  std::fflush(stdout);
  return HLSFetchedRange{file, static_cast<double>(startMs) / 1000, static_cast<double>(endMs) / 1000, 0,
                         static_cast<std::int64_t>(size)};
}

Uuid beginWork(const fs::path& file) {
  const Uuid id = Uuid::random();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths[id] = file.string();
  return id;
}

void endWork(const Uuid& id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths.erase(id);
}

bool isRegistered(const fs::path& file) {
  const std::string path = file.string();
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return std::any_of(r.paths.begin(), r.paths.end(), [&](const auto& entry) { return entry.second == path; });
}

void touch(const fs::path& file) {
  std::error_code ec;
  fs::last_write_time(file, fs::file_time_type::clock::now(), ec);
}

void evict(std::int64_t limitBytes) { evictIn(directory(), limitBytes); }

void evictIn(const fs::path& folder, std::int64_t limitBytes) {
  struct Entry {
    fs::path path;
    std::int64_t size;
    fs::file_time_type age;
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<Entry> entries;
  std::int64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path path = it->path();
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) continue;
    std::int64_t size = 0;
    if (fs::is_regular_file(status)) {
      const auto bytes = fs::file_size(path, ec);
      if (ec) continue;
      size = static_cast<std::int64_t>(bytes);
    }
    std::error_code timeError;
    fs::file_time_type age = fs::last_write_time(path, timeError);
    if (timeError) age = fs::file_time_type::min();
    entries.push_back({path, size, age});
    total += size;
  }
  if (total <= limitBytes) return;
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.age < b.age; });
  for (const Entry& entry : entries) {
    if (isRegistered(entry.path)) continue;
    // A directory goes as a file would; a removal that fails still counts (another eviction
    // may have taken it between the listing and now).
    fs::remove_all(entry.path, ec);
    total -= entry.size;
    if (total <= limitBytes) return;
  }
}

}  // namespace vantorel::sync_core::HLSStreamCache
