#pragma once

#include <filesystem>
#include <string_view>

namespace vantorel::app {

// The catalog database file: "Vantorel/VideoCatalog/catalog.sqlite3" under the user's home.
std::filesystem::path catalogDatabaseURL();

// An account's sync cursor files in the catalog database's folder: "sync_state_<id>.json" for the
// catalog records and "memory_sync_state_<id>.json" for the memory blocks. The id is joined as
// given; callers pass a checked one.
std::filesystem::path syncStateFileURL(std::string_view accountId,
                                       const std::filesystem::path& databaseFolder = catalogDatabaseURL().parent_path());
std::filesystem::path memorySyncStateFileURL(
    std::string_view accountId, const std::filesystem::path& databaseFolder = catalogDatabaseURL().parent_path());

}  // namespace vantorel::app
