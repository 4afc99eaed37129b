#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "sync_core/catalog_record.h"
#include "sync_core/jobs/job_records.h"

namespace vantorel::sync_core {

// The collaborators of the cloud job engine. Their implementations are the creator's: the engine
// knows no transport, no frame storage and no journal format.

// The processing service, bound to one account. Every call blocks and may throw; the engine
// tells only JobAPIError (the service no longer has the job) from the rest, which it takes as
// transient.
class JobAPI {
 public:
  virtual ~JobAPI() = default;

  // Accepts the clips as one job. `taskIds` follow the order of the clips and `tasks` pair
  // client references with task ids; either may be empty or incomplete.
  virtual SubmitResult submit(const std::vector<SubmitVideo>& videos) = 0;
  // Throws JobAPIError::jobNotFound() when the service no longer knows the job.
  virtual JobStatus status(const std::string& jobId) = 0;
  // Called once the results of a finished job are in the catalog; the outcome is ignored.
  virtual void closeJob(const std::string& jobId) = 0;
  // The outcome is ignored.
  virtual void cancelJob(const std::string& jobId) = 0;
};

// Storage of frame images where the service reads them. Up to six calls run at once, each on a
// worker of the shared pool; the bytes stay valid until the call returns. A call should give up
// (by throwing) soon after `stop` is requested: a sibling upload failed or the submit was
// cancelled.
class FrameUploader {
 public:
  virtual ~FrameUploader() = default;
  virtual void upload(const std::string& path, std::span<const std::uint8_t> bytes,
                      const std::stop_token& stop) = 0;
};

// The persistent journal of jobs; a shared object (several engines, one per account, may hold
// the same store), so its calls must be safe from any thread. Calls cannot fail.
class JobJournalStore {
 public:
  virtual ~JobJournalStore() = default;

  // Every row, of every account, in a stable order.
  virtual std::vector<JournaledJob> loadAll() = 0;
  // Inserts the row, or replaces the stored row with the same jobRef.
  virtual void save(const JournaledJob& job) = 0;
  // Deletes the row with that jobRef, if any.
  virtual void remove(const std::string& jobRef) = 0;
};

// The catalog as the job engine reads and writes it: the write of a received clip record, and the
// read of a clip's current row that ingest builds on (a job's result describes a clip; it must
// not reset what the result does not carry). Calls run
// synchronously on the engine's strand.
class JobCatalogAdapter {
 public:
  virtual ~JobCatalogAdapter() = default;

  // The clip's live row as the sync feed would push it; none when no live row has the id.
  // Throws when the read fails (an implementation also logs it as an error).
  virtual std::optional<CatalogRecord> currentRecord(const std::string& id) = 0;
  // Writes the record as a clip received by sync, stamped with the time (milliseconds since
  // 1970): the clip is updated, brought back if deleted, or inserted. A live row keeps what a
  // record cannot carry (its place in the catalog's folders). Throws on failure.
  virtual void applyRemoteRecord(const CatalogRecord& record, std::int64_t updatedAtMillis) = 0;
};

}  // namespace vantorel::sync_core
