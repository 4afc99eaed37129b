#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorel::clouddrive {

// The container's identifier, named in log lines.
inline constexpr std::string_view kContainerIdentifier = "iCloud.com.zq.vantorel";

// The folder that plays the cloud-drive container. Resolved anew by every call, so a folder that
// appears, disappears or loses its write permission is noticed at once. Immutable.
class CloudDriveContainer {
 public:
  explicit CloudDriveContainer(std::filesystem::path root) : root_(std::move(root)) {}
  // $XDG_DATA_HOME/Vantorel/CloudDrive.
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return root_; }
  // The folder, made when missing; none when it cannot be made or written.
  std::optional<std::filesystem::path> resolve() const;

 private:
  std::filesystem::path root_;
};

// `relative` (a "/"-separated path that may come from a synced record) inside `folder`: none
// for an empty path, an empty, "." or ".." component, an absolute part, or a link on the way
// that leads out of the folder.
std::optional<std::filesystem::path> joinRelativePath(const std::filesystem::path& folder,
                                                      std::string_view relative);

}  // namespace vantorel::clouddrive
