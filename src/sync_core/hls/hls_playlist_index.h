#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::sync_core {

// Whether a name from a playlist may become a remote path piece: no "/", no control characters,
// not "." or "..". Playlists are written by whoever shared the clip.
bool isPlainPlaylistName(std::string_view name);

// The files of one published media playlist with their IVs and clip times.
struct HLSPlaylistIndex {
  struct Entry {
    std::string name;
    std::vector<std::uint8_t> iv;  // 16 bytes, of the key line in force for the file
    double start = 0;              // seconds; the sum of all earlier durations
    double duration = 0;           // seconds; 0 for the initialization section
    std::optional<std::string> sha256;  // of the encrypted file, in a checked playlist
    double end() const { return start + duration; }
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  Entry initSegment;
  std::vector<Entry> segments;

  // Throws HLSAuthoringError::malformedManifest: a checked playlist's file without its hash (or
  // HLSManifest::FileHashes' other refusals), a key line without a 32-digit hex IV, a map or
  // segment without a key line since the last file, a segment without a duration, a duration
  // that is not a finite number, a name that is not plain, no map line, no segments.
  explicit HLSPlaylistIndex(std::string_view playlist);
  HLSPlaylistIndex(Entry init, std::vector<Entry> media) : initSegment(std::move(init)), segments(std::move(media)) {}

  // End of the last segment; 0 when there is none.
  double duration() const { return segments.empty() ? 0 : segments.back().end(); }

  // The segments that overlap [start, end) after clamping to the stream; a range at or past the
  // end gives the last segment; a start that is not a number counts as 0.
  std::vector<Entry> covering(double start, double end) const;

  friend bool operator==(const HLSPlaylistIndex&, const HLSPlaylistIndex&) = default;
};

}  // namespace vantorel::sync_core
