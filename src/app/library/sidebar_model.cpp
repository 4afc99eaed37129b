/*
 * Flattens the library's folder tree into the visible sidebar rows, keeps the library counts, and
 * turns clicks into page, selection, expansion and share requests. Selection and current page live
 * in the view model and the app state, whose signals bring changes back here. Expansion is kept
 * here by folder id, so it outlasts the rows, which are made anew whenever the tree or the
 * expansion changes.
 */
#include "app/library/sidebar_model.h"

#include <set>

#include "app/library/library_view_model.h"
#include "app/shell/app_state.h"

namespace vantorel::app {

SidebarModel::SidebarModel(AppState& state, LibraryViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), state_(state), viewModel_(viewModel) {
  // Rows point into the tree they were made from, so a new tree needs new rows.
  connect(&viewModel_, &LibraryViewModel::folderTreeChanged, this, &SidebarModel::rebuildRows);
  connect(&viewModel_, &LibraryViewModel::selectedFolderNodeChanged, this, [this] {
    // Selection alters one role only, so the rows stay and no reset is needed. With no rows there
    // is no first or last index to report.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {IsSelectedRole});
  });
  // The rows stay the same here, but showFolders depends on the current page.
  connect(&state_, &AppState::currentViewChanged, this, &SidebarModel::rowsChanged);
  connect(&state_, &AppState::assetsChanged, this, [this] {
    recountStats();
    emit rowsChanged();
  });
  recountStats();
  rebuildRows();
}

std::vector<const FolderNode*> SidebarModel::subFolders(const FolderNode& node) {
  std::vector<const FolderNode*> out;
  for (const FolderNode& child : node.children) {
    // Nodes that carry an asset are clips; the sidebar lists folders only.
    if (!child.asset) out.push_back(&child);
  }
  return out;
}

void SidebarModel::appendVisibleRows(const std::vector<const FolderNode*>& folders, int depth,
                                     const std::set<std::string>& expanded, std::vector<Row>& rows) {
  for (const FolderNode* folder : folders) {
    rows.push_back({folder->id, folder, depth});
    // Depth first, so a folder's subtree follows it directly. With A expanded, holding B, and C
    // beside A, the rows are A at 0, B at 1, C at 0. If A is collapsed, B's own expansion stays in
    // the set but has no effect.
    if (expanded.contains(folder->id)) appendVisibleRows(subFolders(*folder), depth + 1, expanded, rows);
  }
}

void SidebarModel::rebuildRows() {
  std::vector<Row> rows;
  // The root gets no row; its subfolders start at depth 0.
  appendVisibleRows(subFolders(viewModel_.folderTree()), 0, expanded_, rows);
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
  emit rowsChanged();
}

void SidebarModel::recountStats() {
  std::set<catalogkit::VideoAsset::Category> kinds;
  int described = 0;
  for (const catalogkit::VideoAsset& clip : state_.assets()) {
    kinds.insert(clip.category);
    if (!clip.insights.summary.empty()) ++described;
  }
  // A count that was set wins over the one made here, even when it is 0. With 7 summarized clips
  // the figure is 7; after setFullyProcessedCount(5) it is 5 and stays so when the assets change.
  descriptions_ = fullyProcessedCount_.value_or(described);
  categories_ = static_cast<int>(kinds.size());
  emit statsChanged();
}

void SidebarModel::setFullyProcessedCount(int count) {
  fullyProcessedCount_ = count;
  recountStats();
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const QString id = QString::fromStdString(row.id);
  switch (role) {
    case FolderIdRole:
      return id;
    case TitleRole:
      return QString::fromStdString(row.node->title);
    case DepthRole:
      return row.depth;
    case HasChildrenRole:
      // A folder that holds only clips reports false.
      return !subFolders(*row.node).empty();
    case IsExpandedRole:
      return expanded_.contains(row.id);
    case IsSelectedRole:
      return viewModel_.selectedFolderNode() && viewModel_.selectedFolderNode()->id == row.id;
    case IsSharedRole:
      return wholeLibraryShared_ || sharedFolderIDs_.contains(id);
    case AssetCountRole:
      return static_cast<qint64>(row.node->assetCount);
    default:
      return {};
  }
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
  return {{FolderIdRole, "folderId"},       {TitleRole, "title"},           {DepthRole, "depth"},
          {HasChildrenRole, "hasChildren"}, {IsExpandedRole, "isExpanded"}, {IsSelectedRole, "isSelected"},
          {IsSharedRole, "isShared"},       {AssetCountRole, "assetCount"}};
}

bool SidebarModel::isScanned() const { return !state_.assets().empty(); }
int SidebarModel::videos() const { return static_cast<int>(state_.assets().size()); }

bool SidebarModel::showFolders() const {
  return isScanned() && state_.currentView() == ViewType::descriptions && !rows_.empty();
}

void SidebarModel::setCanShare(bool canShare) {
  if (canShare == canShare_) return;
  canShare_ = canShare;
  emit canShareChanged();
}

void SidebarModel::setWholeLibraryShared(bool shared) {
  wholeLibraryShared_ = shared;
  emit sharingChanged();
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {IsSharedRole});
}

void SidebarModel::setSharedFolderIDs(const QStringList& ids) {
  sharedFolderIDs_ = ids;
  emit sharingChanged();
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {IsSharedRole});
}

bool SidebarModel::isPageDisabled(const QString& view) const {
  const std::optional<ViewType> page = viewTypeFromRaw(view.toStdString());
  // Text that names no page counts as not disabled here, which is why selectPage tests for it
  // separately.
  if (!page || *page == ViewType::settings) return false;
  return !isAlwaysEnabled(*page) && !isScanned();
}

void SidebarModel::selectPage(const QString& view) {
  const std::optional<ViewType> page = viewTypeFromRaw(view.toStdString());
  if (!page || isPageDisabled(view)) return;
  // Library on the Library page returns to the whole library.
  if (*page == ViewType::descriptions && state_.currentView() == ViewType::descriptions) {
    viewModel_.setSelectedFolderNode(std::nullopt);
    return;
  }
  state_.setCurrentView(*page);
}

void SidebarModel::openSettings() {
  state_.setCurrentView(ViewType::settings);
  state_.setShowSettingsSectionMenu(true);
}

// Searches the visible rows only, so a folder under a collapsed parent is not found and selecting
// or sharing it does nothing.
const FolderNode* SidebarModel::findFolder(const std::string& id) const {
  for (const Row& row : rows_) {
    if (row.id == id) return row.node;
  }
  return nullptr;
}

void SidebarModel::toggleFolderSelection(const QString& folderID) {
  const std::string id = folderID.toStdString();
  const FolderNode* folder = findFolder(id);
  if (!folder) return;
  if (viewModel_.selectedFolderNode() && viewModel_.selectedFolderNode()->id == id) {
    viewModel_.setSelectedFolderNode(std::nullopt);
    return;
  }
  // Read before the selection is set, since handlers of that change may replace the tree the
  // folder belongs to.
  const bool hasSubFolders = !subFolders(*folder).empty();
  const FolderNode chosen = *folder;  // the rows point into the tree; take the copy first
  viewModel_.setSelectedFolderNode(chosen);
  // Selecting expands a folder but never collapses it; one already expanded causes no rebuild.
  if (hasSubFolders && expanded_.insert(id).second) rebuildRows();
}

void SidebarModel::toggleFolderExpansion(const QString& folderID) {
  const std::string id = folderID.toStdString();
  // Erase returns 0 when the folder was collapsed, and only then is it inserted.
  if (!expanded_.erase(id)) expanded_.insert(id);
  rebuildRows();
}

void SidebarModel::shareFolder(const QString& folderID) {
  if (!canShare_) return;
  const FolderNode* folder = findFolder(folderID.toStdString());
  if (!folder) return;
  QStringList clipIDs;
  for (const catalogkit::VideoAsset& clip : state_.assets()) {
    // The folder's id serves as its path here. All of the state's clips are tested, so the
    // library's search text and filters do not narrow what is shared.
    if (folderContainsPath(folder->id, libraryFolderPath(clip))) clipIDs.push_back(QString::fromStdString(clip.id().toString()));
  }
  if (clipIDs.isEmpty()) return;
  emit shareFolderRequested(QString::fromStdString(folder->id), QString::fromStdString(folder->title), clipIDs);
}

}  // namespace vantorel::app
