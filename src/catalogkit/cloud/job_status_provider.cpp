#include "catalogkit/cloud/job_status_provider.h"

#include <cassert>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/sleep.h"

namespace vantorel::catalogkit {

namespace {

bool isTerminal(const std::string& status) { return status == "completed" || status == "failed"; }

bool realSleep(std::chrono::duration<double> interval, const std::stop_token& stop) {
  return sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval), stop);
}

}  // namespace

PollingJobStatusProvider::PollingJobStatusProvider(std::shared_ptr<APIClient> client,
                                                   double intervalSeconds, Sleep sleep,
                                                   std::chrono::seconds maxWait)
    : client_(std::move(client)), interval_(intervalSeconds),
      sleep_(sleep ? std::move(sleep) : Sleep(realSleep)), maxWait_(maxWait) {
  assert(std::isfinite(interval_) && interval_ >= 0);
}

CloudTaskStatus PollingJobStatusProvider::waitForCompletion(const std::string& jobId,
                                                            std::stop_token stop) {
  // Counted in rounds of the interval (a round of a zero interval counts as a second), so that
  // the bound holds whatever the sleep is.
  const double round = interval_ > 0 ? interval_ : 1.0;
  const auto rounds = static_cast<std::int64_t>(std::ceil(static_cast<double>(maxWait_.count()) / round));
  for (std::int64_t asked = 0;; ++asked) {
    if (asked >= std::max<std::int64_t>(rounds, 1)) {
      throw CloudError(CloudError::ServerError{
          0, "The cloud job did not finish within " + std::to_string(maxWait_.count() / 60) + " minutes"});
    }
    if (!sleep_(std::chrono::duration<double>(interval_), stop)) throw CancellationError();
    throwIfCancelled(stop);
    const CloudJobStatus job = client_->jobStatus(jobId, stop);
    if (!job.tasks.empty() && isTerminal(job.tasks.front().status)) return job.tasks.front();
    if (isTerminal(job.status)) {
      if (!job.tasks.empty()) return job.tasks.front();
      throw CloudError(CloudError::ServerError{0, "Job finished with no task results"});
    }
  }
}

}  // namespace vantorel::catalogkit
