#pragma once

// The HLS playlists a stream item is read through. The engine opens each seek's
// stream from the segment that holds the target, so it needs the media
// playlist's segments and their times; every URI is made absolute here so that
// the origin check sees the real address.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::media::playback {

struct StreamPlaylist {
  struct Segment {
    double start = 0;               // seconds from the first segment
    double duration = 0;            // from its EXTINF
    std::vector<std::string> tags;  // the tag lines before its URI
    std::string uri;                // absolute
  };

  bool master = false;
  std::string firstVariant;         // a master's first variant, absolute
  std::vector<std::string> header;  // the tags before the first segment (map URIs absolute)
  std::vector<Segment> segments;
  bool ended = false;  // "#EXT-X-ENDLIST" seen

  double duration() const { return segments.empty() ? 0 : segments.back().start + segments.back().duration; }
  // The segment that holds `seconds` (the first before 0, the last past the
  // end); 0 when empty.
  std::size_t segmentAt(double seconds) const;
  // The media playlist from segment `first` on.
  std::string textFrom(std::size_t first) const;
};

// Throws std::invalid_argument for text that is no playlist ("#EXTM3U" first),
// a segment without a usable duration, or more than kMaxSegments segments.
StreamPlaylist parseStreamPlaylist(std::string_view text, std::string_view url);
inline constexpr std::size_t kMaxStreamSegments = 100'000;

// `uri` made absolute against the playlist at `base`: kept when it has a
// scheme, under the base's origin when it starts with "/", else beside the
// base's last path segment.
std::string resolveStreamURI(std::string_view base, std::string_view uri);

}  // namespace vantorel::media::playback
