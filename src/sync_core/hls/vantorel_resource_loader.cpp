#include "sync_core/hls/vantorel_resource_loader.h"

#include <regex>

#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/hls_playback_bridge.h"
#include "sync_core/hls/hls_playlist_index.h"

namespace vantorel::sync_core {
namespace {

std::vector<std::string_view> splitKeepingEmpty(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t lf = text.find('\n');
    pieces.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) return pieces;
    text.remove_prefix(lf + 1);
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// URL components' rules for a query value, with "&", "=", "#" and "+" escaped as well, so that
// no server reads a value as more than itself.
std::string encodeQueryValue(std::string_view text) {
  static constexpr std::string_view kKept = "-._~!$'()*,;:@/?";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
        kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

void requirePlain(std::string_view name) {
  if (!isPlainPlaylistName(name)) throw HLSAuthoringError::malformedManifest();
}

const std::regex& uriAttribute() {
  static const std::regex pattern(R"re(URI="([^"]+)")re");
  return pattern;
}

}  // namespace

VantorelResourceLoader::Route VantorelResourceLoader::route(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return Route::declined;
  const std::string_view scheme = url.substr(0, colon);
  if (scheme == kKeyScheme) return Route::key;
  if (scheme == kPlaylistScheme) return Route::playlist;
  return Route::declined;
}

std::string VantorelResourceLoader::playlistName(std::optional<std::string_view> url) {
  if (!url) return kMediaName;
  std::string_view rest = *url;
  if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    const std::size_t slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
  const std::size_t last = rest.rfind('/');
  return percentDecode(last == std::string_view::npos ? rest : rest.substr(last + 1));
}

std::string VantorelResourceLoader::sealedName(std::string_view name) {
  if (name.ends_with(".m3u8")) return std::string(name) + ".enc";
  return kDefaultSealed;
}

bool VantorelResourceLoader::isMasterPlaylist(std::string_view text) {
  return text.find(kMasterMarker) != std::string_view::npos;
}

std::string VantorelResourceLoader::rewriteMaster(std::string_view text, std::string_view clipID) {
  std::vector<std::string> lines;
  for (const std::string_view piece : splitKeepingEmpty(text)) {
    if (piece.empty() || piece.starts_with('#')) {
      lines.emplace_back(piece);
    } else {
      requirePlain(piece);
      lines.push_back(std::string(kPlaylistScheme) + "://" + std::string(clipID) + "/" + std::string(piece));
    }
  }
  return joinLines(lines);
}

std::string VantorelResourceLoader::segmentURL(std::string_view endpoint, std::string_view path,
                                               std::string_view token) {
  const std::size_t schemeEnd = endpoint.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
    throw std::invalid_argument("The playback session's segment endpoint is not an absolute URL.");
  }
  std::string_view fragment;
  if (const std::size_t hash = endpoint.find('#'); hash != std::string_view::npos) {
    fragment = endpoint.substr(hash);
    endpoint = endpoint.substr(0, hash);
  }
  if (const std::size_t query = endpoint.find('?'); query != std::string_view::npos) endpoint = endpoint.substr(0, query);
  return std::string(endpoint) + "?path=" + encodeQueryValue(path) + "&tok=" + encodeQueryValue(token) +
         std::string(fragment);
}

std::string VantorelResourceLoader::rewriteMedia(std::string_view text, const HLSPlaybackSession& session,
                                                 std::string_view publishedPrefix) {
  const auto urlOf = [&](std::string_view name) {
    requirePlain(name);
    return segmentURL(session.segmentEndpoint, std::string(publishedPrefix) + std::string(name), session.token);
  };
  std::vector<std::string> lines;
  for (const std::string_view piece : splitKeepingEmpty(text)) {
    if (piece.starts_with(kMapTag)) {
      const std::string line(piece);
      std::smatch match;
      if (std::regex_search(line, match, uriAttribute())) {
        const std::string name = match[1].str();
        lines.push_back(match.prefix().str() + "URI=\"" + urlOf(name) + "\"" + match.suffix().str());
      } else {
        lines.push_back(line);
      }
    } else if (!piece.empty() && !piece.starts_with('#')) {
      lines.push_back(urlOf(piece));
    } else {
      lines.emplace_back(piece);
    }
  }
  return joinLines(lines);
}

bool VantorelResourceLoader::isReusable(const HLSPlaybackSession& session, std::chrono::system_clock::time_point now) {
  return session.expiresAt - now > kSessionReuseMargin;
}

VantorelResourceLoader::VantorelResourceLoader(std::string clipID, SecretBytes clipKey,
                                               std::string publishedPrefix, std::optional<double> durationSeconds,
                                               bool usesMasterPlaylist, std::shared_ptr<HLSPlaybackBackend> backend)
    : clipID_(std::move(clipID)), clipKey_(std::move(clipKey)), publishedPrefix_(std::move(publishedPrefix)),
      durationSeconds_(durationSeconds), usesMasterPlaylist_(usesMasterPlaylist), backend_(std::move(backend)) {
  if (!publishedPrefix_.ends_with('/')) publishedPrefix_.push_back('/');
}

VantorelResourceLoader::~VantorelResourceLoader() {
  // The bridge's handlers call back into this loader: close it (and wait for them) first.
  std::lock_guard lock(bridgeMutex_);
  bridge_.reset();
}

std::string VantorelResourceLoader::entryURL() const {
  return std::string(kPlaylistScheme) + "://" + clipID_ + "/" + entryPlaylistName();
}

HLSAsset VantorelResourceLoader::makeAsset() {
  std::lock_guard lock(bridgeMutex_);
  if (!bridge_) bridge_ = std::make_unique<HLSPlaybackBridge>(*this);
  return HLSAsset{bridge_->urlFor(entryPlaylistName())};
}

void VantorelResourceLoader::resetSession() {
  std::lock_guard lock(lock_);
  cachedSession_.reset();
}

std::optional<HLSPlaybackSession> VantorelResourceLoader::cachedSession() const {
  std::lock_guard lock(lock_);
  return cachedSession_;
}

HLSPlaybackSession VantorelResourceLoader::obtainSession(std::stop_token stop) {
  std::optional<HLSPlaybackSession> cached;
  {
    std::lock_guard lock(lock_);
    cached = cachedSession_;
  }
  if (cached && isReusable(*cached, std::chrono::system_clock::now())) return *cached;
  HLSPlaybackSession fresh = backend_->playbackSession(clipID_, durationSeconds_, stop);
  std::lock_guard lock(lock_);
  cachedSession_ = fresh;
  return fresh;
}

std::string VantorelResourceLoader::fetchSealed(const std::string& sealedFile, const HLSPlaybackSession& session,
                                                std::stop_token stop) {
  return backend_->fetchSegment(publishedPrefix_ + sealedFile, session.token, stop);
}

HLSManifest::VariantHashes VantorelResourceLoader::masterHashes(const HLSPlaybackSession& session,
                                                                std::stop_token stop) {
  {
    std::lock_guard lock(lock_);
    if (masterHashes_) return *masterHashes_;
  }
  const std::string sealed = fetchSealed(sealedName(kMasterName), session, stop);
  const std::string master = HLSManifest::open(
      std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()), clipKey_.bytes(), clipID_);
  if (!isMasterPlaylist(master)) throw HLSAuthoringError::malformedManifest();
  auto hashes = HLSManifest::variantHashes(master);
  std::lock_guard lock(lock_);
  masterHashes_ = hashes;
  return hashes;
}

VantorelResourceLoader::ServedPlaylist VantorelResourceLoader::servePlaylist(std::optional<std::string_view> url,
                                                                             std::stop_token stop) {
  try {
    ServedPlaylist served;
    served.session = obtainSession(stop);
    const std::string name = playlistName(url);
    // The requested name becomes a remote path: a plain name only.
    if (name.ends_with(".m3u8")) requirePlain(name);
    const std::string sealedFile = sealedName(name);
    const std::string variant = sealedFile.substr(0, sealedFile.size() - 4);
    const std::string sealed = fetchSealed(sealedFile, served.session, stop);
    const std::span sealedBytes(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size());
    // A variant is checked against its master before it is opened.
    if (usesMasterPlaylist_ && variant != kMasterName) {
      HLSManifest::requireVariant(masterHashes(served.session, stop), variant, sealedBytes);
    }
    served.plain = HLSManifest::open(sealedBytes, clipKey_.bytes(), clipID_);
    served.master = isMasterPlaylist(served.plain);
    if (served.master) {
      auto hashes = HLSManifest::variantHashes(served.plain);
      std::lock_guard lock(lock_);
      masterHashes_ = std::move(hashes);
    }
    served.rewritten = served.master ? rewriteMaster(served.plain, clipID_)
                                     : rewriteMedia(served.plain, served.session, publishedPrefix_);
    return served;
  } catch (...) {
    resetSession();
    throw;
  }
}

}  // namespace vantorel::sync_core
