/*
 * Backs the settings page: it owns one binding per stored setting, keeps the catalog statistics
 * and drives the database reset. Slow disk work is submitted to the worker pool, and its results
 * return through the main executor, where the model's fields are changed. Those callbacks hold a
 * QPointer because the model can be destroyed while work is running, and generation counters
 * discard results or timers that a newer call has overtaken. A reset runs the supplied action,
 * then rewinds the signed-in user's sync cursors, and ends in finishReset.
 */
#include "app/settings/settings_view_model.h"

#include <QTimer>

#include <exception>

#include "app/account/auth_manager.h"
#include "app/settings/app_version.h"
#include "app/settings/sync_cursor_reset.h"
#include "app/settings/updater.h"
#include "app/shell/app_state.h"
#include "app/shell/qt_main_executor.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::app {

namespace {

using ValueType = SettingsBinding::ValueType;

// Rethrows to get at the exception's type: a std::exception gives its own message, anything else
// the general text.
QString describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("The database could not be reset.");
  }
}

}  // namespace

SettingsViewModel::SettingsViewModel(AppState& state, AuthManager* authManager, std::filesystem::path databaseURL,
                                     Actions actions, QObject* parent)
    : SettingsViewModel(state, authManager, std::move(databaseURL), std::move(actions), Dependencies{}, parent) {}

SettingsViewModel::SettingsViewModel(AppState& state, AuthManager* authManager, std::filesystem::path databaseURL,
                                     Actions actions, Dependencies dependencies, QObject* parent)
    : QObject(parent),
      state_(state),
      authManager_(authManager),
      databaseURL_(std::move(databaseURL)),
      actions_(std::move(actions)),
      deps_(std::move(dependencies)),
      updater_(deps_.updater) {
  // Filled before the first bind call, which dereferences deps_.defaults.
  if (!deps_.defaults) deps_.defaults = &UserDefaults::standard();
  if (!deps_.mainExecutor) deps_.mainExecutor = &QtMainExecutor::shared();
  if (!deps_.pool) deps_.pool = &WorkerPool::shared();
  if (!deps_.userId) {
    // An AuthManager that is gone reads as nobody signed in, which lets a reset finish without the
    // cursor step.
    deps_.userId = [auth = QPointer<AuthManager>(authManager)]() -> std::optional<QString> {
      return auth ? auth->userId() : std::nullopt;
    };
  }
  if (!deps_.after) {
    deps_.after = [](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
      QTimer::singleShot(delay, context, std::move(action));
    };
  }
  versionLine_ = deps_.versionLine ? *deps_.versionLine : applicationVersionLine();
  creatorProfile_ = new CreatorProfileModel(databaseURL_, *deps_.mainExecutor, *deps_.pool, this);

  frameIntervalSeconds_ = bind("settings.frameIntervalSeconds", ValueType::Double, 1.0);
  exportCodec_ = bind("settings.export.codec", ValueType::Text, QStringLiteral("h264"));
  exportBitrateKbps_ = bind("settings.export.bitrateKbps", ValueType::Double, 20000.0);
  exportResolution_ = bind("settings.export.resolution", ValueType::Text, QStringLiteral("original"));
  exportCustomMaxDimension_ = bind("settings.export.customMaxDimension", ValueType::Double, 1920.0);
  exportIncludeAudio_ = bind("settings.export.includeAudio", ValueType::Bool, true);
  sceneExportFolderBookmark_ = bind("settings.sceneExport.folderBookmark", ValueType::Bytes, QByteArray());
  excludedFolderNames_ = bind("settings.filters.excludedFolderNames", ValueType::Text,
                              QString::fromLatin1(kDefaultFolderNames));
  excludedFilePatterns_ = bind("settings.filters.excludedFilePatterns", ValueType::Text,
                               QString::fromLatin1(kDefaultFilePatterns));
  minFileSizeMB_ = bind("settings.filters.minFileSizeMB", ValueType::Double, 0.0);
  descriptionBackend_ = bind("settings.cloud.descriptionBackend", ValueType::Text, QStringLiteral("local"));
  embeddingBackend_ = bind("settings.cloud.embeddingBackend", ValueType::Text, QStringLiteral("local"));
  folderPlannerBackend_ = bind("settings.cloud.folderPlannerBackend", ValueType::Text, QStringLiteral("local"));
  searchBackend_ = bind("settings.cloud.searchBackend", ValueType::Text, QStringLiteral("local"));
  embeddingMode_ = bind("settings.cloud.embeddingMode", ValueType::Text, QStringLiteral("local"));

  // Live, not the value at construction: a run that starts while the confirmation is open
  // disables the reset at once.
  connect(&state_, &AppState::isScanningChanged, this, &SettingsViewModel::isBusyChanged);
  connect(&state_, &AppState::assetsChanged, this, &SettingsViewModel::refreshStats);
  // Counts only; the size on disk is first measured when refreshStats runs.
  stats_ = clipStats(state_.assets());
}

SettingsViewModel::~SettingsViewModel() = default;

SettingsBinding* SettingsViewModel::bind(const char* key, ValueType type, QVariant defaultValue) {
  return new SettingsBinding(QString::fromLatin1(key), type, std::move(defaultValue), *deps_.defaults, this);
}

QObject* SettingsViewModel::authManagerObject() const { return authManager_.data(); }

bool SettingsViewModel::isBusy() const { return state_.isScanning(); }

void SettingsViewModel::setShowConfirmation(bool show) {
  showConfirmation_ = show;
  emit resetStateChanged();
}

// An invalid QVariant stands for no error, and QML sees it as undefined.
QVariant SettingsViewModel::resetErrorValue() const { return resetError_ ? QVariant(*resetError_) : QVariant(); }

void SettingsViewModel::refreshStats() {
  DatabaseStats counted = clipStats(state_.assets());
  // The last known size is carried over, so the counts can be shown at once while the disk is
  // measured again.
  counted.databaseSize = stats_.databaseSize;
  stats_ = counted;
  emit statsChanged();

  // Two quick refreshes may finish in either order: with generations 1 and 2, only the result of 2
  // still matches and is shown.
  const std::uint64_t generation = ++statsGeneration_;
  QPointer<SettingsViewModel> self(this);
  // Captures a copy of the path and nothing of the model, as this runs on a pool thread.
  deps_.pool->submit([url = databaseURL_]() -> std::int64_t {
        try {
          return catalogBytesOnDisk(url);
        } catch (const std::exception&) {
          return 0;  // what cannot be read counts as nothing
        }
      })
      .onReady(*deps_.mainExecutor, [self, generation](Future<std::int64_t> bytes) {
        const std::int64_t total = bytes.get();
        if (!self || generation != self->statsGeneration_) return;
        self->stats_.databaseSize = databaseSizeText(total);
        emit self->statsChanged();
      });
}

bool SettingsViewModel::canCheckForUpdates() const { return updater_ && updater_->canCheckForUpdates(); }

void SettingsViewModel::checkForUpdates() {
  if (updater_) updater_->checkForUpdates();
}

void SettingsViewModel::backendChanged(const catalogkit::CatalogConfiguration& configuration) {
  if (actions_.onBackendChanged) actions_.onBackendChanged(configuration);
}

void SettingsViewModel::performReset() {
  // A second call during a reset is dropped, so this model does not start onReset again while one
  // is running.
  if (isResetting_) return;
  resetError_.reset();
  isResetting_ = true;
  showConfirmation_ = false;
  resetComplete_ = false;
  // Retires the notice timer of an earlier reset.
  ++resetGeneration_;
  emit resetStateChanged();

  Future<void> reset;
  try {
    // A missing action and one that throws before returning its future end alike, as a reset with
    // an error.
    if (!actions_.onReset) throw std::runtime_error("The database could not be reset.");
    reset = actions_.onReset();
  } catch (...) {
    finishReset(describe(std::current_exception()));
    return;
  }

  // The cursor rewind belongs to the reset, not to the page: it runs even when the page is gone
  // by the time the reset ends; only the flags need the model.
  QPointer<SettingsViewModel> self(this);
  MainExecutor* main = deps_.mainExecutor;
  WorkerPool* pool = deps_.pool;
  // The executors are captured as plain pointers, since deps_ may be gone with the model; they
  // must outlive the reset.
  std::move(reset).onReady(*main, [self, main, pool, userId = deps_.userId,
                                   folder = databaseURL_.parent_path()](Future<void> done) {
    try {
      done.get();
    } catch (...) {
      if (self) self->finishReset(describe(std::current_exception()));
      return;
    }
    // Asked once the reset is done, so the cursors rewound are those of the user signed in then;
    // with nobody signed in the reset counts as complete.
    const std::optional<QString> user = userId();
    if (!user) {
      if (self) self->finishReset(std::nullopt);
      return;
    }
    const std::string id = user->toLower().toStdString();
    // The pool task returns its failure as text, so nullopt means success; the reset itself has
    // already happened by then, hence the separate message below.
    pool->submit([folder, id]() -> std::optional<std::string> {
          try {
            return rewindSyncCursors(folder, id);
          } catch (const std::exception& e) {
            return std::string(e.what());
          }
        })
        .onReady(*main, [self](Future<std::optional<std::string>> rewound) {
          const std::optional<std::string> failure = rewound.get();
          if (!self) return;
          if (failure) {
            self->finishReset(QStringLiteral("The catalog was reset, but its sync state could not be reset: ") +
                              QString::fromStdString(*failure));
          } else {
            self->finishReset(std::nullopt);
          }
        });
  });
}

// Either outcome clears isResetting_, which lets performReset run again. An error stays until the
// next reset, while success shows for kCompleteNoticeTime.
void SettingsViewModel::finishReset(std::optional<QString> error) {
  isResetting_ = false;
  if (error) {
    resetError_ = std::move(error);
    emit resetStateChanged();
    return;
  }
  resetComplete_ = true;
  emit resetStateChanged();
  const std::uint64_t generation = resetGeneration_;
  deps_.after(kCompleteNoticeTime, this, [this, generation] {
    // If reset 1 succeeds and reset 2 starts before the notice time is over, the timer of 1 finds
    // generation 2 and leaves the newer state alone.
    if (generation != resetGeneration_) return;
    resetComplete_ = false;
    emit resetStateChanged();
  });
}

}  // namespace vantorel::app
