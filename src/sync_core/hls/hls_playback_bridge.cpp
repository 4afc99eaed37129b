/*
 * Runs a loopback HTTP server that hands a player the clip's playlists and its decrypted files.
 * Playlists come from the loader and are rewritten so their links lead back here; mapping a media
 * playlist also records each file's remote URL, IV and expected hash. A file request looks up that
 * record, downloads the encrypted bytes, checks them and decrypts them with the loader's clip key.
 * A file is therefore unknown until a playlist naming it has been served. Requests may overlap, so
 * the shared table is used under the mutex.
 */
#include "sync_core/hls/hls_playback_bridge.h"

#include <cstdio>
#include <regex>
#include <utility>

#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "sync_core/hls/aes128_cbc.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_cloud_client.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/hls_playlist_index.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace vantorel::sync_core {
namespace {

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";
constexpr const char* kSegmentType = "video/mp4";
constexpr std::string_view kFilePiece = "s";

// Empty pieces are kept so that joining with line feeds gives the same text back: "a\n" yields "a"
// and "". The result has at least one piece, even for empty text.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t lf = text.find('\n');
    pieces.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return pieces;
    text.remove_prefix(lf + 1);
  }
}

// Empty pieces count, so a doubled slash changes the number of pieces and the path matches no
// route.
std::vector<std::string_view> pathPieces(std::string_view path) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

// Every byte is compared even after a difference, so the time taken does not tell how much of a
// guess was right. Only a wrong length returns early.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The IV a key line puts in force; none for METHOD=NONE (the files that follow are plain).
std::optional<std::vector<std::uint8_t>> keyLineIV(std::string_view line) {
  if (line.find("METHOD=NONE") != std::string_view::npos) return std::nullopt;
  const std::size_t at = line.find("IV=0x");
  if (at == std::string_view::npos) throw HLSAuthoringError::malformedManifest();
  // Skips the five characters of "IV=0x" and takes at most 32 digits. A shorter value, or one cut
  // off by a non-hex character, gives fewer than 16 bytes and is refused below.
  const std::string_view digits = line.substr(at + 5, 32);
  std::vector<std::uint8_t> iv;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
    if (hi < 0 || lo < 0) break;
    iv.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  if (iv.size() != 16) throw HLSAuthoringError::malformedManifest();
  return iv;
}

const std::regex& uriAttribute() {
  // Compiled once, on first use, which C++ guards against concurrent callers. An empty URI does
  // not match, so it counts as absent.
  static const std::regex pattern(R"re(URI="([^"]+)")re");
  return pattern;
}

std::optional<std::string> uriOf(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, uriAttribute())) return std::nullopt;
  return match[1].str();
}

void printLine(const std::string& line) {
  // The text and its line feed go out in one call so that lines from concurrent requests do not
  // mix.
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

HLSPlaybackBridge::HLSPlaybackBridge(VantorelResourceLoader& loader) : loader_(loader) {
  std::uint8_t secret[16];
  crypto::randomBytesOrThrow(secret);
  // Set before the server starts, since handle compares each request with it. The 16 random bytes
  // become 32 hex digits.
  token_ = crypto::hexString(secret);
  server_ = std::make_unique<net::LoopbackHttpServer>(
      [this](const net::LoopbackRequest& request, std::stop_token hangUp) { return handle(request, hangUp); });
  // The origin is known only once the server exists. The token is handed out as part of this base,
  // so requests without it are turned away before base_ is read.
  base_ = server_->origin() + "/" + token_ + "/" + loader_.clipID() + "/";
}

// The server's callback uses this object's table, mutex and upstream session, so the server is
// destroyed before them.
HLSPlaybackBridge::~HLSPlaybackBridge() { server_.reset(); }

std::string HLSPlaybackBridge::urlFor(std::string_view playlistName) const { return base_ + std::string(playlistName); }

std::string HLSPlaybackBridge::mapMaster(std::string_view rewritten, std::string_view clipID, std::string_view base) {
  const std::string scheme =
      std::string(VantorelResourceLoader::kPlaylistScheme) + "://" + std::string(clipID) + "/";
  std::string out;
  bool first = true;
  for (const std::string_view piece : splitKeepingEmpty(rewritten)) {
    // The checked form's own lines are for this side alone.
    if (piece.starts_with(HLSManifest::kFormatTag) || piece.starts_with(HLSManifest::kSha256Tag)) continue;
    // The line feed goes before each kept line but the first, so a dropped line leaves no blank
    // one behind.
    if (!first) out.push_back('\n');
    first = false;
    if (piece.starts_with(scheme)) {
      out += std::string(base) + std::string(piece.substr(scheme.size()));
    } else {
      out += piece;
    }
  }
  return out;
}

// Walks both texts in step: the plain line gives a file's name and the rewritten line at the same
// index gives its remote URL. The player gets a local link for each file, and `sources` gets what
// serveFile needs to fetch it.
std::string HLSPlaybackBridge::mapMedia(std::string_view plain, std::string_view rewritten, std::string_view base,
                                        SourceTable& sources) {
  const auto plainLines = splitKeepingEmpty(plain);
  const auto rewrittenLines = splitKeepingEmpty(rewritten);
  // With differing line counts the index would pair a name with another file's URL.
  if (plainLines.size() != rewrittenLines.size()) throw HLSAuthoringError::malformedManifest();
  const std::string fileBase = std::string(base) + std::string(kFilePiece) + "/";
  // Stays in force for the files that follow until the next key line, as HLS defines it; empty
  // means they are plain.
  std::optional<std::vector<std::uint8_t>> iv;
  HLSManifest::FileHashes hashes;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < plainLines.size(); ++i) {
    const std::string original(plainLines[i]);
    const std::string line(rewrittenLines[i]);
    if (original.starts_with("#EXT-X-KEY:")) {
      iv = keyLineIV(original);  // the key stays here: the bridge decrypts
      continue;
    }
    // Must come before the last branch, which would pass these lines on to the player.
    if (hashes.take(original)) continue;
    if (original.starts_with(VantorelResourceLoader::kMapTag)) {
      const auto name = uriOf(original);
      const auto endpoint = uriOf(line);
      if (!name || !endpoint) {
        out.push_back(line);
        continue;
      }
      // The name becomes a single piece of the local path and the key serveFile looks up, so it is
      // checked before it is used.
      if (!isPlainPlaylistName(*name)) throw HLSAuthoringError::malformedManifest();
      sources[*name] = Source{*endpoint, iv, hashes.forFile()};
      std::smatch match;
      std::regex_search(line, match, uriAttribute());
      // Only the URI attribute is replaced; whatever surrounds it on the map line is kept.
      out.push_back(match.prefix().str() + "URI=\"" + fileBase + *name + "\"" + match.suffix().str());
    } else if (!original.empty() && !original.starts_with('#')) {
      if (!isPlainPlaylistName(original)) throw HLSAuthoringError::malformedManifest();
      sources[original] = Source{line, iv, hashes.forFile()};
      out.push_back(fileBase + original);
    } else {
      out.push_back(line);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) text.push_back('\n');
    text += out[i];
  }
  return text;
}

net::LoopbackResponse HLSPlaybackBridge::handle(const net::LoopbackRequest& request, std::stop_token hangUp) {
  std::string_view path = request.target;
  // Routing looks at the path alone, so a query or fragment added by a player does not matter.
  if (const std::size_t query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
  if (!path.starts_with('/')) return {403, {}, {}};
  const auto pieces = pathPieces(path.substr(1));
  // Checked before the routes, so a caller without the token gets 403 whether or not the clip or
  // file exists.
  if (pieces.empty() || !sameSecret(pieces[0], token_)) return {403, {}, {}};
  // "/token/clip/low.m3u8" has three pieces and is a playlist; "/token/clip/s/seg_00001.m4s" has
  // four and is a file.
  if (pieces.size() == 3 && pieces[1] == loader_.clipID() && pieces[2].ends_with(".m3u8")) {
    return servePlaylist(std::string(pieces[2]), hangUp);
  }
  if (pieces.size() == 4 && pieces[1] == loader_.clipID() && pieces[2] == kFilePiece) {
    return serveFile(std::string(pieces[3]), hangUp);
  }
  return {404, {}, {}};
}

net::LoopbackResponse HLSPlaybackBridge::servePlaylist(const std::string& name, std::stop_token hangUp) {
  try {
    const auto served = loader_.servePlaylist(
        std::string(VantorelResourceLoader::kPlaylistScheme) + "://" + loader_.clipID() + "/" + name, hangUp);
    if (served.master) return {200, kPlaylistType, mapMaster(served.rewritten, loader_.clipID(), base_)};
    // Filled apart from the shared table, so a playlist that fails halfway leaves no entries
    // behind.
    SourceTable sources;
    std::string text = mapMedia(served.plain, served.rewritten, base_, sources);
    {
      std::lock_guard lock(mutex_);
      // Merged, not swapped in, so the files of a variant served earlier stay known. Serving a
      // playlist again replaces its files' URLs. This happens before the reply, so the player's
      // first file request finds its entry.
      for (auto& [file, source] : sources) sources_[file] = std::move(source);
    }
    return {200, kPlaylistType, std::move(text)};
  } catch (const CancellationError&) {
    return {502, {}, {}};
  } catch (const HLSCloudError& error) {
    // Not the reply's text: a relay may echo the request, token included.
    printLine("[HLSPlayback] playlist " + name + " failed for " + loader_.clipID() + ": status " +
              std::to_string(error.status()));
    return {502, {}, {}};
  } catch (const std::exception& error) {
    printLine("[HLSPlayback] playlist " + name + " failed for " + loader_.clipID() + ": " + error.what());
    return {502, {}, {}};
  }
}

net::LoopbackResponse HLSPlaybackBridge::serveFile(const std::string& name, std::stop_token hangUp) {
  Source source;
  {
    std::lock_guard lock(mutex_);
    const auto it = sources_.find(name);
    if (it == sources_.end()) return {404, {}, {}};
    // Copied so that the lock is not held during the download, while another playlist request may
    // overwrite the entry.
    source = it->second;
  }
  try {
    net::HttpRequest upstream;
    upstream.url = source.url;
    upstream.idleTimeout = HLSCloudClient::kRelayTimeout;
    upstream.maxBodyBytes = kMaxSegmentBytes;
    upstream.errorBodyCap = 300;
    net::HttpResponse reply = upstream_.perform(upstream, hangUp);
    // An error status is thrown here, before its body could be hashed or decrypted as if it were a
    // segment.
    HLSCloudClient::checkResponse(reply.status, reply.body, "relay " + name);
    const std::span body(reinterpret_cast<const std::uint8_t*>(reply.body.data()), reply.body.size());
    // The playlist's hash covers the encrypted bytes, so it is compared before decryption. Files
    // from the older form have no hash and skip this.
    if (source.sha256 && crypto::sha256(body).hexString() != *source.sha256) {
      printLine("[HLSPlayback] segment " + name + " failed for " + loader_.clipID() +
                ": its bytes do not match the playlist's SHA-256");
      return {502, {}, {}};
    }
    // No IV means the playlist put METHOD=NONE in force for this file, so its bytes go out as
    // received.
    if (!source.iv) return {200, kSegmentType, std::move(reply.body)};
    const auto plain = AES128CBC::decrypt(body, loader_.clipKey(), *source.iv);
    return {200, kSegmentType, std::string(reinterpret_cast<const char*>(plain.data()), plain.size())};
  } catch (const CancellationError&) {
    return {502, {}, {}};
  } catch (const HLSCloudError& error) {
    // Not the reply's text: a relay may echo the request, token included.
    printLine("[HLSPlayback] segment " + name + " failed for " + loader_.clipID() + ": status " +
              std::to_string(error.status()));
    return {502, {}, {}};
  } catch (const std::exception& error) {
    printLine("[HLSPlayback] segment " + name + " failed for " + loader_.clipID() + ": " + error.what());
    return {502, {}, {}};
  }
}

}  // namespace vantorel::sync_core
