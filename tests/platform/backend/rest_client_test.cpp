// The REST dialect on the wire: paths, filters percent-encoded whole, order, limit, conflict
// columns, return preferences and credentials; error answers read into their fields.
#include "platform/backend/rest_client.h"

#include <gtest/gtest.h>

#include "loopback_server.h"

namespace vantorel::backend {
namespace {

using net::testing::LoopbackServer;
using Method = net::HttpRequest::Method;

RestClient client(const std::string& url, std::optional<std::string> token = "tok-1") {
  return RestClient(url, "pk-anon", [token] { return token; });
}

TEST(RestQuotes, ReservedCharactersAreQuoted) {
  struct Case {
    std::string value;
    std::string whenReserved;
    std::string always;
  };
  const std::vector<Case> cases = {
      {"0b3f-11", "0b3f-11", "\"0b3f-11\""},
      {"a,b)&c\"d\\", "\"a,b)&c\\\"d\\\\\"", "\"a,b)&c\\\"d\\\\\""},
      {"v1.2:x", "\"v1.2:x\"", "\"v1.2:x\""},
      {"", "", "\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quotedWhenReserved(c.value), c.whenReserved) << c.value;
    EXPECT_EQ(quotedAlways(c.value), c.always) << c.value;
  }
}

TEST(RestQuery, RequestShapes) {
  const auto rest = client("http://127.0.0.1:1");
  struct Case {
    const char* name;
    RestRequest request;
    Method method;
    std::string target;
    std::optional<std::string> prefer;
  };
  const std::vector<Case> cases = {
      {"select",
       rest.from("memory_blocks").select("label,user_id").eq("user_id", "u1").gte("updated_at_ms", "5")
           .order("updated_at_ms").order("label").limit(100).request(),
       Method::get,
       "/rest/v1/memory_blocks?select=label%2Cuser_id&user_id=eq.u1&updated_at_ms=gte.5"
       "&order=updated_at_ms.asc%2Clabel.asc&limit=100",
       std::nullopt},
      {"value with & = and quotes stays one value",
       rest.from("t").eq("label", "a,b)&c\"d\\").gt("n", "-1").request(), Method::get,
       "/rest/v1/t?label=eq.a%2Cb%29%26c%22d%5C&n=gt.-1", std::nullopt},
      {"or filter encoded whole",
       rest.from("t").orFilter("x.gt.1,and(x.eq.1,id.gt.\"a&b=c\")").request(), Method::get,
       "/rest/v1/t?or=%28x.gt.1%2Cand%28x.eq.1%2Cid.gt.%22a%26b%3Dc%22%29%29", std::nullopt},
      {"insert", rest.from("t").insert({{"a", 1}}).request(), Method::post, "/rest/v1/t",
       "return=minimal"},
      {"upsert", rest.from("t").upsert(nlohmann::json::array({{{"a", 1}}}), "user_id,label").request(),
       Method::post, "/rest/v1/t?on_conflict=user_id%2Clabel",
       "resolution=merge-duplicates,return=representation"},
      {"update", rest.from("t").update({{"deleted", true}}).eq("id", "c1").request(), Method::patch,
       "/rest/v1/t?id=eq.c1", "return=representation"},
      {"delete returning",
       rest.from("t").remove().eq("id", "c1").returning("id,n").request(), Method::delete_,
       "/rest/v1/t?select=id%2Cn&id=eq.c1", "return=representation"},
      {"rpc", RestClient::rpcRequest("rotate_collection", {{"p", 1}}), Method::post,
       "/rest/v1/rpc/rotate_collection", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.request.method, c.method) << c.name;
    EXPECT_EQ(c.request.target(), c.target) << c.name;
    EXPECT_EQ(c.request.prefer, c.prefer) << c.name;
  }
}

TEST(RestClient, SendsCredentialsAndBodyAndDecodesTheAnswer) {
  LoopbackServer server;
  server.enqueue(LoopbackServer::response(200, {"Content-Type: application/json"}, "[{\"a\":1}]"));
  server.enqueue(LoopbackServer::response(201, {}, ""));
  server.enqueue(LoopbackServer::response(200, {}, "true"));
  const auto signedIn = client(server.url());
  EXPECT_EQ(signedIn.from("t").select("a").execute(), nlohmann::json::parse("[{\"a\":1}]"));
  EXPECT_EQ(client(server.url(), std::nullopt).from("t").insert({{"a", "x"}}).execute(), nullptr);
  EXPECT_EQ(signedIn.rpc("f", {{"p_x", 2}}), true);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers.at("apikey"), "pk-anon");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].body, "");
  // Signed out: the publishable key is the bearer.
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer pk-anon");
  EXPECT_EQ(requests[1].headers.at("prefer"), "return=minimal");
  EXPECT_EQ(requests[1].headers.at("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(requests[1].body), nlohmann::json({{"a", "x"}}));
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].target, "/rest/v1/rpc/f");
  EXPECT_EQ(nlohmann::json::parse(requests[2].body), nlohmann::json({{"p_x", 2}}));
}

TEST(RestClient, ErrorAnswersKeepStatusAndEveryField) {
  struct Case {
    int status;
    std::string body;
    long wantStatus;
    std::optional<std::string> code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {409, R"({"code":"23505","message":"duplicate key","details":"Key (id)=(x) exists.","hint":null})",
       409, "23505", "duplicate key", "Key (id)=(x) exists.", std::nullopt},
      {403, R"({"code":"42501","message":"new row violates row-level security policy","hint":"h"})", 403,
       "42501", "new row violates row-level security policy", std::nullopt, "h"},
      {404, R"({"code":"PGRST205","message":"Could not find the table 'public.x' in the schema cache"})",
       404, "PGRST205", "Could not find the table 'public.x' in the schema cache", std::nullopt,
       std::nullopt},
      {502, "<html>bad gateway</html>", 502, std::nullopt, "<html>bad gateway</html>", std::nullopt,
       std::nullopt},
      // A server that echoes the token gets it redacted.
      {401, R"({"message":"JWT tok-1 expired"})", 401, std::nullopt, "JWT [redacted] expired",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    server.enqueue(LoopbackServer::response(c.status, {}, c.body));
    try {
      client(server.url()).from("t").select("a").execute();
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const RestError& e) {
      EXPECT_EQ(e.status(), c.wantStatus);
      EXPECT_EQ(e.code(), c.code) << c.body;
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.details(), c.details);
      EXPECT_EQ(e.hint(), c.hint);
      EXPECT_EQ(restErrorCode(e), c.code);
    }
  }
}

// Error bodies as the hosted backend's REST layer documents them (docs.postgrest.org errors
// reference and Supabase's error-code guide).
TEST(RestError, PublishedErrorBodiesAreRead) {
  struct Case {
    long status;
    std::string body;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;
  };
  const std::vector<Case> cases = {
      {400,
       R"({"code": "23502", "details": "Failing row contains (null, foo, null).", "hint": null,)"
       R"( "message": "null value in column \"id\" of relation \"projects\" violates not-null constraint"})",
       "23502", "null value in column \"id\" of relation \"projects\" violates not-null constraint",
       "Failing row contains (null, foo, null).", std::nullopt},
      {404, R"({"hint": null, "details": null, "code": "42P01", "message": "relation \"api.nonexistent_table\" does not exist"})",
       "42P01", "relation \"api.nonexistent_table\" does not exist", std::nullopt, std::nullopt},
      {400,
       R"({"code": "42703", "details": null, "hint": "Perhaps you meant to reference the column some_table.fake_col",)"
       R"( "message": "column some_table.fake_col does not exist"})",
       "42703", "column some_table.fake_col does not exist", std::nullopt,
       "Perhaps you meant to reference the column some_table.fake_col"},
  };
  for (const auto& c : cases) {
    const auto e = RestError::fromResponse(c.status, c.body);
    EXPECT_EQ(e.status(), c.status);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.details(), c.details);
    EXPECT_EQ(e.hint(), c.hint);
    EXPECT_NE(e.reflection().find("\"" + c.code + "\""), std::string::npos) << e.reflection();
  }
}

TEST(RestClient, CredentialsGoOnlyToHttpsOrThisMachine) {
  EXPECT_THROW(client("http://backend.example.com"), std::invalid_argument);
  EXPECT_NO_THROW(client("https://project.example.com/"));
  EXPECT_NO_THROW(client("http://127.0.0.1:5"));
}

}  // namespace
}  // namespace vantorel::backend
