// The range transcoder over a clip file of arbitrary bytes: it writes a movie or throws the media
// layer's error with the failed status, never crashes and never hangs.
//
// Input: the first byte picks the stretch and whether pictures are scaled; the rest is the clip.
#include "fuzz_target.h"

#include <filesystem>
#include <fstream>

#include "platform/media/media_asset.h"
#include "platform/media/media_error.h"
#include "platform/media/range_export.h"

VANTOREL_FUZZ_TARGET(range_export) {
  if (size < 2 || size > 256 * 1024) return 0;
  namespace media = vantorel::media;
  namespace fs = std::filesystem;
  const fs::path folder = vantorel::fuzz::scratchFolder();
  const fs::path clip = folder / "clip.mp4";
  const fs::path out = folder / "out.mp4";
  {
    std::ofstream file(clip, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const double start = (data[0] & 0x7) * 0.25;
  media::RangeExportSession::Settings settings;
  if (data[0] & 0x8) settings.renderSize = media::Size{32, 24};
  media::RangeExportSession session(clip, {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(0.5, 600)},
                                    settings);
  bool completed = false;
  try {
    session.exportTo(out);
    completed = true;
  } catch (const media::MediaError&) {
    FUZZ_CHECK(session.status() == media::RangeExportSession::Status::failed);
    FUZZ_CHECK(session.error() != nullptr);
  }
  if (completed) {
    FUZZ_CHECK(session.status() == media::RangeExportSession::Status::completed);
    // A stretch without pictures makes a movie without samples, which the chunk check refuses;
    // reading it back fails cleanly or gives a duration.
    try {
      (void)media::openAsset(out)->duration();
    } catch (const media::MediaError&) {
    }
  }
  std::error_code ignored;
  fs::remove(out, ignored);
  return 0;
}
