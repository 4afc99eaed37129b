#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/media/fragmented_mp4_writer.h"
#include "sync_core/hls/hls_stream_format.h"

namespace vantorel::sync_core {

// Turns one local clip into an encrypted stream in a work folder: fragmented-MP4 segments with
// the picture copied (or re-encoded to HEVC when it cannot be), AAC sound, an optional smaller
// HEVC rendition, every segment encrypted under the clip key and every playlist sealed.
// Calls may run on several threads at once; nothing of one call is shared with another.
class HLSAuthoringService {
 public:
  explicit HLSAuthoringService(double segmentDuration = 6) : segmentDuration_(segmentDuration) {}

  double segmentDuration() const { return segmentDuration_.load(); }
  void setSegmentDuration(double seconds) { segmentDuration_.store(seconds); }

  // Throws HLSAuthoringError (badKeyLength before the folder exists; noInitSegment, noSegments,
  // duplicateIV, noTracks, writerRejectedTrack, readerFailed, writerFailed; the playlist
  // builders' and the seal's errors), CryptoBoxError randomFailed, media::MediaError, and
  // std::filesystem::filesystem_error. The work folder and the files already written stay on
  // failure: the caller removes the folder.
  EncryptedHLSResult author(const std::filesystem::path& source, std::string_view clipID,
                            std::span<const std::uint8_t> clipKey, const std::filesystem::path& workFolder,
                            bool reencode, const std::optional<HLSLowRendition>& lowTarget) const;

  // One segmentation run; each media segment a file in `scratch` (the caller's private
  // folder, which it removes). Throws as author, less its file and crypto errors.
  media::FragmentedMP4 segment(const std::filesystem::path& source, bool reencode,
                               const std::optional<HLSLowRendition>& lowTarget,
                               const std::filesystem::path& scratch) const;

  // The sound encoding of a source track: at most 2 channels (0 becomes 1), at most 48 kHz
  // (an unknown or higher rate becomes 48000), 96000 bit/s per channel.
  static media::AACEncoding audioEncoding(int sourceChannels, int sourceSampleRate);
  // The low rendition's picture: the longer side brought down to `maxLongEdge`, both sides
  // truncated and then rounded down to even; a picture within the bound is kept as it is.
  static media::SourcePicture lowRenditionSize(int width, int height, std::int64_t maxLongEdge);
  // The main rendition's average bit rate: |w·h|·30·0.12 within 2 to 80 Mbit/s.
  static std::int64_t mainVideoBitrate(double width, double height);

 private:
  std::atomic<double> segmentDuration_;
};

}  // namespace vantorel::sync_core
