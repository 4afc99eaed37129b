/*
 * Builds the catalog's paths by joining names; nothing here creates a folder or checks that a file
 * exists.
 */
#include "app/pipeline/catalog_database_url.h"

#include <string>

#include "platform/foundation/user_folders.h"

namespace vantorel::app {

std::filesystem::path catalogDatabaseURL() {
  return userHomeFolder() / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
}

std::filesystem::path syncStateFileURL(std::string_view accountId, const std::filesystem::path& databaseFolder) {
  return databaseFolder / ("sync_state_" + std::string(accountId) + ".json");
}

std::filesystem::path memorySyncStateFileURL(std::string_view accountId,
                                             const std::filesystem::path& databaseFolder) {
  return databaseFolder / ("memory_sync_state_" + std::string(accountId) + ".json");
}

}  // namespace vantorel::app
