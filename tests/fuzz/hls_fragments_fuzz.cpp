// A clip file as a user brings it, cut into fragmented MP4 (picture copied, sound encoded to
// AAC). Any bytes end in a media or segmentation error or in fragments that all exist, with
// finite durations, and an initialization segment ahead of any media segment.
#include "fuzz_target.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/media/fragmented_mp4_writer.h"
#include "platform/media/media_error.h"

VANTOREL_FUZZ_TARGET(hls_fragments) {
  if (size > 64 * 1024) return 0;
  namespace fs = std::filesystem;
  namespace media = vantorel::media;
  const fs::path folder = fs::path(vantorel::fuzz::scratchFolder()) / "hls_fragments";
  fs::remove_all(folder);
  fs::create_directories(folder / "out");
  const fs::path clip = folder / "clip.mp4";
  std::ofstream(clip, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  media::FragmentPlan plan;
  plan.segmentDuration = 1;
  plan.aac = [](const media::SourceSound& s) {
    return media::AACEncoding{s.channels == 1 ? 1 : 2, 48000, 96000 * (s.channels == 1 ? 1 : 2)};
  };
  try {
    const auto out = media::writeFragmentedMP4(clip, plan, folder / "out");
    if (!out.media.empty()) FUZZ_CHECK(out.initSegment.has_value());
    for (const auto& f : out.media) {
      FUZZ_CHECK(fs::is_regular_file(f.path));
      FUZZ_CHECK(f.path.parent_path() == folder / "out");
      FUZZ_CHECK(std::isfinite(f.duration) && f.duration >= 0);
    }
  } catch (const media::MediaError&) {
  } catch (const media::FragmentError&) {
  }
  return 0;
}
