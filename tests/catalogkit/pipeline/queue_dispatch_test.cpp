/*
 * Checks, as a table, which stage the queue shows next, with what text and starting percent. The
 * choice depends on the pending counts, on whether descriptions and later work share a combined
 * pass, and on the stage to start looking from.
 */
#include "catalogkit/pipeline/queue_dispatch.h"

#include <gtest/gtest.h>

namespace vantorel::catalogkit {
namespace {

TEST(QueueDispatchTest, StageTextsAndPercentsInBothModes) {
  struct Row {
    // Filled in the order description, scenes, folder plans, embedding. The joint stage adds the
    // middle two, so {0, 3, 2, 1} gives a total of 5.
    QueuePendingCounts pending;
    // Moves the later stages along the bar: the joint stage starts at 70 instead of 33, and
    // indexing at 83 instead of 66.
    bool combined;
    QueueStage from;
    QueueStage stage;
    const char* text;
    double percent;
  };
  using S = QueueStage;
  const Row rows[] = {
      {{12, 3, 3, 3}, true, S::description, S::description, "AI description (0/12)", 2},
      {{12, 3, 3, 3}, false, S::description, S::description, "AI description (0/12)", 2},
      {{0, 3, 2, 1}, true, S::description, S::scenesAndFolderPlans, "Scene extraction + folder planning (0/5)", 70},
      {{0, 3, 2, 1}, false, S::description, S::scenesAndFolderPlans, "Scene extraction + folder planning (0/5)", 33},
      // Folder plans alone: their own stage with the combined pass, the joint one without.
      {{0, 0, 4, 1}, true, S::description, S::folderPlans, "Folder planning (0/4)", 70},
      {{0, 0, 4, 1}, false, S::description, S::scenesAndFolderPlans, "Scene extraction + folder planning (0/4)", 33},
      {{0, 0, 0, 7}, true, S::description, S::embedding, "Indexing (0/7)", 83},
      {{0, 0, 0, 7}, false, S::description, S::embedding, "Indexing (0/7)", 66},
      {{0, 0, 0, 0}, true, S::description, S::complete, "Complete", 100},
      {{0, 0, 0, 0}, false, S::description, S::complete, "Complete", 100},
      // After a stage only the later ones count: rows left pending are not taken again.
      {{5, 2, 0, 0}, true, S::scenesAndFolderPlans, S::scenesAndFolderPlans,
       "Scene extraction + folder planning (0/2)", 70},
      {{5, 2, 2, 0}, true, S::embedding, S::complete, "Complete", 100},
      {{5, 2, 2, 3}, false, S::embedding, S::embedding, "Indexing (0/3)", 66},
      {{5, 2, 2, 3}, false, S::complete, S::complete, "Complete", 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const QueueStageSelection selected = selectQueueStage(row.pending, row.combined, row.from);
    EXPECT_EQ(selected.stage, row.stage);
    EXPECT_EQ(selected.text, row.text);
    // The percents are whole numbers, which a double holds exactly, so plain equality is enough.
    EXPECT_EQ(selected.percent, row.percent);
  }
}

}  // namespace
}  // namespace vantorel::catalogkit
