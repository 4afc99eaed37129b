/*
 * Runs the settings page's maintenance in two halves: checks and window changes happen on the
 * calling GUI thread, store and file work on the worker pool. Pool work captures copies of the
 * path and executor, and reaches this object again only through a QPointer tested in actions
 * posted to the GUI thread, so the window may close meanwhile. A reset also brackets its file
 * removal with the lifecycle's closeAll and reopenAll. Purges and scene or description resets end
 * in a reload through the one reader, whose loaded signal completes a purge's clearing.
 */
#include "app/mainwindow/catalog_maintenance.h"

#include <system_error>
#include <utility>

#include "app/pipeline/pipeline_service.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/main_executor.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

// Removes `item` when something is at its path (a dangling link counts); a folder goes with its
// contents. Throws the file system's error.
void removeIfPresent(const fs::path& item, bool folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is judged and removed as itself and its target
  // stays.
  const fs::file_status status = fs::symlink_status(item, ec);
  if (ec || !fs::exists(status)) return;
  if (folder) {
    fs::remove_all(item);
  } else {
    fs::remove(item);
  }
}

// Posts `action` to the GUI thread when the scope ends, however the pool work ended.
class PostOnExit {
 public:
  PostOnExit(MainExecutor& executor, std::function<void()> action) : executor_(executor), action_(std::move(action)) {}
  // Running in the destructor covers the path where a removal throws as well as the normal return.
  ~PostOnExit() { executor_.post(std::move(action_)); }
  PostOnExit(const PostOnExit&) = delete;
  PostOnExit& operator=(const PostOnExit&) = delete;

 private:
  MainExecutor& executor_;
  std::function<void()> action_;
};

}  // namespace

// window_ and deps_ are declared before reader_ and so are ready when it is built. The body that
// fills in the defaults runs only afterwards, which is why the reader's arguments choose the same
// defaults themselves. window.state must not be null, since it is dereferenced here.
CatalogMaintenance::CatalogMaintenance(Window window, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      window_(std::move(window)),
      deps_(std::move(dependencies)),
      reader_(*window_.state,
              LibraryCatalogReader::Dependencies{
                  deps_.mainExecutor ? deps_.mainExecutor : &QtMainExecutor::shared(),
                  deps_.pool ? deps_.pool : &WorkerPool::shared(),
                  deps_.read ? deps_.read : LibraryCatalogReader::catalogRead(deps_.databaseURL),
                  LibraryCatalogReader::catalogFailuresRead(deps_.databaseURL)},
              this) {
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.purge) deps_.purge = &PipelineService::openCatalogAndNotify;
  connect(&reader_, &LibraryCatalogReader::loaded, this, [this] {
    if (!clearFailuresOnLoad_) return;
    // One purge clears once: later reloads leave new failures and warnings alone until another
    // purge asks.
    clearFailuresOnLoad_ = false;
    window_.state->setFailedTasks({});
    window_.state->setWarningMessage(std::nullopt);
  });
  // A failed reload is silent and changes nothing, the purge's clearing included.
  connect(&reader_, &LibraryCatalogReader::loadFailed, this, [this] { clearFailuresOnLoad_ = false; });
}

CatalogMaintenance::~CatalogMaintenance() = default;

// The return type is deduced, so this definition has to stay above the methods that call it.
template <typename Work>
auto CatalogMaintenance::onPool(Work work) {
  return deps_.pool->submit(std::move(work));
}

void CatalogMaintenance::reloadClips(bool clearFailures) {
  // The flag is raised here but not lowered for false, so a plain reload arriving before a purge's
  // reload has finished does not cancel the clearing.
  if (clearFailures) clearFailuresOnLoad_ = true;
  reader_.reload();
}

// The keys are matched against holder names, such as the "chat history" set by chatHistoryHolder.
// A name not in the table gets the general wording, so a renamed holder still blocks a reset but
// is described less exactly.
std::string CatalogMaintenance::resetBusyMessage(std::string_view cause) {
  static constexpr std::pair<std::string_view, std::string_view> kWork[] = {
      {"scan", "the current scan"},         {"processing", "the current processing"},
      {"sync", "the current sync"},         {"director", "the director's reply"},
      {"proxy", "the current proxy pass"},  {"export", "the current export"},
      {"chat history", "the chat history's save"},
  };
  std::string_view work = "the work on the catalog";
  for (const auto& [name, text] : kWork) {
    if (name == cause) work = text;
  }
  return "Please wait for " + std::string(work) + " to finish before resetting the database.";
}

// Refusals come first and are thrown to the caller, not delivered through the future, so a refused
// reset leaves the window and the files untouched. The scan is asked of AppState directly, which
// works even without a lifecycle.
Future<void> CatalogMaintenance::resetDatabase() {
  AppState& state = *window_.state;
  if (state.isScanning()) throw CatalogBusyError(resetBusyMessage("scan"), "scan");
  if (deps_.lifecycle) {
    if (auto busy = deps_.lifecycle->busyHolder()) throw CatalogBusyError(resetBusyMessage(*busy), *busy);
  }

  if (window_.clearForReset) window_.clearForReset();
  state.setAssets({});
  state.setSearchQuery(QString());
  state.setPerformanceLine(std::nullopt);
  state.setErrorMessage(std::nullopt);
  state.setTotalToScan(0);
  state.setCompletedCount(0);
  state.setScanProgress(0.0);
  state.setScanStatus(QStringLiteral("Idle"));
  state.setCurrentView(ViewType::scanner);

  // No connection may stay on the files about to go: a holder writing on would write into an
  // unlinked file and its rows would be lost with it.
  if (deps_.lifecycle) deps_.lifecycle->closeAll();
  // Created on the GUI thread and tested there again by the posted action; the worker merely
  // carries it.
  QPointer<CatalogMaintenance> self(this);
  return onPool([database = deps_.databaseURL, executor = deps_.mainExecutor, self] {
    // Posted before the future is ready, so the holders are open again before the page hears
    // of the outcome.
    PostOnExit reopen(*executor, [self] {
      if (self && self->deps_.lifecycle) self->deps_.lifecycle->reopenAll();
    });
    const fs::path previews = database.parent_path() / "Previews";
    removeIfPresent(previews, true);
    removeIfPresent(database, false);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      // The suffix is added to the whole file name and does not replace the extension: "a.db"
      // gives "a.db-wal".
      removeIfPresent(fs::path(database.string() + suffix), false);
    }
  });
}

// The operation runs on a pool thread, so it must not touch window state. If opening the store or
// the operation throws, the reload is not posted and the error ends the work.
Future<void> CatalogMaintenance::runCatalogMaintenance(std::function<void(catalogkit::CatalogStore&)> operation) {
  QPointer<CatalogMaintenance> self(this);
  return onPool([database = deps_.databaseURL, executor = deps_.mainExecutor, self,
                 operation = std::move(operation)] {
    {
      // The inner block destroys this store before the reload is queued, so the two do not
      // overlap.
      catalogkit::CatalogStore store(database);
      operation(store);
    }
    executor->post([self] {
      if (self) self->reloadClips(false);
    });
  });
}

// Unlike the other resets, this one posts no reload, so the clip list in the window stays as it
// is.
Future<void> CatalogMaintenance::resetEmbeddings() {
  return onPool([database = deps_.databaseURL] {
    catalogkit::CatalogStore store(database);
    store.resetEmbeddings();
  });
}

Future<std::int64_t> CatalogMaintenance::purgeUndescribed() {
  QPointer<CatalogMaintenance> self(this);
  // The purge function is copied into the work, so the pool does not read deps_ while the window
  // may be closing.
  return onPool([database = deps_.databaseURL, executor = deps_.mainExecutor, purge = deps_.purge, self] {
    const std::int64_t removed = purge(database);
    // Posted for a count of 0 too, but not when the purge throws; failed tasks and the warning
    // then stay.
    executor->post([self] {
      if (self) self->reloadClips(true);
    });
    return removed;
  });
}

Future<std::int64_t> CatalogMaintenance::reprocessUndescribed() {
  // The resume does nothing while a task is stored, so the clips would be reset with nobody to
  // process them: refuse first.
  if (window_.hasProcessingTask && window_.hasProcessingTask()) {
    throw CatalogBusyError(kReprocessBusyMessage, "processing");
  }
  QPointer<CatalogMaintenance> self(this);
  return onPool([database = deps_.databaseURL, executor = deps_.mainExecutor, self] {
    std::int64_t count = 0;
    {
      catalogkit::CatalogStore store(database);
      count = store.resetUndescribedAssets();
    }
    // With 0 clips reset there is nothing to resume, and the person stays on the current page.
    if (count >= 1) {
      executor->post([self] {
        if (!self) return;
        self->window_.state->setCurrentView(ViewType::scanner);
        // Runs after the store above is destroyed and the scanner page is chosen, so the resume
        // starts with both done.
        if (self->window_.resumeIncompleteProcessing) self->window_.resumeIncompleteProcessing();
      });
    }
    return count;
  });
}

// The callbacks may be kept longer than this object. Each tests the QPointer when called and
// throws at once if the object is gone, so a caller must expect exceptions from the call itself as
// well as from the future; a busy refusal arrives the same way.
SettingsViewModel::Actions CatalogMaintenance::actions() {
  SettingsViewModel::Actions a;
  QPointer<CatalogMaintenance> self(this);
  const auto gone = [] { return std::runtime_error("The main window is closed."); };
  a.onReset = [self, gone]() -> Future<void> {
    if (!self) throw gone();
    return self->resetDatabase();
  };
  a.onResetScenes = [self, gone]() -> Future<void> {
    if (!self) throw gone();
    return self->runCatalogMaintenance([](catalogkit::CatalogStore& s) { s.resetScenes(); });
  };
  a.onResetEmbeddings = [self, gone]() -> Future<void> {
    if (!self) throw gone();
    return self->resetEmbeddings();
  };
  a.onResetAllDescriptions = [self, gone]() -> Future<void> {
    if (!self) throw gone();
    return self->runCatalogMaintenance([](catalogkit::CatalogStore& s) { s.resetAllDescriptions(); });
  };
  a.onRegenerateScenes = [self, gone]() -> Future<void> {
    if (!self) throw gone();
    return self->runCatalogMaintenance([](catalogkit::CatalogStore& s) { s.regenerateScenes(); });
  };
  a.onPurgeUndescribed = [self, gone]() -> Future<std::int64_t> {
    if (!self) throw gone();
    return self->purgeUndescribed();
  };
  a.onReprocessUndescribed = [self, gone]() -> Future<std::int64_t> {
    if (!self) throw gone();
    return self->reprocessUndescribed();
  };
  return a;
}

}  // namespace vantorel::app
