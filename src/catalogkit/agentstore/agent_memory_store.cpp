/*
 * Keeps the agent's text blocks, one creator profile and a queue of proposed profiles in the
 * catalog database, behind a single mutex. Thread blocks are stored under their thread id, while
 * the profile is the block stored under the empty thread id. A queued proposal stays pending until
 * it is approved, which copies its text into the profile, or dismissed; both answers finish in the
 * same conditional update. The noexcept reads log a std::exception and return an empty result,
 * whereas the writes let errors reach the caller.
 */
#include "catalogkit/agentstore/agent_memory_store.h"

#include "catalogkit/store/sqlite_database.h"
#include "platform/concurrency/main_executor.h"
#include "platform/foundation/dates.h"

namespace vantorel::catalogkit {
namespace {

agent::MemoryBlockRecord recordOf(agent::MemoryBlockLabel label, const CatalogStore::MemoryBlockRow& row) {
  return agent::MemoryBlockRecord{label, row.content, row.version, dates::fromMillis(row.updatedAtMillis)};
}

}  // namespace

AgentMemoryStore::AgentMemoryStore(const std::filesystem::path& catalogFile, std::shared_ptr<const Logging> logger)
    : AgentMemoryStore(std::make_unique<CatalogStore>(catalogFile, logger), logger) {}

AgentMemoryStore::AgentMemoryStore(std::unique_ptr<CatalogStore> store, std::shared_ptr<const Logging> logger)
    : store_(std::move(store)), logger_(std::move(logger)) {}

// Expects the caller to hold mutex_; std::mutex is not recursive, so locking again here would
// deadlock. A row whose label does not decode is skipped, so one unknown label does not fail the
// whole read.
std::vector<agent::MemoryBlockRecord> AgentMemoryStore::blocksLocked(const std::string& threadId) {
  std::vector<agent::MemoryBlockRecord> out;
  for (const auto& row : store_->memoryBlocks(threadId)) {
    if (const auto label = agent::memoryBlockLabelFromRaw(row.label)) out.push_back(recordOf(*label, row));
  }
  return out;
}

std::vector<agent::MemoryBlockRecord> AgentMemoryStore::threadBlocks(const agent::AgentThreadID& thread) noexcept {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  try {
    return blocksLocked(thread.rawValue);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentMemoryStore] threadBlocks failed: " + what; });
    return {};
  }
}

void AgentMemoryStore::write(agent::MemoryBlockLabel label, const std::string& content, const agent::AgentThreadID& thread) {
  // Checked before the lock and the store. A profile saved under a thread id would never be found,
  // since creatorProfile() reads only the empty id.
  if (label == agent::MemoryBlockLabel::creatorProfile) {
    throw std::invalid_argument("The creator profile is written through writeCreatorProfile or proposed, never as a thread block.");
  }
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  store_->upsertMemoryBlock(thread.rawValue, std::string(agent::toRaw(label)), content);
}

std::optional<agent::MemoryBlockRecord> AgentMemoryStore::creatorProfile() noexcept {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  try {
    // The empty id must stay the same key that writeCreatorProfile and approveProposal write
    // under.
    for (auto& r : blocksLocked("")) {
      if (r.label == agent::MemoryBlockLabel::creatorProfile) return r;
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentMemoryStore] creatorProfile failed: " + what; });
    return std::nullopt;
  }
}

void AgentMemoryStore::writeCreatorProfile(const std::string& content) {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  store_->upsertMemoryBlock("", "creator_profile", content);
}

void AgentMemoryStore::queueProfileProposal(const std::string& content, const agent::AgentThreadID& thread) {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  store_->insertProfileProposal(thread.rawValue, content);
}

std::vector<CatalogStore::CreatorProfileProposalRow> AgentMemoryStore::pendingProposals() noexcept {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  try {
    return store_->pendingProfileProposals();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    logger_->error([&] { return "[AgentMemoryStore] pendingProposals failed: " + what; });
    return {};
  }
}

namespace {

// Marks a pending proposal answered; false when it was not pending.
bool consumeProposal(const SQLiteDatabase& db, std::int64_t id) {
  // The IS NULL test lets a proposal be answered once: a second answer changes no row, and the
  // first timestamp stays.
  SQLiteStatement update =
      db.prepare("UPDATE creator_profile_proposals SET consumed_at_ms = ? WHERE id = ? AND consumed_at_ms IS NULL;");
  sqlite3_bind_int64(update.get(), 1, dates::nowMillis());
  sqlite3_bind_int64(update.get(), 2, id);
  db.stepDone(update, "profile-proposal-consume");
  // sqlite3_changes reports on the connection's latest update, so no other write may come between
  // the step and this line.
  return sqlite3_changes(db.handle()) > 0;
}

}  // namespace

bool AgentMemoryStore::approveProposal(std::int64_t id) {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  // The text is looked up among the pending rows only, so an unknown or already answered id leaves
  // the profile untouched and returns false.
  for (const auto& row : store_->pendingProfileProposals()) {
    if (row.id != id) continue;
    // The profile first: a failure leaves the proposal pending, never lost.
    store_->upsertMemoryBlock("", "creator_profile", row.content);
    // If this update throws, approving again simply writes the same text to the profile once more.
    return consumeProposal(*store_->database(), id);
  }
  return false;
}

bool AgentMemoryStore::dismissProposal(std::int64_t id) {
  vantorel::detail::assertMayBlock();
  std::lock_guard lock(mutex_);
  return consumeProposal(*store_->database(), id);
}

}  // namespace vantorel::catalogkit
