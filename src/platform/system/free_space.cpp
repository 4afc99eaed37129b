#include "platform/system/free_space.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace vantorel::system {

std::optional<std::uint64_t> availableBytes(const std::filesystem::path& path) {
  struct statvfs info {};
  if (path.empty() || ::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  const std::uint64_t block = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return static_cast<std::uint64_t>(info.f_bavail) * block;
}

std::optional<std::uint64_t> workVolumesAvailableBytes(const std::filesystem::path& home,
                                                       const std::filesystem::path& workFolder) {
  const auto a = availableBytes(home);
  const auto b = availableBytes(workFolder);
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

}  // namespace vantorel::system
