#include "app/chat/sections_for_export.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

namespace vantorel::app {

bool isFinishedSceneFile(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  char value[8];
  const ssize_t marked = ::getxattr(file.c_str(), kScenePlaceholderAttribute, value, sizeof value);
  if (marked >= 0) return false;
  // No such attribute, or a file system without extended attributes: nothing marks it.
  return errno == ENODATA || errno == ENOTSUP;
}

std::vector<catalogkit::SectionSearchResult> sectionsForExport(
    std::span<const catalogkit::SectionSearchResult> sections, std::set<std::string>& seen,
    const SceneDestination& destination, const std::function<bool(const std::filesystem::path&)>& isFinished) {
  std::vector<catalogkit::SectionSearchResult> result;
  for (const auto& section : sections) {
    if (!seen.insert(section.key()).second) continue;
    const std::optional<std::filesystem::path> file = destination(section);
    if (file && isFinished(*file)) continue;
    result.push_back(section);
  }
  return result;
}

}  // namespace vantorel::app
