#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/export/export_configuration.h"
#include "app/export/scene_export_service.h"
#include "catalogkit/search/section_search_result.h"
#include "platform/foundation/uuid.h"

namespace vantorel::app {

class AppState;
class DirectorViewModel;
class UserDefaults;

// The two actions a director message hands the main window: exporting the scenes ticked in its
// results into a folder the person picks, with the progress sheet's state, and asking the
// director to rework a beat sheet. GUI thread only; the cuts run in the export service.
class DirectorSceneExport final : public QObject {
  Q_OBJECT
  // The sheet's state identity ("exporting", "done", "failed_<message>"); empty: no sheet.
  Q_PROPERTY(QString sheetState READ sheetStateIdentity NOTIFY sheetStateChanged)

 public:
  static constexpr const char* kChooserPrompt = "Export Here";
  static constexpr const char* kChooserMessage = "Choose a folder for the exported scene clips";

  // What the export reads and writes of the director's conversation.
  struct Conversation {
    // The message's selected section keys; empty when it has none.
    std::function<std::set<std::string>(const Uuid& message)> selection;
    // The sections of the first message with that id; none without such a message or sections.
    std::function<std::optional<std::vector<catalogkit::SectionSearchResult>>(const Uuid& message)> sections;
    // Leaves the message's selection as an empty entry.
    std::function<void(const Uuid& message)> clearSelection;
    // The director's send of a chat message.
    std::function<void(const QString& text)> send;
  };
  // The conversation of a director view model, its messages sent with the app state and the
  // previews root.
  static Conversation of(DirectorViewModel& director, AppState& state, std::filesystem::path previewsRoot);

  struct Dependencies {
    UserDefaults* defaults = nullptr;  // default: UserDefaults::standard()
    // Access to the chosen folder for the export's length; false when it cannot be started (the
    // export goes ahead, and no stop follows). Default: whether the folder can be read.
    std::function<bool(const std::filesystem::path&)> startAccessing;
    std::function<void(const std::filesystem::path&)> stopAccessing;  // default: nothing
  };

  // `chooser` is the window's folder chooser: open(prompt, message, startFolder), then chosen
  // (a list of paths) or cancelled.
  DirectorSceneExport(SceneExportService& service, QObject* chooser, Conversation conversation,
                      Dependencies dependencies, QObject* parent = nullptr);
  ~DirectorSceneExport() override;

  // The scenes of `sections` whose keys are in `selection`, in the sections' order.
  static std::vector<SceneExportItem> exportItems(const std::vector<catalogkit::SectionSearchResult>& sections,
                                                  const std::set<std::string>& selection);
  // The folder an export writes to: the chosen one through its bookmark and back, else itself.
  static std::filesystem::path bookmarkedFolder(const std::filesystem::path& chosen);
  // The chat's refine text for the notes as given: the page and the window send the same words.
  static QString refineMessage(const QString& text);

  // The page's chooser, when the page makes its own (a request waiting for the old one ends).
  Q_INVOKABLE void setChooser(QObject* chooser);

  // Ignored while an export runs or the chooser is open for one.
  void exportSelectedScenes(const Uuid& message);
  Q_INVOKABLE void exportSelectedScenes(const QString& messageId);
  Q_INVOKABLE void refineBeatSheet(const QString& text);
  Q_INVOKABLE void dismissExportSheet();
  // The export of `items` into `folder` and the sheet's state it ends in; on success the
  // message's selection is cleared.
  void runSceneExport(std::filesystem::path folder, std::vector<SceneExportItem> items,
                      ExportConfiguration configuration, std::int64_t count, Uuid message);

  const std::optional<ExportSheetState>& exportSheetState() const { return sheetState_; }
  QString sheetStateIdentity() const;
  bool isChoosing() const { return pending_.has_value(); }

 signals:
  void sheetStateChanged();

 private slots:
  void chosen(const QVariant& folders);
  void cancelled();

 private:
  void setSheetState(std::optional<ExportSheetState> state);

  SceneExportService& service_;
  QPointer<QObject> chooser_;
  Conversation conversation_;
  Dependencies deps_;
  std::optional<ExportSheetState> sheetState_;
  struct Pending {
    Uuid message;
    std::vector<SceneExportItem> items;
  };
  // The request waiting for the chooser's answer.
  std::optional<Pending> pending_;
};

}  // namespace vantorel::app
