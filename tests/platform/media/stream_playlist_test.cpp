/*
 * Small literal playlists go through resolveStreamURI and parseStreamPlaylist, and the results are
 * compared with exact strings and numbers. No file or network is touched, so each expectation
 * follows from the text in the test alone.
 */
#include "platform/media/playback/stream_playlist.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantorel::media::playback {
namespace {

TEST(StreamPlaylistTest, ResolvesURIsAgainstThePlaylist) {
  // The base's file name and query are both dropped: a relative name replaces manifest.m3u8, a
  // leading slash keeps just host and port, and a full address stands alone.
  const std::string base = "http://127.0.0.1:5000/tok/clip/manifest.m3u8?x=1";
  const struct {
    const char* uri;
    const char* resolved;
  } cases[] = {
      {"seg0.m4s", "http://127.0.0.1:5000/tok/clip/seg0.m4s"},
      {"s/seg0.m4s", "http://127.0.0.1:5000/tok/clip/s/seg0.m4s"},
      {"/other/seg0.m4s", "http://127.0.0.1:5000/other/seg0.m4s"},
      {"http://127.0.0.2:1/x.m4s", "http://127.0.0.2:1/x.m4s"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveStreamURI(base, c.uri), c.resolved) << c.uri;
}

TEST(StreamPlaylistTest, ReadsSegmentsAndWritesTheTailFromAnySegment) {
  const auto playlist = parseStreamPlaylist(
      "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:"
      "2.0,\na.m4s\n#EXTINF:2.0,\nb.m4s\n"
      "#EXTINF:1.5,\nc.m4s\n#EXT-X-ENDLIST\n",
      "http://h:1/t/m.m3u8");
  ASSERT_EQ(playlist.segments.size(), 3u);
  EXPECT_TRUE(playlist.ended);
  EXPECT_DOUBLE_EQ(playlist.duration(), 5.5);
  EXPECT_EQ(playlist.header.back(), "#EXT-X-MAP:URI=\"http://h:1/t/init.mp4\"");
  // A boundary belongs to the later segment: 2.0 gives 1, and 4.5 falls in c.m4s, which spans 4.0
  // to 5.5. Times outside the playlist clamp to the first or last segment.
  const struct {
    double seconds;
    std::size_t segment;
  } at[] = {{-1, 0}, {0, 0}, {1.99, 0}, {2.0, 1}, {4.5, 2}, {99, 2}};
  for (const auto& c : at) EXPECT_EQ(playlist.segmentAt(c.seconds), c.segment) << c.seconds;
  EXPECT_EQ(playlist.textFrom(2),
            "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MAP:URI=\"http://h:1/t/"
            "init.mp4\"\n#EXTINF:1.5,\n"
            "http://h:1/t/c.m4s\n#EXT-X-ENDLIST\n");

  const auto master = parseStreamPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow/m.m3u8\n", "http://h:1/t/x");
  EXPECT_TRUE(master.master);
  EXPECT_EQ(master.firstVariant, "http://h:1/t/low/m.m3u8");
}

TEST(StreamPlaylistTest, RefusesWhatIsNoPlaylist) {
  // The less obvious cases are a segment without its EXTINF, a duration of NaN or below zero, a
  // variant tag with no address after it, and an unclosed quote.
  for (const char* text :
       {"", "hello\n", "#EXTM3U\nseg.m4s\n", "#EXTM3U\n#EXTINF:nan,\na.m4s\n", "#EXTM3U\n#EXTINF:-1,\na.m4s\n",
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\n"})
    EXPECT_THROW(parseStreamPlaylist(text, "http://h:1/m.m3u8"), std::invalid_argument) << text;
}

}  // namespace
}  // namespace vantorel::media::playback
