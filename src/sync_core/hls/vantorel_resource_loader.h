#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/secret_bytes.h"
#include "sync_core/hls/hls_cloud_client.h"
#include "sync_core/hls/hls_manifest.h"

namespace vantorel::sync_core {

class HLSPlaybackBridge;

// What a player is handed for a stream: the loopback URL of the entry playlist.
struct HLSAsset {
  std::string url;
};

// Plays one published encrypted stream of one clip. It mints playback sessions (cached while
// more than 60 s remain), fetches the sealed playlists, opens them with the clip key and
// rewrites them: variant lines to the playlist scheme, segment and initialization URIs to the
// session's segment endpoint. The player reaches it through a loopback bridge of its own
// (HLSPlaybackBridge) that serves those playlists over HTTP, fetches the segments and decrypts
// them, so the clip key never crosses a socket. Thread-safe; the bridge lives as long as the
// loader.
class VantorelResourceLoader {
 public:
  static constexpr const char* kPlaylistScheme = "vantorelhls";
  static constexpr const char* kKeyScheme = "vantorelkey";
  static constexpr const char* kMasterName = "master.m3u8";
  static constexpr const char* kMediaName = "manifest.m3u8";
  static constexpr const char* kDefaultSealed = "manifest.m3u8.enc";
  static constexpr const char* kMasterMarker = "#EXT-X-STREAM-INF";
  static constexpr const char* kMapTag = "#EXT-X-MAP:";
  static constexpr std::chrono::seconds kSessionReuseMargin{60};

  enum class Route { declined, key, playlist };

  // --- The rules, as pure functions.

  // By the URL's scheme, compared exactly: "vantorelkey" key, "vantorelhls" playlist, any other
  // (or none) declined.
  static Route route(std::string_view url);
  // The last path component of a playlist URL, percent-decoded; "manifest.m3u8" without a URL.
  static std::string playlistName(std::optional<std::string_view> url);
  // name + ".enc" for a name ending in ".m3u8"; "manifest.m3u8.enc" for any other.
  static std::string sealedName(std::string_view name);
  static bool isMasterPlaylist(std::string_view text);
  // Every non-empty piece not starting with "#" becomes "vantorelhls://" + clip id + "/" + piece.
  // Throws malformedManifest for a variant that is not a plain file name.
  static std::string rewriteMaster(std::string_view text, std::string_view clipID);
  // Segment lines and the map line's URI attribute become segment URLs; other lines unchanged.
  // Throws malformedManifest for a file name that is not plain.
  static std::string rewriteMedia(std::string_view text, const HLSPlaybackSession& session,
                                  std::string_view publishedPrefix);
  // The endpoint with its query replaced by "path" and "tok", in that order. Throws
  // std::invalid_argument when the endpoint is no absolute URL.
  static std::string segmentURL(std::string_view segmentEndpoint, std::string_view path, std::string_view token);
  // Whether a cached session may serve a request at `now`.
  static bool isReusable(const HLSPlaybackSession& session, std::chrono::system_clock::time_point now);

  VantorelResourceLoader(std::string clipID, SecretBytes clipKey, std::string publishedPrefix,
                         std::optional<double> durationSeconds, bool usesMasterPlaylist,
                         std::shared_ptr<HLSPlaybackBackend> backend);
  ~VantorelResourceLoader();
  VantorelResourceLoader(const VantorelResourceLoader&) = delete;
  VantorelResourceLoader& operator=(const VantorelResourceLoader&) = delete;

  const std::string& clipID() const { return clipID_; }
  const std::string& publishedPrefix() const { return publishedPrefix_; }
  const std::optional<double>& durationSeconds() const { return durationSeconds_; }
  bool usesMasterPlaylist() const { return usesMasterPlaylist_; }
  std::string entryPlaylistName() const { return usesMasterPlaylist_ ? kMasterName : kMediaName; }
  // "vantorelhls://" + clip id + "/" + the entry playlist.
  std::string entryURL() const;

  // The bridge URL of the entry playlist; the bridge opens on the first call. Throws
  // std::system_error when its port cannot be opened.
  HLSAsset makeAsset();
  // The next playlist request mints a new session.
  void resetSession();
  std::optional<HLSPlaybackSession> cachedSession() const;

  // A playlist request for `url` (a "vantorelhls" URL): the opened text and what the player
  // receives. Under a master, a variant is opened only when its sealed bytes are the ones the
  // master vouches for (HLSAuthoringError fileMismatch, or malformedManifest when a checked master
  // does not list it); the master is read first when none was served yet. Any failure empties
  // the session cache and is rethrown unchanged.
  struct ServedPlaylist {
    std::string plain;
    std::string rewritten;
    bool master = false;
    HLSPlaybackSession session;
  };
  ServedPlaylist servePlaylist(std::optional<std::string_view> url, std::stop_token stop = {});

  // The clip key, for the bridge's segment decryption only; never served.
  std::span<const std::uint8_t> clipKey() const { return clipKey_.bytes(); }

 private:
  HLSPlaybackSession obtainSession(std::stop_token stop);
  std::string fetchSealed(const std::string& sealedFile, const HLSPlaybackSession& session, std::stop_token stop);
  // What the master playlist served last vouches for, fetched first when none was served yet.
  HLSManifest::VariantHashes masterHashes(const HLSPlaybackSession& session, std::stop_token stop);

  const std::string clipID_;
  const SecretBytes clipKey_;
  std::string publishedPrefix_;
  const std::optional<double> durationSeconds_;
  const bool usesMasterPlaylist_;
  const std::shared_ptr<HLSPlaybackBackend> backend_;

  mutable std::mutex lock_;  // guards cachedSession_ and masterHashes_; never held across a network call
  std::optional<HLSPlaybackSession> cachedSession_;
  std::optional<HLSManifest::VariantHashes> masterHashes_;  // none until a master was opened

  std::mutex bridgeMutex_;  // guards bridge_; declared last so the bridge goes first
  std::unique_ptr<HLSPlaybackBridge> bridge_;
};

}  // namespace vantorel::sync_core
