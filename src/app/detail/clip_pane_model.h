#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "app/export/scene_export_service.h"
#include "app/library/library_value_types.h"
#include "app/player/thumbnail_loader.h"
#include "catalogkit/data/video_asset.h"
#include "platform/foundation/uuid.h"

namespace vantorel {
class MainExecutor;
class WorkerPool;
}  // namespace vantorel

namespace vantorel::app {

class ImageLoadService;
class UserDefaults;

// The pane of one opened clip, until the full clip detail view exists: the clip's detail model,
// its first preview as a poster, the scene cards' host state (selection, expanded list, current
// scene, the stored seek time), one picture per scene (ThumbnailLoader) and the export of the selected scenes with
// its progress sheet and overwrite question. Every opening reads the clip again by id and
// replaces everything shown, so a clip with as many scenes as the last never shows the last's
// titles. GUI thread only.
class ClipPaneModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isOpen READ isOpen NOTIFY openChanged)
  Q_PROPERTY(QString clipId READ clipId NOTIFY clipChanged)
  Q_PROPERTY(QString name READ name NOTIFY clipChanged)
  Q_PROPERTY(QString summary READ summary NOTIFY clipChanged)
  Q_PROPERTY(QString durationText READ durationText NOTIFY clipChanged)
  Q_PROPERTY(double totalDuration READ totalDuration NOTIFY clipChanged)
  // Each scene as {start, end, title, description}.
  Q_PROPERTY(QVariantList segments READ segments NOTIFY clipChanged)
  Q_PROPERTY(QImage poster READ poster NOTIFY posterChanged)
  // One image per scene by index, a null image where there is none; may be shorter.
  Q_PROPERTY(QVariantList segmentImages READ segmentImages NOTIFY segmentImagesChanged)
  Q_PROPERTY(QVariantList selectedIDs READ selectedIDs NOTIFY selectionChanged)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
  Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY expandedChanged)
  Q_PROPERTY(int activeIndex READ activeIndex NOTIFY activeIndexChanged)
  Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
  Q_PROPERTY(QObject* service READ serviceObject CONSTANT)
  // "" while no sheet is shown, else the sheet state's identity.
  Q_PROPERTY(QString sheetState READ sheetState NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetOutputDir READ sheetOutputDir NOTIFY sheetChanged)
  Q_PROPERTY(int sheetCount READ sheetCount NOTIFY sheetChanged)
  Q_PROPERTY(int overwriteCount READ overwriteCount NOTIFY overwriteChanged)
  Q_PROPERTY(bool clipGone READ clipGone NOTIFY noticeChanged)
  Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
  // Any object with open(prompt, message, startFolder) and the signals chosen(folders) and
  // cancelled() (the QML folder dialog in the application, a fake in tests).
  Q_PROPERTY(QObject* chooser READ chooser WRITE setChooser NOTIFY chooserChanged)

 public:
  using Clip = catalogkit::VideoAsset;
  // One clip by id, none when it is gone; runs on the worker pool.
  using ClipRead = std::function<std::optional<Clip>(const Uuid&)>;

  struct Dependencies {
    MainExecutor* mainExecutor = nullptr;  // default: QtMainExecutor::shared()
    WorkerPool* pool = nullptr;            // default: WorkerPool::shared()
    ClipRead readOne;                      // default: asset(id) of the catalog database
    std::filesystem::path previewsFolder;  // default: AppPaths::previewsFolder()
    ImageLoadService* images = nullptr;    // default: ImageLoadService::shared()
    UserDefaults* defaults = nullptr;      // default: UserDefaults::standard()
    ThumbnailLoader::Dependencies thumbnails;  // the scene pictures' job
  };

  static constexpr const char* kFolderPrompt = "Export Here";
  static constexpr const char* kFolderMessage = "Choose a folder for the exported scene clips";
  static constexpr const char* kGoneMessage = "This clip is no longer in the library.";

  explicit ClipPaneModel(Dependencies dependencies, QObject* parent = nullptr);
  ~ClipPaneModel() override;

  bool isOpen() const { return open_; }
  QString clipId() const;
  QString name() const { return QString::fromStdString(detail_.name); }
  QString summary() const { return QString::fromStdString(detail_.description); }
  QString durationText() const { return QString::fromStdString(detail_.duration); }
  double totalDuration() const;  // the detail model's length, else the parsed duration text
  QVariantList segments() const;
  QImage poster() const { return poster_; }
  QVariantList segmentImages() const;
  QVariantList selectedIDs() const;
  int selectedCount() const { return static_cast<int>(selected_.size()); }
  const std::set<int>& selection() const { return selected_; }
  bool isExpanded() const { return expanded_; }
  int activeIndex() const { return activeIndex_; }
  double currentTime() const { return currentTime_; }
  SceneExportService& service() { return service_; }
  QObject* serviceObject() { return &service_; }
  QString sheetState() const;
  QString sheetOutputDir() const;
  int sheetCount() const;
  int overwriteCount() const { return static_cast<int>(pendingFinished_); }
  bool clipGone() const { return clipGone_; }
  QString notice() const { return notice_; }
  QObject* chooser() const { return chooser_; }
  void setChooser(QObject* chooser);
  const std::optional<Clip>& clip() const { return clip_; }

  // Reads the clip by id and shows it; a clip that is gone shows the notice instead.
  Q_INVOKABLE void open(const QString& clipID);
  Q_INVOKABLE void close();
  // The cards' seek: nothing without a length; else clamped into 0 to the length (not a number
  // gives 0) and stored as the pane's time, which also picks the current scene.
  Q_INVOKABLE void jumpTo(double seconds);
  Q_INVOKABLE void toggleSceneSelection(int index);
  Q_INVOKABLE void selectAllScenes();
  Q_INVOKABLE void clearSceneSelection();
  Q_INVOKABLE void toggleSceneList();
  // The export bar: the selected scenes, in ascending order, into a folder the chooser asks for.
  Q_INVOKABLE void exportSelectedScenes();
  // The answers to the question asked when finished files lie at the destinations.
  Q_INVOKABLE void replaceExisting();
  Q_INVOKABLE void skipExisting();
  Q_INVOKABLE void cancelOverwrite();
  // The sheet's own dismissal.
  Q_INVOKABLE void dismissSheet();

 signals:
  void openChanged();
  void clipChanged();
  void posterChanged();
  void segmentImagesChanged();
  void selectionChanged();
  void expandedChanged();
  void activeIndexChanged();
  void currentTimeChanged();
  void sheetChanged();
  void overwriteChanged();
  void noticeChanged();
  void chooserChanged();

 private slots:
  void folderChosen(const QVariant& folders);
  void folderCancelled();

 private:
  void show(Clip clip);
  void loadPictures();
  void setActiveIndex(int index);
  void setNotice(const QString& notice, bool gone);
  void setSheet(std::optional<ExportSheetState> state);
  std::vector<SceneExportItem> selectedItems() const;
  void startExport(SceneExportService::Overwrite overwrite);
  void exportFinished(std::exception_ptr error, std::size_t count, std::filesystem::path folder);
  void checkStillThere();

  Dependencies deps_;
  SceneExportService service_;
  std::uint64_t generation_ = 0;  // bumped on every opening; older answers are dropped
  bool open_ = false;
  std::optional<Clip> clip_;
  VideoDetailModel detail_;
  QImage poster_;
  ThumbnailLoader thumbnails_;
  std::set<int> selected_;
  bool expanded_ = false;
  int activeIndex_ = -1;
  double currentTime_ = 0;
  std::optional<ExportSheetState> sheet_;
  QString notice_;
  bool clipGone_ = false;
  QPointer<QObject> chooser_;
  // --- The export waiting for the folder and the overwrite answer.
  bool awaitingFolder_ = false;
  std::vector<SceneExportItem> pendingItems_;
  std::filesystem::path pendingFolder_;
  std::size_t pendingFinished_ = 0;
};

}  // namespace vantorel::app
