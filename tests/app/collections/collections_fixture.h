#pragma once

// Accounts sharing collections over one in-memory key store and the streaming stand-in, each
// with its own service; a catalog database in a temporary folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/collections/collections_service.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_cloud_client.h"
#include <QImage>
#include "catalogkit/store/catalog_store.h"
#include "engine_fixture.h"
#include "in_memory_collection_store.h"
#include "streaming_peer.h"

namespace vantorel::app::testing {

namespace fs = std::filesystem;
using sync_core::testing::InMemoryCollectionStore;
using sync_core::testing::kOwner;
using sync_core::testing::kUserB;
using sync_core::testing::kUserC;
using sync_core::testing::kUserD;
using sync_core::testing::masterKeyOf;
using sync_core::testing::seedOf;

// Runs the GUI thread's events until `ready` holds (at most 30 s).
template <typename Ready>
bool spinUntil(Ready ready) {
  QElapsedTimer timer;
  timer.start();
  while (!ready()) {
    if (timer.elapsed() > 30'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

// Starts an operation with a `done` callback and waits for its value.
template <typename T, typename Start>
T awaitValue(Start start) {
  std::optional<T> value;
  start([&](T v) { value = std::move(v); });
  EXPECT_TRUE(spinUntil([&] { return value.has_value(); }));
  return value.value_or(T{});
}
template <typename Start>
void awaitDone(Start start) {
  bool finished = false;
  start([&] { finished = true; });
  EXPECT_TRUE(spinUntil([&] { return finished; }));
}

class CollectionsFixture : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  fs::path root_{dir_.path().toStdString()};
  std::shared_ptr<InMemoryCollectionStore> store_ = InMemoryCollectionStore::create();
  vantorel::testing::StreamingPeer peer_{
      [](const std::string& token) -> std::optional<std::string> {
        if (token.rfind("tok:", 0) == 0) return token.substr(4);
        return std::nullopt;
      },
      [this](const std::string& user) -> std::optional<vantorel::testing::StreamingPeer::PublishedKey> {
        return store_->withTables([&](auto& t) -> std::optional<vantorel::testing::StreamingPeer::PublishedKey> {
          const auto found = t.publicKeys.find(user);
          if (found == t.publicKeys.end()) return std::nullopt;
          return vantorel::testing::StreamingPeer::PublishedKey{found->second.publicKey, found->second.keyVersion};
        });
      },
      [this](const std::string& user, const std::string&, const std::string& clip) {
        return store_->withTables([&](auto& t) {
          for (const auto& c : t.clips) {
            if (c.clipId != clip) continue;
            for (const auto& m : t.members) {
              if (m.collectionId == c.collectionId && m.memberUserId == user) return true;
            }
          }
          return false;
        });
      }};
  UserDefaults defaults_{QString::fromStdString((root_ / "defaults.json").string())};
  fs::path database_ = root_ / "Vantorel" / "VideoCatalog" / "catalog.sqlite3";
  std::unique_ptr<catalogkit::CatalogStore> catalog_;

  void SetUp() override {
    fs::create_directories(database_.parent_path());
    catalogkit::CatalogStore::Options options;
    options.vectorExtensionFolder = fs::path(VANTOREL_SQLITE_VECTOR_FOLDER);
    catalog_ = std::make_unique<catalogkit::CatalogStore>(database_, std::make_shared<Logger>(), options);
    // Every account has its key published, as after its first use of the engine.
    for (const auto* user : {&kOwner, &kUserB, &kUserC, &kUserD}) {
      sync_core::CollectionKeyEngine(store_->account(*user), masterKeyOf(seedOf(*user)), *user).selfCollection();
    }
    std::error_code ignored;
    fs::remove_all(CollectionsService::posterCacheDirectory(), ignored);
  }

  CollectionsService::Services services(const std::string& user) {
    CollectionsService::Services s;
    s.keyBackend = [store = store_](const CollectionsAccount&, const std::string& id) { return store->account(id); };
    s.accessToken = [user] { return "tok:" + user; };
    s.streamingAPIBaseURL = peer_.baseURL();
    s.defaults = &defaults_;
    s.catalogDatabase = database_;
    return s;
  }
  static CollectionsAccount account(const std::string& user, std::optional<std::uint8_t> seed = std::nullopt) {
    return {user, nullptr, masterKeyOf(seed.value_or(seedOf(user)))};
  }
  fs::path previewsRoot_ = root_ / "Previews";

  // A catalogued clip with an optional stream reference, folder and preview frame.
  catalogkit::VideoAsset addClip(const std::string& name, std::optional<sync_core::CatalogRecord::FileRef> hls,
                                 std::optional<std::string> folder = std::nullopt,
                                 catalogkit::VideoAsset::Category category = catalogkit::VideoAsset::Category::bRoll,
                                 std::optional<QSize> preview = QSize(640, 360)) {
    auto clip = catalogkit::testing::makeClip((root_ / "media" / name).string(), "summary");
    clip.catalogRelativePath = std::move(folder);
    clip.category = category;
    if (preview) {
      const std::string relative = "frames/" + clip.id().toLowerString() + ".jpg";
      fs::create_directories(previewsRoot_ / "frames");
      QImage image(*preview, QImage::Format_RGB32);
      image.fill(Qt::darkCyan);
      EXPECT_TRUE(image.save(QString::fromStdString((previewsRoot_ / relative).string()), "jpg"));
      clip.insights.previewImagePaths = {relative};
    }
    catalog_->upsert(clip);
    if (hls) {
      catalogkit::SyncFileRefs refs;
      refs.hlsProxy = std::move(hls);
      catalog_->updateSyncFiles(clip.id(), *refs.jsonString());
    }
    return clip;
  }

  // A stream of `user`'s clip made playable on the stand-in (no files), with the clip key stored
  // for the owner as a publish leaves it; the reference a publish records.
  sync_core::CatalogRecord::FileRef publishStub(const std::string& user, const catalogkit::VideoAsset& clip,
                                                const std::string& uploadId, std::uint8_t keySeed = 0x42) {
    sync_core::HLSCloudClient client(peer_.baseURL(), [user] { return "tok:" + user; });
    const std::string prefix = client.finalize(clip.id().toLowerString(), uploadId, {});
    sync_core::CollectionKeyEngine(store_->account(user), masterKeyOf(seedOf(user)), user)
        .storeOwnClipKey(std::vector<std::uint8_t>(16, keySeed), clip.id().toLowerString());
    return {prefix, "", 0, "tigris", "hls-aes128", std::nullopt, std::nullopt};
  }

  // A configured service of `user`.
  std::unique_ptr<CollectionsService> serviceOf(const std::string& user) {
    auto service = std::make_unique<CollectionsService>(services(user));
    EXPECT_TRUE(service->configure(account(user)));
    return service;
  }
};

}  // namespace vantorel::app::testing
