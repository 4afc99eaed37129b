/*
 * Replaces what the job engine talks to with objects a test can script beforehand and question
 * afterwards. The journal, the service and the uploader can share one EventLog, which puts their
 * calls into a single order; each adds to it while holding its own mutex, and the log calls
 * nothing back, so the locks cannot form a cycle. Readers return copies, so a test may look while
 * engine threads still run. Status calls at a closed gate and uploads held by failOn block their
 * thread until the test or the engine releases them.
 */
#pragma once

// In-memory collaborators of the cloud job engine: a journal that keeps the stored form of its
// rows, a scripted processing service, a frame store and a catalog, all safe from any thread,
// and a clock the test moves.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/concurrency/cancellation_error.h"
#include "sync_core/jobs/cloud_job_engine.h"

namespace vantorel::sync_core::testing {

// What happened, in order, across the collaborators ("save 6", "upload <path>", "submit", ...).
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class FakeClock {
 public:
  explicit FakeClock(double seconds) : seconds_(seconds) {}
  double now() const { return seconds_.load(); }
  void set(double seconds) { seconds_.store(seconds); }
  void advance(double seconds) { seconds_.store(seconds_.load() + seconds); }
  // The function keeps a pointer to this clock, so the clock must outlive whatever holds it.
  std::function<double()> function() {
    return [this] { return now(); };
  }

 private:
  // Atomic, so engine threads can read the time while the test moves it.
  std::atomic<double> seconds_;
};

// Rows kept as their stored JSON, decoded strictly on every read, in insertion order.
class InMemoryJournal final : public JobJournalStore {
 public:
  // The log is optional; without one, saves go unlogged.
  explicit InMemoryJournal(std::shared_ptr<EventLog> log = nullptr) : log_(std::move(log)) {}

  std::vector<JournaledJob> loadAll() override {
    std::lock_guard lock(mutex_);
    ++loads_;
    std::vector<JournaledJob> rows;
    // Going through JSON on each read means a field left out of the stored form is lost here too,
    // as it would be after a restart. A row that does not parse makes the whole load throw.
    for (const auto& [ref, stored] : rows_) rows.push_back(JournaledJob::fromJson(json::Value::parse(stored)));
    return rows;
  }
  // saved_ keeps each call in order, while rows_ keeps the latest text for each jobRef.
  void save(const JournaledJob& job) override {
    std::lock_guard lock(mutex_);
    saved_.push_back(job);
    // Logs how many paths are uploaded so far and the status, so a test can see how each save
    // falls between the uploads.
    if (log_) log_->add("save " + std::to_string(job.uploadedPaths.size()) + " " + JournaledJob::toRaw(job.status));
    const std::string text = job.toJson().dump();
    for (auto& [ref, stored] : rows_) {
      if (ref == job.jobRef) {
        // Replaced in place, so a job keeps its position in the load order when it is saved again.
        stored = text;
        return;
      }
    }
    rows_.emplace_back(job.jobRef, text);
  }
  void remove(const std::string& jobRef) override {
    std::lock_guard lock(mutex_);
    // Recorded even when no row has this jobRef; the erase then does nothing.
    removed_.push_back(jobRef);
    std::erase_if(rows_, [&](const auto& row) { return row.first == jobRef; });
  }

  // Test side: no counting.
  void put(const JournaledJob& job) {
    std::lock_guard lock(mutex_);
    // Appends without looking for an existing row, so put each jobRef once: row() returns the
    // first match.
    rows_.emplace_back(job.jobRef, job.toJson().dump());
  }
  std::optional<JournaledJob> row(const std::string& jobRef) const {
    std::lock_guard lock(mutex_);
    for (const auto& [ref, stored] : rows_)
      if (ref == jobRef) return JournaledJob::fromJson(json::Value::parse(stored));
    return std::nullopt;
  }
  // The raw JSON, for checks on what is written and not on what decodes.
  std::vector<std::string> storedTexts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& row : rows_) out.push_back(row.second);
    return out;
  }
  std::vector<JournaledJob> saved() const {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  int loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }

 private:
  const std::shared_ptr<EventLog> log_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> rows_;
  std::vector<JournaledJob> saved_;
  std::vector<std::string> removed_;
  int loads_ = 0;
};

// Thrown for a status call on a job without a script, and by close and cancel when they are set to
// fail.
class ServiceDown : public std::runtime_error {
 public:
  ServiceDown() : std::runtime_error("the service is down") {}
};

// Answers are scripted per call; a gate can hold status calls until the test opens it.
class FakeJobAPI final : public JobAPI {
 public:
  using StatusAnswer = std::variant<JobStatus, std::exception_ptr>;
  using SubmitAnswer = std::variant<SubmitResult, std::exception_ptr>;

  explicit FakeJobAPI(std::shared_ptr<EventLog> log = nullptr) : log_(std::move(log)) {}

  SubmitResult submit(const std::vector<SubmitVideo>& videos) override {
    SubmitAnswer answer;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer is chosen, so a submit that fails is counted too.
      submits_.push_back(videos);
      if (log_) log_->add("submit");
      if (submitAnswers_.empty()) {
        // The number counts all submits, scripted ones included: after one scripted answer the
        // next default is "job-2".
        answer = SubmitResult{"job-" + std::to_string(submits_.size()), {}, {}};
      } else {
        // Scripted answers are used once each, in the order they were added.
        answer = submitAnswers_.front();
        submitAnswers_.erase(submitAnswers_.begin());
      }
    }
    // Thrown after the inner block has released the mutex, from a copy that later script changes
    // cannot touch.
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
    return std::get<SubmitResult>(answer);
  }
  JobStatus status(const std::string& jobId) override {
    StatusAnswer answer;
    {
      std::unique_lock lock(mutex_);
      statusCalls_.push_back(jobId);
      // Counted before the gate, so waitForStatusCalls can see a call that is still held there.
      ++statusEntered_;
      // The test and the held calls wait on the same condition variable, so all must be woken for
      // the right one to check its condition.
      changed_.notify_all();
      changed_.wait(lock, [&] { return gateOpen_; });
      // Looked up after the gate opens, so an answer set while the call was held is the one it
      // gets.
      auto it = statuses_.find(jobId);
      if (it == statuses_.end()) throw ServiceDown();
      answer = it->second;
    }
    if (auto* error = std::get_if<std::exception_ptr>(&answer)) std::rethrow_exception(*error);
    return std::get<JobStatus>(answer);
  }
  void closeJob(const std::string& jobId) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure, so an attempt that throws still shows in closed().
    closed_.push_back(jobId);
    if (failClose_) throw ServiceDown();
  }
  void cancelJob(const std::string& jobId) override {
    std::lock_guard lock(mutex_);
    cancelled_.push_back(jobId);
    if (failCancel_) throw ServiceDown();
  }

  // --- Script.
  void answerSubmit(SubmitAnswer answer) {
    std::lock_guard lock(mutex_);
    submitAnswers_.push_back(std::move(answer));
  }
  void setStatus(const std::string& jobId, StatusAnswer answer) {
    std::lock_guard lock(mutex_);
    // Stays in force for each later call until replaced, unlike a submit answer.
    statuses_[jobId] = std::move(answer);
  }
  void setFailClose(bool fail) {
    std::lock_guard lock(mutex_);
    failClose_ = fail;
  }
  void setFailCancel(bool fail) {
    std::lock_guard lock(mutex_);
    failCancel_ = fail;
  }
  void closeGate() {
    std::lock_guard lock(mutex_);
    // Affects calls that have not passed the gate yet. Open it again before joining their threads,
    // since a held call has no timeout.
    gateOpen_ = false;
  }
  void openGate() {
    std::lock_guard lock(mutex_);
    gateOpen_ = true;
    changed_.notify_all();
  }
  // The count runs from construction and is never reset, so pass the total expected, not the
  // number of further calls.
  void waitForStatusCalls(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return statusEntered_ >= count; });
  }

  // --- What happened.
  std::vector<std::vector<SubmitVideo>> submits() const {
    std::lock_guard lock(mutex_);
    return submits_;
  }
  std::vector<std::string> statusCalls() const {
    std::lock_guard lock(mutex_);
    return statusCalls_;
  }
  std::vector<std::string> closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::vector<std::string> cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // Sums the four kinds of call, so an unchanged value shows that the service was not contacted.
  std::size_t callCount() const {
    std::lock_guard lock(mutex_);
    return submits_.size() + statusCalls_.size() + closed_.size() + cancelled_.size();
  }

 private:
  const std::shared_ptr<EventLog> log_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SubmitAnswer> submitAnswers_;
  std::map<std::string, StatusAnswer> statuses_;
  bool failClose_ = false;
  bool failCancel_ = false;
  bool gateOpen_ = true;
  int statusEntered_ = 0;
  std::vector<std::vector<SubmitVideo>> submits_;
  std::vector<std::string> statusCalls_;
  std::vector<std::string> closed_;
  std::vector<std::string> cancelled_;
};

class UploadRefused : public std::runtime_error {
 public:
  explicit UploadRefused(const std::string& path) : std::runtime_error("upload refused: " + path) {}
};

// Stores frames in a map. Uploads are numbered in the order they start (from 1). A path set to
// fail throws once `failWhenStarted` uploads have started, so that its siblings are running;
// every other upload numbered above `holdFrom` waits for its stop signal and ends cancelled.
class FakeUploader final : public FrameUploader {
 public:
  explicit FakeUploader(std::shared_ptr<EventLog> log = nullptr) : log_(std::move(log)) {}

  // With failOn("x", 2, 4), uploads 1 and 2 are stored unless one of them is "x", and others from
  // 3 on are held. Once the fourth has started, "x" throws, and the held ones end when their stop
  // is requested.
  void upload(const std::string& path, std::span<const std::uint8_t> bytes, const std::stop_token& stop) override {
    std::unique_lock lock(mutex_);
    ++running_;
    // An upload keeps the mutex except while it waits, so this passes 1 only when failOn makes
    // uploads wait.
    maxRunning_ = std::max(maxRunning_, running_);
    const int number = ++started_;
    changed_.notify_all();
    // Declared after the lock and so destroyed before it: running_ drops under the mutex on return
    // and on a throw alike.
    struct Leave {
      FakeUploader& self;
      ~Leave() {
        --self.running_;
        self.changed_.notify_all();
      }
    } leave{*this};
    if (!failPath_.empty() && path == failPath_) {
      // This wait does not watch the stop signal, so the engine must be able to start that many
      // uploads at once or it never ends.
      changed_.wait(lock, [&] { return started_ >= failWhenStarted_; });
      throw UploadRefused(path);
    }
    if (!failPath_.empty() && number > holdFrom_) {
      // The condition is never true, so only a stop request ends the wait.
      changed_.wait(lock, stop, [] { return false; });
      stoppedPaths_.push_back(path);
      throw CancellationError();
    }
    // Copied, because the span does not own its bytes. A path uploaded twice keeps the last bytes
    // here but appears twice in order_.
    stored_[path] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    order_.push_back(path);
    if (log_) log_->add("upload " + path);
  }

  // Call it before the uploads start, since each one reads these values as it begins.
  void failOn(std::string path, int holdFrom, int failWhenStarted) {
    std::lock_guard lock(mutex_);
    failPath_ = std::move(path);
    holdFrom_ = holdFrom;
    failWhenStarted_ = failWhenStarted;
  }

  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::map<std::string, std::vector<std::uint8_t>> stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
  }
  std::vector<std::string> stoppedPaths() const {
    std::lock_guard lock(mutex_);
    return stoppedPaths_;
  }
  int maxRunning() const {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }

 private:
  const std::shared_ptr<EventLog> log_;
  mutable std::mutex mutex_;
  // The _any form is needed for the wait that takes a stop token.
  std::condition_variable_any changed_;
  int running_ = 0;
  int maxRunning_ = 0;
  // Never reset, so holdFrom and failWhenStarted must include uploads made before failOn was
  // called.
  int started_ = 0;
  std::string failPath_;
  int holdFrom_ = 0;
  int failWhenStarted_ = 0;
  std::map<std::string, std::vector<std::uint8_t>> stored_;
  std::vector<std::string> order_;
  std::vector<std::string> stoppedPaths_;
};

class CatalogWriteFailed : public std::runtime_error {
 public:
  explicit CatalogWriteFailed(const std::string& text) : std::runtime_error(text) {}
};

// Current records by id; writes are kept in order. Ids can be set to fail their read or write.
class FakeCatalog final : public JobCatalogAdapter {
 public:
  std::optional<CatalogRecord> currentRecord(const std::string& id) override {
    std::lock_guard lock(mutex_);
    // A failing read throws instead of returning nullopt, which keeps it distinct from a record
    // that does not exist.
    if (failingReads_.contains(id)) throw CatalogWriteFailed("database is locked");
    auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second;
  }
  void applyRemoteRecord(const CatalogRecord& record, std::int64_t updatedAtMillis) override {
    std::lock_guard lock(mutex_);
    // Checked before anything changes, so a failed write leaves both the record and the applied
    // list as they were.
    if (failingWrites_.contains(record.id)) throw CatalogWriteFailed("disk I/O error");
    applied_.push_back({record, updatedAtMillis});
    // The write becomes the current record, so a later currentRecord returns it.
    records_[record.id] = record;
  }

  // Sets a starting record without listing it in applied(), which then holds only the writes made
  // through applyRemoteRecord.
  void put(const CatalogRecord& record) {
    std::lock_guard lock(mutex_);
    records_[record.id] = record;
  }
  void failWrites(const std::string& id, bool fail) {
    std::lock_guard lock(mutex_);
    if (fail) failingWrites_.insert(id); else failingWrites_.erase(id);
  }
  void failReads(const std::string& id, bool fail) {
    std::lock_guard lock(mutex_);
    if (fail) failingReads_.insert(id); else failingReads_.erase(id);
  }
  std::vector<std::pair<CatalogRecord, std::int64_t>> applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CatalogRecord> records_;
  std::set<std::string> failingWrites_;
  std::set<std::string> failingReads_;
  std::vector<std::pair<CatalogRecord, std::int64_t>> applied_;
};

// Lines the engine writes.
class Lines {
 public:
  // The sink keeps a pointer to this object, so it must outlive the engine that writes to it.
  SyncLineSink sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace vantorel::sync_core::testing
