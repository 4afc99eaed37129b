// Clip rows as the library's key read takes them (synced rows are outside input): any texts in
// the summary, tags, metadata, previews, suggested components and catalog path columns read
// back as one clip without failing the read; at most the first preview comes back, and a
// preview path is joined to the Previews folder only when the joined path stays inside it.
//
// Input: six texts separated by NUL bytes, in that column order.
#include "fuzz_target.h"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/sqlite_database.h"
#include "platform/foundation/path_inside.h"

namespace {

namespace ck = vantorel::catalogkit;
namespace fs = std::filesystem;

// One catalog file per process, removed at exit.
struct ScratchCatalog {
  fs::path file = fs::temp_directory_path() / ("fuzz_library_rows_" + std::to_string(::getpid()) + ".sqlite");
  std::optional<ck::CatalogStore> store{std::in_place, file};
  ~ScratchCatalog() {
    store.reset();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix, ec);
  }
};

ck::CatalogStore& store() {
  static ScratchCatalog scratch;
  return *scratch.store;
}

}  // namespace

VANTOREL_FUZZ_TARGET(library_rows) {
  if (size > 16 * 1024) return 0;
  std::string_view rest = vantorel::fuzz::text(data, size);
  std::vector<std::string> columns;
  while (columns.size() < 6) {
    const auto end = rest.find('\0');
    columns.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  ck::CatalogStore& catalog = store();
  const auto& db = *catalog.database();
  db.exec("DELETE FROM videos;");
  ck::SQLiteStatement insert = db.prepare(
      "INSERT INTO videos (id, file_path, relative_path, catalog_relative_path, category, summary, "
      "tags_json, metadata_json, previews_json, suggested_components_json, last_indexed, deleted) "
      "VALUES ('6F9619FF-8B86-D011-B42D-00C04FC964FF', '/f/a.mov', 'a.mov', ?6, 'B-Roll', ?1, ?2, ?3, ?4, ?5, "
      "'2024-05-01T12:00:00Z', 0);");
  for (int i = 0; i < 6; ++i) ck::sqliteBindText(insert.get(), i + 1, columns[static_cast<std::size_t>(i)]);
  db.stepDone(insert, "fuzz insert");
  insert.finalize();

  const std::vector<ck::VideoAsset> clips = catalog.allAssetsForLibrary();
  FUZZ_CHECK(clips.size() == 1);
  const ck::VideoAsset& clip = clips.front();
  FUZZ_CHECK(clip.insights.previewImagePaths.size() <= 1);
  FUZZ_CHECK(!clip.catalogRelativePath || !clip.catalogRelativePath->empty());
  const fs::path previews = fs::temp_directory_path() / "fuzz_library_rows_previews";
  for (const std::string& preview : clip.insights.previewImagePaths) {
    if (const auto joined = vantorel::paths::joinInsideFolder(previews, preview)) {
      const fs::path normal = joined->lexically_normal();
      const auto [rootEnd, _] = std::mismatch(previews.begin(), previews.end(), normal.begin(), normal.end());
      FUZZ_CHECK(rootEnd == previews.end());
    }
  }
  return 0;
}
