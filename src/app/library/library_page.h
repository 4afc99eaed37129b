#pragma once

#include <QObject>
#include <QString>

#include <cstddef>
#include <filesystem>
#include <vector>

#include "app/library/library_grid_model.h"
#include "app/library/library_view_model.h"
#include "app/library/sidebar_model.h"

namespace vantorel::app {

class AppState;

// The library page's wiring between the app state, the library view model and the grid: the
// clip list and the filters give the filtered ids, the current page of them is handed to the
// grid, and selection and proxy state follow. The folder tree is rebuilt when the clip list
// changes. GUI thread only.
class LibraryPage final : public QObject {
  Q_OBJECT
  Q_PROPERTY(vantorel::app::LibraryViewModel* viewModel READ viewModel CONSTANT)
  Q_PROPERTY(vantorel::app::LibraryGridModel* grid READ grid CONSTANT)
  Q_PROPERTY(vantorel::app::SidebarModel* sidebar READ sidebar CONSTANT)
  Q_PROPERTY(int pageSize READ pageSize NOTIFY filteredChanged)
  Q_PROPERTY(int filteredCount READ filteredCount NOTIFY filteredChanged)
  Q_PROPERTY(int pageCount READ pageCount NOTIFY filteredChanged)
  Q_PROPERTY(int shownPage READ shownPage NOTIFY filteredChanged)

 public:
  static constexpr int kPageSize = 28;  // the main window's start value
  // From this many clips the folder tree is built on the worker pool; a smaller one is built at
  // once, so that it is there as soon as the list is.
  static constexpr std::size_t kTreeInBackgroundFrom = 1000;

  LibraryPage(AppState& state, LibraryViewModel& viewModel, LibraryGridModel& grid,
              std::filesystem::path previewsFolder, QObject* parent = nullptr);

  LibraryViewModel* viewModel() const { return &viewModel_; }
  LibraryGridModel* grid() const { return &grid_; }
  SidebarModel* sidebar() const { return sidebar_; }
  int pageSize() const { return pageSize_; }
  // Clips per page (at least 1); the page index is kept and clamped on reading.
  void setPageSize(int size);
  int filteredCount() const { return static_cast<int>(filteredIDs_.size()); }
  int pageCount() const { return LibraryViewModel::pageCount(filteredIDs_.size(), pageSize_); }
  int shownPage() const;  // the page index after clamping
  const std::vector<Uuid>& filteredIDs() const { return filteredIDs_; }
  const std::vector<Uuid>& pageIDs() const { return pageIDs_; }

  // The folder tree over the current clip list (see kTreeInBackgroundFrom).
  void rebuildFolderTree();

  Q_INVOKABLE void nextPage();
  Q_INVOKABLE void previousPage();
  // A single click: shift extends from the anchor, command (control here) toggles.
  Q_INVOKABLE void select(const QString& clipID, int modifiers);
  Q_INVOKABLE void toggleSelection(const QString& clipID);
  // A double click: the selection goes back to what it was before its first click, then the
  // clip is opened (read again by id).
  Q_INVOKABLE void open(const QString& clipID);

 signals:
  void filteredChanged();

 private:
  void clipsChanged();
  void refilter();
  void showCurrentPage();
  void resetPageAndRefilter();

  AppState& state_;
  LibraryViewModel& viewModel_;
  LibraryGridModel& grid_;
  std::filesystem::path previewsFolder_;
  SidebarModel* sidebar_;  // a child
  std::vector<Uuid> filteredIDs_;
  std::vector<Uuid> pageIDs_;
  bool refiltering_ = false;
  int pageSize_ = kPageSize;
  std::size_t lastClipCount_ = 0;
};

}  // namespace vantorel::app
