/*
 * Converts journal rows to and from their stored JSON, derives the storage path of each frame and
 * decides when a polled job has ended. The status words and the JSON keys are each spelled out
 * twice, once for writing and once for reading, and the two sides have to stay in step or rows
 * already stored stop loading. Frame paths are computed from the row's ids and positions, so
 * reordering a row's videos changes the paths they map to.
 */
#include "sync_core/jobs/job_records.h"

#include "platform/foundation/text.h"

namespace vantorel::sync_core {

// The match is exact and case-sensitive: "Failed" gives no status.
std::optional<JournaledJob::Status> JournaledJob::statusFromRaw(std::string_view raw) {
  if (raw == "uploading") return Status::uploading;
  if (raw == "submitted") return Status::submitted;
  if (raw == "completed") return Status::completed;
  if (raw == "failed") return Status::failed;
  return std::nullopt;
}

const char* JournaledJob::toRaw(Status status) {
  switch (status) {
    case Status::uploading: return "uploading";
    case Status::submitted: return "submitted";
    case Status::completed: return "completed";
    case Status::failed: return "failed";
  }
  // Reached only by a value outside the enum; the fallback is a word statusFromRaw accepts.
  return "failed";
}

// Only the user id is lower-cased; jobRef goes in as it is. User "AB1", job "R7", video 2, frame 0
// give "ab1/R7/2/0.jpg".
std::string JournaledJob::framePath(std::string_view userId, std::string_view jobRef, std::int64_t videoIndex,
                                    std::int64_t frameIndex) {
  return text::toLower(userId) + "/" + std::string(jobRef) + "/" + std::to_string(videoIndex) + "/" +
         std::to_string(frameIndex) + ".jpg";
}

std::vector<std::string> JournaledJob::framePaths(std::size_t videoIndex) const {
  std::vector<std::string> paths;
  // An index past the end gives the same empty list as a video without frames.
  if (videoIndex >= videos.size()) return paths;
  // The counter is signed like frameCount, so a negative count runs the loop zero times instead of
  // wrapping to a huge number.
  for (std::int64_t f = 0; f < videos[videoIndex].frameCount; ++f)
    paths.push_back(framePath(userId, jobRef, static_cast<std::int64_t>(videoIndex), f));
  return paths;
}

json::Value JournaledJob::toJson() const {
  json::Value v = json::Value::object();
  json::put(v, "jobRef", jobRef);
  json::put(v, "userId", userId);
  json::put(v, "jobId", jobId);
  json::put(v, "status", toRaw(status));
  json::Value list = json::Value::array();
  for (const Video& video : videos) {
    json::Value o = json::Value::object();
    json::put(o, "localId", video.localId);
    json::put(o, "videoName", video.videoName);
    json::put(o, "duration", video.duration);
    json::put(o, "resolution", video.resolution);
    json::put(o, "frameCount", video.frameCount);
    json::put(o, "taskId", video.taskId);
    json::put(o, "frameTimestamps", video.frameTimestamps);
    list.push_back(std::move(o));
  }
  v["videos"] = std::move(list);
  json::put(v, "uploadedPaths", uploadedPaths);
  json::put(v, "createdAt", createdAt);
  json::put(v, "resubmissions", resubmissions);
  return v;
}

JournaledJob JournaledJob::fromJson(const json::Value& value) {
  json::requireObject(value);
  JournaledJob job;
  job.jobRef = json::required<std::string>(value, "jobRef");
  job.userId = json::required<std::string>(value, "userId");
  job.jobId = json::optional<std::string>(value, "jobId");
  job.status = json::required(value, "status", json::rawValue(&JournaledJob::statusFromRaw));
  // Each element is checked by itself, and one malformed video makes the whole row throw.
  job.videos = json::required(value, "videos", json::arrayOf([](const json::Value& o) {
    json::requireObject(o);
    Video video;
    video.localId = json::required<std::string>(o, "localId");
    video.videoName = json::required<std::string>(o, "videoName");
    video.duration = json::optional<double>(o, "duration");
    video.resolution = json::optional<std::string>(o, "resolution");
    video.frameCount = json::required<std::int64_t>(o, "frameCount");
    video.taskId = json::optional<std::string>(o, "taskId");
    video.frameTimestamps = json::optional<std::vector<double>>(o, "frameTimestamps");
    return video;
  }));
  job.uploadedPaths = json::required<std::vector<std::string>>(value, "uploadedPaths");
  job.createdAt = json::required<double>(value, "createdAt");
  job.resubmissions = json::optional<std::int64_t>(value, "resubmissions");
  return job;
}

// Any other word, an unknown one or the empty default included, counts as not yet ended.
bool JobStatus::isTerminal() const {
  return status == "completed" || status == "failed" || status == "completed_with_errors" ||
         status == "cancelled";
}

}  // namespace vantorel::sync_core
