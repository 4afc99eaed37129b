// A real stream through the loader's loopback bridge: ffmpeg's fragmented MP4
// segments sealed as a publisher seals them, served by a relay on loopback that
// can stop answering, played by the controller and recovered by the view
// model's re-mint.
#include <gtest/gtest.h>

#include "wait_for.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVideoSink>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/media/player_controller.h"
#include "app/player/player_source_chain.h"
#include "app/player/video_player_model.h"
#include "fake_playback_backend.h"
#include "media_fixtures.h"
#include "platform/net/loopback_http_server.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace vantorel::app {
namespace {

using media::testing::TempDir;
using sync_core::testing::FakePlaybackBackend;

const std::string kClip = "4c2a1b4c-5d6e-4f70-8192-a3b4c5d6e7f8";

using testing::waitFor;

// Binary mode keeps the media bytes unchanged. A file that cannot be opened gives an empty string,
// not an error.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The segment endpoint: answers "?path=...&tok=..." from the backend's files;
// requests under a stopped session's token wait unanswered until the bridge
// hangs up.
class Relay {
 public:
  explicit Relay(std::shared_ptr<FakePlaybackBackend> backend) : backend_(std::move(backend)) {
    server_ = std::make_unique<net::LoopbackHttpServer>(
        [this](const net::LoopbackRequest& request, std::stop_token hangUp) { return answer(request, hangUp); });
  }
  // closing_ is set and announced first, so that answers still waiting return. The server then
  // goes while the mutex and the condition variable that its handler uses still exist.
  ~Relay() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    server_.reset();
  }
  std::string endpoint() const { return server_->origin() + "/seg"; }
  // One token is held back at a time. A later call replaces it, and requests waiting under the
  // earlier token then go on. Requests under another session's token are answered throughout,
  // which is what lets a re-minted session play.
  void stopSession(std::string token) {
    {
      std::lock_guard lock(mutex_);
      stopped_ = std::move(token);
    }
    changed_.notify_all();
  }

 private:
  net::LoopbackResponse answer(const net::LoopbackRequest& request, std::stop_token hangUp) {
    const std::string& target = request.target;
    const std::size_t tok = target.find("tok=");
    // In "/seg?path=p/x&tok=tok-1" the match is at 14, so the token starts at 18 and reads
    // "tok-1". With no '&' after it, find gives npos and the count becomes huge, which substr cuts
    // off at the end of the string.
    const std::string token = tok == std::string::npos ? "" : target.substr(tok + 4, target.find('&', tok) - tok - 4);
    {
      std::unique_lock lock(mutex_);
      // Wakes the wait below when the bridge hangs up. If the stop was already requested, the
      // callback runs inside this constructor with mutex_ held, so it must not lock the mutex.
      std::stop_callback wake(hangUp, [this] { changed_.notify_all(); });
      changed_.wait(lock, [&] { return closing_ || hangUp.stop_requested() || stopped_ != token; });
      // Reached by a request that was let go because of a hang-up or the shutdown, not because its
      // session may be served again.
      if (closing_ || hangUp.stop_requested()) return {503, "text/plain", ""};
    }
    const std::size_t at = target.find("path=");
    if (at == std::string::npos) return {404, "text/plain", ""};
    // Cut out in the same way as the token and used as it stands, with no percent-decoding. It has
    // to equal a name given to backend->put, such as "p/init.mp4".
    const std::string path = target.substr(at + 5, target.find('&', at) - at - 5);
    try {
      // The backend is asked under a fixed token. The request's own token decides only whether the
      // answer is held back. The fetch runs outside the lock, so one slow read does not block the
      // others.
      return {200, "application/octet-stream", backend_->fetchSegment(path, "tok", {})};
    } catch (const std::exception&) {
      return {404, "text/plain", ""};
    }
  }

  std::shared_ptr<FakePlaybackBackend> backend_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stopped_;
  bool closing_ = false;
  // Declared last and so destroyed first: its handler uses all the members above.
  std::unique_ptr<net::LoopbackHttpServer> server_;
};

// The resource loader's session for the view model.
class LoaderSession final : public StreamSession {
 public:
  // Holds a reference only, so the loader has to outlive each session made from it, including the
  // shared ones handed to a model or a chain.
  explicit LoaderSession(sync_core::VantorelResourceLoader& loader) : loader_(loader) {}
  void resetSession() override { loader_.resetSession(); }
  // Asks the loader for an asset anew on each call, so an item made after resetSession() does not
  // reuse the earlier item.
  MediaItemPtr makeItem() override { return streamItemFor(loader_.makeAsset().url); }
  std::string clipID() const override { return loader_.clipID(); }

 private:
  sync_core::VantorelResourceLoader& loader_;
};

class BridgedPlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto clip = dir / "source.mp4";
    // A key frame every 50 frames at 25 frames a second is one every 2 s. The next step copies the
    // stream without encoding and can cut only at key frames, so this spacing gives the 12 s clip
    // six segments of 2 s.
    media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "12", "-c:v", "libx264",
                            "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt",
                            "yuv420p", clip.string()});
    media::testing::ffmpeg({"-i", clip.string(), "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type",
                            "vod", "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                            "-hls_segment_filename", (dir / "seg%d.m4s").string(), (dir / "ffmpeg.m3u8").string()});
    backend = std::make_shared<FakePlaybackBackend>();
    relay = std::make_unique<Relay>(backend);
    // The relay must already be listening, because its endpoint contains the port it was given.
    // The backend keeps just this string, so the relay's shared pointer to the backend forms no
    // cycle.
    backend->segmentEndpoint = relay->endpoint();
    key = sync_core::testing::randomBytes(16);
    // Seals one file under the shared key with an IV of its own, stores it under "p/", and returns
    // the entry for the playlist. The IV has to travel in that entry, or the file could not be
    // decrypted.
    auto publish = [&](const std::string& name, const std::string& plain, double duration) {
      sync_core::HLSSegment file;
      file.name = name;
      file.duration = duration;
      file.iv = sync_core::testing::randomBytes(16);
      const std::vector<std::uint8_t> bytes(plain.begin(), plain.end());
      backend->put("p/" + name, sync_core::testing::asText(sync_core::AES128CBC::encrypt(bytes, key, file.iv)));
      return file;
    };
    const auto init = publish("init.mp4", slurp(dir / "init.mp4"), 0);
    std::vector<sync_core::HLSSegment> media;
    std::istringstream lines(slurp(dir / "ffmpeg.m3u8"));
    double duration = 0;
    for (std::string line; std::getline(lines, line);) {
      // The prefix is 8 characters long and stod stops at the comma, so "#EXTINF:2.000000," gives
      // 2.0. The tag stands before the file name it belongs to, so the duration is kept for the
      // next "seg" line.
      if (line.starts_with("#EXTINF:")) duration = std::stod(line.substr(8));
      if (line.starts_with("seg"))
        media.push_back(publish(sync_core::hls_files::segmentName(static_cast<std::int64_t>(media.size())),
                                slurp(dir / line), duration));
    }
    // The tests count on this cutting: with fewer, longer segments more of the clip would be
    // fetched before the relay stops.
    ASSERT_EQ(media.size(), 6u);
    const std::string playlist = sync_core::HLSManifest::mediaPlaylist(kClip, init, media);
    // The manifest is sealed with the same key and clip id that the loader is given on the next
    // line.
    backend->put("p/manifest.m3u8.enc", sync_core::testing::asText(sync_core::HLSManifest::seal(playlist, key, kClip)));
    loader = std::make_unique<sync_core::VantorelResourceLoader>(kClip, SecretBytes(key), "p", 12.0, false, backend);

    clock = std::make_shared<media::playback::ManualClock>();
    media::playback::PlaybackOptions options;
    options.clock = clock;
    // Limits how long a read waits on a silent relay before the item fails. This is real time; the
    // manual clock does not move it.
    options.streamReadTimeout = std::chrono::milliseconds(800);
    controller = std::make_shared<PlayerController>(options);
    controller->registerSurface(&sink);
  }

  TempDir dir;
  std::shared_ptr<FakePlaybackBackend> backend;
  std::unique_ptr<Relay> relay;
  std::vector<std::uint8_t> key;
  std::unique_ptr<sync_core::VantorelResourceLoader> loader;
  std::shared_ptr<media::playback::ManualClock> clock;
  // Declared before the controller, which holds a pointer to it, and so destroyed after it.
  QVideoSink sink;
  std::shared_ptr<PlayerController> controller;  // before the loader goes: its reads end first
};

TEST_F(BridgedPlaybackTest, PlaysAndSeeksExactlyThroughTheBridge) {
  controller->replaceCurrentItem(streamItemFor(loader->makeAsset().url));
  ASSERT_TRUE(waitFor([&] { return sink.videoFrame().isValid(); }));
  double completed = -1;
  QObject::connect(controller.get(), &PlayerController::seekCompleted, [&](double s) { completed = s; });
  // 7.52 s is frame 188 at 25 frames a second, inside a segment and not at a key frame. With both
  // tolerances zero, the picture has to be that very frame.
  controller->seek(media::MediaTime::fromSeconds(7.52, 600), media::MediaTime::zero(), media::MediaTime::zero());
  ASSERT_TRUE(waitFor([&] { return completed >= 0; }));
  // Lets a picture still queued for the sink arrive before its time is read. Start times are in
  // microseconds, so 7.52 s is 7520000.
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.videoFrame().startTime(), 7520000);
  controller->play();
  // 0.2 s is five frames of 40 ms, which takes 7520000 to 7720000.
  clock->advance(0.2);
  ASSERT_TRUE(waitFor([&] { return sink.videoFrame().startTime() == 7720000; }));
}

TEST_F(BridgedPlaybackTest, AStoppedUpstreamFailsTheItemAndOneReMintResumesIt) {
  PlayerPaneState pane;
  pane.setPlaying(true);
  std::vector<std::string> lines;
  VideoPlayerServices services;
  // Captures `lines` by reference, so `lines` is declared before the model that keeps this
  // service.
  services.printLine = [&](const std::string& line) { lines.push_back(line); };
  VideoPlayerModel model(&pane, false, std::move(services));
  model.setStreamServed(std::make_shared<LoaderSession>(*loader));
  const MediaItemPtr first = streamItemFor(loader->makeAsset().url);
  controller->replaceCurrentItem(first);
  pane.setPlayer(model.configurePlayer(controller));
  ASSERT_TRUE(waitFor([&] { return sink.videoFrame().isValid(); }));

  // The relay stops serving the first session mid-playback; the read gives up
  // after its timeout.
  clock->advance(3.0);
  // The pane learns the time from periodic reports, so it may trail the clock. 2.5 s is enough to
  // show that playback has moved on.
  ASSERT_TRUE(waitFor([&] { return pane.currentTime() >= 2.5; }));
  // One mint so far, so the playing item uses the first token, the one stopped on the next line.
  ASSERT_EQ(backend->sessionCalls().size(), 1u);
  relay->stopSession("tok-1");
  // Takes the clock from 3 s to 12 s, so the player needs segments it can get only from the relay,
  // which no longer answers this session.
  clock->advance(9.0);
  ASSERT_TRUE(waitFor([&] { return model.didRetryStream(); }, 20000));
  // Recovery has to put in a new item: the failed one is not started again.
  EXPECT_NE(controller->currentItem(), first);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[HLSPlayback] re-minted session after mid-playback failure (pos="));
  EXPECT_EQ(lines[0].find("127.0.0.1"),
            std::string::npos);  // the URL carries the path token

  clock->advance(0.5);
  // The exact place of the resume is not fixed here, so the test notes the present picture and
  // asks only for a later one after another half second.
  const qint64 resumed = sink.videoFrame().startTime();
  clock->advance(0.5);
  ASSERT_TRUE(waitFor([&] { return sink.videoFrame().startTime() > resumed; }));
  EXPECT_EQ(backend->sessionCalls().size(), 2u);  // the re-mint's fresh session
  EXPECT_EQ(model.surface(), "video");
  EXPECT_TRUE(pane.isPlaying());
}

TEST_F(BridgedPlaybackTest, TheSourceChainPlaysTheStreamThroughTheBridgeWithItsBadge) {
  PlayerPaneState pane;
  VideoPlayerModel model(&pane, false);
  PlayerSourceServices services;
  // Hands the chain the test's own controller, already loaded with the item the chain chose, so
  // the sink registered in SetUp shows the result.
  services.makePlayer = [this](MediaItemPtr item) -> std::shared_ptr<MediaPlayer> {
    controller->replaceCurrentItem(std::move(item));
    return controller;
  };
  PlayerSourceChain chain(&model, std::move(services));
  // The local file does not exist, the photo cloud counts as checked and the cache holds nothing,
  // so the provider's stream is the source left to play.
  chain.setMediaURL(dir / "not-on-this-machine.mov");
  chain.setPhotoCloudChecked(true);
  chain.setHlsCacheClipID(kClip);  // nothing of it in the stream cache
  chain.setHlsProvider([this](std::stop_token) { return std::make_shared<LoaderSession>(*loader); });
  chain.viewAppeared();
  // Checked straight after viewAppeared(), before any event is processed, while the provider's
  // answer is still outstanding.
  EXPECT_TRUE(chain.isResolvingHLS());
  EXPECT_EQ(model.surface(), QString("black")) << "the stream shows no loading label";
  ASSERT_TRUE(waitFor([&] { return pane.hasPlayer(); }));
  ASSERT_TRUE(waitFor([&] { return sink.videoFrame().isValid(); }));
  EXPECT_TRUE(model.servingFromStream());
  EXPECT_EQ(chain.sourceBadge().value("text").toString(), QString("Encrypted Stream"));
  EXPECT_EQ(controller->currentItem()->kind(), media::playback::MediaItem::Kind::stream);
  EXPECT_EQ(model.loadError(), QString());
  // Ends the chain's work on the view while the model, the pane and the controller it uses are
  // still there.
  chain.viewDisappeared();
}

}  // namespace
}  // namespace vantorel::app
