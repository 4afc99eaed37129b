// Submit, resume, task id assignment and submit-and-wait of the cloud job engine.
#include <gtest/gtest.h>

#include "job_engine_fixture.h"
#include "platform/concurrency/cancellation_error.h"

namespace vantorel::sync_core::testing {
namespace {

using Status = JournaledJob::Status;

// Expected storage path under the reference that a new engine hands out first; tests that prepare
// a row for resuming use the same reference.
std::string path(int video, int frame) { return JournaledJob::framePath("AbC", "ref-1", video, frame); }

// Chunks are cut from the frames of all clips in sequence and may span two clips. With 8 and 5
// frames, the second chunk holds the last two of "a" and the first four of "b". Saving after each
// chunk means an interruption costs at most the chunk under way.
TEST_F(JobEngineTest, ThirteenFramesGoInChunksOfSixSixAndOneWithASaveAroundEach) {
  auto engine = makeEngine();
  api->answerSubmit(SubmitResult{"job-7", {"t-a", "t-b"}, {}});

  EXPECT_EQ(engine->submit({clip("a", 8), clip("b", 5)}), "job-7");

  // The events between two saves are one chunk; uploads within a chunk finish in any order.
  std::vector<std::vector<std::string>> chunks;
  // A save event carries the number of uploaded paths in the row and its status, so the texts show
  // the progress that was journalled.
  std::vector<std::string> saves;
  for (const std::string& event : log->events()) {
    if (event.starts_with("save ")) {
      saves.push_back(event);
      // Each save opens a new group, so chunks[i] holds the uploads that follow save number i. The
      // last two groups stay empty, because only the submit and the final save come after the last
      // chunk.
      chunks.emplace_back();
    } else if (event.starts_with("upload ")) {
      ASSERT_FALSE(chunks.empty()) << "an upload before the first save";
      chunks.back().push_back(event.substr(7));
    } else {
      EXPECT_EQ(event, "submit");
      // One save before any upload and one after each of the three chunks. The fifth save, with
      // the submitted status, can only follow the service's answer.
      EXPECT_EQ(saves.size(), 4u) << "the submit comes after the last chunk's save";
    }
  }
  EXPECT_EQ(saves, (std::vector<std::string>{"save 0 uploading", "save 6 uploading", "save 12 uploading",
                                             "save 13 uploading", "save 13 submitted"}));
  ASSERT_EQ(chunks.size(), 5u);
  // Uploads within a chunk run in parallel, so their order is not fixed and both sides are sorted
  // before comparing.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(chunks[0]), sorted({path(0, 0), path(0, 1), path(0, 2), path(0, 3), path(0, 4), path(0, 5)}));
  EXPECT_EQ(sorted(chunks[1]), sorted({path(0, 6), path(0, 7), path(1, 0), path(1, 1), path(1, 2), path(1, 3)}));
  EXPECT_EQ(chunks[2], (std::vector<std::string>{path(1, 4)}));
  EXPECT_TRUE(chunks[3].empty());
  EXPECT_TRUE(chunks[4].empty());
  EXPECT_LE(uploader->maxRunning(), 6);
  // Byte 4 is the frame's index within clip "b". The frame is the thirteenth overall, so a mix-up
  // between the two ways of counting would show here.
  EXPECT_EQ(uploader->stored().at(path(1, 4)), std::vector<std::uint8_t>{4});

  const JournaledJob row = *journal->row("ref-1");
  EXPECT_EQ(row.userId, "AbC");
  EXPECT_EQ(row.jobId, "job-7");
  EXPECT_EQ(row.status, Status::submitted);
  EXPECT_EQ(row.createdAt, kStart);
  EXPECT_EQ(row.uploadedPaths.size(), 13u);
  ASSERT_EQ(row.videos.size(), 2u);
  // The service sent plain ids without references, so they are assigned by position: "t-a" to the
  // first clip, "t-b" to the second.
  EXPECT_EQ(row.videos[0], (JournaledJob::Video{"a", "a.mov", 12.5, "1920x1080", 8, "t-a", std::nullopt}));
  EXPECT_EQ(row.videos[1].taskId, "t-b");
  EXPECT_TRUE(lines.all().empty()) << "a complete mapping logs nothing";

  const auto submits = api->submits();
  ASSERT_EQ(submits.size(), 1u);
  ASSERT_EQ(submits[0].size(), 2u);
  EXPECT_EQ(submits[0][1], (SubmitVideo{"b.mov", {path(1, 0), path(1, 1), path(1, 2), path(1, 3), path(1, 4)}, 12.5,
                                        "1920x1080", "b", {}}));
  EXPECT_EQ(submits[0][0].framePaths.front(), "abc/ref-1/0/0.jpg") << "the user id lower-cased, the reference not";
}

// The caller passes all frames again, and the paths recorded in the row decide which are skipped.
// Six frames less three recorded leaves three uploads.
TEST_F(JobEngineTest, AResumedSubmitUploadsOnlyTheMissingFrames) {
  auto engine = makeEngine();
  JournaledJob row;
  row.jobRef = "ref-1";
  row.userId = "AbC";
  row.status = Status::uploading;
  row.videos = {{"a", "a.mov", 12.5, "1920x1080", 4, std::nullopt, std::nullopt},
                {"b", "b.mov", 12.5, "1920x1080", 2, std::nullopt, std::nullopt}};
  // Deliberately out of order and spread over both clips, so resuming from a count of uploaded
  // frames would pick the wrong ones.
  row.uploadedPaths = {path(0, 1), path(0, 0), path(1, 1)};
  row.createdAt = kStart - 3600;
  journal->put(row);
  ASSERT_EQ(engine->uploadingJobRef({"b", "a", "a"}), "ref-1") << "a set: order and repeats do not matter";
  // The clip ids must be the same set as the row's. A part of it is no match, since resuming with
  // fewer clips would not fit the row's frame paths.
  EXPECT_EQ(engine->uploadingJobRef({"a"}), std::nullopt);

  engine->submit({clip("a", 4), clip("b", 2)}, "ref-1");

  auto order = uploader->order();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{path(0, 2), path(0, 3), path(1, 0)}));
  const JournaledJob after = *journal->row("ref-1");
  // The original creation time stays, so resuming does not make a row look younger to the check
  // for stale uploads.
  EXPECT_EQ(after.createdAt, kStart - 3600) << "the row kept";
  EXPECT_EQ(after.uploadedPaths.size(), 6u);
  // New paths are added behind the old ones, which keep their order.
  EXPECT_EQ(std::vector<std::string>(after.uploadedPaths.begin(), after.uploadedPaths.begin() + 3),
            row.uploadedPaths);
  const auto submitted = api->submits().at(0);
  // The submitted paths follow the frame order and not the order in which the uploads were
  // recorded.
  EXPECT_EQ(submitted[0].framePaths, (std::vector<std::string>{path(0, 0), path(0, 1), path(0, 2), path(0, 3)}))
      << "every frame's path, uploaded now or before";
}

// With no chunk to upload there is still one save before the submit, and the path count stays at 2
// throughout.
TEST_F(JobEngineTest, AResumeWithEveryFrameUploadedGoesStraightToTheSubmit) {
  auto engine = makeEngine();
  JournaledJob row;
  row.jobRef = "ref-1";
  row.userId = "AbC";
  row.videos = {{"a", "a.mov", std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt}};
  row.uploadedPaths = {path(0, 0), path(0, 1)};
  row.createdAt = kStart;
  journal->put(row);

  engine->submit({clip("a", 2)}, "ref-1");

  EXPECT_TRUE(uploader->order().empty());
  EXPECT_EQ(log->events(), (std::vector<std::string>{"save 2 uploading", "submit", "save 2 submitted"}));
}

// Repeating a submit that already went through must not create a second job. The row answers it,
// even though the clip passed here has three frames and the row records two.
TEST_F(JobEngineTest, ASubmittedReferenceAnswersItsJobIdAndTouchesNothing) {
  auto engine = makeEngine();
  journal->put(submittedRow("ref-9", "job-9", {"a"}));
  EXPECT_EQ(engine->submit({clip("a", 3)}, "ref-9"), "job-9");
  EXPECT_EQ(api->callCount(), 0u);
  EXPECT_TRUE(journal->saved().empty());
  EXPECT_TRUE(uploader->order().empty());
  // A single read of the journal is enough to decide this.
  EXPECT_EQ(journal->loads(), 1);
}

// Frames 0 to 5 form the first chunk and are saved. Frame 7 is the second of the next chunk, and
// its failure discards that chunk's progress, including uploads that may have finished; a resume
// sends those frames again.
TEST_F(JobEngineTest, AFailingUploadStopsItsChunkAndSavesNoneOfIt) {
  auto engine = makeEngine();
  // The second frame of the second chunk fails once three uploads of that chunk have started
  // (the shared pool has at least four workers); the other uploads of the chunk wait for the
  // stop signal.
  uploader->failOn(path(0, 7), 6, 9);
  try {
    engine->submit({clip("a", 13)});
    FAIL() << "the upload failure passes";
  } catch (const UploadRefused& e) {
    // The uploader's own error reaches the caller, not the cancellation that its stopped siblings
    // end with.
    EXPECT_EQ(std::string(e.what()), "upload refused: " + path(0, 7));
  }
  const JournaledJob row = *journal->row("ref-1");
  EXPECT_EQ(row.status, Status::uploading);
  EXPECT_EQ(row.uploadedPaths.size(), 6u) << "the first chunk only";
  EXPECT_TRUE(api->submits().empty());
  EXPECT_FALSE(uploader->stoppedPaths().empty()) << "running siblings were stopped";
  // A stopped upload must not be recorded as done, or a resume would skip a frame that was never
  // stored.
  for (const std::string& stopped : uploader->stoppedPaths()) {
    EXPECT_EQ(std::find(row.uploadedPaths.begin(), row.uploadedPaths.end(), stopped), row.uploadedPaths.end());
  }
  EXPECT_EQ(journal->saved().size(), 2u) << "before the uploads and after the first chunk";
}

// The last chunk is saved before the service is asked, so an error from the service reaches the
// caller with all three paths already journalled and the row ready to resume.
TEST_F(JobEngineTest, AFailingServiceSubmitLeavesTheRowUploadingWithEveryPath) {
  auto engine = makeEngine();
  api->answerSubmit(std::make_exception_ptr(ServiceDown()));
  EXPECT_THROW(engine->submit({clip("a", 3)}), ServiceDown);
  const JournaledJob row = *journal->row("ref-1");
  EXPECT_EQ(row.status, Status::uploading);
  EXPECT_EQ(row.jobId, std::nullopt);
  EXPECT_EQ(row.uploadedPaths.size(), 3u);

  // The owner resumes: nothing is uploaded again.
  ASSERT_EQ(engine->uploadingJobRef({"a"}), "ref-1");
  EXPECT_EQ(engine->submit({clip("a", 3)}, "ref-1"), "job-2");
  // Still the three uploads of the first attempt; the second call added none.
  EXPECT_EQ(uploader->order().size(), 3u);
}

// The stop is requested before submit is even called. The row is journalled all the same, with no
// paths, and the upload step then ends in a cancellation, so the work can be resumed later.
TEST_F(JobEngineTest, AStopRequestEndsTheUploadsWithCancellation) {
  auto engine = makeEngine();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(engine->submit({clip("a", 3)}, std::nullopt, stop.get_token()), CancellationError);
  EXPECT_TRUE(uploader->order().empty());
  EXPECT_EQ(journal->row("ref-1")->uploadedPaths.size(), 0u);
}

// An empty list from the caller is stored as no value, and no value is sent to the service as an
// empty list. Both directions are checked, because a resubmission reads the row and not the
// original input.
TEST_F(JobEngineTest, EmptyTimestampsAreJournalledAbsentAndSentEmpty) {
  auto engine = makeEngine();
  engine->submit({clip("a", 1), clip("b", 2, {0.0, 4.5})});
  const JournaledJob row = *journal->row("ref-1");
  EXPECT_EQ(row.videos[0].frameTimestamps, std::nullopt);
  EXPECT_EQ(row.videos[1].frameTimestamps, (std::vector<double>{0.0, 4.5}));
  // The first and the last position of the key are the same when it is not repeated in the stored
  // text.
  EXPECT_EQ(journal->storedTexts().at(0).find("\"frameTimestamps\""),
            journal->storedTexts().at(0).rfind("\"frameTimestamps\""))
      << "only the second video carries the key";
  const auto sent = api->submits().at(0);
  EXPECT_TRUE(sent[0].frameTimestamps.empty());
  EXPECT_EQ(sent[1].frameTimestamps, (std::vector<double>{0.0, 4.5}));
  // Works from the row alone, and the clip's position in the row becomes the number in its paths:
  // clip "b" is at index 1.
  const auto again = CloudJobEngine::resubmitVideos(row);
  EXPECT_TRUE(again[0].frameTimestamps.empty());
  EXPECT_EQ(again[1].framePaths, (std::vector<std::string>{path(1, 0), path(1, 1)}));
}

// The foreign row is uploading and has no job id, so by its state alone it could be resumed. The
// owner is checked before anything is saved or uploaded, which leaves the row exactly as it was.
TEST_F(JobEngineTest, SubmittingUnderAnotherAccountsReferenceIsRefused) {
  auto engine = makeEngine();
  JournaledJob theirs = submittedRow("ref-b", "job-b", {"x"}, "other-user");
  theirs.status = Status::uploading;
  theirs.jobId.reset();
  journal->put(theirs);
  try {
    engine->submit({clip("x", 2)}, "ref-b");
    FAIL() << "refused";
  } catch (const CloudJobEngineError& e) {
    EXPECT_EQ(e.code(), CloudJobEngineError::Code::foreignJobRef);
    EXPECT_EQ(std::string(e.what()), "The job reference ref-b belongs to another account.");
  }
  EXPECT_EQ(*journal->row("ref-b"), theirs);
  EXPECT_TRUE(journal->saved().empty());
  EXPECT_TRUE(uploader->order().empty());
  EXPECT_EQ(engine->uploadingJobRef({"x"}), std::nullopt) << "their row is not ours to resume";
}

// --- Task ids.

struct AssignCase {
  // One answer of the service and what it must lead to: ids by position, ids with optional client
  // references, the local clips, the id expected for each clip, the number left without one, and
  // the warning, if one is logged.
  const char* name;
  std::vector<std::string> taskIds;
  std::vector<TaskRef> tasks;
  std::vector<std::string> localIds;
  std::vector<std::optional<std::string>> expected;
  int unmapped;
  std::optional<std::string> line;
};

TEST_F(JobEngineTest, AssignTaskIdsTable) {
  const std::string head = "[CloudJobEngine] assignTaskIds: unmapped=";
  // As soon as one task has a client reference, references alone decide and positions are ignored:
  // in the fifth case "b" gets nothing, although "t-1" stands at its position. Without references
  // the plain ids are taken by position, and the id of an unreferenced task, "t-9", is not used. A
  // warning is logged when a clip is left without an id or a reference is repeated.
  const std::vector<AssignCase> cases = {
      {"by client reference", {"x", "y"}, {{"b", "t-b"}, {"a", "t-a"}}, {"a", "b"}, {"t-a", "t-b"}, 0, std::nullopt},
      {"no references: by position", {"t-0", "t-1"}, {{std::nullopt, "t-9"}}, {"a", "b"}, {"t-0", "t-1"}, 0,
       std::nullopt},
      {"three clips, two ids", {"t-0", "t-1"}, {}, {"a", "b", "c"}, {"t-0", "t-1", std::nullopt}, 1,
       head + "1 duplicateRef=false (server returned an incomplete/ambiguous mapping for 3 video(s))"},
      {"a repeated reference keeps the later id", {}, {{"a", "t-1"}, {"b", "t-2"}, {"a", "t-3"}}, {"a", "b"},
       {"t-3", "t-2"}, 0, head + "0 duplicateRef=true (server returned an incomplete/ambiguous mapping for 2 video(s))"},
      {"a map without the clip clears its old id", {"t-0", "t-1"}, {{"a", "t-a"}}, {"a", "b"}, {"t-a", std::nullopt}, 1,
       head + "1 duplicateRef=false (server returned an incomplete/ambiguous mapping for 2 video(s))"},
      {"nothing at all", {}, {}, {"a"}, {std::nullopt}, 1,
       head + "1 duplicateRef=false (server returned an incomplete/ambiguous mapping for 1 video(s))"},
  };
  auto engine = makeEngine();
  for (const AssignCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one engine and one list of lines, so lines of an earlier case would
    // otherwise be compared again.
    lines.clear();
    std::vector<JournaledJob::Video> videos;
    // Every clip starts with the id "old", so an expected empty value proves that the old id was
    // cleared and not just left unset.
    for (const std::string& id : c.localIds) videos.push_back({id, id, std::nullopt, std::nullopt, 1, "old", std::nullopt});
    EXPECT_EQ(engine->assignTaskIds(c.taskIds, c.tasks, videos), c.unmapped);
    std::vector<std::optional<std::string>> got;
    for (const auto& v : videos) got.push_back(v.taskId);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(lines.all(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
  }
}

// --- Submit and wait.

TEST_F(JobEngineTest, SubmitAndWaitIsTrueOnceTheCompletedJobIsIngested) {
  // The waiting loop checks the job, sleeps and checks again. The job is running at the first two
  // checks and finishes during the second sleep, so the third check ingests it and the call
  // returns true.
  auto engine = makeEngine();
  api->answerSubmit(SubmitResult{"job-1", {"t-a"}, {}});
  api->setStatus("job-1", JobStatus{"processing", {}});
  int polls = 0;
  onSleep = [&] {
    if (++polls == 2) api->setStatus("job-1", JobStatus{"completed", {completedTask("t-a", "a", "Boats")}});
  };
  EXPECT_TRUE(engine->submitAndWait({clip("a", 2)}, std::nullopt, 5'000'000'000ULL));
  // The interval is given in nanoseconds: 5,000,000,000 is the 5 seconds expected for each sleep.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>(2, std::chrono::seconds(5))));
  EXPECT_EQ(journal->row("ref-1"), std::nullopt);
  EXPECT_EQ(catalog->applied().size(), 1u);
  EXPECT_EQ(api->closed(), (std::vector<std::string>{"job-1"}));
}

TEST_F(JobEngineTest, SubmitAndWaitIsFalseWhenTheResubmissionFails) {
  auto engine = makeEngine();
  api->answerSubmit(SubmitResult{"job-1", {"t-a"}, {}});
  // Answers are used in the order they were queued: the first serves the original submit, the
  // second makes the resubmission fail.
  api->answerSubmit(std::make_exception_ptr(ServiceDown()));
  api->setStatus("job-1", JobStatus{"failed", {}});
  // "mine" has no row yet, so it becomes the reference of a new one instead of being looked up as
  // a job to resume.
  EXPECT_FALSE(engine->submitAndWait({clip("a", 1)}, "mine", 1000));
  EXPECT_EQ(journal->row("mine")->status, Status::failed);
  // The first check comes before the first sleep, so a job that has already failed is settled
  // without waiting.
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(JobEngineTest, SubmitAndWaitEndsWithTheCancellationOfItsCaller) {
  auto engine = makeEngine();
  api->setStatus("job-1", JobStatus{"processing", {}});
  std::stop_source stop;
  // The job never finishes here, so the stop is the only way out. It is requested during the first
  // sleep, which then reports that it was interrupted.
  onSleep = [&] { stop.request_stop(); };
  EXPECT_THROW(engine->submitAndWait({clip("a", 1)}, std::nullopt, 1000, stop.get_token()), CancellationError);
  // Cancelling the wait does not cancel the job: the row stays submitted, and a later reconcile
  // pass can still collect the results.
  EXPECT_EQ(journal->row("ref-1")->status, Status::submitted) << "the job stays journalled";
}

}  // namespace
}  // namespace vantorel::sync_core::testing
