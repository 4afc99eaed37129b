#pragma once

// The descriptors of this process that still point at deleted files, for the tests that delete
// a catalog under open connections.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vantorel::app::testing {

// The descriptors of this process that point at a file that was deleted under `folder`.
inline std::vector<std::string> deletedDescriptorsUnder(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec) continue;
    const std::string text = target.string();
    if (text.rfind(folder.string(), 0) == 0 && text.find(" (deleted)") != std::string::npos) out.push_back(text);
  }
  return out;
}

}  // namespace vantorel::app::testing
