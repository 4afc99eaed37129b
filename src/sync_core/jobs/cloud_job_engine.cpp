/*
 * Carries batches of clips through a remote processing service and keeps one journal row per
 * batch. A submit saves the row, uploads the frames it does not yet list as sent, requests the job
 * and stores the returned ids. A reconcile pass then asks for the status of submitted rows and
 * ingests results into the catalog, resubmits the job, or drops or marks the row. Helpers ending
 * in Locked expect the caller to hold strand_, which withUnlocked gives up around service calls,
 * so a pass compares its row with the journal again after asking for a status or resubmitting.
 */
#include "sync_core/jobs/cloud_job_engine.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/sleep.h"
#include "platform/concurrency/task_group.h"
#include "platform/concurrency/unlocked.h"

namespace vantorel::sync_core {

namespace {

constexpr const char* kTag = "[CloudJobEngine] ";

using Status = JournaledJob::Status;

// Rethrows the exception to learn its type, so the pointer must not be null. A thrown value
// outside the std::exception family, such as an int, gives "unknown error".
std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Partial and cancelled jobs count too, because ingestLocked skips the tasks that did not
// complete. "failed" is absent since the pass answers it with a resubmission.
bool endsWithResults(const std::string& status) {
  return status == "completed" || status == "completed_with_errors" || status == "cancelled";
}

}  // namespace

CloudJobEngineError CloudJobEngineError::foreignJobRef(const std::string& jobRef) {
  return CloudJobEngineError(Code::foreignJobRef, "The job reference " + jobRef + " belongs to another account.");
}

CloudJobEngine::CloudJobEngine(std::string userId, std::shared_ptr<JobAPI> api,
                               std::shared_ptr<FrameUploader> uploader, std::shared_ptr<JobJournalStore> journal,
                               std::shared_ptr<JobCatalogAdapter> adapter, std::function<double()> now,
                               std::function<std::string()> makeRef, SyncLineSink lines, Sleep sleep)
    : userId_(std::move(userId)), api_(std::move(api)), uploader_(std::move(uploader)),
      journal_(std::move(journal)), adapter_(std::move(adapter)), now_(std::move(now)),
      makeRef_(std::move(makeRef)), lines_(lines ? std::move(lines) : standardOutputLines()),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::nanoseconds d, const std::stop_token& stop) {
        return sleepFor(d, stop);
      })) {
  // Tests the members, as the parameters have been moved from by now. The check disappears under
  // NDEBUG, so passing all six is the caller's duty; lines and sleep have defaults instead.
  assert(api_ && uploader_ && journal_ && adapter_ && now_ && makeRef_);
}

void CloudJobEngine::line(const std::string& text) const { lines_(std::string(kTag) + text); }

// --- Rows of this engine's user.

std::vector<JournaledJob> CloudJobEngine::ownRowsLocked() const {
  // The rows are copies in the journal's order: a change to one reaches the journal only through
  // save.
  std::vector<JournaledJob> rows = journal_->loadAll();
  std::erase_if(rows, [&](const JournaledJob& row) { return row.userId != userId_; });
  return rows;
}

std::optional<JournaledJob> CloudJobEngine::ownRowLocked(const std::string& jobRef) const {
  for (JournaledJob& row : ownRowsLocked())
    if (row.jobRef == jobRef) return std::move(row);
  return std::nullopt;
}

// Compares status and job id only. A row read as submitted with job "a" no longer matches once it
// was removed or holds job "b", while a change in its uploaded paths alone goes unnoticed.
bool CloudJobEngine::unchangedLocked(const JournaledJob& row) const {
  const std::optional<JournaledJob> now = ownRowLocked(row.jobRef);
  return now && now->status == row.status && now->jobId == row.jobId;
}

std::int64_t CloudJobEngine::nowMillisLocked() const {
  const double ms = now_() * 1000.0;
  // The clock is the creator's: a value outside the 64-bit range is a programming error.
  assert(std::isfinite(ms) && std::abs(ms) < 9.2e18);
  // Reached with a bad clock only when the assert is compiled out. Converting a double outside the
  // 64-bit range is undefined, hence 0 for NaN or infinity and a clamp just below the limit of
  // about 9.22e18.
  if (!std::isfinite(ms)) return 0;
  return static_cast<std::int64_t>(std::clamp(ms, -9.2e18, 9.2e18));
}

std::vector<std::string> CloudJobEngine::submittedJobIds() {
  Lock lock(strand_);
  std::vector<std::string> ids;
  for (const JournaledJob& row : ownRowsLocked())
    if (row.status == Status::submitted && row.jobId) ids.push_back(*row.jobId);
  return ids;
}

void CloudJobEngine::cancel(const std::string& jobId) {
  Lock lock(strand_);
  bool ours = false;
  bool theirs = false;
  // Reads the rows of all accounts, to tell a job that another account holds from one that no row
  // holds. The latter is still passed on to the service.
  for (const JournaledJob& row : journal_->loadAll()) {
    if (row.jobId != jobId) continue;
    (row.userId == userId_ ? ours : theirs) = true;
  }
  // Another account's job is not this account's to cancel.
  if (theirs && !ours) return;
  try {
    withUnlocked(lock, [&] { api_->cancelJob(jobId); });
  } catch (...) {
    // Ignored: the row goes regardless.
  }
  // Read afresh, because the strand was free during the service call and the journal may have
  // changed.
  for (const JournaledJob& row : ownRowsLocked()) {
    if (row.jobId == jobId) {
      journal_->remove(row.jobRef);
      return;
    }
  }
}

std::optional<std::string> CloudJobEngine::uploadingJobRef(const std::vector<std::string>& localIds) {
  // Comparing sets ignores order and repeats: ids a, b match a row holding b, a, but not one
  // holding a, b, c.
  const std::set<std::string> wanted(localIds.begin(), localIds.end());
  Lock lock(strand_);
  for (const JournaledJob& row : ownRowsLocked()) {
    if (row.status != Status::uploading) continue;
    std::set<std::string> ids;
    for (const JournaledJob::Video& video : row.videos) ids.insert(video.localId);
    if (ids == wanted) return row.jobRef;
  }
  return std::nullopt;
}

// --- Submit.

std::vector<std::string> CloudJobEngine::uploadChunk(std::span<const PendingUpload> chunk,
                                                     const std::stop_token& stop) const {
  // Runs without the strand, so it may touch only the uploader and its arguments, not the journal
  // or the row.
  TaskGroup<std::string> group(stop);
  for (const PendingUpload& pending : chunk) {
    // Each child has its own uploader reference and path; the bytes belong to the caller's
    // inputs, which outlive the group (its destructor awaits every child).
    group.spawn([uploader = uploader_, path = pending.path, bytes = pending.bytes](std::stop_token childStop) {
      uploader->upload(path, bytes, childStop);
      // Returned only after the upload came back without throwing, which is what lets submit
      // record the path as sent.
      return path;
    });
  }
  std::vector<std::string> done;
  done.reserve(chunk.size());
  while (std::optional<std::string> path = group.next()) done.push_back(std::move(*path));
  return done;
}

std::string CloudJobEngine::submit(const std::vector<JobVideoInput>& inputs, std::optional<std::string> jobRef,
                                   std::stop_token stop) {
  Lock lock(strand_);
  const std::string ref = jobRef ? std::move(*jobRef) : makeRef_();

  std::optional<JournaledJob> found;
  // Searches every account's rows; looking through this user's rows alone would make a reference
  // taken by another account appear free.
  for (JournaledJob& row : journal_->loadAll()) {
    if (row.jobRef == ref) {
      found = std::move(row);
      break;
    }
  }
  JournaledJob row;
  if (found) {
    // Saving would replace the other account's row (the journal keys on the reference alone).
    if (found->userId != userId_) throw CloudJobEngineError::foreignJobRef(ref);
    if (found->status == Status::submitted && found->jobId) return *found->jobId;
    // An uploading or failed row goes on with its stored clips, creation time and uploaded paths.
    // The age that runReconcilePass checks therefore still counts from the first submit.
    row = std::move(*found);
  } else {
    row.jobRef = ref;
    row.userId = userId_;
    row.status = Status::uploading;
    for (const JobVideoInput& input : inputs) {
      JournaledJob::Video video;
      video.localId = input.localId;
      video.videoName = input.videoName;
      video.duration = input.duration;
      video.resolution = input.resolution;
      video.frameCount = static_cast<std::int64_t>(input.frames.size());
      // Left unset when empty; resubmitVideos turns unset back into an empty list, so both
      // requests carry the same value.
      if (!input.frameTimestamps.empty()) video.frameTimestamps = input.frameTimestamps;
      row.videos.push_back(std::move(video));
    }
    row.createdAt = now_();
  }
  // Saved before the first upload, so that an interrupted new batch leaves an uploading row for
  // uploadingJobRef to find.
  journal_->save(row);

  const std::set<std::string> uploaded(row.uploadedPaths.begin(), row.uploadedPaths.end());
  std::vector<PendingUpload> pending;
  std::vector<SubmitVideo> videos;
  for (std::size_t v = 0; v < inputs.size(); ++v) {
    const JobVideoInput& input = inputs[v];
    SubmitVideo video{input.videoName, {}, input.duration, input.resolution, input.localId, input.frameTimestamps};
    for (std::size_t f = 0; f < input.frames.size(); ++f) {
      // The path depends on the positions of clip and frame: the first frame of the second clip
      // gets 1 and 0. A resume must pass clips and frames in the same order, or the stored paths
      // would stand for other frames.
      std::string path = JournaledJob::framePath(userId_, ref, static_cast<std::int64_t>(v), static_cast<std::int64_t>(f));
      // The path is copied here because the request takes it next: the request lists all frames,
      // including those sent earlier, while pending holds only the missing ones.
      if (!uploaded.contains(path)) pending.push_back({path, input.frames[f]});
      video.framePaths.push_back(std::move(path));
    }
    videos.push_back(std::move(video));
  }

  // With 14 missing frames the chunks hold 6, 6 and 2. With none missing the loop is skipped and
  // the job is requested at once.
  for (std::size_t start = 0; start < pending.size(); start += kUploadChunkSize) {
    const std::span<const PendingUpload> chunk =
        std::span<const PendingUpload>(pending).subspan(start, std::min(kUploadChunkSize, pending.size() - start));
    std::vector<std::string> done = withUnlocked(lock, [&] { return uploadChunk(chunk, stop); });
    row.uploadedPaths.insert(row.uploadedPaths.end(), std::make_move_iterator(done.begin()),
                             std::make_move_iterator(done.end()));
    // Saving after each chunk limits the loss: if the third chunk fails, the first two stay
    // recorded and a resume sends only the rest.
    journal_->save(row);
  }

  // If this throws, the row still lists the uploaded frames, so a resume repeats the request
  // without sending them again.
  const SubmitResult result = withUnlocked(lock, [&] { return api_->submit(videos); });
  row.jobId = result.jobId;
  row.status = Status::submitted;
  // A submit of the owner's starts the count of resubmissions afresh.
  row.resubmissions.reset();
  assignTaskIds(result.taskIds, result.tasks, row.videos);
  journal_->save(row);
  return result.jobId;
}

bool CloudJobEngine::submitAndWait(const std::vector<JobVideoInput>& inputs, std::optional<std::string> jobRef,
                                   std::uint64_t pollNanoseconds, std::stop_token stop) {
  std::string ref;
  {
    Lock lock(strand_);
    // Chosen here rather than inside submit, because the loop below needs the reference to find
    // the row.
    ref = jobRef ? std::move(*jobRef) : makeRef_();
  }
  submit(inputs, ref, stop);
  // Capped because the nanosecond count is signed: a larger unsigned value would turn into a
  // negative wait.
  const auto poll = std::chrono::nanoseconds(
      static_cast<std::chrono::nanoseconds::rep>(std::min<std::uint64_t>(pollNanoseconds, INT64_MAX)));
  for (;;) {
    throwIfCancelled(stop);
    // This may join a pass that another caller started, and its counts cover all the user's rows.
    // Only the row read next tells how this job stands.
    reconcile();
    bool waiting = false;
    {
      Lock lock(strand_);
      const std::optional<JournaledJob> row = ownRowLocked(ref);
      waiting = row && (row->status == Status::uploading || row->status == Status::submitted);
    }
    if (!waiting) break;
    if (!sleep_(poll, stop)) throw CancellationError();
  }
  Lock lock(strand_);
  return !ownRowLocked(ref).has_value();
}

// --- Task ids.

int CloudJobEngine::assignTaskIds(const std::vector<std::string>& taskIds, const std::vector<TaskRef>& tasks,
                                  std::vector<JournaledJob::Video>& videos) const {
  std::map<std::string, std::string> byRef;
  bool duplicateRef = false;
  for (const TaskRef& task : tasks) {
    if (!task.clientRef) continue;
    // When two tasks carry the same reference, the later one wins and the clash is logged below.
    auto [it, inserted] = byRef.insert_or_assign(*task.clientRef, task.taskId);
    if (!inserted) duplicateRef = true;
  }
  // A single task with a reference switches all clips to matching by reference. If only clip b's
  // comes back, clip a gets no id instead of one guessed from its position. Either way ids from an
  // earlier job are overwritten or cleared.
  if (!byRef.empty()) {
    for (JournaledJob::Video& video : videos) {
      const auto it = byRef.find(video.localId);
      video.taskId = it != byRef.end() ? std::optional<std::string>(it->second) : std::nullopt;
    }
  } else {
    // Matches by position: with one id for two clips, the first gets it and the second stays
    // without, giving an unmapped count of 1.
    for (std::size_t i = 0; i < videos.size(); ++i)
      videos[i].taskId = i < taskIds.size() ? std::optional<std::string>(taskIds[i]) : std::nullopt;
  }
  const int unmapped = static_cast<int>(
      std::count_if(videos.begin(), videos.end(), [](const JournaledJob::Video& v) { return !v.taskId; }));
  // Only logged, since ingestLocked can still match a clip without a task id through the result's
  // clientRef.
  if (unmapped > 0 || duplicateRef) {
    line("assignTaskIds: unmapped=" + std::to_string(unmapped) + " duplicateRef=" +
         (duplicateRef ? "true" : "false") + " (server returned an incomplete/ambiguous mapping for " +
         std::to_string(videos.size()) + " video(s))");
  }
  return unmapped;
}

// --- Reconcile.

bool CloudJobEngine::reconcileInFlight() const {
  std::lock_guard lock(strand_);
  return reconcileInFlight_.has_value();
}

std::size_t CloudJobEngine::reconcileSharers() const {
  std::lock_guard lock(strand_);
  return reconcileSharers_;
}

CloudJobEngine::ReconcileResult CloudJobEngine::reconcile() {
  std::promise<ReconcileResult> mine;
  std::shared_future<ReconcileResult> pass;
  {
    // The check and the start under one hold of the strand: two callers cannot both start.
    Lock lock(strand_);
    if (reconcileInFlight_) {
      // Copied, because the running caller empties reconcileInFlight_ before it publishes the
      // result.
      pass = *reconcileInFlight_;
      ++reconcileSharers_;
      // The strand must be free during the wait: the running pass needs it to finish, so holding
      // it here would deadlock.
      lock.unlock();
      pass.wait();
      lock.lock();
      --reconcileSharers_;
      lock.unlock();
      // Rethrows the failure of the pass, so sharers see the same outcome as the caller that ran
      // it.
      return pass.get();
    }
    pass = mine.get_future().share();
    reconcileInFlight_ = pass;
  }
  std::exception_ptr error;
  ReconcileResult result;
  try {
    result = runReconcilePass();
  } catch (...) {
    // Held back until the slot is cleared; leaving at once would keep a dead pass there for later
    // callers to join.
    error = std::current_exception();
  }
  {
    std::lock_guard lock(strand_);
    // Cleared before the promise is fulfilled, so a sharer that wakes and calls again starts a new
    // pass instead of getting the old result.
    reconcileInFlight_.reset();
  }
  if (error) {
    mine.set_exception(error);
    std::rethrow_exception(error);
  }
  mine.set_value(result);
  return result;
}

CloudJobEngine::ReconcileResult CloudJobEngine::runReconcilePass() {
  Lock lock(strand_);
  ReconcileResult counts;
  // Walks a snapshot: rows added while the strand is released wait for the next pass.
  for (JournaledJob& row : ownRowsLocked()) {
    switch (row.status) {
      case Status::completed:
      case Status::failed:
        continue;
      case Status::uploading:
        // An age of exactly 172800 seconds still counts as young. The pass has no frame bytes, so
        // it can only report such a row for its owner to resume.
        if (now_() - row.createdAt > kStaleUploadSeconds) {
          journal_->remove(row.jobRef);
          ++counts.failed;
        } else {
          ++counts.needsReupload;
        }
        continue;
      case Status::submitted:
        break;
    }
    if (!row.jobId) {
      ++counts.needsReupload;
      continue;
    }
    const std::string jobId = *row.jobId;

    std::optional<JobStatus> status;
    bool gone = false;
    try {
      status = withUnlocked(lock, [&] { return api_->status(jobId); });
    } catch (const JobAPIError&) {
      // A JobAPIError is taken to mean that the job no longer exists, which costs the row. Other
      // exceptions keep it for the next pass.
      gone = true;
    } catch (...) {
      ++counts.stillProcessing;
      continue;
    }
    // A cancel or a submit that ran during the wait has the last word on the row.
    if (!unchangedLocked(row)) continue;

    if (gone) {
      line("reconcile: job " + jobId + " gone server-side — dropping journal row");
      journal_->remove(row.jobRef);
      ++counts.failed;
      continue;
    }
    if (endsWithResults(status->status)) {
      const IngestResult ingested = ingestLocked(row, status->tasks);
      // Counts writes, not distinct results: with three results and one failed write this adds 2
      // now, and 3 more when the next pass succeeds with all of them.
      counts.ingested += ingested.written;
      // A write that failed keeps the row, so the next pass writes the results again.
      if (ingested.failedWrites > 0) continue;
      try {
        // Writing, closing and removing in this order means that an interruption before the
        // removal leaves the row, and a later pass repeats the work.
        withUnlocked(lock, [&] { api_->closeJob(jobId); });
      } catch (...) {
        // Ignored: the results are in the catalog.
      }
      journal_->remove(row.jobRef);
      continue;
    }
    if (status->status == "failed") {
      // A missing count is 0, so failures at counts 0, 1 and 2 lead to a new submit and the one at
      // 3 marks the row failed.
      const std::int64_t done = row.resubmissions.value_or(0);
      if (done >= kMaxResubmissions) {
        row.status = Status::failed;
        journal_->save(row);
        ++counts.failed;
        continue;
      }
      std::optional<SubmitResult> again;
      try {
        again = withUnlocked(lock, [&] { return api_->submit(resubmitVideos(row)); });
      } catch (...) {
      }
      if (!unchangedLocked(row)) continue;
      if (!again) {
        // A resubmission that throws is final for the passes, which skip failed rows; submit under
        // the same reference can still revive it.
        row.status = Status::failed;
        journal_->save(row);
        ++counts.failed;
        continue;
      }
      // The status stays submitted, so later passes follow the new job. The task ids must change
      // along with it, as the old ones belong to the failed job.
      row.jobId = again->jobId;
      row.resubmissions = done + 1;
      assignTaskIds(again->taskIds, again->tasks, row.videos);
      journal_->save(row);
      ++counts.resubmitted;
      continue;
    }
    // Any other status text, even an unfamiliar one, counts as running and is asked for again.
    ++counts.stillProcessing;
  }
  return counts;
}

// --- Ingest.

CloudJobEngine::IngestResult CloudJobEngine::ingest(const JournaledJob& job, const std::vector<TaskResult>& tasks) {
  Lock lock(strand_);
  return ingestLocked(job, tasks);
}

CloudJobEngine::IngestResult CloudJobEngine::ingestLocked(const JournaledJob& job,
                                                          const std::vector<TaskResult>& tasks) {
  // One stamp for the whole batch, taken before the first write.
  const std::int64_t stampMillis = nowMillisLocked();
  IngestResult result;
  for (const TaskResult& task : tasks) {
    if (!task.isCompleted()) continue;
    const JournaledJob::Video* byRef = nullptr;
    const JournaledJob::Video* byTask = nullptr;
    for (const JournaledJob::Video& video : job.videos) {
      if (!byRef && task.clientRef && video.localId == *task.clientRef) byRef = &video;
      if (!byTask && video.taskId && *video.taskId == task.id) byTask = &video;
    }
    // The task id wins over the reference: a result with clip a's reference but clip b's task id
    // is written to b. The reference serves when no task id matches.
    const JournaledJob::Video* video = byTask ? byTask : byRef;
    if (byRef && byTask && byRef->localId != byTask->localId) {
      line("ingest: clientRef→" + byRef->localId + " but taskId→" + byTask->localId +
           " — conflict, using taskId match");
    }
    // A result that fits no clip is skipped and counts neither as written nor as failed.
    if (!video) continue;

    const std::string& localId = video->localId;
    // Guards each result separately, so one failing clip does not keep the others from being
    // written.
    try {
      CatalogRecord record = makeCatalogRecord(localId, task, now_());
      if (std::optional<CatalogRecord> current = adapter_->currentRecord(localId))
        record = overlayDescription(std::move(*current), record);
      adapter_->applyRemoteRecord(record, stampMillis);
      ++result.written;
    } catch (...) {
      line("ingest apply FAILED id=" + localId + ": " + describe(std::current_exception()));
      ++result.failedWrites;
    }
  }
  return result;
}

std::string CloudJobEngine::embeddingBase64(std::span<const float> values) {
  return CatalogRecord::encodeEmbedding(values);
}

CatalogRecord CloudJobEngine::makeCatalogRecord(const std::string& clipId, const TaskResult& task, double time) {
  // Both times start as the same value; overlayDescription copies only updatedAt, so a clip
  // already in the catalog keeps its creation time.
  CatalogRecord r(clipId, kSchemaVersion, time, time);
  r.name = task.videoName;
  r.summary = task.summary;
  r.rawDescription = task.rawDescription;
  r.tags = task.tags;
  r.folderPath = task.folderPath;
  r.folderExplanation = task.folderExplanation;
  r.status = "completed";
  if (task.embedding) r.cloudEmbedding = embeddingBase64(*task.embedding);
  if (task.scenes) {
    std::vector<CatalogRecord::Scene> scenes;
    std::vector<CatalogRecord::Section> sections;
    for (std::size_t i = 0; i < task.scenes->size(); ++i) {
      const TaskResult::Scene& s = (*task.scenes)[i];
      scenes.push_back({s.start, s.end, s.title, s.description});
      if (s.embedding) {
        // The index counts all scenes, with or without a vector. If only the first and third have
        // one, the sections of clip c are "c#0" and "c#2", still pointing at the right scenes.
        sections.push_back({clipId + "#" + std::to_string(i), s.start, s.end, s.title, s.description,
                            embeddingBase64(*s.embedding)});
      }
    }
    r.scenes = std::move(scenes);
    if (!sections.empty()) r.sections = std::move(sections);
  }
  return r;
}

CatalogRecord CloudJobEngine::overlayDescription(CatalogRecord current, const CatalogRecord& described) {
  current.id = described.id;
  current.schemaVersion = described.schemaVersion;
  current.summary = described.summary;
  current.rawDescription = described.rawDescription;
  current.tags = described.tags;
  current.scenes = described.scenes;
  current.folderPath = described.folderPath;
  current.folderExplanation = described.folderExplanation;
  current.status = described.status;
  current.updatedAt = described.updatedAt;
  // No local vector: the store keeps the one it has, and with a cloud vector present it reads
  // the sections' vectors (the service's) as cloud vectors of the new scenes. A result without
  // a clip vector keeps the clip's cloud vector (the store would keep it anyway).
  current.embedding.reset();
  if (described.cloudEmbedding) current.cloudEmbedding = described.cloudEmbedding;
  // Replaced even when the result has none: the scenes were replaced above, and the old sections
  // would describe scenes that are gone.
  current.sections = described.sections;
  return current;
}

// --- Resubmit.

std::vector<SubmitVideo> CloudJobEngine::resubmitVideos(const JournaledJob& job) {
  std::vector<SubmitVideo> videos;
  for (std::size_t v = 0; v < job.videos.size(); ++v) {
    const JournaledJob::Video& video = job.videos[v];
    videos.push_back({video.videoName, job.framePaths(v), video.duration, video.resolution, video.localId,
                      video.frameTimestamps.value_or(std::vector<double>{})});
  }
  return videos;
}

// Takes no strand and leaves the journal alone, so recording the new job id is up to the caller.
// The pass makes its own request instead of calling this.
SubmitResult CloudJobEngine::resubmit(const JournaledJob& job) { return api_->submit(resubmitVideos(job)); }

}  // namespace vantorel::sync_core
