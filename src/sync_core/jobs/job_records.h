#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/json.h"

namespace vantorel::sync_core {

// One row of the job journal: a batch processing job from before its first frame upload until
// its results are in the catalog, so an interrupted upload resumes and a job that finished while
// the application was closed is still collected.
struct JournaledJob {
  enum class Status { uploading, submitted, completed, failed };

  struct Video {
    std::string localId;  // catalog id of the clip, sent as its client reference
    std::string videoName;
    std::optional<double> duration;
    std::optional<std::string> resolution;
    std::int64_t frameCount = 0;
    std::optional<std::string> taskId;
    std::optional<std::vector<double>> frameTimestamps;
    friend bool operator==(const Video&, const Video&) = default;
  };

  std::string jobRef;
  std::string userId;
  std::optional<std::string> jobId;
  Status status = Status::uploading;
  std::vector<Video> videos;
  std::vector<std::string> uploadedPaths;
  double createdAt = 0;  // seconds since 1970
  // How often the job was submitted again after the service failed it; absent in rows written
  // before the count existed (readers that do not know the key ignore it).
  std::optional<std::int64_t> resubmissions;
  friend bool operator==(const JournaledJob&, const JournaledJob&) = default;

  static std::optional<Status> statusFromRaw(std::string_view raw);
  static const char* toRaw(Status status);

  // "<userId lower-cased>/<jobRef>/<videoIndex>/<frameIndex>.jpg", Unicode lower-casing in the
  // root locale.
  static std::string framePath(std::string_view userId, std::string_view jobRef, std::int64_t videoIndex,
                               std::int64_t frameIndex);
  // The paths of one of the row's videos, frames 0 to frameCount - 1; none for a count below 1.
  std::vector<std::string> framePaths(std::size_t videoIndex) const;

  // The stored form: absent optionals left out; reading is strict (throws json::JsonError for a
  // missing required key, a wrong type or an unknown status), null optionals read as absent and
  // unknown keys are ignored.
  json::Value toJson() const;
  static JournaledJob fromJson(const json::Value& value);
};

// One clip handed to the engine for a new job.
struct JobVideoInput {
  std::string localId;
  std::string videoName;
  std::optional<double> duration;
  std::optional<std::string> resolution;
  std::vector<std::vector<std::uint8_t>> frames;  // each stored under a ".jpg" path
  std::vector<double> frameTimestamps;            // may be empty
};

// One clip of a submit request.
struct SubmitVideo {
  std::string videoName;
  std::vector<std::string> framePaths;
  std::optional<double> duration;
  std::optional<std::string> resolution;
  std::string clientRef;
  std::vector<double> frameTimestamps;
  friend bool operator==(const SubmitVideo&, const SubmitVideo&) = default;
};

struct TaskRef {
  std::optional<std::string> clientRef;
  std::string taskId;
  friend bool operator==(const TaskRef&, const TaskRef&) = default;
};

struct SubmitResult {
  std::string jobId;
  std::vector<std::string> taskIds;  // in the order of the submitted clips; may be incomplete
  std::vector<TaskRef> tasks;
  friend bool operator==(const SubmitResult&, const SubmitResult&) = default;
};

struct TaskResult {
  struct Scene {
    double start = 0;
    double end = 0;
    std::string title;
    std::string description;
    std::optional<std::vector<float>> embedding;
    friend bool operator==(const Scene&, const Scene&) = default;
  };
  std::string id;
  std::optional<std::string> clientRef;
  std::string videoName;
  std::string status;
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<Scene>> scenes;
  std::optional<std::string> rawDescription;
  std::optional<std::string> folderPath;
  std::optional<std::string> folderExplanation;
  std::optional<std::vector<float>> embedding;
  friend bool operator==(const TaskResult&, const TaskResult&) = default;

  bool isCompleted() const { return status == "completed"; }
};

struct JobStatus {
  std::string status;
  std::vector<TaskResult> tasks;
  // "completed", "failed", "completed_with_errors" or "cancelled", exactly.
  bool isTerminal() const;
};

// The service no longer knows the job.
class JobAPIError : public std::runtime_error {
 public:
  enum class Code { jobNotFound };
  static JobAPIError jobNotFound() { return JobAPIError(); }
  Code code() const { return Code::jobNotFound; }
  friend bool operator==(const JobAPIError&, const JobAPIError&) { return true; }

 private:
  JobAPIError() : std::runtime_error("job not found") {}
};

}  // namespace vantorel::sync_core
