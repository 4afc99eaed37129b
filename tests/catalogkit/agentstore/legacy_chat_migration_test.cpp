/*
 * Runs the import of the old chat tables into agent threads on a real database file, then checks
 * the threads, events, report and log it leaves. The fixture writes three conversations through
 * CatalogStore and closes it; a test then opens an AgentEventStore on the same file and reads the
 * tables over separate raw connections. One test follows a full import and a second call that is
 * skipped, one lets the import fail midway and runs it again, and one imports named conversations
 * after the marker is set. A message's number fixes both its id and its time, so expected events
 * are computed from it.
 */
#include <gtest/gtest.h>

#include "catalogkit/agentstore/agent_event_store.h"
#include "catalogkit/agenttools/beatsheet_tool.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

using agent::AgentEvent;
using testing::CapturingLogger;
using testing::RawConnection;
using testing::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

// No clip with these ids is written to the catalog here, so the cards have to come from the id
// text in the message columns alone.
const std::string kClipA = "9F1C22AB-0000-4000-8000-000000000001";
const std::string kClipB = "3B7E0C11-0000-4000-8000-000000000002";
const std::string kClipC = "11111111-0000-4000-8000-000000000003";
// Stored in lower case; the thread takes the upper-case form.
const std::string kPlanID = "aaaaaaaa-0000-4000-8000-00000000000a";
// Already in upper case, so this and kEmptyID can be compared with thread ids as they stand.
const std::string kFailedID = "BBBBBBBB-0000-4000-8000-00000000000B";
const std::string kEmptyID = "CCCCCCCC-0000-4000-8000-00000000000C";
const std::string kMigrated = " (migrated from legacy chat history)";

// Dereferences the parse result unchecked, as uuid does below, so both are only for literals known
// to be well formed.
TimePoint at(const std::string& iso) { return *dates::parseIso8601Millis(iso); }
Uuid uuid(const std::string& text) { return *Uuid::fromString(text); }
// The last group needs 12 digits: ten zeros, a padding zero below 10, then n, so 2 ends in
// 000000000002. This holds for n from 0 to 99.
Uuid messageID(int n) { return uuid("DDDDDDDD-0000-4000-8000-" + std::string(10, '0') + (n < 10 ? "0" : "") + std::to_string(n)); }

// Three conversations, the plan the least recently updated, then the failed search, then one
// without messages.
class LegacyChatMigrationTest : public ::testing::Test {
 protected:
  // The local store closes when the constructor ends, so a test body starts with the rows in the
  // file and no store open on it.
  LegacyChatMigrationTest() : file_(tmp_.file("catalog.sqlite3")) {
    CatalogStore store(file_);
    // The .123 shows whether milliseconds survive: created_at_ms must come out as 1735725600123.
    store.upsertChatConversation({uuid(kPlanID), "Surf teaser", "", at("2025-01-01T10:00:00.123Z"),
                                  at("2025-01-01T11:00:00.000Z")});
    store.upsertChatConversation({uuid(kFailedID), "Failed search", "", at("2025-02-01T10:00:00.000Z"),
                                  at("2025-02-01T12:00:00.000Z")});
    // No message belongs to this conversation; it must still become a thread, with last_event_seq
    // 0.
    store.upsertChatConversation({uuid(kEmptyID), "Nothing said", "", at("2025-03-01T10:00:00.000Z"),
                                  at("2025-03-01T10:00:00.000Z")});
    // The strings go to the store as given, so a call can also write a column that is not JSON, as
    // message 5 does.
    const auto message = [&](int n, const std::string& conversation, std::string role, std::string content,
                             std::string assets = "[]", std::string sections = "[]", std::string beats = "[]") {
      store.upsertChatMessage({messageID(n), uuid(conversation), std::move(role), std::move(content), std::move(assets),
                               std::move(sections), std::move(beats), createdAt(n)});
    };
    message(1, kPlanID, "user", "Cut me a surf teaser");
    // The beat column wins over the JSON block in the text; the text keeps what stands before it.
    message(2, kPlanID, "assistant",
            "Here is the plan.\n```json\n{\"beats\":[{\"beat\":\"Only\",\"ref\":\"X1\",\"type\":\"clip\"}]}\n```",
            "[\"" + kClipA + "\",\"" + kClipB + "\"]",
            R"([{"assetID":")" + kClipA + R"(","start":12,"end":31,"title":"Ride","description":"drop","score":0.8}])",
            R"([{"beat":"Hook","ref":"C0001:00:12-00:31","type":"clip","desc":"Ride","timeRange":"0:00-0:05"},)"
            R"({"beat":"Payoff","ref":"GX010286","type":"Scene"},{"beat":"Close","ref":"IMG_0042","type":"clip"}])");
    // An empty user message still becomes an event, whereas the blank assistant text of message 5
    // does not.
    message(3, kFailedID, "user", "");
    // This sentence yields two events: the text itself and a typed EngineFailure that repeats it.
    message(4, kFailedID, "assistant", "I encountered an error while processing your search. Please try again.");
    // Blank text, two columns that do not parse and an empty section list: the message gives no
    // event and must not stop the import, yet it is one of the 6 messages reported.
    message(5, kFailedID, "assistant", " \n ", "not json", "[]", "{");
    // A section without a title spoils its column; the clips still make a card.
    message(6, kFailedID, "Assistant", "Three clips.",
            "[\"" + kClipA + "\",\"" + kClipB + "\",\"" + kClipC + "\"]",
            R"([{"assetID":")" + kClipA + R"(","start":1,"end":2,"description":"d"}])");
  }
  // The base is 2025-01-01T10:00:00Z, so message 2 is at 10:00:02. Messages 3 to 6 are thus older
  // than their own conversation, which shows that event times come from the message and not from
  // the conversation.
  static TimePoint createdAt(int n) { return dates::fromMillis(1735725600000 + n * 1000); }

  std::unique_ptr<AgentEventStore> open() { return std::make_unique<AgentEventStore>(file_, 60, 32, logger_); }
  // Opens a new connection for each query, so it sees what has been committed to the file, not
  // what a store still holds in memory.
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }

  // Members are built in the order of declaration, and file_ takes its path from tmp_, so tmp_ has
  // to come first.
  TempFolder tmp_;
  std::filesystem::path file_;
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
};

// The callers pass an id for the event that holds a message's text, which takes over the message
// id. For events derived from the other columns they leave it out, and the id is not compared.
void expectEvent(const AgentEvent& event, const AgentEvent::Payload& payload, TimePoint timestamp,
                 std::optional<Uuid> id = std::nullopt) {
  EXPECT_EQ(event.payload, payload);
  EXPECT_EQ(event.timestamp, timestamp);
  EXPECT_EQ(event.schemaVersion, 1);
  if (id) {
    EXPECT_EQ(event.id, *id);
  }
}

TEST_F(LegacyChatMigrationTest, ImportsEveryConversationOnce) {
  auto store = open();
  // Not skipped, then 3 conversations, 6 messages and 1 beat sheet. The conversation without
  // messages and the message without events are counted too.
  EXPECT_EQ(store->migrateLegacyChat(), (LegacyChatMigrationReport{false, 3, 6, 1}));
  EXPECT_TRUE(logger_->contains("[AgentEventStore] Legacy chat migration: 3 conversations, 6 messages, 1 beatsheets"));

  // Title and times are those of the conversation, not of the moment of import. Both threads with
  // messages end at 6: the plan has 1 + 5 events from two messages, the failed search 1 + 2 + 0 +
  // 3 from four.
  EXPECT_EQ(rows("SELECT thread_id, title, created_at_ms, updated_at_ms, last_event_seq FROM agent_threads ORDER BY "
                 "thread_id;"),
            (Rows{{"AAAAAAAA-0000-4000-8000-00000000000A", "Surf teaser", "1735725600123", "1735729200000", "6"},
                  {kFailedID, "Failed search", "1738404000000", "1738411200000", "6"},
                  {kEmptyID, "Nothing said", "1740823200000", "1740823200000", "0"}}));

  const auto plan = store->loadEvents(agent::AgentThreadID{"AAAAAAAA-0000-4000-8000-00000000000A"});
  ASSERT_EQ(plan.size(), 6U);
  expectEvent(plan[0], AgentEvent::UserMessage{"Cut me a surf teaser"}, createdAt(1), messageID(1));
  expectEvent(plan[1], AgentEvent::AssistantText{"Here is the plan."}, createdAt(2), messageID(2));
  // The call id is built from the message id, which ties the call to its result.
  const std::string sheetCall = "legacy-beatsheet-" + messageID(2).toString();
  // The three beats are those of the column; the block's single beat, Only, is absent. The type
  // alone does not choose the key: Hook is typed clip, but its ref has a time span and becomes
  // scene_ref, while the plain IMG_0042 stays a clip_ref. The timeRange is dropped, and brief,
  // platform and duration, which the old row lacks, become empty or 0.0.
  expectEvent(plan[2],
              agent::ToolCallEvent{sheetCall, "deliver_beatsheet",
                                   R"({"beats":[{"description":"Ride","label":"Hook","scene_ref":"C0001:00:12-00:31"},)"
                                   R"({"description":"","label":"Payoff","scene_ref":"GX010286"},)"
                                   R"({"clip_ref":"IMG_0042","description":"","label":"Close"}],"brief":"",)"
                                   R"("platform":"","target_duration_seconds":0.0})",
                                   false, false, std::nullopt},
              createdAt(2));
  const BeatsheetPayload sheet{"", "", 0,
                               {{"Hook", "Ride", std::nullopt, "C0001:00:12-00:31", std::nullopt, std::nullopt},
                                {"Payoff", "", std::nullopt, "GX010286", std::nullopt, std::nullopt},
                                {"Close", "", "IMG_0042", std::nullopt, std::nullopt, std::nullopt}}};
  // Text, call and result share one timestamp, so their order within the message rests on their
  // place in the thread.
  expectEvent(plan[3],
              agent::ToolResultEvent{sheetCall, "deliver_beatsheet", "Deliverable deliver_beatsheet accepted." + kMigrated,
                                     false, true, false, BeatsheetPayload::jsonData("deliver_beatsheet", sheet)},
              createdAt(2));
  // The chat reads the sheet back as a payload, never through the tool's checks.
  const auto& sheetResult = std::get<agent::ToolResultEvent>(plan[3].payload);
  EXPECT_EQ(sheetResult.uiPayload->decode<BeatsheetPayload>(), sheet);

  // The asset and section columns of the same message give a second pair of call and result. The
  // call's arguments are an empty object; the clips travel in the result's payload.
  const std::string cardsCall = "legacy-cards-" + messageID(2).toString();
  expectEvent(plan[4], agent::ToolCallEvent{cardsCall, "legacy_cards", "{}", false, false, std::nullopt}, createdAt(2));
  const auto& cards = std::get<agent::ToolResultEvent>(plan[5].payload);
  EXPECT_EQ(cards.callID, cardsCall);
  // Only the last noun follows a count, that of the scenes: 1 gives "reference" here and 0 gives
  // "references" for message 6, while "clip" stays singular for 2 and 3.
  EXPECT_EQ(cards.modelText, "2 clip and 1 scene reference" + kMigrated);
  EXPECT_TRUE(cards.synthesized);
  ASSERT_TRUE(cards.uiPayload);
  EXPECT_EQ(cards.uiPayload->kind, "legacy_cards");
  // Compared as text to pin down key order and number form: the stored 12 is written as 12.0.
  EXPECT_EQ(cards.uiPayload->data, R"({"assetIDs":[")" + kClipA + R"(",")" + kClipB + R"("],"sections":[{"assetID":")" +
                                       kClipA + R"(","start":12.0,"end":31.0,"title":"Ride","description":"drop","score":0.8}]})");
  EXPECT_EQ(cards.uiPayload->decode<LegacyCardsPayload>(),
            (LegacyCardsPayload{{uuid(kClipA), uuid(kClipB)}, {{uuid(kClipA), 12, 31, "Ride", "drop", 0.8}}}));

  const auto failed = store->loadEvents(agent::AgentThreadID{kFailedID});
  ASSERT_EQ(failed.size(), 6U);
  expectEvent(failed[0], AgentEvent::UserMessage{""}, createdAt(3), messageID(3));
  const std::string failure = "I encountered an error while processing your search. Please try again.";
  expectEvent(failed[1], AgentEvent::AssistantText{failure}, createdAt(4), messageID(4));
  expectEvent(failed[2], agent::TypedAgentError(agent::TypedAgentError::EngineFailure{failure}), createdAt(4));
  // Message 5 left nothing in between, and the role "Assistant" with a capital is read like
  // "assistant".
  expectEvent(failed[3], AgentEvent::AssistantText{"Three clips."}, createdAt(6), messageID(6));
  EXPECT_EQ(std::get<agent::ToolCallEvent>(failed[4].payload).name, "legacy_cards");
  const auto& three = std::get<agent::ToolResultEvent>(failed[5].payload);
  EXPECT_EQ(three.modelText, "3 clip and 0 scene references" + kMigrated);
  EXPECT_EQ(three.uiPayload->decode<LegacyCardsPayload>().sections.size(), 0U);

  EXPECT_TRUE(store->loadEvents(agent::AgentThreadID{kEmptyID}).empty());

  // Once the marker is written, a call reads it and nothing else.
  const Rows before = rows("SELECT thread_id, seq, payload_json FROM agent_events ORDER BY thread_id, seq;");
  EXPECT_EQ(store->migrateLegacyChat(), (LegacyChatMigrationReport{true, 0, 0, 0}));
  EXPECT_EQ(rows("SELECT thread_id, seq, payload_json FROM agent_events ORDER BY thread_id, seq;"), before);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_migrations WHERE name = 'legacy_chat_import_v1';"), (Rows{{"1"}}));
  // The legacy tables keep their rows.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM chat_messages;"), (Rows{{"6"}}));
}

TEST_F(LegacyChatMigrationTest, ARunAfterAFailureImportsNothingTwice) {
  // The second conversation's events cannot be written: its append fails and rolls back.
  RawConnection(file_).exec("CREATE TRIGGER refuse BEFORE INSERT ON agent_events WHEN NEW.thread_id = '" + kFailedID +
                            "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto store = open();
  EXPECT_THROW(store->migrateLegacyChat(), std::exception);
  // The plan is the least recently updated and was imported before the failure. Its six events
  // remain, so a conversation is committed by itself and not with the whole run.
  EXPECT_EQ(rows("SELECT thread_id, COUNT(*) FROM agent_events GROUP BY thread_id;"),
            (Rows{{"AAAAAAAA-0000-4000-8000-00000000000A", "6"}}));
  // Without the marker the next call does the import again instead of reporting it as skipped.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_migrations WHERE name = 'legacy_chat_import_v1';"), (Rows{{"0"}}));
  EXPECT_FALSE(logger_->contains("Legacy chat migration"));

  // Before the next run the user goes on in the imported thread; the re-run must not erase that.
  const agent::AgentThreadID imported{"AAAAAAAA-0000-4000-8000-00000000000A"};
  // Becomes event 7 of the thread. It is flushed before the import runs again, so the re-run meets
  // a thread longer than the one it made.
  store->append(AgentEvent::make(AgentEvent::UserMessage{"Now a longer cut"}), imported);
  store->flushNow();

  RawConnection(file_).exec("DROP TRIGGER refuse;");
  // The report counts what the run went through, not the rows it added: the plan is counted again
  // although its events were already there.
  EXPECT_EQ(store->migrateLegacyChat(), (LegacyChatMigrationReport{false, 3, 6, 1}));
  // Seven rows from seq 1 to 7 mean no gap and no repeat. The failed search starts at 1, so the
  // refused attempt used up no numbers.
  EXPECT_EQ(rows("SELECT thread_id, COUNT(*), MIN(seq), MAX(seq) FROM agent_events GROUP BY thread_id ORDER BY thread_id;"),
            (Rows{{"AAAAAAAA-0000-4000-8000-00000000000A", "7", "1", "7"}, {kFailedID, "6", "1", "6"}}));
  EXPECT_EQ(rows("SELECT last_event_seq FROM agent_threads ORDER BY thread_id;"), (Rows{{"7"}, {"6"}, {"0"}}));
  const auto events = store->loadEvents(imported);
  EXPECT_EQ(events[0].payload, AgentEvent::Payload(AgentEvent::UserMessage{"Cut me a surf teaser"}));
  EXPECT_EQ(events.back().payload, AgentEvent::Payload(AgentEvent::UserMessage{"Now a longer cut"}));
}

// Conversations written to the old tables after the one-time import: the named ones become
// threads at once, each once, and the others are left alone.
TEST_F(LegacyChatMigrationTest, NamedConversationsAreImportedAfterTheOneTimeImportRan) {
  {
    CatalogStore store(file_);
    // Sets the marker without importing, so the file looks as if the one-time import had run
    // before these conversations were written.
    store.markAgentMigration(std::string(kLegacyChatMigrationName));
    // Works on the store it is given, whatever the marker says. Both messages counted are the
    // plan's, as the empty conversation adds none.
    const auto report = AgentEventStore::importLegacyConversations(store, {uuid(kPlanID), uuid(kEmptyID)});
    EXPECT_EQ(report.migratedConversations, 2);
    EXPECT_EQ(report.migratedMessages, 2);
    // Again: nothing is written twice.
    AgentEventStore::importLegacyConversations(store, {uuid(kPlanID)});
  }
  // Still 6 after the repeated call, and no row for the failed search, which was not named.
  EXPECT_EQ(rows("SELECT thread_id, last_event_seq FROM agent_threads ORDER BY thread_id;"),
            (Rows{{"AAAAAAAA-0000-4000-8000-00000000000A", "6"}, {kEmptyID, "0"}}));
  EXPECT_EQ(open()->migrateLegacyChat().skipped, true);
}

}  // namespace
}  // namespace vantorel::catalogkit
