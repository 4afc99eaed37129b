/*
 * Works out the catalog's figures in two independent halves: clipStats counts an in-memory clip
 * list, while catalogBytesOnDisk reads the file system. Sizes are summed unsigned and narrowed to
 * a signed number only at the end, ready for databaseSizeText. File system failures arrive as
 * error codes, so a file that vanishes during the count lowers the total instead of throwing.
 */
#include "app/settings/database_stats.h"

#include <limits>
#include <set>
#include <system_error>

#include "app/library/library_value_types.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// The size of a regular file that is no link; 0 for anything else.
std::uint64_t regularFileBytes(const fs::path& path) {
  std::error_code ec;
  // The entry itself is examined first, because file_size follows links and would report the
  // target's size.
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return 0;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

bool isHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name.front() == '.';
}

std::uint64_t folderBytes(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) return 0;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::directory_entry& entry = *it;
    if (isHidden(entry.path())) {
      // Takes effect at the next increment, so it must come before it; otherwise the contents of a
      // folder named ".cache" would be counted.
      it.disable_recursion_pending();
    } else {
      std::error_code statusError;
      const fs::file_status status = entry.symlink_status(statusError);
      if (!statusError && fs::is_regular_file(status)) {
        std::error_code sizeError;
        const std::uintmax_t size = entry.file_size(sizeError);
        if (!sizeError) total += size;
      }
    }
    it.increment(ec);
    if (ec) break;  // a folder that stops mid-walk keeps what was counted
  }
  return total;
}

}  // namespace

// Three clips in two categories give videos 3 and categories 2; databaseSize keeps its default
// here.
DatabaseStats clipStats(const std::vector<catalogkit::VideoAsset>& assets) {
  std::set<catalogkit::VideoAsset::Category> categories;
  for (const auto& asset : assets) categories.insert(asset.category);
  DatabaseStats stats;
  stats.videos = static_cast<std::int64_t>(assets.size());
  stats.categories = static_cast<std::int64_t>(categories.size());
  return stats;
}

std::int64_t catalogBytesOnDisk(const fs::path& databaseURL) {
  std::uint64_t total = regularFileBytes(databaseURL);
  total += regularFileBytes(fs::path(databaseURL.string() + "-wal"));
  total += regularFileBytes(fs::path(databaseURL.string() + "-shm"));
  total += folderBytes(databaseURL.parent_path() / "Previews");
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(total > kMax ? kMax : total);
}

std::string databaseSizeText(std::int64_t bytes) {
  if (bytes < 1) return "0 MB";
  return formatByteCount(bytes);
}

}  // namespace vantorel::app
