/*
 * Drives the player's control bar: it turns pointer positions into seeks, hover previews and scene
 * cards, using the player_controls functions for the arithmetic. A scrub or hover position becomes
 * a fraction of the bar, and the fraction becomes a time or a preview frame. Playback state lives
 * in the pane, which may be absent, so the operations on it check for it first. The last shown
 * card and preview indices are remembered to avoid repeated signals and loads, and must be reset
 * when their inputs change.
 */
#include "app/player/player_controls_model.h"

#include <cmath>

#include "app/player/player_controls_math.h"
#include "app/player/preview_path.h"

namespace vantorel::app {

namespace math = player_controls;

PlayerControlsModel::PlayerControlsModel(VideoPlayerModel* model, QObject* parent) : QObject(parent), model_(model) {
  if (PlayerPaneState* p = pane()) {
    // The clock is refreshed on each time change, but the card is announced only when its index
    // changes, so the card is not rebuilt on every tick.
    connect(p, &PlayerPaneState::currentTimeChanged, this, [this] {
      emit elapsedChanged();
      const int card = sceneCardIndex();
      if (card != shownCard_) {
        shownCard_ = card;
        emit sceneCardChanged();
      }
    });
  }
  shownCard_ = sceneCardIndex();
}

void PlayerControlsModel::setTotalDuration(double seconds) {
  if (seconds == totalDuration_) return;
  totalDuration_ = seconds;
  emit inputsChanged();
  // The hover title and clock multiply the hover fraction by the duration, so they change with it
  // even when the pointer is still.
  emit hoverChanged();
}

QVariantList PlayerControlsModel::segments() const {
  QVariantList out;
  for (const Scene& s : scenes_) {
    out.push_back(QVariantMap{{QStringLiteral("start"), s.start},
                              {QStringLiteral("end"), s.end},
                              {QStringLiteral("title"), s.title},
                              {QStringLiteral("detail"), s.detail}});
  }
  return out;
}

void PlayerControlsModel::setSegments(const QVariantList& segments) {
  std::vector<Scene> scenes;
  for (const QVariant& value : segments) {
    const QVariantMap m = value.toMap();
    scenes.push_back({m.value(QStringLiteral("start")).toDouble(), m.value(QStringLiteral("end")).toDouble(),
                      m.value(QStringLiteral("title")).toString(),
                      m.value(QStringLiteral("detail"), m.value(QStringLiteral("description"))).toString()});
  }
  setScenes(std::move(scenes));
}

void PlayerControlsModel::setScenes(std::vector<Scene> scenes) {
  scenes_ = std::move(scenes);
  emit inputsChanged();
  emit hoverChanged();
  // Updated before the signal so the next time change compares with the new list. The signal is
  // sent even for an equal index, since the scene behind that index may be a different one.
  shownCard_ = sceneCardIndex();
  emit sceneCardChanged();
}

std::vector<double> PlayerControlsModel::startsVector() const {
  std::vector<double> starts;
  starts.reserve(scenes_.size());
  for (const Scene& s : scenes_) starts.push_back(s.start);
  return starts;
}

QVariantList PlayerControlsModel::sceneStarts() const {
  QVariantList out;
  for (const Scene& s : scenes_) out.push_back(s.start);
  return out;
}

void PlayerControlsModel::setPreviewImagePaths(const QStringList& paths) {
  if (paths == previewImagePaths_) return;
  previewImagePaths_ = paths;
  // Forgets the shown frame, so hovering over the same index loads from the new list instead of
  // being skipped as unchanged.
  lastPreviewIndex_ = -1;
  emit inputsChanged();
  emit hoverChanged();
}

void PlayerControlsModel::setPreviewsRoot(const QString& folder) {
  previewsRoot_ = std::filesystem::path(folder.toStdString());
  lastPreviewIndex_ = -1;
  emit inputsChanged();
}

int PlayerControlsModel::sceneCardIndex() const {
  const PlayerPaneState* p = pane();
  return p ? math::sceneCardIndex(startsVector(), p->currentTime()) : -1;
}

// An empty map means that no card shows, which is the case at time 0 even when a scene starts
// there.
QVariantMap PlayerControlsModel::sceneCard() const {
  const int index = sceneCardIndex();
  if (index < 0) return {};
  const Scene& s = scenes_[static_cast<std::size_t>(index)];
  return {{QStringLiteral("index"), index},
          {QStringLiteral("title"), s.title.isEmpty() ? QStringLiteral("Untitled scene") : s.title},
          {QStringLiteral("detail"), s.detail},
          {QStringLiteral("start"), s.start},
          {QStringLiteral("end"), s.end},
          {QStringLiteral("range"), VideoPlayerModel::formatPlaybackTime(s.start) + QStringLiteral(" → ") +
                                        VideoPlayerModel::formatPlaybackTime(s.end)}};
}

QString PlayerControlsModel::previewTitle() const {
  const double time = hoverFraction_ * totalDuration_;
  if (std::isnan(time)) return {};
  // Searches backwards for the last scene begun by the hovered time. With starts 0, 10 and 20, a
  // 40 s clip and fraction 0.3, the time is 12 and the second title is returned. Unlike the card,
  // time 0 can match a scene.
  for (std::size_t i = scenes_.size(); i-- > 0;)
    if (scenes_[i].start <= time) return scenes_[i].title;
  return {};
}

QString PlayerControlsModel::previewClock() const { return clockText(hoverFraction_ * totalDuration_); }

QString PlayerControlsModel::elapsedText() const {
  const PlayerPaneState* p = pane();
  return clockText(p ? p->currentTime() : 0);
}

void PlayerControlsModel::toggleMute() {
  PlayerPaneState* p = pane();
  if (!p) return;
  // The player may not exist yet; it is set up on demand and looked up again, because setup can
  // still leave none.
  if (!p->player()) model_->setupPlayer();
  const auto& player = p->player();
  if (!player) return;
  player->setMuted(!player->isMuted());
  // Copied back from the player, so the pane shows the state the player actually took.
  p->setMuted(player->isMuted());
}

void PlayerControlsModel::scrubChanged(double x, double barWidth) {
  PlayerPaneState* p = pane();
  if (!p) return;
  if (!isScrubbing_) {
    // Recorded only on the first move and before pausing. Later moves find the clip paused and
    // would overwrite the answer with false, so playback would not resume after the drag.
    wasPlayingBeforeScrub_ = p->isPlaying();
    if (p->isPlaying()) {
      if (p->player()) p->player()->pause();
      p->setPlaying(false);
    }
    isScrubbing_ = true;
    emit scrubbingChanged();
  }
  // At x 50 on a bar 200 wide the fraction is 0.25, which in an 80 s clip seeks to 20 s. A bar
  // without a width still begins the scrub but seeks nowhere.
  if (const auto fraction = math::dragFraction(x, barWidth)) seekToFraction(*fraction);
}

void PlayerControlsModel::scrubEnded(double x, double barWidth) {
  PlayerPaneState* p = pane();
  if (!p) return;
  // The final position is sought before playback resumes, so play starts from where the pointer
  // was released.
  if (const auto fraction = math::dragFraction(x, barWidth)) seekToFraction(*fraction);
  if (wasPlayingBeforeScrub_) {
    if (!p->player()) model_->setupPlayer();
    if (p->player()) p->player()->play();
    p->setPlaying(true);
  }
  wasPlayingBeforeScrub_ = false;
  if (isScrubbing_) {
    isScrubbing_ = false;
    emit scrubbingChanged();
  }
}

void PlayerControlsModel::seekToFraction(double fraction) {
  PlayerPaneState* p = pane();
  if (!p) return;
  const auto target = math::seekTarget(fraction, totalDuration_);
  if (!target) return;
  // The pane's time is set even without a player, so the chosen position is kept there.
  p->setCurrentTime(*target);
  if (p->player())
    p->player()->seek(media::MediaTime::fromSeconds(*target, 600), media::MediaTime::zero(), media::MediaTime::zero());
}

void PlayerControlsModel::handleBarHover(double x, double barWidth) {
  isHoveringProgress_ = true;
  // Set before updatePreviewFrame, which picks the frame from this fraction.
  hoverFraction_ = math::hoverFraction(x, barWidth);
  emit hoverChanged();
  updatePreviewFrame();
}

void PlayerControlsModel::barHoverEnded() { endHoverPreview(); }

void PlayerControlsModel::endHoverPreview() {
  isHoveringProgress_ = false;
  // The frame is cleared below, so its index must be forgotten too, or hovering back over the same
  // stretch would load nothing. The hover fraction itself is kept.
  lastPreviewIndex_ = -1;
  if (model_) model_->clearPreviewFrame();
  emit hoverChanged();
}

std::optional<std::filesystem::path> PlayerControlsModel::previewFile(int index) const {
  if (index < 0 || index >= previewImagePaths_.size()) return std::nullopt;
  return previewFileInside(previewsRoot_, previewImagePaths_[index].toStdString());
}

void PlayerControlsModel::updatePreviewFrame() {
  // With 10 frames, fraction 0.37 gives index 3, and fraction 1 is held at 9.
  const int index = math::previewIndex(hoverFraction_, static_cast<int>(previewImagePaths_.size()));
  if (index < 0 || index == lastPreviewIndex_) return;
  // Recorded before the load, so a path that yields no file is not tried again until the pointer
  // reaches another frame or the index is reset.
  lastPreviewIndex_ = index;
  emit hoverChanged();
  // Decoded on the pool; hovering within one frame's stretch reads nothing.
  if (const auto file = previewFile(index); file && model_)
    model_->loadPreviewFrame(QString::fromStdString(file->string()));
}

void PlayerControlsModel::handleBarAreaHover(bool inside) {
  PlayerPaneState* p = pane();
  if (!p) return;
  p->setHovering(inside);
  if (!inside) endHoverPreview();
  if (model_ && model_->isFullscreen()) p->setShowControls(true);
}

// The controls are shown on leaving as well as on entering; only the hovering flag tells the two
// apart.
void PlayerControlsModel::handlePlayerHover(bool inside) {
  PlayerPaneState* p = pane();
  if (!p) return;
  p->setHovering(inside);
  if (model_ && model_->isFullscreen())
    model_->revealControls();
  else
    p->setShowControls(true);
}

double PlayerControlsModel::previewOffset(double barWidth) const {
  // Measured from the bar's middle: on a bar 400 wide, fraction 0.5 gives 0 and fraction 0 gives
  // 74 - 200 = -126.
  return math::previewCentre(hoverFraction_, barWidth) - (barWidth > 0 ? barWidth : 0) / 2;
}

QString PlayerControlsModel::clockText(double seconds) {
  if (!std::isfinite(seconds)) return QStringLiteral("0:00");
  // The positional formatter drops the fraction of a second.
  const double whole = std::floor(std::max(seconds, 0.0));
  // Keeps the value below 2^63, about 9.22e18, so the conversion to an integer is defined.
  if (!(whole < 9.2e18)) return QStringLiteral("0:00");
  const auto n = static_cast<long long>(whole);
  // 75.9 seconds gives "01:15"; from one hour on the hours are added, so 3725 gives "01:02:05".
  if (n < 3600) return QString::asprintf("%02lld:%02lld", n / 60, n % 60);
  return QString::asprintf("%02lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
}

}  // namespace vantorel::app
