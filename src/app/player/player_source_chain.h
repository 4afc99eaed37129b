#pragma once

// Where the clip player's picture comes from: the clip's original file on this machine, its
// asset in the photo library, its end-to-end-encrypted stream (or a whole-clip copy of it
// already fetched), or its reduced proxy in the cloud-drive container, in that order. The
// chain creates the pane's one player through the playback core and says what it serves, what
// it is waiting for and why nothing could be found. It also owns the view's appearance: the
// space-bar shortcut is installed while the view is on screen.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/media/media_player.h"
#include "app/player/video_player_model.h"

class QThreadPool;

namespace vantorel::app {

class SpaceKeyMonitor;

// The services the chain waits for. The blocking ones run on the pool; each answers none for
// "not found" (an exception counts as none).
struct PlayerSourceServices {
  // A playable file of the photo library's asset with this cloud identifier.
  using PhotosLookup = std::function<std::optional<std::filesystem::path>(const std::string& cloudIdentifier)>;
  // A verified local copy of the proxy at a path relative to the container's "Documents".
  using ProxyFetch = std::function<std::optional<std::filesystem::path>(
      const std::string& relativePath, const std::optional<std::string>& sha256, std::stop_token stop)>;
  // A whole-clip copy of the stream in the scene-fetch cache; quick, on the GUI thread.
  using CachedClip = std::function<std::optional<std::filesystem::path>(const std::string& clipID)>;
  using PlayerFactory = std::function<std::shared_ptr<MediaPlayer>(MediaItemPtr item)>;

  PhotosLookup photosPlayerItem;  // empty: no photo library, never found
  ProxyFetch fetchLocalCopy;      // empty: no container, never found
  CachedClip cachedSceneURL;      // empty: HLSSceneFetcher::cachedSceneURL
  PlayerFactory makePlayer;       // empty: a PlayerController on the item
  QThreadPool* pool = nullptr;    // empty: the global pool
};

// Opens the clip's encrypted stream: blocks (on the pool); none when it cannot.
using HLSProvider = std::function<std::shared_ptr<StreamSession>(std::stop_token stop)>;

class PlayerSourceChain final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isResolvingPhotos READ isResolvingPhotos NOTIFY resolvingChanged)
  Q_PROPERTY(bool isResolvingProxy READ isResolvingProxy NOTIFY resolvingChanged)
  Q_PROPERTY(bool isResolvingHLS READ isResolvingHLS NOTIFY resolvingChanged)
  Q_PROPERTY(QString loadingText READ loadingText NOTIFY resolvingChanged)
  // {symbol, text, outline (the theme colour's name: amber "gold", accent "red"), help}; empty
  // when no badge shows.
  Q_PROPERTY(QVariantMap sourceBadge READ sourceBadge NOTIFY sourceBadgeChanged)
  Q_PROPERTY(bool hasKeyMonitor READ hasKeyMonitor NOTIFY keyMonitorChanged)

 public:
  static constexpr const char* kFileMissing = "File missing";
  // What the player says when nothing plays the clip: where its original was, when known.
  static QString missingOriginalText(const std::filesystem::path& file);
  static constexpr const char* kPhotosUnavailable = "Original not available on this computer";
  static constexpr const char* kNotAvailable = "Not available on this computer";

  // `model` plays for the view and outlives the chain's use of it.
  explicit PlayerSourceChain(VideoPlayerModel* model, PlayerSourceServices services = {}, QObject* parent = nullptr);
  ~PlayerSourceChain() override;

  // --- Inputs read when the chain runs; not watched.
  void setMediaURL(std::filesystem::path file) { mediaURL_ = std::move(file); }
  void setPhotoCloudChecked(bool checked) { photoCloudChecked_ = checked; }
  void setProxyRefSHA(std::optional<std::string> sha256) { proxyRefSHA_ = std::move(sha256); }
  void setHlsCacheClipID(std::optional<std::string> clipID) { hlsCacheClipID_ = std::move(clipID); }
  // --- Watched inputs: once the view is on screen, a change while there is still no player
  // clears the error and runs the chain again. Values set before that are the initial ones.
  void setPhotoCloudId(std::optional<std::string> cloudId);
  void setProxyRefPath(std::optional<std::string> relativePath);
  void setHlsProvider(HLSProvider provider);  // watched for its presence

  bool isResolvingPhotos() const { return resolvingPhotos_; }
  bool isResolvingProxy() const { return resolvingProxy_; }
  bool isResolvingHLS() const { return resolvingHLS_; }
  QString loadingText() const;
  QVariantMap sourceBadge() const;
  bool hasKeyMonitor() const { return keyMonitor_ != nullptr; }

  // Walks the chain when the pane has no player yet.
  Q_INVOKABLE void setupPlayer();
  // The view came on screen: the space bar's shortcut, then the chain.
  Q_INVOKABLE void viewAppeared();
  // The view left the screen: the shortcut and a pending hide go, and look-ups still under way
  // end without effect (their answers create no player).
  Q_INVOKABLE void viewDisappeared();
  Q_INVOKABLE void installKeyMonitor();
  Q_INVOKABLE void removeKeyMonitor();

 signals:
  void resolvingChanged();
  void sourceBadgeChanged();
  void keyMonitorChanged();

 private:
  void sourceChanged();
  void resolveFromPhotos(const std::string& cloudId);
  void resolveFromStream();
  void resolveFromProxy(const std::string& relativePath);
  void finishPhotosResolution(std::optional<std::filesystem::path> item);
  void finishStreamResolution(std::shared_ptr<StreamSession> session);
  void finishProxyResolution(std::optional<std::filesystem::path> file);
  void install(MediaItemPtr item);
  bool hasPlayer() const;
  void setResolving(bool& flag, bool value);
  // Runs `work` on the pool and `finish` with its answer here, unless the view has ended since.
  template <typename T>
  void runOffThread(std::function<T(std::stop_token)> work, std::function<void(PlayerSourceChain&, T)> finish);

  QPointer<VideoPlayerModel> model_;
  PlayerSourceServices services_;

  std::filesystem::path mediaURL_;
  std::optional<std::string> photoCloudId_;
  bool photoCloudChecked_ = false;
  std::optional<std::string> proxyRefPath_;
  std::optional<std::string> proxyRefSHA_;
  HLSProvider hlsProvider_;
  std::optional<std::string> hlsCacheClipID_;

  bool resolvingPhotos_ = false;
  bool resolvingProxy_ = false;
  bool resolvingHLS_ = false;
  bool appeared_ = false;
  bool ended_ = false;
  // Bumped when the view ends: answers of an older life are dropped.
  std::uint64_t life_ = 0;
  std::stop_source stop_;
  std::unique_ptr<SpaceKeyMonitor> keyMonitor_;
};

}  // namespace vantorel::app
