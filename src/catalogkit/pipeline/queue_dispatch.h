#pragma once

#include <cstdint>
#include <string>

namespace vantorel::catalogkit {

// The stages of a queue run, in the order a run passes through them.
enum class QueueStage { description, scenesAndFolderPlans, folderPlans, embedding, complete };

// Pending rows of each stage as the dispatch reads them.
struct QueuePendingCounts {
  std::int64_t description = 0;
  std::int64_t scenes = 0;
  std::int64_t folderPlans = 0;
  std::int64_t embedding = 0;
};

struct QueueStageSelection {
  QueueStage stage = QueueStage::complete;
  std::string text;  // "AI description (0/12)", ..., "Complete"
  double percent = 100;
};

// The first stage at or after `from` with pending rows, with its stage text and percentage.
// With the combined pass on, the description pass has made the scenes, so folder plans alone
// form their own stage; with it off, scene extraction and folder planning run as one.
QueueStageSelection selectQueueStage(const QueuePendingCounts& pending, bool combinedPass,
                                     QueueStage from = QueueStage::description);

}  // namespace vantorel::catalogkit
