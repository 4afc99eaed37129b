#pragma once

// The clip player's playback core: configuring and observing the pane's player,
// recovering a stream that fails in mid-playback, play/pause, the controls'
// reveal, preview frames and the time text. The source chain hands it players
// and tells it what they serve.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/media/media_player.h"
#include "app/player/player_pane_state.h"

class QThreadPool;

namespace vantorel::sync_core {
class VantorelResourceLoader;
}

namespace vantorel::app {

class HLSPlayerHandle;

// The open stream's session as the re-mint needs it.
class StreamSession {
 public:
  virtual ~StreamSession();
  // The next playlist request mints a new playback session.
  virtual void resetSession() = 0;
  // A new item of the stream's entry playlist.
  virtual MediaItemPtr makeItem() = 0;
  // The clip the stream belongs to, for log lines (never the URL: it carries
  // the path token).
  virtual std::string clipID() const = 0;
};

// The session of a playback handle, keeping the handle; none for no handle.
std::shared_ptr<StreamSession> streamSessionOf(std::shared_ptr<HLSPlayerHandle> handle);
// A stream item of a bridge URL, checked against the URL's own origin.
MediaItemPtr streamItemFor(const std::string& bridgeURL);

// One pending run of a function after a delay; the controls' automatic hide.
class HideTimer {
 public:
  virtual ~HideTimer();
  virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel() = 0;
  virtual bool isPending() const = 0;
};

struct VideoPlayerServices {
  std::function<void(const std::string&)> printLine;  // empty: standard output
  std::unique_ptr<HideTimer> hideTimer;               // empty: a QTimer
  QThreadPool* previewPool = nullptr;                 // empty: the global pool
};

class VideoPlayerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isFullscreen READ isFullscreen CONSTANT)
  Q_PROPERTY(bool servingFromStream READ servingFromStream NOTIFY servingChanged)
  Q_PROPERTY(bool servingFromProxy READ servingFromProxy NOTIFY servingChanged)
  Q_PROPERTY(bool didRetryStream READ didRetryStream NOTIFY servingChanged)
  Q_PROPERTY(bool hasTimeObserver READ hasTimeObserver NOTIFY timeObserverChanged)
  Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
  Q_PROPERTY(bool playbackFailed READ playbackFailed NOTIFY loadErrorChanged)
  Q_PROPERTY(QString surface READ surface NOTIFY surfaceChanged)
  Q_PROPERTY(double inlineAspectRatio READ inlineAspectRatio NOTIFY previewImageChanged)
  Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewImageChanged)
  Q_PROPERTY(QImage previewFrameImage READ previewFrameImage NOTIFY previewFrameImageChanged)
  Q_PROPERTY(bool hasPreviewFrame READ hasPreviewFrame NOTIFY previewFrameImageChanged)

 public:
  static constexpr double kObserverInterval = 0.5;
  static constexpr double kMaxInlineHeight = 740;
  static constexpr std::chrono::milliseconds kHideDelay{2000};

  VideoPlayerModel(PlayerPaneState* pane, bool isFullscreen, VideoPlayerServices services = {},
                   QObject* parent = nullptr);
  ~VideoPlayerModel() override;

  PlayerPaneState* pane() const { return pane_; }
  bool isFullscreen() const { return isFullscreen_; }
  bool servingFromStream() const { return servingFromStream_; }
  bool servingFromProxy() const { return servingFromProxy_; }
  bool didRetryStream() const { return didRetryStream_; }
  bool hasTimeObserver() const { return timeObserver_.has_value(); }
  QString loadError() const { return loadError_; }
  bool playbackFailed() const { return playbackFailed_; }
  // "video", "loading", "error", "poster" or "black": what the video area
  // shows.
  QString surface() const;
  double inlineAspectRatio() const;
  QImage previewFrameImage() const { return previewFrameImage_; }
  bool hasPreviewFrame() const { return !previewFrameImage_.isNull(); }

  // Inputs of the source chain.
  void setPreviewImage(QImage poster);
  QImage previewImage() const { return previewImage_; }
  void setLoadError(QString error);
  void setResolving(bool resolving);
  void setServingFromProxy(bool serving);
  // The stream now served, with its session; set before its player is
  // configured.
  void setStreamServed(std::shared_ptr<StreamSession> session);
  // Runs the source chain (the source half supplies it); togglePlayPause calls
  // it.
  void setSetupPlayer(std::function<void()> setupPlayer) { setupPlayer_ = std::move(setupPlayer); }
  // The controls' way to a player when there is none yet.
  Q_INVOKABLE void setupPlayer() {
    if (setupPlayer_) setupPlayer_();
  }

  // Applies mute, start position, observers and the play wish to a new player;
  // returns it for the caller to store in the pane.
  std::shared_ptr<MediaPlayer> configurePlayer(std::shared_ptr<MediaPlayer> player);
  void attachObservers(const std::shared_ptr<MediaPlayer>& player);
  Q_INVOKABLE void detachTimeObserver();
  // Rebuilds a failed stream's item once: a fresh session, resumed where it
  // was.
  void remintStreamSession();
  Q_INVOKABLE void togglePlayPause();
  Q_INVOKABLE void revealControls();
  // The view went away: no automatic hide is left pending.
  Q_INVOKABLE void cancelHide();
  // The video surface went away: its observer goes and the player pauses.
  Q_INVOKABLE void surfaceDisappeared();
  // Reads the picture at `path` on the preview pool and publishes it here.
  Q_INVOKABLE void loadPreviewFrame(const QString& path);
  Q_INVOKABLE void clearPreviewFrame();
  // The face of a round-cornered control button showing `symbol`.
  Q_INVOKABLE static QVariantMap controlButtonLabel(const QString& symbol);
  // Minutes and seconds below an hour, else hours too; "00:00" for negative and
  // non-finite values and for values no 64-bit count of seconds holds.
  Q_INVOKABLE static QString formatPlaybackTime(double seconds);
  // The inline box in `available`: aspect max(r, 16/9), fitted, at most 740
  // high.
  Q_INVOKABLE QSizeF inlineBoxSize(QSizeF available) const;

  // The default rendering of a double in the re-mint line: shortest round trip,
  // ".0" on whole numbers.
  static std::string shortestDecimal(double value);

 signals:
  void servingChanged();
  void timeObserverChanged();
  void loadErrorChanged();
  void surfaceChanged();
  void previewImageChanged();
  void previewFrameImageChanged();

 private:
  void observeItem(const std::shared_ptr<MediaPlayer>& player, const MediaItemPtr& item, bool recoverable);
  void unrecoveredFailure(const media::MediaError& error);
  void print(const std::string& line) const;
  static media::MediaTime at600(double seconds);

  QPointer<PlayerPaneState> pane_;
  const bool isFullscreen_;
  VideoPlayerServices services_;
  std::function<void()> setupPlayer_;

  std::optional<MediaPlayer::Token> timeObserver_;
  std::weak_ptr<MediaPlayer> observedPlayer_;
  std::vector<MediaPlayer::Token> itemObservers_;
  std::shared_ptr<StreamSession> stream_;
  bool servingFromStream_ = false;
  bool servingFromProxy_ = false;
  bool didRetryStream_ = false;
  bool resolving_ = false;
  bool atEnd_ = false;
  bool playbackFailed_ = false;
  QString loadError_;
  QImage previewImage_;
  QImage previewFrameImage_;
};

}  // namespace vantorel::app
