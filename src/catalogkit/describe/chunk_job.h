#pragma once

#include <cstdint>
#include <filesystem>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/chunk_context.h"

namespace vantorel::catalogkit {

// One chunk of a long clip to describe: the media (an exported chunk file, or the clip itself
// with the chunk's stretch in `context`), the chunk's metadata (its own duration) and whether
// its file is removed once the chunk is done.
struct ChunkJob {
  std::int64_t index = 0;  // == context.index
  std::filesystem::path url;
  VideoAsset::MediaMetadata metadata;
  ChunkContext context;
  bool isSolid = false;          // an exported chunk that looked solid: kept for inspection
  bool cleanupAfterUse = false;  // never for the clip's own file
};

}  // namespace vantorel::catalogkit
