#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/dates.h"
#include "platform/foundation/uuid.h"

namespace vantorel::catalogkit {

// The stages a clip goes through, in declaration order.
enum class ProcessingTaskType { description, scenes, folderPlan, embedding };

// "description", "scenes", "folder_plan", "embedding".
std::string_view toRaw(ProcessingTaskType type);
// Exact, case-sensitive; any other text gives none.
std::optional<ProcessingTaskType> processingTaskTypeFromRaw(std::string_view raw);
std::span<const ProcessingTaskType> allProcessingTaskTypes();
// The stage's name shown to the user ("AI description", ...).
std::string_view displayName(ProcessingTaskType type);
// Scene extraction and folder planning share order 1: the queue runs them in one pass.
int stageOrder(ProcessingTaskType type);
// A bare JSON string holding the raw value; reading another string throws json::JsonError.
nlohmann::json toJson(ProcessingTaskType type);
ProcessingTaskType processingTaskTypeFromJson(const nlohmann::json& json);

// The stored state of a stage. "degraded" is a queue result, never a status.
enum class ProcessingTaskStatus { pending, completed, failed };

std::string_view toRaw(ProcessingTaskStatus status);
std::optional<ProcessingTaskStatus> processingTaskStatusFromRaw(std::string_view raw);
nlohmann::json toJson(ProcessingTaskStatus status);
ProcessingTaskStatus processingTaskStatusFromJson(const nlohmann::json& json);

// One stage of one clip. Its identity is derived from the clip and the stage, so a task can never
// carry an identity that disagrees with them.
class ProcessingTask {
 public:
  ProcessingTask(Uuid videoID, std::string filePath, ProcessingTaskType taskType,
                 ProcessingTaskStatus status, std::optional<std::string> errorMsg,
                 TimePoint createdAt, TimePoint updatedAt);

  // The clip id's upper-case canonical text, ":" and the stage's raw value.
  static std::string makeTaskID(const Uuid& videoID, ProcessingTaskType taskType);

  const std::string& taskID() const { return taskID_; }
  const Uuid& videoID() const { return videoID_; }
  const std::string& filePath() const { return filePath_; }
  ProcessingTaskType taskType() const { return taskType_; }
  TimePoint createdAt() const { return createdAt_; }

  ProcessingTaskStatus status;
  std::optional<std::string> errorMsg;  // why the stage failed or what it reported
  TimePoint updatedAt;

 private:
  std::string taskID_;
  Uuid videoID_;
  std::string filePath_;
  ProcessingTaskType taskType_;
  TimePoint createdAt_;
};

// How a failure of a queue run counts: failed (the stage's result is missing) or degraded (the
// clip was described but has no scene breakdown).
enum class FailureSeverity { failed, degraded };

std::string_view toRaw(FailureSeverity severity);
std::optional<FailureSeverity> failureSeverityFromRaw(std::string_view raw);

// One failure reported by a queue run.
struct FailedTask {
  std::string fileName;  // for display
  std::string filePath;  // may be empty
  ProcessingTaskType taskType;
  std::string error;  // shown to the user
  FailureSeverity severity;
};

// The outcome of one queue run.
struct QueueResult {
  std::int64_t completed = 0;      // clips finished
  std::vector<FailedTask> failed;  // in reported order; a clip may appear once per failing stage

  bool hasFailures() const { return !failed.empty(); }
  // One line counting each clip once, by its first reported failure: "3 clips failed",
  // "1 clip degraded — described, no scene breakdown", "5 clips: 3 failed · 2 degraded".
  // None when nothing failed.
  std::optional<std::string> failureSummary() const;
};

}  // namespace vantorel::catalogkit
