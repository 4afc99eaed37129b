#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/library/folder_tree.h"
#include "app/library/library_value_types.h"
#include "app/library/thumbnail_cache.h"
#include "app/shell/theme_gradient.h"
#include "catalogkit/data/video_asset.h"
#include "platform/concurrency/future.h"
#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

struct CategoryCount {
  std::string name;  // the category's raw value
  std::int64_t count = 0;
  ThemeGradient gradient;
};

// Clips per category, largest count first, with the theme's category gradients by position
// (the third for every position from 2 on).
std::vector<CategoryCount> topCategoryCounts(const std::vector<catalogkit::VideoAsset>& clips);

// The library browser's state: filters, sort order, page, the selection with its anchor and
// pre-tap snapshot, and the folder tree. Lives on the GUI thread; the cache warm-up runs on the
// worker pool and touches only the shared caches, and a background tree build touches nothing
// shared until its result is taken in on the GUI thread.
class LibraryViewModel final : public QObject {
  Q_OBJECT
  // Raw texts for the views: a category or sort order text that names no case is ignored; an
  // empty category lists all.
  Q_PROPERTY(QString filterCategory READ filterCategoryRaw WRITE setFilterCategoryRaw NOTIFY filterCategoryChanged)
  Q_PROPERTY(bool localOnly READ localOnly WRITE setLocalOnly NOTIFY localOnlyChanged)
  Q_PROPERTY(QString sortOrder READ sortOrderRaw WRITE setSortOrderRaw NOTIFY sortOrderChanged)
  Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
  Q_PROPERTY(QString debouncedSearchQuery READ debouncedSearchQuery WRITE setDebouncedSearchQuery NOTIFY debouncedSearchQueryChanged)
  Q_PROPERTY(QString selectedFolderID READ selectedFolderID NOTIFY selectedFolderNodeChanged)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY librarySelectedIDsChanged)

 public:
  using Clip = catalogkit::VideoAsset;
  using ClipList = std::vector<const Clip*>;
  using IdSet = std::set<Uuid>;
  using SharedClips = std::shared_ptr<const std::vector<Clip>>;
  using Decoder = std::function<std::optional<QImage>(const std::filesystem::path&)>;

  struct Dependencies {
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    MainExecutor* mainExecutor = nullptr;  // takes in a background tree; default: QtMainExecutor::shared()
    Decoder decode;                        // the warm-up's thumbnail decode; default: loadThumbnail at 400
  };

  explicit LibraryViewModel(QObject* parent = nullptr);
  explicit LibraryViewModel(Dependencies dependencies, QObject* parent = nullptr);
  ~LibraryViewModel() override;  // stops the warm-up

  // --- State.
  std::optional<Clip::Category> filterCategory() const { return filterCategory_; }
  void setFilterCategory(std::optional<Clip::Category> category);
  bool localOnly() const { return localOnly_; }
  void setLocalOnly(bool localOnly);
  DescriptionSortOrder sortOrder() const { return sortOrder_; }
  void setSortOrder(DescriptionSortOrder order);
  int currentPage() const { return currentPage_; }
  void setCurrentPage(int page);
  QString debouncedSearchQuery() const { return debouncedSearchQuery_; }
  void setDebouncedSearchQuery(const QString& query);
  const std::optional<FolderNode>& selectedFolderNode() const { return selectedFolderNode_; }
  void setSelectedFolderNode(std::optional<FolderNode> node);
  const FolderNode& folderTree() const { return *folderTree_; }
  // The same tree, held: views that keep pointers into it hold it until they take the next one.
  std::shared_ptr<const FolderNode> sharedFolderTree() const { return folderTree_; }
  const ThumbnailCache& thumbnailCache() const { return thumbnailCache_; }
  ThumbnailCache& thumbnailCache() { return thumbnailCache_; }
  const IdSet& librarySelectedIDs() const { return librarySelectedIDs_; }
  const std::optional<Uuid>& selectionAnchorID() const { return selectionAnchorID_; }

  // --- Operations.
  enum class TreeBuild {
    now,           // before returning
    inBackground,  // on the worker pool, taken in later on the GUI thread in one step
  };
  // The tree, the thumbnail URLs and a fresh cache warm-up over the clips; a warm-up still
  // running from an earlier rebuild is stopped first. Of rebuilds in flight the newest wins: a
  // background result whose list was replaced meanwhile (by either kind) is dropped, and until
  // a background result is taken in the old tree stays.
  void rebuildFolderTree(const std::vector<Clip>& clips, const std::filesystem::path& previewsFolder);
  void rebuildFolderTree(SharedClips clips, std::filesystem::path previewsFolder, TreeBuild how);
  // Whether a background rebuild is still to be taken in.
  bool folderTreePending() const { return pendingTree_ != 0 && pendingTree_ == treeGeneration_; }
  // The clips that pass search text, category, on-this-Mac and folder, stably sorted.
  ClipList filteredAssets(const std::vector<Clip>& clips, const IdSet& proxyClipIDs,
                          const IdSet& localOriginalIDs) const;
  ClipList pagedAssets(const ClipList& clips, int pageSize) const;
  static int pageCount(std::size_t clipCount, int pageSize);

  void toggleSelection(const Uuid& id);
  // The toolbar's writes: the selection replaced, the anchor kept.
  void setLibrarySelectedIDs(IdSet ids);
  void selectAsset(const Uuid& id, const std::vector<Uuid>& orderedIDs, bool range, bool toggle);
  // The open action's first step: the selection and anchor as before the latest select action.
  void restorePreTapSelection();
  // The selected clips still listed, in list order: what actions work on (ids gone from the
  // catalog stay selected but are skipped).
  std::vector<Clip> selectedAssets(const std::vector<Clip>& clips) const;

  static std::string displayDate(const Clip& clip);
  static std::string formattedFileSize(const Clip& clip);

  // Whether the latest warm-up has ended (or none was started).
  bool warmUpFinished() const;

 signals:
  void filterCategoryChanged();
  void localOnlyChanged();
  void sortOrderChanged();
  void librarySelectedIDsChanged();
  void selectionAnchorIDChanged();
  void currentPageChanged();
  void debouncedSearchQueryChanged();
  void selectedFolderNodeChanged();
  void folderTreeChanged();

 private:
  QString filterCategoryRaw() const;
  void setFilterCategoryRaw(const QString& raw);
  QString sortOrderRaw() const;
  void setSortOrderRaw(const QString& raw);
  QString selectedFolderID() const;
  int selectedCount() const { return static_cast<int>(librarySelectedIDs_.size()); }
  void setSelection(IdSet ids, std::optional<Uuid> anchor);
  // A tree and its thumbnail files, made on either thread.
  struct BuiltTree {
    std::shared_ptr<const FolderNode> tree;
    std::map<std::string, std::filesystem::path> previews;
  };
  static BuiltTree buildTree(const std::vector<Clip>& clips, const std::filesystem::path& previewsFolder);
  void takeTree(BuiltTree built, SharedClips clips, const std::filesystem::path& previewsFolder);
  void startWarmUp(SharedClips clips, const std::filesystem::path& previewsFolder);

  Dependencies deps_;
  std::optional<Clip::Category> filterCategory_;
  bool localOnly_ = false;
  DescriptionSortOrder sortOrder_ = DescriptionSortOrder::dateNewest;
  IdSet librarySelectedIDs_;
  std::optional<Uuid> selectionAnchorID_;
  IdSet preTapSelection_;
  std::optional<Uuid> preTapAnchor_;
  int currentPage_ = 0;
  QString debouncedSearchQuery_;
  std::optional<FolderNode> selectedFolderNode_;
  std::shared_ptr<const FolderNode> folderTree_ = std::make_shared<const FolderNode>(FolderNode::root());
  ThumbnailCache thumbnailCache_;
  Future<void> warmUp_;
  // Every rebuild takes the next number; a background result of an older one is dropped.
  std::uint64_t treeGeneration_ = 0;
  std::uint64_t pendingTree_ = 0;  // the background rebuild's number; 0 while none runs
  // The newest number, for background work to give up early on a list already replaced.
  std::shared_ptr<std::atomic<std::uint64_t>> latestTree_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace vantorel::app
