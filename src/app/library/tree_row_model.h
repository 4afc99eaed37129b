#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/library/folder_tree.h"

namespace vantorel::app {

class ThumbnailCache;
class TreeExpandedState;

// The tree page's visible rows, for a ListView that builds only the rows in view: the root's
// children depth-first, the children of a folder listed only while it is open. A node that holds
// a clip is a clip row even when it has children, which are then never listed. Rebuilt when a
// folder is toggled and when a new tree is set. GUI thread only.
class TreeRowModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  using Provider = std::function<std::string(const catalogkit::VideoAsset&)>;
  // The clip rows' texts, shown as they are returned.
  struct Providers {
    Provider duration;
    Provider size;
    Provider date;
    // Why the clip's description failed; none for a clip that did not fail.
    std::function<std::optional<QString>(const catalogkit::VideoAsset&)> failure;
  };

  struct Row {
    const FolderNode* node = nullptr;
    int depth = 0;
  };

  enum Role {
    NodeIdRole = Qt::UserRole + 1,
    NameRole,
    DepthRole,
    IsClipRole,
    HasChildrenRole,
    IsExpandedRole,
    CountTextRole,
    SummaryRole,
    DurationTextRole,
    SizeTextRole,
    DateTextRole,
    ThumbnailRole,
    HasThumbnailRole,
  };

  TreeRowModel(TreeExpandedState& expanded, ThumbnailCache& thumbnails, Providers providers,
               QObject* parent = nullptr);

  // The tree to list, held until the next one: the rows point into it.
  void setTree(std::shared_ptr<const FolderNode> root);
  // The clip rows' texts again, after the failures changed.
  void refreshClipTexts();

  static bool isClip(const FolderNode& node) { return node.asset.has_value(); }
  static bool hasChildren(const FolderNode& node) { return !node.asset && !node.children.empty(); }
  static void appendVisibleRows(const FolderNode& parent, int depth, const std::set<std::string>& expanded,
                                std::vector<Row>& rows);

  const std::vector<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The chevron: opens or closes a folder with children at once.
  Q_INVOKABLE void toggle(const QString& nodeID);
  // A single click on a line: a folder with children toggles once the double-click interval has
  // passed without a second click; on anything else nothing happens.
  Q_INVOKABLE void click(const QString& nodeID);
  // A double click: a clip opens; a folder is left as it is (the pending single click is dropped).
  Q_INVOKABLE void doubleClick(const QString& nodeID);
  int clickDelayMs() const { return clickTimer_.interval(); }

 signals:
  void assetSelected(const catalogkit::VideoAsset& clip);

 private:
  void rebuild();
  const FolderNode* find(const std::string& id) const;
  void thumbnailLoaded(const QString& nodeID);

  TreeExpandedState& expanded_;
  ThumbnailCache& thumbnails_;
  Providers providers_;
  std::shared_ptr<const FolderNode> root_;
  std::vector<Row> rows_;
  std::map<std::string, std::vector<int>> rowsOf_;  // the row positions of each node id
  QTimer clickTimer_;
  std::string pendingClick_;
};

}  // namespace vantorel::app
