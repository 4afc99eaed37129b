#pragma once

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalogkit/data/video_asset.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class AppState;

// The one reload of the clip list: the library's key read on the worker pool, applied to
// AppState.assets on the GUI thread. Called at launch and on every catalog change; of
// overlapping reloads the newest request's answer is the one that stays. A read that fails
// leaves the list as it was and reports `loadFailed`. The failed clips are read with the list;
// a failure list that cannot be read counts as none failed.
class LibraryCatalogReader final : public QObject {
  Q_OBJECT
 public:
  using Read = std::function<std::vector<catalogkit::VideoAsset>()>;
  // The clips whose description failed, with the stored reason.
  using ReadFailures = std::function<std::map<Uuid, std::string>()>;

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    Read read;                             // default: allAssetsForLibrary of the catalog database
    ReadFailures readFailures;             // default: failedDescriptions of the catalog database
  };

  LibraryCatalogReader(AppState& state, Dependencies dependencies, QObject* parent = nullptr);

  // The default read over a catalog database file (opened for each read).
  static Read catalogRead(std::filesystem::path databaseFile);
  static ReadFailures catalogFailuresRead(std::filesystem::path databaseFile);

 public slots:
  void reload();
  // Only the failed clips, for a caller that has just set the clip list itself.
  void reloadFailures();
  // The catalog-change signal's end: the same reload.
  void catalogDidChange() { reload(); }

 signals:
  void loaded(int clipCount);
  void loadFailed(const QString& message);

 private:
  AppState& state_;
  Dependencies deps_;
  std::uint64_t generation_ = 0;
  std::uint64_t failuresGeneration_ = 0;
};

}  // namespace vantorel::app
