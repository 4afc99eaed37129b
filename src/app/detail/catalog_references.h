#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "catalogkit/data/sync_file_refs.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

// Where else a clip whose file is not on this machine can be played from: its photo library
// identifier and its synced file references.
struct CatalogReferences {
  std::optional<std::string> cloudId;
  std::optional<catalogkit::SyncFileRefs> refs;
};

// Reads both from the catalog at `catalogFile`. A catalog that does not exist is not made (a
// view creates nothing): it gives none for both, as does one that cannot be opened; a failed
// read gives none for that value alone. Blocks: call it off the GUI thread.
CatalogReferences fetchCatalogReferences(const std::filesystem::path& catalogFile, const Uuid& clipId);

}  // namespace vantorel::app
