#pragma once

// Agent threads' event logs in the catalog database. Final events are written at once; growing
// events are buffered by id and written in batches (a tick after the flush interval, or at
// the high-water mark), each id overwriting its own row once it has one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agentkit/event_store.h"
#include "catalogkit/agentstore/legacy_chat_migration.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

class AgentEventStore final : public agent::EventStore {
 public:
  struct ThreadSummary {
    agent::AgentThreadID id;
    std::string title;
    TimePoint updatedAt;
    friend bool operator==(const ThreadSummary&, const ThreadSummary&) = default;
  };

  // Opens its own connection on the catalog file (see AgentMemoryStore). The interval is at
  // least 0.001 s, the mark at least 1.
  AgentEventStore(const std::filesystem::path& catalogFile, double flushIntervalSeconds, std::int64_t highWaterMark,
                  std::shared_ptr<const Logging> logger);
  AgentEventStore(std::unique_ptr<CatalogStore> store, double flushIntervalSeconds, std::int64_t highWaterMark,
                  std::shared_ptr<const Logging> logger);
  // Writes what is still buffered (a streamed answer survives quitting) and stops the timer.
  ~AgentEventStore() override;
  AgentEventStore(const AgentEventStore&) = delete;
  AgentEventStore& operator=(const AgentEventStore&) = delete;

  // The port; each blocks its caller (never the GUI thread) and never throws.
  std::vector<agent::AgentEvent> loadEvents(const agent::AgentThreadID& thread) noexcept override;
  void appendPartial(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept override;
  void append(const agent::AgentEvent& event, const agent::AgentThreadID& thread) noexcept override;
  void flush(const agent::AgentThreadID& thread) noexcept override;

  std::vector<ThreadSummary> listThreads() noexcept;
  void setTitle(const std::string& title, const agent::AgentThreadID& thread) noexcept;
  void deleteThread(const agent::AgentThreadID& thread) noexcept;
  void flushNow() noexcept;

  double flushIntervalSeconds() const { return flushInterval_; }
  std::int64_t highWaterMark() const { return highWaterMark_; }
  bool tickScheduled();

  // The first line of a user message, trimmed, at most 80 characters.
  static std::string autoTitle(std::string_view text);

  // Imports the old chat tables once as agent threads, under the store's lock for the whole
  // run; later calls only see the marker. Each conversation is marked once imported, so a re-run
  // after a failure imports the others once and leaves the threads already imported (and what was
  // written in them since) alone. Throws the first database or encoding error; the marker is then
  // not written.
  LegacyChatMigrationReport migrateLegacyChat();
  // Imports these conversations of the old chat tables now, on `store`'s connection, each at most
  // once (under its own marker) and whether or not the one-time import has run: conversations
  // written to the tables after that import would otherwise never become threads. Throws like
  // migrateLegacyChat; what was imported before the failure stays imported and marked.
  static LegacyChatMigrationReport importLegacyConversations(CatalogStore& store,
                                                             const std::vector<Uuid>& conversationIDs);

 private:
  struct Pending {
    agent::AgentThreadID thread;
    agent::AgentEvent event;
  };
  struct Written {
    std::string thread;
    std::int64_t seq = 0;
  };

  // Writes one conversation's thread unless it is marked imported; true when it wrote.
  static bool importLegacyConversation(CatalogStore& store, const CatalogStore::StoredChatConversation& conversation,
                                       LegacyChatMigrationReport& report);

  // The row form of an event: its JSON with sorted keys, its schema version and its time.
  static CatalogStore::NewAgentEvent rowOf(const agent::AgentEvent& event);

  // Takes the buffer in buffering order and empties it; bufferMutex_ held.
  std::vector<Pending> takeBufferLocked();
  // Writes a batch; dbMutex_ held.
  void writeBatchLocked(const std::vector<Pending>& batch);
  // Takes and writes the buffer; dbMutex_ held, bufferMutex_ not.
  void flushLocked();
  void writeLocked(const agent::AgentEvent& event, const agent::AgentThreadID& thread);
  void timerLoop(std::stop_token stop);

  const double flushInterval_;
  const std::int64_t highWaterMark_;
  const std::shared_ptr<const Logging> logger_;

  // Lock order: dbMutex_, then bufferMutex_. Every database operation holds dbMutex_ for its
  // whole run, so the store's reads and writes never interleave; appendPartial below the
  // high-water mark takes only bufferMutex_, so a streaming turn never waits for a tick's commit.
  std::mutex dbMutex_;
  // --- guarded by dbMutex_
  std::unique_ptr<CatalogStore> store_;
  std::map<Uuid, Written> writtenSeqByID_;

  std::mutex bufferMutex_;
  std::condition_variable_any tickChanged_;
  // --- guarded by bufferMutex_
  std::vector<Uuid> pendingOrder_;
  std::map<Uuid, Pending> pendingByID_;
  std::optional<std::chrono::steady_clock::time_point> tickAt_;  // a scheduled tick

  std::jthread timer_;  // last: the tick thread, stopped and joined by the destructor
};

}  // namespace vantorel::catalogkit
