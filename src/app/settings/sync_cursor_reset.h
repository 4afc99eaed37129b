#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::app {

// After the catalog was deleted, the account's sync cursors must start over, or the next sync
// believes every remote row is already here and never restores the catalog. Rewinds the catalog
// and the memory-block cursor files of `accountId` (lower case) in `databaseFolder`: push cursor
// 0 (its id kept), pull cursor 0 without an id.
//
// The cursor store drops its write failures, so the outcome is checked on disk afterwards: each
// file is either absent (which reads as the empty state) or a regular file holding the rewound
// cursors. Returns none on success, otherwise why not, as a short sentence for the user. An id
// that is no plain file name touches nothing and fails. Blocking file work: not on the main
// thread.
std::optional<std::string> rewindSyncCursors(const std::filesystem::path& databaseFolder,
                                             std::string_view accountId);

}  // namespace vantorel::app
