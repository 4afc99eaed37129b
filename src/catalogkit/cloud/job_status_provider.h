#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "catalogkit/cloud/api_client.h"

namespace vantorel::catalogkit {

// Waits for a cloud batch job to finish; the result is the job's first task.
class JobStatusProviding {
 public:
  virtual ~JobStatusProviding() = default;
  // Throws on failure; CancellationError when stopped.
  virtual CloudTaskStatus waitForCompletion(const std::string& jobId, std::stop_token stop) = 0;
};

// Asks for the job's status every `interval`, sleeping first. Ends when the first task or the
// job reaches "completed" or "failed" (exact case); a finished job without tasks is serverError
// 0 "Job finished with no task results". No round or time limit: only the stop token, a failed
// request or a terminal status end the wait. Keeps no state between calls.
class PollingJobStatusProvider final : public JobStatusProviding {
 public:
  // Returns false when the sleep was cut short by the stop token.
  using Sleep = std::function<bool(std::chrono::duration<double> interval, const std::stop_token&)>;

  // interval: finite, non-negative seconds. The sleep is the real one unless a test passes its
  // own.
  PollingJobStatusProvider(std::shared_ptr<APIClient> client, double intervalSeconds,
                           Sleep sleep = {});

  CloudTaskStatus waitForCompletion(const std::string& jobId, std::stop_token stop) override;

 private:
  const std::shared_ptr<APIClient> client_;
  const double interval_;
  const Sleep sleep_;
};

}  // namespace vantorel::catalogkit
