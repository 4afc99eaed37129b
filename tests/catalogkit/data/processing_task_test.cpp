#include "catalogkit/data/processing_task.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/json.h"

namespace vantorel::catalogkit {
namespace {

using Type = ProcessingTaskType;
using Status = ProcessingTaskStatus;
using Severity = FailureSeverity;

TEST(ProcessingTaskType, RawValuesNamesAndOrders) {
  struct Row {
    Type type;
    const char* raw;
    const char* name;
    int order;
  };
  const Row rows[] = {{Type::description, "description", "AI description", 0},
                      {Type::scenes, "scenes", "Scene extraction", 1},
                      {Type::folderPlan, "folder_plan", "Folder planning", 1},
                      {Type::embedding, "embedding", "Embedding", 2}};
  ASSERT_EQ(allProcessingTaskTypes().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(allProcessingTaskTypes()[i], row.type);
    EXPECT_EQ(toRaw(row.type), row.raw);
    EXPECT_EQ(processingTaskTypeFromRaw(row.raw), row.type);
    EXPECT_EQ(displayName(row.type), row.name);
    EXPECT_EQ(stageOrder(row.type), row.order);
    EXPECT_EQ(toJson(row.type), nlohmann::json(row.raw));
    EXPECT_EQ(processingTaskTypeFromJson(nlohmann::json(row.raw)), row.type);
  }
  for (const char* bad : {"folderPlan", "Description", "folder-plan", "", "embedding "}) {
    EXPECT_EQ(processingTaskTypeFromRaw(bad), std::nullopt) << bad;
    EXPECT_THROW(processingTaskTypeFromJson(nlohmann::json(bad)), json::JsonError) << bad;
  }
  EXPECT_THROW(processingTaskTypeFromJson(nlohmann::json(1)), json::JsonError);
}

TEST(ProcessingTaskStatus, RawValues) {
  for (auto [status, raw] : {std::pair{Status::pending, "pending"},
                             std::pair{Status::completed, "completed"},
                             std::pair{Status::failed, "failed"}}) {
    EXPECT_EQ(toRaw(status), raw);
    EXPECT_EQ(processingTaskStatusFromRaw(raw), status);
    EXPECT_EQ(processingTaskStatusFromJson(toJson(status)), status);
  }
  for (const char* bad : {"degraded", "Pending", "done", ""}) {
    EXPECT_EQ(processingTaskStatusFromRaw(bad), std::nullopt) << bad;
    EXPECT_THROW(processingTaskStatusFromJson(nlohmann::json(bad)), json::JsonError) << bad;
  }
  EXPECT_EQ(failureSeverityFromRaw("degraded"), Severity::degraded);
  EXPECT_EQ(failureSeverityFromRaw("failed"), Severity::failed);
  EXPECT_EQ(failureSeverityFromRaw("Failed"), std::nullopt);
  EXPECT_EQ(toRaw(Severity::degraded), "degraded");
}

TEST(ProcessingTask, IdentityComesFromClipAndStage) {
  const Uuid clip = *Uuid::fromString("6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(ProcessingTask::makeTaskID(clip, Type::description),
            "6F9619FF-8B86-D011-B42D-00C04FC964FF:description");
  EXPECT_EQ(ProcessingTask::makeTaskID(clip, Type::folderPlan),
            "6F9619FF-8B86-D011-B42D-00C04FC964FF:folder_plan");

  const TimePoint t0{std::chrono::seconds(100)};
  ProcessingTask a(clip, "/v/a.mov", Type::scenes, Status::pending, std::nullopt, t0, t0);
  ProcessingTask b(clip, "/v/other.mov", Type::scenes, Status::failed, "boom", t0, t0);
  EXPECT_EQ(a.taskID(), b.taskID());
  EXPECT_EQ(a.taskID(), ProcessingTask::makeTaskID(clip, Type::scenes));
  EXPECT_EQ(a.videoID(), clip);
  EXPECT_EQ(a.filePath(), "/v/a.mov");
  EXPECT_EQ(a.createdAt(), t0);

  a.status = Status::completed;
  a.errorMsg = "note";
  a.updatedAt = t0 + std::chrono::seconds(5);
  EXPECT_EQ(a.taskID(), b.taskID());  // the mutable fields do not touch the identity
}

TEST(QueueResult, FailureSummary) {
  auto f = [](const char* name, const char* path, Type type, Severity severity) {
    return FailedTask{name, path, type, "error text", severity};
  };
  struct Row {
    const char* label;
    std::vector<FailedTask> failed;
    std::optional<std::string> summary;
  };
  const Row rows[] = {
      {"nothing failed", {}, std::nullopt},
      {"one clip failing two stages counts once",
       {f("a.mov", "/v/a.mov", Type::description, Severity::failed),
        f("a.mov", "/v/a.mov", Type::embedding, Severity::failed)},
       "1 clip failed"},
      {"three failed clips",
       {f("a", "/a", Type::description, Severity::failed),
        f("b", "/b", Type::description, Severity::failed),
        f("c", "/c", Type::embedding, Severity::failed)},
       "3 clips failed"},
      {"first report decides: degraded then failed",
       {f("a", "/a", Type::scenes, Severity::degraded),
        f("a", "/a", Type::embedding, Severity::failed)},
       "1 clip degraded \u2014 described, no scene breakdown"},
      {"empty paths fall back to names: two clips",
       {f("a.mov", "", Type::description, Severity::failed),
        f("b.mov", "", Type::description, Severity::failed)},
       "2 clips failed"},
      {"same path, different names: one clip",
       {f("a.mov", "/v/a.mov", Type::description, Severity::failed),
        f("A.MOV", "/v/a.mov", Type::embedding, Severity::failed)},
       "1 clip failed"},
      {"one failed and one degraded",
       {f("a", "/a", Type::description, Severity::failed),
        f("b", "/b", Type::scenes, Severity::degraded)},
       "2 clips: 1 failed \u00B7 1 degraded"},
      {"three failed and two degraded",
       {f("a", "/a", Type::description, Severity::failed),
        f("b", "/b", Type::scenes, Severity::degraded),
        f("c", "/c", Type::description, Severity::failed),
        f("d", "/d", Type::scenes, Severity::degraded),
        f("e", "/e", Type::embedding, Severity::failed),
        f("b", "/b", Type::embedding, Severity::failed)},
       "5 clips: 3 failed \u00B7 2 degraded"},
      {"two degraded", {f("a", "/a", Type::scenes, Severity::degraded),
                        f("b", "/b", Type::scenes, Severity::degraded)},
       "2 clips degraded \u2014 described, no scene breakdown"},
  };
  for (const Row& row : rows) {
    QueueResult result{7, row.failed};
    EXPECT_EQ(result.failureSummary(), row.summary) << row.label;
    EXPECT_EQ(result.hasFailures(), !row.failed.empty()) << row.label;
  }
  EXPECT_FALSE((QueueResult{0, {}}).hasFailures());
  EXPECT_FALSE((QueueResult{12, {}}).failureSummary());
}

}  // namespace
}  // namespace vantorel::catalogkit
