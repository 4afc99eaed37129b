/*
 * Checks how a journaled upload job is stored and read back, and how job and task status texts are
 * judged. The journal tests start from sampleRow(), whose first video has its optionals set and
 * whose second lacks them, so one row covers both shapes. Reading is tested by turning that row
 * into JSON, changing it and passing it to fromJson, which must accept the document or throw
 * JsonError. Status texts are compared exactly, capitals included.
 */
#include "sync_core/jobs/job_records.h"

#include <gtest/gtest.h>

namespace vantorel::sync_core {
namespace {

using Json = json::Value;

JournaledJob sampleRow() {
  JournaledJob job;
  job.jobRef = "Ref-1";
  job.userId = "AbC";
  job.status = JournaledJob::Status::submitted;
  job.jobId = "job-9";
  job.videos = {{"clip-a", "a.mov", 12.5, "1920x1080", 2, "task-1", std::vector<double>{0, 6.25}},
                {"clip-b", "b.mov", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}};
  job.uploadedPaths = {"abc/Ref-1/0/1.jpg", "abc/Ref-1/0/0.jpg"};
  job.createdAt = 1714564800.5;
  return job;
}

TEST(JournaledJob, FramePathsLowerCaseTheUserOnly) {
  EXPECT_EQ(JournaledJob::framePath("AbC", "Ref-1", 0, 0), "abc/Ref-1/0/0.jpg");
  // Lower-casing must handle Unicode: Ä and Ç change too, and İ becomes two code points, i plus a
  // combining dot. The reference "R" keeps its capital.
  EXPECT_EQ(JournaledJob::framePath("ÄBÇ-İ", "R", 3, 12), "äbç-i̇/R/3/12.jpg");
  const JournaledJob job = sampleRow();
  // The list follows the frame index, 0 then 1 for a frameCount of 2, although uploadedPaths holds
  // the same two paths in reverse.
  EXPECT_EQ(job.framePaths(0), (std::vector<std::string>{"abc/Ref-1/0/0.jpg", "abc/Ref-1/0/1.jpg"}));
  EXPECT_TRUE(job.framePaths(1).empty()) << "frameCount 0";
  JournaledJob negative = job;
  negative.videos[0].frameCount = -3;
  EXPECT_TRUE(negative.framePaths(0).empty());
}

TEST(JournaledJob, RoundTripsAndLeavesAbsentOptionalsOut) {
  const JournaledJob job = sampleRow();
  EXPECT_EQ(JournaledJob::fromJson(job.toJson()), job);
  JournaledJob fresh = job;
  fresh.jobId.reset();
  fresh.status = JournaledJob::Status::uploading;
  const Json stored = fresh.toJson();
  EXPECT_FALSE(stored.contains("jobId"));
  // sampleRow() leaves resubmissions unset, so its key must be absent; the count of 2 set below
  // must survive the trip.
  EXPECT_FALSE(stored.contains("resubmissions"));
  EXPECT_EQ(stored.at("status"), "uploading");
  // Comparing the whole object proves that absent optionals leave no key behind, not even a null.
  EXPECT_EQ(stored.at("videos")[1], Json::parse(R"({"localId":"clip-b","videoName":"b.mov","frameCount":0})"));
  JournaledJob counted = job;
  counted.resubmissions = 2;
  EXPECT_EQ(JournaledJob::fromJson(counted.toJson()).resubmissions, 2);
}

TEST(JournaledJob, ReadingIsStrictAboutRequiredKeysAndStatus) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"jobId missing", [](Json& j) { j.erase("jobId"); }, true},
      {"jobId null", [](Json& j) { j["jobId"] = nullptr; }, true},
      {"unknown keys ignored", [](Json& j) { j["future"] = 1; j["videos"][0]["x"] = "y"; }, true},
      {"video optionals missing",
       [](Json& j) {
         for (const char* k : {"duration", "resolution", "taskId", "frameTimestamps"}) j["videos"][0].erase(k);
       },
       true},
      {"status Uploading", [](Json& j) { j["status"] = "Uploading"; }, false},
      {"status unknown", [](Json& j) { j["status"] = "done"; }, false},
      {"frameCount missing", [](Json& j) { j["videos"][0].erase("frameCount"); }, false},
      {"frameCount fractional", [](Json& j) { j["videos"][0]["frameCount"] = 1.5; }, false},
      {"userId missing", [](Json& j) { j.erase("userId"); }, false},
      {"uploadedPaths missing", [](Json& j) { j.erase("uploadedPaths"); }, false},
      {"createdAt as text", [](Json& j) { j["createdAt"] = "now"; }, false},
      {"videos not an array", [](Json& j) { j["videos"] = Json::object(); }, false},
      {"a timestamp as text", [](Json& j) { j["videos"][0]["frameTimestamps"] = Json::array({"0"}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh valid document for each case, so a refusal can come from that case's change alone.
    Json j = sampleRow().toJson();
    c.change(j);
    if (c.reads) {
      const JournaledJob read = JournaledJob::fromJson(j);
      // Row names select these extra checks, so a renamed row needs the same change here.
      if (std::string(c.name) == "video optionals missing") {
        EXPECT_FALSE(read.videos[0].duration || read.videos[0].resolution || read.videos[0].taskId ||
                     read.videos[0].frameTimestamps);
      }
      // rfind at position 0 is a prefix test; it matches both "jobId missing" and "jobId null".
      if (std::string(c.name).rfind("jobId", 0) == 0) {
        EXPECT_FALSE(read.jobId);
      }
    } else {
      EXPECT_THROW(JournaledJob::fromJson(j), json::JsonError);
    }
  }
  EXPECT_THROW(JournaledJob::fromJson(Json::array()), json::JsonError);
}

TEST(JobRecords, TerminalStatesAndCompletedTasks) {
  for (const char* s : {"completed", "failed", "completed_with_errors", "cancelled"})
    EXPECT_TRUE((JobStatus{s, {}}.isTerminal())) << s;
  for (const char* s : {"", "running", "Completed", "queued"}) EXPECT_FALSE((JobStatus{s, {}}.isTerminal())) << s;
  TaskResult task;
  task.status = "completed";
  EXPECT_TRUE(task.isCompleted());
  task.status = "failed";
  EXPECT_FALSE(task.isCompleted());
  EXPECT_EQ(JournaledJob::statusFromRaw("Failed"), std::nullopt);
  EXPECT_STREQ(JournaledJob::toRaw(JournaledJob::Status::completed), "completed");
}

}  // namespace
}  // namespace vantorel::sync_core
