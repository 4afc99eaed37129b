#include <algorithm>
#include <cmath>
#include <cstdint>

#include "catalogkit/describe/mlx_description_service.h"

namespace vantorel::catalogkit {

using media::MediaTime;
using media::MediaTimeRange;

std::vector<MediaTimeRange> MLXDescriptionService::planChunkRanges(MediaTime duration) const {
  constexpr std::int32_t kTimescale = 600;
  const Configuration& c = configuration_;
  double seconds = duration.seconds();
  if (seconds <= 0) seconds = 0;
  const double window = c.frameBatchDuration < c.chunkDuration ? c.frameBatchDuration : c.chunkDuration;
  const double overlap = std::min(c.chunkOverlap, std::max(0.0, window - 1));
  const double stride = std::max(window - overlap, 5.0);

  if (!(window < seconds)) return {MediaTimeRange{MediaTime::zero(), duration}};

  const auto cap = static_cast<std::size_t>(std::max(c.maxChunkCount, 0));
  std::vector<MediaTimeRange> ranges;
  bool capped = false;
  // The half second keeps a tiny last chunk from being started.
  if (seconds - 0.5 > 0) {
    double start = 0;
    while (ranges.size() < cap) {
      const double remaining = seconds - start;
      ranges.push_back({MediaTime::fromSeconds(start, kTimescale),
                        MediaTime::fromSeconds(std::min(remaining, window), kTimescale)});
      const double next = start + stride;
      if (!(remaining > window && next < seconds - 0.5)) break;
      capped = ranges.size() == cap;
      start = next;
    }
  }

  // Too long for the cap at this stride: the cap's windows are spread evenly over the whole clip
  // (less overlap, and windows longer than configured once they would no longer touch), so no
  // stretch of a long clip goes undescribed.
  if (capped) {
    const double spread = std::max(window, seconds / static_cast<double>(cap));
    const double step = cap > 1 ? (seconds - spread) / static_cast<double>(cap - 1) : 0;
    ranges.clear();
    // Ends and starts are rounded to ticks alike, so neighbouring windows never part by a tick.
    const auto ticks = [](double at) { return static_cast<std::int64_t>(std::llround(at * kTimescale)); };
    for (std::size_t i = 0; i < cap; ++i) {
      const double start = static_cast<double>(i) * step;
      const double end = i + 1 == cap ? seconds : std::min(start + spread, seconds);
      ranges.push_back(
          {MediaTime::make(ticks(start), kTimescale), MediaTime::make(ticks(end) - ticks(start), kTimescale)});
    }
    return ranges;
  }

  // The half-second rule can stop the loop short of the end: the clip's last window follows.
  if (!ranges.empty() && seconds > overlap + ranges.back().endSeconds()) {
    const MediaTimeRange tail{MediaTime::fromSeconds(std::max(seconds - window, 0.0), kTimescale),
                              MediaTime::fromSeconds(window, kTimescale)};
    const MediaTime& lastStart = ranges.back().start;
    if (!(tail.start.value == lastStart.value && tail.start.timescale == lastStart.timescale)) ranges.push_back(tail);
  }
  return ranges;
}

}  // namespace vantorel::catalogkit
