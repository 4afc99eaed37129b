#include "app/detail/catalog_references.h"

#include <memory>
#include <system_error>

#include "catalogkit/store/catalog_store.h"

namespace vantorel::app {

CatalogReferences fetchCatalogReferences(const std::filesystem::path& catalogFile, const Uuid& clipId) {
  CatalogReferences out;
  std::error_code error;
  if (!std::filesystem::is_regular_file(catalogFile, error)) return out;
  std::unique_ptr<catalogkit::CatalogStore> store;
  try {
    store = std::make_unique<catalogkit::CatalogStore>(catalogFile);
  } catch (...) {
    return out;
  }
  // The photo identifiers are keyed by the id's lower-case text, the rows by its stored form.
  try {
    out.cloudId = store->cloudID(clipId.toLowerString());
  } catch (...) {
  }
  try {
    out.refs = store->syncFileRefs(clipId);
  } catch (...) {
  }
  return out;
}

}  // namespace vantorel::app
