/*
 * Walks the sections in order and copies those still to be cut, leaving the duplicate record and
 * the file rules to its caller.
 */
#include "app/chat/sections_for_export.h"

namespace vantorel::app {

bool isFinishedSceneFile(const std::filesystem::path& file) { return isFinishedExport(file); }

std::vector<catalogkit::SectionSearchResult> sectionsForExport(
    std::span<const catalogkit::SectionSearchResult> sections, std::set<std::string>& seen,
    const SceneDestination& destination, const std::function<bool(const std::filesystem::path&)>& isFinished) {
  std::vector<catalogkit::SectionSearchResult> result;
  for (const auto& section : sections) {
    if (!seen.insert(section.key()).second) continue;
    const std::optional<std::filesystem::path> file = destination(section);
    // A section without a destination is kept, and `isFinished` is not asked about it.
    if (file && isFinished(*file)) continue;
    result.push_back(section);
  }
  return result;
}

}  // namespace vantorel::app
