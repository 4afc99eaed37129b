#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/job.h"
#include "platform/concurrency/worker_pool.h"

namespace vantorel::catalogkit {

// Loads each model once, by identifier, and hands the same container to every caller.
// Concurrent first requests share one flight that downloads the model when it is missing and
// then loads it; a later request waits for that flight. Eviction drops the cached container and
// cancels a flight; a flight that completes after its eviction is handed to its waiters but not
// cached. No error is cached.
//
// Thread-safe. The download and the load run on the worker pool, never under the loader's
// lock, so a slow load blocks no request for another model. A worker of that pool that comes to
// wait for a flight no worker has started yet runs the flight itself, so that waiting workers
// never starve the pool of the flight they wait for.
template <typename Container>
class BasicSharedLoader {
 public:
  using ContainerPtr = std::shared_ptr<Container>;
  using Progress = std::function<void(double)>;
  using LoadOperation = std::function<ContainerPtr(std::stop_token)>;

  struct Services {
    std::function<bool(const std::string& id)> isDownloaded;
    std::function<void(const std::string& id, const Progress& progress, std::stop_token stop)> download;
    std::function<std::set<std::string>()> protectedModels;  // kept by evictUnprotected
  };

  explicit BasicSharedLoader(Services services, WorkerPool& pool = WorkerPool::shared())
      : services_(std::move(services)), pool_(pool) {}

  // Cancels what is in flight and waits for it to end.
  ~BasicSharedLoader() {
    evictAll();
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
  }

  BasicSharedLoader(const BasicSharedLoader&) = delete;
  BasicSharedLoader& operator=(const BasicSharedLoader&) = delete;

  // The container of `id`: cached, from the flight in progress, or from a new flight that
  // downloads (reporting to `progress`) when the model is missing and then calls `load`.
  // `progress` and `load` are used only when this call starts the flight. Errors of the
  // download or the load reach every waiter. `stop` cancels this caller's wait only
  // (CancellationError); the shared flight goes on. A caller that runs the flight itself (see
  // above) waits for it to end.
  ContainerPtr container(const std::string& id, Progress progress, LoadOperation load, std::stop_token stop = {}) {
    std::shared_ptr<Flight> flight;
    {
      std::lock_guard lock(mutex_);
      if (auto it = containers_.find(id); it != containers_.end()) return it->second;
      if (auto it = loading_.find(id); it != loading_.end()) {
        flight = it->second;
      } else {
        flight = std::make_shared<Flight>();
        // The job holds the flight until it has run; the flight holds the job for its waiters.
        flight->job = std::make_shared<FlightJob>(
            [this, id, flight, progress = std::move(progress), load = std::move(load)] {
              fly(id, *flight, progress, load);
            });
        loading_[id] = flight;
        ++running_;
        pool_.enqueue(flight->job);
      }
    }
    return wait(*flight, stop);
  }

  void evict(const std::string& id) {
    std::lock_guard lock(mutex_);
    containers_.erase(id);
    if (auto it = loading_.find(id); it != loading_.end()) {
      it->second->stop.request_stop();
      loading_.erase(it);
    }
  }

  void evictAll() {
    std::lock_guard lock(mutex_);
    for (auto& [id, flight] : loading_) flight->stop.request_stop();
    loading_.clear();
    containers_.clear();
  }

  // Drops every cached model and cancels every flight whose identifier is neither in `keep`
  // nor protected by a lease.
  void evictUnprotected(std::set<std::string> keep) {
    if (services_.protectedModels) keep.merge(services_.protectedModels());
    std::lock_guard lock(mutex_);
    std::erase_if(containers_, [&](const auto& entry) { return !keep.count(entry.first); });
    for (auto it = loading_.begin(); it != loading_.end();) {
      if (keep.count(it->first)) {
        ++it;
      } else {
        it->second->stop.request_stop();
        it = loading_.erase(it);
      }
    }
  }

  bool isCached(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return containers_.count(id) != 0;
  }
  bool isLoading(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return loading_.count(id) != 0;
  }
  // How many callers wait for the flight of `id` now (0 when none is on record).
  std::size_t waitingCount(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = loading_.find(id);
    if (it == loading_.end()) return 0;
    std::lock_guard flightLock(it->second->mutex);
    return it->second->waiters;
  }

 private:
  // Pool work that drops its closure (and so the flight it holds) once it has run.
  class FlightJob final : public detail::Job {
   public:
    explicit FlightJob(std::function<void()> work) : work_(std::move(work)) {}
    void run() noexcept override {
      std::function<void()> work = std::move(work_);
      work_ = nullptr;
      work();
    }

   private:
    std::function<void()> work_;
  };

  struct Flight {
    std::stop_source stop;  // requested by eviction
    std::shared_ptr<detail::Job> job;  // set before the flight is shared
    std::mutex mutex;
    std::condition_variable_any finished;
    // --- guarded by mutex
    bool done = false;
    std::size_t waiters = 0;
    ContainerPtr container;
    std::exception_ptr error;
  };

  void fly(const std::string& id, Flight& flight, const Progress& progress, const LoadOperation& load) {
    ContainerPtr container;
    std::exception_ptr error;
    try {
      const std::stop_token stop = flight.stop.get_token();
      throwIfCancelled(stop);
      if (!services_.isDownloaded(id)) services_.download(id, progress, stop);
      container = load(stop);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      // Recorded only while this flight is still the one on record: an eviction that came
      // first means the caller no longer wants this model kept.
      if (auto it = loading_.find(id); it != loading_.end() && it->second.get() == &flight) {
        loading_.erase(it);
        if (!error) containers_[id] = container;
      }
    }
    {
      std::lock_guard lock(flight.mutex);
      flight.container = std::move(container);
      flight.error = std::move(error);
      flight.done = true;
      flight.finished.notify_all();
    }
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
  }

  ContainerPtr wait(Flight& flight, std::stop_token stop) {
    if (flight.job->pool() == detail::currentPool() && flight.job->tryClaim()) flight.job->run();
    std::unique_lock lock(flight.mutex);
    ++flight.waiters;
    const bool done = flight.finished.wait(lock, stop, [&] { return flight.done; });
    --flight.waiters;
    if (!done) throw CancellationError();
    if (flight.error) std::rethrow_exception(flight.error);
    return flight.container;
  }

  const Services services_;
  WorkerPool& pool_;

  // Lock order: mutex_ before a flight's mutex.
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  // --- guarded by mutex_
  std::map<std::string, ContainerPtr> containers_;
  std::map<std::string, std::shared_ptr<Flight>> loading_;
  std::size_t running_ = 0;  // flights whose work has not ended
};

}  // namespace vantorel::catalogkit
