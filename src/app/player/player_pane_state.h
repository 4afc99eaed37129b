#pragma once

#include <QObject>
#include <memory>

#include "app/media/media_player.h"

namespace vantorel::app {

// What the clip pane owns and both of its player views (inline and full screen)
// bind to: the playback wishes, the position the time observer writes, the
// controls' visibility and the one player of the pane.
class PlayerPaneState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isPlaying READ isPlaying WRITE setPlaying NOTIFY isPlayingChanged)
  Q_PROPERTY(bool isMuted READ isMuted WRITE setMuted NOTIFY isMutedChanged)
  Q_PROPERTY(double currentTime READ currentTime WRITE setCurrentTime NOTIFY currentTimeChanged)
  Q_PROPERTY(bool showControls READ showControls WRITE setShowControls NOTIFY showControlsChanged)
  Q_PROPERTY(bool isHovering READ isHovering WRITE setHovering NOTIFY isHoveringChanged)
  Q_PROPERTY(bool hasPlayer READ hasPlayer NOTIFY playerChanged)
  // The player as an object the video surfaces register with (the application's controller);
  // null without a player or for one that is not an object.
  Q_PROPERTY(QObject* playerObject READ playerObject NOTIFY playerChanged)

 public:
  using QObject::QObject;

  bool isPlaying() const { return isPlaying_; }
  void setPlaying(bool v) { set(isPlaying_, v, &PlayerPaneState::isPlayingChanged); }
  bool isMuted() const { return isMuted_; }
  void setMuted(bool v) { set(isMuted_, v, &PlayerPaneState::isMutedChanged); }
  double currentTime() const { return currentTime_; }
  void setCurrentTime(double v) { set(currentTime_, v, &PlayerPaneState::currentTimeChanged); }
  bool showControls() const { return showControls_; }
  void setShowControls(bool v) { set(showControls_, v, &PlayerPaneState::showControlsChanged); }
  bool isHovering() const { return isHovering_; }
  void setHovering(bool v) { set(isHovering_, v, &PlayerPaneState::isHoveringChanged); }

  const std::shared_ptr<MediaPlayer>& player() const { return player_; }
  bool hasPlayer() const { return player_ != nullptr; }
  QObject* playerObject() const { return dynamic_cast<QObject*>(player_.get()); }
  void setPlayer(std::shared_ptr<MediaPlayer> player) {
    if (player == player_) return;
    player_ = std::move(player);
    emit playerChanged();
  }

 signals:
  void isPlayingChanged();
  void isMutedChanged();
  void currentTimeChanged();
  void showControlsChanged();
  void isHoveringChanged();
  void playerChanged();

 private:
  template <typename T>
  void set(T& field, T value, void (PlayerPaneState::*changed)()) {
    if (field == value) return;
    field = value;
    emit(this->*changed)();
  }

  bool isPlaying_ = false;
  bool isMuted_ = false;
  double currentTime_ = 0;
  bool showControls_ = false;
  bool isHovering_ = false;
  std::shared_ptr<MediaPlayer> player_;
};

}  // namespace vantorel::app
