#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/library/library_catalog_reader.h"
#include "app/mainwindow/catalog_lifecycle.h"
#include "app/settings/settings_view_model.h"
#include "platform/concurrency/future.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
namespace catalogkit {
class CatalogStore;
}
}  // namespace vantorel

namespace vantorel::app {

class AppState;

// The catalog maintenance the settings page offers, done for the main window: the database
// reset, the scene, embedding and description resets, the purge and the reprocessing of clips
// without a usable description. Refusals are thrown at once; the store work runs on the worker
// pool (a store of its own for each call) and the window's state follows on the GUI thread,
// reloaded through the library's one catalog read. GUI thread only.
class CatalogMaintenance final : public QObject {
  Q_OBJECT
 public:
  // A reset's refusal while a scan runs.
  static constexpr const char* kResetBusyMessage =
      "Please wait for the current scan to finish before resetting the database.";
  static constexpr const char* kReprocessBusyMessage =
      "Please wait for the current processing to finish before reprocessing clips.";

  // The refusal of a reset while `cause` (a holder's name, or "scan") works on the catalog: the
  // sentence names that work, so the person knows what to wait for.
  static std::string resetBusyMessage(std::string_view cause);

  // What the handlers reach of the window.
  struct Window {
    AppState* state = nullptr;
    // The window's own state of a reset: no clip in the detail overlay, the director's chat on its
    // welcome message, the library on page 0. None: nothing beyond AppState.
    std::function<void()> clearForReset;
    // Whether a run or a resume is stored; none: never.
    std::function<bool()> hasProcessingTask;
    // The banner's resume of incomplete processing; none: nothing is resumed.
    std::function<void()> resumeIncompleteProcessing;
  };

  struct Dependencies {
    std::filesystem::path databaseURL;
    CatalogLifecycle* lifecycle = nullptr;  // none: no holders to ask or close
    MainExecutor* mainExecutor = nullptr;   // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;             // default: WorkerPool::shared()
    // The purge of automatically undescribable clips; default: PipelineService::openCatalogAndNotify.
    std::function<std::int64_t(const std::filesystem::path&)> purge;
    // The clip list's read; default: the library's read of `databaseURL`.
    LibraryCatalogReader::Read read;
  };

  CatalogMaintenance(Window window, Dependencies dependencies, QObject* parent = nullptr);
  ~CatalogMaintenance() override;

  // Refused (CatalogBusyError) while a scan runs or a holder of the catalog is busy. Otherwise
  // the window's state is cleared, every holder closes, and the previews, the database and its
  // "-wal", "-shm" and "-journal" files are removed in that order, each only if present; the
  // first that cannot be removed ends the reset with its error. The holders reopen afterwards.
  Future<void> resetDatabase();
  // `operation` on a store of its own, then the reload (whose failure is silent).
  Future<void> runCatalogMaintenance(std::function<void(catalogkit::CatalogStore&)> operation);
  Future<void> resetEmbeddings();
  // The number removed; the clip list is reloaded, and on success the failed tasks and the
  // warning are cleared, whatever the number.
  Future<std::int64_t> purgeUndescribed();
  // Refused while a run or resume exists, before anything is reset. With 1 or more clips reset,
  // the scanner page is shown and the resume starts.
  Future<std::int64_t> reprocessUndescribed();

  // The seven callbacks of the settings page (without onBackendChanged).
  SettingsViewModel::Actions actions();

  LibraryCatalogReader& reader() { return reader_; }

 private:
  void reloadClips(bool clearFailures);
  template <typename Work>
  auto onPool(Work work);

  Window window_;
  Dependencies deps_;
  LibraryCatalogReader reader_;
  // The next successful reload also clears the failed tasks and the warning (a purge asked it).
  bool clearFailuresOnLoad_ = false;
};

}  // namespace vantorel::app
