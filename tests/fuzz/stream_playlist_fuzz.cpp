// An HLS playlist as a stream's bridge (or whatever answers in its place)
// serves it, read by the playback engine to open each seek at its segment. Any
// bytes end in invalid_argument or in a playlist whose segments follow each
// other, whose URIs are all absolute, and whose text from any segment on reads
// back as the same segments.
#include <cmath>
#include <stdexcept>

#include "fuzz_target.h"
#include "platform/media/playback/stream_playlist.h"

VANTOREL_FUZZ_TARGET(stream_playlist) {
  using namespace vantorel::media::playback;
  if (size > 64 * 1024) return 0;
  const std::string_view text = vantorel::fuzz::text(data, size);
  const std::string base = "http://127.0.0.1:1/tok/clip/manifest.m3u8";
  try {
    const StreamPlaylist playlist = parseStreamPlaylist(text, base);
    if (playlist.master) FUZZ_CHECK(!playlist.firstVariant.empty());
    double start = 0;
    for (const auto& segment : playlist.segments) {
      FUZZ_CHECK(segment.start == start);
      FUZZ_CHECK(std::isfinite(segment.duration) && segment.duration >= 0);
      FUZZ_CHECK(segment.uri.find("://") != std::string::npos);
      start += segment.duration;
    }
    if (playlist.master) return 0;
    const std::size_t from = playlist.segments.empty() ? 0 : size % playlist.segments.size();
    FUZZ_CHECK(playlist.segmentAt(playlist.duration() * 0.5) < std::max<std::size_t>(playlist.segments.size(), 1));
    const StreamPlaylist again = parseStreamPlaylist(playlist.textFrom(from), base);
    FUZZ_CHECK(again.segments.size() == playlist.segments.size() - from);
    for (std::size_t i = 0; i < again.segments.size(); ++i)
      FUZZ_CHECK(again.segments[i].uri == playlist.segments[from + i].uri);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
