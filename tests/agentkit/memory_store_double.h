/*
 * Implements the memory store interface with a map for thread blocks, an optional for the creator
 * profile and a list for proposals. Each public method takes the one mutex for its whole body, and
 * each write passes the failure check before it changes any data. Tests drive the tools and then
 * read back the blocks, the proposals and the count of accepted writes.
 */
#pragma once

// A memory store in memory, with a switch that makes every write fail, for the tool tests.

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agentkit/memory.h"

namespace vantorel::agent::testing {

class InMemoryMemoryStore final : public MemoryStore {
 public:
  std::vector<MemoryBlockRecord> threadBlocks(const AgentThreadID& thread) noexcept override {
    std::lock_guard lock(mutex_);
    std::vector<MemoryBlockRecord> out;
    // The map is ordered by thread and then by label, so one thread's records come out in label
    // order, whatever order they were written in.
    for (const auto& [key, record] : blocks_) {
      if (key.first == thread) out.push_back(record);
    }
    return out;
  }
  void write(MemoryBlockLabel label, const std::string& content, const AgentThreadID& thread) override {
    std::lock_guard lock(mutex_);
    // This must come before the map access below, since operator[] inserts an empty record for a
    // new key and a failed write would leave it behind.
    failIfAsked();
    upsert(blocks_[{thread, label}], label, content);
  }
  std::optional<MemoryBlockRecord> creatorProfile() noexcept override {
    std::lock_guard lock(mutex_);
    return profile_;
  }
  void writeCreatorProfile(const std::string& content) override {
    std::lock_guard lock(mutex_);
    failIfAsked();
    if (!profile_) profile_ = MemoryBlockRecord{};
    upsert(*profile_, MemoryBlockLabel::creatorProfile, content);
  }
  void queueProfileProposal(const std::string& content, const AgentThreadID& thread) override {
    std::lock_guard lock(mutex_);
    failIfAsked();
    // A proposal is only queued; profile_ stays as it was. Repeated proposals are all kept, in
    // order.
    proposals_.emplace_back(thread, content);
  }

  std::vector<std::pair<AgentThreadID, std::string>> proposals() const {
    std::lock_guard lock(mutex_);
    return proposals_;
  }
  void failWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  // Call with mutex_ held. The throw comes before the increment, so writes_ counts accepted writes
  // only, proposals included.
  void failIfAsked() {
    if (failWrites_) throw std::runtime_error("disk I/O error");
    ++writes_;
  }
  static void upsert(MemoryBlockRecord& r, MemoryBlockLabel label, const std::string& content) {
    r.label = label;
    r.content = content;
    // The version rises on every write, even when the content is unchanged.
    ++r.version;
    r.updatedAt = std::chrono::system_clock::now();
  }

  // Mutable so that the const readers can lock it. It is not recursive, so the private helpers
  // must not lock it again.
  mutable std::mutex mutex_;
  // --- guarded by mutex_
  std::map<std::pair<AgentThreadID, MemoryBlockLabel>, MemoryBlockRecord> blocks_;
  std::optional<MemoryBlockRecord> profile_;
  std::vector<std::pair<AgentThreadID, std::string>> proposals_;
  bool failWrites_ = false;
  int writes_ = 0;
};

}  // namespace vantorel::agent::testing
