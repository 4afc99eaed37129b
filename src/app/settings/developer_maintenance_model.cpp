/*
 * Runs catalog maintenance as a small state machine over a fixed table of actions. An id moves
 * from pending_ to running_ when confirmed, and finish empties running_ and leaves a sentence and
 * a failure flag behind. The work itself is done by functions taken from the settings page, whose
 * futures answer through the Qt main executor. Errors thrown while starting an action and errors
 * carried by its future both end in finish, so the model becomes ready for another request either
 * way.
 */
#include "app/settings/developer_maintenance_model.h"

#include <QVariantMap>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "app/shell/qt_main_executor.h"

namespace vantorel::app {

namespace {

struct Entry {
  const char* id;
  const char* title;
  const char* detail;
  const char* confirm;
  const char* done;
};

// Each id is matched again by name in confirm, so a new row needs a branch there too, or it ends
// in the "not open" failure. A null done text marks the actions whose sentence is built from the
// returned clip count.
constexpr Entry kEntries[] = {
    {"resetScenes", "Reset scenes", "Clears every clip's scenes; the next scan finds them again.",
     "Clear the scenes of every clip?", "Scenes were reset."},
    {"regenerateScenes", "Regenerate scenes",
     "Clears every clip's scenes and embeddings and queues them, with missing descriptions, for the next scan.",
     "Clear and regenerate the scenes of every clip?", "Scenes will be regenerated on the next scan."},
    {"resetEmbeddings", "Reset embeddings", "Clears every clip's search embeddings; the next scan makes them again.",
     "Clear the search embeddings of every clip?", "Embeddings were reset."},
    {"resetAllDescriptions", "Reset all descriptions",
     "Clears every clip's description, scenes, folder suggestions and embeddings; the next scan describes them "
     "again.",
     "Clear every description in the catalog?", "All descriptions were reset."},
    {"reprocessUndescribed", "Reprocess undescribed clips",
     "Describes again the clips without a usable description.", "Reprocess the clips without a description?",
     nullptr},
    {"purgeUndescribed", "Purge undescribable clips",
     "Removes from the catalog the clips that could not be described automatically. The video files stay.",
     "Remove the undescribable clips from the catalog?", nullptr},
};

// Gives null for an unknown or empty id, which request and confirm use as their guard. The pointer
// leads into the constant table, so it stays valid after the id it was found by is cleared.
const Entry* entryOf(const QString& id) {
  for (const Entry& entry : kEntries) {
    if (id == QLatin1String(entry.id)) return &entry;
  }
  return nullptr;
}

QString clipCount(std::int64_t count) {
  return QString::number(count) + (count == 1 ? QStringLiteral(" clip") : QStringLiteral(" clips"));
}

// Must be given a non-null exception; the callers pass the one they are just handling. Rethrowing
// is the way to reach its text, and anything not derived from std::exception gets the general
// sentence.
QString describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("The maintenance could not be done.");
  }
}

}  // namespace

DeveloperMaintenanceModel::DeveloperMaintenanceModel(QObject* parent) : QObject(parent) {}

void DeveloperMaintenanceModel::setSettings(SettingsViewModel* settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  emit settingsChanged();
}

QVariantList DeveloperMaintenanceModel::actionList() {
  QVariantList list;
  for (const Entry& entry : kEntries) {
    list.append(QVariantMap{{QStringLiteral("id"), QString::fromLatin1(entry.id)},
                            {QStringLiteral("title"), QString::fromUtf8(entry.title)},
                            {QStringLiteral("detail"), QString::fromUtf8(entry.detail)},
                            {QStringLiteral("confirm"), QString::fromUtf8(entry.confirm)}});
  }
  return list;
}

// A second request before the confirmation replaces the first; during a run it is ignored.
void DeveloperMaintenanceModel::request(const QString& id) {
  if (!running_.isEmpty() || !entryOf(id)) return;
  pending_ = id;
  emit stateChanged();
}

// Drops only the question; an action already running goes on.
void DeveloperMaintenanceModel::cancel() {
  if (pending_.isEmpty()) return;
  pending_.clear();
  emit stateChanged();
}

void DeveloperMaintenanceModel::confirm() {
  const Entry* entry = entryOf(pending_);
  if (!entry || !running_.isEmpty()) return;
  // The state changes before the signal and before the action starts, so a nested confirm or
  // request finds running_ filled and returns. The previous outcome is cleared so that it is not
  // shown beside the new run.
  running_ = pending_;
  pending_.clear();
  message_.clear();
  failed_ = false;
  emit stateChanged();

  // The answer may arrive after this model is destroyed, so the callbacks hold a guarded pointer
  // and test it first.
  QPointer<DeveloperMaintenanceModel> self(this);
  MainExecutor& main = QtMainExecutor::shared();
  // Stands in when no settings page is set: its empty functions lead to the same "not open"
  // failure. It is a named local so that the reference below stays valid.
  const SettingsViewModel::Actions none;
  const SettingsViewModel::Actions& actions = settings_ ? settings_->actions() : none;
  const std::string_view id = entry->id;
  try {
    // These two are handled apart because their futures carry a clip count: a purge count of 0
    // reads "No clip needed removing.", 1 reads "Removed 1 clip."
    if (id == "reprocessUndescribed" || id == "purgeUndescribed") {
      const bool purge = id == "purgeUndescribed";
      const auto& action = purge ? actions.onPurgeUndescribed : actions.onReprocessUndescribed;
      if (!action) throw std::runtime_error("The catalog is not open.");
      action().onReady(main, [self, purge](Future<std::int64_t> done) {
        if (!self) return;
        try {
          // Rethrows the action's failure, which the catch below turns into the message.
          const std::int64_t count = done.get();
          if (purge) {
            self->finish(count == 0 ? QStringLiteral("No clip needed removing.")
                                    : QStringLiteral("Removed ") + clipCount(count) + QStringLiteral("."),
                         false);
          } else {
            self->finish(count == 0 ? QStringLiteral("Every clip has a description.")
                                    : QStringLiteral("Reprocessing ") + clipCount(count) + QStringLiteral("."),
                         false);
          }
        } catch (...) {
          self->finish(describe(std::current_exception()), true);
        }
      });
      return;
    }
    const std::function<Future<void>()>* action = nullptr;
    if (id == "resetScenes") action = &actions.onResetScenes;
    if (id == "regenerateScenes") action = &actions.onRegenerateScenes;
    if (id == "resetEmbeddings") action = &actions.onResetEmbeddings;
    if (id == "resetAllDescriptions") action = &actions.onResetAllDescriptions;
    if (!action || !*action) throw std::runtime_error("The catalog is not open.");
    (*action)().onReady(main, [self, done = QString::fromUtf8(entry->done)](Future<void> outcome) {
      if (!self) return;
      try {
        outcome.get();
        self->finish(done, false);
      } catch (...) {
        self->finish(describe(std::current_exception()), true);
      }
    });
  } catch (...) {
    // Reached when the action is absent or throws before giving a future; without this running_
    // would stay filled and block further requests.
    finish(describe(std::current_exception()), true);
  }
}

void DeveloperMaintenanceModel::finish(QString message, bool failed) {
  running_.clear();
  message_ = std::move(message);
  failed_ = failed;
  emit stateChanged();
}

}  // namespace vantorel::app
