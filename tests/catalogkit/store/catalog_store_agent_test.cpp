/*
 * Runs the agent, memory-block and legacy-chat parts of the store against a real SQLite file in a
 * temporary folder. The store under test holds one connection, while short-lived raw connections
 * look at its rows, damage them or lock the file from outside, so the checks cover what reached
 * the file and not just what the store reports. Writes come first in the tests, then reads through
 * the store or plain SQL. Failure cases provoke a key clash, a trigger abort or a lock, and then
 * check that nothing was half written or wrongly answered.
 */
#include <gtest/gtest.h>

#include <thread>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;
using Event = CatalogStore::NewAgentEvent;

// Member order matters here: the folder must exist before the path is taken from it, and the path
// before the store opens it. Destruction runs in reverse, so the store goes before the folder
// object does.
class CatalogAgentTest : public ::testing::Test {
 protected:
  CatalogAgentTest() : file_(tmp_.file("catalog.sqlite3")), store_(file_) {}
  // Opens a new connection for the query, so it sees only what the store has committed.
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }
  TempFolder tmp_;
  std::filesystem::path file_;
  CatalogStore store_;
};

TEST_F(CatalogAgentTest, EventsGetConsecutiveNumbersAndTheThreadTimeNeverMovesBack) {
  EXPECT_TRUE(store_.appendAgentEvent("t", {}).empty());
  EXPECT_TRUE(store_.agentThreads().empty()) << "an empty append creates no thread";

  const std::int64_t before = dates::nowMillis();
  // The event times 100 and 50 lie far in the past, so they must not pull the new thread's update
  // time below its creation time. The returned numbers follow the order of the batch.
  EXPECT_EQ(store_.appendAgentEvent("t", {Event{1, "{\"a\":1}", 100}, Event{1, "{\"b\":2}", 50}}),
            (std::vector<std::int64_t>{1, 2}));
  auto threads = store_.agentThreads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].title, "");
  EXPECT_EQ(threads[0].lastEventSeq, 2);
  EXPECT_GE(threads[0].createdAtMillis, before);
  EXPECT_EQ(threads[0].updatedAtMillis, threads[0].createdAtMillis) << "older events keep now";

  // One minute ahead of the clock, so this event's own time is the larger value and has to win
  // over the current time.
  const std::int64_t future = dates::nowMillis() + 60'000;
  EXPECT_EQ(store_.appendAgentEvent("t", {Event{2, "{\"c\":3}", future}}), std::vector<std::int64_t>{3});
  EXPECT_EQ(store_.agentThreads()[0].updatedAtMillis, future) << "raised to the event's time";

  const auto events = store_.agentEvents("t");
  ASSERT_EQ(events.size(), 3u);
  // Sequence numbers start at 1 while the vector starts at 0, so the event at index 1 carries
  // number 2.
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].seq, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(events[2].schemaVersion, 2);
  EXPECT_EQ(events[1].payloadJSON, "{\"b\":2}");

  // Number 2 is the event created with time 50. The update replaces its payload but must leave
  // that creation time alone.
  store_.updateAgentEvent("t", 2, 5, "{\"b\":9}");
  store_.updateAgentEvent("t", 99, 5, "{}");  // no such event: no error
  EXPECT_EQ(store_.agentEvents("t")[1].payloadJSON, "{\"b\":9}");
  EXPECT_EQ(store_.agentEvents("t")[1].createdAtMillis, 50);
}

TEST_F(CatalogAgentTest, ATakenSequenceNumberRollsTheWholeBatchBack) {
  store_.appendAgentEvent("t", {Event{1, "x", 1}});
  // Winding the counter back to 0 makes the next append hand out number 1 again, which event "x"
  // already holds, so the insert hits the existing key.
  RawConnection(file_).exec("UPDATE agent_threads SET last_event_seq = 0;");
  try {
    store_.appendAgentEvent("t", {Event{1, "y", 2}});
    FAIL();
  } catch (const SQLiteError& e) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix that names the failing step.
    EXPECT_EQ(std::string(e.what()).rfind("agent-event-insert: ", 0), 0u) << e.what();
  }
  // One event means "y" was not stored. The counter still at 0 shows that its increase was undone
  // together with the insert, rather than being left at 1.
  EXPECT_EQ(store_.agentEvents("t").size(), 1u);
  EXPECT_EQ(store_.agentThreads()[0].lastEventSeq, 0);
}

// Two store instances (two connections) appending to one thread at once: every event is kept,
// numbered 1..N without gaps or duplicates.
TEST(CatalogAgentConcurrencyTest, AppendsFromTwoStoresNeverShareOrLoseANumber) {
  TempFolder tmp;
  const auto file = tmp.file("catalog.sqlite3");
  { CatalogStore create(file); }
  // A store has already been opened and closed on the file above, so the threads start on an
  // existing catalog and compete over appends rather than over its creation.
  constexpr int kPerWriter = 60;
  // Each writer fills only its own slot, so the vectors need no lock. They are read after both
  // joins.
  std::vector<std::int64_t> numbers[2];
  std::atomic<int> failures{0};
  // The store is built inside the thread, which gives each writer its own connection. Contention
  // is then settled by the file's locking and not by anything shared in memory.
  auto writer = [&](int w) {
    CatalogStore store(file);
    for (int i = 0; i < kPerWriter; ++i) {
      try {
        auto got = store.appendAgentEvent("shared", {Event{1, std::to_string(w) + ":" + std::to_string(i), i}});
        numbers[w].insert(numbers[w].end(), got.begin(), got.end());
      } catch (const std::exception&) {
        ++failures;
      }
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // A set drops duplicates, so 120 entries with smallest 1 and largest 120 can only be the full
  // run 1 to 120: a shared number would shrink the set, and a gap would push the largest above
  // 120.
  std::set<std::int64_t> all(numbers[0].begin(), numbers[0].end());
  all.insert(numbers[1].begin(), numbers[1].end());
  EXPECT_EQ(all.size(), 2u * kPerWriter);
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), 2 * kPerWriter);
  CatalogStore reader(file);
  const auto events = reader.agentEvents("shared");
  ASSERT_EQ(events.size(), 2u * kPerWriter);
  EXPECT_EQ(reader.agentThreads()[0].lastEventSeq, 2 * kPerWriter);
}

TEST_F(CatalogAgentTest, ThreadsTitlesDeletionAndMigrations) {
  // The last two arguments are the creation and update times. After the later upsert "a" stands at
  // 25 and "b" at 30, which puts "b" first in the list.
  store_.upsertAgentThread("a", "First", 10, 20);
  store_.upsertAgentThread("b", "Second", 10, 30);
  store_.appendAgentEvent("a", {Event{1, "e", 5}});
  store_.upsertAgentThread("a", "Renamed", 11, 25);  // keeps last_event_seq
  auto threads = store_.agentThreads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].threadId, "b") << "most recently updated first";
  EXPECT_EQ(threads[1].title, "Renamed");
  EXPECT_EQ(threads[1].createdAtMillis, 11);
  EXPECT_EQ(threads[1].lastEventSeq, 1);

  // The title is already "Renamed", so the conditional form leaves it. The forced form on an
  // unknown id must not create a thread either, which the count of two further down confirms.
  store_.setAgentThreadTitle("a", "Ignored", CatalogStore::TitleUpdate::onlyIfEmpty);
  store_.setAgentThreadTitle("missing", "x", CatalogStore::TitleUpdate::always);
  EXPECT_EQ(store_.agentThreads()[1].title, "Renamed");
  store_.setAgentThreadTitle("a", "Forced", CatalogStore::TitleUpdate::always);
  EXPECT_EQ(store_.agentThreads()[1].title, "Forced");

  // The first argument is the thread a block belongs to, and an empty one marks blocks shared
  // between threads. Deleting the thread with the empty id must therefore do nothing, or it would
  // take the shared profile with it.
  store_.upsertMemoryBlock("a", "notes", "thread scoped");
  store_.upsertMemoryBlock("", "profile", "shared");
  store_.deleteAgentThread("");
  EXPECT_EQ(store_.agentThreads().size(), 2u);
  store_.deleteAgentThread("a");
  EXPECT_EQ(store_.agentThreads().size(), 1u);
  EXPECT_TRUE(store_.agentEvents("a").empty());
  EXPECT_TRUE(store_.memoryBlocks("a").empty());
  EXPECT_EQ(store_.memoryBlocks("").size(), 1u);

  EXPECT_FALSE(store_.hasAgentMigration("legacy_chat_import_v1"));
  store_.markAgentMigration("legacy_chat_import_v1");
  const std::string first = rows("SELECT completed_at_ms FROM agent_migrations;")[0][0];
  // The completion time is in milliseconds. Without the pause, a second mark that overwrote the
  // time could write the same value and pass unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  store_.markAgentMigration("legacy_chat_import_v1");
  EXPECT_TRUE(store_.hasAgentMigration("legacy_chat_import_v1"));
  EXPECT_EQ(rows("SELECT completed_at_ms FROM agent_migrations;"), (Rows{{first}}));
}

// The one-time legacy chat import runs again whenever the check answers "not done": a locked
// or damaged file must not pass for a migration that never ran.
TEST_F(CatalogAgentTest, AMigrationCheckThatCannotReadFailsInsteadOfAnsweringNotDone) {
  store_.markAgentMigration("legacy_chat_import_v1");
  sqlite3_busy_timeout(store_.database()->handle(), 0);  // do not wait out the lock below
  RawConnection holder(file_);
  holder.exec("BEGIN EXCLUSIVE;");
  try {
    const bool done = store_.hasAgentMigration("legacy_chat_import_v1");
    ADD_FAILURE() << "answered " << done << " while the file was locked";
  } catch (const SQLiteError& e) {
    // SQLite keeps the primary result code in the low byte, so the mask also accepts the extended
    // variants of a busy error.
    EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << e.what();
    EXPECT_TRUE(std::string(e.what()).starts_with("hasAgentMigration: ")) << e.what();
  }
  holder.exec("ROLLBACK;");
  // The same connection answers correctly once the lock is gone, and an unknown name gives a
  // genuine "not done", so the error is tied to the failed read alone.
  EXPECT_TRUE(store_.hasAgentMigration("legacy_chat_import_v1"));
  EXPECT_FALSE(store_.hasAgentMigration("another"));
}

TEST_F(CatalogAgentTest, MemoryBlockVersionsCountLocalWritesAndReviveDeletedBlocks) {
  store_.upsertMemoryBlock("", "b-label", "one");
  store_.upsertMemoryBlock("", "b-label", "two");
  store_.upsertMemoryBlock("", "a-label", "x");
  auto blocks = store_.memoryBlocks("");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].label, "a-label") << "sorted by label";
  EXPECT_EQ(blocks[1].version, 2);
  EXPECT_EQ(blocks[1].content, "two");

  // A remote delete keeps the row, clears its content and leaves the version at 2. The next local
  // write continues from there to 3 instead of starting again at 1.
  store_.applyRemoteMemoryBlockDelete("b-label", 5);
  EXPECT_EQ(store_.memoryBlocks("").size(), 1u) << "deleted blocks are omitted";
  EXPECT_EQ(rows("SELECT version, origin, deleted, content FROM memory_blocks WHERE label = "
                 "'b-label';"),
            (Rows{{"2", "remote", "1", ""}}));
  store_.upsertMemoryBlock("", "b-label", "back");
  EXPECT_EQ(rows("SELECT version, origin, deleted, content FROM memory_blocks WHERE label = "
                 "'b-label';"),
            (Rows{{"3", "local", "0", "back"}}));

  store_.insertProfileProposal("t", "likes wide shots");
  store_.insertProfileProposal("t", "prefers b-roll");
  // Setting the consumed time on the first proposal takes it off the pending list, which holds the
  // rows where that time is still unset.
  RawConnection(file_).exec("UPDATE creator_profile_proposals SET consumed_at_ms = 1 WHERE id = 1;");
  const auto proposals = store_.pendingProfileProposals();
  ASSERT_EQ(proposals.size(), 1u);
  EXPECT_EQ(proposals[0].id, 2);
  EXPECT_EQ(proposals[0].content, "prefers b-roll");
  EXPECT_FALSE(proposals[0].consumedAtMillis);
}

TEST_F(CatalogAgentTest, LegacyChatRowsRoundTripWithTheirDefaults) {
  const Uuid conversation = Uuid::random();
  // The odd 250 milliseconds check that fractions of a second survive being stored.
  const TimePoint created = at(1714564800250);
  store_.upsertChatConversation({conversation, "Harbour edit", "preview", created, at(1714564900000)});
  store_.upsertChatConversation({conversation, "Renamed", "p2", at(1), at(1714565000000)});
  const Uuid message = Uuid::random();
  store_.upsertChatMessage({message, conversation, "assistant", "hello", "[\"A\"]", "[]", "[]", created});
  // This second write under the same message id brings another conversation, role and time on
  // purpose. Only the content and JSON parts may change, so the message stays in its first
  // conversation.
  store_.upsertChatMessage({message, Uuid::random(), "user", "edited", "[]", "[1]", "[2]", at(5)});

  const auto conversations = store_.chatConversations();
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].title, "Renamed");
  EXPECT_EQ(conversations[0].createdAt, created) << "created_at is kept on update";
  EXPECT_EQ(conversations[0].updatedAt, at(1714565000000));
  auto messages = store_.chatMessages(conversation);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].role, "assistant") << "role, conversation and created_at are kept";
  EXPECT_EQ(messages[0].content, "edited");
  EXPECT_EQ(messages[0].sectionsJSON, "[1]");
  EXPECT_EQ(messages[0].createdAt, created);

  RawConnection raw(file_);
  // The message leaves out its JSON columns so that the table defaults fill them, and its time
  // cannot be parsed. The conversation row has an id that cannot be parsed.
  raw.exec("INSERT INTO chat_messages (id, conversation_id, role, content, created_at) VALUES ('" +
           Uuid::random().toString() + "', '" + conversation.toString() + "', 'x', 'y', 'garbage');"
           "INSERT INTO chat_conversations (id, created_at, updated_at) VALUES ('not-a-uuid', 'a', 'b');");
  messages = store_.chatMessages(conversation);
  ASSERT_EQ(messages.size(), 2u);
  // The row is found by its content because its unreadable time gives it no position worth relying
  // on.
  const auto& odd = messages[0].content == "y" ? messages[0] : messages[1];
  EXPECT_EQ(odd.role, "x");
  // An unreadable creation time is read as the current time, so the message is kept rather than
  // dropped.
  EXPECT_LT(std::chrono::system_clock::now() - odd.createdAt, std::chrono::minutes(1));
  EXPECT_EQ(store_.chatConversations().size(), 1u) << "a row whose id is no UUID is skipped";

  store_.deleteChatConversation(conversation);
  EXPECT_TRUE(store_.chatMessages(conversation).empty()) << "messages go with the conversation";
}

TEST_F(CatalogAgentTest, AReplacedConversationIsWrittenWholeOrNotAtAll) {
  const Uuid conversation = Uuid::random();
  const TimePoint created = at(1714564800250);
  const auto row = [&](const std::string& id, const std::string& content) {
    // The parsed id is dereferenced without a check, so the ids passed in must be valid UUID text.
    return CatalogStore::StoredChatMessage{*Uuid::fromString(id), conversation, "user", content, "[]", "[]", "[]", created};
  };
  store_.replaceChatConversation({conversation, "First", "p", created, created},
                                 {row("AAAAAAAA-0000-4000-8000-000000000001", "one"),
                                  row("AAAAAAAA-0000-4000-8000-000000000002", "two")});
  ASSERT_EQ(store_.chatMessages(conversation).size(), 2u);

  // A message that cannot be written takes the whole replacement back.
  RawConnection(file_).exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON chat_messages WHEN NEW.content = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  // "three" passes the trigger and "boom" does not. RAISE(ABORT) undoes just the failing statement
  // and leaves the transaction open, so the store itself has to roll back the new title and the
  // messages already exchanged.
  try {
    store_.replaceChatConversation({conversation, "Second", "p2", at(5), at(1714565000000)},
                                   {row("AAAAAAAA-0000-4000-8000-000000000003", "three"),
                                    row("AAAAAAAA-0000-4000-8000-000000000004", "boom")});
    ADD_FAILURE() << "no error";
  } catch (const SQLiteError& e) {
    EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos) << e.what();
  }
  auto conversations = store_.chatConversations();
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].title, "First");
  auto messages = store_.chatMessages(conversation);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].content, "one");

  // With the trigger gone, a single message replaces the earlier two, which shows that the old
  // messages are removed and not merged with the new ones.
  RawConnection(file_).exec("DROP TRIGGER refuse;");
  store_.replaceChatConversation({conversation, "Second", "p2", at(5), at(1714565000000)},
                                 {row("AAAAAAAA-0000-4000-8000-000000000003", "three")});
  conversations = store_.chatConversations();
  EXPECT_EQ(conversations[0].title, "Second");
  EXPECT_EQ(conversations[0].createdAt, created) << "the first creation time stays";
  messages = store_.chatMessages(conversation);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].content, "three");
}

}  // namespace
}  // namespace vantorel::catalogkit
