/*
 * Carries an export request from a director message to clips written in a chosen folder. A request
 * gathers the ticked sections, parks them in pending_ and opens the chooser. The answer arrives
 * later through the chosen or cancelled slot, which takes or drops the parked request. A picked
 * folder leads to runSceneExport, whose callback sets the sheet's state and, on success, clears
 * the ticks. The conversation is reached through function members, so here the view model is
 * touched only by the lambdas that of() builds.
 */
#include "app/mainwindow/director_scene_export.h"

#include <QMetaObject>
#include <QVariant>

#include <exception>
#include <utility>

#include "app/chat/chat_page_rules.h"
#include "app/director/director_view_model.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {

namespace fs = std::filesystem;

DirectorSceneExport::Conversation DirectorSceneExport::of(DirectorViewModel& director, AppState& state,
                                                          fs::path previewsRoot) {
  // The lambdas can outlive the view model or the app state. A QPointer turns null when its object
  // is destroyed, so each lambda checks it and then answers empty or does nothing.
  QPointer<DirectorViewModel> vm(&director);
  QPointer<AppState> app(&state);
  Conversation c;
  c.selection = [vm](const Uuid& message) -> std::set<std::string> {
    return vm ? vm->conversation().sceneSelection(message) : std::set<std::string>{};
  };
  c.sections = [vm](const Uuid& message) -> std::optional<std::vector<catalogkit::SectionSearchResult>> {
    if (!vm) return std::nullopt;
    for (const SearchMessage& m : vm->conversation().searchMessages()) {
      if (m.id == message) return m.sections;
    }
    return std::nullopt;
  };
  c.clearSelection = [vm](const Uuid& message) {
    if (vm) vm->conversation().setSceneSelection(message, {});
  };
  // The root is turned into a QString once, when the conversation is built, and every later send
  // reuses it.
  c.send = [vm, app, root = QString::fromStdString(previewsRoot.string())](const QString& text) {
    if (vm && app) vm->send(text, app.data(), root);
  };
  return c;
}

DirectorSceneExport::DirectorSceneExport(SceneExportService& service, QObject* chooser, Conversation conversation,
                                         Dependencies dependencies, QObject* parent)
    : QObject(parent), service_(service), conversation_(std::move(conversation)),
      deps_(std::move(dependencies)) {
  // Members left unset get their defaults here, so the later code uses all three without checking
  // them.
  if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
  if (!deps_.startAccessing) deps_.startAccessing = [](const fs::path& folder) { return system::canReadFolder(folder); };
  if (!deps_.stopAccessing) deps_.stopAccessing = [](const fs::path&) {};
  setChooser(chooser);
}

void DirectorSceneExport::setChooser(QObject* chooser) {
  // Cuts every connection from the old chooser to this object, so a late answer from it cannot
  // take a request meant for the new one. It also keeps a repeated call with the same chooser from
  // connecting twice.
  if (chooser_) disconnect(chooser_, nullptr, this, nullptr);
  // Once disconnected, the old chooser can no longer answer. A request left parked would make
  // exportSelectedScenes return early and keep isChoosing() true.
  pending_.reset();
  chooser_ = chooser;
  if (chooser_) {
    // By name: the chooser is a QML object or a test's, with no common C++ class.
    connect(chooser_, SIGNAL(chosen(QVariant)), this, SLOT(chosen(QVariant)));
    connect(chooser_, SIGNAL(cancelled()), this, SLOT(cancelled()));
  }
}

DirectorSceneExport::~DirectorSceneExport() = default;

std::vector<SceneExportItem> DirectorSceneExport::exportItems(
    const std::vector<catalogkit::SectionSearchResult>& sections, const std::set<std::string>& selection) {
  std::vector<SceneExportItem> items;
  // Walking the sections, not the selection, gives the list order, since the set is sorted by key.
  // With sections b, a, c and selection {a, b} the result is b, a. A selected key without a
  // section is ignored.
  for (const auto& section : sections) {
    if (selection.count(section.key())) items.push_back({section.asset(), section.segment()});
  }
  return items;
}

// Each step that can fail falls back to the chosen path, so a bookmark that cannot be made,
// decoded or resolved does not stop the export.
fs::path DirectorSceneExport::bookmarkedFolder(const fs::path& chosen) {
  const auto bookmark = system::FolderBookmark::make(chosen);
  if (!bookmark) return chosen;
  const auto decoded = system::FolderBookmark::decode(bookmark->encode());
  if (!decoded) return chosen;
  const auto resolved = decoded->resolve();  // a stale answer is still the folder
  return resolved ? resolved->folder : chosen;
}

QString DirectorSceneExport::refineMessage(const QString& text) {
  // The app:: prefix is needed: inside the class the plain name finds this member first and hides
  // the free function.
  return QString::fromStdString(app::refineMessage(text.toStdString()));
}

void DirectorSceneExport::exportSelectedScenes(const QString& messageId) {
  // Text that is not a valid id is ignored. Otherwise the Uuid overload does the work.
  if (const auto id = Uuid::fromString(messageId.toStdString())) exportSelectedScenes(*id);
}

void DirectorSceneExport::exportSelectedScenes(const Uuid& message) {
  // The chooser here is not modal, so a second request may come while it is open.
  if (service_.isExporting() || pending_) return;
  const std::set<std::string> selection = conversation_.selection ? conversation_.selection(message)
                                                                  : std::set<std::string>{};
  const auto sections = conversation_.sections ? conversation_.sections(message) : std::nullopt;
  if (!sections) return;
  std::vector<SceneExportItem> items = exportItems(*sections, selection);
  // Nothing is parked without scenes to export and a chooser to answer, because only an answer or
  // a change of chooser clears pending_.
  if (items.empty() || !chooser_) return;

  // Parked before the chooser opens: an answer given during the open call would otherwise find no
  // request and be dropped.
  pending_ = Pending{message, std::move(items)};
  // The stored bookmark only gives the chooser its starting folder; the clips go to the folder
  // that is picked.
  const auto start =
      SceneExportService::resolveBookmark(deps_.defaults->dataValue(QString::fromLatin1(SceneExportService::kFolderBookmarkKey))
                                              .value_or(QByteArray()));
  QMetaObject::invokeMethod(chooser_, "open", Q_ARG(QVariant, QString::fromLatin1(kChooserPrompt)),
                            Q_ARG(QVariant, QString::fromLatin1(kChooserMessage)),
                            Q_ARG(QVariant, start ? QString::fromStdString(start->string()) : QString()));
}

void DirectorSceneExport::chosen(const QVariant& folders) {
  if (!pending_) return;  // another requester's answer
  Pending request = std::move(*pending_);
  // Cleared before the early return below, so an empty answer also ends the request and a new one
  // can start.
  pending_.reset();
  const QStringList list = folders.toStringList();
  if (list.isEmpty() || list.front().isEmpty()) return;
  // The folder is not remembered: the next export asks again.
  const fs::path folder = bookmarkedFolder(list.front().toStdString());
  // Read when the folder is chosen, not when the export was asked for, so settings changed while
  // the chooser was open apply.
  const ExportConfiguration configuration = ExportConfiguration::current(*deps_.defaults);
  // Taken before the items are moved: the order in which call arguments are evaluated is not
  // fixed, so size() inside the call could see an emptied vector.
  const auto count = static_cast<std::int64_t>(request.items.size());
  // Set before the service starts, so a callback that runs during the call still has the last word
  // on the sheet.
  setSheetState(ExportSheetState::exporting());
  runSceneExport(folder, std::move(request.items), configuration, count, request.message);
}

void DirectorSceneExport::cancelled() { pending_.reset(); }

void DirectorSceneExport::runSceneExport(fs::path folder, std::vector<SceneExportItem> items,
                                         ExportConfiguration configuration, std::int64_t count, Uuid message) {
  const bool accessing = deps_.startAccessing(folder);
  QPointer<DirectorSceneExport> self(this);
  service_.exportItems(
      std::move(items), folder, configuration, SceneExportService::Overwrite::replace,
      [self, folder, count, message, accessing, stop = deps_.stopAccessing](std::exception_ptr error) {
        if (self) {
          if (!error) {
            self->setSheetState(ExportSheetState::done(folder, count));
            if (self->conversation_.clearSelection) self->conversation_.clearSelection(message);
          } else {
            try {
              // Rethrowing is the way to learn an exception_ptr's type. The cancellation handler
              // comes first, so a cancelled export closes the sheet instead of showing a failure.
              std::rethrow_exception(error);
            } catch (const CancellationError&) {
              self->setSheetState(std::nullopt);
            } catch (const std::exception& e) {
              self->setSheetState(ExportSheetState::failed(e.what()));
            } catch (...) {
              self->setSheetState(ExportSheetState::failed("The export failed."));
            }
          }
        }
        // Outside the check on self, so access that was started is released even when this object
        // no longer exists.
        if (accessing) stop(folder);
      });
}

void DirectorSceneExport::refineBeatSheet(const QString& text) {
  if (conversation_.send) conversation_.send(refineMessage(text));
}

void DirectorSceneExport::dismissExportSheet() { setSheetState(std::nullopt); }

QString DirectorSceneExport::sheetStateIdentity() const {
  return sheetState_ ? QString::fromStdString(sheetState_->identity()) : QString();
}

void DirectorSceneExport::setSheetState(std::optional<ExportSheetState> state) {
  // Stored before the signal, so a listener reading the property gets the new state.
  sheetState_ = std::move(state);
  emit sheetStateChanged();
}

}  // namespace vantorel::app
