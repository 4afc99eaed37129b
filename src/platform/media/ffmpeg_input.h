#pragma once

#include <filesystem>

#include "platform/media/ffmpeg_raii.h"

namespace vantorel::media::ffmpeg {

// A library clip opened for demuxing under the same rules as openAsset: the camera and editor
// containers only, read from the regular file itself. Throws MediaError as openAsset does.
FormatContextPtr openLibraryClip(const std::filesystem::path& url);

}  // namespace vantorel::media::ffmpeg
