// The reconcile pass of the cloud job engine: its table, the stale boundary, resubmission and its
// cap, single flight, and the confinement to the engine's own user.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "job_engine_fixture.h"

namespace vantorel::sync_core::testing {
namespace {

using Status = JournaledJob::Status;
using Result = CloudJobEngine::ReconcileResult;

// A row whose submit never happened: it has no job id, one clip of one frame, and no uploaded
// paths. The creation time is the argument that matters, because the age of such a row decides
// whether a pass keeps it.
JournaledJob uploadingRow(const std::string& ref, double createdAt, const std::string& userId = "AbC") {
  JournaledJob row;
  row.jobRef = ref;
  row.userId = userId;
  row.status = Status::uploading;
  row.videos = {{"a", "a.mov", std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt}};
  row.createdAt = createdAt;
  return row;
}

// An uploading row is dropped when its age is strictly greater than 172800 seconds, which is two
// days. The clock is fixed at kStart, so the boundary row is exactly that old, with no time
// passing during the test.
TEST_F(JobEngineTest, AnUploadingRowExactly172800SecondsOldStaysAndOneSecondOlderIsDropped) {
  auto engine = makeEngine();
  journal->put(uploadingRow("boundary", kStart - 172800));
  journal->put(uploadingRow("older", kStart - 172801));
  journal->put(uploadingRow("young", kStart - 10));

  // The counters in order: clips ingested, jobs resubmitted, jobs still waiting on the service,
  // rows kept without a job to ask about, and rows dropped or marked failed. Here "boundary" and
  // "young" are kept, and "older" is dropped.
  EXPECT_EQ(engine->reconcile(), (Result{0, 0, 0, 2, 1}));
  EXPECT_TRUE(journal->row("boundary"));
  EXPECT_TRUE(journal->row("young"));
  EXPECT_FALSE(journal->row("older"));
  EXPECT_EQ(api->callCount(), 0u) << "rows without a job cost no service call";
}

TEST_F(JobEngineTest, ThePassTable) {
  auto engine = makeEngine();
  JournaledJob noId = submittedRow("no-id", "x", {"a"});
  // A submitted row with no job id cannot be asked about, so it is kept and counted in the fourth
  // field, as a young uploading row is.
  noId.jobId.reset();
  // Rows already completed or failed are passed over: no status call, no counter, no removal.
  JournaledJob done = submittedRow("done", "job-done", {"a"});
  done.status = Status::completed;
  JournaledJob failed = submittedRow("failed", "job-failed", {"a"});
  failed.status = Status::failed;
  journal->put(noId);
  journal->put(done);
  journal->put(failed);
  journal->put(submittedRow("gone", "job-gone", {"a"}));
  journal->put(submittedRow("flaky", "job-flaky", {"a"}));
  journal->put(submittedRow("running", "job-running", {"a"}));
  journal->put(submittedRow("Completed", "job-case", {"a"}));
  // Only the service's explicit "job not found" drops a row. The next line sets another kind of
  // error, which may pass, so that row stays and counts as still waiting.
  api->setStatus("job-gone", std::make_exception_ptr(JobAPIError::jobNotFound()));
  api->setStatus("job-flaky", std::make_exception_ptr(ServiceDown()));
  // An empty status, like "Completed" with a capital below, is not one of the known final words
  // and is treated as a job still running.
  api->setStatus("job-running", JobStatus{"", {}});
  api->setStatus("job-case", JobStatus{"Completed", {}});

  // Three waiting are "flaky", "running" and "Completed"; one kept without a job is "no-id"; one
  // dropped is "gone". The "done" and "failed" rows appear nowhere, so five of the seven rows are
  // counted.
  EXPECT_EQ(engine->reconcile(), (Result{0, 0, 3, 1, 1}));
  EXPECT_EQ(api->statusCalls(), (std::vector<std::string>{"job-gone", "job-flaky", "job-running", "job-case"}))
      << "one call per submitted row with a job id, in journal order";
  EXPECT_FALSE(journal->row("gone"));
  for (const char* kept : {"no-id", "done", "failed", "flaky", "running", "Completed"}) EXPECT_TRUE(journal->row(kept));
  EXPECT_EQ(lines.all(),
            (std::vector<std::string>{"[CloudJobEngine] reconcile: job job-gone gone server-side — dropping journal row"}));
  // A pass that only finds rows to keep does not write them back.
  EXPECT_TRUE(journal->saved().empty());
}

// "completed_with_errors" and "cancelled" end a job just as "completed" does, and whatever
// finished tasks they carry are still ingested. Closing comes after the results are in the
// catalog, so a failed close loses nothing and need not keep the row.
TEST_F(JobEngineTest, FinishedJobsAreIngestedClosedAndRemovedEvenWhenTheCloseFails) {
  auto engine = makeEngine();
  journal->put(submittedRow("r1", "job-1", {"a", "b"}));
  journal->put(submittedRow("r2", "job-2", {"c"}));
  // A failed task inside a finished job is skipped and does not count as a failed write, so the
  // row can go. That leaves "a" and "c" as the two ingested clips.
  TaskResult failedTask = completedTask("t-b", "b", "Nope");
  failedTask.status = "failed";
  api->setStatus("job-1", JobStatus{"completed_with_errors", {completedTask("t-a", "a", "Boats"), failedTask}});
  api->setStatus("job-2", JobStatus{"cancelled", {completedTask("t-c", "c", "Gulls")}});
  api->setFailClose(true);

  EXPECT_EQ(engine->reconcile(), (Result{2, 0, 0, 0, 0}));
  const auto applied = catalog->applied();
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_EQ(applied[0].first.id, "a");
  EXPECT_EQ(applied[1].first.id, "c");
  EXPECT_EQ(applied[0].second, static_cast<std::int64_t>(kStart * 1000));
  // The fake notes a close request even when it fails, so this shows that both jobs were asked to
  // close.
  EXPECT_EQ(api->closed(), (std::vector<std::string>{"job-1", "job-2"}));
  EXPECT_FALSE(journal->row("r1"));
  EXPECT_FALSE(journal->row("r2"));
}

TEST_F(JobEngineTest, AFailedJobIsResubmittedFromItsStoredFramesAtMostThreeTimesThenMarkedFailed) {
  auto engine = makeEngine();
  JournaledJob row = submittedRow("r", "job-0", {"a", "b"});
  // Only the second clip has timestamps, to show that a resubmission takes them from the journal
  // row and sends none for the first.
  row.videos[1].frameTimestamps = std::vector<double>{1.0, 2.0};
  journal->put(row);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Each round fails the job that the previous round created: job-0 in round one, job-1 in round
    // two, job-2 in round three.
    api->setStatus("job-" + std::to_string(n - 1), JobStatus{"failed", {}});
    // The answer names clip "b" only, so clip "a" must lose its task id. An id kept from the
    // failed job would point at a task the new job does not have.
    api->answerSubmit(SubmitResult{"job-" + std::to_string(n), {}, {{"b", "tb" + std::to_string(n)}}});
    EXPECT_EQ(engine->reconcile(), (Result{0, 1, 0, 0, 0}));
    const JournaledJob now = *journal->row("r");
    EXPECT_EQ(now.status, Status::submitted);
    EXPECT_EQ(now.jobId, "job-" + std::to_string(n));
    EXPECT_EQ(now.resubmissions, n);
    EXPECT_EQ(now.videos[0].taskId, std::nullopt) << "the new mapping replaces the old one";
    EXPECT_EQ(now.videos[1].taskId, "tb" + std::to_string(n));
  }
  const auto sent = api->submits();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(uploader->order().empty()) << "nothing uploaded";
  // The paths are rebuilt from the row's reference, clip position and frame count. Two frames give
  // 0.jpg and 1.jpg, without the frames themselves being at hand.
  EXPECT_EQ(sent[0][0], (SubmitVideo{"a.mov", {"abc/r/0/0.jpg", "abc/r/0/1.jpg"}, 3.0, "1280x720", "a", {}}));
  EXPECT_EQ(sent[0][1].frameTimestamps, (std::vector<double>{1.0, 2.0}));

  // A fourth failure: no more submits, the row is marked failed and every later pass skips it.
  api->setStatus("job-3", JobStatus{"failed", {}});
  // The stored count is already 3, so the row is marked failed and counted in the last field
  // without another submit.
  EXPECT_EQ(engine->reconcile(), (Result{0, 0, 0, 0, 1}));
  EXPECT_EQ(api->submits().size(), 3u);
  EXPECT_EQ(journal->row("r")->status, Status::failed);
  EXPECT_EQ(engine->reconcile(), (Result{}));
}

// A resubmission that throws is not tried again, even with all three attempts left. The error does
// not leave the pass; it is turned into a failed row that still names the old job.
TEST_F(JobEngineTest, AFailingResubmissionMarksTheRowFailed) {
  auto engine = makeEngine();
  journal->put(submittedRow("r", "job-0", {"a"}));
  api->setStatus("job-0", JobStatus{"failed", {}});
  api->answerSubmit(std::make_exception_ptr(ServiceDown()));
  EXPECT_EQ(engine->reconcile(), (Result{0, 0, 0, 0, 1}));
  const JournaledJob row = *journal->row("r");
  EXPECT_EQ(row.status, Status::failed);
  EXPECT_EQ(row.jobId, "job-0");
}

// A call that arrives during a pass waits for that pass and returns its result. Two passes over
// the same rows could ingest or resubmit a job twice.
TEST_F(JobEngineTest, TwoConcurrentReconcileCallsShareOnePass) {
  auto engine = makeEngine();
  journal->put(submittedRow("r", "job-1", {"a"}));
  api->setStatus("job-1", JobStatus{"completed", {completedTask("t-a", "a", "Boats")}});
  // Holds the status call inside the fake, so the first pass is certain to be still running when
  // the second call comes.
  api->closeGate();

  std::future<Result> first = std::async(std::launch::async, [&] { return engine->reconcile(); });
  // Waits until the first pass has really reached the service; opening the gate or checking the
  // flag earlier would depend on thread timing.
  api->waitForStatusCalls(1);
  ASSERT_TRUE(engine->reconcileInFlight());
  // The loop below waits until this call is counted as a sharer. If the gate opened sooner, the
  // first pass could end first and this call would start its own.
  std::future<Result> second = std::async(std::launch::async, [&] { return engine->reconcile(); });
  while (engine->reconcileSharers() < 1) std::this_thread::yield();
  api->openGate();

  const Result a = first.get();
  const Result b = second.get();
  EXPECT_EQ(a, (Result{1, 0, 0, 0, 0}));
  EXPECT_EQ(a, b);
  // Equal results alone would not prove sharing; a single status call and a single write do.
  EXPECT_EQ(api->statusCalls().size(), 1u);
  EXPECT_EQ(catalog->applied().size(), 1u);
  EXPECT_FALSE(engine->reconcileInFlight());
  EXPECT_EQ(engine->reconcileSharers(), 0u);

  // The field is cleared: the next call runs a pass of its own.
  EXPECT_EQ(engine->reconcile(), (Result{}));
}

// The row is read before the wait, and the job's "failed" answer arrives after the cancel has
// removed it. The pass has to look at the journal again after the wait; acting on its earlier copy
// would resubmit the job and save the row anew.
TEST_F(JobEngineTest, ACancelDuringTheStatusWaitHasTheLastWord) {
  auto engine = makeEngine();
  journal->put(submittedRow("r", "job-1", {"a"}));
  api->setStatus("job-1", JobStatus{"failed", {}});
  api->closeGate();
  std::future<Result> pass = std::async(std::launch::async, [&] { return engine->reconcile(); });
  api->waitForStatusCalls(1);
  std::future<void> cancelled = std::async(std::launch::async, [&] { engine->cancel("job-1"); });
  cancelled.get();  // the strand is free while the pass waits for the service
  api->openGate();
  // A row that vanished during the wait is counted in no field.
  EXPECT_EQ(pass.get(), (Result{}));
  EXPECT_FALSE(journal->row("r")) << "not brought back by the pass";
  EXPECT_TRUE(api->submits().empty());
}

// The service is told first, but its failure does not keep the row, so a cancelled job is not
// picked up by a later pass.
TEST_F(JobEngineTest, CancelAsksTheServiceAndRemovesTheRowWhateverItAnswers) {
  auto engine = makeEngine();
  journal->put(submittedRow("r", "job-1", {"a"}));
  api->setFailCancel(true);
  engine->cancel("job-1");
  EXPECT_EQ(api->cancelled(), (std::vector<std::string>{"job-1"}));
  EXPECT_FALSE(journal->row("r"));
  engine->cancel("job-unknown");  // no row: nothing to remove, no failure
  // A job without a row is still cancelled at the service. That differs from a job whose row
  // belongs to another user, for which no request is sent.
  EXPECT_EQ(api->cancelled().size(), 2u);
}

TEST_F(JobEngineTest, AnotherUsersRowsAreNeverTouched) {
  // Account A's engine over a journal shared with B. B's rows would each be acted on by a pass
  // that took every row: a stale upload dropped, a gone job dropped, a finished job ingested
  // into A's catalog, a failed job resubmitted under A's account.
  auto engine = makeEngine("AbC");
  // Well past the limit of 172800 seconds, so the row would be dropped if its owner were not
  // checked.
  const JournaledJob stale = uploadingRow("b-stale", kStart - 400000, "bob");
  const JournaledJob gone = submittedRow("b-gone", "job-b-gone", {"x"}, "bob");
  const JournaledJob finished = submittedRow("b-done", "job-b-done", {"y"}, "bob");
  const JournaledJob failing = submittedRow("b-failed", "job-b-failed", {"z"}, "bob");
  // The same user id in another case is another account's: ids are compared exactly.
  const JournaledJob cased = submittedRow("b-case", "job-b-case", {"w"}, "abc");
  for (const JournaledJob& row : {stale, gone, finished, failing, cased}) journal->put(row);
  journal->put(submittedRow("mine", "job-mine", {"a"}));
  api->setStatus("job-b-gone", std::make_exception_ptr(JobAPIError::jobNotFound()));
  api->setStatus("job-b-done", JobStatus{"completed", {completedTask("t-y", "y", "Theirs")}});
  api->setStatus("job-b-failed", JobStatus{"failed", {}});
  api->setStatus("job-mine", JobStatus{"processing", {}});

  // Just the engine's own running job is counted; the five foreign rows do not show up even as
  // kept or waiting.
  EXPECT_EQ(engine->reconcile(), (Result{0, 0, 1, 0, 0}));
  EXPECT_EQ(api->statusCalls(), (std::vector<std::string>{"job-mine"}));
  EXPECT_EQ(engine->submittedJobIds(), (std::vector<std::string>{"job-mine"}));
  // Another user's stale row does hold exactly clip "a" and is uploading, so the owner is the one
  // thing that prevents a match.
  EXPECT_EQ(engine->uploadingJobRef({"a"}), std::nullopt);

  engine->cancel("job-b-done");
  EXPECT_TRUE(catalog->applied().empty()) << "B's results are not written into A's catalog";

  // Whole rows are compared, so a changed status, count or task id would be noticed as well as a
  // removal.
  EXPECT_EQ(*journal->row("b-stale"), stale);
  EXPECT_EQ(*journal->row("b-gone"), gone);
  EXPECT_EQ(*journal->row("b-done"), finished);
  EXPECT_EQ(*journal->row("b-failed"), failing);
  EXPECT_EQ(*journal->row("b-case"), cased);
  EXPECT_TRUE(journal->removed().empty());
  EXPECT_TRUE(journal->saved().empty());
  EXPECT_TRUE(api->submits().empty());
  EXPECT_TRUE(api->closed().empty());
  EXPECT_TRUE(api->cancelled().empty()) << "B's job is not cancelled through A's account";
}

}  // namespace
}  // namespace vantorel::sync_core::testing
