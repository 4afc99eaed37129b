#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::hub {

// Shell-style match as the public hub tools filter repository files: "*" matches any run of
// characters including "/", "?" one character, "[abc]" / "[!abc]" / "[a-z]" a set. Case
// sensitive. A pattern ending in "/" matches everything below that folder.
bool matchesPattern(std::string_view pattern, std::string_view name);

// The names that match at least one pattern, in their order; all of them when `patterns` is
// empty.
std::vector<std::string> filterByPatterns(const std::vector<std::string>& names,
                                          const std::vector<std::string>& patterns);

// A file name from outside (the hub's listing, an index file) as a path relative to a snapshot:
// std::nullopt for an empty name, an absolute path, a "." or ".." component, an empty component,
// a backslash or a NUL.
std::optional<std::filesystem::path> safeRelativePath(std::string_view name);

}  // namespace vantorel::hub
