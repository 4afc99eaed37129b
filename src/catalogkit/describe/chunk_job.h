#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "catalogkit/data/video_asset.h"
#include "catalogkit/describe/chunk_context.h"
#include "platform/concurrency/channel.h"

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

// The jobs of one long clip and the thread that makes them, if any. Ending the stream (its
// destructor) stops the producer, waits for it and releases every job still queued, so that no
// chunk file outlives a description that failed or stopped early.
class ChunkJobStream {
 public:
  using Release = std::function<void(const ChunkJob&)>;

  ChunkJobStream(std::shared_ptr<Channel<ChunkJob>> jobs, Release release, std::jthread producer = {});
  ChunkJobStream(ChunkJobStream&&) noexcept = default;
  ChunkJobStream& operator=(ChunkJobStream&&) = delete;
  ~ChunkJobStream();

  Channel<ChunkJob>& jobs() { return *jobs_; }

 private:
  std::shared_ptr<Channel<ChunkJob>> jobs_;
  Release release_;
  std::jthread producer_;  // last: stopped and joined first
};

}  // namespace vantorel::catalogkit
