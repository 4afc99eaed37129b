#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/chat/beat_export_controller.h"
#include "app/chat/beat_sheet.h"

namespace vantorel {
class WorkerPool;
}

namespace vantorel::app {

class ChatFolderChooser;
class DirectorThumbnailStore;

// The message's clip and scene selection, held by its owner (the director view model keeps one
// pair per message); the beat sheet and the row only read and write it through here.
struct ChatSelectionBinding {
  std::function<std::set<Uuid>()> clips;
  std::function<void(std::set<Uuid>)> setClips;
  std::function<std::set<std::string>()> scenes;
  std::function<void(std::set<std::string>)> setScenes;

  // Over two sets the caller keeps alive (tests, previews).
  static ChatSelectionBinding over(std::set<Uuid>& clips, std::set<std::string>& scenes);
};

// A beat-sheet reply: its prose, its beats matched to the catalog's clips and scenes (one row
// each), the questions, the selection buttons, the drag chip, the export and refine buttons and
// the two sheets. Derived values are computed from the reply, the selection and the files on
// each read; the view state is the concept-beat keys, the refine popover and the placeholder
// master. GUI thread only; placeholder masters and fallback thumbnails are made on the pool.
class BeatSheetModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QString cleanText READ cleanText CONSTANT)
  Q_PROPERTY(bool hasBeats READ hasBeats CONSTANT)
  Q_PROPERTY(QStringList questionLines READ questionLines CONSTANT)
  Q_PROPERTY(QObject* service READ serviceObject CONSTANT)
  Q_PROPERTY(QList<QUrl> dragFiles READ dragFileUrls NOTIFY stateChanged)
  Q_PROPERTY(QUrl dragFolder READ dragFolder NOTIFY stateChanged)
  Q_PROPERTY(bool chipBlocked READ chipBlocked NOTIFY stateChanged)
  Q_PROPERTY(QString chipText READ chipText NOTIFY stateChanged)
  Q_PROPERTY(QString chipHelp READ chipHelp NOTIFY stateChanged)
  Q_PROPERTY(bool selectAllEnabled READ selectAllEnabled NOTIFY stateChanged)
  Q_PROPERTY(bool uncheckAllEnabled READ uncheckAllEnabled NOTIFY stateChanged)
  Q_PROPERTY(QString exportSymbol READ exportSymbol NOTIFY stateChanged)
  Q_PROPERTY(QString exportText READ exportText NOTIFY stateChanged)
  Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY stateChanged)
  Q_PROPERTY(double exportOpacity READ exportOpacity NOTIFY stateChanged)
  Q_PROPERTY(QString exportHelp READ exportHelp NOTIFY stateChanged)
  Q_PROPERTY(QString durationLine READ durationLine NOTIFY stateChanged)
  Q_PROPERTY(bool showRefinePopover READ showRefinePopover WRITE setShowRefinePopover NOTIFY refineChanged)
  Q_PROPERTY(QString refineText READ refineText WRITE setRefineText NOTIFY refineChanged)
  Q_PROPERTY(QString sheetState READ sheetState NOTIFY sheetStateChanged)
  Q_PROPERTY(QString sheetOutputDir READ sheetOutputDir NOTIFY sheetStateChanged)
  Q_PROPERTY(int sheetCount READ sheetCount NOTIFY sheetStateChanged)
  Q_PROPERTY(bool showUncutSheet READ showUncutSheet NOTIFY uncutSheetChanged)
  Q_PROPERTY(int uncutSheetCount READ uncutSheetCount NOTIFY uncutSheetChanged)
  Q_PROPERTY(bool uncutSheetOffersUnselect READ uncutSheetOffersUnselect NOTIFY uncutSheetChanged)

 public:
  using Section = catalogkit::SectionSearchResult;
  enum Role {
    NumberTextRole = Qt::UserRole + 1,
    BeatNameRole,
    BeatDescRole,
    VoiceoverRole,
    TimeRangeBadgeRole,  // the beat's own range, shown on line 1 without clip or scene
    BadgeRole,           // "CLIP", "SCENE", "MISSING" or empty
    FileStemRole,        // for MISSING: the reference that resolved to nothing
    TimeTextRole,
    ScoreShownRole,
    ScoreTextRole,
    ScoreBarRole,
    SelectedRole,
    ExportingRole,
    CutRole,
    HasSceneRole,
    OverlayRole,
    TapTogglesRole,
    ThumbnailRole,
    CopyLabelRole,
  };

  struct Inputs {
    std::string text;
    std::vector<catalogkit::VideoAsset> assets;
    std::vector<Section> sections;
    std::vector<catalogkit::BeatRef> beatRefs;
    std::filesystem::path previewsRoot;
  };
  struct Services {
    UserDefaults* defaults = nullptr;
    FolderDialog* dialog = nullptr;
    ExportMessageReporting* reporter = nullptr;  // may be null
    std::filesystem::path defaultRoot;           // the app's own export folder lives under it
    std::filesystem::path placeholderFolder;     // where the black masters are written
    DirectorThumbnailStore* store = nullptr;     // may be null
    WorkerPool* pool = nullptr;                  // default: WorkerPool::shared()
    // The page's chooser, asked by the export button when no folder is stored; null: `dialog`.
    ChatFolderChooser* chooser = nullptr;
    // Where a clip whose original is away is cut from: its proxy's local copy (none: the
    // catalog's reference, and no copy).
    SceneExportService::ProxyRefReader readProxyRef{};
    SceneExportService::VerifiedFileResolver resolveVerified{};
  };

  BeatSheetModel(Inputs inputs, ChatSelectionBinding selection, Services services, QObject* parent = nullptr);
  ~BeatSheetModel() override;

  BeatExportController& exports() { return *exports_; }
  void setCutter(SceneExportService::Cutter cutter) { exports_->setCutter(std::move(cutter)); }
  const std::vector<ParsedBeat>& beats() const { return beats_; }
  const BeatSheetMatcher& matcher() const { return matcher_; }

  // --- Derived values.
  std::vector<std::filesystem::path> dragFiles() const;
  std::vector<ParsedBeat> uncutBeats() const;
  std::size_t selectedSceneCount() const;
  double selectedScenesDuration() const;
  bool allSelected() const;
  bool noneSelected() const;
  bool folderAvailable() const;
  const std::set<std::string>& selectedConceptBeatKeys() const { return conceptKeys_; }
  const std::optional<std::filesystem::path>& placeholderMasterURL() const { return placeholderMaster_; }

  QString cleanText() const { return QString::fromStdString(cleanText_); }
  bool hasBeats() const { return !beats_.empty(); }
  QStringList questionLines() const;
  QObject* serviceObject() { return &exports_->dragExportService(); }
  QList<QUrl> dragFileUrls() const;
  QUrl dragFolder() const;
  bool chipBlocked() const { return !uncutBeats().empty(); }
  QString chipText() const;
  QString chipHelp() const;
  bool selectAllEnabled() const { return !allSelected(); }
  bool uncheckAllEnabled() const { return !noneSelected(); }
  QString exportSymbol() const;
  QString exportText() const;
  bool exportEnabled() const;
  double exportOpacity() const;
  QString exportHelp() const;
  QString durationLine() const;
  bool showRefinePopover() const { return showRefinePopover_; }
  void setShowRefinePopover(bool show);
  QString refineText() const { return refineText_; }
  void setRefineText(const QString& text);
  QString sheetState() const { return exports_->sheetStateIdentity(); }
  QString sheetOutputDir() const;
  int sheetCount() const;
  bool showUncutSheet() const { return exports_->showUncutDragAlert(); }
  int uncutSheetCount() const { return static_cast<int>(exports_->uncutAlertBeats().size()); }
  bool uncutSheetOffersUnselect() const { return exports_->uncutAlertFromSelection(); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // --- Operations.
  Q_INVOKABLE void toggle(int row);
  // A click on the row itself: toggles unless the row's drag overlay takes the click.
  Q_INVOKABLE void rowClicked(int row);
  Q_INVOKABLE void tap(int row);
  // The one file a drag of the row carries; empty when refused (the uncut sheet then opens).
  Q_INVOKABLE QUrl rowDragFile(int row);
  Q_INVOKABLE void blockedDragAttempt(int row);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void uncheckAll();
  Q_INVOKABLE void chipClicked();
  // Before a drag of the selection starts: a file at every selected scene's place, and its cut.
  Q_INVOKABLE void prepareDragFiles();
  Q_INVOKABLE void dropped();
  // A folder first (the page's chooser when none is stored), then the selected scenes' cuts.
  Q_INVOKABLE void exportScenes();
  Q_INVOKABLE void cutUncutScenes();
  Q_INVOKABLE void unselectUncutScenes();
  Q_INVOKABLE void dismissUncutSheet() { exports_->setShowUncutDragAlert(false); }
  Q_INVOKABLE void dismissSheet() { exports_->setSheetState(std::nullopt); }
  Q_INVOKABLE void openRefine() { setShowRefinePopover(true); }
  Q_INVOKABLE void cancelRefine();
  Q_INVOKABLE void submitRefine();
  // Runs again when the codec changes; the earlier answer is dropped.
  void preparePlaceholderMaster();
  // A fresh look at the files and the selection (the row's owner calls it when either changed).
  Q_INVOKABLE void refresh();

 signals:
  void stateChanged();
  void refineChanged();
  void sheetStateChanged();
  void uncutSheetChanged();
  void videoTapped(const QString& clipID, double seconds);
  void refineRequested(const QString& notes);
  void placeholderMasterChanged();

 private:
  struct RowMedia {
    const catalogkit::VideoAsset* clip = nullptr;
    const Section* scene = nullptr;
  };
  RowMedia media(int row) const;
  bool rowSelected(int row) const;
  void report(const std::string& message) const;
  void requestFallbackThumb(int row);

  Inputs inputs_;
  ChatSelectionBinding selection_;
  Services services_;
  BeatSheetMatcher matcher_;
  std::vector<ParsedBeat> beats_;
  std::string cleanText_;
  std::unique_ptr<BeatExportController> exports_;
  std::set<std::string> conceptKeys_;
  bool showRefinePopover_ = false;
  QString refineText_;
  std::optional<std::filesystem::path> placeholderMaster_;
  std::uint64_t placeholderGeneration_ = 0;
  std::map<int, QImage> fallbackThumbs_;
  std::set<int> fallbackRequested_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantorel::app
