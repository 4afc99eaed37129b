#include "platform/backend/realtime_client.h"

#include <gtest/gtest.h>

namespace vantorel::backend {
namespace {

using nlohmann::json;

// Message shapes as the hosted backend's own client library documents them in its tests.
TEST(RealtimeClient, ReadsPublishedChangePayloads) {
  struct Case {
    const char* name;
    const char* message;
    std::string event, schema, table;
    json record, oldRecord;
    std::vector<std::string> ids;
  } cases[] = {
      {"a change as the server sends it",
       R"({"topic":"realtime:test","event":"postgres_changes","ref":null,"payload":{"ids":["abc123"],
           "data":{"type":"INSERT","table":"test","record":{"id":1},"schema":"public",
           "columns":[{"name":"id","type":"int4"}],"commit_timestamp":"2000-01-01T00:01:01Z","errors":[]}}})",
       "INSERT", "public", "test", {{"id", 1}}, json::object(), {"abc123"}},
      {"numeric ids and an old record",
       R"({"topic":"realtime:job-1","event":"postgres_changes","payload":{"ids":[38606455, 7],
           "data":{"type":"UPDATE","schema":"public","table":"processing_tasks","record":{"status":"completed"},
           "old_record":{"id":"t"}}}})",
       "UPDATE", "public", "processing_tasks", {{"status", "completed"}}, {{"id", "t"}}, {"38606455", "7"}},
      {"the client-side names", R"({"topic":"t","event":"postgres_changes","payload":{"data":{"eventType":"DELETE",
           "schema":"public","table":"x","new":{},"old":{"id":2}}}})",
       "DELETE", "public", "x", json::object(), {{"id", 2}}, {}},
      {"mistyped fields stay empty", R"({"topic":"t","event":"postgres_changes","payload":{"ids":[true, null, 1.5],
           "data":{"type":5,"schema":["public"],"table":null,"record":"row"}}})",
       "", "", "", json::object(), json::object(), {}},
  };
  for (const auto& c : cases) {
    const auto message = RealtimeClient::decodeMessage(c.message);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->event, "postgres_changes") << c.name;
    EXPECT_EQ(message->ref, "") << c.name;
    std::vector<std::string> ids;
    const PostgresChange change = RealtimeClient::decodeChange(message->payload, ids);
    EXPECT_EQ(change.kind, PostgresChange::Kind::change) << c.name;
    EXPECT_EQ(change.event, c.event) << c.name;
    EXPECT_EQ(change.schema, c.schema) << c.name;
    EXPECT_EQ(change.table, c.table) << c.name;
    EXPECT_EQ(change.record, c.record) << c.name;
    EXPECT_EQ(change.oldRecord, c.oldRecord) << c.name;
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(RealtimeClient, MessagesThatAreNoObjectsAreDropped) {
  for (const char* text : {"", "[]", "\"phx_reply\"", "{\"topic\":", "null"}) {
    EXPECT_FALSE(RealtimeClient::decodeMessage(text)) << text;
  }
  const auto reply = RealtimeClient::decodeMessage(
      R"({"topic":"realtime:job-1","event":"phx_reply","ref":"3","payload":"not an object"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ref, "3");
  EXPECT_TRUE(reply->payload.is_object());
}

TEST(RealtimeClient, CredentialsGoOnlyOverTlsOrToThisMachine) {
  struct Case {
    const char* projectUrl;
    bool accepted;
  } cases[] = {
      {"https://abc.example.co", true},    {"http://127.0.0.1:54321", true}, {"http://localhost:8000", true},
      {"http://abc.example.co", false},    {"ftp://abc.example.co", false},  {"abc.example.co", false},
      {"https://user@abc.example.co", false},
  };
  for (const auto& c : cases) {
    if (c.accepted) {
      EXPECT_NO_THROW(RealtimeClient(c.projectUrl, "key", {})) << c.projectUrl;
    } else {
      EXPECT_THROW(RealtimeClient(c.projectUrl, "key", {}), std::invalid_argument) << c.projectUrl;
    }
  }
}

TEST(RealtimeClient, AJoinWithNoServerFailsWithARealtimeError) {
  RealtimeClient::Options options;
  options.endpoint = "ws://127.0.0.1:9/realtime/v1/websocket";  // the discard port: nothing listens
  options.joinTimeout = std::chrono::milliseconds(3000);
  RealtimeClient client("http://127.0.0.1:9", "key", [] { return std::optional<std::string>("t"); }, options);
  auto channel = client.channel("job-1");
  auto feed = channel->postgresChanges({"UPDATE", "public", "processing_tasks", "job_id=eq.1"});
  EXPECT_THROW(channel->subscribe(), RealtimeError);
  channel->unsubscribe();
  EXPECT_EQ(feed->pull(), std::nullopt) << "leaving closes the feed";
}

}  // namespace
}  // namespace vantorel::backend
