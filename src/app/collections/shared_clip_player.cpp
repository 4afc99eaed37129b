/*
 * Streams one shared clip: the sheet turns the clip into a playback reference, asks its `open`
 * service for a stream session and, once one arrives, hands it to a controller that builds the
 * player and starts it. `openStream` takes the sheet from loading to playing or failed, and a
 * later call changes nothing. Failures reach the controller through observers on the player's
 * items and are handled from the event loop. The callbacks given to the player and to `open` hold
 * a QPointer, since they can run after the receiving object is gone.
 */
#include "app/collections/shared_clip_player.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>

#include "app/media/hls_player_handle.h"
#include "app/media/player_controller.h"

namespace vantorel::app {

namespace {

// One path component as a stream prefix may hold it: no separators, no dot names, nothing
// outside printable ASCII.
bool isPlainComponent(const std::string& part) {
  if (part.empty() || part == "." || part == "..") return false;
  // Bytes are read as unsigned, so a UTF-8 byte such as 0xC3 falls under `c >= 0x7f`. `%`, `?` and
  // `#` are refused because they change how a URL path is read: "v1.2" passes, "a%2fb" does not.
  for (unsigned char c : part)
    if (c <= 0x20 || c >= 0x7f || c == '/' || c == '\\' || c == '%' || c == '?' || c == '#') return false;
  return true;
}

// Parses the text and prints it back; it passes when the lower-case form equals the input. An id
// with an upper-case `A` parses but prints as `a`, so it is refused.
bool isCanonicalId(const std::string& text) {
  const auto id = Uuid::fromString(text);
  return id && id->toLowerString() == text;
}

}  // namespace

// --- Controller

SharedClipPlayerController::SharedClipPlayerController(std::shared_ptr<StreamSession> session,
                                                       const MakePlayer& makePlayer, QObject* parent)
    : QObject(parent), session_(std::move(session)) {
  MediaItemPtr first = session_->makeItem();
  player_ = makePlayer(first);
  QPointer<SharedClipPlayerController> self(this);
  timeObserver_ = player_->addPeriodicTimeObserver(media::MediaTime::fromSeconds(kObserverIntervalSeconds, 600),
                                                   [self](media::MediaTime t) {
                                                     if (!self) return;
                                                     self->lastPosition_ = t;
                                                     emit self->positionChanged();
                                                   });
  // Observed before `play`, so a failure right at the start is not missed.
  observeFailures(player_->currentItem());
  player_->play();
}

SharedClipPlayerController::~SharedClipPlayerController() {
  // Observers go first, so pausing and emptying the player cannot call back into a half-destroyed
  // controller. The player is emptied by hand because a holder of `sharedPlayer()` may keep it
  // alive after this.
  if (timeObserver_) player_->removeTimeObserver(*timeObserver_);
  for (MediaPlayer::Token token : failureObservers_) player_->removeItemObserver(token);
  player_->pause();
  player_->replaceCurrentItem(nullptr);
}

void SharedClipPlayerController::observeFailures(const MediaItemPtr& item) {
  if (!item) return;
  QPointer<SharedClipPlayerController> self(this);
  failureObservers_.push_back(player_->addFailureObserver(item, [self, item](const media::MediaError&) {
    if (!self) return;
    // Only the item now playing counts: a replaced item's late failure is history.
    if (self->player_->currentItem() != item) return;
    // Queued, because `streamFailed` replaces the current item and should not do so from inside
    // the player's own failure callback.
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->streamFailed();
        },
        Qt::QueuedConnection);
  }));
}

void SharedClipPlayerController::streamFailed() {
  // The retry is spent: playback is marked as failed, and the signal goes out just once however
  // many failures follow.
  if (didRetryStream_) {
    if (!playbackFailed_) {
      playbackFailed_ = true;
      emit playbackFailedChanged();
    }
    return;
  }
  didRetryStream_ = true;
  // The session is reset before the item is made, so the new item comes from the renewed session.
  // It gets its own failure observer, since the first one ignores failures once its item is
  // replaced.
  session_->resetSession();
  MediaItemPtr item = session_->makeItem();
  player_->replaceCurrentItem(item);
  observeFailures(item);
  // A failure at 12.25 s resumes at 12.25; one at 0.3 s is within the half second and starts over.
  if (lastPosition_.isNumeric() && lastPosition_.seconds() > kResumeAfterSeconds)
    player_->seek(lastPosition_, media::MediaTime::zero(), media::MediaTime::zero());
  player_->play();
}

void SharedClipPlayerController::togglePlayPause() {
  if (player_->isPlaying()) {
    player_->pause();
  } else {
    player_->play();
  }
  emit playbackChanged();
}

void SharedClipPlayerController::toggleMute() {
  player_->setMuted(!player_->isMuted());
  emit playbackChanged();
}

void SharedClipPlayerController::seekTo(double seconds) {
  if (!std::isfinite(seconds)) return;
  const media::MediaTime target = media::MediaTime::fromSeconds(std::max(0.0, seconds), 600);
  player_->seek(target, media::MediaTime::zero(), media::MediaTime::zero());
  // Set at once rather than at the observer's next tick, so the scrub bar does not jump back. A
  // stream failure after this also resumes from the target.
  lastPosition_ = target;
  emit positionChanged();
}

// --- Sheet

SharedClipPlayerSheet::SharedClipPlayerSheet(sync_core::SharedClip clip, const AuthManager* auth,
                                             const MacSyncKeyManager* keys, Services services, QObject* parent)
    : QObject(parent), clip_(std::move(clip)), auth_(auth), keys_(keys), services_(std::move(services)) {
  if (!services_.makePlayer) {
    services_.makePlayer = [](MediaItemPtr item) -> std::shared_ptr<MediaPlayer> {
      return makeDeviceSoundPlayer(std::move(item));
    };
  }
  if (!services_.open) {
    services_.open = [this](const Uuid& id, const sync_core::CatalogRecord::FileRef& reference, double duration,
                            std::function<void(std::shared_ptr<StreamSession>)> done) {
      // This path answers before `open` returns, so `openStream` must have set its flags before
      // the call.
      if (!auth_ || !keys_) return done(nullptr);
      // The key of this clip's own row in its collection, never another sharer's row of the id.
      HLSPlayerHandle::makeAsync(
          this, id, reference, duration, *auth_, *keys_,
          [done](std::shared_ptr<HLSPlayerHandle> handle) { done(streamSessionOf(std::move(handle))); },
          HLSPlayerHandleServices{services_.streamingAPIBaseURL, {}}, crypto::SymmetricKey(clip_.clipKey));
    };
  }
}

SharedClipPlayerSheet::~SharedClipPlayerSheet() = default;

std::optional<sync_core::CatalogRecord::FileRef> SharedClipPlayerSheet::playbackReference(
    const sync_core::SharedClip& clip) {
  // The owner id and upload id come from someone else's sealed metadata: only a canonical id and
  // a plain component may become part of the path the bridge requests.
  if (!isCanonicalId(clip.ownerUserId) || !isCanonicalId(clip.clipID) || !isPlainComponent(clip.meta.uploadID))
    return std::nullopt;
  return sync_core::CatalogRecord::FileRef{clip.publishedPrefix(), "", 0, "tigris", clip.meta.profile,
                                           std::nullopt, std::nullopt};
}

void SharedClipPlayerSheet::openStream() {
  if (state_ != State::loading || opening_) return;
  // `playbackReference` has checked the id's form; parsing it here gives the Uuid that `open`
  // takes. A clip without a reference fails at once and is not counted in `openCount`.
  const auto id = Uuid::fromString(clip_.clipID);
  const auto reference = playbackReference(clip_);
  if (!id || !reference) {
    state_ = State::failed;
    emit stateChanged();
    return;
  }
  opening_ = true;
  ++opens_;
  QPointer<SharedClipPlayerSheet> self(this);
  services_.open(*id, *reference, clip_.meta.durationSeconds, [self](std::shared_ptr<StreamSession> session) {
    if (!self) return;
    self->opening_ = false;
    if (session) {
      // The controller exists before `stateChanged` goes out, because the `state` and `controller`
      // properties share that signal and are read together.
      self->controller_ = std::make_unique<SharedClipPlayerController>(std::move(session), self->services_.makePlayer);
      self->state_ = State::playing;
    } else {
      self->state_ = State::failed;
    }
    emit self->stateChanged();
  });
}

QString SharedClipPlayerSheet::stateText() const {
  switch (state_) {
    case State::loading: return QStringLiteral("loading");
    case State::playing: return QStringLiteral("playing");
    case State::failed: return QStringLiteral("failed");
  }
  return {};
}

}  // namespace vantorel::app
