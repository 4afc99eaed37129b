#pragma once

// Fragmented MP4 for HTTP Live Streaming: the first picture and sound tracks of a clip cut into
// an initialization segment (ftyp + moov) and media segments (one moof + mdat each), the picture
// copied or encoded to HEVC, the sound always encoded to AAC.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantorel::media {

struct HEVCEncoding {
  enum class Profile { main, main10 };
  Profile profile = Profile::main10;
  int width = 0;  // output picture size; the picture is scaled to it
  int height = 0;
  std::int64_t bitRate = 0;  // bit/s, average
};

struct AACEncoding {
  int channels = 2;
  int sampleRate = 48000;
  std::int64_t bitRate = 192000;  // bit/s
};

// What the source tracks are, for choosing their encodings.
struct SourcePicture {
  int width = 0;  // stored size, before any display matrix
  int height = 0;
};
struct SourceSound {
  int channels = 0;    // 0 when the container does not say
  int sampleRate = 0;  // Hz, 0 when the container does not say
};

struct FragmentPlan {
  // Segments are cut at the first picture key frame at or after each multiple of this; it is
  // also the longest key-frame interval of encoded pictures.
  double segmentDuration = 6;
  // Empty: the picture is copied unchanged. Else called once with the source picture.
  std::function<HEVCEncoding(const SourcePicture&)> hevc;
  std::function<AACEncoding(const SourceSound&)> aac;
};

struct FragmentFile {
  std::filesystem::path path;
  double duration = 0;  // seconds: the longest track duration inside the fragment
};

struct FragmentedMP4 {
  std::optional<std::vector<std::uint8_t>> initSegment;
  std::vector<FragmentFile> media;  // in play order
};

// A segmentation that could not be carried out. The media type is the ISO handler type of the
// track at fault: "vide" or "soun".
class FragmentError : public std::runtime_error {
 public:
  enum class Code {
    noTracks,       // no picture or sound track that can be read
    rejectedTrack,  // the MP4 muxer or the encoder cannot take the track
    readerFailed,   // the source could not be read to its end
    writerFailed,   // the fragments could not be written
  };
  FragmentError(Code code, std::string mediaType, const std::string& detail);
  ~FragmentError() override;
  Code code() const { return code_; }
  const std::string& mediaType() const { return mediaType_; }

 private:
  Code code_;
  std::string mediaType_;
};

// One segmentation run of `source` under `plan`. Each media segment is streamed to its own new
// file in `folder` (a private folder of the caller, who removes the files) as soon as it is
// complete, so memory stays flat whatever the clip's length; the initialization segment is
// returned in memory. A display matrix travels as track metadata, the picture stored unrotated;
// colour primaries, transfer and matrix are kept; HEVC is tagged 'hvc1'.
// Throws MediaError (the clip cannot be opened; a file cannot be written; no 10-bit HEVC
// encoder) or FragmentError.
FragmentedMP4 writeFragmentedMP4(const std::filesystem::path& source, const FragmentPlan& plan,
                                 const std::filesystem::path& folder);

// Checks, once per process, that the HEVC encoder opens Main10 (yuv420p10le); throws MediaError
// encodeFailed with a sentence saying so otherwise.
void requireHEVCMain10Encoder();

}  // namespace vantorel::media
