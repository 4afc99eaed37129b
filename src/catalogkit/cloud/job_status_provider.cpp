#include "catalogkit/cloud/job_status_provider.h"

#include <cassert>
#include <cmath>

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
                                                   double intervalSeconds, Sleep sleep)
    : client_(std::move(client)), interval_(intervalSeconds),
      sleep_(sleep ? std::move(sleep) : Sleep(realSleep)) {
  assert(std::isfinite(interval_) && interval_ >= 0);
}

CloudTaskStatus PollingJobStatusProvider::waitForCompletion(const std::string& jobId,
                                                            std::stop_token stop) {
  while (true) {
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
