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
// 0 "Job finished with no task results". A job still running after `maxWait` of sleeps (two
// hours unless given) fails with serverError 0 "The cloud job did not finish within N minutes",
// so that a job the server lost cannot hold its clip for ever. Keeps no state between calls.
class PollingJobStatusProvider final : public JobStatusProviding {
 public:
  // Returns false when the sleep was cut short by the stop token.
  using Sleep = std::function<bool(std::chrono::duration<double> interval, const std::stop_token&)>;

  // interval: finite, non-negative seconds. The sleep is the real one unless a test passes its
  // own.
  static constexpr std::chrono::seconds kMaxWait{2 * 60 * 60};

  PollingJobStatusProvider(std::shared_ptr<APIClient> client, double intervalSeconds,
                           Sleep sleep = {}, std::chrono::seconds maxWait = kMaxWait);

  CloudTaskStatus waitForCompletion(const std::string& jobId, std::stop_token stop) override;

 private:
  const std::shared_ptr<APIClient> client_;
  const double interval_;
  const Sleep sleep_;
  const std::chrono::seconds maxWait_;
};

}  // namespace vantorel::catalogkit
