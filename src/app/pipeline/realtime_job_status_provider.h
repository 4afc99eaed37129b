#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "catalogkit/cloud/job_status_provider.h"
#include "platform/backend/realtime_channel.h"
#include "platform/backend/rest_client.h"

namespace vantorel::app {

// Waits for a cloud job's task through the hosted backend: the task's row in
// "processing_tasks" watched on the realtime channel "job-<id>" and, beside it, read every
// 5 seconds; whichever sees "completed" or "failed" first wins. At most 60 reads (300 s).
// Holds no state between waits; several waits may run at once.
class RealtimeJobStatusProvider final : public catalogkit::JobStatusProviding {
 public:
  // The job's rows as the backend returns them (a JSON array); throws on failure.
  using ReadTasks = std::function<nlohmann::json(const std::string& jobId, std::stop_token stop)>;
  // Returns false when cut short by the stop token.
  using Sleep = std::function<bool(std::chrono::duration<double> interval, const std::stop_token& stop)>;
  // An error-level entry of the crash reporter's structured log, category "RealtimeJobStatus".
  using Log = std::function<void(const std::string& message)>;

  struct Dependencies {
    std::shared_ptr<backend::RealtimeChannels> realtime;
    ReadTasks readTasks;
    Sleep sleep;  // empty: the real one
    Log log;      // empty: dropped
  };

  static constexpr int kMaxPolls = 60;
  static constexpr double kPollIntervalSeconds = 5.0;

  RealtimeJobStatusProvider(Dependencies dependencies, double timeoutSeconds);
  // Over the backend's REST interface and realtime client.
  RealtimeJobStatusProvider(std::shared_ptr<const backend::RestClient> rest,
                            std::shared_ptr<backend::RealtimeChannels> realtime, double timeoutSeconds,
                            Log log = {});

  // The finished task (status "completed" or "failed"). Throws CloudError requestTimeout after
  // 60 unfinished reads, the read's error, CancellationError when stopped, and
  // std::invalid_argument for a job id holding characters a job id has not.
  catalogkit::CloudTaskStatus waitForCompletion(const std::string& jobId, std::stop_token stop) override;
  // The first row's status when it is finished; none without a row or while it runs.
  std::optional<catalogkit::CloudTaskStatus> checkCurrentStatus(const std::string& jobId, std::stop_token stop) const;

  double timeout() const { return timeout_; }

  // A realtime row as the channel delivers it, leniently: missing or mistyped fields take
  // their defaults, invalid tags and scenes are skipped.
  static catalogkit::CloudTaskStatus taskStatusFromRecord(const nlohmann::json& record);
  // A row of the table read, strictly: a missing required key or a value of another type
  // throws CloudError decodingFailed.
  static catalogkit::CloudTaskStatus decodeTaskRow(const nlohmann::json& row);
  // Letters, digits, "-" and "_", 1 to 128 of them: the job ids the processing API hands out.
  static bool isValidJobId(const std::string& jobId);

 private:
  std::optional<catalogkit::CloudTaskStatus> poll(const std::string& jobId, std::stop_token stop,
                                                  bool logTimeout) const;
  void log(const std::string& message) const;

  const Dependencies dependencies_;
  const double timeout_;
};

}  // namespace vantorel::app
