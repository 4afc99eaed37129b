// A media or master playlist as whoever shared the clip wrote it, read by the range fetcher's
// index and rewritten by the resource loader and its bridge. Any bytes end in malformedManifest
// or in files with plain names, 16-byte IVs, finite clip times in order, a covering selection
// out of the index, rewrites with as many lines as the text (the bridge's master without the
// checked form's own lines), in a checked playlist a hash for every file, and in a checked
// master a hash for every listed variant.
#include "fuzz_target.h"

#include <cmath>

#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/hls_playback_bridge.h"
#include "sync_core/hls/hls_playlist_index.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace {

std::size_t lineCount(std::string_view text) {
  std::size_t n = 1;
  for (const char c : text) n += c == '\n';
  return n;
}

// Lines that are the checked form's own, which the bridge never serves.
std::size_t ownLines(std::string_view text) {
  std::size_t n = 0;
  for (;;) {
    const std::size_t lf = text.find('\n');
    const std::string_view line = text.substr(0, lf);
    n += line.starts_with(vantorel::sync_core::HLSManifest::kFormatTag) ||
         line.starts_with(vantorel::sync_core::HLSManifest::kSha256Tag);
    if (lf == std::string_view::npos) return n;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

VANTOREL_FUZZ_TARGET(hls_playlists) {
  using namespace vantorel::sync_core;
  if (size > 64 * 1024) return 0;
  const std::string_view text = vantorel::fuzz::text(data, size);
  try {
    const HLSPlaylistIndex index(text);
    FUZZ_CHECK(!index.segments.empty());
    FUZZ_CHECK(index.initSegment.iv.size() == 16);
    double start = 0;
    for (const auto& entry : index.segments) {
      FUZZ_CHECK(entry.iv.size() == 16);
      FUZZ_CHECK(isPlainPlaylistName(entry.name));
      FUZZ_CHECK(std::isfinite(entry.start) && entry.start == start);
      start += entry.duration;
    }
    const double ends[] = {0, 6, 1e9, std::numeric_limits<double>::infinity(), std::nan("")};
    for (const double end : ends) {
      for (const auto& chosen : index.covering(size % 7, end)) {
        bool found = false;
        for (const auto& entry : index.segments) found = found || entry == chosen;
        FUZZ_CHECK(found);
      }
    }
  } catch (const HLSAuthoringError& error) {
    FUZZ_CHECK(error == HLSAuthoringError::malformedManifest());
  }

  const HLSPlaybackSession session{"tok", {}, "p/", "https://relay.example/s?x=1"};
  try {
    const std::string master = VantorelResourceLoader::rewriteMaster(text, "clip");
    FUZZ_CHECK(lineCount(master) == lineCount(text));
    const std::string mapped = HLSPlaybackBridge::mapMaster(master, "clip", "http://127.0.0.1:1/t/clip/");
    const std::size_t kept = lineCount(master) - ownLines(master);
    FUZZ_CHECK(ownLines(mapped) == 0);
    FUZZ_CHECK(kept == 0 ? mapped.empty() : lineCount(mapped) == kept);
  } catch (const HLSAuthoringError&) {
  }
  try {
    if (const auto hashes = HLSManifest::variantHashes(text)) {
      for (const auto& [name, hash] : *hashes) {
        FUZZ_CHECK(!name.empty() && !name.starts_with('#') && name.find('\n') == std::string::npos);
        FUZZ_CHECK(hash.size() == 64 && hash.find_first_not_of("0123456789abcdef") == std::string::npos);
      }
    }
  } catch (const HLSAuthoringError& error) {
    FUZZ_CHECK(error == HLSAuthoringError::malformedManifest());
  }
  try {
    const std::string media = VantorelResourceLoader::rewriteMedia(text, session, "p/");
    FUZZ_CHECK(lineCount(media) == lineCount(text));
    HLSPlaybackBridge::SourceTable sources;
    const std::string mapped = HLSPlaybackBridge::mapMedia(text, media, "http://127.0.0.1:1/t/clip/", sources);
    FUZZ_CHECK(mapped.find("#EXT-X-KEY:") == std::string::npos || text.find("#EXT-X-KEY:") != std::string_view::npos);
    for (const auto& [name, source] : sources) {
      FUZZ_CHECK(isPlainPlaylistName(name));
      FUZZ_CHECK(!source.iv || source.iv->size() == 16);
      FUZZ_CHECK(!source.sha256 || source.sha256->size() == 64);
      // A checked playlist leaves no file unvouched for.
      FUZZ_CHECK(source.sha256 || (!text.starts_with("#EXT-X-VANTOREL-FORMAT:") &&
                                   text.find("\n#EXT-X-VANTOREL-FORMAT:") == std::string_view::npos));
    }
  } catch (const HLSAuthoringError&) {
  }
  return 0;
}
