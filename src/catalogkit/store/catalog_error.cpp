#include "catalogkit/store/catalog_error.h"

namespace vantorel::catalogkit {

// Out of line so that the vtables live in one object file.
CatalogError::~CatalogError() = default;
SQLiteError::~SQLiteError() = default;
CatalogStoreError::~CatalogStoreError() = default;
SQLiteVectorIndexError::~SQLiteVectorIndexError() = default;

}  // namespace vantorel::catalogkit
