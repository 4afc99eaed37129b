#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http_session.h"
#include "platform/net/loopback_http_server.h"

namespace vantorel::sync_core {

class VantorelResourceLoader;

// The player's side of one loader on this machine: an HTTP server on 127.0.0.1 at a port the
// system picks, answering only under an unguessable path token and the exact Host. It serves
// the loader's rewritten playlists with variant and segment URLs mapped onto itself and key
// lines dropped; each segment it fetches from the rewritten endpoint URL (no Authorization),
// checks against the playlist's SHA-256 before anything is decrypted (a mismatch is a 502),
// decrypts with the clip key and the playlist's IV and serves as plain fMP4. So any player
// plays the stream, whatever its AES-128 support, and no key is ever served. A player that
// hangs up cancels the upstream fetch. Owned by its loader; closing it closes the port.
class HLSPlaybackBridge {
 public:
  // Where one served file comes from: the endpoint URL, the IV (none: served as fetched) and
  // the SHA-256 the playlist vouches for (none in the older playlist form).
  struct Source {
    std::string url;
    std::optional<std::vector<std::uint8_t>> iv;
    std::optional<std::string> sha256;
    friend bool operator==(const Source&, const Source&) = default;
  };
  using SourceTable = std::map<std::string, Source>;

  static constexpr std::size_t kMaxSegmentBytes = std::size_t{1} << 30;

  // Throws std::system_error when the port cannot be opened.
  explicit HLSPlaybackBridge(VantorelResourceLoader& loader);
  ~HLSPlaybackBridge();
  HLSPlaybackBridge(const HLSPlaybackBridge&) = delete;
  HLSPlaybackBridge& operator=(const HLSPlaybackBridge&) = delete;

  int port() const { return server_->port(); }
  // "http://127.0.0.1:<port>/<token>/<clip>/" + playlist name.
  std::string urlFor(std::string_view playlistName) const;

  // The loader's rewritten master with its "vantorelhls://<clip>/" variants under `base`.
  static std::string mapMaster(std::string_view rewritten, std::string_view clipID, std::string_view base);
  // The loader's rewritten media playlist (`rewritten`, line for line from `plain`) with key,
  // format and hash lines dropped and the map and segment URIs under base + "s/" + file name;
  // each file's endpoint URL, IV and hash go into `sources`. Throws
  // HLSAuthoringError::malformedManifest for an AES-128 key line without a 32-digit IV, texts
  // that do not match line for line, or a checked playlist with a file it gives no hash for.
  static std::string mapMedia(std::string_view plain, std::string_view rewritten, std::string_view base,
                              SourceTable& sources);

 private:
  net::LoopbackResponse handle(const net::LoopbackRequest& request, std::stop_token hangUp);
  net::LoopbackResponse servePlaylist(const std::string& name, std::stop_token hangUp);
  net::LoopbackResponse serveFile(const std::string& name, std::stop_token hangUp);

  VantorelResourceLoader& loader_;
  std::string token_;  // 128 random bits, hex
  std::string base_;   // origin + "/" + token + "/" + clip + "/"
  net::HttpSession upstream_;

  std::mutex mutex_;  // guards sources_
  SourceTable sources_;

  std::unique_ptr<net::LoopbackHttpServer> server_;  // last: it goes (and its handlers end) first
};

}  // namespace vantorel::sync_core
