#include "platform/foundation/path_inside.h"

#include <algorithm>
#include <system_error>

namespace vantorel::paths {

namespace fs = std::filesystem;

namespace {

bool isWithin(const fs::path& root, const fs::path& candidate) {
  const auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return rootEnd == root.end();
}

}  // namespace

std::optional<fs::path> joinInsideFolder(const fs::path& folder, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  const fs::path part(relative);
  if (part.is_absolute() || part.has_root_name() || part.has_root_directory()) return std::nullopt;
  for (const fs::path& piece : part) {
    if (piece == "..") return std::nullopt;
  }
  const fs::path joined = folder / part;
  std::error_code ec;
  // A link on the way that leaves the folder is refused even where the rest of the path leads
  // back in: what it reaches then depends on the folders outside.
  {
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::path current = folder;
    for (const fs::path& piece : part) {
      if (piece.empty() || piece == ".") continue;
      current /= piece;
      std::error_code statusError;
      const fs::file_status status = fs::symlink_status(current, statusError);
      if (!fs::exists(status)) break;  // the rest does not exist yet
      if (!fs::is_symlink(status)) continue;
      const fs::path target = fs::weakly_canonical(current, ec);
      if (ec || !isWithin(root, target)) return std::nullopt;
    }
  }
  if (!fs::exists(fs::symlink_status(joined, ec))) {
    // Links on the way are resolved as far as they exist.
    const fs::path resolved = fs::weakly_canonical(joined, ec);
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec || !isWithin(root, resolved)) return std::nullopt;
    return joined;
  }
  const fs::path resolved = fs::canonical(joined, ec);
  if (ec) return std::nullopt;  // a dangling link
  const fs::path root = fs::canonical(folder, ec);
  if (ec || !isWithin(root, resolved)) return std::nullopt;
  return joined;
}

}  // namespace vantorel::paths
