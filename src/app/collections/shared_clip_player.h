#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/media/media_player.h"
#include "app/player/video_player_model.h"
#include "platform/foundation/uuid.h"
#include "sync_core/catalog_record.h"
#include "sync_core/collections/collection_models.h"

namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;
class HLSPlayerHandle;

// Plays one shared clip's stream and recovers once: the first failure of the current item mints
// a new playback session and resumes where playback was; the second stops for good. Lives on
// the GUI thread; tearing it down removes its observers, pauses and empties the player.
class SharedClipPlayerController final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool playbackFailed READ playbackFailed NOTIFY playbackFailedChanged)
  // The player as the video surface registers with it (a PlayerController); none for a player
  // that draws nowhere.
  Q_PROPERTY(QObject* surface READ surface CONSTANT)
  // The controls' state: playing or paused, muted, and the last reported position in seconds.
  Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playbackChanged)
  Q_PROPERTY(bool isMuted READ isMuted NOTIFY playbackChanged)
  Q_PROPERTY(double positionSeconds READ positionSeconds NOTIFY positionChanged)

 public:
  using MakePlayer = std::function<std::shared_ptr<MediaPlayer>(MediaItemPtr)>;
  static constexpr double kObserverIntervalSeconds = 0.25;
  static constexpr double kResumeAfterSeconds = 0.5;

  // Starts playing `session`'s first item at once. `makePlayer` makes the one player of the
  // controller's life over that item.
  SharedClipPlayerController(std::shared_ptr<StreamSession> session, const MakePlayer& makePlayer,
                             QObject* parent = nullptr);
  ~SharedClipPlayerController() override;

  bool playbackFailed() const { return playbackFailed_; }
  bool didRetryStream() const { return didRetryStream_; }
  media::MediaTime lastPosition() const { return lastPosition_; }
  MediaPlayer& player() { return *player_; }
  std::shared_ptr<MediaPlayer> sharedPlayer() const { return player_; }
  QObject* surface() const { return dynamic_cast<QObject*>(player_.get()); }
  bool isPlaying() const { return player_->isPlaying(); }
  bool isMuted() const { return player_->isMuted(); }
  double positionSeconds() const { return lastPosition_.isNumeric() ? lastPosition_.seconds() : 0; }

  // The controls under the picture.
  Q_INVOKABLE void togglePlayPause();
  Q_INVOKABLE void toggleMute();
  // Seeks exactly to `seconds` (clamped at 0); the position shows it at once.
  Q_INVOKABLE void seekTo(double seconds);

 signals:
  void playbackFailedChanged();
  void playbackChanged();
  void positionChanged();

 private:
  void observeFailures(const MediaItemPtr& item);
  void streamFailed();

  std::shared_ptr<StreamSession> session_;
  std::shared_ptr<MediaPlayer> player_;
  bool playbackFailed_ = false;
  bool didRetryStream_ = false;
  media::MediaTime lastPosition_ = media::MediaTime::zero();
  std::optional<MediaPlayer::Token> timeObserver_;
  std::vector<MediaPlayer::Token> failureObservers_;
};

// The sheet of a shared clip: it opens the clip's stream once (loading, then playing or failed)
// and owns the controller while it is shown.
class SharedClipPlayerSheet final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
  Q_PROPERTY(QObject* controller READ controllerObject NOTIFY stateChanged)
  // The clip's length from its sealed metadata, for the scrub bar.
  Q_PROPERTY(double durationSeconds READ durationSeconds CONSTANT)

 public:
  enum class State { loading, playing, failed };
  // Resolves a handle for the clip (none when it cannot be played) and calls `done` on the GUI
  // thread.
  using Open = std::function<void(const Uuid& clipId, const sync_core::CatalogRecord::FileRef& reference,
                                  double durationSeconds, std::function<void(std::shared_ptr<StreamSession>)> done)>;
  struct Services {
    Open open;                                          // HLSPlayerHandle::makeAsync when empty
    SharedClipPlayerController::MakePlayer makePlayer;  // the playback engine's controller when empty
    std::string streamingAPIBaseURL;                    // for the default `open`; the maker's when empty
  };

  static constexpr const char* kOpenFailedText = "Couldn't start the stream. Access may have been removed.";
  static constexpr const char* kStoppedText = "Stream stopped. Access may have been removed.";

  SharedClipPlayerSheet(sync_core::SharedClip clip, const AuthManager* auth, const MacSyncKeyManager* keys,
                        Services services = {}, QObject* parent = nullptr);
  ~SharedClipPlayerSheet() override;

  // The reference a clip plays from; none when the ids from the clip's sealed metadata are not
  // of the form a stream prefix is made of.
  static std::optional<sync_core::CatalogRecord::FileRef> playbackReference(const sync_core::SharedClip& clip);

  Q_INVOKABLE void openStream();
  Q_INVOKABLE void dismiss() { emit dismissRequested(); }

  State state() const { return state_; }
  QString stateText() const;
  QString title() const { return QString::fromStdString(clip_.meta.title); }
  double durationSeconds() const { return clip_.meta.durationSeconds > 0 ? clip_.meta.durationSeconds : 0; }
  SharedClipPlayerController* controller() const { return controller_.get(); }
  QObject* controllerObject() const { return controller_.get(); }
  int openCount() const { return opens_; }

 signals:
  void stateChanged();
  void dismissRequested();

 private:
  sync_core::SharedClip clip_;
  const AuthManager* auth_;
  const MacSyncKeyManager* keys_;
  Services services_;
  State state_ = State::loading;
  bool opening_ = false;
  int opens_ = 0;
  std::unique_ptr<SharedClipPlayerController> controller_;
};

}  // namespace vantorel::app
