#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

// The cards of the library page on screen: one record per clip of the current page, never one
// per catalog clip. A page's records come from one catalog read of that page's ids on the
// worker pool; ids the read no longer finds (deleted by sync meanwhile) are dropped. Of
// overlapping page reads the newest request's answer is the one shown. GUI thread only.
class LibraryGridModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

 public:
  using Clip = catalogkit::VideoAsset;
  using IdSet = std::set<Uuid>;
  // The records of these ids, in any order; ids without a live row are left out.
  using PageRead = std::function<std::vector<Clip>(const std::vector<Uuid>&)>;
  // One clip by id, none when it is gone.
  using ClipRead = std::function<std::optional<Clip>(const Uuid&)>;

  enum Role {
    ClipIdRole = Qt::UserRole + 1,
    FileNameRole,
    SummaryRole,
    DurationTextRole,
    CategoryRole,
    DateTextRole,
    FilePathRole,
    FramePathsRole,  // up to four preview files, each inside the previews folder
    IsSelectedRole,
    HasProxyRole,
    FailureReasonRole,  // why the clip's description failed; empty for a described clip
  };

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    PageRead read;                         // default: lightweightAssets of the catalog database
    ClipRead readOne;                      // default: asset(id) of the catalog database
    std::filesystem::path previewsFolder;  // default: AppPaths::previewsFolder()
  };

  explicit LibraryGridModel(QObject* parent = nullptr);
  explicit LibraryGridModel(Dependencies dependencies, QObject* parent = nullptr);

  static PageRead catalogPageRead(std::filesystem::path databaseFile);
  static ClipRead catalogClipRead(std::filesystem::path databaseFile);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Reads and shows this page of ids, in this order.
  void showPage(std::vector<Uuid> ids);
  void setSelectedIDs(const IdSet& ids);
  // Proxy badge: not on this Mac and with a proxy.
  void setProxyState(const IdSet& proxyClipIDs, const IdSet& localOriginalIDs);
  void setClipFailures(std::map<Uuid, QString> failures);

  int count() const { return static_cast<int>(records_.size()); }
  bool loading() const { return loading_; }
  const std::vector<Clip>& records() const { return records_; }
  const std::filesystem::path& previewsFolder() const { return deps_.previewsFolder; }

  // The frames a card may load for a clip: its first four preview paths (one for a compact
  // card) joined to the previews folder, leaving out any path that would lead outside it.
  static QStringList framePaths(const Clip& clip, const std::filesystem::path& previewsFolder, bool compact);

  // Opening a card: the clip is read again by id; `clipOpened` when it is there, else
  // `clipMissing` with the sentence to show.
  Q_INVOKABLE void openClip(const QString& clipID);

 signals:
  void countChanged();
  void loadingChanged();
  void pageShown();
  void pageReadFailed(const QString& message);
  void clipOpened(const QString& clipID);
  void clipMissing(const QString& message);

 private:
  void setLoading(bool loading);
  bool hasProxy(const Uuid& id) const;

  Dependencies deps_;
  std::vector<Clip> records_;
  IdSet selected_;
  IdSet proxyClipIDs_;
  IdSet localOriginalIDs_;
  std::map<Uuid, QString> failures_;
  std::uint64_t generation_ = 0;
  bool loading_ = false;
};

}  // namespace vantorel::app
