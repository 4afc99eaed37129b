/*
 * Turns changes of the clip list, the filters or the page into the ids the grid shows. Signals
 * from the app state and the view model lead to refilter, which asks the view model for the
 * matching clips and keeps only their ids; showCurrentPage then cuts the current page out of them.
 * A page move skips the filtering and only cuts again. The page index lives in the view model,
 * which does not limit it at the top, so this code reads it through shownPage.
 */
#include "app/library/library_page.h"

#include <algorithm>

#include "app/shell/app_state.h"

namespace vantorel::app {

LibraryPage::LibraryPage(AppState& state, LibraryViewModel& viewModel, LibraryGridModel& grid,
                         std::filesystem::path previewsFolder, QObject* parent)
    : QObject(parent),
      state_(state),
      viewModel_(viewModel),
      grid_(grid),
      previewsFolder_(std::move(previewsFolder)),
      sidebar_(new SidebarModel(state, viewModel, this)) {
  connect(&state_, &AppState::assetsChanged, this, &LibraryPage::clipsChanged);
  // The filters of the library content start again at the first page.
  connect(&viewModel_, &LibraryViewModel::filterCategoryChanged, this, &LibraryPage::resetPageAndRefilter);
  connect(&viewModel_, &LibraryViewModel::sortOrderChanged, this, &LibraryPage::resetPageAndRefilter);
  connect(&viewModel_, &LibraryViewModel::localOnlyChanged, this, &LibraryPage::resetPageAndRefilter);
  connect(&viewModel_, &LibraryViewModel::selectedFolderNodeChanged, this, &LibraryPage::resetPageAndRefilter);
  connect(&viewModel_, &LibraryViewModel::debouncedSearchQueryChanged, this, &LibraryPage::resetPageAndRefilter);
  connect(&viewModel_, &LibraryViewModel::currentPageChanged, this, &LibraryPage::showCurrentPage);
  connect(&viewModel_, &LibraryViewModel::librarySelectedIDsChanged, this,
          [this] { grid_.setSelectedIDs(viewModel_.librarySelectedIDs()); });
  // The two id sets decide which clips pass the filter only while local-only is on; otherwise the
  // list stays as it is and the grid needs just the new proxy state.
  const auto proxies = [this] {
    grid_.setProxyState(state_.proxyClipIDs(), state_.localOriginalIDs());
    if (viewModel_.localOnly()) refilter();
  };
  connect(&state_, &AppState::proxyClipIDsChanged, this, proxies);
  connect(&state_, &AppState::localOriginalIDsChanged, this, proxies);
  // The signals report later changes only, so the state already present is handed over once here
  // and in the calls below.
  grid_.setProxyState(state_.proxyClipIDs(), state_.localOriginalIDs());
  connect(&state_, &AppState::clipFailuresChanged, this, [this] { grid_.setClipFailures(state_.clipFailures()); });
  grid_.setClipFailures(state_.clipFailures());
  grid_.setSelectedIDs(viewModel_.librarySelectedIDs());
  if (!state_.assets().empty()) clipsChanged();
}

void LibraryPage::rebuildFolderTree() {
  AppState::SharedAssets clips = state_.sharedAssets();
  // The size is read here because the list is moved away in the call below.
  const auto how = clips->size() >= kTreeInBackgroundFrom ? LibraryViewModel::TreeBuild::inBackground
                                                          : LibraryViewModel::TreeBuild::now;
  viewModel_.rebuildFolderTree(std::move(clips), previewsFolder_, how);
}

void LibraryPage::clipsChanged() {
  rebuildFolderTree();
  // Only a change in the number of clips starts again at the first page; a reload of the same
  // count (a sync pass) keeps the page the user is on.
  const std::size_t count = state_.assets().size();
  if (count != lastClipCount_) {
    lastClipCount_ = count;
    resetPageAndRefilter();
  } else {
    refilter();
  }
}

void LibraryPage::setPageSize(int size) {
  size = std::max(1, size);
  if (size == pageSize_) return;
  pageSize_ = size;
  showCurrentPage();
}

void LibraryPage::resetPageAndRefilter() {
  // One page read for the new list, not a second one for the page change.
  refiltering_ = true;
  // While refiltering_ is set, the currentPageChanged sent by this call stops at the first line of
  // showCurrentPage; filteredIDs_ still holds the old list at that moment.
  if (viewModel_.currentPage() != 0) viewModel_.setCurrentPage(0);
  refiltering_ = false;
  refilter();
}

void LibraryPage::refilter() {
  const LibraryViewModel::ClipList filtered =
      viewModel_.filteredAssets(state_.assets(), state_.proxyClipIDs(), state_.localOriginalIDs());
  filteredIDs_.clear();
  filteredIDs_.reserve(filtered.size());
  // The filtered list holds pointers into the app state's clips, so only the ids are kept beyond
  // this call.
  for (const auto* clip : filtered) filteredIDs_.push_back(clip->id());
  emit filteredChanged();
  showCurrentPage();
}

int LibraryPage::shownPage() const {
  const int pages = pageCount();
  // When the list shrinks from five pages to two, a stored index of 4 reads as 1 here, while the
  // view model keeps its 4.
  return pages < 2 ? 0 : std::clamp(viewModel_.currentPage(), 0, pages - 1);
}

void LibraryPage::showCurrentPage() {
  if (refiltering_) return;
  const std::size_t size = static_cast<std::size_t>(pageSize_);
  // With 60 ids and 28 a page, page 2 begins at 56 and ends at min(60, 84) = 60, which gives four
  // ids. An empty list gives 0 and 0, and the grid is handed an empty page.
  const std::size_t begin = static_cast<std::size_t>(shownPage()) * size;
  const std::size_t end = std::min(filteredIDs_.size(), begin + size);
  std::vector<Uuid> ids(filteredIDs_.begin() + static_cast<std::ptrdiff_t>(std::min(begin, end)),
                        filteredIDs_.begin() + static_cast<std::ptrdiff_t>(end));
  pageIDs_ = ids;
  emit filteredChanged();
  grid_.showPage(std::move(ids));
}

void LibraryPage::nextPage() {
  if (shownPage() + 1 < pageCount()) viewModel_.setCurrentPage(shownPage() + 1);
}

void LibraryPage::previousPage() {
  // Steps from the clamped index: with a stored 4 shown as page 1, one call goes to page 0 and not
  // to 3.
  if (shownPage() > 0) viewModel_.setCurrentPage(shownPage() - 1);
}

void LibraryPage::select(const QString& clipID, int modifiers) {
  const std::optional<Uuid> id = Uuid::fromString(clipID.toStdString());
  if (!id) return;
  const bool range = (modifiers & Qt::ShiftModifier) != 0;
  const bool toggle = (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
  // A range is measured within the ids of the page on screen. An anchor on another page is not
  // found there, and the click then counts as a toggling or plain one.
  viewModel_.selectAsset(*id, pageIDs_, range, toggle);
}

void LibraryPage::toggleSelection(const QString& clipID) {
  if (const std::optional<Uuid> id = Uuid::fromString(clipID.toStdString())) viewModel_.toggleSelection(*id);
}

void LibraryPage::open(const QString& clipID) {
  // Takes back what the latest selectAsset call saved, so select has to run before this for the
  // same click.
  viewModel_.restorePreTapSelection();
  grid_.openClip(clipID);
}

}  // namespace vantorel::app
