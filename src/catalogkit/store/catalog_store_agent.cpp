// Agent threads and their event logs, agent migrations, memory blocks, creator-profile
// proposals and the legacy chat tables. Payloads are opaque: stored as the caller hands them.

#include <sqlite3.h>

#include "catalogkit/store/catalog_store.h"

namespace vantorel::catalogkit {

namespace {

// Reads a text column, with the fallback used when sqliteColumnText yields no value. The fallback
// is chosen per column, so callers below can give one that fits the field, such as "[]" for a JSON
// list.
std::string textOr(sqlite3_stmt* st, int column, std::string fallback) {
  return sqliteColumnText(st, column).value_or(std::move(fallback));
}

// Turns a stored text timestamp into a time point. A column with no text and text that
// parseTimestamp rejects both end at the current time, so a bad timestamp doesn't cost the caller
// the row. The substitute is taken at read time and isn't written back, so two reads of the same
// row can give different values.
TimePoint chatTime(sqlite3_stmt* st, int column) {
  if (auto text = sqliteColumnText(st, column)) {
    if (auto time = CatalogStore::parseTimestamp(*text)) return *time;
  }
  return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now());
}

}  // namespace

// Shared path for one-shot statements whose parameters are all text. The order of texts must match
// the order of the ? marks in the SQL, and SQLite treats a mark that gets no text as NULL.
// Statements that bind integers prepare and bind for themselves instead.
void CatalogStore::runWrite(const std::string& sql, std::string_view label,
                            const std::vector<std::string>& texts) const {
  SQLiteStatement statement = db_->prepare(sql);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // SQLite numbers parameters from 1, so texts[0] goes to parameter 1.
    sqliteBindText(statement.get(), static_cast<int>(i + 1), texts[i]);
  }
  db_->stepDone(statement, label);
}

// --- Threads and events.

std::vector<CatalogStore::AgentThreadRecord> CatalogStore::agentThreads() const {
  SQLiteStatement select = db_->prepare(
      "SELECT thread_id, title, created_at_ms, updated_at_ms, last_event_seq FROM agent_threads "
      "ORDER BY updated_at_ms DESC;");
  std::vector<AgentThreadRecord> threads;
  while (select.step() == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    std::optional<std::string> id = sqliteColumnText(st, 0);
    // A row without an id can't be addressed by the other calls here, which take the thread id as
    // their key, so it is left out of the list.
    if (!id) continue;
    threads.push_back({std::move(*id), textOr(st, 1, ""), sqlite3_column_int64(st, 2),
                       sqlite3_column_int64(st, 3), sqlite3_column_int64(st, 4)});
  }
  return threads;
}

// Creates the thread or overwrites its title and both times. last_event_seq is set to 0 for a new
// row but is absent from the conflict branch, so a thread already at 7 stays at 7 and its next
// event becomes 8. Adding it to the update would restart the numbering on top of existing events.
void CatalogStore::upsertAgentThread(const std::string& threadId, const std::string& title,
                                     std::int64_t createdAtMillis, std::int64_t updatedAtMillis) {
  SQLiteStatement upsert = db_->prepare(
      "INSERT INTO agent_threads (thread_id, title, created_at_ms, updated_at_ms, last_event_seq) "
      "VALUES (?, ?, ?, ?, 0) ON CONFLICT(thread_id) DO UPDATE SET title = excluded.title, "
      "created_at_ms = excluded.created_at_ms, updated_at_ms = excluded.updated_at_ms;");
  sqliteBindText(upsert.get(), 1, threadId);
  sqliteBindText(upsert.get(), 2, title);
  sqlite3_bind_int64(upsert.get(), 3, createdAtMillis);
  sqlite3_bind_int64(upsert.get(), 4, updatedAtMillis);
  db_->stepDone(upsert, "agent-thread-upsert");
}

void CatalogStore::setAgentThreadTitle(const std::string& threadId, const std::string& title,
                                       TitleUpdate when) {
  // Both variants take title first and thread id second, so one argument list serves either.
  // onlyIfEmpty puts its test in the WHERE clause, which makes check and write a single statement:
  // a title set earlier survives, while a thread created by writeAgentEvents, whose title is '',
  // accepts the new one.
  runWrite(when == TitleUpdate::onlyIfEmpty
               ? "UPDATE agent_threads SET title = ? WHERE thread_id = ? AND title = '';"
               : "UPDATE agent_threads SET title = ? WHERE thread_id = ?;",
           "agent-thread-title", {title, threadId});
}

void CatalogStore::deleteAgentThread(const std::string& threadId) {
  if (threadId.empty()) return;
  // One transaction covers the three deletes, so a thread can't be left with part of its data
  // gone. The rows that refer to the thread go first and the thread row last. Profile proposals
  // carrying this thread id are not named by these statements.
  db_->transaction([&] {
    for (const char* sql : {"DELETE FROM agent_events WHERE thread_id = ?;",
                            "DELETE FROM memory_blocks WHERE thread_id = ?;",
                            "DELETE FROM agent_threads WHERE thread_id = ?;"}) {
      runWrite(sql, "agent-thread-delete", {threadId});
    }
  });
}

// Returns the log in seq order, which is the order in which writeAgentEvents numbered it.
std::vector<CatalogStore::StoredAgentEvent> CatalogStore::agentEvents(const std::string& threadId) const {
  SQLiteStatement select = db_->prepare(
      "SELECT seq, schema_version, payload_json, created_at_ms FROM agent_events WHERE thread_id "
      "= ? ORDER BY seq ASC;");
  sqliteBindText(select.get(), 1, threadId);
  std::vector<StoredAgentEvent> events;
  int rc = SQLITE_ROW;
  while ((rc = select.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    events.push_back({sqlite3_column_int64(st, 0), sqlite3_column_int(st, 1), textOr(st, 2, ""),
                      sqlite3_column_int64(st, 3)});
  }
  // A read that stops early (busy, damaged page) must not pass for the whole history: the loop
  // would run on a cut log.
  if (rc != SQLITE_DONE) {
    // The error is built before finalize because SQLite's connection error state describes the
    // most recent call, and finalize is another call.
    SQLiteError error = db_->makeError(rc, "agent-events");
    select.finalize();
    throw error;
  }
  return events;
}

std::vector<std::int64_t> CatalogStore::appendAgentEvent(const std::string& threadId,
                                                         const std::vector<NewAgentEvent>& events) {
  return writeAgentEvents(threadId, events, false);
}

std::vector<std::int64_t> CatalogStore::replaceAgentEvents(const std::string& threadId,
                                                           const std::vector<NewAgentEvent>& events) {
  return writeAgentEvents(threadId, events, true);
}

// Common body of append and replace. It makes sure the thread row exists, reads its counter,
// inserts the events numbered from there and stores the new counter, all in one transaction. With
// last_event_seq at 7, appending three events returns 8, 9, 10; replacing with the same three
// returns 1, 2, 3.
std::vector<std::int64_t> CatalogStore::writeAgentEvents(const std::string& threadId,
                                                         const std::vector<NewAgentEvent>& events, bool replace) {
  // An empty list returns before the transaction, so nothing is written: no thread row is created,
  // and a replace leaves the existing log as it was.
  if (events.empty()) return {};
  std::vector<std::int64_t> assigned;
  // The write lock is held from BEGIN, so last_event_seq cannot move under another connection.
  db_->transaction([&] {
    // The list lives outside the lambda, so clearing it here keeps the result right even if the
    // body is run more than once.
    assigned.clear();
    const std::int64_t now = dates::nowMillis();
    // Must come before the counter is read below, so that numbering restarts at 1 after the old
    // rows are gone. For a thread that doesn't exist yet both statements match nothing, and the
    // insert that follows creates the row with counter 0.
    if (replace) {
      runWrite("DELETE FROM agent_events WHERE thread_id = ?;", "agent-event-clear", {threadId});
      runWrite("UPDATE agent_threads SET last_event_seq = 0 WHERE thread_id = ?;", "agent-event-clear", {threadId});
    }
    {
      // Lets events be written to a thread that was never created explicitly. DO NOTHING leaves an
      // existing row's title, times and counter untouched.
      SQLiteStatement ensure = db_->prepare(
          "INSERT INTO agent_threads (thread_id, title, created_at_ms, updated_at_ms, "
          "last_event_seq) VALUES (?, '', ?, ?, 0) ON CONFLICT(thread_id) DO NOTHING;");
      sqliteBindText(ensure.get(), 1, threadId);
      sqlite3_bind_int64(ensure.get(), 2, now);
      sqlite3_bind_int64(ensure.get(), 3, now);
      db_->stepDone(ensure, "agent-thread-ensure");
    }
    std::int64_t seq = 0;
    {
      SQLiteStatement read = db_->prepare("SELECT last_event_seq FROM agent_threads WHERE thread_id = ?;");
      sqliteBindText(read.get(), 1, threadId);
      const int rc = read.step();
      // The row was ensured just above, so SQLITE_DONE here is as much a failure as an error code.
      // Since DONE is not an error code, it is reported as SQLITE_ERROR.
      if (rc != SQLITE_ROW) {
        // Numbering from a read that did not come back would reuse sequence numbers.
        SQLiteError error = db_->makeError(rc == SQLITE_DONE ? SQLITE_ERROR : rc, "agent-thread-seq");
        read.finalize();
        throw error;
      }
      seq = sqlite3_column_int64(read.get(), 0);
    }
    SQLiteStatement insert = db_->prepare(
        "INSERT INTO agent_events (thread_id, seq, schema_version, payload_json, created_at_ms) "
        "VALUES (?, ?, ?, ?, ?);");
    // Starts from the first event rather than 0 and takes the maximum in the loop, so the events
    // need not be in time order. Creation times of 50, 90 and 70 give 90.
    std::int64_t newest = events.front().createdAtMillis;
    for (const NewAgentEvent& event : events) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset has to precede the binds on each pass.
      insert.resetAndClearBindings();
      ++seq;
      sqliteBindText(insert.get(), 1, threadId);
      sqlite3_bind_int64(insert.get(), 2, seq);
      sqlite3_bind_int(insert.get(), 3, event.schemaVersion);
      sqliteBindText(insert.get(), 4, event.payloadJSON);
      sqlite3_bind_int64(insert.get(), 5, event.createdAtMillis);
      db_->stepDone(insert, "agent-event-insert");
      assigned.push_back(seq);
      newest = std::max(newest, event.createdAtMillis);
    }
    // Stores the last number used, which the next append continues from. MAX keeps updated_at_ms
    // from moving backwards: with 100 stored and a newest event of 90, it stays 100.
    SQLiteStatement bump = db_->prepare(
        "UPDATE agent_threads SET last_event_seq = ?, updated_at_ms = MAX(updated_at_ms, ?) WHERE "
        "thread_id = ?;");
    sqlite3_bind_int64(bump.get(), 1, seq);
    sqlite3_bind_int64(bump.get(), 2, newest);
    sqliteBindText(bump.get(), 3, threadId);
    db_->stepDone(bump, "agent-thread-bump");
  });
  // Holds one sequence number per input event, in input order.
  return assigned;
}

// Rewrites an event in place: seq, creation time and the thread's updated_at_ms stay as they are.
// To SQLite, an UPDATE that matches no row still finishes normally.
void CatalogStore::updateAgentEvent(const std::string& threadId, std::int64_t seq, int schemaVersion,
                                    const std::string& payloadJSON) {
  SQLiteStatement update = db_->prepare(
      "UPDATE agent_events SET schema_version = ?, payload_json = ? WHERE thread_id = ? AND seq = ?;");
  sqlite3_bind_int(update.get(), 1, schemaVersion);
  sqliteBindText(update.get(), 2, payloadJSON);
  sqliteBindText(update.get(), 3, threadId);
  sqlite3_bind_int64(update.get(), 4, seq);
  db_->stepDone(update, "agent-event-update");
}

bool CatalogStore::hasAgentMigration(const std::string& name) const {
  SQLiteStatement select = db_->prepare("SELECT 1 FROM agent_migrations WHERE name = ? LIMIT 1;");
  sqliteBindText(select.get(), 1, name);
  const int rc = select.step();
  if (rc == SQLITE_ROW) return true;
  // "Not done" re-runs the one-time migration (the legacy chat import would copy every
  // conversation a second time): only a finished statement means no row.
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "hasAgentMigration");
    select.finalize();
    throw error;
  }
  return false;
}

// Marking the same name again keeps the first completion time. hasAgentMigration tests only that
// the row exists, not its time.
void CatalogStore::markAgentMigration(const std::string& name) {
  SQLiteStatement insert = db_->prepare(
      "INSERT INTO agent_migrations (name, completed_at_ms) VALUES (?, ?) ON CONFLICT(name) DO "
      "NOTHING;");
  sqliteBindText(insert.get(), 1, name);
  sqlite3_bind_int64(insert.get(), 2, dates::nowMillis());
  db_->stepDone(insert, "agent-migration-mark");
}

// --- Memory blocks and proposals.

std::vector<CatalogStore::MemoryBlockRow> CatalogStore::memoryBlocks(const std::string& threadId) const {
  SQLiteStatement select = db_->prepare(
      "SELECT thread_id, label, content, version, updated_at_ms FROM memory_blocks WHERE "
      "thread_id = ? AND deleted = 0 ORDER BY label ASC;");
  sqliteBindText(select.get(), 1, threadId);
  std::vector<MemoryBlockRow> blocks;
  int rc = SQLITE_ROW;
  while ((rc = select.step()) == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    blocks.push_back({textOr(st, 0, ""), textOr(st, 1, ""), textOr(st, 2, ""),
                      sqlite3_column_int(st, 3), sqlite3_column_int64(st, 4)});
  }
  // As for events: a read that stops early is an error, not a shorter list (a step would
  // otherwise see a thread's notes vanish).
  if (rc != SQLITE_DONE) {
    SQLiteError error = db_->makeError(rc, "memory-blocks");
    select.finalize();
    throw error;
  }
  return blocks;
}

// A new block starts at version 1, and a later write to the same thread and label adds one to the
// stored version. The old value must be read as memory_blocks.version, since excluded.version is
// the 1 from the VALUES list. Writing to a block flagged deleted revives it and continues its
// count: deleted at version 4, it returns at version 5.
void CatalogStore::upsertMemoryBlock(const std::string& threadId, const std::string& label,
                                     const std::string& content) {
  SQLiteStatement upsert = db_->prepare(
      "INSERT INTO memory_blocks (thread_id, label, content, version, updated_at_ms, origin, "
      "deleted) VALUES (?, ?, ?, 1, ?, 'local', 0) ON CONFLICT(thread_id, label) DO UPDATE SET "
      "content = excluded.content, version = memory_blocks.version + 1, updated_at_ms = "
      "excluded.updated_at_ms, origin = 'local', deleted = 0;");
  sqliteBindText(upsert.get(), 1, threadId);
  sqliteBindText(upsert.get(), 2, label);
  sqliteBindText(upsert.get(), 3, content);
  sqlite3_bind_int64(upsert.get(), 4, memoryBlockChangeStamp());
  db_->stepDone(upsert, "memory-block-upsert");
}

// A plain insert with no conflict clause, so repeated content for a thread adds another row.
// consumed_at_ms is not set here; pendingProfileProposals selects on it being NULL.
void CatalogStore::insertProfileProposal(const std::string& threadId, const std::string& content) {
  SQLiteStatement insert = db_->prepare(
      "INSERT INTO creator_profile_proposals (thread_id, content, created_at_ms) VALUES (?, ?, ?);");
  sqliteBindText(insert.get(), 1, threadId);
  sqliteBindText(insert.get(), 2, content);
  sqlite3_bind_int64(insert.get(), 3, dates::nowMillis());
  db_->stepDone(insert, "profile-proposal-insert");
}

std::vector<CatalogStore::CreatorProfileProposalRow> CatalogStore::pendingProfileProposals() const {
  SQLiteStatement select = db_->prepare(
      "SELECT id, thread_id, content, created_at_ms FROM creator_profile_proposals WHERE "
      "consumed_at_ms IS NULL ORDER BY id ASC;");
  std::vector<CreatorProfileProposalRow> rows;
  while (select.step() == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    // The last field is nullopt without reading a column, because the WHERE clause already limits
    // the rows to those with a NULL consumed_at_ms.
    rows.push_back({sqlite3_column_int64(st, 0), textOr(st, 1, ""), textOr(st, 2, ""),
                    sqlite3_column_int64(st, 3), std::nullopt});
  }
  return rows;
}

// --- Legacy chat.

std::vector<CatalogStore::StoredChatConversation> CatalogStore::chatConversations() const {
  SQLiteStatement select = db_->prepare(
      "SELECT id, title, preview, created_at, updated_at FROM chat_conversations ORDER BY "
      "updated_at DESC;");
  std::vector<StoredChatConversation> conversations;
  while (select.step() == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    std::optional<Uuid> id = Uuid::fromString(textOr(st, 0, ""));
    if (!id) continue;
    // Sorting is done by SQL on the stored updated_at text, so a time substituted by chatTime
    // doesn't change a conversation's place in the list.
    conversations.push_back({*id, textOr(st, 1, ""), textOr(st, 2, ""), chatTime(st, 3), chatTime(st, 4)});
  }
  return conversations;
}

std::vector<CatalogStore::StoredChatMessage> CatalogStore::chatMessages(const Uuid& conversationId) const {
  SQLiteStatement select = db_->prepare(
      "SELECT id, conversation_id, role, content, asset_ids_json, sections_json, beat_refs_json, "
      "created_at FROM chat_messages WHERE conversation_id = ? ORDER BY created_at ASC;");
  sqliteBindText(select.get(), 1, conversationId.toString());
  std::vector<StoredChatMessage> messages;
  while (select.step() == SQLITE_ROW) {
    sqlite3_stmt* st = select.get();
    std::optional<Uuid> id = Uuid::fromString(textOr(st, 0, ""));
    std::optional<Uuid> conversation = Uuid::fromString(textOr(st, 1, ""));
    // Both ids must parse as UUIDs, otherwise the row is skipped; the remaining columns fall back
    // to defaults instead.
    if (!id || !conversation) continue;
    // The JSON columns default to "[]" so that a reader gets a valid empty array rather than an
    // empty string, which is not valid JSON.
    messages.push_back({*id, *conversation, textOr(st, 2, "user"), textOr(st, 3, ""),
                        textOr(st, 4, "[]"), textOr(st, 5, "[]"), textOr(st, 6, "[]"),
                        chatTime(st, 7)});
  }
  return messages;
}

// created_at is missing from the conflict branch, so the time of the first insert is kept whatever
// the caller passes later. Times are bound as text, which is what lets this go through runWrite.
void CatalogStore::upsertChatConversation(const StoredChatConversation& c) {
  runWrite(
      "INSERT INTO chat_conversations (id, title, preview, created_at, updated_at) VALUES (?, ?, "
      "?, ?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title, preview = excluded.preview, "
      "updated_at = excluded.updated_at;",
      "upsertChatConversation",
      {c.id.toString(), c.title, c.preview, timestampText(c.createdAt), timestampText(c.updatedAt)});
}

void CatalogStore::deleteChatConversation(const Uuid& conversationId) {
  runWrite("DELETE FROM chat_conversations WHERE id = ?;", "deleteChatConversation",
           {conversationId.toString()});
}

// On an existing id only the content and the three JSON columns change. Conversation, role and
// creation time keep their stored values, so this call can't move a message to another
// conversation.
void CatalogStore::upsertChatMessage(const StoredChatMessage& m) {
  runWrite(
      "INSERT INTO chat_messages (id, conversation_id, role, content, asset_ids_json, "
      "sections_json, beat_refs_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) "
      "DO UPDATE SET content = excluded.content, asset_ids_json = excluded.asset_ids_json, "
      "sections_json = excluded.sections_json, beat_refs_json = excluded.beat_refs_json;",
      "upsertChatMessage",
      {m.id.toString(), m.conversationId.toString(), m.role, m.content, m.assetIDsJSON,
       m.sectionsJSON, m.beatRefsJSON, timestampText(m.createdAt)});
}

void CatalogStore::deleteAllChatMessages(const Uuid& conversationId) {
  runWrite("DELETE FROM chat_messages WHERE conversation_id = ?;", "deleteAllChatMessages",
           {conversationId.toString()});
}

void CatalogStore::replaceChatConversation(const StoredChatConversation& conversation,
                                           const std::vector<StoredChatMessage>& messages) {
  // The old messages are cleared before the new ones are written, so messages absent from the new
  // list disappear, and the rest are inserted afresh with the role and time given. The
  // conversation row is updated rather than recreated and keeps its created_at. The transaction
  // prevents a half-filled conversation from being committed.
  db_->transaction([&] {
    upsertChatConversation(conversation);
    deleteAllChatMessages(conversation.id);
    for (const StoredChatMessage& message : messages) upsertChatMessage(message);
  });
}

}  // namespace vantorel::catalogkit
