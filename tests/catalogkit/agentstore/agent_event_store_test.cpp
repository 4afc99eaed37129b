#include "catalogkit/agentstore/agent_event_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "catalogkit/store/store_test_support.h"

namespace vantorel::catalogkit {
namespace {

using agent::AgentEvent;
using agent::AgentThreadID;
using testing::CapturingLogger;
using testing::RawConnection;
using testing::TempFolder;
using Rows = std::vector<std::vector<std::string>>;

AgentEvent text(const Uuid& id, std::string t) {
  return AgentEvent(AgentEvent::AssistantText{std::move(t)}, id, dates::fromReferenceSeconds(800000000.25));
}
AgentEvent user(std::string t) { return AgentEvent::make(AgentEvent::UserMessage{std::move(t)}); }

class AgentEventStoreTest : public ::testing::Test {
 protected:
  AgentEventStoreTest() : file_(tmp_.file("catalog.sqlite3")) { CatalogStore create(file_); }
  std::unique_ptr<AgentEventStore> open(double interval = 60, std::int64_t mark = 32) {
    return std::make_unique<AgentEventStore>(file_, interval, mark, logger_);
  }
  // Reads beside the store's own writes wait for its lock like any other connection.
  Rows rows(const std::string& sql) const {
    RawConnection c(file_);
    sqlite3_busy_timeout(c.get(), CatalogStore::kBusyTimeoutMs);
    return c.rows(sql);
  }
  Rows eventRows(const std::string& thread = "T") const {
    return rows("SELECT seq, payload_json FROM agent_events WHERE thread_id = '" + thread + "' ORDER BY seq;");
  }
  TempFolder tmp_;
  std::filesystem::path file_;
  std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
  const AgentThreadID thread_{"T"};
};

TEST_F(AgentEventStoreTest, PartialsBecomeOneRowOverwrittenInPlace) {
  auto store = open();
  const Uuid id = Uuid::random();
  for (int i = 1; i <= 10; ++i) store->appendPartial(text(id, "v" + std::to_string(i)), thread_);
  EXPECT_TRUE(eventRows().empty()) << "buffered until a flush";
  store->flushNow();
  ASSERT_EQ(eventRows().size(), 1u);
  EXPECT_EQ(eventRows()[0][1], text(id, "v10").toJsonText());

  // Rows 2..4, then the partial at seq 5 and its final: one row at seq 5.
  for (int i = 0; i < 3; ++i) store->append(user("u" + std::to_string(i)), thread_);
  const Uuid growing = Uuid::random();
  store->appendPartial(text(growing, "par"), thread_);
  store->flushNow();
  ASSERT_EQ(eventRows().back()[0], "5");
  store->append(text(growing, "partial then final"), thread_);
  const Rows after = eventRows();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[4][0], "5");
  EXPECT_EQ(after[4][1], text(growing, "partial then final").toJsonText());
  EXPECT_EQ(rows("SELECT created_at_ms FROM agent_events WHERE seq = 5;")[0][0],
            std::to_string(static_cast<std::int64_t>(std::trunc((800000000.25 + 978307200) * 1000))));
  // Forgotten once final: a later partial of that id is a new row.
  store->appendPartial(text(growing, "again"), thread_);
  store->flushNow();
  EXPECT_EQ(eventRows().size(), 6u);
}

TEST_F(AgentEventStoreTest, AFinalEventWritesTheOtherBufferedEventsFirst) {
  auto store = open();
  const Uuid a = Uuid::random(), b = Uuid::random();
  store->appendPartial(text(a, "a1"), thread_);
  store->appendPartial(text(b, "b1"), thread_);
  store->append(text(a, "a final"), thread_);
  const Rows r = eventRows();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0][1], text(b, "b1").toJsonText());
  EXPECT_EQ(r[1][1], text(a, "a final").toJsonText());

  // A partial written under another thread: its final is a new row, the old row stays.
  const Uuid c = Uuid::random();
  store->appendPartial(text(c, "c1"), AgentThreadID{"U"});
  store->flushNow();
  store->append(text(c, "c final"), thread_);
  EXPECT_EQ(eventRows("U").size(), 1u);
  EXPECT_EQ(eventRows().back()[1], text(c, "c final").toJsonText());
}

TEST_F(AgentEventStoreTest, ClampsAndTheTick) {
  EXPECT_EQ(open(0, 0)->flushIntervalSeconds(), 0.001);
  EXPECT_EQ(open(std::nan(""), -4)->highWaterMark(), 1);
  EXPECT_EQ(open(0.25, 32)->flushIntervalSeconds(), 0.25);

  // Mark 1: every partial is written at once and no tick is scheduled.
  auto eager = open(60, 1);
  eager->appendPartial(text(Uuid::random(), "now"), thread_);
  EXPECT_EQ(eventRows().size(), 1u);
  EXPECT_FALSE(eager->tickScheduled());

  // A tick writes the buffer with no further call.
  auto ticking = open(0.01, 32);
  ticking->appendPartial(text(Uuid::random(), "soon"), thread_);
  EXPECT_TRUE(ticking->tickScheduled() || eventRows().size() == 2u);
  for (int i = 0; i < 2000 && eventRows().size() < 2u; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(eventRows().size(), 2u);
  EXPECT_FALSE(ticking->tickScheduled());
}

TEST_F(AgentEventStoreTest, DestroyingTheStoreWritesItsBuffer) {
  const Uuid id = Uuid::random();
  {
    auto store = open(60, 32);
    store->appendPartial(text(id, "streamed answer"), thread_);
  }
  ASSERT_EQ(eventRows().size(), 1u);
  EXPECT_EQ(eventRows()[0][1], text(id, "streamed answer").toJsonText());
}

TEST_F(AgentEventStoreTest, AutoTitle) {
  const struct {
    const char* text;
    const char* title;
  } rows[] = {
      {"\nPlan my reel", ""},
      {"  Plan my reel  \nmore lines", "Plan my reel"},
      {"one\rtwo", "one"},
      {"one\xE2\x80\xA8two", "one"},
      {"one\xC2\x85two", "one"},
      {"one\vtwo", "one"},
      {"one\ftwo", "one"},
      {"one\xE2\x80\xA9two", "one"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(AgentEventStore::autoTitle(r.text), r.title);
  }
  EXPECT_EQ(AgentEventStore::autoTitle(std::string(200, 'x')), std::string(80, 'x'));
  EXPECT_EQ(AgentEventStore::autoTitle(std::string(85, 'x') + "e\xCC\x81").size(), 80u);

  auto store = open();
  store->append(user("\nlater"), thread_);
  EXPECT_EQ(store->listThreads()[0].title, "");
  store->append(user("  Plan my reel  \nwith drone shots"), thread_);
  store->append(user("Second message"), thread_);
  EXPECT_EQ(store->listThreads()[0].title, "Plan my reel");
  store->setTitle("Renamed", thread_);
  EXPECT_EQ(store->listThreads()[0].title, "Renamed");
}

TEST_F(AgentEventStoreTest, UndecodableRowsAreSkippedAndDeleteDropsOnlyItsBuffer) {
  auto store = open();
  const AgentEvent first = user("first");
  store->append(first, thread_);
  RawConnection(file_).exec(
      "INSERT INTO agent_events (thread_id, seq, schema_version, payload_json, created_at_ms) VALUES ('T', 2, 1, '{}', 0);"
      "UPDATE agent_threads SET last_event_seq = 2 WHERE thread_id = 'T';");
  const AgentEvent third = user("third");
  store->append(third, thread_);
  const auto loaded = store->loadEvents(thread_);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].toJsonText(), first.toJsonText());
  EXPECT_EQ(loaded[1].toJsonText(), third.toJsonText());
  EXPECT_TRUE(logger_->contains("[AgentEventStore] Undecodable event seq 2 (v1) \xE2\x80\x94 skipped"));

  const Uuid mine = Uuid::random(), other = Uuid::random(), other2 = Uuid::random();
  store->appendPartial(text(other, "o1"), AgentThreadID{"U"});
  store->appendPartial(text(mine, "m"), thread_);
  store->appendPartial(text(other2, "o2"), AgentThreadID{"U"});
  store->deleteThread(thread_);
  EXPECT_TRUE(eventRows().empty());
  store->flushNow();
  EXPECT_TRUE(eventRows().empty());
  const Rows u = eventRows("U");
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0][1], text(other, "o1").toJsonText());
  EXPECT_EQ(u[1][1], text(other2, "o2").toJsonText());
  // A buffered partial is part of what loadEvents answers.
  store->appendPartial(text(mine, "buffered"), thread_);
  EXPECT_EQ(store->loadEvents(thread_).size(), 1u);
}

TEST_F(AgentEventStoreTest, AFailedReadIsLoggedNotCut) {
  auto store = open();
  store->append(user("a"), thread_);
  RawConnection(file_).exec("DROP TABLE agent_events;");
  EXPECT_TRUE(store->loadEvents(thread_).empty());
  EXPECT_TRUE(logger_->contains("[AgentEventStore] loadEvents failed: "));
}

}  // namespace
}  // namespace vantorel::catalogkit
