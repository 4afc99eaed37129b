// Preview frames from one device to another through the whole road: device A's upload pass
// stores them in the shared cloud-drive folder and records their references in catalog A; the
// catalog sync carries the record through the hosted adapter and the stand-in gateway on real
// PostgreSQL to catalog B; B's download pass copies the frames into its own previews folder.
#include <gtest/gtest.h>

#include "app/backend/supabase_catalog_sync_backend.h"
#include "app/sync/icloud_file_backend.h"
#include "app/sync/preview_file_passes.h"
#include "backend_peer.h"
#include "catalogkit/data/device_identity.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "file_sync_test_support.h"
#include "platform/keychain/memory_keychain.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_doubles.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::CatalogStore;
using catalogkit::CatalogSyncAdapter;
using catalogkit::VideoAsset;
using vantorel::testing::BackendPeer;

const std::string kUser = "0a000000-0000-4000-8000-00000000000b";
const char* kClip = "7a9619ff-8b86-4011-b42d-00c04fc964aa";

// The availability check runs once, and the peer is built on the first call that finds no reason
// against it, then kept until the process ends. A null result means the caller has to skip, not
// fail.
BackendPeer* sharedPeer() {
  static const auto reason = BackendPeer::unavailableReason();
  if (reason) return nullptr;
  static BackendPeer peer;
  return &peer;
}

// Both devices build the same key here, which is what lets B open what A sealed. The bytes run 1,
// 6, 11 and so on up to 156 at index 31, so none of them wraps.
crypto::SymmetricKey catalogKey() {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(5 * i + 1);
  return crypto::SymmetricKey(raw);
}

// One device: its catalog file, its previews folder, its cursors, over the one drive folder.
struct Device {
  // Two devices must get different folders but the same drive: the drive path is the one place
  // where the frame files cross over, while the client carries the catalog rows.
  Device(const fs::path& folder, const fs::path& drive, std::shared_ptr<const backend::RestClient> c)
      : store(std::make_shared<CatalogStore>(folder / "catalog.sqlite3")),
        previews(folder / "Previews"),
        client(std::move(c)),
        backend(std::make_shared<ICloudFileBackend>("icloud", clouddrive::CloudDriveContainer(drive),
                                                    std::make_shared<clouddrive::FolderCloudDriveAgent>())) {}

  // Each call builds a new engine, yet the cursors belong to the device, so a later call goes on
  // from the state the earlier one left.
  sync_core::SyncResult syncCatalog() {
    auto silent = [](const std::string&) {};
    sync_core::CatalogSyncEngine engine(sync_core::CryptoBox(catalogKey()), kUser, 1,
                                        std::make_shared<SupabaseCatalogSyncBackend>(client, kUser, silent),
                                        std::make_shared<CatalogSyncAdapter>(store), cursors, 200, 50, {}, silent);
    return engine.sync();
  }
  // The returned object holds lambdas that capture this device, so it must not outlive the device.
  // Each call makes new passes over the same store, backend and sweep stamp.
  PreviewFilePasses passes() {
    PreviewFileServices services;
    services.isAvailable = [b = backend] { return b->isAvailable(); };
    services.makeSyncFileStore = [b = backend] {
      return std::make_shared<sync_core::FileSyncEngine>(sync_core::CryptoBox(catalogKey()), kUser, b,
                                                         PreviewFilePasses::kStorageMode);
    };
    services.setStorageNotice = [](std::optional<std::string>) {};
    services.lastDeepSweep = [this] { return stamp; };
    services.setLastDeepSweep = [this](double s) { stamp = s; };
    return PreviewFilePasses(PreviewFileCatalog::of(std::make_shared<CatalogSyncAdapter>(store)), services, previews);
  }

  std::shared_ptr<CatalogStore> store;
  fs::path previews;
  std::shared_ptr<const backend::RestClient> client;
  std::shared_ptr<ICloudFileBackend> backend;
  std::shared_ptr<sync_core::test::InMemoryStateStore> cursors = std::make_shared<sync_core::test::InMemoryStateStore>();
  // Stays empty until a pass sets it through setLastDeepSweep; later passes of this device then
  // read that value back.
  std::optional<double> stamp;
};

class PreviewFilesOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = sharedPeer();
    // The skip leaves SetUp at once, so the null peer is not dereferenced below.
    if (!peer_) GTEST_SKIP() << *BackendPeer::unavailableReason();
    peer_->reset();
    // The memory keychain goes in before the identity is stored, so the id is not written to the
    // machine's own keychain.
    catalogkit::DeviceIdentity::useKeychain(std::make_shared<keychain::MemoryKeychain>());
    ASSERT_TRUE(catalogkit::DeviceIdentity::store("0b1e1d7e-1111-4222-8333-944445555777"));
  }
  // A new empty keychain replaces the one holding the stored id, so the next test does not inherit
  // it.
  void TearDown() override { catalogkit::DeviceIdentity::useKeychain(std::make_shared<keychain::MemoryKeychain>()); }

  VideoAsset clip() const {
    VideoAsset::MediaMetadata md;
    md.duration = 4;
    md.creationDate = dates::fromMillis(1700000000000);
    VideoAsset::AIInsights in = VideoAsset::AIInsights::empty();
    in.summary = "Waves on the pier";
    return VideoAsset(*Uuid::fromString(kClip), catalogkit::fileUrlFromPath((scratch_.path() / "pier.mov").string()),
                      "pier.mov", std::nullopt, md, in, VideoAsset::Category::bRoll, dates::fromMillis(1700000001000));
  }

  testing::ScratchFolder scratch_;
  BackendPeer* peer_ = nullptr;
};

// The order is fixed: A's upload pass must record the references before A's catalog sync pushes
// the row, and B must pull that row before its download pass knows what to fetch.
TEST_F(PreviewFilesOnPostgres, DeviceAFramesReachDeviceBByteIdentical) {
  Device a(scratch_ / "a", scratch_ / "drive", peer_->clientFor(kUser));
  Device b(scratch_ / "b", scratch_ / "drive", peer_->clientFor(kUser));
  const Uuid id = *Uuid::fromString(kClip);
  a.store->upsert(clip());
  std::vector<std::string> framePaths;
  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) {
    std::string bytes(2000 + i, '\0');
    // Frames differ in length (2000, 2001, 2002) and in content: frame 0 begins 0, 37, 74 and
    // frame 1 begins 1, 38, 75. A swapped or truncated frame therefore fails the comparison at the
    // end.
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 37 + i) & 0xff);
    framePaths.push_back("pier/frame_" + std::to_string(i) + ".jpg");
    testing::writeFile(a.previews / framePaths.back(), bytes);
    frames.push_back(bytes);
  }
  a.store->updatePreviews(id, framePaths);

  a.passes().uploadPreviewFiles();
  // The folder holds the thumbnail and the frames sealed: none of them as A has it.
  std::size_t stored = 0;
  for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "drive")) {
    if (!entry.is_regular_file()) continue;
    ++stored;
    for (const std::string& frame : frames) EXPECT_NE(testing::readFile(entry.path()), frame) << entry.path();
  }
  // Three frames plus one thumbnail.
  EXPECT_EQ(stored, 4u);
  ASSERT_EQ(a.syncCatalog().pushed, 1);
  ASSERT_EQ(b.syncCatalog().pulled, 1);

  // The result is 1 although three frames arrive, so it does not count single frames.
  EXPECT_EQ(b.passes().downloadPreviewFiles(), 1);
  const std::string folder = "Synced/" + id.toLowerString();
  const auto restored = CatalogSyncAdapter(b.store).allFileRefs();
  // Stops the test here if the row is missing, because the next check indexes the first element.
  ASSERT_EQ(restored.size(), 1u);
  // B's paths are built from the clip's id and the frame's position, not from A's
  // "pier/frame_0.jpg" names, and their order must match A's.
  EXPECT_EQ(restored[0].previews,
            (std::vector<std::string>{folder + "/0.jpg", folder + "/1.jpg", folder + "/2.jpg"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(testing::readFile(b.previews / folder / (std::to_string(i) + ".jpg")), frames[i]) << i;
  }
  // B has frames of its own now: nothing more to fetch, and A has nothing more to store.
  EXPECT_EQ(b.passes().downloadPreviewFiles(), 0);
}

}  // namespace
}  // namespace vantorel::app
