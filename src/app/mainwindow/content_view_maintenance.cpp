// The main window's side of the catalog maintenance: its handlers over the window's state and
// the window's own holders of catalog work.

#include "app/director/director_view_model.h"
#include "app/export/scene_export_service.h"
#include "app/library/library_view_model.h"
#include "app/mainwindow/catalog_maintenance.h"
#include "app/mainwindow/content_view.h"

namespace vantorel::app {

void ContentView::makeMaintenance() {
  catalogLifecycle_ = std::make_unique<CatalogLifecycle>();
  // A run or resume keeps the task queue and the pipeline's stores on the catalog until it ends;
  // so does the check before a run.
  catalogHolders_.push_back(catalogLifecycle_->add(
      {"processing", [this] { return processingTask_ != nullptr || preparingScan_; }, nullptr, nullptr}));
  catalogHolders_.push_back(catalogLifecycle_->add(
      {"export", [this] { return exportService_ && exportService_->isExporting(); }, nullptr, nullptr}));
  // A director turn writes its events into the catalog; the session's stores close before the
  // files go and the chat starts over at its welcome on the new ones.
  catalogHolders_.push_back(catalogLifecycle_->add(
      {"director", [this] { return director_ && director_->isTyping(); },
       [this] {
         if (director_) director_->closeSession();
       },
       [this] {
         if (director_) director_->resetToWelcome();
       }}));
  if (environment_.catalogHolders) {
    for (auto& registration : environment_.catalogHolders(*catalogLifecycle_)) {
      catalogHolders_.push_back(std::move(registration));
    }
  }

  CatalogMaintenance::Window window;
  window.state = environment_.state;
  window.clearForReset = [this] {
    setSelectedAsset(std::nullopt);
    libraryViewModel_->setCurrentPage(0);
  };
  window.hasProcessingTask = [this] { return processingTask_ != nullptr; };
  window.resumeIncompleteProcessing = [this] { resumeIncompleteProcessing(); };
  CatalogMaintenance::Dependencies dependencies;
  dependencies.databaseURL = databaseURL_;
  dependencies.lifecycle = catalogLifecycle_.get();
  dependencies.mainExecutor = environment_.mainExecutor;
  dependencies.pool = environment_.pool;
  maintenance_ = std::make_unique<CatalogMaintenance>(std::move(window), std::move(dependencies));
}

}  // namespace vantorel::app
