#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/foundation/path_inside.h"

namespace vantorel::app {

// A clip's stored preview picture in the previews folder. Paths come from catalog rows, synced
// ones too: a relative path is joined inside the folder, an absolute one is taken only when it
// lies inside it; anything else (a "..", a link out, another folder) is none.
inline std::optional<std::filesystem::path> previewFileInside(const std::filesystem::path& folder,
                                                              std::string_view path) {
  if (folder.empty() || path.empty()) return std::nullopt;
  const std::filesystem::path given(path);
  if (!given.is_absolute()) return paths::joinInsideFolder(folder, path);
  const std::filesystem::path relative = given.lexically_normal().lexically_relative(folder.lexically_normal());
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  return paths::joinInsideFolder(folder, relative.string());
}

}  // namespace vantorel::app
