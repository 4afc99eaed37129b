#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The encrypted stream: one flat folder of fragmented-MP4 files, each initialization and media
// segment encrypted whole with AES128CBC under the clip key (its IV only in the playlist), and
// every playlist sealed with AES-GCM under the same key, the clip id as associated data.
// Playlists name each other and the segments by bare file names.
namespace vantorel::sync_core::hls_files {

inline constexpr const char* kInit = "init.mp4";
inline constexpr const char* kSegmentFormat = "seg_%05d.m4s";  // index from 0
inline constexpr const char* kMediaPlaylist = "manifest.m3u8";
inline constexpr const char* kSealedMediaPlaylist = "manifest.m3u8.enc";
inline constexpr const char* kLowInit = "low_init.mp4";
inline constexpr const char* kLowSegmentFormat = "low_seg_%05d.m4s";
inline constexpr const char* kLowPlaylist = "low.m3u8";
inline constexpr const char* kSealedLowPlaylist = "low.m3u8.enc";
inline constexpr const char* kMasterPlaylist = "master.m3u8";
inline constexpr const char* kSealedMasterPlaylist = "master.m3u8.enc";

// "seg_00000.m4s", ... and "low_seg_00000.m4s", ...
std::string segmentName(std::int64_t index);
std::string lowSegmentName(std::int64_t index);

}  // namespace vantorel::sync_core::hls_files

namespace vantorel::sync_core {

// One authored file of a stream.
struct HLSSegment {
  std::string name;
  double duration = 0;           // seconds; 0 for initialization segments and sealed playlists
  std::vector<std::uint8_t> iv;  // 16 bytes; 16 zero bytes for a sealed playlist
  std::string sha256;            // of the bytes as written, 64 lower-case hex digits
  std::int64_t size = 0;         // of the bytes as written
  friend bool operator==(const HLSSegment&, const HLSSegment&) = default;
};

// The target of the optional low rendition.
struct HLSLowRendition {
  std::int64_t maxLongEdge = 0;   // pixels, the longer picture side
  std::int64_t videoBitrate = 0;  // bit/s, average
  friend bool operator==(const HLSLowRendition&, const HLSLowRendition&) = default;
};

// The outcome of authoring one stream.
struct EncryptedHLSResult {
  std::vector<HLSSegment> files;
  double duration = 0;  // sum of the main rendition's media segment durations
  std::int64_t segmentCount = 0;
  bool reencoded = false;
  std::string entryName;  // "master.m3u8.enc" or "manifest.m3u8.enc"
  friend bool operator==(const EncryptedHLSResult&, const EncryptedHLSResult&) = default;
};

}  // namespace vantorel::sync_core
