#include "catalogkit/data/processing_task.h"

#include <array>
#include <unordered_set>
#include <utility>

#include "platform/foundation/json.h"

namespace vantorel::catalogkit {
namespace {

constexpr std::array<ProcessingTaskType, 4> kAllTypes = {
    ProcessingTaskType::description, ProcessingTaskType::scenes, ProcessingTaskType::folderPlan,
    ProcessingTaskType::embedding};

constexpr std::array<ProcessingTaskStatus, 3> kAllStatuses = {
    ProcessingTaskStatus::pending, ProcessingTaskStatus::completed, ProcessingTaskStatus::failed};

template <typename E, std::size_t N>
std::optional<E> fromRawIn(const std::array<E, N>& cases, std::string_view raw) {
  for (E value : cases) {
    if (toRaw(value) == raw) return value;
  }
  return std::nullopt;
}

}  // namespace

// --- ProcessingTaskType.

std::string_view toRaw(ProcessingTaskType type) {
  switch (type) {
    case ProcessingTaskType::description: return "description";
    case ProcessingTaskType::scenes: return "scenes";
    case ProcessingTaskType::folderPlan: return "folder_plan";
    case ProcessingTaskType::embedding: return "embedding";
  }
  return "description";
}

std::optional<ProcessingTaskType> processingTaskTypeFromRaw(std::string_view raw) {
  return fromRawIn(kAllTypes, raw);
}

std::span<const ProcessingTaskType> allProcessingTaskTypes() { return kAllTypes; }

std::string_view displayName(ProcessingTaskType type) {
  switch (type) {
    case ProcessingTaskType::description: return "AI description";
    case ProcessingTaskType::scenes: return "Scene extraction";
    case ProcessingTaskType::folderPlan: return "Folder planning";
    case ProcessingTaskType::embedding: return "Embedding";
  }
  return "AI description";
}

int stageOrder(ProcessingTaskType type) {
  switch (type) {
    case ProcessingTaskType::description: return 0;
    case ProcessingTaskType::scenes: return 1;
    case ProcessingTaskType::folderPlan: return 1;
    case ProcessingTaskType::embedding: return 2;
  }
  return 0;
}

nlohmann::json toJson(ProcessingTaskType type) { return std::string(toRaw(type)); }

ProcessingTaskType processingTaskTypeFromJson(const nlohmann::json& json) {
  return json::rawValue([](const std::string& raw) { return processingTaskTypeFromRaw(raw); })(
      json);
}

// --- ProcessingTaskStatus.

std::string_view toRaw(ProcessingTaskStatus status) {
  switch (status) {
    case ProcessingTaskStatus::pending: return "pending";
    case ProcessingTaskStatus::completed: return "completed";
    case ProcessingTaskStatus::failed: return "failed";
  }
  return "pending";
}

std::optional<ProcessingTaskStatus> processingTaskStatusFromRaw(std::string_view raw) {
  return fromRawIn(kAllStatuses, raw);
}

nlohmann::json toJson(ProcessingTaskStatus status) { return std::string(toRaw(status)); }

ProcessingTaskStatus processingTaskStatusFromJson(const nlohmann::json& json) {
  return json::rawValue([](const std::string& raw) { return processingTaskStatusFromRaw(raw); })(
      json);
}

// --- ProcessingTask.

ProcessingTask::ProcessingTask(Uuid videoID, std::string filePath, ProcessingTaskType taskType,
                               ProcessingTaskStatus status, std::optional<std::string> errorMsg,
                               TimePoint createdAt, TimePoint updatedAt)
    : status(status),
      errorMsg(std::move(errorMsg)),
      updatedAt(updatedAt),
      taskID_(makeTaskID(videoID, taskType)),
      videoID_(videoID),
      filePath_(std::move(filePath)),
      taskType_(taskType),
      createdAt_(createdAt) {}

std::string ProcessingTask::makeTaskID(const Uuid& videoID, ProcessingTaskType taskType) {
  std::string id = videoID.toString();
  id += ':';
  id += toRaw(taskType);
  return id;
}

// --- Failures.

std::string_view toRaw(FailureSeverity severity) {
  return severity == FailureSeverity::failed ? "failed" : "degraded";
}

std::optional<FailureSeverity> failureSeverityFromRaw(std::string_view raw) {
  if (raw == "failed") return FailureSeverity::failed;
  if (raw == "degraded") return FailureSeverity::degraded;
  return std::nullopt;
}

std::optional<std::string> QueueResult::failureSummary() const {
  if (failed.empty()) return std::nullopt;
  // One entry per clip file, the first reported failure deciding how the clip counts.
  std::unordered_set<std::string_view> seen;
  std::size_t failedCount = 0;
  std::size_t degradedCount = 0;
  for (const FailedTask& task : failed) {
    const std::string_view key = task.filePath.empty() ? task.fileName : task.filePath;
    if (!seen.insert(key).second) continue;
    (task.severity == FailureSeverity::failed ? failedCount : degradedCount) += 1;
  }
  const std::size_t total = failedCount + degradedCount;
  const std::string noun = total == 1 ? "clip" : "clips";
  if (degradedCount == 0) return std::to_string(failedCount) + " " + noun + " failed";
  if (failedCount == 0) {
    return std::to_string(degradedCount) + " " + noun +
           " degraded \u2014 described, no scene breakdown";
  }
  return std::to_string(total) + " " + noun + ": " + std::to_string(failedCount) +
         " failed \u00B7 " + std::to_string(degradedCount) + " degraded";
}

}  // namespace vantorel::catalogkit
