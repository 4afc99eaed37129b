#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/library/folder_tree.h"

namespace vantorel::app {

class AppState;
class LibraryViewModel;

// The sidebar's state and actions: the visible folder rows (the tree depth-first, sub-folders
// listed only under expanded folders, clips never rows), the page entries' rules, the
// statistics, and the share request of a folder. Expanded ids live as long as the sidebar and
// are never pruned. GUI thread only.
class SidebarModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(bool isScanned READ isScanned NOTIFY statsChanged)
  Q_PROPERTY(int videos READ videos NOTIFY statsChanged)
  Q_PROPERTY(int descriptions READ descriptions NOTIFY statsChanged)
  Q_PROPERTY(int categories READ categories NOTIFY statsChanged)
  Q_PROPERTY(bool showFolders READ showFolders NOTIFY rowsChanged)
  // Whether folder rows offer sharing: only while signed in with the sync key present.
  Q_PROPERTY(bool canShare READ canShare WRITE setCanShare NOTIFY canShareChanged)
  Q_PROPERTY(bool wholeLibraryShared READ wholeLibraryShared WRITE setWholeLibraryShared NOTIFY sharingChanged)
  Q_PROPERTY(QStringList sharedFolderIDs READ sharedFolderIDs WRITE setSharedFolderIDs NOTIFY sharingChanged)

 public:
  struct Row {
    std::string id;
    const FolderNode* node = nullptr;
    int depth = 0;
  };

  enum Role {
    FolderIdRole = Qt::UserRole + 1,
    TitleRole,
    DepthRole,
    HasChildrenRole,
    IsExpandedRole,
    IsSelectedRole,
    IsSharedRole,
    AssetCountRole,
  };

  SidebarModel(AppState& state, LibraryViewModel& viewModel, QObject* parent = nullptr);

  // The rows of these folders and, under each expanded one, of its sub-folders, depth-first.
  static void appendVisibleRows(const std::vector<const FolderNode*>& folders, int depth,
                                const std::set<std::string>& expanded, std::vector<Row>& rows);
  static std::vector<const FolderNode*> subFolders(const FolderNode& node);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  const std::vector<Row>& rows() const { return rows_; }
  const std::set<std::string>& expandedIDs() const { return expanded_; }

  bool isScanned() const;
  int videos() const;
  int descriptions() const { return descriptions_; }
  // The count of fully processed clips from the catalog, in place of the count over the held
  // records (which the lightweight reads leave without descriptions and embeddings).
  void setFullyProcessedCount(int count);
  int categories() const { return categories_; }
  bool showFolders() const;
  bool canShare() const { return canShare_; }
  void setCanShare(bool canShare);
  bool wholeLibraryShared() const { return wholeLibraryShared_; }
  void setWholeLibraryShared(bool shared);
  QStringList sharedFolderIDs() const { return sharedFolderIDs_; }
  void setSharedFolderIDs(const QStringList& ids);

  // Whether a page entry is disabled: its page needs clips and there are none.
  Q_INVOKABLE bool isPageDisabled(const QString& view) const;
  Q_INVOKABLE void selectPage(const QString& view);
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void toggleFolderSelection(const QString& folderID);
  Q_INVOKABLE void toggleFolderExpansion(const QString& folderID);
  // The share item of a folder row: the clips in that folder, when there are any.
  Q_INVOKABLE void shareFolder(const QString& folderID);

 signals:
  void statsChanged();
  void rowsChanged();
  void canShareChanged();
  void sharingChanged();
  // Until the share sheet exists, a folder share is this request.
  void shareFolderRequested(const QString& folderID, const QString& title, const QStringList& clipIDs);

 private:
  void rebuildRows();
  void recountStats();
  const FolderNode* findFolder(const std::string& id) const;

  AppState& state_;
  LibraryViewModel& viewModel_;
  std::vector<Row> rows_;
  std::set<std::string> expanded_;
  int descriptions_ = 0;
  std::optional<int> fullyProcessedCount_;
  int categories_ = 0;
  bool canShare_ = false;
  bool wholeLibraryShared_ = false;
  QStringList sharedFolderIDs_;
};

}  // namespace vantorel::app
