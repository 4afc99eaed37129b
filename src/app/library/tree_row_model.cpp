/*
 * Flattens the open part of a folder tree into list rows and keeps them in step with the expansion
 * state. Each row points into the tree held by root_, so rows and tree are replaced together.
 * Toggles from clicks go to the shared expansion state, whose signal leads back to rebuild(),
 * which tells the view the smallest change it can. Clip texts come from the providers and pictures
 * from the thumbnail cache, whose later signal makes the affected rows be read again.
 */
#include "app/library/tree_row_model.h"

#include <QGuiApplication>
#include <QImage>
#include <QStyleHints>

#include "app/library/thumbnail_cache.h"
#include "app/library/tree_expanded_state.h"
#include "catalogkit/data/file_url.h"

namespace vantorel::app {

TreeRowModel::TreeRowModel(TreeExpandedState& expanded, ThumbnailCache& thumbnails, Providers providers,
                           QObject* parent)
    : QAbstractListModel(parent), expanded_(expanded), thumbnails_(thumbnails), providers_(std::move(providers)) {
  const auto none = [](const catalogkit::VideoAsset&) { return std::string(); };
  if (!providers_.duration) providers_.duration = none;
  if (!providers_.size) providers_.size = none;
  if (!providers_.date) providers_.date = none;
  clickTimer_.setSingleShot(true);
  clickTimer_.setInterval(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  connect(&clickTimer_, &QTimer::timeout, this, [this] {
    // The pending id is taken out before the toggle, which runs rebuild() through the expansion
    // signal. The node is looked up anew because only its id was kept.
    const std::string id = std::exchange(pendingClick_, {});
    if (const FolderNode* node = find(id); node && hasChildren(*node)) expanded_.toggle(id);
  });
  connect(&expanded_, &TreeExpandedState::expandedChanged, this, &TreeRowModel::rebuild);
  connect(&thumbnails_, &ThumbnailCache::imageLoaded, this, &TreeRowModel::thumbnailLoaded);
}

void TreeRowModel::setTree(std::shared_ptr<const FolderNode> root) {
  // A click still waiting was made on the old tree and must not toggle a folder in the new one.
  pendingClick_.clear();
  clickTimer_.stop();
  // The old tree goes only after the rows that point into it.
  std::shared_ptr<const FolderNode> previous = std::exchange(root_, std::move(root));
  // While the old tree is alive, no new node can have the address of an old one, so the pointer
  // comparison in rebuild() cannot take one for the other.
  rebuild();
}

// The parent itself gets no row, so the root's children stand at depth 0. An expanded folder under
// a closed one is not listed, but its id stays in the set and it shows open again once its parent
// opens.
void TreeRowModel::appendVisibleRows(const FolderNode& parent, int depth, const std::set<std::string>& expanded,
                                     std::vector<Row>& rows) {
  for (const FolderNode& child : parent.children) {
    rows.push_back({&child, depth});
    if (hasChildren(child) && expanded.contains(child.id)) appendVisibleRows(child, depth + 1, expanded, rows);
  }
}

// Finds the rows shared at the start and at the end; what lies between is the change. Opening A in
// [A, B, C] with children a1 and a2 gives [A, a1, a2, B, C]: head is 1, tail is 2, the old middle
// is 0 and the new middle 2, so rows 1 to 2 are inserted.
void TreeRowModel::rebuild() {
  std::vector<Row> rows;
  if (root_) appendVisibleRows(*root_, 0, expanded_.expanded(), rows);
  const auto same = [](const Row& a, const Row& b) { return a.node == b.node && a.depth == b.depth; };
  // A toggle opens or closes one run of rows: announce it as an insertion or a removal, so the
  // view fades those rows and keeps the others' delegates.
  std::size_t head = 0;
  while (head < rows.size() && head < rows_.size() && same(rows[head], rows_[head])) ++head;
  std::size_t tail = 0;
  // The tail may not reach into the head. Otherwise a row could be counted twice and the unsigned
  // middle sizes below would wrap around.
  while (tail < rows.size() - head && tail < rows_.size() - head &&
         same(rows[rows.size() - 1 - tail], rows_[rows_.size() - 1 - tail])) {
    ++tail;
  }
  const std::size_t oldMiddle = rows_.size() - head - tail;
  const std::size_t newMiddle = rows.size() - head - tail;
  // Must run between the begin and end calls, so that a slot answering the end signal already
  // finds ids at their new row numbers.
  const auto reindex = [this] {
    rowsOf_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) rowsOf_[rows_[i].node->id].push_back(static_cast<int>(i));
  };
  if (oldMiddle == 0 && newMiddle > 0) {
    // Qt takes the last row inclusively, hence the minus one, and wants the rows swapped only
    // after the begin call.
    beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + newMiddle) - 1);
    rows_ = std::move(rows);
    reindex();
    endInsertRows();
  } else if (newMiddle == 0 && oldMiddle > 0) {
    beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + oldMiddle) - 1);
    rows_ = std::move(rows);
    reindex();
    endRemoveRows();
  } else if (oldMiddle > 0 || newMiddle > 0) {
    // Both middles hold rows, as when a new tree brings new nodes, so no single insertion or
    // removal describes the change. A reset makes the view read everything again, which leaves
    // nothing for the dataChanged below.
    beginResetModel();
    rows_ = std::move(rows);
    reindex();
    endResetModel();
    return;
  }
  // The toggled folder's own line turns its chevron and icon.
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {IsExpandedRole});
}

// Finds visible rows only and takes the first if an id has several. The pointer belongs to the
// current tree, so it should not be kept across setTree().
const FolderNode* TreeRowModel::find(const std::string& id) const {
  const auto found = rowsOf_.find(id);
  if (found == rowsOf_.end() || found->second.empty()) return nullptr;
  return rows_[static_cast<std::size_t>(found->second.front())].node;
}

void TreeRowModel::thumbnailLoaded(const QString& nodeID) {
  const auto found = rowsOf_.find(nodeID.toStdString());
  if (found == rowsOf_.end()) return;
  // The view reads these roles again, and data() then asks the cache, which by now can hold the
  // picture.
  for (const int row : found->second) emit dataChanged(index(row), index(row), {ThumbnailRole, HasThumbnailRole});
}

int TreeRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

void TreeRowModel::refreshClipTexts() {
  if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1), {SummaryRole});
}

QVariant TreeRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  const FolderNode& node = *row.node;
  const catalogkit::VideoAsset* clip = node.asset ? &*node.asset : nullptr;
  switch (role) {
    case NodeIdRole:
      return QString::fromStdString(node.id);
    case NameRole:
      return QString::fromStdString(clip ? catalogkit::urlLastPathComponent(clip->url) : node.title);
    case DepthRole:
      return row.depth;
    case IsClipRole:
      return clip != nullptr;
    case HasChildrenRole:
      return hasChildren(node);
    case IsExpandedRole:
      return expanded_.contains(node.id);
    case CountTextRole:
      return clip ? QString() : QStringLiteral("(%1)").arg(node.assetCount);
    case SummaryRole: {
      if (!clip) return QString();
      // A failed clip reads as the library's card reads, never with the error as its description.
      if (const std::optional<QString> reason = providers_.failure ? providers_.failure(*clip) : std::nullopt) {
        return QStringLiteral("Analysis failed: ") + *reason;
      }
      return QString::fromStdString(clip->insights.summary);
    }
    case DurationTextRole:
      return clip ? QString::fromStdString(providers_.duration(*clip)) : QString();
    case SizeTextRole:
      return clip ? QString::fromStdString(providers_.size(*clip)) : QString();
    case DateTextRole:
      return clip ? QString::fromStdString(providers_.date(*clip)) : QString();
    case ThumbnailRole:
    case HasThumbnailRole: {
      // The cache is a shared, changing object; asking it is the row's build step, not a change
      // of this model's rows.
      std::optional<QImage> image = clip ? const_cast<ThumbnailCache&>(thumbnails_).image(node.id) : std::nullopt;
      // Both roles go through image(), so merely asking whether there is a thumbnail starts the
      // load on a miss.
      if (role == HasThumbnailRole) return image.has_value();
      return image ? QVariant(*image) : QVariant();
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> TreeRowModel::roleNames() const {
  return {{NodeIdRole, "nodeId"},           {NameRole, "name"},
          {DepthRole, "depth"},             {IsClipRole, "isClip"},
          {HasChildrenRole, "hasChildren"}, {IsExpandedRole, "isExpanded"},
          {CountTextRole, "countText"},     {SummaryRole, "summary"},
          {DurationTextRole, "durationText"}, {SizeTextRole, "sizeText"},
          {DateTextRole, "dateText"},       {ThumbnailRole, "thumbnail"},
          {HasThumbnailRole, "hasThumbnail"}};
}

void TreeRowModel::toggle(const QString& nodeID) {
  const std::string id = nodeID.toStdString();
  if (const FolderNode* node = find(id); node && hasChildren(*node)) expanded_.toggle(id);
}

// Holds the toggle back for the double-click interval, so that a double click can still cancel it.
// Nodes without children are ignored here, since they have nothing to open.
void TreeRowModel::click(const QString& nodeID) {
  const std::string id = nodeID.toStdString();
  const FolderNode* node = find(id);
  if (!node || !hasChildren(*node)) return;
  pendingClick_ = id;
  clickTimer_.start();
}

void TreeRowModel::doubleClick(const QString& nodeID) {
  // Cancels the toggle a preceding click may have left waiting, so a double click does not also
  // open or close a folder.
  clickTimer_.stop();
  pendingClick_.clear();
  const FolderNode* node = find(nodeID.toStdString());
  if (node && node->asset) emit assetSelected(*node->asset);
}

}  // namespace vantorel::app
