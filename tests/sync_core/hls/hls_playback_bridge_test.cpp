// The loopback bridge over a playback port in memory and a scripted relay: what a player gets
// (playlists mapped onto the bridge, key lines gone, decrypted files), what it is refused, that
// hanging up cancels the upstream fetch and that closing the loader closes the port.
#include "sync_core/hls/hls_playback_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "fake_playback_backend.h"
#include "loopback_server.h"
#include "platform/crypto/sha256.h"
#include "sync_core/hls/hls_authoring_error.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace vantorel::sync_core {
namespace {

using net::testing::LoopbackServer;
using testing::FakePlaybackBackend;

// Checks the bridge at two levels: the static mapMaster and mapMedia functions on literal playlist
// text, then a running loader reached over HTTP on the loopback. In the fixture tests the
// playlists and sessions come from backend_, while the encrypted files come from relay_, whose
// scripted replies have to be queued before the player's request. Tests take an entry URL from
// makeAsset, follow the URLs in the playlist it serves and compare the bodies with the plaintext
// kept in stream_. Refusals are checked by status and empty body, and in some tests by the log
// line on stdout.
const std::string kClip = "3f2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8";

// An error status comes back as an ordinary reply, so tests can compare 403, 404 and 502. Failing
// to connect throws net::NetError instead, which the last test relies on.
net::HttpResponse get(const std::string& url, std::vector<std::string> headers = {}) {
  net::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  return net::performHttp(request, {});
}

// Keeps empty lines, including the one after a final line feed: "a\nb\n" gives "a", "b" and "".
// Callers therefore test for an empty line before they take a line as a URL.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    out.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) return out;
    start = lf + 1;
  }
}

// A plain TCP client that sends a request and hangs up without reading.
void requestAndHangUp(int port, const std::string& head) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed ASSERT returns from this helper alone, which is why the helper has to return void;
  // the calling test goes on.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL turns a write to a closed connection into an error return. Without it SIGPIPE
  // would end the whole test process.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Gives the bridge time to read the request and begin its upstream fetch. Closing at once could
  // end the exchange before there is a fetch to cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::close(fd);
}

TEST(HLSPlaybackBridgeMapping, MasterAndMediaGoldens) {
  // Only text here: nothing connects to this address. The trailing slash matters, because playlist
  // names are expected right behind it and file names behind an added "s/".
  const std::string base = "http://127.0.0.1:9/T/c/";
  EXPECT_EQ(HLSPlaybackBridge::mapMaster("#EXTM3U\n#EXT-X-STREAM-INF:B=1\nvantorelhls://c/manifest.m3u8\n", "c", base),
            "#EXTM3U\n#EXT-X-STREAM-INF:B=1\nhttp://127.0.0.1:9/T/c/manifest.m3u8\n");
  // A checked master's own lines stay here.
  EXPECT_EQ(HLSPlaybackBridge::mapMaster("#EXTM3U\n#EXT-X-VANTOREL-FORMAT:2\n#EXT-X-VANTOREL-SHA256:" + std::string(64, 'a') +
                                             "\n#EXT-X-STREAM-INF:B=1\nvantorelhls://c/manifest.m3u8\n",
                                         "c", base),
            "#EXTM3U\n#EXT-X-STREAM-INF:B=1\nhttp://127.0.0.1:9/T/c/manifest.m3u8\n");

  // The two IVs differ in every byte, so a file paired with the wrong key line shows up in the
  // source table.
  const std::string iv1 = "000102030405060708090a0b0c0d0e0f", iv2 = "ffffffffffffffffffffffffffffff00";
  // A key line holds for the files after it until the next one. init.mp4 therefore takes iv1 and
  // seg_00000.m4s takes iv2, although the second key line stands between the segment's EXTINF and
  // its name.
  const std::string plain = "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\",IV=0x" + iv1 +
                            "\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:6,\n#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\",IV=0x" +
                            iv2 + "\nseg_00000.m4s\n#EXT-X-ENDLIST\n";
  const HLSPlaybackSession session{"tok", {}, "", "https://relay.example/seg"};
  const std::string rewritten = VantorelResourceLoader::rewriteMedia(plain, session, "p/");
  HLSPlaybackBridge::SourceTable sources;
  // The returned text shows the player bridge URLs only. The relay URL and the IV of each file go
  // into sources under the bare file name, which is how a later request for s/init.mp4 can be
  // matched.
  EXPECT_EQ(HLSPlaybackBridge::mapMedia(plain, rewritten, base, sources),
            "#EXTM3U\n#EXT-X-MAP:URI=\"http://127.0.0.1:9/T/c/s/init.mp4\"\n#EXTINF:6,\n"
            "http://127.0.0.1:9/T/c/s/seg_00000.m4s\n#EXT-X-ENDLIST\n");
  // The byte form of the two IVs: a is 00 to 0f, b is fifteen ff bytes and a final 00.
  std::vector<std::uint8_t> a(16), b(16, 0xff);
  for (int i = 0; i < 16; ++i) a[i] = static_cast<std::uint8_t>(i);
  b[15] = 0;
  // The last member is empty because this playlist has no hash lines; the checked playlists in the
  // next test fill it.
  EXPECT_EQ(sources.at("init.mp4"),
            (HLSPlaybackBridge::Source{"https://relay.example/seg?path=p/init.mp4&tok=tok", a, std::nullopt}));
  EXPECT_EQ(sources.at("seg_00000.m4s"),
            (HLSPlaybackBridge::Source{"https://relay.example/seg?path=p/seg_00000.m4s&tok=tok", b, std::nullopt}));

  // The IV has 2 hex digits where the playlists above have 32, too few for the 16 bytes AES needs.
  EXPECT_THROW(HLSPlaybackBridge::mapMedia("#EXT-X-KEY:METHOD=AES-128,IV=0x01\nx", "#EXT-X-KEY:IV=0x01\ny", base, sources),
               HLSAuthoringError);
  // Two lines against one: the plain and the rewritten text have to correspond line by line, so a
  // difference in length throws.
  EXPECT_THROW(HLSPlaybackBridge::mapMedia("a\nb", "a", base, sources), HLSAuthoringError);
}

// The checked form: the format and hash lines are not served, and each file's hash goes with it.
TEST(HLSPlaybackBridgeMapping, CheckedPlaylistGoldenAndRefusals) {
  const std::string base = "http://127.0.0.1:9/T/c/";
  // Two different digests, so that swapping the map's hash with the segment's would fail the
  // lookups below.
  const std::string h1(64, 'a'), h2(64, '7');
  const std::string key = "#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\",IV=0x000102030405060708090a0b0c0d0e0f\n";
  // Builds a playlist in which each hash line stands directly before the line naming its file. An
  // empty string leaves that line out, so a row below can drop one hash and keep everything else
  // valid.
  const auto media = [&](const std::string& format, const std::string& initHash, const std::string& segmentHash) {
    return "#EXTM3U\n" + format + key + initHash + "#EXT-X-MAP:URI=\"init.mp4\"\n" + key + "#EXTINF:6,\n" +
           segmentHash + "seg_00000.m4s\n#EXT-X-ENDLIST\n";
  };
  const std::string format = "#EXT-X-VANTOREL-FORMAT:2\n";
  const auto hashLine = [](const std::string& digest) { return "#EXT-X-VANTOREL-SHA256:" + digest + "\n"; };
  const HLSPlaybackSession session{"tok", {}, "", "https://relay.example/seg"};
  // Runs both steps, as rewriteMedia's output is an input of mapMedia. A refusal in the table
  // below may come from either one.
  const auto map = [&](const std::string& plain, HLSPlaybackBridge::SourceTable& sources) {
    return HLSPlaybackBridge::mapMedia(plain, VantorelResourceLoader::rewriteMedia(plain, session, "p/"), base, sources);
  };

  HLSPlaybackBridge::SourceTable sources;
  EXPECT_EQ(map(media(format, hashLine(h1), hashLine(h2)), sources),
            "#EXTM3U\n#EXT-X-MAP:URI=\"http://127.0.0.1:9/T/c/s/init.mp4\"\n#EXTINF:6,\n"
            "http://127.0.0.1:9/T/c/s/seg_00000.m4s\n#EXT-X-ENDLIST\n");
  EXPECT_EQ(sources.at("init.mp4").sha256, h1);
  EXPECT_EQ(sources.at("seg_00000.m4s").sha256, h2);

  // Format 2 promises a hash for each file, so a missing one has to be refused; otherwise,
  // deleting a line would be enough to switch the check off. In the 63-digit row the remaining
  // digits are all valid, which leaves the length as the only cause. The last row is written out
  // by hand because media() puts the format line ahead of the files.
  const struct {
    const char* why;
    std::string plain;
  } refused[] = {
      {"a checked playlist with a segment without its hash", media(format, hashLine(h1), "")},
      {"a checked playlist with a map without its hash", media(format, "", hashLine(h2))},
      {"a format this build does not know", media("#EXT-X-VANTOREL-FORMAT:3\n", hashLine(h1), hashLine(h2))},
      {"upper-case digits", media(format, hashLine(std::string(64, 'A')), hashLine(h2))},
      {"63 digits", media(format, hashLine(h1), hashLine(h2.substr(1)))},
      {"a format line after the first file",
       "#EXTM3U\n" + key + "#EXT-X-MAP:URI=\"init.mp4\"\n" + format + key + "#EXTINF:6,\n" + hashLine(h2) +
           "seg_00000.m4s\n"},
  };
  for (const auto& row : refused) {
    // A fresh table for each row, so entries from an earlier row cannot influence the result.
    HLSPlaybackBridge::SourceTable ignored;
    EXPECT_THROW(map(row.plain, ignored), HLSAuthoringError) << row.why;
  }
}

// Holds one published stream and one loader for it. Tests that need another playlist form call
// publish again; tests that need a master build their own loaders on the same backend_.
class HLSPlaybackBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_shared<FakePlaybackBackend>();
    // The query is there to be dropped: the relay targets expected later begin with ?path= and
    // have no stale=1.
    backend_->segmentEndpoint = relay_.url("/api/v2/proxy/segment?stale=1");
    publish(testing::PlaylistForm::checked);
  }
  void publish(testing::PlaylistForm form) {
    // The old loader goes first, so no bridge is serving the clip while its files are replaced.
    loader_.reset();
    // Two segments of 6.0 each make up the 12.0 given to the loader below.
    stream_ = testing::publishFakeStream(*backend_, "p/", kClip, 2, 6.0, 3000, form);
    // The prefix is "p" here but "p/" in the store; the loader supplies the slash, as the relay
    // targets path=p/... show. The false makes manifest.m3u8 the entry playlist, where true
    // selects the master.
    loader_ = std::make_unique<VantorelResourceLoader>(kClip, SecretBytes(stream_.key), "p", 12.0, false, backend_);
  }
  // The bridge URLs of the map and the segments of the entry playlist.
  std::vector<std::string> fileURLs() {
    const auto playlist = get(loader_->makeAsset().url);
    EXPECT_EQ(playlist.status, 200);
    std::vector<std::string> urls;
    for (const std::string& line : lines(playlist.body)) {
      // The prefix #EXT-X-MAP:URI=" is 16 characters long and the closing quote is one more, hence
      // 16 and 17. The result follows playlist order: index 0 is the map, 1 the first segment, 2
      // the second.
      if (line.starts_with("#EXT-X-MAP:URI=\"")) urls.push_back(line.substr(16, line.size() - 17));
      else if (!line.empty() && !line.starts_with('#')) urls.push_back(line);
    }
    return urls;
  }
  // What the relay holds for a published file, as the relay sends it.
  std::string encrypted(const std::string& name) {
    // Reads the ciphertext straight from the backend, so it neither uses up a reply queued on
    // relay_ nor shows up in relay_.requests().
    return backend_->fetchSegment("p/" + name, "any", {});
  }
  // Looks for the key both as raw bytes and as hex text, since a playlist could leak it in either
  // form.
  bool containsKey(const std::string& body) const {
    const std::string raw = testing::asText(stream_.key);
    return body.find(raw) != std::string::npos || body.find(crypto::hexString(stream_.key)) != std::string::npos;
  }

  // Members are destroyed in reverse order, so loader_ and its bridge go down before the backend
  // and relay they depend on.
  LoopbackServer relay_;
  std::shared_ptr<FakePlaybackBackend> backend_;
  testing::FakeStream stream_;
  std::unique_ptr<VantorelResourceLoader> loader_;
};

TEST_F(HLSPlaybackBridgeTest, APlayerGetsMappedPlaylistsAndDecryptedFiles) {
  const std::string url = loader_->makeAsset().url;
  EXPECT_EQ(loader_->makeAsset().url, url);  // one bridge per loader
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(url.ends_with("/" + kClip + "/manifest.m3u8"));
  // Holds the rest of the URL, port included, and is only printed if the check below fails.
  const std::string token = lines(url.substr(std::string("http://127.0.0.1:").size()))[0];
  const std::string tokenPiece = url.substr(url.find('/', 8) + 1, 32);
  EXPECT_EQ(tokenPiece.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

  const auto playlist = get(url);
  ASSERT_EQ(playlist.status, 200);
  EXPECT_EQ(playlist.header("content-type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(playlist.body.find("EXT-X-KEY"), std::string::npos);
  EXPECT_EQ(playlist.body.find("vantorelkey"), std::string::npos);
  EXPECT_FALSE(containsKey(playlist.body));
  std::vector<std::string> files;
  std::string mapURL;
  for (const std::string& line : lines(playlist.body)) {
    if (line.starts_with("#EXT-X-MAP:URI=\"")) mapURL = line.substr(16, line.size() - 17);
    else if (!line.empty() && !line.starts_with('#')) files.push_back(line);
  }
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(mapURL.ends_with("/s/init.mp4")) << mapURL;

  // Each file fetched from the endpoint as a player would: path then tok, no Authorization.
  relay_.enqueue(LoopbackServer::response(200, {}, encrypted("init.mp4")));
  // Replies are handed out in the order they were queued, so the two gets below have to keep this
  // order.
  relay_.enqueue(LoopbackServer::response(200, {}, encrypted("seg_00001.m4s")));
  const auto init = get(mapURL);
  // The range counts plaintext bytes, although the relay sends the whole encrypted file. 10-19
  // includes both ends, which makes it the 10 bytes of substr(10, 10).
  const auto second = get(files[1], {"Range: bytes=10-19"});
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.body, testing::asText(stream_.init));
  ASSERT_EQ(second.status, 206);
  EXPECT_EQ(second.body, testing::asText(stream_.segments[1]).substr(10, 10));
  const auto requests = relay_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/v2/proxy/segment?path=p/init.mp4&tok=tok-1");
  EXPECT_EQ(requests[1].target, "/api/v2/proxy/segment?path=p/seg_00001.m4s&tok=tok-1");
  // The token travels in the query alone.
  EXPECT_FALSE(requests[0].headers.contains("authorization"));
}

TEST_F(HLSPlaybackBridgeTest, AFileThatDoesNotMatchItsHashIs502AndNothingIsDecrypted) {
  struct Row {
    const char* why;
    // Also the index into fileURLs(), which puts the map first.
    std::size_t file;  // 0 the map, 1 the first segment
    // Changes a copy of the ciphertext in place; the published file stays intact for the next row.
    std::function<void(std::string&)> alter;
  };
  // The last two rows keep a whole number of 16-byte AES blocks, so a length check would not
  // notice them. The final row sends bytes that are genuine ciphertext from the same stream, which
  // shows that a hash belongs to one file and not to the stream.
  const Row rows[] = {
      // A flip in the first block leaves the padding intact: unchecked, it would decrypt.
      {"map, first byte flipped", 0, [](std::string& b) { b[0] = static_cast<char>(b[0] ^ 1); }},
      {"segment, first byte flipped", 1, [](std::string& b) { b[0] = static_cast<char>(b[0] ^ 0x80); }},
      {"segment, a middle byte flipped", 1, [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 4); }},
      {"segment, last block dropped", 1, [](std::string& b) { b.resize(b.size() - 16); }},
      {"segment, the map's bytes instead", 1, [this](std::string& b) { b = encrypted("init.mp4"); }},
  };
  for (const Row& row : rows) {
    const auto urls = fileURLs();
    ASSERT_EQ(urls.size(), 3u) << row.why;
    std::string bytes = encrypted(row.file == 0 ? "init.mp4" : "seg_00000.m4s");
    row.alter(bytes);
    relay_.enqueue(LoopbackServer::response(200, {}, bytes));
    ::testing::internal::CaptureStdout();
    const auto reply = get(urls[row.file]);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply.status, 502) << row.why;
    EXPECT_TRUE(reply.body.empty()) << row.why;
    // Other failures give 502 too, so this log line is what proves the hash check caused the
    // refusal.
    EXPECT_NE(out.find("do not match the playlist's SHA-256"), std::string::npos) << row.why << ": " << out;
  }
  // The untouched file still plays.
  relay_.enqueue(LoopbackServer::response(200, {}, encrypted("seg_00000.m4s")));
  // The same loader served the altered copies before, so a refusal must not be remembered against
  // the file.
  const auto good = get(fileURLs()[1]);
  ASSERT_EQ(good.status, 200);
  EXPECT_EQ(good.body, testing::asText(stream_.segments[0]));
}

TEST_F(HLSPlaybackBridgeTest, AnOlderPlaylistWithoutHashesStillPlays) {
  publish(testing::PlaylistForm::older);
  // Guards the premise: if the fixture had written format or hash lines, the rest would merely
  // repeat the checked case.
  ASSERT_EQ(stream_.playlist.find("VANTOREL"), std::string::npos);
  const auto urls = fileURLs();
  ASSERT_EQ(urls.size(), 3u);
  relay_.enqueue(LoopbackServer::response(200, {}, encrypted("init.mp4")));
  relay_.enqueue(LoopbackServer::response(200, {}, encrypted("seg_00001.m4s")));
  const auto init = get(urls[0]);
  // Index 2 is the second segment, because the map takes index 0; hence segments[1] below.
  const auto second = get(urls[2]);
  ASSERT_EQ(init.status, 200);
  EXPECT_EQ(init.body, testing::asText(stream_.init));
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body, testing::asText(stream_.segments[1]));
}

// Under a master, a variant playlist is served only when it is the one the master vouches for,
// whether or not the player asked for the master first.
TEST_F(HLSPlaybackBridgeTest, AVariantPlaylistChangedAfterAuthoringIs502) {
  // Each block below builds its own loader, so whatever one has learned about the master cannot
  // help the next.
  const auto masterLoader = [&] {
    return std::make_unique<VantorelResourceLoader>(kClip, SecretBytes(stream_.key), "p", 12.0, true, backend_);
  };
  const auto variantURL = [](VantorelResourceLoader& loader) {
    const auto master = get(loader.makeAsset().url);
    EXPECT_EQ(master.status, 200);
    EXPECT_EQ(master.body.find("VANTOREL"), std::string::npos) << master.body;
    for (const std::string& line : lines(master.body)) {
      if (!line.empty() && !line.starts_with('#')) return line;
    }
    // Without a variant line the caller gets an empty string, which its next check rejects. ASSERT
    // cannot be used in a lambda that returns a value.
    return std::string();
  };
  // Keeps the exact sealed bytes. Sealing the same playlist again yields different ones, so the
  // original could not be recreated later.
  const std::string published = backend_->get("p/manifest.m3u8.enc");
  testing::publishFakeMaster(*backend_, "p/", kClip, stream_);
  {
    auto loader = masterLoader();
    const std::string url = variantURL(*loader);
    ASSERT_TRUE(url.ends_with("/manifest.m3u8")) << url;
    EXPECT_EQ(get(url).status, 200);

    // Sealed again after authoring: valid under the key, not what the master vouches for.
    backend_->put("p/manifest.m3u8.enc", testing::asText(HLSManifest::seal(stream_.playlist, stream_.key, kClip)));
    ::testing::internal::CaptureStdout();
    // This loader has just served the same URL with 200, so the comparison has to run on each
    // request and not only on the first.
    const auto changed = get(url);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(changed.status, 502);
    EXPECT_TRUE(changed.body.empty());
    EXPECT_NE(out.find("manifest.m3u8.enc does not match"), std::string::npos) << out;
  }
  {
    // A player that goes straight to the variant: the loader reads the master itself.
    auto loader = masterLoader();
    // The store still holds the resealed variant from the block above, so the order of these
    // blocks matters.
    const std::string url = loader->makeAsset().url;
    const std::string variant = url.substr(0, url.rfind('/') + 1) + "manifest.m3u8";
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(get(variant).status, 502);
    ::testing::internal::GetCapturedStdout();
    backend_->put("p/manifest.m3u8.enc", published);
    // The same loader now answers 200: the verdict follows the stored bytes, not the earlier
    // refusal.
    EXPECT_EQ(get(variant).status, 200);
  }
  {
    // An older master without hashes: any sealed variant plays, as before.
    testing::publishFakeMaster(*backend_, "p/", kClip, stream_, testing::PlaylistForm::older);
    backend_->put("p/manifest.m3u8.enc", testing::asText(HLSManifest::seal(stream_.playlist, stream_.key, kClip)));
    auto loader = masterLoader();
    EXPECT_EQ(get(variantURL(*loader)).status, 200);
  }
}

TEST_F(HLSPlaybackBridgeTest, RequestsWithoutTheTokenOrWithAnotherHostGetNothing) {
  const std::string url = loader_->makeAsset().url;
  const std::string origin = url.substr(0, url.find('/', 8));
  const std::string port = origin.substr(origin.rfind(':') + 1);
  const std::string path = url.substr(origin.size());
  const std::string token = path.substr(1, 32);
  std::string wrong = token;
  // Changes one digit and keeps the length and alphabet valid, so only the comparison with the
  // real token can reject it.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  struct Row {
    const char* why;
    std::string url;
    std::vector<std::string> headers;
    long status;
  };
  // Token and Host are judged first and give 403; 404 appears only once both are right. The two
  // Host rows use the correct URL, so a valid token does not make up for a wrong Host.
  const Row rows[] = {
      {"no token", origin + "/" + kClip + "/manifest.m3u8", {}, 403},
      {"another token", origin + "/" + wrong + "/" + kClip + "/manifest.m3u8", {}, 403},
      {"short token", origin + "/" + token.substr(0, 31) + "/" + kClip + "/manifest.m3u8", {}, 403},
      {"another Host", url, {"Host: localhost:" + port}, 403},
      {"a Host without the port", url, {"Host: 127.0.0.1"}, 403},
      {"another clip", origin + "/" + token + "/other/manifest.m3u8", {}, 404},
      {"an unknown file", origin + "/" + token + "/" + kClip + "/s/seg_00009.m4s", {}, 404},
      {"a key URL", origin + "/" + token + "/" + kClip + "/key", {}, 404},
  };
  for (const Row& row : rows) {
    const auto reply = get(row.url, row.headers);
    EXPECT_EQ(reply.status, row.status) << row.why;
    EXPECT_TRUE(reply.body.empty()) << row.why;
  }
  // None of these requests, not even those with a valid token, may cost a playback session.
  EXPECT_TRUE(backend_->sessionCalls().empty());
}

TEST_F(HLSPlaybackBridgeTest, APlayerThatHangsUpCancelsTheUpstreamFetch) {
  const std::string url = loader_->makeAsset().url;
  const auto playlist = get(url);
  ASSERT_EQ(playlist.status, 200);
  std::string segment;
  for (const std::string& line : lines(playlist.body)) {
    if (!line.empty() && !line.starts_with('#')) segment = line;
  }
  // Promises 100000 bytes, sends 3 and then waits. The fetch cannot finish by itself, so it ends
  // early only if the bridge drops it.
  relay_.enqueue({LoopbackServer::send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nabc"),
                  LoopbackServer::stallUntilClosed()});
  const std::string origin = url.substr(0, url.find('/', 8));
  const int port = std::stoi(origin.substr(origin.rfind(':') + 1));
  // The path is the URL without its origin. The Host has to carry the port, otherwise the bridge
  // would answer 403 and never contact the relay.
  requestAndHangUp(port, "GET " + segment.substr(origin.size()) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(port) + "\r\n\r\n");
  // The relay's client is the bridge, so this sees the upstream connection close.
  EXPECT_TRUE(relay_.waitForClientClose(std::chrono::seconds(5)));
}

TEST_F(HLSPlaybackBridgeTest, FailuresAre502AndClosingTheLoaderClosesThePort) {
  const std::string url = loader_->makeAsset().url;
  // Set after makeAsset, so the failure hits the playlist request itself. The exception has to end
  // as a 502 for the player and not escape from the bridge.
  backend_->onSession = [] { throw HLSCloudError::notAuthorized("playback-session"); };
  ::testing::internal::CaptureStdout();
  const auto failed = get(url);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(failed.status, 502);
  EXPECT_TRUE(failed.body.empty());
  EXPECT_NE(out.find("[HLSPlayback] playlist manifest.m3u8 failed for " + kClip), std::string::npos) << out;

  loader_.reset();
  // An exception rather than a status shows that nothing is listening on the port any more.
  EXPECT_THROW(get(url), net::NetError);
}

}  // namespace
}  // namespace vantorel::sync_core
