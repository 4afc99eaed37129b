#pragma once

#include <filesystem>

#include "platform/media/ffmpeg_raii.h"

namespace vantorel::media::ffmpeg {

// A library clip opened for demuxing under the same rules as openAsset: the camera and editor
// containers only, read from the regular file itself. Throws MediaError as openAsset does.
FormatContextPtr openLibraryClip(const std::filesystem::path& url);

// The first picture stream (not an attached cover picture); -1 when there is none.
int firstVideoStreamIndex(const AVFormatContext* ctx);

}  // namespace vantorel::media::ffmpeg
