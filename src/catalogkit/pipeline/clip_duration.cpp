#include <exception>

#include "catalogkit/pipeline/pipeline_records.h"
#include "platform/media/media_asset.h"

namespace vantorel::catalogkit {

std::optional<double> clipDuration(const std::filesystem::path& url, const media::AssetOpener& opener) {
  try {
    const std::shared_ptr<media::MediaAsset> asset = opener.open(url);
    if (!asset || !asset->duration().isNumeric()) return std::nullopt;
    return asset->duration().seconds();
  } catch (const std::exception&) {
    return std::nullopt;  // not a movie, or unreadable: no duration
  }
}

std::optional<double> clipDuration(const std::filesystem::path& url) {
  return clipDuration(url, *media::ffmpegAssetOpener());
}

}  // namespace vantorel::catalogkit
