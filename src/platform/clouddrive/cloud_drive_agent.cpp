#include "platform/clouddrive/cloud_drive_agent.h"

#include <system_error>

namespace vantorel::clouddrive {

namespace fs = std::filesystem;

fs::path placeholderOf(const fs::path& file) {
  return file.parent_path() / ("." + file.filename().string() + ".icloud");
}

void FolderCloudDriveAgent::startDownload(const fs::path&) {}

bool FolderCloudDriveAgent::isCloudItem(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

std::optional<bool> FolderCloudDriveAgent::isUploaded(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return true;
}

void FolderCloudDriveAgent::evict(const fs::path&) {}

}  // namespace vantorel::clouddrive
