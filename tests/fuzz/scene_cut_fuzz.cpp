// The scene cut over a clip file of arbitrary bytes: it puts a movie at the destination, or throws
// the cut's or the media layer's error and leaves neither the destination nor a temporary file,
// never crashes and never hangs.
//
// Input: the first byte picks the codec family, the size limit, the sound and the range; the
// rest is the clip.
#include "fuzz_target.h"

#include <filesystem>
#include <fstream>

#include "platform/media/media_error.h"
#include "platform/media/scene_cut.h"

VANTOREL_FUZZ_TARGET(scene_cut) {
  if (size < 2 || size > 256 * 1024) return 0;
  namespace fs = std::filesystem;
  using namespace vantorel::media;
  const fs::path folder = vantorel::fuzz::scratchFolder();
  const fs::path work = folder / "work";
  fs::create_directories(work);
  const fs::path clip = folder / "clip.mov";
  {
    std::ofstream file(clip, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const unsigned pick = data[0];
  SceneCutRequest r;
  r.source = clip;
  r.clipPath = clip;
  // H.264 and ProRes: the copied and the decoded sound paths, at small sizes.
  r.settings.codec = pick & 1 ? SceneCodec::prores422 : SceneCodec::h264;
  r.destination = folder / (pick & 1 ? "cut.mov" : "cut.mp4");
  r.settings.bitrateKbps = 500;
  r.settings.maxDimension = pick & 2 ? 64 : 160;
  r.settings.includeAudio = !(pick & 4);
  r.start = (pick >> 4) * 0.125;
  r.end = r.start + (pick & 8 ? 0.5 : 100.0);
  r.workFolder = work;
  try {
    const SceneCutResult result = cutScene(r);
    FUZZ_CHECK(fs::is_regular_file(r.destination));
    FUZZ_CHECK(result.width >= 2 && result.height >= 2);
  } catch (const SceneCutError&) {
    FUZZ_CHECK(!fs::exists(fs::symlink_status(r.destination)));
  } catch (const MediaError&) {
    FUZZ_CHECK(!fs::exists(fs::symlink_status(r.destination)));
  }
  FUZZ_CHECK(fs::is_empty(work));
  std::error_code ignored;
  fs::remove(r.destination, ignored);
  return 0;
}
