// The streaming API client against the streaming stand-in: paths, labels, headers and bodies,
// the reply verdicts, the upload window, playback sessions and the relay.
#include "sync_core/hls/hls_cloud_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/concurrency/cancellation_error.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "streaming_peer.h"

namespace vantorel::sync_core {
namespace {

using testing::StreamingPeer;
using namespace std::chrono_literals;

// Tokens carry this id and the peer files uploads under it, so it appears in storage paths and in
// the prefix that finalize returns.
const std::string kUser = "0a000000-0000-4000-8000-00000000000a";

// Tokens are "tok-" + the user id.
std::unique_ptr<StreamingPeer> makePeer() {
  // The peer gets two lookups: from bearer token to user id, and from user id to published key. An
  // empty answer from the first refuses the sign-in; an empty answer from the second means an
  // account without a key.
  return std::make_unique<StreamingPeer>(
      [](const std::string& token) -> std::optional<std::string> {
        if (token.rfind("tok-", 0) != 0) return std::nullopt;
        return token.substr(4);
      },
      [](const std::string& user) -> std::optional<StreamingPeer::PublishedKey> {
        if (user != kUser) return std::nullopt;
        return StreamingPeer::PublishedKey{"cHVibGlj", 1};
      });
}

std::string sha(const std::string& bytes) {
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).hexString();
}

// Writes files "seg_0000<i>.m4s" and returns their records.
std::vector<HLSSegment> writeFiles(const std::filesystem::path& folder, int count, std::size_t size = 1000) {
  std::filesystem::create_directories(folder);
  std::vector<HLSSegment> out;
  for (int i = 0; i < count; ++i) {
    // Names count from 1 while the loop counts from 0. Each file has its own letter and length:
    // the first is 1000 times 'a', the second 1001 times 'b'. Their hashes therefore differ, and
    // swapped files are noticed.
    const std::string name = hls_files::segmentName(i + 1);
    std::string bytes(size + static_cast<std::size_t>(i), static_cast<char>('a' + i));
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the record is handed to an upload.
    std::ofstream(folder / name, std::ios::binary) << bytes;
    out.push_back({name, 6, std::vector<std::uint8_t>(16, 0), sha(bytes), static_cast<std::int64_t>(bytes.size())});
  }
  return out;
}

// Turns an expected cloud error into a value that can be compared; no error gives an empty result.
// Other exception types pass through, so a test does not mistake them for success.
std::optional<HLSCloudError> cloudErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const HLSCloudError& e) {
    return e;
  }
  return std::nullopt;
}

class HLSCloudClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new peer for each test, so its request log starts empty and tests can count requests from
    // zero.
    peer_ = makePeer();
    // The process id keeps test processes that run side by side out of each other's files, and the
    // removal clears what an aborted run with the same id may have left.
    folder_ = std::filesystem::path(::testing::TempDir()) / ("hls-client-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The address is read when the client is made. A client made before peer_ is replaced goes on
  // talking to the old peer.
  HLSCloudClient client(std::string token = "tok-" + kUser) {
    return HLSCloudClient(peer_->baseURL(), [token] { return token; });
  }
  std::unique_ptr<StreamingPeer> peer_;
  std::filesystem::path folder_;
};

TEST(HLSCloudClientVerdict, StatusesMapToTheirCases) {
  struct Case {
    long status;
    std::string body;
    std::optional<HLSCloudError> expected;
  };
  const std::string label = "upload seg_00001.m4s";
  // The excerpt of a reply body ends at 300 bytes. Here that is 299 letters plus the first byte of
  // a two-byte character, which is not valid UTF-8, and the row expects the whole excerpt to be
  // dropped. With 298 letters the character ends exactly at byte 300 and everything is kept.
  const std::string cutAccent = std::string(299, 'a') + "\xC3\xA9";  // "é" straddles byte 300
  // Statuses 0 and 600 are outside the HTTP range and count as bad replies, and 200 to 299 pass
  // whatever the body says. 503 and 401 have cases of their own that leave the body out; the other
  // failures carry the status, the label and the excerpt.
  const std::vector<Case> cases = {
      {0, "", HLSCloudError::badResponse(label)},
      {600, "", HLSCloudError::badResponse(label)},
      {200, "anything", std::nullopt},
      {299, "", std::nullopt},
      {503, "boom", HLSCloudError::notConfigured()},
      {401, "boom", HLSCloudError::notAuthorized(label)},
      {500, "boom", HLSCloudError::httpError(500, label + ": boom")},
      {404, "", HLSCloudError::httpError(404, label + ": ")},
      {400, std::string(400, 'x'), HLSCloudError::httpError(400, label + ": " + std::string(300, 'x'))},
      {500, cutAccent, HLSCloudError::httpError(500, label + ": ")},
      {500, std::string(298, 'a') + "\xC3\xA9", HLSCloudError::httpError(500, label + ": " + std::string(298, 'a') + "\xC3\xA9")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloudErrorOf([&] { HLSCloudClient::checkResponse(c.status, c.body, label); }), c.expected)
        << c.status << " " << c.body.size();
  }
}

TEST_F(HLSCloudClientTest, RequestsUseLowerCasedIdsTheirLabelsAndHeaders) {
  const auto files = writeFiles(folder_, 1);
  // Fails one matching request and then stops, so the same upload succeeds on the second call.
  peer_->failRequests("/seg_00001.m4s", 500, "boom");
  auto c = client();
  EXPECT_EQ(cloudErrorOf([&] { c.upload("AbC", "Xy", files, folder_); }),
            HLSCloudError::httpError(500, "upload seg_00001.m4s: boom"));
  c.upload("AbC", "Xy", files, folder_);
  // The ids were given as "AbC" and "Xy", but the path uses them in lower case. Labels in error
  // texts keep the given spelling, as the "delete Xy" and "thumb AbC" checks show.
  EXPECT_EQ(peer_->storedFile(kUser + "/abc/xy/seg_00001.m4s")->size(), 1000u);
  const std::vector<std::uint8_t> poster{1, 2, 3};
  c.uploadThumb("AbC", "Xy", poster);
  EXPECT_EQ(c.finalize("AbC", "Xy", files), "proxies/" + kUser + "/abc/xy/");
  c.deleteUpload("AbC", "Xy");
  // Gone: the second delete is the server's 404, its label keeping the given case.
  EXPECT_EQ(cloudErrorOf([&] { c.deleteUpload("AbC", "Xy"); }), HLSCloudError::httpError(404, "delete Xy: no such upload"));
  peer_->failRequests("/thumb/", 500, "nope");
  EXPECT_EQ(cloudErrorOf([&] { c.uploadThumb("AbC", "Xy", poster); }), HLSCloudError::httpError(500, "thumb AbC: nope"));

  const auto requests = peer_->requests();
  // Two uploads, two thumbs, one finalize and two deletes make seven. The count also shows that
  // the client does not repeat a request by itself after a 500. It must hold before the list is
  // indexed below.
  ASSERT_EQ(requests.size(), 7u);
  struct Expected {
    std::string method, path, contentType, sha;
  };
  const std::vector<Expected> expected = {
      {"PUT", "/api/v2/proxy/upload/abc/xy/seg_00001.m4s", "application/octet-stream", files[0].sha256},
      {"PUT", "/api/v2/proxy/upload/abc/xy/seg_00001.m4s", "application/octet-stream", files[0].sha256},
      {"PUT", "/api/v2/proxy/thumb/abc/xy", "application/octet-stream",
       sha(std::string(poster.begin(), poster.end()))},
      {"POST", "/api/v2/proxy/finalize", "application/json", ""},
      {"DELETE", "/api/v2/proxy/upload/abc/xy", "", ""},
      {"DELETE", "/api/v2/proxy/upload/abc/xy", "", ""},
      {"PUT", "/api/v2/proxy/thumb/abc/xy", "application/octet-stream",
       sha(std::string(poster.begin(), poster.end()))},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& r = requests[i];
    // A missing header reads as an empty string, so an empty entry in the table means that the
    // request must not carry a value for it, as with the hash on finalize and delete.
    const auto header = [&](const std::string& name) {
      return r.headers.count(name) ? r.headers.at(name) : std::string();
    };
    EXPECT_EQ(r.method, expected[i].method) << i;
    EXPECT_EQ(r.target, expected[i].path) << i;
    EXPECT_EQ(header("content-type"), expected[i].contentType) << i;
    EXPECT_EQ(header("x-vantorel-sha256"), expected[i].sha) << i;
    EXPECT_EQ(header("authorization"), "Bearer tok-" + kUser) << i;
  }
  // Parsed on both sides, so key order and spacing do not matter. The ids are in lower case here
  // too, and a file is listed by name and hash alone.
  EXPECT_EQ(json::parse(requests[3].body),
            json::parse(R"({"clip_id":"abc","upload_id":"xy","files":[{"name":"seg_00001.m4s","sha256":")" +
                        files[0].sha256 + R"("}]})"));
}

TEST_F(HLSCloudClientTest, UnavailableAndRefusedSignInsAreTheirOwnCases) {
  const auto files = writeFiles(folder_, 1);
  auto c = client();
  peer_->setConfigured(false);
  // One closure for each kind of call, so a single loop shows that they all turn an unconfigured
  // server into notConfigured, without a label and without the reply text.
  const std::vector<std::function<void()>> calls = {
      [&] { c.upload("a", "b", files, folder_); },
      [&] { c.finalize("a", "b", files); },
      [&] { c.deleteUpload("a", "b"); },
      [&] { c.resolveMember("x@example.com"); },
      [&] { c.uploadThumb("a", "b", std::vector<std::uint8_t>{1}); },
      [&] { c.playbackSession("a", std::nullopt); },
      [&] { c.fetchSegment("proxies/u/a/b/seg_00001.m4s", "t"); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(cloudErrorOf(calls[i]), HLSCloudError::notConfigured()) << i;
  }
  peer_->setConfigured(true);
  // This token lacks the "tok-" start, so the peer finds no user for it and the client reports
  // notAuthorized with the label of the call.
  auto stranger = client("forged");
  EXPECT_EQ(cloudErrorOf([&] { stranger.finalize("a", "b", {}); }), HLSCloudError::notAuthorized("finalize"));
}

TEST_F(HLSCloudClientTest, IdsThatWouldReshapeAPathAreRefusedBeforeAnyRequest) {
  const auto files = writeFiles(folder_, 1);
  auto c = client();
  // The values are an empty id, a step to the parent, a separator both plain and percent-encoded,
  // a space, the start of a query, and a character outside ASCII. Each would yield a different
  // path or an invalid one.
  for (const std::string bad : {"", "..", "a/b", "a%2Fb", "a b", "a?b", "\xC3\xA9"}) {
    EXPECT_THROW(c.upload(bad, "b", files, folder_), std::invalid_argument) << bad;
    EXPECT_THROW(c.deleteUpload("a", bad), std::invalid_argument) << bad;
    EXPECT_THROW(c.uploadThumb(bad, "b", std::vector<std::uint8_t>{1}), std::invalid_argument) << bad;
  }
  auto escaping = files;
  // File names become the last part of the path and are also read from the local folder, so they
  // are held to the same rule as ids.
  escaping[0].name = "../seg_00001.m4s";
  EXPECT_THROW(c.upload("a", "b", escaping, folder_), std::invalid_argument);
  EXPECT_TRUE(peer_->requests().empty());
  // The token provider's own failure ends the call unchanged.
  HLSCloudClient signedOut(peer_->baseURL(), []() -> std::string { throw std::logic_error("signed out"); });
  EXPECT_THROW(signedOut.finalize("a", "b", {}), std::logic_error);
}

TEST_F(HLSCloudClientTest, TheUploadWindowHoldsThreeAndTheFirstFailureStopsTheRest) {
  // Five files against a window of three: the first three start together, and the last two may
  // start only when a slot becomes free.
  const auto files = writeFiles(folder_, 5);
  // The second file fails at once; the others are held so the window stays full.
  peer_->failRequests("/seg_00002.m4s", 500, "second");
  // The hold of one second keeps the first and third files busy when the second one's failure
  // arrives. Without it they could finish first and free a slot, and the fourth file would start
  // for a legitimate reason.
  peer_->setRequestHook([](const std::string&, const std::string& path) {
    if (path.find("seg_00002") == std::string::npos) std::this_thread::sleep_for(1000ms);
  });
  auto c = client();
  EXPECT_EQ(cloudErrorOf([&] { c.upload("clip", "up", files, folder_); }),
            HLSCloudError::httpError(500, "upload seg_00002.m4s: second"));
  std::set<std::string> sent;
  for (const auto& r : peer_->requests()) sent.insert(r.path.substr(r.path.rfind('/') + 1));
  // The first and third were running (a cancelled one may not have reached the server).
  EXPECT_TRUE(sent.count("seg_00002.m4s"));
  EXPECT_FALSE(sent.count("seg_00004.m4s"));
  EXPECT_FALSE(sent.count("seg_00005.m4s"));
  EXPECT_LE(peer_->maxInFlight(), 3);

  // All five succeed with at most three at once (a fresh peer: the first one still holds the
  // cancelled requests); an empty list sends nothing.
  auto fresh = makePeer();
  // The order matters: replacing the client first drops its connections while the old peer still
  // exists, and the next line then destroys that peer.
  c = HLSCloudClient(fresh->baseURL(), [] { return "tok-" + kUser; });  // closes the old connections
  peer_ = std::move(fresh);
  // A short hold makes the uploads overlap, so the peak reaches exactly three instead of depending
  // on how fast the peer answers.
  peer_->setRequestHook([](const std::string&, const std::string&) { std::this_thread::sleep_for(50ms); });
  c.upload("clip", "up2", files, folder_);
  EXPECT_EQ(peer_->maxInFlight(), 3);
  for (const auto& f : files) EXPECT_TRUE(peer_->storedFile(kUser + "/clip/up2/" + f.name)) << f.name;
  const auto before = peer_->requests().size();
  c.upload("clip", "up3", {}, folder_);
  EXPECT_EQ(peer_->requests().size(), before);
  // A missing local file is the file error, no request.
  auto missing = files;
  missing[0].name = "absent.m4s";
  // The error comes from the file system and not as an HLSCloudError, so a caller can tell a lost
  // local file from a failing server.
  EXPECT_THROW(c.upload("clip", "up4", {missing[0]}, folder_), std::filesystem::filesystem_error);
  EXPECT_EQ(peer_->requests().size(), before);
}

TEST_F(HLSCloudClientTest, CancellingTheCallerEndsTheUploadAtOnceAndStartsNoMoreFiles) {
  const auto files = writeFiles(folder_, 5);
  // The peer would answer after 1500 ms and the stop comes at 200 ms. Returning within 1200 ms is
  // possible only if the upload gives up on running requests instead of waiting for their replies.
  peer_->setRequestHook([](const std::string&, const std::string&) { std::this_thread::sleep_for(1500ms); });
  auto c = client();
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(c.upload("clip", "up", files, folder_, stop.get_token()), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1200ms);
  // A thread that is still joinable when it is destroyed ends the process, so it is joined before
  // the remaining checks.
  canceller.join();
  // The first three files may have reached the peer before the stop, so the check covers only
  // those that were still waiting.
  for (const auto& r : peer_->requests()) {
    EXPECT_EQ(r.path.find("seg_00004"), std::string::npos);
    EXPECT_EQ(r.path.find("seg_00005"), std::string::npos);
  }
}

TEST_F(HLSCloudClientTest, FinalizeListsTheFilesInOrderAndAnEmptyListAsAnEmptyArray) {
  const auto files = writeFiles(folder_, 2);
  auto c = client();
  c.upload("C", "U", files, folder_);
  // Given in reverse on purpose: the body read below must name the second file first, which a
  // client that sorted the list would not do.
  EXPECT_EQ(c.finalize("C", "U", {files[1], files[0]}), "proxies/" + kUser + "/c/u/");
  EXPECT_EQ(c.finalize("C", "U", {}), "proxies/" + kUser + "/c/u/");
  // Has the length of a real hash but does not match the uploaded bytes, so the peer itself
  // refuses it and its message arrives behind the client's label.
  auto wrong = files[0];
  wrong.sha256 = std::string(64, '0');
  EXPECT_EQ(cloudErrorOf([&] { c.finalize("C", "U", {wrong}); }),
            HLSCloudError::httpError(400, "finalize: sha256 mismatch for seg_00001.m4s"));
  const auto requests = peer_->requests();
  // Counted from the end, the log holds the mismatch, then the empty list, then the reversed list,
  // so the last three entries are read backwards.
  const auto body = json::parse(requests[requests.size() - 2].body);
  EXPECT_EQ(body, json::parse(R"({"clip_id":"c","upload_id":"u","files":[]})"));
  EXPECT_TRUE(body.at("files").is_array());
  EXPECT_EQ(json::parse(requests[requests.size() - 3].body).at("files").at(0).at("name"), "seg_00002.m4s");
}

TEST_F(HLSCloudClientTest, SessionsAndTheRelay) {
  const auto files = writeFiles(folder_, 1);
  auto c = client();
  c.upload("Clip", "Up", files, folder_);
  const std::string prefix = c.finalize("Clip", "Up", files);

  const auto session = c.playbackSession("Clip", std::nullopt);
  EXPECT_EQ(session.pathPrefix, prefix);
  // The peer gives a relative endpoint, and the client joins it to the base address, which already
  // ends in a slash.
  EXPECT_EQ(session.segmentEndpoint, peer_->baseURL() + "api/v2/proxy/segment");
  // The expiry must lie nearly an hour ahead; the limit of 3500 s leaves room for the time the
  // test itself takes.
  EXPECT_GT(session.expiresAt, std::chrono::system_clock::now() + 3500s);
  (void)c.playbackSession("Clip", 12.5);
  auto requests = peer_->requests();
  // Without a duration the key is left out of the body altogether, not sent as null.
  EXPECT_EQ(json::parse(requests[requests.size() - 2].body), json::parse(R"({"clip_id":"clip"})"));
  EXPECT_EQ(json::parse(requests.back().body), json::parse(R"({"clip_id":"clip","duration_seconds":12.5})"));

  const std::string path = prefix + "seg_00001.m4s";
  EXPECT_EQ(c.fetchSegment(path, session.token), std::string(1000, 'a'));
  requests = peer_->requests();
  // The relay is opened by the session token in the query, so the account's bearer token must not
  // travel with the request.
  EXPECT_FALSE(requests.back().headers.count("authorization"));
  EXPECT_EQ(requests.back().target, "/api/v2/proxy/segment?path=proxies%2F" + kUser + "%2Fclip%2Fup%2Fseg_00001.m4s&tok=" +
                                        session.token);
  // A raw '+' in a query may be read as a space and a raw '&' would begin another parameter. The
  // next check therefore wants them sent as %2B and %26.
  EXPECT_EQ(cloudErrorOf([&] { c.fetchSegment(path, "t+k&x"); }),
            HLSCloudError::httpError(403, "relay " + path + ": invalid or expired token"));
  EXPECT_EQ(peer_->requests().back().target.substr(peer_->requests().back().target.find("&tok=")), "&tok=t%2Bk%26x");
  // The token is valid here but the path names another owner, so the refusal shows that a session
  // covers its own prefix alone.
  EXPECT_EQ(cloudErrorOf([&] { c.fetchSegment("proxies/other/clip/up/seg_00001.m4s", session.token); }),
            HLSCloudError::httpError(403, "relay proxies/other/clip/up/seg_00001.m4s: path outside the session"));
  // Another account may not play this owner's stream.
  auto stranger = client("tok-0b000000-0000-4000-8000-00000000000b");
  EXPECT_EQ(cloudErrorOf([&] { stranger.playbackSession("clip", std::nullopt); }),
            HLSCloudError::httpError(404, "playback-session: no published stream"));
  // With a lifetime of zero the session has run out by the time it is used, so the same path that
  // worked above is now refused with 403.
  peer_->setSessionLifetime(0s);
  const auto expired = c.playbackSession("clip", std::nullopt);
  EXPECT_EQ(cloudErrorOf([&] { c.fetchSegment(path, expired.token); })->status(), 403);

  // An absolute endpoint is kept as it is; one that is no http URL is a bad reply.
  peer_->setSegmentEndpoint("https://cdn.example.com/seg");
  EXPECT_EQ(c.playbackSession("clip", std::nullopt).segmentEndpoint, "https://cdn.example.com/seg");
  // A reply can be well formed and still name an endpoint of the wrong scheme. It is rejected when
  // the session is read, before any segment is fetched from it.
  peer_->setSegmentEndpoint("file:///etc/passwd");
  EXPECT_EQ(cloudErrorOf([&] { c.playbackSession("clip", std::nullopt); }),
            HLSCloudError::badResponse("playback-session"));
}

TEST_F(HLSCloudClientTest, MembersResolveByAddressAndAnUnknownOneIsNone) {
  auto c = client();
  peer_->addAccount("Ann@Example.com", kUser);
  // This account exists, but the key lookup in makePeer knows kUser alone. The client reports it
  // like an unknown address: no member.
  peer_->addAccount("nokey@example.com", "0b000000-0000-4000-8000-00000000000b");
  EXPECT_EQ(c.resolveMember("ann@example.com"), (HLSCloudClient::ResolvedMember{kUser, "cHVibGlj", 1}));
  EXPECT_EQ(c.resolveMember("nobody@example.com"), std::nullopt);
  EXPECT_EQ(c.resolveMember("nokey@example.com"), std::nullopt);
  // A server failure must surface as an error. Returning no member would tell the caller that the
  // address is unknown.
  peer_->failRequests("resolve-member", 500, "down");
  EXPECT_EQ(cloudErrorOf([&] { c.resolveMember("ann@example.com"); }),
            HLSCloudError::httpError(500, "resolve-member: down"));
  EXPECT_EQ(json::parse(peer_->requests().front().body), json::parse(R"({"email":"ann@example.com"})"));
}

TEST(HLSCloudClientRecords, RepliesAreReadStrictly) {
  // "ok" has to be present and has to be a boolean, but its value does not decide the result:
  // false still yields the prefix. The next two rows leave it out and give it as the number 1, and
  // both throw.
  EXPECT_EQ(HLSCloudClient::decodeFinalizeResponse(R"({"ok":false,"path_prefix":"p/"})"), "p/");
  EXPECT_THROW(HLSCloudClient::decodeFinalizeResponse(R"({"path_prefix":"p/"})"), json::JsonError);
  EXPECT_THROW(HLSCloudClient::decodeFinalizeResponse(R"({"ok":1,"path_prefix":"p/"})"), json::JsonError);
  EXPECT_THROW(HLSCloudClient::decodeResolveMemberResponse(R"({"user_id":"u","x25519_pub":"k","key_version":1.5})"),
               json::JsonError);
  EXPECT_THROW(HLSCloudClient::decodeFinalizeResponse("not json"), json::JsonError);
  // The base has a path of its own, and a relative endpoint must be added after it, not replace
  // it. The expiry is read as whole seconds since the epoch, so a word in its place throws.
  const auto s = HLSCloudClient::decodeSessionResponse(
      R"({"token":"t","expires_at":1700000000,"path_prefix":"p/","segment_endpoint":"api/v2/proxy/segment"})",
      "http://127.0.0.1:9/base/");
  EXPECT_EQ(s.segmentEndpoint, "http://127.0.0.1:9/base/api/v2/proxy/segment");
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(s.expiresAt.time_since_epoch()).count(), 1700000000);
  EXPECT_THROW(HLSCloudClient::decodeSessionResponse(
                   R"({"token":"t","expires_at":"soon","path_prefix":"p/","segment_endpoint":"x"})", "http://h/"),
               json::JsonError);
}

// The session token rides in every segment URL, and the bearer token in every request: neither
// goes over plain http to another machine.
TEST(HLSCloudClientRecords, PlainHttpAwayFromThisMachineIsRefused) {
  const struct {
    const char* endpoint;
    const char* base;
    bool accepted;
  } rows[] = {
      {"https://cdn.example.com/segment", "https://api.example.com/", true},
      {"segment", "https://api.example.com/", true},
      {"http://127.0.0.1:9/segment", "https://api.example.com/", true},
      {"http://cdn.example.com/segment", "https://api.example.com/", false},
      {"segment", "http://api.example.com/", false},
      {"ftp://cdn.example.com/segment", "https://api.example.com/", false},
  };
  for (const auto& row : rows) {
    const std::string body = std::string(R"({"token":"t","expires_at":1,"path_prefix":"p/","segment_endpoint":")") +
                             row.endpoint + R"("})";
    const auto error = cloudErrorOf([&] { (void)HLSCloudClient::decodeSessionResponse(body, row.base); });
    EXPECT_EQ(error, row.accepted ? std::nullopt : std::optional(HLSCloudError::badResponse("playback-session")))
        << row.endpoint << " on " << row.base;
  }

  // Counts calls of the token provider. It must stay at zero: the remote plain http base is
  // refused before the token is even asked for, so the token cannot end up in a request.
  int asked = 0;
  HLSCloudClient plain("http://api.example.com", [&] {
    ++asked;
    return std::string("secret");
  });
  EXPECT_EQ(cloudErrorOf([&] { plain.playbackSession("clip", std::nullopt); }), HLSCloudError::notConfigured());
  EXPECT_EQ(cloudErrorOf([&] { plain.fetchSegment("p/seg", "t"); }), HLSCloudError::notConfigured());
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace vantorel::sync_core
