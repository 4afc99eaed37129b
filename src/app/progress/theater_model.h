/*
 * Gives QML a single object to bind the theatre to: inputs are written as properties, and the
 * state and sizes derived from them are read back. Related values share a notify signal, so one
 * emission refreshes a whole group. The sizes are not stored but computed from the space and the
 * aspect when read. The preview and dust objects stay the same for the model's life, which is why
 * their properties are constant and changes inside them are signalled elsewhere.
 */
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "app/progress/dust_field.h"
#include "app/progress/image_binding.h"
#include "app/progress/theater_layout.h"
#include "app/shell/main_window_records.h"

namespace vantorel::app {

// The state behind TheaterProgressView: the current frame, the projected image (written by the
// film strip), the screen's aspect and fade, the audience seeds, the dust and the palette. The
// change handlers run only while the view is on screen and only for a real change; the view
// comes on screen when its item completes or becomes visible.
class TheaterModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // Inputs.
  Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
  Q_PROPERTY(QString currentFile READ currentFile WRITE setCurrentFile NOTIFY currentFileChanged)
  Q_PROPERTY(QString processingStage READ processingStageRaw WRITE setProcessingStageRaw NOTIFY processingStageChanged)
  Q_PROPERTY(double spaceWidth READ spaceWidth WRITE setSpaceWidth NOTIFY layoutChanged)
  Q_PROPERTY(double spaceHeight READ spaceHeight WRITE setSpaceHeight NOTIFY layoutChanged)
  Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)
  // View state.
  Q_PROPERTY(vantorel::app::ImageBinding* projectedPreview READ projectedPreview CONSTANT)
  Q_PROPERTY(vantorel::app::DustField* dust READ dust CONSTANT)
  Q_PROPERTY(int currentFrame READ currentFrame NOTIFY currentFrameChanged)
  Q_PROPERTY(double screenAspect READ screenAspect NOTIFY layoutChanged)
  Q_PROPERTY(double screenOpacity READ screenOpacity NOTIFY screenOpacityChanged)
  Q_PROPERTY(int screenFadeMs READ screenFadeMs NOTIFY screenOpacityChanged)
  Q_PROPERTY(bool screenFadeEasesIn READ screenFadeEasesIn NOTIFY screenOpacityChanged)
  Q_PROPERTY(bool screenAwaitingFirstFrame READ screenAwaitingFirstFrame NOTIFY screenOpacityChanged)
  Q_PROPERTY(QVariantList audienceAnimations READ audienceAnimations NOTIFY audienceAnimationsChanged)
  Q_PROPERTY(QVariantList paletteColors READ paletteColorList NOTIFY paletteColorsChanged)
  Q_PROPERTY(bool isModelStage READ isModelStage NOTIFY processingStageChanged)
  Q_PROPERTY(bool beamOn READ beamOn NOTIFY beamOnChanged)
  // Derived sizes.
  Q_PROPERTY(double stageWidth READ stageWidth NOTIFY layoutChanged)
  Q_PROPERTY(double stageHeight READ stageHeight NOTIFY layoutChanged)
  Q_PROPERTY(double room READ room NOTIFY layoutChanged)
  Q_PROPERTY(double screenWidth READ screenWidth NOTIFY layoutChanged)
  Q_PROPERTY(double screenHeight READ screenHeight NOTIFY layoutChanged)
  Q_PROPERTY(double audienceGap READ audienceGap NOTIFY layoutChanged)
  Q_PROPERTY(double bottomInset READ bottomInset NOTIFY layoutChanged)
  Q_PROPERTY(double audienceScale READ audienceScale NOTIFY layoutChanged)
  Q_PROPERTY(double stripWidth READ stripWidth NOTIFY layoutChanged)
  Q_PROPERTY(double beamFootLimit READ beamFootLimit NOTIFY layoutChanged)

 public:
  // How many random seeds seedAudience draws at each appearance; the list is empty before the
  // first one.
  static constexpr int kAudienceSeats = 162;
  // An absolute difference between width-to-height ratios: going from 1.778 to 1.79 is 0.012 and
  // keeps the current shape.
  static constexpr double kAspectTolerance = 0.02;

  // Copies the current services while being built, so others installed afterwards do not reach
  // this model.
  explicit TheaterModel(QObject* parent = nullptr);
  // Takes the clocks, timers and random source directly, so a caller can make the seeds and the
  // dust predictable.
  TheaterModel(ProgressServices services, UniformSource random, QObject* parent = nullptr);
  ~TheaterModel() override;

  double progress() const { return progress_; }
  void setProgress(double progress);
  QString currentFile() const { return currentFile_; }
  void setCurrentFile(const QString& file);
  ProcessingStage processingStage() const { return stage_; }
  void setProcessingStage(ProcessingStage stage);
  QString processingStageRaw() const;
  void setProcessingStageRaw(const QString& raw);
  double spaceWidth() const { return spaceWidth_; }
  void setSpaceWidth(double width);
  double spaceHeight() const { return spaceHeight_; }
  void setSpaceHeight(double height);
  // Null when no view was set or when the item has since been destroyed.
  QQuickItem* view() const { return view_; }
  void setView(QQuickItem* view);

  // The model keeps ownership of this object and of the dust; callers must not delete them.
  ImageBinding* projectedPreview() const { return preview_; }
  DustField* dust() const { return dust_; }
  int currentFrame() const { return currentFrame_; }
  double screenAspect() const { return screenAspect_; }
  double screenOpacity() const { return screenOpacity_; }
  int screenFadeMs() const { return screenFadeMs_; }
  bool screenFadeEasesIn() const { return screenFadeEasesIn_; }
  // Has no signal of its own and is announced with the opacity, so a change to the flag has to be
  // followed by fadeScreen.
  bool screenAwaitingFirstFrame() const { return awaitingFirstFrame_; }
  QVariantList audienceAnimations() const;
  const std::vector<double>& audienceSeeds() const { return audience_; }
  const std::vector<QColor>& paletteColors() const { return palette_; }
  QVariantList paletteColorList() const;
  // The qualifier is needed, as the member's name would otherwise hide the free function.
  bool isModelStage() const { return app::isModelStage(stage_); }
  // Depends on both stage and progress, so both setters compare it before and after. At 99.9 the
  // beam can be on, at 100 it is off, and NaN also gives off.
  bool beamOn() const { return isModelStage() && progress_ < 100; }
  bool isOnScreen() const { return onScreen_; }

  // Computed anew on each call, so there is no cached size to go stale. Code that changes the
  // space or the aspect only has to emit layoutChanged.
  TheaterLayout layout() const { return TheaterLayout::forSpace(spaceWidth_, spaceHeight_, screenAspect_); }
  double stageWidth() const { return layout().stageWidth; }
  double stageHeight() const { return layout().stageHeight; }
  double room() const { return layout().room; }
  double screenWidth() const { return layout().screenWidth; }
  double screenHeight() const { return layout().screenHeight; }
  double audienceGap() const { return layout().audienceGap; }
  double bottomInset() const { return layout().bottomInset; }
  double audienceScale() const { return layout().audienceScale; }
  double stripWidth() const { return layout().stripWidth; }
  double beamFootLimit() const { return layout().beamFootLimit; }

  // The beam in the stage area: {visible, topWidth, bottomWidth, x, y, width, height}.
  Q_INVOKABLE QVariantMap beamPlacement(bool hasScreen, const QRectF& screen, bool hasLens, const QRectF& lens,
                                        double areaWidth, double areaHeight) const;

  // Repeating this call or disappear has no effect, as onScreen_ guards both. Each new appearance
  // draws fresh audience seeds and dust.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();

  // The Part's steps, callable by tests.
  void seedAudience();
  // This step and those below act even while the view is off screen; the test for that sits in
  // their callers, the setters and previewChanged.
  void updateCurrentFrame();
  void updatePalette();
  void handleFileChange(const QString& file);
  // A null picture only refreshes the palette. It neither changes the aspect nor ends the wait for
  // a first frame.
  void handlePreviewChange(const QImage& image);

  // QML calls this before it assigns properties, so a view bound early does not start the theatre
  // with half its inputs.
  void classBegin() override { completed_ = false; }
  void componentComplete() override;

 signals:
  void progressChanged();
  void currentFileChanged();
  void processingStageChanged();
  void viewChanged();
  // Covers the aspect as well as the space. An aspect change is queued, so this arrives after the
  // picture's own handler has returned.
  void layoutChanged();
  void currentFrameChanged();
  // Stands for the opacity, the fade's length and easing, and the waiting flag together.
  void screenOpacityChanged();
  void audienceAnimationsChanged();
  void paletteColorsChanged();
  void beamOnChanged();

 private:
  void followView();
  void setCurrentFrame(int frame);
  // Taken by value so the new list can be moved in; an equal palette emits nothing.
  void setPalette(std::vector<QColor> colors);
  void fadeScreen(double opacity, int ms, bool easesIn);
  void previewChanged();

  // Must stay declared before dust_, because members are initialised in declaration order and the
  // dust field is built from this one.
  ProgressServices services_;
  UniformSource random_;

  // --- Inputs.
  double progress_ = 0;
  QString currentFile_;
  ProcessingStage stage_ = ProcessingStage::idle;
  double spaceWidth_ = 0;
  double spaceHeight_ = 0;
  // Not owned; the guarded pointer clears itself when the item is destroyed, which view() and
  // followView rely on.
  QPointer<QQuickItem> view_;
  // Kept so that replacing the view cuts exactly these two connections and no others on the item.
  QMetaObject::Connection viewVisible_;
  QMetaObject::Connection viewDestroyed_;

  // --- View state, at the initial values every owner uses.
  ImageBinding* preview_;
  DustField* dust_;
  int currentFrame_ = 0;
  double screenAspect_ = 16.0 / 9.0;
  // The fade's target, not its present value: fadeScreen writes 0 or 1 here at once and the model
  // runs no animation itself.
  double screenOpacity_ = 1;
  int screenFadeMs_ = 0;
  bool screenFadeEasesIn_ = true;
  // Raised when a file starts in one of two stages without a picture, and lowered by the first
  // picture that is not null.
  bool awaitingFirstFrame_ = false;
  std::vector<double> audience_;
  // Starts as the fallback for frame 0, in step with the initial currentFrame_.
  std::vector<QColor> palette_;
  bool lastBeamOn_ = false;

  // Starts true so that a model made in C++, which gets no parser calls, follows its view at once.
  bool completed_ = true;  // false between classBegin and componentComplete under QML
  // While false, the setters still store and announce values but skip the steps; appear catches up
  // on the frame and palette.
  bool onScreen_ = false;
};

}  // namespace vantorel::app
