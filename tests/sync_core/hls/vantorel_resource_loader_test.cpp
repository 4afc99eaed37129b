// The resource loader's rules (routing, names, the two rewrites) as goldens, and its session
// cache over a playback port in memory, concurrent misses included.
#include "sync_core/hls/vantorel_resource_loader.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "fake_playback_backend.h"
#include "sync_core/hls/hls_authoring_error.h"

namespace vantorel::sync_core {
namespace {

using Route = VantorelResourceLoader::Route;
using testing::FakePlaybackBackend;

const std::string kClip = "3f2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8";

// The token holds "+", "/" and "=" so that the goldens show how each is written in a query: "+"
// becomes %2B, "=" becomes %3D and "/" stays. The hour of lifetime keeps expiry out of the rewrite
// tests.
HLSPlaybackSession sessionWith(std::string endpoint) {
  return {"T0k+/=", std::chrono::system_clock::now() + std::chrono::hours(1), "p/", std::move(endpoint)};
}

TEST(VantorelResourceLoaderRules, Routing) {
  // The scheme alone decides, whatever follows it: seg.bin is still a playlist request. The match
  // is case-sensitive, so the upper-case scheme is declined, as is an empty or absent one.
  const std::pair<const char*, Route> rows[] = {
      {"vantorelkey://anything/at/all", Route::key},
      {"vantorelkey:opaque", Route::key},
      {"vantorelhls://clip/master.m3u8", Route::playlist},
      {"vantorelhls://clip/seg.bin", Route::playlist},
      {"VANTORELHLS://clip/master.m3u8", Route::declined},
      {"https://example.com/x.m3u8", Route::declined},
      {"file:///etc/passwd", Route::declined},
      {"no-scheme", Route::declined},
      {"", Route::declined},
      {":x", Route::declined},
  };
  for (const auto& [url, route] : rows) EXPECT_EQ(VantorelResourceLoader::route(url), route) << url;
}

TEST(VantorelResourceLoaderRules, PlaylistAndSealedNames) {
  // A last path part ending in .m3u8 is kept without its query; a different ending, a URL with no
  // path and no URL at all fall back to manifest.m3u8. The sealed name adds ".enc".
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {"vantorelhls://c/master.m3u8", "master.m3u8.enc"},
      {"vantorelhls://c/low.m3u8", "low.m3u8.enc"},
      {"vantorelhls://c/manifest.m3u8?x=1", "manifest.m3u8.enc"},
      {"vantorelhls://c/segment.bin", "manifest.m3u8.enc"},
      {"vantorelhls://c", "manifest.m3u8.enc"},
      {std::nullopt, "manifest.m3u8.enc"},
  };
  for (const auto& [url, sealed] : rows) {
    EXPECT_EQ(VantorelResourceLoader::sealedName(VantorelResourceLoader::playlistName(url)), sealed)
        << url.value_or("(none)");
  }
  // Percent escapes are decoded, so the name can be matched with the stored one.
  EXPECT_EQ(VantorelResourceLoader::playlistName("vantorelhls://c/a%20b.m3u8"), "a b.m3u8");
}

TEST(VantorelResourceLoaderRules, MasterRewriteGolden) {
  // Only lines that are not tags are rewritten. The URI attribute inside the first stream tag
  // stays as it is, which "keep.m3u8" checks.
  const std::string master =
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=20000000,RESOLUTION=3840x2160,URI=\"keep.m3u8\"\n"
      "manifest.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2192000\nlow.m3u8\n";
  EXPECT_EQ(VantorelResourceLoader::rewriteMaster(master, kClip),
            "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-STREAM-INF:BANDWIDTH=20000000,RESOLUTION=3840x2160,URI=\"keep.m3u8\"\n"
            "vantorelhls://" + kClip + "/manifest.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2192000\nvantorelhls://" + kClip +
                "/low.m3u8\n");
  // No final line feed: none added.
  EXPECT_EQ(VantorelResourceLoader::rewriteMaster("#X\nlow.m3u8", "c"), "#X\nvantorelhls://c/low.m3u8");
  // The check looks for the tag anywhere in the text, even in the middle of a comment line.
  EXPECT_TRUE(VantorelResourceLoader::isMasterPlaylist("#EXTM3U\n# comment #EXT-X-STREAM-INF\nx"));
  EXPECT_FALSE(VantorelResourceLoader::isMasterPlaylist("#EXTM3U\n#EXTINF:6,\nx"));
}

TEST(VantorelResourceLoaderRules, MediaRewriteGolden) {
  // One line for each case: the key line stays, a map URI is replaced with the attributes after it
  // kept, the blank line survives, and a map tag without a URI is left alone.
  const std::string media =
      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\",IV=0x01\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"1@0\"\n\n#EXTINF:6.00000,\nseg_00000.m4s\n#EXT-X-MAP:BYTERANGE=1\n"
      "#EXT-X-ENDLIST\n";
  const std::string endpoint = "https://relay.example/api/v2/proxy/segment";
  const std::string seg = endpoint + "?path=clips/abc/";
  // A query already on the endpoint is dropped, so both forms must give the same text.
  for (const std::string& given : {endpoint, endpoint + "?old=1&x=2"}) {
    EXPECT_EQ(VantorelResourceLoader::rewriteMedia(media, sessionWith(given), "clips/abc/"),
              "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-KEY:METHOD=AES-128,URI=\"vantorelkey://c\",IV=0x01\n"
              "#EXT-X-MAP:URI=\"" + seg + "init.mp4&tok=T0k%2B/%3D\",BYTERANGE=\"1@0\"\n\n#EXTINF:6.00000,\n" + seg +
                  "seg_00000.m4s&tok=T0k%2B/%3D\n#EXT-X-MAP:BYTERANGE=1\n#EXT-X-ENDLIST\n")
        << given;
  }
  // The old query goes, while the fragment moves behind the new one. In the path "/" stays, a
  // space becomes %20 and "&" becomes %26, which would otherwise end the parameter early.
  EXPECT_EQ(VantorelResourceLoader::segmentURL("http://h:9/s?q#frag", "/a b&c.m4s", "t"),
            "http://h:9/s?path=/a%20b%26c.m4s&tok=t#frag");
  // An endpoint without scheme and host cannot carry a request, so it throws instead of giving a
  // relative URL.
  EXPECT_THROW(VantorelResourceLoader::segmentURL("relative/path", "a", "t"), std::invalid_argument);
}

TEST(VantorelResourceLoaderRules, NamesFromThePlaylistMustBePlain) {
  const auto session = sessionWith("https://relay.example/s");
  // Names are joined to the prefix or the clip URL, so one that holds a slash, is "..", or
  // contains a control character such as 0x7f is refused. The loop tries each in the three places
  // a name can stand: a master line, a segment line and a map URI.
  const char* bad[] = {"../x.m3u8", "https://evil.example/x.m3u8", "a/b", "..", "x\x7f"};
  for (const char* name : bad) {
    EXPECT_THROW(VantorelResourceLoader::rewriteMaster(std::string("#EXT-X-STREAM-INF:B=1\n") + name, "c"),
                 HLSAuthoringError)
        << name;
    EXPECT_THROW(VantorelResourceLoader::rewriteMedia(std::string("#EXTINF:1,\n") + name, session, "p/"),
                 HLSAuthoringError)
        << name;
    EXPECT_THROW(
        VantorelResourceLoader::rewriteMedia(std::string("#EXT-X-MAP:URI=\"") + name + "\"", session, "p/"),
        HLSAuthoringError)
        << name;
  }
}

class VantorelResourceLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { backend_ = std::make_shared<FakePlaybackBackend>(); }
  // Publishes under a prefix that ends in a slash but hands the loader the prefix as given, so
  // adding the slash is left to the loader. Each call replaces stream_, so compare with it before
  // asking for another loader.
  std::unique_ptr<VantorelResourceLoader> loaderFor(const std::string& prefix, bool master = false) {
    stream_ = testing::publishFakeStream(*backend_, prefix.ends_with('/') ? prefix : prefix + "/", kClip, 3);
    return std::make_unique<VantorelResourceLoader>(kClip, SecretBytes(stream_.key), prefix, 42.5, master, backend_);
  }
  std::shared_ptr<FakePlaybackBackend> backend_;
  testing::FakeStream stream_;
};

TEST_F(VantorelResourceLoaderTest, PrefixesAndEntryNames) {
  auto loader = loaderFor("clips/abc");
  EXPECT_EQ(loader->publishedPrefix(), "clips/abc/");
  EXPECT_EQ(loader->entryURL(), "vantorelhls://" + kClip + "/manifest.m3u8");
  const auto served = loader->servePlaylist(loader->entryURL());
  // The path fetched is the prefix with its slash, then the entry name, then ".enc".
  EXPECT_EQ(backend_->fetches().back().path, "clips/abc/manifest.m3u8.enc");
  EXPECT_EQ(served.plain, stream_.playlist);
  EXPECT_FALSE(served.master);
  // Segments go to the relay with the token of the session that was just minted, the first one
  // here.
  EXPECT_NE(served.rewritten.find("?path=clips/abc/seg_00000.m4s&tok=tok-1"), std::string::npos);
  ASSERT_EQ(backend_->sessionCalls().size(), 1u);
  EXPECT_EQ(backend_->sessionCalls()[0].clipId, kClip);
  EXPECT_EQ(backend_->sessionCalls()[0].duration, 42.5);

  auto empty = loaderFor("");
  // An empty prefix still gets its slash, which is why the fetch below starts with "/".
  EXPECT_EQ(empty->publishedPrefix(), "/");
  // Without a URL the loader serves manifest.m3u8.
  empty->servePlaylist(std::nullopt);
  EXPECT_EQ(backend_->fetches().back().path, "/manifest.m3u8.enc");

  // Built directly to cover the master entry name and a missing duration; no request is made.
  const VantorelResourceLoader master(kClip, SecretBytes(stream_.key), "p/", std::nullopt, true, backend_);
  EXPECT_EQ(master.entryURL(), "vantorelhls://" + kClip + "/master.m3u8");
  EXPECT_EQ(master.publishedPrefix(), "p/");
}

TEST_F(VantorelResourceLoaderTest, ASessionIsReusedOnlyWithMoreThanSixtySecondsLeft) {
  struct Row {
    std::chrono::seconds lifetime;
    std::size_t sessionsAfterTwo;
  };
  // With 61 seconds the second request still finds more than 60 left, provided both run within a
  // second, so one session serves the two. With 60 the remainder is never above the limit, and
  // each request mints its own.
  const Row rows[] = {{std::chrono::seconds(61), 1}, {std::chrono::seconds(60), 2}, {std::chrono::seconds(-5), 2},
                      {std::chrono::seconds(3600), 1}};
  for (const Row& row : rows) {
    // Each row counts from zero, and the token numbers are expected to restart with it.
    backend_->clearCalls();
    backend_->sessionLifetime = row.lifetime;
    auto loader = loaderFor("p");
    loader->servePlaylist(loader->entryURL());
    loader->servePlaylist(loader->entryURL());
    EXPECT_EQ(backend_->sessionCalls().size(), row.sessionsAfterTwo) << row.lifetime.count();
    // The token of the last fetch shows that a newly minted session was really used, not just
    // requested.
    EXPECT_EQ(backend_->fetches().back().token, "tok-" + std::to_string(row.sessionsAfterTwo));
  }
  const auto now = std::chrono::system_clock::now();
  // The exact edge, with a fixed now so that no time passes: 60 seconds left is too little, one
  // millisecond more is enough.
  HLSPlaybackSession s{"t", now + std::chrono::seconds(60), "", ""};
  EXPECT_FALSE(VantorelResourceLoader::isReusable(s, now));
  s.expiresAt += std::chrono::milliseconds(1);
  EXPECT_TRUE(VantorelResourceLoader::isReusable(s, now));
}

TEST_F(VantorelResourceLoaderTest, AFailedPlaylistEmptiesTheCache) {
  auto loader = loaderFor("p");
  loader->servePlaylist(loader->entryURL());
  ASSERT_TRUE(loader->cachedSession());
  // One altered byte of the sealed playlist.
  std::string sealed = testing::asText(HLSManifest::seal(stream_.playlist, stream_.key, kClip));
  // Flipping one bit keeps the length, so the failure comes from the content and not from the
  // size.
  sealed[sealed.size() / 2] ^= 1;
  backend_->put("p/manifest.m3u8.enc", sealed);
  EXPECT_ANY_THROW(loader->servePlaylist(loader->entryURL()));
  EXPECT_FALSE(loader->cachedSession());
  backend_->put("p/manifest.m3u8.enc", testing::asText(HLSManifest::seal(stream_.playlist, stream_.key, kClip)));
  loader->servePlaylist(loader->entryURL());
  // The first session served the first request and the failed one. The second call can only come
  // from the request after the failure, which found the cache empty.
  EXPECT_EQ(backend_->sessionCalls().size(), 2u);

  // A session that cannot be minted fails the request and leaves nothing cached.
  loader->resetSession();
  // The reset has to come first: with the session of the last request still cached, the hook would
  // not run.
  backend_->onSession = [] { throw HLSCloudError::notAuthorized("playback-session"); };
  EXPECT_THROW(loader->servePlaylist(loader->entryURL()), HLSCloudError);
  EXPECT_FALSE(loader->cachedSession());
  // A missing playlist likewise.
  backend_->onSession = nullptr;
  // Minting works again here, so it is the fetch that fails, and the new session is dropped with
  // it.
  EXPECT_THROW(loader->servePlaylist("vantorelhls://c/missing.m3u8"), HLSCloudError);
  EXPECT_FALSE(loader->cachedSession());
}

TEST_F(VantorelResourceLoaderTest, TwoConcurrentMissesMintTwoSessionsAndOneStaysCached) {
  auto loader = loaderFor("p");
  // Holds each thread inside the mint until the other arrives, so both are sure to have missed the
  // cache. If the loader held a lock while minting, the second thread could not get there and the
  // test would hang.
  std::barrier both(2);
  backend_->onSession = [&] { both.arrive_and_wait(); };
  std::thread a([&] { loader->servePlaylist(loader->entryURL()); });
  std::thread b([&] { loader->servePlaylist(loader->entryURL()); });
  a.join();
  b.join();
  EXPECT_EQ(backend_->sessionCalls().size(), 2u);
  const auto cached = loader->cachedSession();
  ASSERT_TRUE(cached);
  // Either thread may store its session last, so both tokens are accepted.
  EXPECT_TRUE(cached->token == "tok-1" || cached->token == "tok-2") << cached->token;
  // Removed before the next request: a mint on this thread alone would wait at the barrier for a
  // partner that never comes.
  backend_->onSession = nullptr;
  loader->servePlaylist(loader->entryURL());
  // Still two, so the session that stayed is reused.
  EXPECT_EQ(backend_->sessionCalls().size(), 2u);
}

}  // namespace
}  // namespace vantorel::sync_core
