// The scanner page: the top bar's folder chooser, the idle column's model choice, folder card
// and incomplete-processing banner, the progress view's arguments and the run controls.
#include <QImage>
#include <QMetaObject>
#include <QVariant>

#include <algorithm>
#include <set>

#include "app/mainwindow/content_view.h"
#include "app/settings/model_tiers.h"
#include "app/shell/app_state.h"
#include "catalogkit/pipeline/processing_control.h"

namespace vantorel::app {

namespace fs = std::filesystem;

// Hands a chooser's answer, by its signals' names, to the window.
class ChooserRelay final : public QObject {
  Q_OBJECT

 public:
  // Both callbacks have to be set before either signal can arrive, since the slots call them
  // unchecked and an empty std::function throws.
  std::function<void(const QVariant&)> chosen;
  std::function<void()> cancelled;

 public slots:
  void onChosen(const QVariant& folders) { chosen(folders); }
  void onCancelled() { cancelled(); }
};

void ContentView::wireScanner() {
  AppState* s = environment_.state;
  const auto changed = [this] { emit scannerChanged(); };
  // The braced list compiles only while all its signals share one pointer-to-member type, so a
  // signal with other parameters needs its own connect. Having this view as the receiver ends the
  // connections when it is destroyed.
  for (auto signal : {&AppState::isScanningChanged, &AppState::scanProgressChanged, &AppState::totalToScanChanged,
                      &AppState::completedCountChanged, &AppState::assetsChanged,
                      &AppState::pendingRecoveryCountChanged, &AppState::scanStatusChanged,
                      &AppState::currentProcessingFileChanged, &AppState::lastKnownProcessingFileChanged,
                      &AppState::currentClipImagesChanged}) {
    connect(s, signal, this, changed);
  }
}

// --- Progress view

ContentView::ScanPhase ContentView::scanPhaseFor(double progress) {
  // Thresholds are tested from the top down, each one inclusive: 0.7 is organizing, 0.69 falls
  // through to analyzing, and anything below 0.3, negative values included, is finding.
  if (progress >= 1.0) return ScanPhase::complete;
  if (progress >= 0.7) return ScanPhase::organizing;
  if (progress >= 0.3) return ScanPhase::analyzing;
  return ScanPhase::finding;
}

ContentView::ScanPhase ContentView::currentScanPhase() const { return scanPhaseFor(state().scanProgress()); }

QString ContentView::scanPhaseText() const {
  switch (currentScanPhase()) {
    case ScanPhase::finding: return QStringLiteral("finding");
    case ScanPhase::analyzing: return QStringLiteral("analyzing");
    case ScanPhase::organizing: return QStringLiteral("organizing");
    case ScanPhase::complete: return QStringLiteral("complete");
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return QStringLiteral("finding");
}

ContentView::ScanStatistics ContentView::scanStatistics() const {
  const AppState& s = state();
  const auto& assets = s.assets();
  ScanStatistics stats;
  const auto clips = static_cast<std::int64_t>(assets.size());
  // During a run the figures come from the run's counters, otherwise from the catalogue. The
  // completed count is capped at the total, so 6 completed of 5 shows 5 analyzed.
  if (s.isScanning()) {
    stats.videosFound = s.totalToScan();
    stats.analyzed = std::min(stats.videosFound, s.completedCount());
  } else {
    stats.videosFound = clips;
    stats.analyzed = clips;
  }
  // The set keeps one entry per distinct category, so three clips in two categories count as 2. It
  // is built from the catalogue in both cases, even while the other two figures come from the run.
  std::set<catalogkit::VideoAsset::Category> categories;
  for (const auto& clip : assets) categories.insert(clip.category);
  stats.categories = static_cast<std::int64_t>(categories.size());
  return stats;
}

// A held task keeps the progress view up even when the scanning flag is not set.
bool ContentView::showsScanningView() const { return state().isScanning() || processingTask_ != nullptr; }

double ContentView::scanProgressPercent() const {
  // Clamped before scaling: 0.35 gives 35, while 1.2 gives 100 and -0.1 gives 0.
  return std::max(0.0, std::min(1.0, state().scanProgress())) * 100.0;
}

QString ContentView::scanningFile() const {
  const AppState& s = state();
  // The last known file stands in while no file is current, so the label does not go blank between
  // files; with neither, the text is empty.
  if (s.currentProcessingFile()) return *s.currentProcessingFile();
  return s.lastKnownProcessingFile().value_or(QString());
}

QVariantList ContentView::scanThumbnails() const {
  QVariantList list;
  for (const QImage& image : state().currentClipImages()) list.append(QVariant::fromValue(image));
  return list;
}

// --- Run controls

void ContentView::togglePause() {
  if (isPaused_) {
    resumeProcessing();
  } else {
    pauseProcessing();
  }
}

void ContentView::pauseProcessing() {
  // Without a running scan and a control the flag stays as it is, so isPaused_ changes here only
  // together with a call that reaches the control.
  if (!state().isScanning() || !processingControl_) return;
  isPaused_ = true;
  processingControl_->pause();
  state().setScanStatus(QStringLiteral("Paused"));
  emit scannerChanged();
}

void ContentView::resumeProcessing() {
  if (!state().isScanning() || !processingControl_) return;
  isPaused_ = false;
  processingControl_->resume();
  emit scannerChanged();
}

void ContentView::cancelProcessing() {
  AppState& s = state();
  if (!s.isScanning()) return;
  // The control and the task are both told to stop before the resets below give up this view's
  // pointers to them.
  if (processingControl_) processingControl_->cancel();
  if (processingTask_) processingTask_->cancel();
  s.setScanStatus(QStringLiteral("Cancelled"));
  s.setIsScanning(false);
  s.setScanProgress(0);
  s.setTotalToScan(0);
  s.setCompletedCount(0);
  isPaused_ = false;
  // Dropping the task lets showsScanningView turn false and opens the guards in startScanFromCard
  // and resumeIncompleteProcessing, which refuse while a task is held.
  processingTask_.reset();
  processingControl_.reset();
  s.setCurrentProcessingFile(std::nullopt);
  s.setProcessingStatus(std::nullopt);
  // Not awaited: the stopped run's own ending waits for the queue, and so does the next start.
  post([runs = environment_.runs] { (void)runs->cancelQueueRun(); });
  s.setIsRecovering(false);
  // The pause flag, task and control are plain members that no AppState signal announces, so this
  // last emit is what reports their final values.
  emit scannerChanged();
}

// --- Top bar and folder chooser

void ContentView::analyzeFolder() {
  setSelectedFolder(std::nullopt);
  state().setCurrentView(ViewType::scanner);
  chooseSourceFolder();
}

void ContentView::setFolderChooser(QObject* chooser) {
  // Setting the same chooser again keeps a pending answer alive. A different one, or null,
  // destroys the relay first, so a late answer from the old chooser reaches nothing.
  if (folderChooser_ == chooser) return;
  chooserRelay_.reset();
  folderChooser_ = chooser;
  emit scannerChanged();
}

void ContentView::chooseSourceFolder() {
  if (!folderChooser_) return;
  // One answer per opening: a relay of an earlier opening that never answered goes first.
  auto relay = std::make_unique<ChooserRelay>();
  relay->chosen = [this](const QVariant& folders) {
    const QVariantList list = folders.toList();
    std::optional<fs::path> url;
    // Only the first folder counts: "/a" and "/b" give "/a". An empty list or an empty first entry
    // is handled as a cancel.
    if (!list.isEmpty() && !list.front().toString().isEmpty()) url = fs::path(list.front().toString().toStdString());
    answerFolderChoice(url ? PanelResponse::ok : PanelResponse::cancel, url);
  };
  relay->cancelled = [this] { answerFolderChoice(PanelResponse::cancel, std::nullopt); };
  // The signals are QML's or a test double's, so they are reached by name.
  const bool wired = connect(folderChooser_, SIGNAL(chosen(QVariant)), relay.get(), SLOT(onChosen(QVariant))) &&
                     connect(folderChooser_, SIGNAL(cancelled()), relay.get(), SLOT(onCancelled()));
  // If either signal is missing, the local relay is destroyed on return, taking any connection
  // already made with it, and the chooser is not opened.
  if (!wired) return;
  // Stored before opening, because a chooser may answer from inside its open call and
  // answerFolderChoice takes the relay from this member.
  chooserRelay_ = std::move(relay);
  QMetaObject::invokeMethod(folderChooser_, "open");
}

void ContentView::answerFolderChoice(PanelResponse response, const std::optional<fs::path>& url) {
  // The relay is inside its own slot: it is let go on a later turn.
  if (QObject* relay = chooserRelay_.release()) relay->deleteLater();
  // The member is already empty here, so a handler that opens the chooser again can store a new
  // relay without destroying the one whose slot is still running.
  handleFolderChoice(response, url);
  emit scannerChanged();
}

void ContentView::setSelectedFolderPathText(const QString& text) {
  selectedFolderPath_ = text;
  // Empty text means no folder rather than an empty path, which is what startScanFromCard tests
  // for.
  if (text.isEmpty()) {
    selectedFolder_.reset();
  } else {
    selectedFolder_ = fs::path(text.toStdString());
  }
  emit scannerChanged();
}

// --- Idle column

void ContentView::startScanFromCard() {
  if (processingTask_) return;
  if (!selectedFolder_) return startScan();
  // The folder is copied into the posted call, so a later change of the selection does not alter
  // this one.
  post([this, folder = *selectedFolder_] { prepareScan(folder); });
}

ModelChoice ContentView::currentModelChoice() const { return processingModelChoice(*environment_.defaults); }

void ContentView::applyModelChoice(const ModelChoice& choice) {
  applyProcessingModelChoice(*environment_.defaults, choice);
  emit settingsChanged();
}

void ContentView::applyModelChoiceText(const QString& code) {
  // A code that fromCode does not recognise leaves the settings untouched and emits nothing.
  if (const auto choice = ModelChoice::fromCode(code)) applyModelChoice(*choice);
}

void ContentView::migrateModelTiers() {
  // The qualified name is needed: unqualified, it would find this member function, which takes no
  // arguments.
  if (vantorel::app::migrateModelTiers(*environment_.defaults)) emit settingsChanged();
}

bool ContentView::showsCloudNote() const { return currentModelChoice().isCloud(); }

QString ContentView::idleStatus() const {
  const QString status = state().scanStatus();
  // "Idle" is treated like no status; other texts, such as "Cancelled" after cancelProcessing, are
  // shown as they are.
  if (status.isEmpty() || status == QLatin1String("Idle")) return {};
  return status;
}

// --- Incomplete-processing banner

bool ContentView::showsIncompleteBanner() const {
  return state().pendingRecoveryCount() > 0 && !state().isScanning();
}

QString ContentView::incompleteBannerText(std::int64_t count) {
  // The second arg call fills the plural ending: 3 gives "3 clips have incomplete AI processing".
  return QStringLiteral("%1 clip%2 have incomplete AI processing")
      .arg(count)
      .arg(count == 1 ? QString() : QStringLiteral("s"));
}

QString ContentView::incompleteBannerText() const { return incompleteBannerText(state().pendingRecoveryCount()); }

void ContentView::resumeIncompleteProcessing() {
  if (processingTask_) return;
  // Shared between this view, which pauses and cancels through it, and the run, which receives it
  // in startResume.
  auto control = std::make_shared<catalogkit::ProcessingControl>();
  processingControl_ = control;
  isPaused_ = false;
  AppState& s = state();
  s.setScanProgress(0);
  s.setScanStatus(QStringLiteral("Resuming AI processing..."));
  s.setCurrentProcessingFile(std::nullopt);
  s.setProcessingStatus(std::nullopt);
  s.setIsRecovering(true);
  // A zero count takes the banner down. It and the other resets come before startResume, so they
  // cannot overwrite what the resumed run reports.
  s.setPendingRecoveryCount(0);
  s.setFailedTasks({});
  s.setWarningMessage(std::nullopt);
  startResume(std::move(control));
  emit scannerChanged();
}

void ContentView::dismissIncompleteProcessing() { state().setPendingRecoveryCount(0); }

}  // namespace vantorel::app

#include "content_view_scanner.moc"
