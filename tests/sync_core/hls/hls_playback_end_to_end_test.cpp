// A stream published through the real client to the streaming stand-in, played back through
// the bridge by ffprobe and ffmpeg as independent readers, and fetched as a range into a file
// that libavformat decodes.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "engine_fixture.h"
#include "in_memory_collection_store.h"
#include "media_fixtures.h"
#include "platform/crypto/sha256.h"
#include "platform/net/http_session.h"
#include "streaming_peer.h"
#include "sync_core/hls/hls_publish_pipeline.h"
#include "sync_core/hls/hls_scene_fetcher.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace vantorel::sync_core {
namespace {

namespace fs = std::filesystem;
using media::testing::TempDir;
using vantorel::testing::StreamingPeer;

// Publishes one generated clip for the whole suite and reads it back along two paths: through the
// loader's loopback URLs, and through HLSSceneFetcher into a local file. SetUpTestSuite starts the
// peer, authors and uploads the clip, and keeps its prefix and key in stream_; the tests combine
// these with the shared client_. Durations, stream counts and decoded frames are compared with the
// known length of the source clip.
const std::string kUser = testing::kOwner;
const std::string kClip = "5b2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f9";
constexpr double kSeconds = 8.0;

// What a reader needs besides the clip id and client_. A non-null stream_ also tells SetUp that
// publishing succeeded.
struct Published {
  std::string prefix;
  std::vector<std::uint8_t> key;
};

// Counts the video frames libavformat and libavcodec decode from `file`; -1 on any error.
int decodedVideoFrames(const fs::path& file, double& duration) {
  AVFormatContext* format = nullptr;
  // On failure libavformat leaves no context behind, and nothing else has been allocated yet, so
  // returning here leaks nothing.
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) != 0) return -1;
  // Stays -1 until a decoder is open, so a file without a usable video stream counts as an error
  // and not as zero frames.
  int frames = -1;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const int stream = avformat_find_stream_info(format, nullptr) >= 0
                         ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                         : -1;
  if (stream >= 0) {
    // The container duration counts in units of 1/AV_TIME_BASE second: 8000000 becomes 8.0. An
    // unknown duration is reported as 0.
    duration = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
    const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
      frames = 0;
      int rc = 0;
      while ((rc = av_read_frame(format, packet)) >= 0) {
        // Once set, -1 sticks: the receive loops are skipped, while reading goes on to the end of
        // the file.
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) < 0) frames = -1;
        // Each packet read holds a reference, including those of other streams, so it is released
        // whether or not it was decoded.
        av_packet_unref(packet);
        while (frames >= 0 && avcodec_receive_frame(codec, frame) >= 0) ++frames;
      }
      // Only a regular end of file keeps the count; a read error part of the way through voids it.
      if (rc != AVERROR_EOF) frames = -1;
      // A null packet puts the decoder into draining mode. Frames held back for reordering come
      // out only now, and without this step the count would fall short.
      if (frames >= 0 && avcodec_send_packet(codec, nullptr) >= 0) {
        while (avcodec_receive_frame(codec, frame) >= 0) ++frames;
      }
    }
  }
  // These calls accept null pointers, so one cleanup path serves both success and failure, even
  // when no codec context was made.
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return frames;
}

class HLSPlaybackEndToEnd : public ::testing::Test {
 protected:
  // Runs once for all tests here, since encoding and publishing are slow and the tests only read
  // the result.
  static void SetUpTestSuite() {
    // The client sends "tok-" plus the user id; dropping 4 characters gives the id back.
    peer_ = new StreamingPeer([](const std::string& token) -> std::optional<std::string> { return token.substr(4); },
                              [](const std::string&) { return std::nullopt; });
    client_ = std::make_shared<HLSCloudClient>(peer_->baseURL(), [] { return "tok-" + kUser; });
    auto store = testing::InMemoryCollectionStore::create();
    auto engine = std::make_shared<CollectionKeyEngine>(store->account(kUser),
                                                        testing::masterKeyOf(testing::seedOf(kUser)), kUser);
    dir_ = new TempDir();
    const fs::path clip = media::testing::makePatternClip(*dir_ / "pattern.mp4", kSeconds, "320x240", "ultrafast", true);
    HLSPublishPipeline pipeline(client_, engine, 6.0, dir_->path());
    // The low rendition is what gives the stream its second video height, which the first test
    // counts.
    const auto authored = pipeline.author(clip, kClip, HLSLowRendition{160, 200000}, std::nullopt);
    const auto published = pipeline.publishAuthored(authored, kClip, "device-1");
    // A failure here returns before stream_ is assigned, so the tests are skipped instead of
    // dereferencing null.
    ASSERT_EQ(published.ref.profile, "hls-aes128-abr");
    const auto key = authored.clipKey.bytes();
    // Copies the key bytes, because authored ends with this function.
    stream_ = new Published{published.ref.path, {key.begin(), key.end()}};
  }
  static void TearDownTestSuite() {
    delete stream_;
    delete dir_;
    // The client is let go before the peer whose address it uses.
    client_.reset();
    delete peer_;
  }
  void SetUp() override {
    if (!stream_) GTEST_SKIP() << "the stream could not be published";
  }
  std::unique_ptr<VantorelResourceLoader> loader(bool master) const {
    return std::make_unique<VantorelResourceLoader>(kClip, SecretBytes(stream_->key), stream_->prefix, kSeconds, master, client_);
  }

  static inline StreamingPeer* peer_ = nullptr;
  static inline std::shared_ptr<HLSCloudClient> client_;
  static inline TempDir* dir_ = nullptr;
  static inline Published* stream_ = nullptr;
};

TEST_F(HLSPlaybackEndToEnd, FFprobeAndFFmpegReadTheStreamThroughTheBridge) {
  auto abr = loader(true);
  const std::string url = abr->makeAsset().url;
  ASSERT_TRUE(url.ends_with("/master.m3u8"));

  const auto probe = nlohmann::json::parse(media::testing::ffprobeJson(url));
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), kSeconds, 0.5);
  // A set, so two renditions of equal height would count as one and fail the check below. Audio
  // has only a lower bound, as each variant may list its own.
  std::set<int> heights;
  int audio = 0;
  for (const auto& s : probe["streams"]) {
    if (s.value("codec_type", "") == "video") heights.insert(s.value("height", 0));
    if (s.value("codec_type", "") == "audio") ++audio;
  }
  EXPECT_EQ(heights.size(), 2u) << probe.dump();  // both renditions
  EXPECT_GE(audio, 1);

  // Every variant copied to the end.
  const fs::path copy = *dir_ / "copy.mkv";
  // By default ffmpeg would pick one video and one audio stream; -map 0 takes them all, so the
  // segments of both renditions are read.
  media::testing::ffmpeg({"-i", url, "-map", "0", "-c", "copy", copy.string()});
  const auto copied = nlohmann::json::parse(media::testing::ffprobeJson(copy));
  EXPECT_NEAR(std::stod(copied["format"]["duration"].get<std::string>()), kSeconds, 0.5);

  // What any client of the bridge can read holds neither the key nor its hex text.
  const std::string raw(stream_->key.begin(), stream_->key.end());
  const std::string hex = crypto::hexString(stream_->key);
  // Walks the bridge from the entry URL, following each link it finds. The seen set keeps a URL
  // listed twice from being fetched twice.
  std::vector<std::string> queue = {url};
  std::set<std::string> seen;
  while (!queue.empty()) {
    const std::string next = queue.back();
    queue.pop_back();
    if (!seen.insert(next).second) continue;
    net::HttpRequest request;
    request.url = next;
    // Allows bodies of up to 64 MiB, since each file is read whole into memory.
    request.maxBodyBytes = 64u << 20;
    const auto reply = net::performHttp(request, {});
    ASSERT_EQ(reply.status, 200) << next;
    EXPECT_EQ(reply.body.find(raw), std::string::npos) << next;
    EXPECT_EQ(reply.body.find(hex), std::string::npos) << next;
    // Media files are searched for the key but not for links.
    if (!next.ends_with(".m3u8")) continue;
    std::size_t start = 0;
    while (start < reply.body.size()) {
      const std::size_t lf = reply.body.find('\n', start);
      const std::string line = reply.body.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
      start = lf == std::string::npos ? reply.body.size() : lf + 1;
      if (line.starts_with("http://")) queue.push_back(line);
      // URI=" is 5 characters long, so the address starts at uri + 5 and ends before the next
      // quote. Maps are named this way, not on a line of their own.
      if (const std::size_t uri = line.find("URI=\"http://"); uri != std::string::npos) {
        queue.push_back(line.substr(uri + 5, line.find('"', uri + 5) - uri - 5));
      }
    }
  }
  // Playlists and maps alone make 5, so passing 6 proves that segments were searched too. Two
  // segments in each rendition would give 9.
  EXPECT_GT(seen.size(), 6u);  // master, two media playlists, two maps, segments

  // The single media playlist plays as well; closing the loader closes the port.
  auto single = loader(false);
  const std::string media = single->makeAsset().url;
  EXPECT_TRUE(media.ends_with("/manifest.m3u8"));
  const auto one = nlohmann::json::parse(media::testing::ffprobeJson(media));
  EXPECT_NEAR(std::stod(one["format"]["duration"].get<std::string>()), kSeconds, 0.5);
  // Only this loader is closed; the one behind the single playlist is still open, so each has a
  // port of its own.
  abr.reset();
  net::HttpRequest again;
  again.url = url;
  EXPECT_THROW(net::performHttp(again, {}), net::NetError);
}

TEST_F(HLSPlaybackEndToEnd, ARangeFetchDecodesWithLibavformat) {
  TempDir out;
  const HLSSceneFetcher fetcher(kClip, SecretBytes(stream_->key), stream_->prefix, client_,
                                HLSSceneFetcher::EntryPlaylist::master);
  const HLSFetchedRange whole = fetcher.fetchWholeClip(out.path(), nullptr);
  EXPECT_EQ(whole.mediaStart, 0);
  EXPECT_NEAR(whole.mediaEnd, kSeconds, 0.5);
  double duration = 0;
  const int frames = decodedVideoFrames(whole.url, duration);
  // 8 seconds at 25 frames a second make 200 frames, with 2 to spare either way.
  EXPECT_NEAR(frames, static_cast<int>(kSeconds * 25), 2);
  EXPECT_NEAR(duration, kSeconds, 0.5);

  // 6.5 to 7 lies inside the second segment, from about 6 to the end at 8, so one segment covers
  // it. The fetched range is widened to whole segments, which is why its bounds lie outside the
  // requested ones.
  const HLSFetchedRange part = fetcher.fetch(out.path(), nullptr, 6.5, 7);
  EXPECT_EQ(part.segmentCount, 1);
  EXPECT_LE(part.mediaStart, 6.5);  // segments end on key frames, near 6 s
  EXPECT_GT(part.mediaEnd, 7);
  // The part has to decode by itself, without the segment before it.
  EXPECT_GT(decodedVideoFrames(part.url, duration), 0);
}

}  // namespace
}  // namespace vantorel::sync_core
