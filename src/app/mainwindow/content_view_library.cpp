// The main window's library side: the launch's catalog load, the sync refreshes, the page size
// and the clip detail overlay's state.
#include <QPointer>

#include <algorithm>
#include <exception>
#include <system_error>

#include "app/detail/detail_overlay_host.h"
#include "app/library/clip_file_info.h"
#include "app/library/library_grid_model.h"
#include "app/library/library_page.h"
#include "app/library/library_value_types.h"
#include "app/library/library_view_model.h"
#include "app/director/director_view_model.h"
#include "app/mainwindow/content_view.h"
#include "app/mainwindow/library_page_state.h"
#include "app/shell/app_state.h"
#include "app/shell/card_image_cache.h"
#include "app/sync/mac_catalog_sync_coordinator.h"
#include "catalogkit/pipeline/processing_task_queue.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

std::optional<std::uintmax_t> fileSizeOnDisk(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

std::int64_t pendingInCatalog(const fs::path& database) {
  std::error_code ec;
  // No catalog yet has nothing pending; opening one would create it.
  if (!fs::is_regular_file(database, ec)) return 0;
  return catalogkit::ProcessingTaskQueue::pendingVideoCount(database);
}

}  // namespace

void ContentView::setUpLibrary() {
  if (!environment_.readCatalog) environment_.readCatalog = LibraryCatalogReader::catalogRead(databaseURL_);
  if (!environment_.pendingVideoCount) environment_.pendingVideoCount = pendingInCatalog;
  if (!environment_.fileSize) environment_.fileSize = fileSizeOnDisk;

  LibraryCatalogReader::Dependencies reader;
  reader.mainExecutor = environment_.mainExecutor;
  reader.pool = environment_.pool;
  reader.read = environment_.readCatalog;
  reader.readFailures = LibraryCatalogReader::catalogFailuresRead(databaseURL_);
  catalogReader_ = std::make_unique<LibraryCatalogReader>(state(), std::move(reader));
  connect(catalogReader_.get(), &LibraryCatalogReader::loaded, this, [this] { catalogLoaded(); });
  connect(catalogReader_.get(), &LibraryCatalogReader::loadFailed, this,
          [this](const QString& message) { catalogLoadFailed(message); });
  // A clip a run has stored is in the library at once, not when the run ends.
  connect(&state(), &AppState::clipStored, catalogReader_.get(), &LibraryCatalogReader::reload);

  DetailOverlayHost::Dependencies detail;
  detail.mainExecutor = environment_.mainExecutor;
  detail.pool = environment_.pool;
  detail.readOne = environment_.readFullAsset ? environment_.readFullAsset
                                               : LibraryGridModel::catalogClipRead(databaseURL_);
  detail.allAssets = [this] { return state().assets(); };
  detail.failureOf = [this](const Uuid& id) -> std::optional<QString> {
    const AppState::ClipFailures& failures = state().clipFailures();
    const auto it = failures.find(id);
    return it == failures.end() ? std::nullopt : std::optional<QString>(it->second);
  };
  detail.previewsRoot = previewsRoot();
  detail.pane = environment_.detailPane;
  detailHost_ = std::make_unique<DetailOverlayHost>(std::move(detail));
  connect(detailHost_.get(), &DetailOverlayHost::openChanged, this, [this] { detailSelectionChanged(); });

  libraryState_ = std::make_unique<LibraryPageState>(*this);
  libraryPage_->setPageSize(pageSize_);

  if (environment_.syncCoordinator) {
    connect(environment_.syncCoordinator, &MacCatalogSyncCoordinator::syncGenerationChanged, this,
            [this] { refreshClipIDsAfterSync(); });
  }
}

QObject* ContentView::libraryStateObject() const { return libraryState_.get(); }
QObject* ContentView::detailHostObject() const { return detailHost_.get(); }

// --- Launch loading

void ContentView::loadCatalogAtLaunch() {
  // There is no extended-dynamic-range drawing to switch on here.
  restoreSecurityScope();
  if (director_) director_->configureSession(databaseURL_);
  state().refreshCatalogClipIDs();
  // Loaded before (a second showing), or the load already under way: nothing is read again.
  if (!state().assets().empty() || launchLoadPending_) return;
  launchLoadPending_ = true;
  catalogReader_->reload();
}

void ContentView::catalogLoadFailed(const QString& message) {
  if (!launchLoadPending_) return;
  // The next showing tries again, the list being still empty.
  launchLoadPending_ = false;
  state().setErrorMessage(message);
}

void ContentView::catalogLoaded() {
  if (!launchLoadPending_) return;  // a later reload (after a run) derives nothing of the launch's
  launchLoadPending_ = false;
  // The reader has set the list; the library page rebuilt the folder tree from it.
  // Both passes share the list: a copy of thousands of clips would hold the GUI thread.
  const AppState::SharedAssets shared = state().sharedAssets();
  const std::vector<catalogkit::VideoAsset>& clips = *shared;
  state().refreshClipIDsForAssets(shared);
  environment_.pool->submit([shared, size = environment_.fileSize, stop = prefillStop_] {
    prefillFileSizes(*shared, size, *stop);
  });
  if (!selectedFolder_ && !clips.empty()) {
    if (const auto file = clipFilePath(clips.front())) setSelectedFolder(file->parent_path());
  }
  environment_.pool->submit([count = environment_.pendingVideoCount, database = databaseURL_] { return count(database); })
      .onReady(*environment_.mainExecutor, [weak = QPointer<ContentView>(this)](Future<std::int64_t> done) {
        if (!weak) return;
        try {
          const std::int64_t pending = done.get();
          // A count of 0 leaves a positive one as it was.
          if (pending > 0) weak->state().setPendingRecoveryCount(pending);
        } catch (const std::exception&) {
          // An unreadable task table leaves the count as it was.
        }
      });
  if (!clips.empty() && !hasPrewarmedSearchModels_) {
    hasPrewarmedSearchModels_ = true;
    emit viewStateChanged();
  }
}

void ContentView::prefillFileSizes(const std::vector<catalogkit::VideoAsset>& clips,
                                   const std::function<std::optional<std::uintmax_t>(const fs::path&)>& size,
                                   const std::atomic<bool>& stop) {
  FileSizeCache& cache = FileSizeCache::shared();
  for (const catalogkit::VideoAsset& clip : clips) {
    // A quit stops the fill, so a slow mount never holds the process.
    if (stop.load(std::memory_order_relaxed)) return;
    const std::optional<fs::path> file = clipFilePath(clip);
    if (!file || cache.lookup(*file)) continue;
    const std::optional<std::uintmax_t> bytes = size(*file);
    if (!bytes) continue;
    cache.store(*file, formatByteCount(static_cast<std::int64_t>(*bytes)));
  }
}

void ContentView::refreshClipIDsAfterSync() {
  state().refreshCatalogClipIDs();
  // The list as it is when the refresh runs.
  post([this] { state().refreshClipIDsForAssets(state().sharedAssets()); });
}

// --- Paging

void ContentView::updateGridWidth(double width) {
  gridContainerWidth_ = width;
  recomputePageSize();
}

void ContentView::recomputePageSize() {
  // The page size is frozen while the window is being resized.
  if (isLiveResizing_) return;
  ++pageSizeRecomputations_;
  if (!(gridContainerWidth_ > 200) || !(windowHeight_ > 200)) return;
  const int columns = std::max(1, static_cast<int>((gridContainerWidth_ - 48 + 20) / 280));
  const int rows = std::max(2, static_cast<int>((std::max(windowHeight_ - 230, 0.0) + 20) / 305));
  const int size = std::max(4, columns * rows);
  if (size == pageSize_) return;
  pageSize_ = size;
  libraryPage_->setPageSize(size);
  emit viewStateChanged();
  emit libraryState_->changed();
}

// --- Clip detail overlay

const std::optional<catalogkit::VideoAsset>& ContentView::fullDetailAsset() const { return detailHost_->fullDetailAsset(); }
double ContentView::detailSeekTime() const { return detailHost_->detailSeekTime(); }

void ContentView::openDetail(const QString& clipID, double seekTime) { detailHost_->open(clipID, seekTime); }
void ContentView::closeDetail() { detailHost_->close(); }
void ContentView::showRelatedClip(const QString& clipID) { detailHost_->selectVideo(clipID); }

void ContentView::detailSelectionChanged() {
  // The window's selected clip is the light record the host opened.
  std::optional<catalogkit::VideoAsset> light;
  if (const std::optional<Uuid> id = Uuid::fromString(detailHost_->selectedAsset().toStdString())) {
    for (const catalogkit::VideoAsset& clip : state().assets()) {
      if (clip.id() == *id) {
        light = clip;
        break;
      }
    }
  }
  selectedAsset_ = std::move(light);
  emit viewStateChanged();
}

}  // namespace vantorel::app
