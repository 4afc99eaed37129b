#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantorel::paths {

// `relative` (from outside: a synced row, a server answer, model output) joined to `folder`,
// only when the result stays inside it: not empty, no absolute or root part, no "..", no NUL,
// and no existing link on the way that leads out of the folder. None otherwise. A path that
// does not exist (yet) is checked lexically only.
std::optional<std::filesystem::path> joinInsideFolder(const std::filesystem::path& folder,
                                                      std::string_view relative);

}  // namespace vantorel::paths
