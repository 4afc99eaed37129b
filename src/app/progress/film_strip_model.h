#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/progress/image_binding.h"
#include "app/progress/progress_timers.h"
#include "app/progress/remaining_time_estimator.h"
#include "app/shell/main_window_records.h"

namespace vantorel::app {

// The window of the film strip laid out from its measured width: eight frames with one-point
// dividers, every row starting half a pitch left of the window.
struct FilmStripGeometry {
  static constexpr int kFrameCount = 8;
  double frameWidth;        // Q
  double pitch;             // U
  double thumbnailRowWidth;
  double rowOffset;         // how far rows start left of the window

  static FilmStripGeometry forWidth(double windowWidth);
  // Arm length of the focus bracket in a frame of that size.
  static double bracketArm(double width, double height);
};

// The state machine behind FilmStripProgressView: the owner's inputs as properties, the slide
// timer and the one-second ticker, the thumbnail replacement, the owner's preview and the
// remaining-time estimate. Change handlers run only while the view is on screen and only for a
// real change; the view appears when its item completes or becomes visible and disappears when
// the item is hidden or destroyed, which stops both timers and clears the owner's preview.
class FilmStripModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // Inputs.
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(int totalItems READ totalItems WRITE setTotalItems NOTIFY totalItemsChanged)
  Q_PROPERTY(int processedItems READ processedItems WRITE setProcessedItems NOTIFY processedItemsChanged)
  Q_PROPERTY(QString currentFile READ currentFile WRITE setCurrentFile NOTIFY currentFileChanged)
  Q_PROPERTY(QString stageLabel READ stageLabel WRITE setStageLabel NOTIFY stageLabelChanged)
  Q_PROPERTY(QVariantList thumbnails READ thumbnails WRITE setThumbnails NOTIFY thumbnailsChanged)
  Q_PROPERTY(int activeFrameIndex READ activeFrameIndex WRITE setActiveFrameIndex NOTIFY activeFrameIndexChanged)
  Q_PROPERTY(vantorel::app::ImageBinding* projectedPreview READ projectedPreview WRITE setProjectedPreview
                 NOTIFY projectedPreviewChanged)
  Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
  Q_PROPERTY(QString processingStage READ processingStageRaw WRITE setProcessingStageRaw
                 NOTIFY processingStageChanged)
  Q_PROPERTY(QDateTime processingStartedAt READ processingStartedAt WRITE setProcessingStartedAt
                 NOTIFY processingStartedAtChanged)
  // The item whose showing and hiding are this view's appear and disappear.
  Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
  // View state and derived values.
  Q_PROPERTY(double rerollOpacity READ rerollOpacity NOTIFY rerollOpacityChanged)
  Q_PROPERTY(int slideIndex READ slideIndex NOTIFY drawingChanged)
  Q_PROPERTY(double effectiveSlidePhase READ effectiveSlidePhase NOTIFY drawingChanged)
  Q_PROPERTY(bool slideAnimated READ slideAnimated NOTIFY drawingChanged)
  Q_PROPERTY(int frameCount READ frameCount CONSTANT)
  Q_PROPERTY(int visibleThumbnailCount READ visibleThumbnailCount NOTIFY drawingChanged)
  Q_PROPERTY(int currentFrame READ currentFrame NOTIFY drawingChanged)
  Q_PROPERTY(bool isModelStage READ isModelStage NOTIFY drawingChanged)
  Q_PROPERTY(double fraction READ fraction NOTIFY drawingChanged)
  Q_PROPERTY(QString infoLine READ infoLine NOTIFY drawingChanged)
  // Bumped at every change the drawing depends on, for bindings over the invokables below.
  Q_PROPERTY(int revision READ revision NOTIFY drawingChanged)

 public:
  using Time = ProgressServices::Time;

  explicit FilmStripModel(QObject* parent = nullptr);
  FilmStripModel(ProgressServices services, QObject* parent = nullptr);
  ~FilmStripModel() override;

  double progress() const { return progress_; }
  void setProgress(double progress);
  int totalItems() const { return static_cast<int>(totalItems_); }
  void setTotalItems(int total);
  int processedItems() const { return static_cast<int>(processedItems_); }
  void setProcessedItems(int processed);
  QString currentFile() const { return currentFile_; }
  void setCurrentFile(const QString& file);
  QString stageLabel() const { return stageLabel_; }
  void setStageLabel(const QString& label);
  QVariantList thumbnails() const;
  void setThumbnails(const QVariantList& images);
  void setThumbnailImages(std::vector<QImage> images);
  int activeFrameIndex() const { return activeFrameIndex_; }
  void setActiveFrameIndex(int index);
  ImageBinding* projectedPreview() const { return preview_; }
  void setProjectedPreview(ImageBinding* binding);
  bool isPaused() const { return isPaused_; }
  void setIsPaused(bool paused);
  ProcessingStage processingStage() const { return stage_; }
  void setProcessingStage(ProcessingStage stage);
  QString processingStageRaw() const;
  void setProcessingStageRaw(const QString& raw);
  QDateTime processingStartedAt() const { return startedAt_; }
  void setProcessingStartedAt(const QDateTime& startedAt);
  QQuickItem* view() const { return view_; }
  void setView(QQuickItem* view);

  double rerollOpacity() const { return rerollOpacity_; }
  double slidePhase() const { return slidePhase_; }
  int slideIndex() const { return slideIndex_; }
  bool slideAnimated() const { return slideAnimated_; }
  int frameCount() const { return FilmStripGeometry::kFrameCount; }
  int visibleThumbnailCount() const;
  bool isModelStage() const { return app::isModelStage(stage_); }
  double fraction() const;
  int currentFrame() const;
  double effectiveSlidePhase() const;
  int revision() const { return revision_; }
  Time now() const { return now_; }
  const RemainingTimeEstimator& estimator() const { return estimator_; }
  RemainingTimeEstimator::Inputs estimatorInputs() const;
  bool hasSlideTimer() const { return slideTimer_ != nullptr; }
  bool hasTimeTicker() const { return timeTicker_ != nullptr; }
  bool isOnScreen() const { return onScreen_; }

  // The image in cell k of the thumbnail row; null when no thumbnail is visible.
  Q_INVOKABLE QImage thumbnailForCell(int k) const;
  // Slot i of the focus row (0 to frameCount).
  Q_INVOKABLE bool isSlotVeiled(int slot) const;
  Q_INVOKABLE bool hasBracket(int slot) const;
  QStringList infoParts() const;
  QString infoLine() const { return infoParts().join(QStringLiteral(" \u00B7 ")); }
  double remainingSeconds() const;

  Q_INVOKABLE double frameWidthFor(double windowWidth) const;
  Q_INVOKABLE double pitchFor(double windowWidth) const;
  Q_INVOKABLE double rowOffsetFor(double windowWidth) const;
  Q_INVOKABLE double thumbnailRowWidthFor(double windowWidth) const;
  Q_INVOKABLE double bracketArm(double width, double height) const;

  // The view's lifecycle; the item drives these when one is set.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();

  // The Part's steps, callable by tests.
  void refreshAll();
  void updateSlideTimer();
  void advanceSlide();
  void reroll();
  void finishReroll();
  void updateProjectedPreview();
  void startTimeTicker();
  void tick();
  void stopAll();

  void classBegin() override { completed_ = false; }
  void componentComplete() override;

 signals:
  void progressChanged();
  void totalItemsChanged();
  void processedItemsChanged();
  void currentFileChanged();
  void stageLabelChanged();
  void thumbnailsChanged();
  void activeFrameIndexChanged();
  void projectedPreviewChanged();
  void isPausedChanged();
  void processingStageChanged();
  void processingStartedAtChanged();
  void viewChanged();
  void rerollOpacityChanged();
  void drawingChanged();

 private:
  void touch();
  void updateProgressTracking();
  void sampleItemRate();
  void setSlidePhase(double phase, bool animated);
  void setSlideIndex(int index);
  void setRerollOpacity(double opacity);
  void writePreview(const QImage& image);
  void followView();
  std::vector<qint64> thumbnailIdentities() const;

  ProgressServices services_;

  // --- Inputs.
  double progress_ = 0;
  std::int64_t totalItems_ = 0;
  std::int64_t processedItems_ = 0;
  QString currentFile_;
  QString stageLabel_;
  std::vector<QImage> thumbnails_;
  int activeFrameIndex_ = 4;
  QPointer<ImageBinding> preview_;
  bool isPaused_ = false;
  ProcessingStage stage_ = ProcessingStage::idle;
  QDateTime startedAt_;
  QPointer<QQuickItem> view_;
  QMetaObject::Connection viewVisible_;
  QMetaObject::Connection viewDestroyed_;

  // --- View state.
  double rerollOpacity_ = 1;
  double slidePhase_ = 0;
  bool slideAnimated_ = false;
  int slideIndex_ = 0;
  std::unique_ptr<ProgressTimer> slideTimer_;
  std::unique_ptr<ProgressTimer> timeTicker_;
  std::unique_ptr<ProgressTimer> rerollStep_;
  Time now_;
  RemainingTimeEstimator estimator_;

  bool completed_ = true;  // false between classBegin and componentComplete under QML
  bool onScreen_ = false;
  int revision_ = 0;
};

}  // namespace vantorel::app
