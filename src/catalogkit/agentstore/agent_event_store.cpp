/*
 * Keeps agent events in the catalog database, holding growing events in memory so that a streamed
 * answer does not cost a database write per change. Partial events go into a buffer keyed by event
 * id, which is emptied by the timer thread, by a full buffer, by a final event, by loading, by an
 * explicit flush or by destruction. Emptying takes the database lock first and the buffer lock
 * briefly inside it, then writes with only the database lock held. A map from event id to row
 * number lets later versions of a growing event update its row until the final version arrives.
 * Failures in the public operations defined here are logged and not passed to the caller.
 */
#include "catalogkit/agentstore/agent_event_store.h"

#include <algorithm>
#include <cmath>

#include "platform/concurrency/main_executor.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {
namespace {

// The fraction of a millisecond is dropped, not rounded: 0.5 s after the 2001 reference gives
// 978307200500, and 0.0015 s gives 978307200001.
std::int64_t createdAtMillis(const agent::AgentEvent& event) {
  // trunc((timestamp + 978307200) x 1000): seconds since 2001 to milliseconds since 1970.
  const double seconds = dates::toReferenceSeconds(event.timestamp) + 978307200.0;
  return static_cast<std::int64_t>(std::trunc(seconds * 1000.0));
}

// NaN needs its own test because it compares false with everything and would pass the lower bound.
// An interval of 0 becomes 0.001.
double clampInterval(double seconds) { return std::isnan(seconds) || seconds < 0.001 ? 0.001 : seconds; }

bool isLineBreak(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

}  // namespace

AgentEventStore::AgentEventStore(const std::filesystem::path& catalogFile, double flushIntervalSeconds,
                                 std::int64_t highWaterMark, std::shared_ptr<const Logging> logger)
    : AgentEventStore(std::make_unique<CatalogStore>(catalogFile, logger), flushIntervalSeconds, highWaterMark, logger) {}

// The timer thread starts in the last initializer and uses the other members at once, so timer_
// has to stay the last member declared.
AgentEventStore::AgentEventStore(std::unique_ptr<CatalogStore> store, double flushIntervalSeconds,
                                 std::int64_t highWaterMark, std::shared_ptr<const Logging> logger)
    : flushInterval_(clampInterval(flushIntervalSeconds)),
      highWaterMark_(std::max<std::int64_t>(highWaterMark, 1)),
      logger_(std::move(logger)),
      store_(std::move(store)),
      timer_([this](std::stop_token stop) { timerLoop(stop); }) {}

AgentEventStore::~AgentEventStore() {
  // The thread is joined before dbMutex_ is taken: a tick in progress needs that mutex, and
  // joining while holding it would deadlock. The stop request also wakes a waiting timer, since
  // its waits take the stop token.
  timer_.request_stop();
  timer_.join();
  std::lock_guard db(dbMutex_);
  // With the timer gone, this writes what was buffered since the last tick.
  flushLocked();
}

// Cuts at the first line break before trimming, so "Plan \nmore" gives "Plan", and a text that
// begins with a line break gives an empty title, which append skips. The limit counts graphemes,
// so a combined character is never split.
std::string AgentEventStore::autoTitle(std::string_view text) {
  const std::u32string points = vantorel::text::codePoints(text);
  std::size_t cut = points.size();
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (isLineBreak(points[i])) {
      cut = i;
      break;
    }
  }
  const std::string first = vantorel::text::fromCodePoints(std::u32string_view(points).substr(0, cut));
  return vantorel::text::graphemePrefix(vantorel::text::trimWhitespaceAndNewlines(first), 80);
}

// Sleeps until a tick is set, then until its time, and flushes. bufferMutex_ is held except during
// the waits and the flush.
void AgentEventStore::timerLoop(std::stop_token stop) {
  std::unique_lock lock(bufferMutex_);
  while (!stop.stop_requested()) {
    if (!tickAt_) {
      tickChanged_.wait(lock, stop, [&] { return tickAt_.has_value(); });
      continue;
    }
    const auto at = *tickAt_;
    // The predicate is true when the tick was withdrawn or moved, and the loop then starts over
    // with the new state. False means that the time was reached or a stop was asked for, which the
    // next line tells apart.
    if (tickChanged_.wait_until(lock, stop, at, [&] { return !tickAt_ || *tickAt_ != at; })) continue;
    if (stop.stop_requested()) return;
    // Cleared before the lock is released, so a partial event arriving during the commit schedules
    // a tick of its own.
    tickAt_.reset();
    // The commit runs without the buffer lock, in lock order.
    lock.unlock();
    {
      std::lock_guard db(dbMutex_);
      flushLocked();
    }
    lock.lock();
  }
}

CatalogStore::NewAgentEvent AgentEventStore::rowOf(const agent::AgentEvent& event) {
  return CatalogStore::NewAgentEvent{static_cast<int>(event.schemaVersion), event.toJsonText(), createdAtMillis(event)};
}

bool AgentEventStore::tickScheduled() {
  std::lock_guard lock(bufferMutex_);
  return tickAt_.has_value();
}

// Inserts an event's row the first time and updates it afterwards: if the first write of an id
// gets seq 5, the next one rewrites row 5. The creation time is passed only with the insert.
// Errors are caught here, so one failing event does not keep the rest of a batch from being
// written. dbMutex_ is held.
void AgentEventStore::writeLocked(const agent::AgentEvent& event, const agent::AgentThreadID& thread) {
  try {
    const std::string json = event.toJsonText();
    const auto written = writtenSeqByID_.find(event.id);
    // The thread is compared too, because a row number is used together with its thread; the same
    // id in another thread gets a new row there.
    if (written != writtenSeqByID_.end() && written->second.thread == thread.rawValue) {
      store_->updateAgentEvent(thread.rawValue, written->second.seq, static_cast<int>(event.schemaVersion), json);
      return;
    }
    const auto seqs = store_->appendAgentEvent(
        thread.rawValue, {CatalogStore::NewAgentEvent{static_cast<int>(event.schemaVersion), json, createdAtMillis(event)}});
    if (!seqs.empty()) writtenSeqByID_[event.id] = Written{thread.rawValue, seqs.front()};
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] write failed: " + what; });
  }
}

// pendingOrder_ gives the order and pendingByID_ the latest content. The two are cleared together
// to stay in step.
std::vector<AgentEventStore::Pending> AgentEventStore::takeBufferLocked() {
  std::vector<Pending> batch;
  for (const Uuid& id : pendingOrder_) {
    if (auto it = pendingByID_.find(id); it != pendingByID_.end()) batch.push_back(std::move(it->second));
  }
  pendingOrder_.clear();
  pendingByID_.clear();
  return batch;
}

void AgentEventStore::writeBatchLocked(const std::vector<Pending>& batch) {
  for (const Pending& p : batch) writeLocked(p.event, p.thread);
}

// The buffer lock covers only the move into a local batch, so streaming callers can go on
// buffering while the database writes run.
void AgentEventStore::flushLocked() {
  std::vector<Pending> batch;
  {
    std::lock_guard buffer(bufferMutex_);
    batch = takeBufferLocked();
  }
  writeBatchLocked(batch);
}

std::vector<agent::AgentEvent> AgentEventStore::loadEvents(const agent::AgentThreadID& thread) noexcept {
  vantorel::detail::assertMayBlock();
  std::lock_guard db(dbMutex_);
  try {
    // Flushing first under the same lock lets the result include events that were still buffered.
    flushLocked();
    std::vector<agent::AgentEvent> out;
    for (const auto& row : store_->agentEvents(thread.rawValue)) {
      // Decoding is guarded row by row, so an unreadable event costs only itself and the rest of
      // the thread still loads.
      try {
        out.push_back(agent::AgentEvent::fromJsonText(row.payloadJSON));
      } catch (const std::exception&) {
        logger_->warning([&] {
          return "[AgentEventStore] Undecodable event seq " + std::to_string(row.seq) + " (v" +
                 std::to_string(row.schemaVersion) + ") \xE2\x80\x94 skipped";
        });
      }
    }
    return out;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] loadEvents failed: " + what; });
    return {};
  }
}

void AgentEventStore::appendPartial(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept {
  vantorel::detail::assertMayBlock();
  try {
    {
      std::lock_guard buffer(bufferMutex_);
      // An id keeps the place of its first arrival, and later versions replace the content only. A
      // single event growing a thousand times thus counts once towards the mark.
      if (!pendingByID_.contains(event.id)) pendingOrder_.push_back(event.id);
      pendingByID_.insert_or_assign(event.id, Pending{thread, event});
      // With a mark of 3, two different ids wait for the tick and the third makes this call flush.
      if (static_cast<std::int64_t>(pendingOrder_.size()) < highWaterMark_) {
        // A tick already set is not pushed back, so a steady stream of partials cannot postpone
        // the write: the interval runs from the first one buffered.
        if (!tickAt_) {
          tickAt_ = std::chrono::steady_clock::now() +
                    std::chrono::nanoseconds(static_cast<std::int64_t>(flushInterval_ * 1e9));
          tickChanged_.notify_all();
        }
        return;
      }
      // This call flushes by itself, so the tick is withdrawn and the timer woken to go back to
      // waiting.
      tickAt_.reset();
      tickChanged_.notify_all();
    }
    // At the high-water mark the caller writes the buffer itself.
    std::lock_guard db(dbMutex_);
    flushLocked();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] write failed: " + what; });
  }
}

void AgentEventStore::append(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept {
  vantorel::detail::assertMayBlock();
  std::lock_guard db(dbMutex_);
  try {
    std::vector<Pending> batch;
    {
      std::lock_guard buffer(bufferMutex_);
      // The final event replaces its own buffered version, which would otherwise be written just
      // before it for nothing.
      if (pendingByID_.erase(event.id) > 0) std::erase(pendingOrder_, event.id);
      batch = takeBufferLocked();
    }
    // Other buffered events go first, so those without a row yet are inserted ahead of this one.
    writeBatchLocked(batch);
    writeLocked(event, thread);
    // A final event no longer grows, so its row number is dropped and the map does not keep
    // finished ids. Until here it was needed for writeLocked to update the partial row instead of
    // adding a second one.
    writtenSeqByID_.erase(event.id);
    if (const auto* user = std::get_if<agent::AgentEvent::UserMessage>(&event.payload)) {
      const std::string title = autoTitle(user->text);
      if (!title.empty()) {
        // Has its own handler so that a failed title is logged as a warning, apart from the event
        // write that came before it.
        try {
          store_->setAgentThreadTitle(thread.rawValue, title, CatalogStore::TitleUpdate::onlyIfEmpty);
        } catch (const std::exception& e) {
          const std::string what = e.what();
          logger_->warning([&] { return "[AgentEventStore] auto-title failed: " + what; });
        }
      }
    }
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] write failed: " + what; });
  }
}

// The buffer is shared by the threads, so this writes pending events of other threads too.
void AgentEventStore::flush(const agent::AgentThreadID&) noexcept { flushNow(); }

void AgentEventStore::flushNow() noexcept {
  vantorel::detail::assertMayBlock();
  std::lock_guard db(dbMutex_);
  try {
    flushLocked();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] write failed: " + what; });
  }
}

// Reads the stored rows without flushing first, so events still in the buffer are not reflected.
std::vector<AgentEventStore::ThreadSummary> AgentEventStore::listThreads() noexcept {
  std::lock_guard db(dbMutex_);
  try {
    std::vector<ThreadSummary> out;
    for (const auto& row : store_->agentThreads()) {
      out.push_back(ThreadSummary{agent::AgentThreadID{row.threadId}, row.title, dates::fromMillis(row.updatedAtMillis)});
    }
    return out;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] listThreads failed: " + what; });
    return {};
  }
}

void AgentEventStore::setTitle(const std::string& title, const agent::AgentThreadID& thread) noexcept {
  std::lock_guard db(dbMutex_);
  try {
    store_->setAgentThreadTitle(thread.rawValue, title, CatalogStore::TitleUpdate::always);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] setTitle failed: " + what; });
  }
}

// dbMutex_ is held throughout, so no flush can write events of this thread between clearing the
// buffer and deleting the rows.
void AgentEventStore::deleteThread(const agent::AgentThreadID& thread) noexcept {
  std::lock_guard db(dbMutex_);
  try {
    {
      std::lock_guard buffer(bufferMutex_);
      // Drops the thread's events from both containers in one go, since a later flush would
      // otherwise write them after the deletion. Events of other threads keep their order.
      std::erase_if(pendingOrder_, [&](const Uuid& id) {
        const auto it = pendingByID_.find(id);
        if (it == pendingByID_.end()) return true;
        if (it->second.thread != thread) return false;
        pendingByID_.erase(it);
        return true;
      });
    }
    // Row numbers of deleted rows must go as well; otherwise a later partial with the same id
    // would try to update a row that no longer exists instead of inserting one.
    std::erase_if(writtenSeqByID_, [&](const auto& entry) { return entry.second.thread == thread.rawValue; });
    store_->deleteAgentThread(thread.rawValue);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentEventStore] deleteThread failed: " + what; });
  }
}

}  // namespace vantorel::catalogkit
