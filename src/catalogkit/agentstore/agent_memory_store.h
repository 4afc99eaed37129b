#pragma once

// The agent's memory blocks, the creator profile and its queued proposals in the catalog
// database. No cache: every operation reads or writes the database at once, under one lock.

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "agentkit/memory.h"
#include "catalogkit/store/catalog_store.h"
#include "platform/log/logger.h"

namespace vantorel::catalogkit {

class AgentMemoryStore final : public agent::MemoryStore {
 public:
  // Uses its own connection: the agent stores write in parallel, and one connection's
  // transaction must never take in another component's statements.
  AgentMemoryStore(const std::filesystem::path& catalogFile, std::shared_ptr<const Logging> logger);
  AgentMemoryStore(std::unique_ptr<CatalogStore> store, std::shared_ptr<const Logging> logger);

  std::vector<agent::MemoryBlockRecord> threadBlocks(const agent::AgentThreadID& thread) noexcept override;
  // workingNotes or projectState; the creator profile throws std::invalid_argument and stores
  // nothing. Database errors are thrown unchanged.
  void write(agent::MemoryBlockLabel label, const std::string& content, const agent::AgentThreadID& thread) override;
  std::optional<agent::MemoryBlockRecord> creatorProfile() noexcept override;
  void writeCreatorProfile(const std::string& content) override;
  void queueProfileProposal(const std::string& content, const agent::AgentThreadID& thread) override;

  std::vector<CatalogStore::CreatorProfileProposalRow> pendingProposals() noexcept;
  // The person's answers to a proposal. Approval makes its text the profile (a proposal is a
  // whole new profile, as the remember tool writes it); dismissal drops it. False when `id` is
  // no longer pending. Database errors are thrown unchanged.
  bool approveProposal(std::int64_t id);
  bool dismissProposal(std::int64_t id);

 private:
  std::vector<agent::MemoryBlockRecord> blocksLocked(const std::string& threadId);

  std::mutex mutex_;  // held for the whole of every operation
  std::unique_ptr<CatalogStore> store_;
  std::shared_ptr<const Logging> logger_;
};

}  // namespace vantorel::catalogkit
