#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "sync_core/catalog_record.h"
#include "sync_core/jobs/job_ports.h"
#include "sync_core/jobs/job_records.h"
#include "sync_core/sync/sync_lines.h"

namespace vantorel::sync_core {

// What the engine refuses on its own account (service and upload failures pass unchanged).
class CloudJobEngineError : public std::runtime_error {
 public:
  enum class Code { foreignJobRef };
  // what(): "The job reference <ref> belongs to another account."
  static CloudJobEngineError foreignJobRef(const std::string& jobRef);
  Code code() const { return code_; }

 private:
  CloudJobEngineError(Code code, const std::string& text) : std::runtime_error(text), code_(code) {}
  Code code_;
};

// Runs batch processing jobs of catalogued clips on the processing service: frames go through
// the uploader, the clips are submitted as one job, and the job is kept in the journal until its
// results are in the catalog, so that an interrupted upload resumes without sending frames twice
// and a job that ends while nobody waits is still collected by a reconcile pass.
//
// One engine serves one account: every journal row it reads, changes or removes is one of its
// own user's (the journal may be shared between accounts), and a submit under another account's
// reference is refused. A job the service fails is submitted again at most kMaxResubmissions
// times, then its row is marked failed. A finished job's row is removed only when every result
// was written into the catalog; otherwise it stays and the next pass writes them again.
//
// Concurrency: the engine is an actor. Its steps run one at a time on the strand (strand_); the
// journal and the catalog adapter are called on the strand, and the strand is released across
// every service call, frame upload and sleep, so that a reconcile pass may run while a submit
// of another batch uploads its frames. Calls block; run them on a worker.
class CloudJobEngine {
 public:
  struct ReconcileResult {
    std::int64_t ingested = 0;         // task results written into the catalog
    std::int64_t resubmitted = 0;      // failed jobs submitted again
    std::int64_t stillProcessing = 0;  // running jobs, and status requests that failed
    std::int64_t needsReupload = 0;    // young uploading rows, submitted rows without a job id
    std::int64_t failed = 0;           // rows dropped (stale, gone) or marked failed
    friend bool operator==(const ReconcileResult&, const ReconcileResult&) = default;
  };

  // What an ingest wrote.
  struct IngestResult {
    std::int64_t written = 0;
    std::int64_t failedWrites = 0;  // reads or writes of the catalog that threw
    friend bool operator==(const IngestResult&, const IngestResult&) = default;
  };

  // Sleeps for the duration unless `stop` is requested first; false when cut short.
  using Sleep = std::function<bool(std::chrono::nanoseconds duration, const std::stop_token& stop)>;

  static constexpr std::size_t kUploadChunkSize = 6;
  // An uploading row older than this (strictly) is dropped by a pass.
  static constexpr double kStaleUploadSeconds = 172800;
  static constexpr std::int64_t kMaxResubmissions = 3;
  static constexpr std::int64_t kSchemaVersion = 1;

  // `now`: seconds since 1970, finite; `makeRef` never repeats a reference. Calls no port.
  CloudJobEngine(std::string userId, std::shared_ptr<JobAPI> api, std::shared_ptr<FrameUploader> uploader,
                 std::shared_ptr<JobJournalStore> journal, std::shared_ptr<JobCatalogAdapter> adapter,
                 std::function<double()> now, std::function<std::string()> makeRef,
                 SyncLineSink lines = standardOutputLines(), Sleep sleep = {});
  // Not copyable or movable: the strand guards state that callers on other threads share.
  CloudJobEngine(const CloudJobEngine&) = delete;
  CloudJobEngine& operator=(const CloudJobEngine&) = delete;

  const std::string& userId() const { return userId_; }

  // The job ids of this user's submitted rows, in journal order.
  std::vector<std::string> submittedJobIds();
  // Asks the service to cancel (outcome ignored), then removes this user's first row with that
  // job id. A job id that only another account's rows hold is left alone. Reports no failure.
  void cancel(const std::string& jobId);
  // The reference of this user's first uploading row whose clips are exactly these ids (as a
  // set): the owner resumes an interrupted submit under it.
  std::optional<std::string> uploadingJobRef(const std::vector<std::string>& localIds);

  // Journals, uploads the missing frames in chunks of six and submits the clips as one job;
  // returns the service's job id. For a reference whose row is already submitted, its job id,
  // with nothing sent. Upload and service failures pass unchanged (the row stays as last saved,
  // ready to resume); a reference of another account's row throws CloudJobEngineError; a stop
  // request ends the uploads with CancellationError.
  std::string submit(const std::vector<JobVideoInput>& inputs, std::optional<std::string> jobRef = std::nullopt,
                     std::stop_token stop = {});
  // Submits, then reconciles every `pollNanoseconds` while the job's row is uploading or
  // submitted. True when the row is gone (ingested, stale or unknown to the service), false when
  // it remains (failed). Throws the submit's failure, or CancellationError on a stop request.
  bool submitAndWait(const std::vector<JobVideoInput>& inputs, std::optional<std::string> jobRef,
                     std::uint64_t pollNanoseconds, std::stop_token stop = {});

  // One reconcile pass, shared by concurrent callers: a call made while a pass runs waits for it
  // and returns its result.
  ReconcileResult reconcile();
  // The pass itself, over this user's rows in journal order (not single-flight).
  ReconcileResult runReconcilePass();
  // Writes the completed results of a finished job into the catalog, each over its clip's current
  // row; never throws for a failing write (it is logged and counted).
  IngestResult ingest(const JournaledJob& job, const std::vector<TaskResult>& tasks);
  // Submits the row's clips again from their stored frames (nothing is uploaded).
  SubmitResult resubmit(const JournaledJob& job);

  // Fills the videos' task ids from a submit result; returns how many stay without one.
  int assignTaskIds(const std::vector<std::string>& taskIds, const std::vector<TaskRef>& tasks,
                    std::vector<JournaledJob::Video>& videos) const;
  // The record of one task's result alone: the result's description, status "completed", no
  // category, media facts or file references.
  static CatalogRecord makeCatalogRecord(const std::string& clipId, const TaskResult& task, double time);
  // The clip's current record with the description of `described` laid over it: summary, raw
  // description, tags, scenes, folder, sections, status and change time are the result's, and
  // its cloud vector when it has one; name, category, media facts, location, creation time, file
  // references, origin and the rest stay the clip's. The local vector is left out, so that the
  // store keeps its own and the result's section vectors are taken as cloud vectors.
  static CatalogRecord overlayDescription(CatalogRecord current, const CatalogRecord& described);
  // Little-endian float32 values in standard base64; "" for no values.
  static std::string embeddingBase64(std::span<const float> values);
  // The request of a resubmission: the row's clips with their journalled frame paths.
  static std::vector<SubmitVideo> resubmitVideos(const JournaledJob& job);

  // --- What tests look at.
  bool reconcileInFlight() const;
  // Callers waiting for the running pass (not counting the one that runs it).
  std::size_t reconcileSharers() const;

 private:
  using Lock = std::unique_lock<std::mutex>;
  struct PendingUpload {
    std::string path;
    std::span<const std::uint8_t> bytes;
  };


  std::vector<JournaledJob> ownRowsLocked() const;
  std::optional<JournaledJob> ownRowLocked(const std::string& jobRef) const;
  // Whether the row is still in the journal as the pass read it (a wait lets cancel or a submit
  // change it meanwhile).
  bool unchangedLocked(const JournaledJob& row) const;
  std::int64_t nowMillisLocked() const;
  IngestResult ingestLocked(const JournaledJob& job, const std::vector<TaskResult>& tasks);
  // The uploads of one chunk at once; the paths in the order they finished. The first failure
  // stops the others, awaits them and is rethrown.
  std::vector<std::string> uploadChunk(std::span<const PendingUpload> chunk, const std::stop_token& stop) const;
  void line(const std::string& text) const;

  // Immutable after construction.
  const std::string userId_;
  const std::shared_ptr<JobAPI> api_;
  const std::shared_ptr<FrameUploader> uploader_;
  const std::shared_ptr<JobJournalStore> journal_;
  const std::shared_ptr<JobCatalogAdapter> adapter_;
  const std::function<double()> now_;
  const std::function<std::string()> makeRef_;
  const SyncLineSink lines_;
  const Sleep sleep_;

  // --- The strand: guards the fields below and every journal and catalog call; released
  // across service calls, uploads and sleeps. Never held while waiting for a pass.
  mutable std::mutex strand_;
  std::optional<std::shared_future<ReconcileResult>> reconcileInFlight_;
  std::size_t reconcileSharers_ = 0;
};

}  // namespace vantorel::sync_core
