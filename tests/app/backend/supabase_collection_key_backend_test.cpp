// The collection key adapter's requests, answers and error codes, against a scripted peer.
#include "app/backend/supabase_collection_key_backend.h"

#include <gtest/gtest.h>

#include <functional>

#include "adapter_fixture.h"
#include "platform/foundation/json.h"

namespace vantorel::app::testing {
namespace {

using namespace sync_core;
using nlohmann::json;

// These column lists spell out the select part of the expected targets, in order. A target is
// compared as one whole string, so reordering, adding or dropping a column here fails the cases
// that use it. This one serves both collection reads, while the PATCH in setCollectionDeleted asks
// for no column list.
const std::string kCollectionCols = "collection_id,owner_user_id,scope_type,scope_ref,ck_epoch,deleted,name_blob";
// Shared by both member reads and by deleteMember, whose DELETE names the columns of the rows it
// wants back.
const std::string kMemberCols = "collection_id,member_user_id,wrapped_ck,ck_epoch,owner_pin_blob";
// Shared by the three clip reads and deleteClip, so one change to the clip columns moves all four
// expectations together.
const std::string kClipCols = "collection_id,clip_id,wrapped_clip_key,ck_epoch,meta_blob";

// One row of the request table: a call to make, the answer to script for it, and the request it
// must have produced. The value the call returns is dropped here; mapping of answers is checked in
// AnswersAreMapped.
struct ShapeCase {
  const char* name;
  std::function<void(SupabaseCollectionKeyBackend&)> call;
  // Must be something the called method can parse, because an exception would leave the loop and
  // end the test. Table reads get "[]", rotateCollection gets a bare boolean, and an empty string
  // also switches the scripted status to 201.
  std::string answer;
  std::string method;
  std::string target;
  // Empty means the request must carry no preference at all, as for the reads and
  // rotateCollection; it is not a wildcard.
  std::optional<std::string> prefer;
  // Compared as parsed JSON, so the order of keys in an object does not matter, but a key sent as
  // null differs from a key left out, and array order counts. Empty means that no body is
  // expected.
  std::optional<json> body;
};

// Runs every case against its own server and compares method, target, preference and body of the
// single request it caused. The backend is always built for user "u1", which is where the
// owner_user_id=eq.u1, member_user_id=eq.u1 and user_id "u1" values come from in calls that take
// no user argument.
TEST(SupabaseCollectionKeyBackend, RequestShapes) {
  const CollectionRow bare{"c1", "u1", "manual", std::nullopt, 1, false, std::nullopt};
  const std::string t = "/rest/v1/";
  // Expected of the PATCH and DELETE cases: the changed rows come back, which is what lets
  // deleteMember and deleteClip report a count.
  const std::string rep = "return=representation";
  // Expected of the upserts, together with an on_conflict parameter naming the key columns. Plain
  // inserts expect return=minimal and no on_conflict.
  const std::string merge = "resolution=merge-duplicates,return=representation";
  // Ids must be escaped inside a filter: "c&1" becomes eq.c%261, since a raw ampersand would end
  // the parameter and start another. The comma between on_conflict columns is likewise expected as
  // %2C.
  const std::vector<ShapeCase> cases = {
      {"fetchSelfCollection", [](auto& b) { b.fetchSelfCollection(); }, "[]", "GET",
       t + "collections?" + sel(kCollectionCols) + "&owner_user_id=eq.u1&scope_type=eq.self&deleted=eq.false&limit=1",
       std::nullopt, std::nullopt},
      // Without scopeRef and nameBlob: exactly five keys, no nulls.
      {"insertCollection", [&](auto& b) { b.insertCollection(bare); }, "", "POST", t + "collections",
       "return=minimal",
       json{{"collection_id", "c1"}, {"owner_user_id", "u1"}, {"scope_type", "manual"}, {"ck_epoch", 1},
            {"deleted", false}}},
      {"insertCollection with optionals",
       [&](auto& b) { b.insertCollection({"c2", "u1", "folder", "A/B", 4, true, "bmFtZQ=="}); }, "", "POST",
       t + "collections", "return=minimal",
       json{{"collection_id", "c2"}, {"owner_user_id", "u1"}, {"scope_type", "folder"}, {"scope_ref", "A/B"},
            {"ck_epoch", 4}, {"deleted", true}, {"name_blob", "bmFtZQ=="}}},
      {"fetchOwnMember", [](auto& b) { b.fetchOwnMember("c&1"); }, "[]", "GET",
       t + "collection_members?" + sel(kMemberCols) + "&collection_id=eq.c%261&member_user_id=eq.u1&limit=1",
       std::nullopt, std::nullopt},
      {"insertMember", [](auto& b) { b.insertMember({"c1", "u2", "d3Jh", 2, std::nullopt}); }, "", "POST",
       t + "collection_members", "return=minimal",
       json{{"collection_id", "c1"}, {"member_user_id", "u2"}, {"wrapped_ck", "d3Jh"}, {"ck_epoch", 2}}},
      {"upsertMember", [](auto& b) { b.upsertMember({"c1", "u2", "d3Jh", 2, "cGlu"}); }, "[]", "POST",
       t + "collection_members?on_conflict=collection_id%2Cmember_user_id", merge,
       json{{"collection_id", "c1"}, {"member_user_id", "u2"}, {"wrapped_ck", "d3Jh"}, {"ck_epoch", 2},
            {"owner_pin_blob", "cGlu"}}},
      {"fetchClip", [](auto& b) { b.fetchClip("c1", "k1"); }, "[]", "GET",
       t + "collection_clips?" + sel(kClipCols) + "&collection_id=eq.c1&clip_id=eq.k1&limit=1", std::nullopt,
       std::nullopt},
      {"upsertClip", [](auto& b) { b.upsertClip({"c1", "k1", "a2V5", 3, std::nullopt}); }, "[]", "POST",
       t + "collection_clips?on_conflict=collection_id%2Cclip_id", merge,
       json{{"collection_id", "c1"}, {"clip_id", "k1"}, {"wrapped_clip_key", "a2V5"}, {"ck_epoch", 3}}},
      {"upsertPublicKey", [](auto& b) { b.upsertPublicKey("cHVi", 1); }, "[]", "POST",
       t + "user_public_keys?on_conflict=user_id", merge,
       json{{"user_id", "u1"}, {"x25519_pub", "cHVi"}, {"key_version", 1}}},
      {"fetchCollections", [](auto& b) { b.fetchCollections(); }, "[]", "GET",
       t + "collections?" + sel(kCollectionCols), std::nullopt, std::nullopt},
      {"setCollectionDeleted", [](auto& b) { b.setCollectionDeleted("c1", true); }, "[]", "PATCH",
       t + "collections?collection_id=eq.c1", rep, json{{"deleted", true}}},
      {"fetchMembers", [](auto& b) { b.fetchMembers("c1"); }, "[]", "GET",
       t + "collection_members?" + sel(kMemberCols) + "&collection_id=eq.c1", std::nullopt, std::nullopt},
      {"deleteMember", [](auto& b) { b.deleteMember("c1", "u2"); }, "[]", "DELETE",
       t + "collection_members?" + sel(kMemberCols) + "&collection_id=eq.c1&member_user_id=eq.u2", rep,
       std::nullopt},
      // No name: no p_name_blob; empty lists are [].
      {"rotateCollection", [](auto& b) { b.rotateCollection("c1", 2, 3, std::nullopt, {}, {}); }, "true", "POST",
       t + "rpc/rotate_collection", std::nullopt,
       json{{"p_collection_id", "c1"}, {"p_expected_epoch", 2}, {"p_new_epoch", 3},
            {"p_member_wraps", json::array()}, {"p_clip_rows", json::array()}}},
      {"rotateCollection with rows",
       [](auto& b) {
         // The first wrap has no pin, so its object must lack owner_pin_blob, while the second
         // carries it. This pins the omission per row and not only for the whole call, and also
         // that rows keep their order. The scripted "false" is an ordinary answer here, not an
         // error.
         b.rotateCollection("c1", 1, 2, "bmV3", {{"u1", "dzE=", std::nullopt}, {"u2", "dzI=", "cGlu"}},
                            {{"k1", "a2V5", "bWV0YQ=="}});
       },
       "false", "POST", t + "rpc/rotate_collection", std::nullopt,
       json{{"p_collection_id", "c1"}, {"p_expected_epoch", 1}, {"p_new_epoch", 2}, {"p_name_blob", "bmV3"},
            {"p_member_wraps", json::array({{{"member_user_id", "u1"}, {"wrapped_ck", "dzE="}},
                                            {{"member_user_id", "u2"}, {"wrapped_ck", "dzI="}, {"owner_pin_blob", "cGlu"}}})},
            {"p_clip_rows", json::array({{{"clip_id", "k1"}, {"wrapped_clip_key", "a2V5"}, {"meta_blob", "bWV0YQ=="}}})}}},
      {"fetchClips", [](auto& b) { b.fetchClips("c1"); }, "[]", "GET",
       t + "collection_clips?" + sel(kClipCols) + "&collection_id=eq.c1", std::nullopt, std::nullopt},
      {"fetchClipsByClipId", [](auto& b) { b.fetchClipsByClipId("k1"); }, "[]", "GET",
       t + "collection_clips?" + sel(kClipCols) + "&clip_id=eq.k1", std::nullopt, std::nullopt},
      {"deleteClip", [](auto& b) { b.deleteClip("c1", "k1"); }, "[]", "DELETE",
       t + "collection_clips?" + sel(kClipCols) + "&collection_id=eq.c1&clip_id=eq.k1", rep, std::nullopt},
      {"fetchPublicKey", [](auto& b) { b.fetchPublicKey("u9"); }, "[]", "GET",
       t + "user_public_keys?" + sel("user_id,x25519_pub,key_version") + "&user_id=eq.u9&limit=1", std::nullopt,
       std::nullopt},
      {"upsertInvite", [](auto& b) { b.upsertInvite({"c1", "ab", std::nullopt}); }, "[]", "POST",
       t + "pending_invites?on_conflict=collection_id%2Cinvitee_email_hash", merge,
       json{{"collection_id", "c1"}, {"invitee_email_hash", "ab"}}},
      {"fetchInvites", [](auto& b) { b.fetchInvites(); }, "[]", "GET",
       t + "pending_invites?" + sel("collection_id,invitee_email_hash,invitee_email_enc"), std::nullopt,
       std::nullopt},
      {"deleteInvite", [](auto& b) { b.deleteInvite("c1", "ab"); }, "[]", "DELETE",
       t + "pending_invites?collection_id=eq.c1&invitee_email_hash=eq.ab", rep, std::nullopt},
      {"fetchGroups", [](auto& b) { b.fetchGroups(); }, "[]", "GET",
       t + "share_groups?" + sel("group_id,owner_user_id,name") + "&owner_user_id=eq.u1", std::nullopt,
       std::nullopt},
      {"insertGroup", [](auto& b) { b.insertGroup({"g1", "u1", "Crew"}); }, "", "POST", t + "share_groups",
       "return=minimal", json{{"group_id", "g1"}, {"owner_user_id", "u1"}, {"name", "Crew"}}},
      {"deleteGroup", [](auto& b) { b.deleteGroup("g1"); }, "[]", "DELETE", t + "share_groups?group_id=eq.g1",
       rep, std::nullopt},
      {"fetchGroupMemberIds", [](auto& b) { b.fetchGroupMemberIds("g1"); }, "[]", "GET",
       t + "share_group_members?" + sel("group_id,user_id") + "&group_id=eq.g1", std::nullopt, std::nullopt},
      {"insertGroupMember", [](auto& b) { b.insertGroupMember("g1", "u2"); }, "", "POST",
       t + "share_group_members", "return=minimal", json{{"group_id", "g1"}, {"user_id", "u2"}}},
      {"deleteGroupMember", [](auto& b) { b.deleteGroupMember("g1", "u2"); }, "[]", "DELETE",
       t + "share_group_members?group_id=eq.g1&user_id=eq.u2", rep, std::nullopt},
  };
  // A fresh server for each case keeps the recorded requests down to those of that one call.
  for (const auto& c : cases) {
    LoopbackServer server;
    // The answer has to be queued before the call that consumes it.
    server.enqueue(jsonAnswer(c.answer.empty() ? 201 : 200, c.answer));
    SupabaseCollectionKeyBackend backend(restClientFor(server), "u1");
    c.call(backend);
    const auto requests = server.requests();
    // ASSERT and not EXPECT, because requests[0] below would be out of range if nothing was sent.
    // A failure here therefore ends the test and skips the remaining cases, whereas the EXPECT
    // lines let the loop go on.
    ASSERT_EQ(requests.size(), 1u) << c.name;  // every operation is exactly one request
    const auto r = seen(requests[0]);
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.prefer, c.prefer) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
}

// One server and one backend serve the whole test, with each answer queued just before the call it
// belongs to. Keep them paired: an extra or missing answer would hand later calls the wrong body.
TEST(SupabaseCollectionKeyBackend, AnswersAreMapped) {
  LoopbackServer server;
  SupabaseCollectionKeyBackend backend(restClientFor(server), "u1");
  const auto answer = [&](const std::string& body) { server.enqueue(jsonAnswer(200, body)); };

  // The first row has owner_pin_blob as null and the second lacks the key; both must map to an
  // empty optional.
  answer(R"([{"collection_id":"c1","member_user_id":"u1","wrapped_ck":"dw==","ck_epoch":2,"owner_pin_blob":null},
             {"collection_id":"c1","member_user_id":"u2","wrapped_ck":"dw==","ck_epoch":2}])");
  EXPECT_EQ(backend.fetchMembers("c1"), (std::vector<CollectionMemberRow>{{"c1", "u1", "dw==", 2, std::nullopt},
                                                                          {"c1", "u2", "dw==", 2, std::nullopt}}));
  // A row without ck_epoch fails the whole read.
  answer(R"([{"collection_id":"c1","member_user_id":"u1","wrapped_ck":"dw==","ck_epoch":2},
             {"collection_id":"c1","member_user_id":"u2","wrapped_ck":"dw=="}])");
  // The first row of that answer is complete, yet no partial list may be returned: the caller gets
  // the parse error instead.
  EXPECT_THROW(backend.fetchMembers("c1"), vantorel::json::JsonError);
  answer("[]");
  // Deleting nothing is a normal result of 0, not an error.
  EXPECT_EQ(backend.deleteMember("c1", "u2"), 0);
  answer(R"([{"collection_id":"c1","clip_id":"k1","wrapped_clip_key":"a","ck_epoch":1},
             {"collection_id":"c1","clip_id":"k1","wrapped_clip_key":"a","ck_epoch":1}])");
  // The result is the number of rows in the answer, so two identical rows count as 2 and are not
  // merged.
  EXPECT_EQ(backend.deleteClip("c1", "k1"), 2);
  answer(R"([{"group_id":"g1","user_id":"b"},{"group_id":"g1","user_id":"a"},{"group_id":"g1","user_id":"b"}])");
  // Order and duplicates survive: b, a, b comes back as it was sent, neither sorted nor made
  // unique.
  EXPECT_EQ(backend.fetchGroupMemberIds("g1"), (std::vector<std::string>{"b", "a", "b"}));
  answer(R"([{"user_id":"u9","x25519_pub":"cHVi","key_version":3}])");
  EXPECT_EQ(backend.fetchPublicKey("u9"), (PublishedKey{"cHVi", 3}));
  answer(R"([{"collection_id":"s","owner_user_id":"u1","scope_type":"self","scope_ref":null,"ck_epoch":1,"deleted":false}])");
  // The single object is taken out of the answered array. Here scope_ref is null and name_blob is
  // absent, and both end up empty.
  EXPECT_EQ(backend.fetchSelfCollection(), (CollectionRow{"s", "u1", "self", std::nullopt, 1, false, std::nullopt}));
  answer("true");
  EXPECT_TRUE(backend.rotateCollection("c1", 1, 2, std::nullopt, {}, {}));
  // The body is the JSON string "yes", which is valid JSON but not a boolean. It must raise an
  // error and not be read as true or false.
  answer("\"yes\"");
  EXPECT_THROW(backend.rotateCollection("c1", 1, 2, std::nullopt, {}, {}), vantorel::json::JsonError);
}

// The four ways a call may end after a failed request: false handed back, a plain return that
// swallows the error, a CollectionKeyError, or the client's RestError passed on.
enum class Outcome { returnsFalse, returnsNormally, epochConflict, rethrown };

// Checks that translation of an error code depends on the operation as well as on the code. Each
// case scripts one failing answer, makes the call, and compares how it ended with the expected
// outcome.
TEST(SupabaseCollectionKeyBackend, ErrorCodes) {
  struct Case {
    const char* operation;
    // The second argument carries the boolean out of operations that return one; wrappers around
    // the others leave it untouched.
    std::function<void(SupabaseCollectionKeyBackend&, bool& result)> call;
    std::optional<std::string> code;  // none: an error body without a code
    Outcome outcome;
  };
  const CollectionRow row{"c1", "u1", "manual", std::nullopt, 1, false, std::nullopt};
  const CollectionMemberRow member{"c1", "u2", "dw==", 1, std::nullopt};
  const CollectionClipRow clip{"c1", "k1", "a2V5", 1, std::nullopt};
  const auto insertCollection = [&](auto& b, bool& r) { r = b.insertCollection(row); };
  const auto insertMember = [&](auto& b, bool& r) { r = b.insertMember(member); };
  const auto upsertMember = [&](auto& b, bool&) { b.upsertMember(member); };
  const auto upsertClip = [&](auto& b, bool&) { b.upsertClip(clip); };
  const auto insertGroupMember = [](auto& b, bool&) { b.insertGroupMember("g1", "u2"); };
  const auto insertGroup = [](auto& b, bool&) { b.insertGroup({"g1", "u1", "Crew"}); };
  const auto rotate = [](auto& b, bool& r) { r = b.rotateCollection("c1", 1, 2, std::nullopt, {}, {}); };
  const auto fetch = [](auto& b, bool&) { b.fetchCollections(); };
  // 23505 turns into false for insertCollection and insertMember and is swallowed by
  // insertGroupMember, but is rethrown for the upserts, insertGroup and rotateCollection. 40001
  // becomes an epoch conflict for insertMember, upsertMember and upsertClip, and is rethrown for
  // the other operations tried with it. An error without a code is rethrown wherever it is listed.
  const std::vector<Case> cases = {
      {"insertCollection", insertCollection, "23505", Outcome::returnsFalse},
      {"insertCollection", insertCollection, "40001", Outcome::rethrown},
      {"insertCollection", insertCollection, "42501", Outcome::rethrown},
      {"insertCollection", insertCollection, std::nullopt, Outcome::rethrown},
      {"insertMember", insertMember, "23505", Outcome::returnsFalse},
      {"insertMember", insertMember, "40001", Outcome::epochConflict},
      {"insertMember", insertMember, "42501", Outcome::rethrown},
      {"insertMember", insertMember, std::nullopt, Outcome::rethrown},
      {"upsertMember", upsertMember, "23505", Outcome::rethrown},
      {"upsertMember", upsertMember, "40001", Outcome::epochConflict},
      {"upsertMember", upsertMember, std::nullopt, Outcome::rethrown},
      {"upsertClip", upsertClip, "23505", Outcome::rethrown},
      {"upsertClip", upsertClip, "40001", Outcome::epochConflict},
      {"upsertClip", upsertClip, std::nullopt, Outcome::rethrown},
      {"insertGroupMember", insertGroupMember, "23505", Outcome::returnsNormally},
      {"insertGroupMember", insertGroupMember, "40001", Outcome::rethrown},
      {"insertGroupMember", insertGroupMember, std::nullopt, Outcome::rethrown},
      {"insertGroup", insertGroup, "23505", Outcome::rethrown},
      {"rotateCollection", rotate, "40001", Outcome::rethrown},
      {"rotateCollection", rotate, "23505", Outcome::rethrown},
      {"fetchCollections", fetch, "40001", Outcome::rethrown},
      {"fetchCollections", fetch, "42P01", Outcome::rethrown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.code.value_or("no code"));
    LoopbackServer server;
    // With code 23505 the pieces join to {"code":"23505","message":"m","details":"d","hint":"h"}.
    // Without a code the body holds just the message, so there is no hint to check later.
    const std::string body = c.code ? R"({"code":")" + *c.code + R"(","message":"m","details":"d","hint":"h"})"
                                    : R"({"message":"m"})";
    // An empty optional compares unequal to the literal, so cases without a code get 400, as do
    // all codes other than 23505.
    server.enqueue(jsonAnswer(c.code == "23505" ? 409 : 400, body));
    SupabaseCollectionKeyBackend backend(restClientFor(server), "u1");
    // Starts as true so that the returnsFalse check passes only if the operation really wrote
    // false.
    bool result = true;
    try {
      c.call(backend, result);
      // Reached only when nothing was thrown, so a case that expected an exception fails here and
      // does not pass silently. An exception of a type not caught below escapes the loop and fails
      // the test.
      EXPECT_TRUE(c.outcome == Outcome::returnsFalse || c.outcome == Outcome::returnsNormally);
      if (c.outcome == Outcome::returnsFalse) {
        EXPECT_FALSE(result);
      }
    } catch (const CollectionKeyError& e) {
      EXPECT_EQ(c.outcome, Outcome::epochConflict);
      // Compares the whole error with the factory's value, so another CollectionKeyError would not
      // pass as an epoch conflict.
      EXPECT_EQ(e, CollectionKeyError::epochConflict());
    } catch (const backend::RestError& e) {
      // The very error the client raised, every field intact.
      EXPECT_EQ(c.outcome, Outcome::rethrown);
      // Both sides are optional: for a case without a code, the error must report none, not an
      // empty string.
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.message(), "m");
      if (c.code) {
        EXPECT_EQ(e.hint(), "h");
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::app::testing
