/*
 * Builds a job engine over in-memory collaborators and supplies the clips, journal rows and task
 * results that tests feed it. The journal, job API and uploader share one event log, so a test can
 * check the order of saves, uploads and submits across them. The engine reaches the clock,
 * reference counter, log lines and sleep record through callbacks into the test object, so a
 * change a test makes there is seen by an engine that already exists.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job_doubles.h"
#include "sync_core/jobs/cloud_job_engine.h"

namespace vantorel::sync_core::testing {

inline constexpr double kStart = 1'750'000'000.0;

// An engine for user "AbC" over the in-memory collaborators; references "ref-1", "ref-2", ...
// Sleeps move the clock and run the test's hook instead of waiting.
class JobEngineTest : public ::testing::Test {
 protected:
  // Declared ahead of the fakes because members are initialised in declaration order and three of
  // them are given this pointer.
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  FakeClock clock{kStart};
  std::shared_ptr<InMemoryJournal> journal = std::make_shared<InMemoryJournal>(log);
  std::shared_ptr<FakeJobAPI> api = std::make_shared<FakeJobAPI>(log);
  std::shared_ptr<FakeUploader> uploader = std::make_shared<FakeUploader>(log);
  std::shared_ptr<FakeCatalog> catalog = std::make_shared<FakeCatalog>();
  Lines lines;
  int refs = 0;
  std::vector<std::chrono::nanoseconds> sleeps;
  std::function<void()> onSleep;

  std::unique_ptr<CloudJobEngine> makeEngine(const std::string& userId = "AbC") {
    // The callbacks capture `this`, so the engine must not outlive the test object.
    return std::make_unique<CloudJobEngine>(
        userId, api, uploader, journal, catalog, clock.function(), [this] { return "ref-" + std::to_string(++refs); },
        lines.sink(), [this](std::chrono::nanoseconds d, const std::stop_token& stop) {
          sleeps.push_back(d);
          clock.advance(std::chrono::duration<double>(d).count());
          // The hook runs after the clock has moved and before the token is read, so a stop
          // requested inside it already makes this same sleep return false.
          if (onSleep) onSleep();
          return !stop.stop_requested();
        });
  }

  // A clip with `frames` one-byte frames (the byte is the frame index).
  static JobVideoInput clip(const std::string& id, int frames, std::vector<double> timestamps = {}) {
    JobVideoInput input{id, id + ".mov", 12.5, "1920x1080", {}, std::move(timestamps)};
    // The index is narrowed to one byte, so the contents would repeat from frame 256 on.
    for (int f = 0; f < frames; ++f) input.frames.push_back({static_cast<std::uint8_t>(f)});
    return input;
  }

  // A submitted row of this user with one video per id, task ids "t-<id>".
  static JournaledJob submittedRow(const std::string& ref, const std::string& jobId, std::vector<std::string> ids,
                                   const std::string& userId = "AbC") {
    JournaledJob row;
    row.jobRef = ref;
    row.userId = userId;
    row.jobId = jobId;
    row.status = JournaledJob::Status::submitted;
    for (const std::string& id : ids)
      row.videos.push_back({id, id + ".mov", 3.0, "1280x720", 2, "t-" + id, std::nullopt});
    row.createdAt = kStart - 60;
    return row;
  }

  static TaskResult completedTask(const std::string& taskId, std::optional<std::string> clientRef,
                                  const std::string& summary) {
    TaskResult task;
    task.id = taskId;
    task.clientRef = std::move(clientRef);
    // Differs from the "<id>.mov" names of the rows, so a test can tell which name a record took.
    task.videoName = "served.mov";
    task.status = "completed";
    task.summary = summary;
    task.tags = std::vector<std::string>{"harbour", "boats"};
    task.rawDescription = "A long description of " + summary;
    task.folderPath = "Travel/Harbour";
    task.folderExplanation = "boats at a harbour";
    task.embedding = std::vector<float>{0.5f, -0.25f};
    task.scenes = std::vector<TaskResult::Scene>{{0, 2.5, "Dock", "boats at the dock", std::vector<float>{1, 0}}};
    return task;
  }
};

}  // namespace vantorel::sync_core::testing
