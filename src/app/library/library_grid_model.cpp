/*
 * Serves one page of library clips to a QML view as a flat list model. showPage reads the records
 * on the worker pool and swaps them in on the main executor, where a reset tells the view.
 * Selection, proxy state and failure reasons are kept apart from the records, keyed by clip id, so
 * they outlast a page change and update only their own role. openClip reads a single clip afresh
 * and answers by signal, without touching the page.
 */
#include "app/library/library_grid_model.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <map>
#include <system_error>

#include "app/library/clip_file_info.h"
#include "app/library/library_value_types.h"
#include "app/shell/app_paths.h"
#include "app/shell/qt_main_executor.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/path_inside.h"

namespace vantorel::app {

namespace {

QString cardDateText(const catalogkit::VideoAsset& clip) {
  // Unlike displayDateText, this does not ask for the file's modification time, so building a
  // card's date needs no disk access.
  const TimePoint when = clip.metadata.creationDate.value_or(clip.lastIndexed);
  return QDateTime::fromMSecsSinceEpoch(dates::toMillis(when)).toString(QStringLiteral("yyyy-MM-dd"));
}

// No catalog yet reads as no clips rather than creating the file.
bool catalogExists(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

}  // namespace

LibraryGridModel::LibraryGridModel(QObject* parent) : LibraryGridModel(Dependencies{}, parent) {}

LibraryGridModel::LibraryGridModel(Dependencies dependencies, QObject* parent)
    : QAbstractListModel(parent), deps_(std::move(dependencies)) {
  // Only the dependencies left unset get defaults; a caller can supply its own reads, executor,
  // pool or previews folder.
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.read) deps_.read = catalogPageRead(AppPaths::catalogDatabaseFile());
  if (!deps_.readOne) deps_.readOne = catalogClipRead(AppPaths::catalogDatabaseFile());
  if (deps_.previewsFolder.empty()) deps_.previewsFolder = AppPaths::previewsFolder();
}

LibraryGridModel::PageRead LibraryGridModel::catalogPageRead(std::filesystem::path databaseFile) {
  return [databaseFile = std::move(databaseFile)](const std::vector<Uuid>& ids) -> std::vector<Clip> {
    // An empty page is answered without opening the database.
    if (ids.empty() || !catalogExists(databaseFile)) return {};
    catalogkit::CatalogStore store(databaseFile);
    return store.lightweightAssets(ids);
  };
}

LibraryGridModel::ClipRead LibraryGridModel::catalogClipRead(std::filesystem::path databaseFile) {
  return [databaseFile = std::move(databaseFile)](const Uuid& id) -> std::optional<Clip> {
    if (!catalogExists(databaseFile)) return std::nullopt;
    catalogkit::CatalogStore store(databaseFile);
    return store.asset(id);
  };
}

int LibraryGridModel::rowCount(const QModelIndex& parent) const {
  // A list has no child rows, so a valid parent has to report 0.
  return parent.isValid() ? 0 : count();
}

QStringList LibraryGridModel::framePaths(const Clip& clip, const std::filesystem::path& previewsFolder, bool compact) {
  QStringList out;
  const std::size_t limit = compact ? 1 : 4;
  const auto& previews = clip.insights.previewImagePaths;
  // The limit counts stored paths, not accepted ones: with six previews and the second refused by
  // joinInsideFolder, the result is the first, third and fourth.
  for (std::size_t i = 0; i < previews.size() && i < limit; ++i) {
    if (const auto file = paths::joinInsideFolder(previewsFolder, previews[i])) {
      out.push_back(QString::fromStdString(file->string()));
    }
  }
  return out;
}

QVariant LibraryGridModel::data(const QModelIndex& index, int role) const {
  // The row is checked before it becomes an unsigned index; an invalid index or row gives an empty
  // QVariant.
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const Clip& clip = records_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case ClipIdRole:
      return QString::fromStdString(clip.id().toString());
    case FileNameRole:
      return QString::fromStdString(catalogkit::urlLastPathComponent(clip.url));
    case SummaryRole:
      return QString::fromStdString(clip.insights.summary);
    case DurationTextRole:
      return QString::fromStdString(clipDurationText(clip.metadata.duration));
    case CategoryRole:
      return QString::fromUtf8(catalogkit::toRaw(clip.category));
    case DateTextRole:
      return cardDateText(clip);
    case FilePathRole: {
      const auto path = clipFilePath(clip);
      return path ? QString::fromStdString(path->string()) : QString();
    }
    case FramePathsRole:
      return framePaths(clip, deps_.previewsFolder, false);
    case IsSelectedRole:
      return selected_.contains(clip.id());
    case HasProxyRole:
      return hasProxy(clip.id());
    case FailureReasonRole: {
      const auto it = failures_.find(clip.id());
      return it == failures_.end() ? QString() : it->second;
    }
    default:
      return {};
  }
}

QHash<int, QByteArray> LibraryGridModel::roleNames() const {
  // These names are what QML delegates bind to, so renaming one breaks the delegates that use it.
  return {{ClipIdRole, "clipId"},         {FileNameRole, "fileName"}, {SummaryRole, "summary"},
          {DurationTextRole, "durationText"}, {CategoryRole, "category"}, {DateTextRole, "dateText"},
          {FilePathRole, "filePath"},     {FramePathsRole, "framePaths"}, {IsSelectedRole, "isSelected"},
          {HasProxyRole, "hasProxy"},     {FailureReasonRole, "failureReason"}};
}

void LibraryGridModel::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  emit loadingChanged();
}

void LibraryGridModel::showPage(std::vector<Uuid> ids) {
  const std::uint64_t generation = ++generation_;
  setLoading(true);
  // The ids are copied into both lambdas: the worker reads with them, and the answer needs them
  // again for the order.
  deps_.pool->submit([read = deps_.read, ids] { return read(ids); })
      .onReady(*deps_.mainExecutor, [self = QPointer<LibraryGridModel>(this), generation, ids](Future<std::vector<Clip>> done) {
        // A superseded answer leaves loading on, because the newer request is still pending and
        // will turn it off.
        if (!self || generation != self->generation_) return;  // a newer page was asked for
        self->setLoading(false);
        std::vector<Clip> read;
        try {
          // get() rethrows an exception from the worker's read, so that failure is handled here,
          // before any record is replaced.
          read = done.get();
        } catch (const std::exception& error) {
          emit self->pageReadFailed(QString::fromUtf8(error.what()));
          return;  // the cards shown stay
        }
        // In the page's order; ids the read missed are gone from the catalog.
        std::map<Uuid, Clip*> byID;
        for (Clip& clip : read) byID.emplace(clip.id(), &clip);
        std::vector<Clip> records;
        records.reserve(ids.size());
        // For a page A, B, C and a read that returned C, A, the records become A, C. Each record
        // is moved out, so a page should name an id only once.
        for (const Uuid& id : ids) {
          if (const auto found = byID.find(id); found != byID.end()) records.push_back(std::move(*found->second));
        }
        // Compared before the move below, after which the old size is lost.
        const bool countChanges = records.size() != self->records_.size();
        self->beginResetModel();
        self->records_ = std::move(records);
        self->endResetModel();
        // Sent after the reset has ended, so that listeners asking for the count already get the
        // new one.
        if (countChanges) emit self->countChanged();
        emit self->pageShown();
      });
}

void LibraryGridModel::setSelectedIDs(const IdSet& ids) {
  selected_ = ids;
  // On an empty page there is no first or last row to name. Otherwise the whole page is reported,
  // but for this one role, so views need not fetch the other roles again.
  if (!records_.empty()) emit dataChanged(index(0), index(count() - 1), {IsSelectedRole});
}

void LibraryGridModel::setProxyState(const IdSet& proxyClipIDs, const IdSet& localOriginalIDs) {
  proxyClipIDs_ = proxyClipIDs;
  localOriginalIDs_ = localOriginalIDs;
  if (!records_.empty()) emit dataChanged(index(0), index(count() - 1), {HasProxyRole});
}

void LibraryGridModel::setClipFailures(std::map<Uuid, QString> failures) {
  // Replaces the whole map. Reasons for clips outside the page are kept too and show once such a
  // clip is on a page.
  failures_ = std::move(failures);
  if (!records_.empty()) emit dataChanged(index(0), index(count() - 1), {FailureReasonRole});
}

bool LibraryGridModel::hasProxy(const Uuid& id) const {
  // A local original takes precedence: a clip in both sets does not count as having a proxy.
  return !localOriginalIDs_.contains(id) && proxyClipIDs_.contains(id);
}

void LibraryGridModel::openClip(const QString& clipID) {
  const std::optional<Uuid> id = Uuid::fromString(clipID.toStdString());
  // Text that is no valid id is ignored, and neither signal follows.
  if (!id) return;
  // Has no generation number, unlike showPage: each call with a valid id gets its own answer, even
  // when several overlap.
  deps_.pool->submit([readOne = deps_.readOne, id = *id] { return readOne(id); })
      .onReady(*deps_.mainExecutor, [self = QPointer<LibraryGridModel>(this), clipID](Future<std::optional<Clip>> done) {
        if (!self) return;
        try {
          // The record only proves that the clip still exists; receivers get the id. An empty
          // result means the clip is gone, while a failed read arrives as an exception and is
          // reported with its message.
          if (done.get()) {
            emit self->clipOpened(clipID);
            return;
          }
          emit self->clipMissing(QStringLiteral("This clip is no longer in the library."));
        } catch (const std::exception& error) {
          emit self->clipMissing(QStringLiteral("The clip could not be read: %1").arg(QString::fromUtf8(error.what())));
        }
      });
}

}  // namespace vantorel::app
