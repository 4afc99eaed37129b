// The catalog and memory-block adapters' requests and answers against a scripted peer, and the
// missing-table test.
#include <gtest/gtest.h>

#include "adapter_fixture.h"
#include "app/backend/supabase_catalog_sync_backend.h"
#include "app/backend/supabase_memory_block_sync_backend.h"
#include "platform/foundation/json.h"
#include "platform/net/http_session.h"

namespace vantorel::app::testing {
namespace {

using namespace sync_core;
using nlohmann::json;

// The column list is compared as part of the exact URL, so its order counts as well as its names.
// server_changed_at_ms is read by pulls but is absent from the bodies the pushes send.
const std::string kCatalogCols = "id,user_id,updated_at_ms,schema_version,key_version,deleted,nonce,ciphertext,server_changed_at_ms";
const std::string kMemoryCols = "label,user_id,updated_at_ms,schema_version,key_version,deleted,nonce,ciphertext,server_changed_at_ms";
// PostgREST reads the first half as an upsert: a row that collides on the on_conflict columns is
// updated instead of refused.
const std::string kMerge = "resolution=merge-duplicates,return=representation";

// Expected queries use this only on the parts the backend percent-encodes. A lone order column
// stays literal in the plain case, while lists holding commas go through here.
std::string enc(const std::string& s) { return net::urlEncode(s, false); }

// EXPECT_EQ notes a wrong count but lets the test run on, so the empty case must be handled here:
// back() on an empty vector is undefined behaviour. A default SeenRequest then fails the caller's
// own checks with the case name.
SeenRequest only(const LoopbackServer& server) {
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? SeenRequest{} : seen(requests.back());
}

TEST(SupabaseCatalogSyncBackend, PullShapes) {
  struct Case {
    const char* name;
    std::function<void(SupabaseCatalogSyncBackend&)> call;
    std::string query;
  };
  const std::string base = sel(kCatalogCols) + "&user_id=eq.u1";
  // With no id the cursor compares with gte, so rows at 1700 come again. With an id it is a pair:
  // for (-5, 0a1b-2c) the next rows have a later stamp, or stamp -5 and a greater id. The order by
  // stamp and then id must match that pair, or pages would skip or repeat rows. An id with
  // reserved characters is put in quotes, with its own quote and backslash escaped, because a bare
  // comma or parenthesis would end the filter early.
  const std::vector<Case> cases = {
      {"plain", [](auto& b) { b.pullSince(1700, 50); },
       base + "&server_changed_at_ms=gt.1700&order=server_changed_at_ms.asc&limit=50"},
      {"keyset without id", [](auto& b) { b.pull(1700, std::nullopt, 200); },
       base + "&server_changed_at_ms=gte.1700&order=" + enc("server_changed_at_ms.asc,id.asc") + "&limit=200"},
      {"keyset with a plain id", [](auto& b) { b.pull(-5, "0a1b-2c", 200); },
       base + "&or=" + enc("(server_changed_at_ms.gt.-5,and(server_changed_at_ms.eq.-5,id.gt.0a1b-2c))") + "&order=" +
           enc("server_changed_at_ms.asc,id.asc") + "&limit=200"},
      {"keyset with a reserved id", [](auto& b) { b.pull(9, "a,b)&c\"d\\", 1); },
       base + "&or=" + enc("(server_changed_at_ms.gt.9,and(server_changed_at_ms.eq.9,id.gt.\"a,b)&c\\\"d\\\\\"))") +
           "&order=" + enc("server_changed_at_ms.asc,id.asc") + "&limit=1"},
  };
  for (const auto& c : cases) {
    // A fresh server per case lets only() insist on exactly one request.
    LoopbackServer server;
    // The answer has to be queued before the call, because the pull returns only after it has read
    // a reply.
    server.enqueue(jsonAnswer(200, "[]"));
    SupabaseCatalogSyncBackend backend(restClientFor(server), "u1");
    c.call(backend);
    const auto r = only(server);
    EXPECT_EQ(r.method, "GET") << c.name;
    EXPECT_EQ(r.target, "/rest/v1/catalog_records?" + c.query) << c.name;
  }
}

TEST(SupabaseCatalogSyncBackend, PushAndEscrowShapes) {
  LoopbackServer server;
  std::vector<std::string> lines;
  SupabaseCatalogSyncBackend backend(restClientFor(server), "u1", [&](const std::string& l) { lines.push_back(l); });
  backend.push({});
  EXPECT_TRUE(server.requests().empty());  // an empty push sends nothing

  server.enqueue(jsonAnswer(200, "[]"));
  // The fields run id, user, updated_at_ms, schema version, key version, deleted, nonce,
  // ciphertext; the server's stamp is left at its default. In base64 {1,2,3} is AQID, {4,5} is
  // BAU= and {9} is CQ==, and an empty nonce becomes an empty string, not null.
  backend.push({{"r1", "u1", 5, 2, 1, false, {1, 2, 3}, {4, 5}}, {"r2", "u1", 6, 2, 1, true, {}, {9}}});
  auto r = seen(server.requests().back());
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/rest/v1/catalog_records?on_conflict=" + enc("user_id,id"));
  EXPECT_EQ(r.prefer, kMerge);
  // Both sides are parsed JSON, so key order does not matter, but an extra key such as
  // server_changed_at_ms would fail the comparison.
  EXPECT_EQ(r.body, json::parse(R"([
    {"id":"r1","user_id":"u1","updated_at_ms":5,"schema_version":2,"key_version":1,"deleted":false,"nonce":"AQID","ciphertext":"BAU="},
    {"id":"r2","user_id":"u1","updated_at_ms":6,"schema_version":2,"key_version":1,"deleted":true,"nonce":"","ciphertext":"CQ=="}])"));

  const CryptoBox::EscrowBlob blob{{1, 2}, {3}, 600000, "pbkdf2-hmac-sha256"};
  // The blob's bytes {1,2} and {3} appear as AQI= and Aw==, and the KDF name and iteration count
  // are nested under kdf_params. The key version comes from the call's second argument, as the
  // blob has none.
  const json escrow = json::parse(R"({"user_id":"u1","wrapped_key":"AQI=","salt":"Aw==",
      "kdf_params":{"kdf":"pbkdf2-hmac-sha256","iterations":600000},"key_version":3})");
  server.enqueue(jsonAnswer(200, "[]"));
  // The upload conflicts on user_id alone, so a user has one escrow row and a second upload
  // replaces it.
  backend.uploadEscrow(blob, 3);
  r = seen(server.requests().back());
  EXPECT_EQ(r.target, "/rest/v1/catalog_key_escrow?on_conflict=user_id");
  EXPECT_EQ(r.prefer, kMerge);
  EXPECT_EQ(r.body, escrow);

  server.enqueue(jsonAnswer(201, ""));
  // A claim is a plain insert without on_conflict, so it cannot overwrite a row that is already
  // there. The 201 comes with an empty body, which must still count as success.
  EXPECT_TRUE(backend.claimEscrow(blob, 3));
  r = seen(server.requests().back());
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/rest/v1/catalog_key_escrow");
  EXPECT_EQ(r.body, escrow);

  // 23505 is PostgreSQL's unique violation: another claim came first. That is an expected outcome
  // and is answered with false.
  server.enqueue(jsonAnswer(409, R"({"code":"23505","message":"duplicate key value"})"));
  EXPECT_FALSE(backend.claimEscrow(blob, 3));
  // Other refusals must throw. If this 403 gave false too, a caller would take a permission
  // failure for an escrow that already exists.
  server.enqueue(jsonAnswer(403, R"({"code":"42501","message":"row-level security"})"));
  EXPECT_THROW(backend.claimEscrow(blob, 3), backend::RestError);

  // The fetch reads three columns and ignores the stored key version; bad base64 is empty bytes.
  server.enqueue(jsonAnswer(200, R"([{"wrapped_key":"AQI=","salt":"not base64!","kdf_params":{"kdf":"k","iterations":7},"key_version":9}])"));
  EXPECT_EQ(backend.fetchEscrow(), (CryptoBox::EscrowBlob{{1, 2}, {}, 7, "k"}));
  r = seen(server.requests().back());
  EXPECT_EQ(r.target, "/rest/v1/catalog_key_escrow?" + sel("wrapped_key,salt,kdf_params") + "&user_id=eq.u1&limit=1");
  server.enqueue(jsonAnswer(200, "[]"));
  // No row is nullopt, which keeps it distinct from a row whose fields decode to empty bytes.
  EXPECT_EQ(backend.fetchEscrow(), std::nullopt);
  // The malformed salt above was not logged either; the log line for bad base64 belongs to pulled
  // records.
  EXPECT_TRUE(lines.empty());
}

TEST(SupabaseCatalogSyncBackend, PulledRows) {
  LoopbackServer server;
  std::vector<std::string> lines;
  SupabaseCatalogSyncBackend backend(restClientFor(server), "u1", [&](const std::string& l) { lines.push_back(l); });
  server.enqueue(jsonAnswer(200, R"([
    {"id":"r1","user_id":"u1","updated_at_ms":5,"schema_version":2,"key_version":1,"deleted":false,"nonce":"AQID","ciphertext":"BAU=","server_changed_at_ms":70},
    {"id":"r2","user_id":"u1","updated_at_ms":6,"schema_version":2,"key_version":1,"deleted":false,"nonce":"%%","ciphertext":"BAU=","server_changed_at_ms":71}])"));
  // The nonce of r2 is not base64. The row is still returned, with an empty nonce and its
  // ciphertext decoded, so one damaged record does not hold back the others or hide its stamp of
  // 71.
  const auto envelopes = backend.pull(0, std::nullopt, 10);
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_EQ(envelopes[0], (CatalogEnvelope{"r1", "u1", 5, 2, 1, false, {1, 2, 3}, {4, 5}, 70}));
  EXPECT_EQ(envelopes[1], (CatalogEnvelope{"r2", "u1", 6, 2, 1, false, {}, {4, 5}, 71}));
  // Comparing the whole vector also proves that the good row r1 logged nothing.
  EXPECT_EQ(lines, std::vector<std::string>{"[CatalogSyncBackend] pull: malformed base64 for record r2 \u2014 will fail to decrypt"});

  // One row lacking a key, or of another type, fails the whole pull.
  for (const char* body :
       {R"([{"id":"r1","user_id":"u1","updated_at_ms":5,"schema_version":2,"key_version":1,"deleted":false,"nonce":"","ciphertext":"","server_changed_at_ms":1},
            {"id":"r2","user_id":"u1","updated_at_ms":5,"schema_version":2,"key_version":1,"nonce":"","ciphertext":"","server_changed_at_ms":1}])",
        R"([{"id":"r1","user_id":"u1","updated_at_ms":5,"schema_version":2,"key_version":1,"deleted":false,"nonce":"","ciphertext":""}])",
        R"([{"id":"r1","user_id":"u1","updated_at_ms":"5","schema_version":2,"key_version":1,"deleted":false,"nonce":"","ciphertext":""}])",
        R"({"id":"r1"})"}) {
    // In the first body r1 is complete and only r2 lacks deleted, yet the throw leaves the caller
    // with no rows at all. The last body is an object where an array is expected.
    server.enqueue(jsonAnswer(200, body));
    EXPECT_THROW(backend.pull(0, std::nullopt, 10), vantorel::json::JsonError) << body;
  }
}

// The label takes the place of the id as the second half of the cursor. Unlike a plain catalog id,
// it is quoted even when it holds no reserved character, as "profile" shows.
TEST(SupabaseMemoryBlockSyncBackend, Shapes) {
  struct Case {
    const char* name;
    std::optional<std::string> label;
    std::string cursor;
  };
  const std::vector<Case> cases = {
      // No label: rows at the cursor's millisecond come again.
      {"no label", std::nullopt, "server_changed_at_ms=gte.42"},
      {"plain label", "profile", "or=" + enc("(server_changed_at_ms.gt.42,and(server_changed_at_ms.eq.42,label.gt.\"profile\"))")},
      {"model-written label", "a,b)&c\"d\\",
       "or=" + enc("(server_changed_at_ms.gt.42,and(server_changed_at_ms.eq.42,label.gt.\"a,b)&c\\\"d\\\\\"))")},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.enqueue(jsonAnswer(200, "[]"));
    SupabaseMemoryBlockSyncBackend backend(restClientFor(server), "u1");
    backend.pull(42, c.label, 100);
    EXPECT_EQ(only(server).target, "/rest/v1/memory_blocks?" + sel(kMemoryCols) + "&user_id=eq.u1&" + c.cursor +
                                       "&order=" + enc("server_changed_at_ms.asc,label.asc") + "&limit=100")
        << c.name;
  }

  // This server is shared by the empty push and the real one, so only() further down confirms
  // again that the empty push sent nothing.
  LoopbackServer server;
  SupabaseMemoryBlockSyncBackend backend(restClientFor(server), "u1");
  backend.push({});
  EXPECT_TRUE(server.requests().empty());
  server.enqueue(jsonAnswer(200, "[]"));
  backend.push({{"notes", "u1", 7, 1, 2, true, {1}, {2, 3}}});
  const auto r = only(server);
  EXPECT_EQ(r.target, "/rest/v1/memory_blocks?on_conflict=" + enc("user_id,label"));
  EXPECT_EQ(r.prefer, kMerge);
  EXPECT_EQ(r.body, json::parse(R"([{"label":"notes","user_id":"u1","updated_at_ms":7,"schema_version":1,
      "key_version":2,"deleted":true,"nonce":"AQ==","ciphertext":"AgM="}])"));

  server.enqueue(jsonAnswer(200, R"([{"label":"x","user_id":"u1","updated_at_ms":7,"schema_version":1,
      "key_version":2,"deleted":false,"nonce":"??","ciphertext":"AgM=","server_changed_at_ms":8}])"));
  EXPECT_EQ(backend.pull(0, std::nullopt, 1),
            (std::vector<MemoryBlockEnvelope>{{"x", "u1", 7, 1, 2, false, {}, {2, 3}, 8}}));
}

// A server whose tables predate the server's order: the pull stops with a sentence, not a
// database error, and other refusals pass unchanged.
TEST(SupabaseSyncBackends, AServerWithoutTheServersOrderStopsThePullWithASentence) {
  // 42703 is PostgreSQL's undefined column. The raw string is split around the table name so that
  // each backend is told about its own table.
  const auto missing = [](const std::string& table) {
    return jsonAnswer(400, R"({"code":"42703","message":"column )" + table +
                               R"(.server_changed_at_ms does not exist","details":null,"hint":null})");
  };
  LoopbackServer server;
  // Answers are served in the order queued, so these four must line up with the four pulls at the
  // end of the test. The last one has the same code but names another column, which shows that the
  // code alone does not select the sentence.
  server.enqueue(missing("catalog_records"));
  server.enqueue(missing("catalog_records"));
  server.enqueue(missing("memory_blocks"));
  server.enqueue(jsonAnswer(400, R"({"code":"42703","message":"column catalog_records.other does not exist"})"));
  SupabaseCatalogSyncBackend catalog(restClientFor(server), "u1", [](const std::string&) {});
  SupabaseMemoryBlockSyncBackend memory(restClientFor(server), "u1");
  // RestError is caught first because the std::exception handler would take it as well. The prefix
  // marks a database error that passed through, so a result equal to the bare sentence means
  // another exception type was thrown.
  const auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const backend::RestError& e) {
      return "RestError " + e.message();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  // Both backends stop with this one constant, which is declared on the catalog backend.
  const std::string sentence = SupabaseCatalogSyncBackend::kServerTooOldMessage;
  EXPECT_EQ(message([&] { catalog.pull(0, std::nullopt, 10); }), sentence);
  EXPECT_EQ(message([&] { catalog.pullSince(0, 10); }), sentence);
  EXPECT_EQ(message([&] { memory.pull(0, std::nullopt, 10); }), sentence);
  EXPECT_EQ(message([&] { catalog.pull(0, "r1", 10); }), "RestError column catalog_records.other does not exist");
}

TEST(SupabaseMemoryBlockSyncBackend, MissingTableErrors) {
  struct Case {
    // An exception_ptr keeps the real type of each error, so one table can hold RestError,
    // runtime_error and NetError side by side.
    std::exception_ptr error;
    bool missing;
  };
  const auto rest = [](long status, std::optional<std::string> code, std::string message) {
    return std::make_exception_ptr(backend::RestError(status, std::move(code), std::move(message), std::nullopt, std::nullopt));
  };
  // Either the code or the message can identify a missing table, in upper or lower case. A plain
  // runtime_error naming catalog_records is not this backend's table, and the 403 shows that
  // naming memory_blocks is not enough when the failure is about permission.
  const std::vector<Case> cases = {
      {rest(404, "42P01", "relation \"public.memory_blocks\" does not exist"), true},
      {rest(404, "42p01", "undefined"), true},
      {rest(404, "PGRST205", "Could not find the table 'public.memory_blocks' in the schema cache"), true},
      {rest(404, "pgrst205", "m"), true},
      {rest(404, std::nullopt, "COULD NOT FIND THE TABLE public.x"), true},
      {std::make_exception_ptr(std::runtime_error("relation memory_blocks does not exist")), true},
      {std::make_exception_ptr(std::runtime_error("relation catalog_records does not exist")), false},
      {rest(403, "42501", "permission denied for table memory_blocks"), false},
      {rest(500, "40001", "could not serialize access"), false},
      {std::make_exception_ptr(net::NetError(net::NetError::Code::network, "connection refused")), false},
  };
  for (const auto& c : cases) {
    try {
      // Rethrowing and catching by reference avoids slicing, so the function under test can still
      // find a RestError behind the base class.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(SupabaseMemoryBlockSyncBackend::isMissingTableError(e), c.missing) << e.what();
    }
  }
}

}  // namespace
}  // namespace vantorel::app::testing
