// The catalog from one device's SQLite file to another's through the whole sync road: store A ->
// CatalogSyncAdapter -> CatalogSyncEngine (sealed) -> the hosted adapter -> the stand-in gateway
// on real PostgreSQL -> the second device's engine -> CatalogSyncAdapter -> store B. What B then
// pushes must be what A pushed, vectors, thumbnail and change times included. Memory blocks take
// the same road and a block received is never offered back.
#include <gtest/gtest.h>

#include <fstream>

#include "app/backend/supabase_catalog_sync_backend.h"
#include "app/backend/supabase_memory_block_sync_backend.h"
#include "backend_peer.h"
#include "catalogkit/data/device_identity.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/store_test_support.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "platform/keychain/memory_keychain.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_core/sync/memory_block_sync_engine.h"
#include "sync_doubles.h"

namespace vantorel::app::testing {
namespace {

using catalogkit::CatalogStore;
using catalogkit::CatalogSyncAdapter;
using catalogkit::MemoryBlockSyncAdapter;
using catalogkit::VideoAsset;
using catalogkit::testing::RawConnection;
using catalogkit::testing::TempFolder;
using sync_core::CatalogRecord;
using sync_core::LocalChange;
using vantorel::testing::BackendPeer;
using Scene = VideoAsset::AIInsights::SceneSegment;

const std::string kUser = "0a000000-0000-4000-8000-00000000000a";
const char* kDescribed = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
const char* kCloudOnly = "1b2c3d4e-0000-4000-8000-000000000001";
const char* kThumbnail =
    R"({"hlsProxy":{"backend":"tigris","path":"streams/6f9619ff","profile":"hls-aes128","sha256":"","size":0},)"
    R"("thumbnail":{"backend":"icloud","path":"CatalogFiles/6f9619ff/thumb.jpg","sha256":"ab12","size":2048}})";

BackendPeer* sharedPeer() {
  static const auto reason = BackendPeer::unavailableReason();
  if (reason) return nullptr;
  static BackendPeer peer;
  return &peer;
}

crypto::SymmetricKey catalogKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(7 * i + 3);
  return crypto::SymmetricKey(raw);
}

TimePoint at(std::int64_t millis) { return dates::fromMillis(millis); }

// One device: its catalog file, its sync cursors and its two engines over the hosted adapters.
struct Device {
  std::shared_ptr<CatalogStore> store;
  std::shared_ptr<sync_core::test::InMemoryStateStore> catalogCursors =
      std::make_shared<sync_core::test::InMemoryStateStore>();
  std::shared_ptr<sync_core::test::InMemoryStateStore> memoryCursors =
      std::make_shared<sync_core::test::InMemoryStateStore>();
  std::shared_ptr<const backend::RestClient> client;

  Device(const std::filesystem::path& file, std::shared_ptr<const backend::RestClient> c)
      : store(std::make_shared<CatalogStore>(file)), client(std::move(c)) {}

  sync_core::SyncResult syncCatalog() {
    auto silent = [](const std::string&) {};
    sync_core::CatalogSyncEngine engine(sync_core::CryptoBox(catalogKey()), kUser, 1,
                                        std::make_shared<SupabaseCatalogSyncBackend>(client, kUser, silent),
                                        std::make_shared<CatalogSyncAdapter>(store), catalogCursors, 200, 50, {},
                                        silent);
    return engine.sync();
  }
  sync_core::SyncResult syncMemory() {
    sync_core::MemoryBlockSyncEngine engine(sync_core::CryptoBox(catalogKey()), kUser, 1,
                                            std::make_shared<SupabaseMemoryBlockSyncBackend>(client, kUser),
                                            std::make_shared<MemoryBlockSyncAdapter>(store), memoryCursors, 200, 50,
                                            {}, [](const std::string&) {});
    return engine.sync();
  }
  // What this device would push now, by clip id.
  std::map<std::string, LocalChange> changes() const {
    std::map<std::string, LocalChange> out;
    for (LocalChange& change : CatalogSyncAdapter(store).localChanges(0, std::nullopt))
      out.emplace(change.record.id, std::move(change));
    return out;
  }
};

// Every clip a device's catalog holds as its push would send it, received ones too (which the
// device itself never offers): read from a copy whose rows are all marked as its own.
std::map<std::string, LocalChange> heldRows(const std::filesystem::path& file) {
  const std::filesystem::path copy = file.string() + ".held";
  std::filesystem::remove(copy);
  RawConnection(file).exec("VACUUM INTO '" + copy.string() + "';");
  RawConnection(copy).exec("UPDATE videos SET sync_origin = 'local';");
  std::map<std::string, LocalChange> out;
  for (LocalChange& change : CatalogSyncAdapter(std::make_shared<CatalogStore>(copy)).localChanges(0, std::nullopt))
    out.emplace(change.record.id, std::move(change));
  return out;
}

class CatalogRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = sharedPeer();
    if (!peer_) GTEST_SKIP() << *BackendPeer::unavailableReason();
    peer_->reset();
    catalogkit::DeviceIdentity::useKeychain(std::make_shared<keychain::MemoryKeychain>());
    ASSERT_TRUE(catalogkit::DeviceIdentity::store("0b1e1d7e-1111-4222-8333-944445555666"));
  }
  void TearDown() override {
    catalogkit::DeviceIdentity::useKeychain(std::make_shared<keychain::MemoryKeychain>());
  }

  // A clip described on device A: local and cloud clip vectors, a local vector on one scene and
  // a cloud one on another, a thumbnail and a stream reference; its change time has a fraction.
  VideoAsset described() const {
    VideoAsset::MediaMetadata md;
    md.duration = 12.5;
    md.creationDate = at(1714564700000);
    md.location = VideoAsset::GeoCoordinate{59.91, 10.75};
    md.resolution = catalogkit::Size{3840, 2160};
    VideoAsset::AIInsights in = VideoAsset::AIInsights::empty();
    in.summary = "Boats leave the harbour at dawn";
    in.rawDescription = "A long description";
    in.tags = {"harbour", "dawn"};
    in.embedding = {0.25f, -1.0f, 3.5f};
    in.cloudEmbedding = {0.125f, 2.0f};
    in.suggestedFolderComponents = std::vector<std::string>{"Travel", "Norway"};
    in.folderRationale = "a harbour trip";
    in.scenes = {Scene{0, 4.25, "Wide", "boats leave", std::vector<float>{1.0f, 2.0f}, std::nullopt},
                 Scene{4.25, 9, "Gull", "a gull", std::nullopt, std::nullopt},
                 Scene{9, 12.5, "Close", "a rope", std::vector<float>{5.0f, 6.0f}, std::vector<float>{-0.5f, 0.5f}}};
    return VideoAsset(*Uuid::fromString(kDescribed), catalogkit::fileUrlFromPath((folder_.path() / "gone.mov").string()),
                      "gone.mov", std::string("Trips/Harbour"), md, in, VideoAsset::Category::establishing,
                      at(1714564800250));
  }
  // A clip with only cloud vectors: its section vectors land in the scenes' cloud slots on B.
  VideoAsset cloudOnly() const {
    VideoAsset::MediaMetadata md;
    md.duration = 3;
    md.creationDate = at(1700000000000);
    VideoAsset::AIInsights in = VideoAsset::AIInsights::empty();
    in.summary = "Rain";
    in.cloudEmbedding = {1.5f};
    in.scenes = {Scene{0, 3, "Rain", "rain on glass", std::nullopt, std::vector<float>{0.75f}}};
    return VideoAsset(*Uuid::fromString(kCloudOnly), catalogkit::fileUrlFromPath((folder_.path() / "rain.mov").string()),
                      "rain.mov", std::nullopt, md, in, VideoAsset::Category::bRoll, at(1700000001999));
  }

  TempFolder folder_;
  BackendPeer* peer_ = nullptr;
};

TEST_F(CatalogRoundTrip, StoreBHoldsWhatStoreAPushed) {
  Device a(folder_.path() / "a.sqlite3", peer_->clientFor(kUser));
  Device b(folder_.path() / "b.sqlite3", peer_->clientFor(kUser));
  a.store->upsert(described());
  a.store->upsert(cloudOnly());
  a.store->updateSyncFiles(*Uuid::fromString(kDescribed), kThumbnail);
  RawConnection(folder_.path() / "a.sqlite3").exec("UPDATE videos SET updated_at = 1714564800250;");

  const auto sent = a.changes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(a.syncCatalog().pushed, 2);
  EXPECT_EQ(*peer_->sql("SELECT count(*) FROM catalog_records WHERE user_id = $1", {kUser}).at(0).at(0), "2");
  EXPECT_EQ(b.syncCatalog().pulled, 2);

  EXPECT_TRUE(b.changes().empty()) << "received rows are never offered back";
  const auto received = heldRows(folder_.path() / "b.sqlite3");
  ASSERT_EQ(received.size(), 2u);
  for (const auto& [id, change] : sent) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(received.contains(id));
    CatalogRecord theirs = received.at(id).record;
    // The name is the last part of the clip's location, which B does not have: B keeps A's name
    // as the clip's relative path instead.
    EXPECT_EQ(b.store->asset(*Uuid::fromString(id))->relativePath, change.record.name);
    theirs.name = change.record.name;
    EXPECT_EQ(theirs, change.record);
    EXPECT_EQ(received.at(id).updatedAtMillis, change.updatedAtMillis);
  }
  const CatalogRecord& r = received.at(kDescribed).record;
  EXPECT_EQ(r.updatedAt, 1714564800.25) << "the change time to the millisecond";
  EXPECT_EQ(r.embedding, CatalogRecord::encodeEmbedding(std::vector<float>{0.25f, -1.0f, 3.5f}));
  EXPECT_EQ(r.cloudEmbedding, CatalogRecord::encodeEmbedding(std::vector<float>{0.125f, 2.0f}));
  ASSERT_TRUE(r.sections);
  ASSERT_EQ(r.sections->size(), 2u);
  EXPECT_EQ(r.sections->at(0).embedding, CatalogRecord::encodeEmbedding(std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(r.sections->at(1).sectionId, std::string(kDescribed) + "#2");
  EXPECT_EQ(r.sections->at(1).embedding, CatalogRecord::encodeEmbedding(std::vector<float>{-0.5f, 0.5f}))
      << "the cloud vector of a scene that has both";
  ASSERT_TRUE(r.thumbnail);
  EXPECT_EQ(r.thumbnail->path, "CatalogFiles/6f9619ff/thumb.jpg");
  ASSERT_TRUE(r.hlsProxy);
  EXPECT_EQ(r.category, "Establishing");
  const VideoAsset rain = *b.store->asset(*Uuid::fromString(kCloudOnly));
  EXPECT_EQ(rain.insights.scenes.at(0).cloudEmbedding, (std::vector<float>{0.75f}));
  EXPECT_EQ(dates::toMillis(rain.lastIndexed), 1700000001999);

  // B has nothing to send back, and a second pass of A changes nothing remotely.
  EXPECT_EQ(b.syncCatalog(), (sync_core::SyncResult{0, 0})) << "B's push offers none of its received rows";
  EXPECT_EQ(*peer_->sql("SELECT max(updated_at_ms) FROM catalog_records").at(0).at(0), "1714564800250");

  // A deletes a clip: B receives the deletion.
  a.store->softDeleteAsset(*Uuid::fromString(kCloudOnly), 1714564900000);
  EXPECT_EQ(a.syncCatalog().pushed, 1);
  b.syncCatalog();
  EXPECT_FALSE(b.store->asset(*Uuid::fromString(kCloudOnly)));
  EXPECT_TRUE(b.store->isSoftDeleted(Uuid::fromString(kCloudOnly)->toString()));
}

TEST_F(CatalogRoundTrip, AMemoryBlockAppliedFromRemoteIsNeverOfferedBack) {
  Device a(folder_.path() / "a.sqlite3", peer_->clientFor(kUser));
  Device b(folder_.path() / "b.sqlite3", peer_->clientFor(kUser));
  a.store->upsertMemoryBlock("", "profile", "Shoots boats at dawn");
  a.store->upsertMemoryBlock("thread-1", "scratch", "a thread's own block is never shared");

  EXPECT_EQ(a.syncMemory().pushed, 1);
  const auto stamped = peer_->sql("SELECT label, updated_at_ms FROM memory_blocks WHERE user_id = $1", {kUser});
  ASSERT_EQ(stamped.size(), 1u);
  EXPECT_EQ(b.syncMemory(), (sync_core::SyncResult{0, 1}));

  const auto blocks = b.store->memoryBlocks("");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "profile");
  EXPECT_EQ(blocks[0].content, "Shoots boats at dawn");
  EXPECT_TRUE(MemoryBlockSyncAdapter(b.store).localChanges(0, std::nullopt).empty());
  // Again and again: B never pushes the block it received, the server's row stays as A sent it.
  EXPECT_EQ(b.syncMemory().pushed, 0);
  b.memoryCursors->setPushed(0, std::nullopt);
  EXPECT_EQ(b.syncMemory().pushed, 0);
  EXPECT_EQ(peer_->sql("SELECT label, updated_at_ms FROM memory_blocks WHERE user_id = $1", {kUser}), stamped);
  EXPECT_EQ(RawConnection(folder_.path() / "b.sqlite3").rows("SELECT origin FROM memory_blocks;"),
            (std::vector<std::vector<std::string>>{{"remote"}}));
}

// The hosted adapter, counting the rows its pulls return whole and as heads.
class CountingBackend final : public sync_core::SyncBackend {
 public:
  explicit CountingBackend(std::shared_ptr<SupabaseCatalogSyncBackend> inner) : inner_(std::move(inner)) {}
  std::vector<sync_core::CatalogEnvelope> pullSince(std::int64_t sinceMs, int limit) override {
    return counted(inner_->pullSince(sinceMs, limit), whole);
  }
  std::vector<sync_core::CatalogEnvelope> pull(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                               int limit) override {
    return counted(inner_->pull(sinceMs, sinceId, limit), whole);
  }
  std::vector<sync_core::CatalogEnvelope> pullHeads(std::int64_t sinceMs, const std::optional<std::string>& sinceId,
                                                    int limit) override {
    return counted(inner_->pullHeads(sinceMs, sinceId, limit), heads);
  }
  void push(const std::vector<sync_core::CatalogEnvelope>& envelopes) override { inner_->push(envelopes); }
  void uploadEscrow(const sync_core::CryptoBox::EscrowBlob& blob, std::int64_t keyVersion) override {
    inner_->uploadEscrow(blob, keyVersion);
  }
  std::optional<sync_core::CryptoBox::EscrowBlob> fetchEscrow() override { return inner_->fetchEscrow(); }
  std::optional<std::string> fetchCheckpoint() override { return inner_->fetchCheckpoint(); }
  void storeCheckpoint(const std::string& blob) override { inner_->storeCheckpoint(blob); }
  bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) override {
    return inner_->replaceCheckpoint(expected, blob);
  }

  int whole = 0;
  int heads = 0;
  std::int64_t sealedBytes = 0;  // nonce and ciphertext of every row returned

 private:
  std::vector<sync_core::CatalogEnvelope> counted(std::vector<sync_core::CatalogEnvelope> rows, int& count) {
    count += static_cast<int>(rows.size());
    for (const auto& e : rows) sealedBytes += static_cast<std::int64_t>(e.nonce.size() + e.ciphertext.size());
    return rows;
  }
  std::shared_ptr<SupabaseCatalogSyncBackend> inner_;
};

// After a device whose clock runs an hour fast pushes a library, each later pull of the other
// device reads the rows it holds without their sealed bytes, and only new rows whole.
TEST_F(CatalogRoundTrip, PullsAfterALibraryReadEachRowWholeOnce) {
  constexpr int kClips = 120;
  Device fast(folder_.path() / "fast.sqlite3", peer_->clientFor(kUser));
  Device b(folder_.path() / "b.sqlite3", peer_->clientFor(kUser));
  fast.store->setClock([] { return dates::nowMillis() + 3'600'000; });
  auto counting = std::make_shared<CountingBackend>(
      std::make_shared<SupabaseCatalogSyncBackend>(peer_->clientFor(kUser), kUser, [](const std::string&) {}));
  auto pullB = [&] {
    sync_core::CatalogSyncEngine engine(sync_core::CryptoBox(catalogKey()), kUser, 1, counting,
                                        std::make_shared<CatalogSyncAdapter>(b.store), b.catalogCursors, 50, 50, {},
                                        [](const std::string&) {});
    return engine.sync();
  };
  auto addClips = [&](int from, int to) {
    for (int n = from; n < to; ++n) {
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
      fast.store->upsert(catalogkit::testing::makeClip((folder_.path() / ("clip" + std::to_string(n) + ".mov")).string(),
                                                       "clip " + std::to_string(n), *Uuid::fromString(id)));
    }
  };

  addClips(0, kClips);
  EXPECT_EQ(fast.syncCatalog().pushed, kClips);
  EXPECT_EQ(pullB().pulled, kClips);
  EXPECT_EQ(counting->whole, kClips);
  const std::int64_t bytesOfLibrary = counting->sealedBytes;

  // One more clip, then nothing: each pull reads the library's heads only.
  addClips(kClips, kClips + 1);
  fast.syncCatalog();
  EXPECT_EQ(pullB().pulled, 1);
  EXPECT_EQ(pullB().pulled, 0);
  EXPECT_EQ(counting->whole, kClips + 1) << "each row whole once";
  EXPECT_GE(counting->heads, 2 * kClips);
  EXPECT_LT(counting->sealedBytes, bytesOfLibrary + bytesOfLibrary / kClips * 2);
  EXPECT_EQ(b.store->allAssets().size(), static_cast<std::size_t>(kClips + 1));

  // A row the server stamped behind B's cursor, as a write that commits late leaves it: B takes it.
  addClips(kClips + 1, kClips + 2);
  fast.syncCatalog();
  peer_->script(
      "ALTER TABLE catalog_records DISABLE TRIGGER USER;"
      "UPDATE catalog_records SET server_changed_at_ms = (SELECT server_changed_at_ms - 1 FROM catalog_records "
      "WHERE id = '00000000-0000-4000-8000-000000000120') WHERE id = '00000000-0000-4000-8000-000000000121';"
      "ALTER TABLE catalog_records ENABLE TRIGGER USER;");
  EXPECT_EQ(pullB().pulled, 1);
  EXPECT_EQ(b.store->allAssets().size(), static_cast<std::size_t>(kClips + 2));
}

// Two devices' profiles, one clock an hour fast: an edit made after receiving the fast clock's
// version reaches both devices and survives the re-read of recent rows, and a device whose clock
// went back below its own push cursor still pushes its next edit. A clock running ahead is shown
// by moving the stamps it wrote.
TEST_F(CatalogRoundTrip, ProfileEditsSurviveClocksThatDisagree) {
  constexpr std::int64_t kHourMs = 3'600'000;
  Device fast(folder_.path() / "fast.sqlite3", peer_->clientFor(kUser));
  Device b(folder_.path() / "b.sqlite3", peer_->clientFor(kUser));
  auto profile = [](Device& d) {
    const auto blocks = d.store->memoryBlocks("");
    return blocks.empty() ? std::string() : blocks.at(0).content;
  };
  auto runAhead = [&](const char* file, std::int64_t byMs) {
    RawConnection(folder_.path() / file)
        .exec("UPDATE memory_blocks SET updated_at_ms = updated_at_ms + " + std::to_string(byMs) +
              " WHERE origin = 'local';");
  };

  fast.store->upsertMemoryBlock("", "profile", "Shoots boats at dawn");
  runAhead("fast.sqlite3", kHourMs);
  EXPECT_EQ(fast.syncMemory().pushed, 1);
  EXPECT_EQ(b.syncMemory().pulled, 1);
  ASSERT_EQ(profile(b), "Shoots boats at dawn");

  b.store->upsertMemoryBlock("", "profile", "Shoots boats at dusk");
  EXPECT_EQ(b.syncMemory().pushed, 1);
  EXPECT_EQ(fast.syncMemory().pulled, 1);
  EXPECT_EQ(profile(fast), "Shoots boats at dusk") << "the edit made after the fast clock's version";
  b.syncMemory();
  EXPECT_EQ(profile(b), "Shoots boats at dusk") << "the re-read of recent rows keeps the local edit";

  // B's clock runs two hours ahead for one edit, then goes back below the cursor that push left.
  b.store->upsertMemoryBlock("", "profile", "Shoots trains");
  runAhead("b.sqlite3", 2 * kHourMs);
  EXPECT_EQ(b.syncMemory().pushed, 1);
  b.store->upsertMemoryBlock("", "profile", "Shoots boats and trains");
  EXPECT_EQ(b.syncMemory().pushed, 1) << "an edit after the clock went back";
  fast.syncMemory();
  EXPECT_EQ(profile(fast), "Shoots boats and trains");
  EXPECT_EQ(profile(b), "Shoots boats and trains");

  // The fast device's clock is its own again: its next edit still reaches B.
  fast.store->setClock([] { return dates::nowMillis() + 3'600'000; });
  fast.store->upsertMemoryBlock("", "profile", "Shoots ferries");
  fast.syncMemory();
  b.syncMemory();
  EXPECT_EQ(profile(b), "Shoots ferries");
}

}  // namespace
}  // namespace vantorel::app::testing
