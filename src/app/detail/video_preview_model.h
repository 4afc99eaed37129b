#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QWindow>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/detail/catalog_references.h"
#include "app/export/export_configuration.h"
#include "app/export/scene_export_service.h"
#include "app/library/library_value_types.h"
#include "app/player/player_controls_model.h"
#include "app/player/player_pane_state.h"
#include "app/player/player_source_chain.h"
#include "app/player/thumbnail_loader.h"
#include "app/player/video_player_model.h"
#include "catalogkit/data/video_asset.h"
#include "sync_core/catalog_record.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class ImageLoadService;
class UserDefaults;

// The scene export as the pane drives it; the application's is SceneExportService. `object`
// carries the isExporting, progress and currentName properties the progress sheet shows and
// signals isExportingChanged.
class SceneExporting {
 public:
  virtual ~SceneExporting();
  virtual bool isExporting() const = 0;
  // `done` gets null on success, a CancellationError when cancelled, else the failure.
  virtual void exportScenes(std::vector<SceneExportItem> items, std::filesystem::path folder,
                            ExportConfiguration configuration, std::function<void(std::exception_ptr)> done) = 0;
  virtual QObject* object() = 0;
};

// The window whose full screen follows the pane's full-screen layer.
class FullScreenWindow {
 public:
  virtual ~FullScreenWindow();
  virtual bool isFullScreen() const = 0;
  virtual void setFullScreen(bool on) = 0;  // showFullScreen / showNormal
};

// What the pane shows, as the overlay builds it; the pane never changes it.
struct VideoPreviewInputs {
  VideoDetailModel video;
  catalogkit::VideoAsset asset;
  std::vector<RelatedVideo> relatedVideos;
  std::filesystem::path previewsRoot;
  QImage previewImage;
  double initialSeekTime = 0;
  // The record was read again and is no longer in the catalog: export and sharing are refused.
  bool clipGone = false;
  // The clip's analysis failed, for this reason: the pane says so above the player.
  std::optional<QString> failureReason;
};

// The pane of one opened clip: the playback state both of its players share, the catalog
// look-up of where else the clip plays from, the scene under the playhead, the scene selection
// and its export into a chosen folder, and the full-screen layer with the window's full screen.
// GUI thread only.
class VideoPreviewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString clipId READ clipId NOTIFY inputsChanged)
  Q_PROPERTY(QString name READ name NOTIFY inputsChanged)
  Q_PROPERTY(QString description READ description NOTIFY inputsChanged)
  Q_PROPERTY(QString durationText READ durationText NOTIFY inputsChanged)
  Q_PROPERTY(QString sizeText READ sizeText NOTIFY inputsChanged)
  Q_PROPERTY(QString dateText READ dateText NOTIFY inputsChanged)
  Q_PROPERTY(QString category READ category NOTIFY inputsChanged)
  Q_PROPERTY(QString url READ url NOTIFY inputsChanged)
  Q_PROPERTY(QStringList tags READ tags NOTIFY inputsChanged)
  // {resolution, frameRate, codec, bitrate, audio, filePath, cameraModel}
  Q_PROPERTY(QVariantMap technicalDetails READ technicalDetails NOTIFY technicalDetailsChanged)
  Q_PROPERTY(bool hasLocation READ hasLocation NOTIFY inputsChanged)
  Q_PROPERTY(double latitude READ latitude NOTIFY inputsChanged)
  Q_PROPERTY(double longitude READ longitude NOTIFY inputsChanged)
  // The scene list as {start, end, title, description}.
  Q_PROPERTY(QVariantList segments READ segments NOTIFY inputsChanged)
  Q_PROPERTY(int sceneCount READ sceneCount NOTIFY inputsChanged)
  Q_PROPERTY(double clipLength READ clipLength NOTIFY inputsChanged)
  // Each related clip as {clipId, name, duration, preview (a file path, "" for none)}.
  Q_PROPERTY(QVariantList relatedVideos READ relatedVideoList NOTIFY inputsChanged)
  // One picture per related clip, a null image for none (the row then shows its placeholder).
  Q_PROPERTY(QVariantList relatedImages READ relatedImages NOTIFY relatedImagesChanged)
  Q_PROPERTY(QString previewsRoot READ previewsRoot NOTIFY inputsChanged)
  Q_PROPERTY(bool clipGone READ clipGone NOTIFY inputsChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY inputsChanged)

  Q_PROPERTY(QObject* playback READ playback CONSTANT)
  Q_PROPERTY(QObject* inlinePlayer READ inlinePlayer CONSTANT)
  Q_PROPERTY(QObject* inlineChain READ inlineChain CONSTANT)
  Q_PROPERTY(QObject* inlineControls READ inlineControls CONSTANT)
  Q_PROPERTY(QObject* fullscreenPlayer READ fullscreenPlayer CONSTANT)
  Q_PROPERTY(QObject* fullscreenChain READ fullscreenChain CONSTANT)
  Q_PROPERTY(QObject* fullscreenControls READ fullscreenControls CONSTANT)
  Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

  Q_PROPERTY(bool photoCloudChecked READ photoCloudChecked NOTIFY catalogReferencesChanged)
  Q_PROPERTY(bool isFullscreen READ isFullscreen NOTIFY fullscreenChanged)
  Q_PROPERTY(int activeSceneIndex READ activeSceneIndex NOTIFY activeSceneIndexChanged)
  Q_PROPERTY(bool sceneListExpanded READ sceneListExpanded NOTIFY sceneListExpandedChanged)
  Q_PROPERTY(QVariantList selectedIDs READ selectedIDs NOTIFY selectionChanged)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
  Q_PROPERTY(QVariantList segmentImages READ segmentImages NOTIFY segmentImagesChanged)
  Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
  Q_PROPERTY(QObject* exportService READ exportService CONSTANT)
  // "" while no sheet shows, else the sheet state's identity ("exporting", "done", "failed_…").
  Q_PROPERTY(QString sheetState READ sheetState NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetOutputDir READ sheetOutputDir NOTIFY sheetChanged)
  Q_PROPERTY(int sheetCount READ sheetCount NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetMessage READ sheetMessage NOTIFY sheetChanged)
  // Signed in with the catalog key held, and the clip still in the library.
  Q_PROPERTY(bool canShareToCollection READ canShareToCollection NOTIFY accessChanged)
  // Any object with open(prompt, message, startFolder) and the signals chosen(folders) and
  // cancelled() (the QML folder dialog in the application, a fake in tests).
  Q_PROPERTY(QObject* chooser READ chooser WRITE setChooser NOTIFY chooserChanged)
  Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)

 public:
  using Clip = catalogkit::VideoAsset;
  using FileRef = sync_core::CatalogRecord::FileRef;
  using ReferencesLookup = std::function<CatalogReferences(const Uuid&)>;
  // The stream source of (clip, stream reference, length in seconds), made on the GUI thread
  // where the account is read; its body opens the stream on the pool.
  using StreamProviderFactory = std::function<HLSProvider(const Uuid&, const FileRef&, double seconds)>;

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    UserDefaults* defaults = nullptr;      // default: UserDefaults::standard()
    ImageLoadService* images = nullptr;    // default: ImageLoadService::shared()
    std::function<bool(const Clip&)> fileExists;  // default: the clip's file is on this machine
    ReferencesLookup lookUp;               // default: the configured catalog's
    // Read each time the pane decides on a stream source or the share action.
    std::function<bool()> isSignedIn;      // default: false
    std::function<bool()> hasKey;          // default: false
    // Each connects a change of either to the callable, with the pane as context: the stream
    // source and the share action are decided again then.
    std::vector<std::function<QMetaObject::Connection(QObject*, std::function<void()>)>> accessWatches;
    StreamProviderFactory streamProvider;  // default: no stream opens
    SceneExporting* exporter = nullptr;    // default: a SceneExportService of the pane's own
    FullScreenWindow* fullScreenWindow = nullptr;  // default: the `window` property's
    PlayerSourceServices playerServices;   // both players' source chains
    ThumbnailLoader::Dependencies thumbnails;
    // The clip file's first audio track as the details card names it ("AAC"), "None" without
    // one, nothing when the file cannot be read; called on the pool. Default: read with FFmpeg.
    std::function<std::optional<std::string>(const std::filesystem::path&)> audioTrack;
  };

  static constexpr const char* kFolderPrompt = "Export Here";
  static constexpr const char* kFolderMessage = "Choose a folder for the exported scene clips";
  static constexpr const char* kGoneMessage = "This clip is no longer in the library.";

  VideoPreviewModel(VideoPreviewInputs inputs, Dependencies dependencies, QObject* parent = nullptr);
  ~VideoPreviewModel() override;

  // A fuller record of the same clip updates what is shown; another clip is a clip change.
  void setInputs(VideoPreviewInputs inputs);
  const VideoPreviewInputs& inputs() const { return inputs_; }

  QString clipId() const { return QString::fromStdString(inputs_.asset.id().toString()); }
  QString name() const { return QString::fromStdString(inputs_.video.name); }
  // A failed clip's stored text is its error, which the notice already says.
  QString description() const {
    return inputs_.failureReason ? QString() : QString::fromStdString(inputs_.video.description);
  }
  QString durationText() const { return QString::fromStdString(inputs_.video.duration); }
  QString sizeText() const { return QString::fromStdString(inputs_.video.size); }
  QString dateText() const { return QString::fromStdString(inputs_.video.date); }
  QString category() const { return QString::fromStdString(inputs_.video.category); }
  QString url() const;
  QStringList tags() const;
  QVariantMap technicalDetails() const;
  bool hasLocation() const { return inputs_.video.location.has_value(); }
  double latitude() const { return hasLocation() ? inputs_.video.location->latitude : 0; }
  double longitude() const { return hasLocation() ? inputs_.video.location->longitude : 0; }
  QVariantList segments() const;
  int sceneCount() const { return static_cast<int>(inputs_.video.rawSegments.size()); }
  // totalDurationSeconds when above 0, else the parsed duration text (never below 1).
  double clipLength() const;
  QVariantList relatedVideoList() const;
  QVariantList relatedImages() const;
  QString previewsRoot() const { return QString::fromStdString(inputs_.previewsRoot.string()); }
  bool clipGone() const { return inputs_.clipGone; }
  QString notice() const;

  PlayerPaneState& pane() { return pane_; }
  QObject* playback() { return &pane_; }
  QObject* inlinePlayer() { return &inlineModel_; }
  QObject* inlineChain() { return &inlineChain_; }
  QObject* inlineControls() { return &inlineControls_; }
  QObject* fullscreenPlayer() { return &fullModel_; }
  QObject* fullscreenChain() { return &fullChain_; }
  QObject* fullscreenControls() { return &fullControls_; }
  PlayerSourceChain& chain() { return inlineChain_; }
  double progress() const;

  const std::optional<std::string>& photoCloudId() const { return photoCloudId_; }
  bool photoCloudChecked() const { return photoCloudChecked_; }
  const std::optional<std::string>& proxyRefPath() const { return proxyRefPath_; }
  const std::optional<std::string>& proxyRefSHA() const { return proxyRefSHA_; }
  const std::optional<FileRef>& hlsRef() const { return hlsRef_; }
  bool isFullscreen() const { return isFullscreen_; }
  int activeSceneIndex() const { return activeSceneIndex_; }
  bool sceneListExpanded() const { return sceneListExpanded_; }
  const std::set<int>& selection() const { return selected_; }
  QVariantList selectedIDs() const;
  int selectedCount() const { return static_cast<int>(selected_.size()); }
  QVariantList segmentImages() const { return thumbnails_.imageList(); }
  bool isExporting() const { return exporter_->isExporting(); }
  QObject* exportService() { return exporter_->object(); }
  const std::optional<ExportSheetState>& sheet() const { return sheet_; }
  QString sheetState() const { return sheet_ ? QString::fromStdString(sheet_->identity()) : QString(); }
  QString sheetOutputDir() const;
  int sheetCount() const { return sheet_ ? static_cast<int>(sheet_->count) : 0; }
  QString sheetMessage() const { return sheet_ ? QString::fromStdString(sheet_->message) : QString(); }
  bool canShareToCollection() const;
  QObject* chooser() const { return chooser_; }
  void setChooser(QObject* chooser);
  QWindow* window() const { return window_; }
  void setWindow(QWindow* window);

  // The stream source handed to the players: none without a stream reference, when signed out
  // or without the catalog key (read now); else it opens the stream captured now.
  HLSProvider makeHLSProvider() const;
  // The task keyed by the clip: where else the clip plays from, when its file is not here.
  void lookUpCloudReferences();
  void readAudioTrack();
  Q_INVOKABLE void jumpTo(double seconds);
  Q_INVOKABLE void updateActiveScene(double seconds);
  Q_INVOKABLE void toggleSceneSelection(int position);
  Q_INVOKABLE void selectAllScenes();
  Q_INVOKABLE void clearSceneSelection();
  Q_INVOKABLE void toggleSceneList();
  Q_INVOKABLE void exportSelectedScenes();
  Q_INVOKABLE void dismissSheet();
  Q_INVOKABLE void setFullscreen(bool on, bool controls);
  // The window left full screen by its own means: the layer goes, the controls stay as they are.
  Q_INVOKABLE void handleWindowDidExitFullScreen();
  Q_INVOKABLE void resetPlayback();
  // The close control and the backdrop; the related rows.
  Q_INVOKABLE void close() { emit closeRequested(); }
  Q_INVOKABLE void selectRelated(const QString& clipId) { emit relatedSelected(clipId); }
  Q_INVOKABLE void requestShareToCollection();

 signals:
  void inputsChanged();
  void relatedImagesChanged();
  void progressChanged();
  void catalogReferencesChanged();
  void fullscreenChanged();
  void activeSceneIndexChanged();
  void sceneListExpandedChanged();
  void selectionChanged();
  void segmentImagesChanged();
  void isExportingChanged();
  void sheetChanged();
  void accessChanged();
  void chooserChanged();
  void technicalDetailsChanged();
  void windowChanged();
  void closeRequested();
  void relatedSelected(const QString& clipId);
  void shareToCollectionRequested();

 private slots:
  void folderChosen(const QVariant& folders);
  void folderCancelled();

 private:
  void handleClipChange();
  void applyInputsToPlayers();
  void applyReferences(const CatalogReferences& found);
  void pushReferencesToChains();
  void loadSceneThumbnails();
  void loadRelatedImages();
  void syncWindowFullScreen(bool on);
  void runSceneExport(std::vector<SceneExportItem> items, std::filesystem::path folder,
                      ExportConfiguration configuration);
  void setSheet(std::optional<ExportSheetState> state);
  FullScreenWindow* fullScreenWindow();

  Dependencies deps_;
  VideoPreviewInputs inputs_;
  std::unique_ptr<SceneExporting> ownExporter_;
  SceneExporting* exporter_ = nullptr;
  std::unique_ptr<FullScreenWindow> windowAdapter_;
  QPointer<QWindow> window_;

  PlayerPaneState pane_;
  VideoPlayerModel inlineModel_;
  PlayerSourceChain inlineChain_;
  PlayerControlsModel inlineControls_;
  VideoPlayerModel fullModel_;
  PlayerSourceChain fullChain_;
  PlayerControlsModel fullControls_;
  ThumbnailLoader thumbnails_;

  std::uint64_t clipGeneration_ = 0;  // bumped on every clip change; older answers are dropped
  std::optional<QString> audioTrack_;  // of the clip shown, once read
  std::optional<std::string> photoCloudId_;
  bool photoCloudChecked_ = false;
  std::optional<std::string> proxyRefPath_;
  std::optional<std::string> proxyRefSHA_;
  std::optional<FileRef> hlsRef_;
  bool isFullscreen_ = false;
  int activeSceneIndex_ = -1;
  bool sceneListExpanded_ = false;
  std::set<int> selected_;
  std::optional<ExportSheetState> sheet_;
  std::vector<QImage> relatedImages_;
  std::uint64_t relatedGeneration_ = 0;
  QPointer<QObject> chooser_;
  bool awaitingFolder_ = false;
  std::vector<SceneExportItem> pendingItems_;
};

}  // namespace vantorel::app
