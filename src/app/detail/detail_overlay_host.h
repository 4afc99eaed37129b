#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app/detail/video_preview_model.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;
class ICloudFileBackend;

// The main window's host of the clip detail overlay: the selected clip, its record read again
// from the catalog each time the overlay comes on screen, the seek time the overlay starts at,
// and the one pane of the clip shown (a new pane for another clip, the same pane for a fresher
// record of the same one). The record, the display model, the related clips and the poster are
// read and built on the worker pool. GUI thread only.
class DetailOverlayHost final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
  Q_PROPERTY(QString selectedAsset READ selectedAsset NOTIFY openChanged)
  Q_PROPERTY(double detailSeekTime READ detailSeekTime NOTIFY openChanged)
  Q_PROPERTY(bool hasFullDetailAsset READ hasFullDetailAsset NOTIFY fullDetailAssetChanged)
  // The shown clip's VideoPreviewModel; null while closed or before the first read ends.
  Q_PROPERTY(QObject* pane READ paneObject NOTIFY paneChanged)

 public:
  using Clip = catalogkit::VideoAsset;
  using ClipRead = std::function<std::optional<Clip>(const Uuid&)>;

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    ClipRead readOne;                      // default: the configured catalog's record by id
    std::function<std::vector<Clip>()> allAssets;  // default: none (no related clips)
    // Why the clip's analysis failed, none for an analyzed clip. Read on the GUI thread.
    std::function<std::optional<QString>(const Uuid&)> failureOf;  // default: none failed
    std::filesystem::path previewsRoot;    // default: "Previews" beside the catalog database
    ImageLoadService* images = nullptr;    // default: ImageLoadService::shared()
    VideoPreviewModel::Dependencies pane;  // every pane's
  };

  explicit DetailOverlayHost(Dependencies dependencies, QObject* parent = nullptr);
  ~DetailOverlayHost() override;

  // The application's pane services: the account and key for streams and sharing (read each
  // time), the photo library and the cloud-drive container for the source chain.
  static VideoPreviewModel::Dependencies applicationPaneDependencies(AuthManager* auth, MacSyncKeyManager* keys,
                                                                      std::shared_ptr<ICloudFileBackend> container);

  bool isOpen() const { return selected_.has_value() || !selectedId_.isEmpty(); }
  QString selectedAsset() const { return selectedId_; }
  double detailSeekTime() const { return seekTime_; }
  bool hasFullDetailAsset() const { return full_.has_value(); }
  const std::optional<Clip>& fullDetailAsset() const { return full_; }
  VideoPreviewModel* pane() const { return pane_; }
  QObject* paneObject() const { return pane_; }

  // Opens the clip (the library's double click, the tree page's choice) at `seekTime`.
  Q_INVOKABLE void open(const QString& clipId, double seekTime = 0);
  // The pane's close: nothing selected, no record, the seek time back to 0.
  Q_INVOKABLE void close();
  // A related clip replaces the shown one, once read again.
  Q_INVOKABLE void selectVideo(const QString& clipId);

 signals:
  void openChanged();
  void fullDetailAssetChanged();
  void paneChanged();

 private:
  void show(VideoPreviewInputs inputs, std::uint64_t generation);
  void dropPane();

  Dependencies deps_;
  std::uint64_t generation_ = 0;  // bumped on every opening and closing; older reads are dropped
  QString selectedId_;
  std::optional<Clip> selected_;
  std::optional<Clip> full_;
  double seekTime_ = 0;
  QPointer<VideoPreviewModel> pane_;
};

}  // namespace vantorel::app
