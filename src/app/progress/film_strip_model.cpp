/*
 * Drives the film strip: which thumbnail each cell shows, how far the strip has slid, which slots
 * are veiled, the info text and the picture sent to the projection screen. Setters store a value,
 * announce it and, only while on screen, bring timers, estimator and preview into line; most end
 * in touch, which tells the drawing to refresh. followView turns the view's visibility into appear
 * and disappear, which start and stop all that work. Three timers run it: the slide, the
 * one-second clock for the estimate, and the short pause when the thumbnails are replaced.
 */
#include "app/progress/film_strip_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantorel::app {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kSlideInterval{300};
constexpr milliseconds kTickInterval{1000};
constexpr milliseconds kRerollDelay{280};
constexpr double kSlideStep = 0.125;

// Both ends are excluded, and NaN counts as not in progress.
bool inProgress(double progress) { return progress > 0 && progress < 100; }

// The last component of a file path, as a path reads it: trailing separators are not a
// component, and the root alone is "/".
QString lastPathComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  if (trimmed == QLatin1String("/")) return trimmed;
  // With no separator lastIndexOf gives -1, so mid(0) returns the whole name; "/a/b//" gives "b".
  return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

// The window holds n frames with a gap of 1 between neighbours, and the thumbnail row two frames
// more. Taking n as 5 and a width of 104, a frame is 20, the pitch 21, the row 146 and the offset
// 10.5.
FilmStripGeometry FilmStripGeometry::forWidth(double windowWidth) {
  const double n = kFrameCount;
  const double frame = (windowWidth - (n - 1)) / n;
  const double pitch = frame + 1;
  return {frame, pitch, frame * (n + 2) + (n + 1), pitch / 2};
}

double FilmStripGeometry::bracketArm(double width, double height) {
  // Three tenths of the shorter side, capped at 10: a 20 by 50 frame gets arms of 6.
  return std::min(std::min(width, height) * 0.3, 10.0);
}

FilmStripModel::FilmStripModel(QObject* parent) : FilmStripModel(ProgressServices::current(), parent) {}

FilmStripModel::FilmStripModel(ProgressServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      now_(services_.tickerClock()),
      estimator_(services_.wallClock) {}

FilmStripModel::~FilmStripModel() {
  QObject::disconnect(viewVisible_);
  QObject::disconnect(viewDestroyed_);
  // The view's bindings may already be gone: only the timers and the owner's preview are
  // touched here, and nothing of this object is announced.
  slideTimer_.reset();
  timeTicker_.reset();
  rerollStep_.reset();
  // Off screen, disappear has already emptied the preview, so there is nothing left to clear.
  if (onScreen_) writePreview({});
}

// --- Inputs and their change handlers.

void FilmStripModel::setProgress(double progress) {
  // NaN never equals itself; without the second test, setting NaN repeatedly would announce a
  // change each time.
  if (progress == progress_ || (std::isnan(progress) && std::isnan(progress_))) return;
  progress_ = progress;
  emit progressChanged();
  if (onScreen_) refreshAll();
  touch();
}

void FilmStripModel::setTotalItems(int total) {
  if (total == totalItems_) return;
  totalItems_ = total;
  emit totalItemsChanged();
  if (onScreen_) {
    updateProgressTracking();
    sampleItemRate();
    // Runs after the tracking update, which may have dropped the ticker, so that a job still in
    // progress gets it back.
    startTimeTicker();
  }
  touch();
}

void FilmStripModel::setProcessedItems(int processed) {
  if (processed == processedItems_) return;
  processedItems_ = processed;
  emit processedItemsChanged();
  if (onScreen_) {
    updateProgressTracking();
    sampleItemRate();
    startTimeTicker();
  }
  touch();
}

void FilmStripModel::setCurrentFile(const QString& file) {
  // QString compares null and empty as equal, so the null test is what lets a change between the
  // two through.
  if (file == currentFile_ && file.isNull() == currentFile_.isNull()) return;
  currentFile_ = file;
  emit currentFileChanged();
  if (onScreen_) {
    updateSlideTimer();
    updateProjectedPreview();
  }
  touch();
}

void FilmStripModel::setStageLabel(const QString& label) {
  if (label == stageLabel_ && label.isNull() == stageLabel_.isNull()) return;
  stageLabel_ = label;
  emit stageLabelChanged();
  if (onScreen_) {
    updateSlideTimer();
    updateProjectedPreview();
  }
  touch();
}

QVariantList FilmStripModel::thumbnails() const {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(thumbnails_.size()));
  for (const QImage& image : thumbnails_) list.append(QVariant::fromValue(image));
  return list;
}

void FilmStripModel::setThumbnails(const QVariantList& images) {
  std::vector<QImage> list;
  list.reserve(static_cast<std::size_t>(images.size()));
  for (const QVariant& value : images) {
    // Values that are no image are dropped, so later images move up in the list.
    if (value.canConvert<QImage>()) list.push_back(value.value<QImage>());
  }
  setThumbnailImages(std::move(list));
}

std::vector<qint64> FilmStripModel::thumbnailIdentities() const {
  std::vector<qint64> keys;
  keys.reserve(thumbnails_.size());
  for (const QImage& image : thumbnails_) keys.push_back(image.cacheKey());
  return keys;
}

void FilmStripModel::setThumbnailImages(std::vector<QImage> images) {
  const std::vector<qint64> before = thumbnailIdentities();
  thumbnails_ = std::move(images);
  // Frames are compared by cache key and order, so handing in the same images again does not blank
  // the strip and restart its slide.
  if (thumbnailIdentities() == before) return;
  emit thumbnailsChanged();
  // No frames left: the screen shows none rather than the last clip's under the next clip's name.
  if (onScreen_ && thumbnails_.empty() && preview_ && preview_->hasImage()) writePreview({});
  if (onScreen_) reroll();
  touch();
}

void FilmStripModel::setActiveFrameIndex(int index) {
  if (index == activeFrameIndex_) return;
  activeFrameIndex_ = index;
  emit activeFrameIndexChanged();
  touch();
}

void FilmStripModel::setProjectedPreview(ImageBinding* binding) {
  if (binding == preview_) return;
  preview_ = binding;
  emit projectedPreviewChanged();
}

void FilmStripModel::setIsPaused(bool paused) {
  if (paused == isPaused_) return;
  isPaused_ = paused;
  emit isPausedChanged();
  if (onScreen_) {
    updateSlideTimer();
    updateProjectedPreview();
    estimator_.updatePauseAccounting(estimatorInputs(), now_);
  }
  touch();
}

void FilmStripModel::setProcessingStage(ProcessingStage stage) {
  if (stage == stage_) return;
  const bool wasModelStage = isModelStage();
  stage_ = stage;
  emit processingStageChanged();
  // The timer and the preview depend on the stage only through isModelStage, so a move between two
  // stages on the same side of it leaves them alone.
  if (onScreen_ && wasModelStage != isModelStage()) {
    updateSlideTimer();
    updateProjectedPreview();
  }
  touch();
}

QString FilmStripModel::processingStageRaw() const { return QString::fromUtf8(toRaw(stage_)); }

void FilmStripModel::setProcessingStageRaw(const QString& raw) {
  // An unknown raw name falls back to the stage other rather than being refused.
  setProcessingStage(processingStageFromRaw(raw.toStdString()).value_or(ProcessingStage::other));
}

void FilmStripModel::setProcessingStartedAt(const QDateTime& startedAt) {
  if (startedAt == startedAt_ && startedAt.isValid() == startedAt_.isValid()) return;
  startedAt_ = startedAt;
  emit processingStartedAtChanged();
}

void FilmStripModel::setView(QQuickItem* view) {
  if (view == view_) return;
  QObject::disconnect(viewVisible_);
  QObject::disconnect(viewDestroyed_);
  view_ = view;
  if (view) {
    viewVisible_ = connect(view, &QQuickItem::visibleChanged, this, &FilmStripModel::followView);
    // An item can go without ever being hidden; the timers and the preview go with it.
    viewDestroyed_ = connect(view, &QObject::destroyed, this, &FilmStripModel::disappear);
  }
  emit viewChanged();
  followView();
}

void FilmStripModel::componentComplete() {
  completed_ = true;
  followView();
}

void FilmStripModel::followView() {
  // A view set while QML is still assigning properties must not start anything; componentComplete
  // calls again once they are all in.
  if (!completed_) return;
  // With no view the model counts as on screen.
  if (!view_ || view_->isVisible()) {
    appear();
  } else {
    disappear();
  }
}

void FilmStripModel::appear() {
  if (onScreen_) return;
  onScreen_ = true;
  refreshAll();
  touch();
}

void FilmStripModel::disappear() {
  if (!onScreen_) return;
  // Cleared before stopAll, because resetting the slide index there would otherwise send a picture
  // to the preview that is being emptied.
  onScreen_ = false;
  stopAll();
  touch();
}

// --- Derived values.

int FilmStripModel::visibleThumbnailCount() const {
  return isModelStage() ? static_cast<int>(thumbnails_.size()) : 0;
}

double FilmStripModel::fraction() const {
  // Written as a negation so that NaN gives 0 as well as zero and negative progress.
  if (!(progress_ > 0)) return 0;
  return std::min(progress_ / 100, 1.0);
}

int FilmStripModel::currentFrame() const {
  const int n = frameCount();
  // At 100 percent the product is n itself, one past the last frame, hence the cap. Taking n as 5,
  // progress 50 gives frame 2 and progress 100 gives frame 4.
  return std::min(n - 1, static_cast<int>(std::floor(fraction() * n)));
}

double FilmStripModel::effectiveSlidePhase() const {
  return inProgress(progress_) && isModelStage() && visibleThumbnailCount() >= 2 ? slidePhase_ : 0;
}

QImage FilmStripModel::thumbnailForCell(int k) const {
  const int count = visibleThumbnailCount();
  if (count == 0) return {};
  // With two or more images the strip is shifted by one, which leaves the first image for the cell
  // left of the window. With 3 images and slide index 0, cells -1, 0, 1 and 2 show images 0, 1, 2
  // and 0.
  const long long index = static_cast<long long>(k) + slideIndex_ + (count > 1 ? 1 : 0);
  // The remainder of a negative number is negative in C++, so count is added before the second
  // one: index -1 of 3 gives 2.
  return thumbnails_[static_cast<std::size_t>(((index % count) + count) % count)];
}

bool FilmStripModel::isSlotVeiled(int slot) const {
  if (!isModelStage()) return false;
  const int n = frameCount();
  const int active = std::clamp(activeFrameIndex_, 0, n - 1);
  const int reached = currentFrame();
  // The active slot stands for the frame reached, and the others count from it. With frame 2
  // reached, slot 1 active and progress below 100, slot 0 is frame 1 and clear, slot 1 is clear as
  // the active one, and slot 2 is frame 3 and veiled.
  const int frame = reached + (slot - active);
  const bool processed = frame < reached || (frame <= reached && progress_ >= 100);
  if (processed) return false;
  return !(slot == active && progress_ < 100);
}

bool FilmStripModel::hasBracket(int slot) const {
  return progress_ < 100 && slot == std::clamp(activeFrameIndex_, 0, frameCount() - 1);
}

RemainingTimeEstimator::Inputs FilmStripModel::estimatorInputs() const {
  RemainingTimeEstimator::Inputs in;
  in.progress = progress_;
  in.totalItems = totalItems_;
  in.processedItems = processedItems_;
  in.isPaused = isPaused_;
  // An invalid date leaves the field unset, so the estimator is never given a made-up start.
  if (startedAt_.isValid()) in.processingStartedAt = timeFromDateTime(startedAt_);
  return in;
}

double FilmStripModel::remainingSeconds() const {
  return estimator_.remainingSeconds(estimatorInputs(), now_);
}

QStringList FilmStripModel::infoParts() const {
  QStringList parts;
  if (!currentFile_.isEmpty()) parts.append(lastPathComponent(currentFile_));
  if (!stageLabel_.isEmpty()) parts.append(stageLabel_);
  // asprintf formats as the C locale does, whatever the process locale.
  parts.append(QString::asprintf("%.1f%%", progress_));
  const double remaining = remainingSeconds();
  // A rate that rounds to 0 gives an infinite estimate: no estimate either.
  if (std::isfinite(remaining) && remaining > 0) {
    parts.append(QStringLiteral("ETA ") +
                 QString::fromStdString(RemainingTimeEstimator::formatDuration(remaining)));
  }
  return parts;
}

double FilmStripModel::frameWidthFor(double w) const { return FilmStripGeometry::forWidth(w).frameWidth; }
double FilmStripModel::pitchFor(double w) const { return FilmStripGeometry::forWidth(w).pitch; }
double FilmStripModel::rowOffsetFor(double w) const { return FilmStripGeometry::forWidth(w).rowOffset; }
double FilmStripModel::thumbnailRowWidthFor(double w) const {
  return FilmStripGeometry::forWidth(w).thumbnailRowWidth;
}
double FilmStripModel::bracketArm(double width, double height) const {
  return FilmStripGeometry::bracketArm(width, height);
}

// --- Steps.

void FilmStripModel::refreshAll() {
  updateSlideTimer();
  updateProjectedPreview();
  updateProgressTracking();
  // Last, since the tracking update before it may reset the ticker.
  startTimeTicker();
}

void FilmStripModel::updateProgressTracking() {
  if (estimator_.updateProgressTracking(estimatorInputs(), now_) ==
      RemainingTimeEstimator::TickerDirective::stop) {
    timeTicker_.reset();
  }
}

void FilmStripModel::sampleItemRate() { estimator_.sampleItemRate(estimatorInputs(), now_); }

void FilmStripModel::updateSlideTimer() {
  const int count = visibleThumbnailCount();
  const bool running = count >= 2 && inProgress(progress_);
  if (running && !isPaused_) {
    // A running timer is kept, so frequent progress updates do not keep postponing the next slide
    // step.
    if (slideTimer_) return;
    // The list may have shrunk while the timer was off, leaving the index past its end.
    if (slideIndex_ >= count) setSlideIndex(0);
    slideTimer_ = services_.timers->startRepeating(kSlideInterval, [this] { advanceSlide(); });
    return;
  }
  if (!slideTimer_) return;
  slideTimer_.reset();
  setSlidePhase(0, false);
  // Paused, the strip keeps its order of images; any other stop starts from the first.
  if (!running) setSlideIndex(0);
  updateProjectedPreview();
}

void FilmStripModel::advanceSlide() {
  // Eight firings move the strip by one image, 2.4 s in all: seven raise the phase to 0.875, and
  // the eighth sets it back to 0 unanimated while the index moves on. 0.125 is exact in binary, so
  // the sum meets 1 without rounding error.
  const double next = slidePhase_ + kSlideStep;
  if (next >= 1) {
    setSlidePhase(0, false);
    const int count = visibleThumbnailCount();
    if (count > 0) setSlideIndex((slideIndex_ + 1) % count);
  } else {
    setSlidePhase(next, true);
  }
}

void FilmStripModel::reroll() {
  setRerollOpacity(0);
  // The old order stays until the delay has passed, so the jump to the first image happens while
  // the opacity is 0. Another list arriving meanwhile replaces the pending step and the wait
  // begins again.
  rerollStep_ = services_.timers->startSingleShot(kRerollDelay, [this] { finishReroll(); });
}

void FilmStripModel::finishReroll() {
  rerollStep_.reset();
  setSlidePhase(0, false);
  setSlideIndex(0);
  // updateSlideTimer leaves an existing timer alone, so it is dropped first to give the new images
  // a full first interval.
  slideTimer_.reset();
  updateSlideTimer();
  updateProjectedPreview();
  setRerollOpacity(1);
}

void FilmStripModel::updateProjectedPreview() {
  if (progress_ <= 0) {
    if (preview_ && preview_->hasImage()) writePreview({});
    return;
  }
  const QImage focused = thumbnailForCell(activeFrameIndex_);
  // With no image for the active cell, as outside the model stage, the screen keeps its last
  // picture; only progress at or below 0 clears it here.
  if (!focused.isNull()) writePreview(focused);
}

void FilmStripModel::startTimeTicker() {
  if (timeTicker_ || !inProgress(progress_)) return;
  timeTicker_ = services_.timers->startRepeating(kTickInterval, [this] { tick(); });
}

void FilmStripModel::tick() {
  // The remaining time is worked out from this stored reading, so repeated reads between two ticks
  // agree on the time.
  now_ = services_.tickerClock();
  estimator_.sampleProgressRate(estimatorInputs(), now_);
  touch();
}

void FilmStripModel::stopAll() {
  slideTimer_.reset();
  timeTicker_.reset();
  // A replacement still under way ends here too, so that a later appear shows the film body.
  if (rerollStep_) {
    rerollStep_.reset();
    setSlidePhase(0, false);
    setSlideIndex(0);
    setRerollOpacity(1);
  }
  writePreview({});
}

void FilmStripModel::touch() {
  ++revision_;
  emit drawingChanged();
}

void FilmStripModel::setSlidePhase(double phase, bool animated) {
  if (phase == slidePhase_ && animated == slideAnimated_) return;
  slidePhase_ = phase;
  slideAnimated_ = animated;
  touch();
}

void FilmStripModel::setSlideIndex(int index) {
  if (index == slideIndex_) return;
  slideIndex_ = index;
  touch();
  // The active cell's image depends on the index, so the projected picture has to follow it.
  if (onScreen_) updateProjectedPreview();
}

void FilmStripModel::setRerollOpacity(double opacity) {
  if (opacity == rerollOpacity_) return;
  rerollOpacity_ = opacity;
  emit rerollOpacityChanged();
}

void FilmStripModel::writePreview(const QImage& image) {
  if (preview_) preview_->setImage(image);
}

}  // namespace vantorel::app
