// The saved legacy conversations: their strict JSON form, the rows they become, and the one-time
// import of the user-defaults document, which must never lose a conversation.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/director/chat_history_manager.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/agentstore/legacy_chat_migration.h"
#include "catalogkit/store/store_test_support.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::CatalogStore;

// Every store and manager below opens the database with these same options.
const catalogkit::CatalogStore::Options kOptions{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};
// This is second zero of the saved timestamps, which is why it is written as 0.0 in the JSON.
const TimePoint kEpoch2001 = *dates::parseIso8601("2001-01-01T00:00:00Z");

// For example, at(100) is 100 seconds after the start of 2001 in UTC, so a larger number means a
// newer conversation.
TimePoint at(double referenceSeconds) { return dates::fromReferenceSeconds(referenceSeconds); }

// The id must be valid UUID text, because the parsed result is dereferenced directly.
ChatConversation conversation(const std::string& id, const std::string& title, double when,
                              std::vector<ChatHistoryMessage> messages) {
  return ChatConversation{*Uuid::fromString(id), title, std::move(messages), at(when), "preview of " + title};
}

// Leaves assetIDs, sections and beatRefs unset, which differs from an empty list: the first import
// test relies on seeing that difference after a trip through the tables.
ChatHistoryMessage message(const std::string& id, ChatHistoryMessage::Role role, std::string text, double when) {
  return ChatHistoryMessage{*Uuid::fromString(id), role, std::move(text), at(when), std::nullopt, std::nullopt,
                            std::nullopt};
}

// The conversation ids contain digits only, so their text is the same in upper and lower case and
// can be compared directly with a stored thread id.
constexpr const char* kC1 = "11111111-1111-4111-8111-111111111111";
constexpr const char* kC2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kM1 = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kM2 = "AAAAAAAA-0000-4000-8000-000000000002";
constexpr const char* kM3 = "AAAAAAAA-0000-4000-8000-000000000003";

// The text is compared byte for byte, so key order, spacing and number form are all fixed: the end
// value 4 is written as 4.0. Unset optional fields, here beatRefs and the section's score, are
// left out and not written as null.
TEST(ChatHistoryRecords, WritesCompactFieldOrderedJsonWithUpperCaseIdsAndReferenceDates) {
  ChatHistoryMessage m = message("aaaaaaaa-0000-4000-8000-00000000000a", ChatHistoryMessage::Role::assistant, "Hi", 0);
  m.assetIDs = std::vector<Uuid>{*Uuid::fromString("bbbbbbbb-0000-4000-8000-00000000000b")};
  m.sections = std::vector<ChatHistorySectionRef>{
      {*Uuid::fromString("bbbbbbbb-0000-4000-8000-00000000000b"), 1.5, 4, "Wave", "A big one", std::nullopt}};
  const ChatConversation c{*Uuid::fromString("cccccccc-0000-4000-8000-00000000000c"), "Surf", {m}, kEpoch2001, "p"};
  const std::string text = encodeConversations({c});
  EXPECT_EQ(text,
            R"([{"id":"CCCCCCCC-0000-4000-8000-00000000000C","title":"Surf","messages":[{"id":"AAAAAAAA-0000-4000-8000-00000000000A",)"
            R"("role":"assistant","text":"Hi","timestamp":0.0,"assetIDs":["BBBBBBBB-0000-4000-8000-00000000000B"],)"
            R"("sections":[{"assetID":"BBBBBBBB-0000-4000-8000-00000000000B","start":1.5,"end":4.0,"title":"Wave",)"
            R"("description":"A big one"}]}],"timestamp":0.0,"preview":"p"}])");
  // Reading the text back gives an equal value although the ids went in as lower case, so the
  // letter case of an id carries no meaning.
  EXPECT_EQ(decodeConversations(text), std::vector<ChatConversation>{c});
  // Seconds since 2001-01-01 UTC, read from an integer too.
  const auto read = decodeConversations(
      R"([{"id":"cccccccc-0000-4000-8000-00000000000c","title":"","messages":[],"timestamp":86400,"preview":""}])");
  ASSERT_EQ(read.size(), 1u);
  // 86400 seconds are one day, which leads from 1 January to 2 January 2001.
  EXPECT_EQ(read[0].timestamp, *dates::parseIso8601("2001-01-02T00:00:00Z"));
  EXPECT_EQ(read[0].id.toString(), "CCCCCCCC-0000-4000-8000-00000000000C");
}

TEST(ChatHistoryRecords, DecodingIsStrictAboutRequiredKeysAndRolesButTakesNullForOptionalLists) {
  // Here assetIDs is null and sections is missing altogether; both must decode to an unset list,
  // while the beatRefs that are present must be kept.
  const std::string okMessage =
      R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","role":"user","text":"x","timestamp":1,"assetIDs":null,"beatRefs":[{"beat":"Hook","ref":"C0001","type":"clip"}]})";
  const auto ok = decodeConversations(R"([{"id":")" + std::string(kC1) +
                                      R"(","title":"t","messages":[)" + okMessage + R"(],"timestamp":1,"preview":""}])");
  ASSERT_EQ(ok.at(0).messages.size(), 1u);
  EXPECT_FALSE(ok[0].messages[0].assetIDs);
  EXPECT_FALSE(ok[0].messages[0].sections);
  ASSERT_TRUE(ok[0].messages[0].beatRefs);
  EXPECT_EQ(ok[0].messages[0].beatRefs->at(0).ref, "C0001");

  // A valid conversation placed ahead of a broken one shows that decoding throws instead of
  // returning the part it could read. A partial result could let an import finish and drop the
  // rest.
  const std::string good = R"({"id":")" + std::string(kC2) + R"(","title":"fine","messages":[],"timestamp":1,"preview":""})";
  // The role "system" is refused here, although the same role in a table row is accepted and
  // becomes assistant in the next test.
  const std::string rows[] = {
      // one bad conversation fails the whole document
      R"([)" + good + R"(,{"id":")" + std::string(kC1) +
          R"(","title":"t","messages":[{"id":"AAAAAAAA-0000-4000-8000-000000000001","role":"system","text":"x","timestamp":1}],"timestamp":1,"preview":""}])",
      R"([{"id":")" + std::string(kC1) + R"(","title":"t","messages":[],"timestamp":1}])",                 // no preview
      R"([{"id":")" + std::string(kC1) + R"(","title":null,"messages":[],"timestamp":1,"preview":""}])",  // null title
      R"([{"id":"not-a-uuid","title":"t","messages":[],"timestamp":1,"preview":""}])",
      R"([{"id":")" + std::string(kC1) + R"(","title":"t","messages":[],"timestamp":"2024-01-01","preview":""}])",
      R"({"conversations":[]})",
      "not json",
  };
  for (const std::string& row : rows) EXPECT_THROW(decodeConversations(row), json::JsonError) << row;
  // An empty array is a valid document with no conversations, unlike the object and the plain text
  // above.
  EXPECT_TRUE(decodeConversations("[]").empty());
}

// Reading a row never fails on the values tried here, in contrast to the strict document. Only the
// exact role "user" gives a user; "User", "system" and an empty role become assistant. A list
// column that cannot be decoded, such as "not json" or ["nope"], leaves its field unset and the
// message itself survives.
TEST(ChatHistoryRecords, MessageRowsBecomeMessagesByTheColumnRules) {
  const Uuid id = *Uuid::fromString(kM1);
  const Uuid conv = *Uuid::fromString(kC1);
  const std::string section = R"([{"assetID":"BBBBBBBB-0000-4000-8000-00000000000B","start":0,"end":2,"title":"a","description":"b","score":0.5}])";
  // An empty array is treated in two ways: "[]" gives a present, empty list for assets and
  // sections, but an unset one for beats.
  const struct {
    std::string role, assets, sections, beats;
    ChatHistoryMessage::Role expectedRole;
    bool hasAssets, hasSections, hasBeats;
  } rows[] = {
      {"user", "[]", "[]", "[]", ChatHistoryMessage::Role::user, true, true, false},
      {"system", "[]", "[]", "[]", ChatHistoryMessage::Role::assistant, true, true, false},
      {"", "not json", "{}", R"([{"beat":"Hook","ref":"C1","type":"clip"}])", ChatHistoryMessage::Role::assistant, false,
       false, true},
      {"User", R"(["BBBBBBBB-0000-4000-8000-00000000000B"])", section, R"([{"beat":1}])",
       ChatHistoryMessage::Role::assistant, true, true, false},
      {"assistant", R"(["nope"])", "null", "[]", ChatHistoryMessage::Role::assistant, false, false, false},
  };
  for (const auto& row : rows) {
    const ChatHistoryMessage m =
        makeHistoryMessage({id, conv, row.role, "text", row.assets, row.sections, row.beats, kEpoch2001});
    EXPECT_EQ(m.role, row.expectedRole) << row.role;
    EXPECT_EQ(m.assetIDs.has_value(), row.hasAssets) << row.assets;
    EXPECT_EQ(m.sections.has_value(), row.hasSections) << row.sections;
    EXPECT_EQ(m.beatRefs.has_value(), row.hasBeats) << row.beats;
    EXPECT_EQ(m.text, "text");
    EXPECT_EQ(m.timestamp, kEpoch2001);
  }
  const ChatHistoryMessage withSection =
      makeHistoryMessage({id, conv, "assistant", "", "[]", section, "[]", kEpoch2001});
  ASSERT_TRUE(withSection.sections);
  EXPECT_EQ(withSection.sections->at(0).score, 0.5);
  // The table above checks only that a list is present, so this also makes sure that "[]" yields
  // no entries.
  EXPECT_TRUE(withSection.assetIDs && withSection.assetIDs->empty());
}

// GoogleTest builds a new fixture for each test, so each one starts with its own settings file and
// database folder. Within a test, the managers share the same defaults and logger, which lets a
// second manager stand for the next start of the program. The defaults are declared after their
// folder and are therefore destroyed before it.
class ChatHistoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { defaults = std::make_unique<UserDefaults>(settingsDir.filePath("Vantorel.json")); }

  // Replaces whatever document was stored under the key before.
  void storeDocument(const std::string& bytes) {
    defaults->setValue(QString::fromUtf8(ChatHistoryManager::kLegacyKey.data()), QByteArray::fromStdString(bytes));
  }
  // The key doubles as the sign of unfinished work: it may go only after every conversation in the
  // document has been written.
  bool keyPresent() const { return defaults->contains(QString::fromUtf8(ChatHistoryManager::kLegacyKey.data())); }
  // The manager has no store until configure() is called with a database path.
  ChatHistoryManager manager() { return ChatHistoryManager(*defaults, kOptions, logger); }
  std::vector<std::string> titles(const ChatHistoryManager& m) const {
    std::vector<std::string> out;
    for (const auto& c : m.conversations()) out.push_back(c.title);
    return out;
  }
  fs::path db() const { return tmp.file("catalog.sqlite3"); }

  catalogkit::testing::TempFolder tmp;
  QTemporaryDir settingsDir;
  std::unique_ptr<UserDefaults> defaults;
  std::shared_ptr<catalogkit::testing::CapturingLogger> logger = std::make_shared<catalogkit::testing::CapturingLogger>();
};

// The document lists the older conversation first, so the change of order after configure() is
// visible. Loading alone only fills the list and must leave the key in place, because nothing has
// been written to the tables yet.
TEST_F(ChatHistoryManagerTest, TwoSavedConversationsAreImportedNewestFirstAndTheKeyGoes) {
  storeDocument(encodeConversations(
      {conversation(kC1, "Older", 100, {message(kM1, ChatHistoryMessage::Role::user, "Find waves", 90)}),
       conversation(kC2, "Newer", 200,
                    {message(kM2, ChatHistoryMessage::Role::user, "Cut a teaser", 150),
                     message(kM3, ChatHistoryMessage::Role::assistant, "Here it is", 160)})}));
  ChatHistoryManager m = manager();
  m.loadLegacyConversations();
  EXPECT_EQ(titles(m), (std::vector<std::string>{"Older", "Newer"}));  // document order before the import
  EXPECT_TRUE(keyPresent());
  m.configure(db());
  EXPECT_FALSE(keyPresent());
  EXPECT_EQ(titles(m), (std::vector<std::string>{"Newer", "Older"}));
  ASSERT_EQ(m.conversations()[0].messages.size(), 2u);
  EXPECT_EQ(m.conversations()[0].messages[1].text, "Here it is");
  EXPECT_EQ(m.conversations()[0].messages[1].role, ChatHistoryMessage::Role::assistant);
  EXPECT_EQ(m.conversations()[0].timestamp, at(200));
  // The messages were built with assetIDs unset, and now hold an empty list. That is what the "[]"
  // column rule gives, so the list comes from the stored rows.
  EXPECT_TRUE(m.conversations()[0].messages[0].assetIDs && m.conversations()[0].messages[0].assetIDs->empty());

  // The tables alone bring the list back in a new manager.
  ChatHistoryManager again = manager();
  // The key is already gone, so this manager has no document to fall back on.
  again.configure(db());
  EXPECT_EQ(titles(again), (std::vector<std::string>{"Newer", "Older"}));
}

// The second document fails on its "system" role. Keeping the key matters most there, since the
// text under it is the only copy of those conversations.
TEST_F(ChatHistoryManagerTest, AnEmptyOrUndecodableDocumentImportsNothingAndStays) {
  for (const std::string& document :
       {std::string("[]"),
        R"([{"id":")" + std::string(kC1) +
            R"(","title":"t","messages":[{"id":")" + kM1 + R"(","role":"system","text":"x","timestamp":1}],"timestamp":1,"preview":""}])"}) {
    // Both documents use the same database, which works because the first one must leave no rows
    // behind.
    storeDocument(document);
    ChatHistoryManager m = manager();
    m.loadLegacyConversations();
    m.configure(db());
    EXPECT_TRUE(keyPresent()) << document;
    EXPECT_TRUE(m.conversations().empty()) << document;
    EXPECT_TRUE(CatalogStore(db(), logger, kOptions).chatConversations().empty()) << document;
  }
}

// Conversations are written one by one, each completely or not at all. One that fails must not
// undo those that succeeded, nor damage its own earlier rows.
TEST_F(ChatHistoryManagerTest, AWriteFailingHalfWayKeepsTheKeyAndTheOldRows) {
  {
    // The inner block ends this manager before the trigger is added through another store.
    ChatHistoryManager first = manager();
    first.configure(db());
    ASSERT_TRUE(first.persist(conversation(kC1, "Kept", 100, {message(kM1, ChatHistoryMessage::Role::user, "old", 90)})));
  }
  // The second message of the new form cannot be written.
  CatalogStore(db(), logger, kOptions)
      .database()
      ->exec("CREATE TRIGGER refuse BEFORE INSERT ON chat_messages WHEN NEW.content = 'boom' "
             "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  // "Fine" goes through. In "Replaced" the message "new" is accepted and "boom" is then refused,
  // so the failure comes after the old rows have begun to be replaced.
  storeDocument(encodeConversations(
      {conversation(kC2, "Fine", 300, {message(kM3, ChatHistoryMessage::Role::user, "fine", 290)}),
       conversation(kC1, "Replaced", 200,
                    {message(kM2, ChatHistoryMessage::Role::user, "new", 150),
                     message("AAAAAAAA-0000-4000-8000-000000000009", ChatHistoryMessage::Role::assistant, "boom", 160)})}));
  ChatHistoryManager m = manager();
  // The import reads the document itself: loadLegacyConversations() was not called on this
  // manager.
  m.configure(db());
  EXPECT_TRUE(keyPresent());
  EXPECT_TRUE(logger->contains("disk full"));
  CatalogStore store(db(), logger, kOptions);
  const auto rows = store.chatConversations();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].title, "Fine");
  EXPECT_EQ(rows[1].title, "Kept");
  // In SQLite, RAISE(ABORT) undoes only the failing statement. Getting "old" back, with no trace
  // of "new", therefore needs one transaction around the whole conversation.
  const auto kept = store.chatMessages(*Uuid::fromString(kC1));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].content, "old");

  // Once the write can succeed, the next configure imports the rest and the key goes.
  store.database()->exec("DROP TRIGGER refuse;");
  // The whole document is imported again, and "Fine", already stored by the first attempt, must
  // not appear twice. This is why repeating an import after a failure does no harm.
  m.configure(db());
  EXPECT_FALSE(keyPresent());
  EXPECT_EQ(titles(m), (std::vector<std::string>{"Fine", "Replaced"}));
}

TEST_F(ChatHistoryManagerTest, PersistStoresTheAnswerWithoutItsThinkingAndKeepsTheFirstCreationTime) {
  ChatHistoryManager m = manager();
  // Without a store, persist() reports false instead of throwing.
  EXPECT_FALSE(m.persist(conversation(kC1, "none", 1, {})));  // no store yet
  m.configure(db());
  // Thinking is removed only if its block is closed and an answer remains after it. The unclosed
  // block and the message that is nothing but thinking are stored unchanged, so no message ends up
  // blank.
  ASSERT_TRUE(m.persist(conversation(
      kC1, "First", 100,
      {message(kM1, ChatHistoryMessage::Role::assistant, "<|channel>thought\nA plan\n<channel|>The answer", 10),
       message(kM2, ChatHistoryMessage::Role::assistant, "<|channel>thought never closed", 20),
       message(kM3, ChatHistoryMessage::Role::assistant, "<think>only thinking</think>", 30)})));
  CatalogStore store(db(), logger, kOptions);
  const auto rows = store.chatMessages(*Uuid::fromString(kC1));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].content, "The answer");
  EXPECT_EQ(rows[1].content, "<|channel>thought never closed");
  EXPECT_EQ(rows[2].content, "<think>only thinking</think>");
  // Unset beatRefs are stored as "[]", which the column rules read back as unset.
  EXPECT_EQ(rows[0].beatRefsJSON, "[]");

  // Saving under a known id replaces the title and the messages: three rows become one. The
  // creation time stays at 100, while the update time moves to 500.
  ASSERT_TRUE(m.persist(conversation(kC1, "Second", 500, {message(kM3, ChatHistoryMessage::Role::user, "again", 40)})));
  const auto conversations = store.chatConversations();
  ASSERT_EQ(conversations.size(), 1u);
  EXPECT_EQ(conversations[0].title, "Second");
  EXPECT_EQ(conversations[0].createdAt, at(100));
  EXPECT_EQ(conversations[0].updatedAt, at(500));
  ASSERT_EQ(store.chatMessages(*Uuid::fromString(kC1)).size(), 1u);

  // Every entry with the id goes from the list.
  storeDocument(encodeConversations({conversation(kC1, "a", 1, {}), conversation(kC1, "b", 2, {})}));
  // This manager is never configured, so the deletion works on the loaded list alone. Loading
  // keeps both entries with the same id, and removing just the first match would leave "b" behind.
  ChatHistoryManager twice = manager();
  twice.loadLegacyConversations();
  ASSERT_EQ(twice.conversations().size(), 2u);
  twice.deleteConversation(*Uuid::fromString(kC1));
  EXPECT_TRUE(twice.conversations().empty());
}

// Normally the one-time thread import turns the chat tables into threads. Once it is marked as
// done it will not pick up conversations that arrive later, so configure() has to create their
// threads itself.
TEST_F(ChatHistoryManagerTest, AnImportAfterTheThreadImportRanBecomesThreadsAtOnce) {
  {
    CatalogStore store(db(), logger, kOptions);
    // Only the mark is set and no migration runs, so the thread found below can come only from
    // configure().
    store.markAgentMigration(std::string(catalogkit::kLegacyChatMigrationName));
  }
  storeDocument(encodeConversations(
      {conversation(kC1, "Late", 100, {message(kM1, ChatHistoryMessage::Role::user, "Find waves", 90)})}));
  ChatHistoryManager m = manager();
  m.configure(db());
  EXPECT_FALSE(keyPresent());
  CatalogStore store(db(), logger, kOptions);
  const auto threads = store.agentThreads();
  ASSERT_EQ(threads.size(), 1u);
  // The thread takes over the conversation's id, so the two stay linked.
  EXPECT_EQ(threads[0].threadId, kC1);
  EXPECT_EQ(threads[0].title, "Late");
  // A thread without events would show a title but no messages.
  EXPECT_FALSE(store.agentEvents(kC1).empty());
}

}  // namespace
}  // namespace vantorel::app
