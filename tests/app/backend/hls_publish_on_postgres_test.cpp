// A clip published end to end: the real engine over the hosted-backend adapter and PostgreSQL,
// the client against the streaming stand-in, a generated clip authored with a low rendition and
// a poster; another device of the account opens the stream with the key it finds, and ffprobe
// reads what came through the relay.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "app/backend/supabase_collection_key_backend.h"
#include "backend_peer.h"
#include "hls_stream_reader.h"
#include "media_fixtures.h"
#include "platform/crypto/sha256.h"
#include "platform/foundation/json.h"
#include "sync_core/collections/collection_models.h"
#include "sync_core/hls/hls_manifest.h"
#include "sync_core/hls/hls_publish_pipeline.h"

namespace vantorel::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace sync_core;
using media::testing::TempDir;
using vantorel::testing::BackendPeer;

// Two tests share one account: the first publishes a generated clip and reads it back through the
// relay, the second looks a member up by address. What one device has to learn from another passes
// through the database or the relay, since each call to device builds a separate engine. The clip
// id is kept in both cases: the upper-case form goes into the calls, the lower-case form is what
// paths, rows and decryption must use.
const std::string kUser = "0a000000-0000-4000-8000-00000000000a";
const std::string kClipUpper = "9C1D2E3F-4A5B-4C6D-8E7F-0A1B2C3D4E5F";
const std::string kClip = "9c1d2e3f-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

// The key is fixed, so engines built separately can open each other's rows. The bytes run 3, 10,
// 17 up to 7 * 31 + 3 = 220, so none wraps.
crypto::SymmetricKey masterKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(7 * i + 3);
  return crypto::SymmetricKey(raw);
}

// A new engine and backend on each call: a key found by the second one cannot come from the first
// one's memory.
std::shared_ptr<CollectionKeyEngine> device(BackendPeer& peer) {
  return std::make_shared<CollectionKeyEngine>(std::make_unique<SupabaseCollectionKeyBackend>(peer.clientFor(kUser), kUser),
                                               masterKey(), kUser);
}

double probedDuration(const fs::path& playlist) {
  std::string out, err;
  // ffprobe's HLS reader refuses segment files whose extension is not on its own list, hence ALL.
  EXPECT_EQ(media::testing::runProgram({VANTOREL_FFPROBE_PROGRAM, "-v", "error", "-allowed_extensions", "ALL",
                                        "-show_format", "-of", "json", playlist.string()},
                                       &out, &err),
            0)
      << err;
  // A failed run may print nothing; "{}" then makes the lookup of "format" throw instead of the
  // parser. ffprobe writes the duration as a JSON string, so it is converted by hand.
  const auto probed = nlohmann::json::parse(out.empty() ? "{}" : out);
  return std::stod(probed.at("format").at("duration").get<std::string>());
}

TEST(HLSPublishOnPostgres, APublishedClipOpensOnAnotherDeviceThroughTheRelay) {
  if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
  BackendPeer peer;
  peer.reset();
  auto& streaming = peer.streaming();
  const std::string token = peer.tokenFor(kUser);
  auto client = std::make_shared<HLSCloudClient>(streaming.baseURL(), [token] { return token; });

  TempDir dir;
  const fs::path source = dir / "clip13.mp4";
  // 25 frames a second with a keyframe every 25 frames lets the video be cut at each whole second.
  media::testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=13", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=48000:duration=13", "-ac", "2", "-c:a", "aac", "-c:v",
                          "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", source.string()});
  // Not a real JPEG: the poster is only compared byte for byte at the end. The temporary stream
  // below closes at its semicolon, so the file is complete before publishing.
  const std::string posterBytes(4096, '\x5A');
  std::ofstream(dir / "poster.jpg", std::ios::binary) << posterBytes;

  HLSPublishPipeline pipeline(client, device(peer), 6.0, dir / "work");
  fs::create_directory(dir / "work");
  const auto published = pipeline.publish(source, kClipUpper, "device-1", HLSLowRendition{160, 200'000}, dir / "poster.jpg");
  EXPECT_EQ(published.ref.profile, "hls-aes128-abr");
  EXPECT_EQ(published.ref.path, "proxies/" + kUser + "/" + kClip + "/" + published.uploadID + "/");
  // 13 seconds cut at 6.0 give 6 + 6 + 1.
  EXPECT_EQ(published.segmentCount, 3);

  // No request and no row carries the clip id as it was given.
  for (const auto& r : streaming.requests()) {
    EXPECT_EQ(r.target.find(kClipUpper), std::string::npos) << r.target;
    EXPECT_EQ(r.body.find(kClipUpper), std::string::npos) << r.body;
    if (r.method == "PUT") {
      // A position of 0 means the path starts with this prefix, not merely contains it.
      EXPECT_EQ(r.path.find("/api/v2/proxy/upload/" + kClip + "/"), 0u) << r.path;
    }
  }
  // The last request so far is the finalize call, so this has to be read before the playback calls
  // further down.
  const auto finalize = json::parse(streaming.requests().back().body);
  EXPECT_EQ(finalize.at("clip_id"), kClip);
  EXPECT_EQ(finalize.at("files").back().at("name"), "thumb.jpg.enc");
  const auto rows = peer.sql("SELECT clip_id, meta_blob IS NULL FROM public.collection_clips");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], kClip);
  EXPECT_EQ(rows[0][1], "t");

  // A second device of the account finds the same key and opens what the relay serves.
  const auto key = device(peer)->clipKey(kClipUpper);
  const sync_core::testing::Bytes keyBytes(key.bytes().begin(), key.bytes().end());
  const auto session = client->playbackSession(kClipUpper, 13.0);
  EXPECT_EQ(session.pathPrefix, published.ref.path);
  const fs::path fetched = dir / "fetched";
  fs::create_directory(fetched);
  // Each file is saved under its relay name as well as returned, because the playlist helpers
  // below read from the directory.
  const auto fetch = [&](const std::string& name) {
    const std::string bytes = client->fetchSegment(session.pathPrefix + name, session.token);
    std::ofstream(fetched / name, std::ios::binary) << bytes;
    return bytes;
  };
  const std::string master = fetch("master.m3u8.enc");
  // The size in the reference is that of the sealed master alone, not of the whole upload.
  EXPECT_EQ(static_cast<std::int64_t>(master.size()), published.ref.size);
  const std::string masterText =
      HLSManifest::open(std::span(reinterpret_cast<const std::uint8_t*>(master.data()), master.size()), key.bytes(), kClip);
  EXPECT_NE(masterText.find("manifest.m3u8"), std::string::npos);
  EXPECT_NE(masterText.find("low.m3u8"), std::string::npos);
  const std::string sealedMain = fetch("manifest.m3u8.enc");
  // The master vouches for the media playlist as the relay serves it.
  const auto vouched = HLSManifest::variantHashes(masterText);
  ASSERT_TRUE(vouched);
  // The entry is named after the plain playlist, but the hash covers the sealed bytes, so it can
  // be checked before decrypting.
  EXPECT_EQ(vouched->at("manifest.m3u8"),
            crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(sealedMain.data()), sealedMain.size())).hexString());
  const auto playlist = sync_core::testing::openPlaylist(fetched, "manifest.m3u8.enc", keyBytes, kClip);
  // The map and all media segments must be on disk before the playable copy is made from them.
  fetch(playlist.map.name);
  for (const auto& m : playlist.media) fetch(m.name);
  const fs::path playable = sync_core::testing::playableCopy(fetched, playlist, keyBytes, kClip, "manifest.m3u8");
  // AAC frames hold 1024 samples, so 13 s at 48 kHz is 609.4 frames and the end cannot fall
  // exactly on 13. A lost segment, even the last of about 1 s, would still exceed the tolerance.
  EXPECT_NEAR(probedDuration(playable), 13.0, 0.1);

  const std::string poster = fetch("thumb.jpg.enc");
  EXPECT_EQ(HLSThumb::decrypt(std::vector<std::uint8_t>(poster.begin(), poster.end()), key.bytes(), kClip),
            std::vector<std::uint8_t>(posterBytes.begin(), posterBytes.end()));
  // The relay serves nothing outside the session's stream.
  EXPECT_THROW(client->fetchSegment("proxies/" + kUser + "/other/x/seg_00000.m4s", session.token), HLSCloudError);
  // is_empty throws if the directory is gone, so publishing must clear its working files yet leave
  // the directory itself.
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}

TEST(HLSPublishOnPostgres, MembersResolveFromTheAccountsAndTheirPublishedKeys) {
  if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
  BackendPeer peer;
  peer.reset();
  auto& streaming = peer.streaming();
  // The engine publishes the account's identity key with its self collection.
  device(peer)->selfCollection();
  // Only the address and user id are given here; the key in the answer is checked against the row
  // the engine stored.
  streaming.addAccount("owner@example.com", kUser);
  const std::string token = peer.tokenFor(kUser);
  HLSCloudClient client(streaming.baseURL(), [token] { return token; });
  const auto member = client.resolveMember("owner@example.com");
  ASSERT_TRUE(member);
  EXPECT_EQ(member->userId, kUser);
  EXPECT_EQ(member->keyVersion, 1);
  const auto stored = peer.sql("SELECT x25519_pub FROM public.user_public_keys WHERE user_id = $1", {kUser});
  EXPECT_EQ(member->x25519PubBase64, stored.at(0).at(0));
  // An unknown address is an empty result, not an exception.
  EXPECT_EQ(client.resolveMember("stranger@example.com"), std::nullopt);
}

}  // namespace
}  // namespace vantorel::app::testing
