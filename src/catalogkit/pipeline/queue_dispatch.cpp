/*
 * Decides which stage a queue run enters next by testing the stages in enum order and returning
 * the first that has pending rows. The `<=` tests rely on the declaration order of QueueStage.
 */
#include "catalogkit/pipeline/queue_dispatch.h"

namespace vantorel::catalogkit {

namespace {

std::string counted(const char* prefix, std::int64_t count) { return prefix + std::to_string(count) + ")"; }

}  // namespace

QueueStageSelection selectQueueStage(const QueuePendingCounts& pending, bool combinedPass, QueueStage from) {
  if (from <= QueueStage::description && pending.description > 0) {
    return {QueueStage::description, counted("AI description (0/", pending.description), 2};
  }
  if (from <= QueueStage::folderPlans) {
    // With 4 folder plans and no scenes, a run from the start gets the joint stage, "(0/4)" at 33,
    // when the combined pass is off, and the folder-only stage at 70 when it is on.
    const bool together = from <= QueueStage::scenesAndFolderPlans &&
                          (pending.scenes > 0 || (pending.folderPlans > 0 && !combinedPass));
    if (together) {
      return {QueueStage::scenesAndFolderPlans,
              counted("Scene extraction + folder planning (0/", pending.scenes + pending.folderPlans),
              combinedPass ? 70.0 : 33.0};
    }
    if (pending.folderPlans > 0 && (combinedPass || from == QueueStage::folderPlans)) {
      return {QueueStage::folderPlans, counted("Folder planning (0/", pending.folderPlans), 70};
    }
  }
  if (from <= QueueStage::embedding && pending.embedding > 0) {
    return {QueueStage::embedding, counted("Indexing (0/", pending.embedding), combinedPass ? 83.0 : 66.0};
  }
  return {QueueStage::complete, "Complete", 100};
}

}  // namespace vantorel::catalogkit
