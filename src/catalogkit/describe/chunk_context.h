#pragma once

#include <cstdint>
#include <string>

#include "platform/media/media_time.h"

namespace vantorel::catalogkit {

// One chunk of a long clip: its place in the chunk plan and its stretch of the clip's timeline.
struct ChunkContext {
  std::int64_t index = 0;  // from 0
  std::int64_t total = 0;  // ranges in the plan
  media::MediaTimeRange timeRange;
  // The media read under this context holds the chunk alone (an exported chunk file): its own
  // timeline starts at 0, while timeRange keeps the chunk's place on the clip for labels and
  // scene times.
  bool mediaHoldsOnlyChunk = false;

  // The prefix of every log line about the chunk, ending in a space:
  // "[Chunk 2/4 00:25-00:55] ".
  std::string label() const;
};

}  // namespace vantorel::catalogkit
