/*
 * Turns the text of an HLS playlist into header tags and timed segments, or into a master's first
 * variant, and writes a media playlist back out from a chosen segment. parseStreamPlaylist goes
 * line by line, gathering tags until a URI line closes the segment, and makes each URI it keeps
 * absolute with resolveStreamURI. segmentAt turns a time into an index that textFrom accepts, so a
 * reader can begin at a seek's target.
 */
#include "platform/media/playback/stream_playlist.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace vantorel::media::playback {

namespace {

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// The tag with its URI="..." attribute made absolute.
std::string withAbsoluteURI(std::string_view tag, std::string_view base) {
  const std::size_t at = tag.find("URI=\"");
  if (at == std::string_view::npos) return std::string(tag);
  // Skips the five characters of the attribute's opening. The closing quote stays with the tail,
  // so only the address between the quotes changes: init.mp4 against a/b.m3u8 becomes a/init.mp4.
  const std::size_t start = at + 5;
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) throw std::invalid_argument("unterminated URI attribute");
  return std::string(tag.substr(0, start)) + resolveStreamURI(base, tag.substr(start, end - start)) +
         std::string(tag.substr(end));
}

}  // namespace

std::string resolveStreamURI(std::string_view base, std::string_view uri) {
  if (uri.find("://") != std::string_view::npos) return std::string(uri);
  const std::size_t scheme = base.find("://");
  const std::size_t pathStart = scheme == std::string_view::npos ? 0 : base.find('/', scheme + 3);
  if (pathStart == std::string_view::npos)
    return std::string(base) + (uri.starts_with('/') ? "" : "/") + std::string(uri);
  if (uri.starts_with('/')) return std::string(base.substr(0, pathStart)) + std::string(uri);
  // The query goes first, because a slash inside it would pass for the last path separator:
  // a/b.m3u8?k=x/y must give a/ and not a/b.m3u8?k=x/.
  std::string_view path = base.substr(0, std::min(base.find('?'), base.size()));
  return std::string(path.substr(0, path.rfind('/') + 1)) + std::string(uri);
}

std::size_t StreamPlaylist::segmentAt(double seconds) const {
  // Written as a negated comparison so that NaN also lands on the first segment.
  if (segments.empty() || !(seconds > 0)) return 0;
  // Finds the first segment that starts after the time; the one before it holds the time. With
  // starts 0, 6 and 12, a time of 6 gives index 1 and 100 gives 2. The search needs ascending
  // starts, which the parser ensures by adding up durations that are never negative.
  auto it = std::upper_bound(segments.begin(), segments.end(), seconds,
                             [](double t, const Segment& s) { return t < s.start; });
  return it == segments.begin() ? 0 : static_cast<std::size_t>(it - segments.begin()) - 1;
}

std::string StreamPlaylist::textFrom(std::size_t first) const {
  std::string text;
  for (const std::string& line : header) text += line + "\n";
  for (std::size_t i = first; i < segments.size(); ++i) {
    for (const std::string& tag : segments[i].tags) text += tag + "\n";
    text += segments[i].uri + "\n";
  }
  if (ended) text += "#EXT-X-ENDLIST\n";
  return text;
}

StreamPlaylist parseStreamPlaylist(std::string_view text, std::string_view url) {
  StreamPlaylist playlist;
  std::vector<std::string> pending;
  bool first = true;
  bool variantNext = false;
  double start = 0;
  double duration = -1;  // of the segment being read; -1 before its EXTINF
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (first) {
      if (line != "#EXTM3U") throw std::invalid_argument("not a playlist");
      first = false;
      playlist.header.emplace_back(line);
      continue;
    }
    if (line.empty()) continue;
    if (line.starts_with('#')) {
      if (line.starts_with("#EXT-X-STREAM-INF")) {
        playlist.master = true;
        variantNext = true;
      } else if (line == "#EXT-X-ENDLIST") {
        playlist.ended = true;
      } else if (line.starts_with("#EXTINF:")) {
        // strtod needs a terminated string, which a view into the text is not. It stops at the
        // comma before the title.
        const std::string value(line.substr(8));
        char* end = nullptr;
        const double d = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || !std::isfinite(d) || d < 0) throw std::invalid_argument("bad segment duration");
        duration = d;
        pending.emplace_back(line);
      } else if (playlist.segments.empty() && duration < 0) {
        playlist.header.push_back(withAbsoluteURI(line, url));
      } else {
        pending.push_back(withAbsoluteURI(line, url));
      }
      continue;
    }
    if (playlist.master) {
      if (variantNext && playlist.firstVariant.empty()) playlist.firstVariant = resolveStreamURI(url, line);
      variantNext = false;
      continue;
    }
    if (duration < 0) throw std::invalid_argument("a segment without a duration");
    if (playlist.segments.size() >= kMaxStreamSegments) throw std::invalid_argument("too many segments");
    playlist.segments.push_back({start, duration, std::move(pending), resolveStreamURI(url, line)});
    // A moved-from vector has no promised content, so it is emptied before the next segment's
    // tags.
    pending.clear();
    start += duration;
    duration = -1;
  }
  if (first) throw std::invalid_argument("not a playlist");
  if (playlist.master && playlist.firstVariant.empty()) throw std::invalid_argument("a master without variants");
  return playlist;
}

}  // namespace vantorel::media::playback
