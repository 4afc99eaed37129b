#include "platform/clouddrive/cloud_drive_container.h"

#include <unistd.h>

#include <system_error>

#include "platform/foundation/path_inside.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::clouddrive {

namespace fs = std::filesystem;

fs::path CloudDriveContainer::defaultRoot() { return userDataFolder() / "Vantorel" / "CloudDrive"; }

std::optional<fs::path> CloudDriveContainer::resolve() const {
  if (root_.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (!fs::is_directory(root_, ec)) return std::nullopt;
  if (::access(root_.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return root_;
}

std::optional<fs::path> joinRelativePath(const fs::path& folder, std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part = relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return paths::joinInsideFolder(folder, relative);
}

}  // namespace vantorel::clouddrive
