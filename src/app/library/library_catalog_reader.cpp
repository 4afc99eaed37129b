#include "app/library/library_catalog_reader.h"

#include <QPointer>

#include <exception>
#include <system_error>

#include "app/shell/app_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

LibraryCatalogReader::LibraryCatalogReader(AppState& state, Dependencies dependencies, QObject* parent)
    : QObject(parent), state_(state), deps_(std::move(dependencies)) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.read) deps_.read = catalogRead(AppPaths::catalogDatabaseFile());
}

LibraryCatalogReader::Read LibraryCatalogReader::catalogRead(std::filesystem::path databaseFile) {
  return [databaseFile = std::move(databaseFile)]() -> std::vector<catalogkit::VideoAsset> {
    std::error_code ec;
    // No catalog yet is an empty library, not a failure; opening would create the file.
    if (!std::filesystem::is_regular_file(databaseFile, ec)) return {};
    catalogkit::CatalogStore store(databaseFile);
    return store.allAssetsForLibrary();
  };
}

void LibraryCatalogReader::reload() {
  const std::uint64_t generation = ++generation_;
  deps_.pool->submit([read = deps_.read] { return read(); })
      .onReady(*deps_.mainExecutor, [self = QPointer<LibraryCatalogReader>(this), generation](
                                        Future<std::vector<catalogkit::VideoAsset>> done) {
        if (!self || generation != self->generation_) return;  // a newer reload was asked for
        try {
          std::vector<catalogkit::VideoAsset> clips = done.get();
          const int count = static_cast<int>(clips.size());
          self->state_.setAssets(std::move(clips));
          emit self->loaded(count);
        } catch (const std::exception& error) {
          emit self->loadFailed(QString::fromUtf8(error.what()));
        }
      });
}

}  // namespace vantorel::app
