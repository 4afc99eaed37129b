/*
 * Runs PollingJobStatusProvider against a loopback server, mostly with a sleep function that
 * records the call and returns at once. Each round sleeps first and then asks for the job once,
 * until the job or its first task has reached a final status. The result is the first task, or an
 * error if there is none. Replies are queued before the wait begins, one for each expected
 * request.
 */
#include "catalogkit/cloud/job_status_provider.h"

#include <gtest/gtest.h>

#include "loopback_server.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::catalogkit {
namespace {

using net::testing::LoopbackServer;

struct Token final : AccessTokenProvider {
  std::string accessToken(std::stop_token) override { return "t"; }
};

// Builds a job reply with task ids t0, t1 and so on. The counters are fixed and need not match the
// list, so a test varies only the statuses. An empty list gives "tasks":[].
std::string job(const std::string& status, const std::vector<std::string>& taskStatuses) {
  std::string tasks;
  for (std::size_t i = 0; i < taskStatuses.size(); ++i) {
    if (i) tasks += ",";
    tasks += R"({"id":"t)" + std::to_string(i) + R"(","video_name":"v","status":")" + taskStatuses[i] +
             R"(","tokens_in":1,"tokens_out":1})";
  }
  return R"({"job_id":"j","status":")" + status +
         R"(","total_tasks":1,"completed_tasks":0,"failed_tasks":0,"tasks":[)" + tasks + "]}";
}

class PollingTest : public ::testing::Test {
 protected:
  // Has to precede client, whose initializer uses its URL.
  LoopbackServer server;
  std::vector<std::string> events;  // "sleep" and "request", in order
  std::shared_ptr<APIClient> client = std::make_shared<APIClient>(server.url(), std::make_shared<Token>());

  // The callback decides how a sleep ends: true lets polling go on, false means it was
  // interrupted. It is captured by value because the provider outlives this call.
  PollingJobStatusProvider provider(std::function<bool()> onSleep = [] { return true; }) {
    return PollingJobStatusProvider(client, 2.0, [this, onSleep](std::chrono::duration<double> d, const std::stop_token&) {
      // The configured interval must reach the sleep function unchanged.
      EXPECT_EQ(d.count(), 2.0);
      events.push_back("sleep");
      return onSleep();
    });
  }
  void answer(const std::string& body, int status = 200) {
    server.enqueue(LoopbackServer::response(status, {}, body));
  }
  // Counts over the whole life of the server, so tests that wait more than once compare
  // differences.
  std::size_t requests() const { return server.requests().size(); }
};

// Final statuses are the exact lower-case words completed and failed. Either the job or its first
// task can end the wait, and the task is returned as it stands, even if it is still running.
TEST_F(PollingTest, TerminalTable) {
  const struct {
    const char* name;
    std::vector<std::string> replies;
    std::string expectedTask;
    std::string expectedStatus;
  } rows[] = {
      {"completed at once still sleeps first", {job("completed", {"completed"})}, "t0", "completed"},
      {"a failed first task while the job runs", {job("running", {"failed", "running"})}, "t0", "failed"},
      {"a completed job with a running first task", {job("completed", {"running"})}, "t0", "running"},
      {"other words and cases keep polling",
       {job("Completed", {"Completed"}), job("queued", {"FAILED"}), job("failed", {"x"})}, "t0", "x"},
  };
  for (const auto& row : rows) {
    events.clear();
    const std::size_t before = requests();
    for (const auto& r : row.replies) answer(r);
    const CloudTaskStatus task = provider().waitForCompletion("j", {});
    EXPECT_EQ(task.id, row.expectedTask) << row.name;
    EXPECT_EQ(task.status, row.expectedStatus) << row.name;
    // The next check expects as many sleeps as requests, so three replies need three sleeps; a
    // first request without a sleep would leave only two.
    EXPECT_EQ(requests() - before, row.replies.size()) << row.name;
    EXPECT_EQ(events.size(), row.replies.size()) << row.name;
  }
}

TEST_F(PollingTest, FailuresEndTheWait) {
  answer(job("failed", {}));
  try {
    provider().waitForCompletion("j", {});
    ADD_FAILURE();
  } catch (const CloudError& e) {
    // A finished job without tasks has nothing to return, so it becomes an error with status code
    // 0.
    EXPECT_EQ(e, CloudError(CloudError::ServerError{0, "Job finished with no task results"}));
  }
  answer("missing", 404);
  const std::size_t before = requests();
  EXPECT_THROW(provider().waitForCompletion("j", {}), CloudError);
  // A 404 ends the wait on the first request; it is not retried.
  EXPECT_EQ(requests() - before, 1u);
}

TEST_F(PollingTest, AJobThatNeverFinishesFailsAfterTheLongestWait) {
  for (int i = 0; i < 3; ++i) answer(job("running", {"running"}));
  // Built directly because provider() fixes the interval at 2 seconds. The fake sleep takes no
  // time, so the limit can only be reached by adding up intervals: 40 + 40 + 40 seconds makes the
  // 2 minutes.
  PollingJobStatusProvider p(
      client, 40.0,
      [this](std::chrono::duration<double>, const std::stop_token&) {
        events.push_back("sleep");
        return true;
      },
      std::chrono::minutes(2));
  try {
    p.waitForCompletion("j", {});
    ADD_FAILURE() << "no error";
  } catch (const CloudError& e) {
    EXPECT_EQ(e, CloudError(CloudError::ServerError{0, "The cloud job did not finish within 2 minutes"}));
  }
  EXPECT_EQ(requests(), 3u) << "three rounds of forty seconds";
}

TEST_F(PollingTest, CancelInTheSleepSendsNothingMore) {
  answer(job("running", {"running"}));
  int sleeps = 0;
  std::stop_source stop;
  // The first sleep lets one request through; the second requests the stop and reports an
  // interrupted sleep.
  auto p = provider([&] {
    if (++sleeps == 2) {
      stop.request_stop();
      return false;
    }
    return true;
  });
  EXPECT_THROW(p.waitForCompletion("j", stop.get_token()), CancellationError);
  // Two sleeps but one request: the provider must give up before asking again.
  EXPECT_EQ(requests(), 1u);
}

TEST_F(PollingTest, TheRealSleepHonoursTheInterval) {
  answer(job("completed", {"completed"}));
  // With no sleep function given, the built-in one is used and real time passes.
  PollingJobStatusProvider real(client, 0.2);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(real.waitForCompletion("j", {}).status, "completed");
  // The job is complete in the first reply, so the delay comes from the sleep before it. The bound
  // leaves 10 ms of slack below the 200 ms interval.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(190));
}

}  // namespace
}  // namespace vantorel::catalogkit
