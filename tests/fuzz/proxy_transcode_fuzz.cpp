// The proxy transcoder over a clip file of arbitrary bytes: it writes a movie whose size it
// reports, or throws the proxy or media error and leaves no output, never crashes and never hangs.
//
// Input: the first byte picks the tier, a stretch and the bit depth; the rest is the clip.
#include "fuzz_target.h"

#include <filesystem>
#include <fstream>

#include "platform/media/media_error.h"
#include "sync_core/proxy/proxy_transcode_service.h"

VANTOREL_FUZZ_TARGET(proxy_transcode) {
  if (size < 2 || size > 256 * 1024) return 0;
  namespace fs = std::filesystem;
  using vantorel::sync_core::ProxyEncodingConfiguration;
  using vantorel::sync_core::ProxyTranscodeService;
  const fs::path folder = vantorel::fuzz::scratchFolder();
  const fs::path clip = folder / "clip.mov";
  const fs::path out = folder / "proxy.mov";
  {
    std::ofstream file(clip, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  ProxyEncodingConfiguration config;
  config.resolutionTier = data[0] & 1 ? ProxyEncodingConfiguration::ResolutionTier::p480
                                      : ProxyEncodingConfiguration::ResolutionTier::original;
  config.preserveGradingLatitude = data[0] & 2;
  std::optional<ProxyTranscodeService::TimeRange> range;
  if (data[0] & 4) range = ProxyTranscodeService::TimeRange{(data[0] >> 4) * 0.125, (data[0] >> 4) * 0.125 + 0.5};
  try {
    const auto r = ProxyTranscodeService("ultrafast").transcode(clip, out, config, range, {}, 20.0);
    std::error_code ec;
    FUZZ_CHECK(r.byteCount == static_cast<std::int64_t>(fs::file_size(out, ec)));
    FUZZ_CHECK(r.pixelSize.width >= 2 && r.pixelSize.height >= 2);
  } catch (const vantorel::sync_core::ProxyTranscodeError&) {
    FUZZ_CHECK(!fs::exists(fs::symlink_status(out)));
  } catch (const vantorel::media::MediaError&) {
    FUZZ_CHECK(!fs::exists(fs::symlink_status(out)));
  }
  std::error_code ignored;
  fs::remove(out, ignored);
  return 0;
}
