/*
 * Holds the theatre view's state and reacts to its inputs. A setter drops an unchanged value,
 * stores and announces a new one, and then runs the matching step if the view is on screen.
 * followView turns the item's visibility into appear and disappear, and appear recomputes the
 * frame and palette from whatever was set in the meantime. A new picture arrives through the
 * ImageBinding signal and updates the palette, the screen's shape and the fade.
 */
#include "app/progress/theater_model.h"

#include <cmath>
#include <utility>

#include "app/progress/palette_sampler.h"

namespace vantorel::app {

TheaterModel::TheaterModel(QObject* parent)
    : TheaterModel(ProgressServices::current(), TheaterRandom::current(), parent) {}

// The dust field is built from services_, not from the parameter, which has been moved from by
// then. The preview and the dust are children of the model and are deleted with it.
TheaterModel::TheaterModel(ProgressServices services, UniformSource random, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      random_(std::move(random)),
      preview_(new ImageBinding(this)),
      dust_(new DustField(services_, this)),
      palette_(PaletteSampler::fallbackPalette(0)) {
  connect(preview_, &ImageBinding::imageChanged, this, &TheaterModel::previewChanged);
}

// Cuts the view's connections before the members go, so a late signal from the item cannot reach a
// half-destroyed model.
TheaterModel::~TheaterModel() {
  QObject::disconnect(viewVisible_);
  QObject::disconnect(viewDestroyed_);
}

// --- Inputs and their change handlers.

void TheaterModel::setProgress(double progress) {
  // NaN never equals itself, so without the second test a repeated NaN would be announced as a
  // change.
  if (progress == progress_ || (std::isnan(progress) && std::isnan(progress_))) return;
  // Read before the assignment, because beamOn depends on progress: going from 99 to 100 switches
  // it off and must be announced.
  const bool beamBefore = beamOn();
  progress_ = progress;
  emit progressChanged();
  if (beamBefore != beamOn()) emit beamOnChanged();
  if (onScreen_) updateCurrentFrame();
}

void TheaterModel::setCurrentFile(const QString& file) {
  if (file == currentFile_) return;
  currentFile_ = file;
  emit currentFileChanged();
  if (onScreen_) handleFileChange(file);
}

void TheaterModel::setProcessingStage(ProcessingStage stage) {
  if (stage == stage_) return;
  const bool beamBefore = beamOn();
  stage_ = stage;
  emit processingStageChanged();
  if (beamBefore != beamOn()) emit beamOnChanged();
  // The stage decides whether the picture's colours may be used, so the palette is chosen again.
  if (onScreen_) updatePalette();
}

QString TheaterModel::processingStageRaw() const { return QString::fromUtf8(toRaw(stage_)); }

void TheaterModel::setProcessingStageRaw(const QString& raw) {
  // An unknown string becomes `other` instead of being rejected.
  setProcessingStage(processingStageFromRaw(raw.toStdString()).value_or(ProcessingStage::other));
}

void TheaterModel::setSpaceWidth(double width) {
  if (width == spaceWidth_) return;
  spaceWidth_ = width;
  emit layoutChanged();
}

void TheaterModel::setSpaceHeight(double height) {
  if (height == spaceHeight_) return;
  spaceHeight_ = height;
  emit layoutChanged();
}

void TheaterModel::setView(QQuickItem* view) {
  if (view == view_) return;
  QObject::disconnect(viewVisible_);
  QObject::disconnect(viewDestroyed_);
  view_ = view;
  if (view) {
    viewVisible_ = connect(view, &QQuickItem::visibleChanged, this, &TheaterModel::followView);
    // Goes straight to disappear: followView would find no view left and treat that as visible.
    viewDestroyed_ = connect(view, &QObject::destroyed, this, &TheaterModel::disappear);
  }
  emit viewChanged();
  followView();
}

void TheaterModel::componentComplete() {
  completed_ = true;
  followView();
}

void TheaterModel::followView() {
  if (!completed_) return;
  // A model without a view counts as on screen once completed.
  if (!view_ || view_->isVisible()) {
    appear();
  } else {
    disappear();
  }
}

void TheaterModel::appear() {
  if (onScreen_) return;
  // Set first, so that a second call returns early and the steps below already run as on screen.
  onScreen_ = true;
  seedAudience();
  dust_->generate(random_);
  // The frame comes before the palette, since the fallback colours are picked by frame.
  updateCurrentFrame();
  updatePalette();
}

void TheaterModel::disappear() {
  if (!onScreen_) return;
  onScreen_ = false;
  dust_->stop();
}

// --- Values for the view.

QVariantList TheaterModel::audienceAnimations() const {
  QVariantList list;
  list.reserve(static_cast<qsizetype>(audience_.size()));
  for (double seed : audience_) list.append(seed);
  return list;
}

QVariantList TheaterModel::paletteColorList() const {
  QVariantList list;
  for (const QColor& color : palette_) list.append(QVariant::fromValue(color));
  return list;
}

// QML says with the two flags whether a rectangle exists; a missing one becomes an empty optional,
// which selects the fixed place. With the beam off, `visible` is false and the sizes are 0.
QVariantMap TheaterModel::beamPlacement(bool hasScreen, const QRectF& screen, bool hasLens, const QRectF& lens,
                                        double areaWidth, double areaHeight) const {
  const TheaterLayout l = layout();
  const BeamPlacement p =
      BeamPlacement::place(beamOn(), hasScreen ? std::optional<QRectF>(screen) : std::nullopt,
                           hasLens ? std::optional<QRectF>(lens) : std::nullopt, QSizeF(areaWidth, areaHeight),
                           l.screenWidth, l.beamFootLimit);
  return {{QStringLiteral("visible"), p.visible},       {QStringLiteral("topWidth"), p.topWidth},
          {QStringLiteral("bottomWidth"), p.bottomWidth}, {QStringLiteral("x"), p.frame.x()},
          {QStringLiteral("y"), p.frame.y()},             {QStringLiteral("width"), p.frame.width()},
          {QStringLiteral("height"), p.frame.height()}};
}

// --- Steps.

void TheaterModel::seedAudience() {
  audience_.clear();
  audience_.reserve(kAudienceSeats);
  for (int i = 0; i < kAudienceSeats; ++i) audience_.push_back(random_(0, 1));
  emit audienceAnimationsChanged();
}

void TheaterModel::updateCurrentFrame() { setCurrentFrame(theaterCurrentFrame(progress_)); }

void TheaterModel::setCurrentFrame(int frame) {
  if (frame == currentFrame_) return;
  currentFrame_ = frame;
  emit currentFrameChanged();
  // Without a picture the palette is the fallback for the frame, so it has to follow a frame
  // change.
  if (onScreen_ && !preview_->hasImage()) updatePalette();
}

void TheaterModel::updatePalette() {
  if (isModelStage() && preview_->hasImage()) {
    auto colors = PaletteSampler::dominantColors(preview_->image(), 3);
    // Fewer than three colours from the picture are not used, and the fallback is taken.
    if (colors && colors->size() > 2) {
      setPalette(std::move(*colors));
      return;
    }
  }
  setPalette(PaletteSampler::fallbackPalette(currentFrame_));
}

void TheaterModel::setPalette(std::vector<QColor> colors) {
  if (colors == palette_) return;
  palette_ = std::move(colors);
  emit paletteColorsChanged();
}

void TheaterModel::handleFileChange(const QString& file) {
  if (file.isEmpty()) return;
  if (stage_ != ProcessingStage::descriptionProcessing && stage_ != ProcessingStage::sceneExtraction) return;
  // Only the wait for a first picture darkens the screen; with one already shown, a new file
  // changes nothing.
  if (preview_->hasImage()) return;
  // Set before the fade, whose signal is also the one that announces this flag.
  awaitingFirstFrame_ = true;
  fadeScreen(0, 250, false);
}

void TheaterModel::previewChanged() {
  if (onScreen_) handlePreviewChange(preview_->image());
}

void TheaterModel::handlePreviewChange(const QImage& image) {
  // Runs for a null picture too, so a cleared preview returns to the fallback colours.
  updatePalette();
  if (image.isNull()) return;
  if (image.width() > 0 && image.height() > 0) {
    const double aspect = static_cast<double>(image.width()) / image.height();
    // 854 × 480 differs from 16:9 by about 0.001 and is ignored, while 16:10 differs by about 0.18
    // and reshapes the screen.
    if (std::abs(aspect - screenAspect_) > kAspectTolerance) {
      // After the handler, as the screen's shape follows at the next redraw.
      QMetaObject::invokeMethod(
          this,
          [this, aspect] {
            screenAspect_ = aspect;
            emit layoutChanged();
          },
          Qt::QueuedConnection);
    }
  }
  // The first picture after the wait fades the screen in; later ones find the flag cleared and
  // leave the opacity alone.
  if (awaitingFirstFrame_) {
    awaitingFirstFrame_ = false;
    fadeScreen(1, 350, true);
  }
}

// Target, duration and easing are stored before the one signal, so a reader never sees a new
// opacity with the old timing.
void TheaterModel::fadeScreen(double opacity, int ms, bool easesIn) {
  screenOpacity_ = opacity;
  screenFadeMs_ = ms;
  screenFadeEasesIn_ = easesIn;
  emit screenOpacityChanged();
}

}  // namespace vantorel::app
