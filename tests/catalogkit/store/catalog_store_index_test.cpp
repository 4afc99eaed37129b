// The clip writes with the vector-search module loaded: the index row is written, replaced,
// rolled back and removed together with the clip row.

#include <gtest/gtest.h>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/fresh_process.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

const CatalogStore::Options kWithModule{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

TEST(CatalogStoreIndexTest, ClipWritesKeepTheIndexRowInStepWithTheClip) {
  inFreshProcess([] {
    TempFolder tmp;
    const auto file = tmp.file("catalog.sqlite3");
    CatalogStore store(file, nullptr, kWithModule);
    ASSERT_TRUE(CatalogStore::vectorExtensionLoaded());
    auto indexRows = [&] {
      return RawConnection(file).rows(
          "SELECT video_id, hex(embedding) FROM video_embedding_index ORDER BY video_id;");
    };

    VideoAsset clip = makeClip("/f/a.mov", "described");  // embedding {0.25, -1, 3.5}
    store.upsert(clip);
    ASSERT_TRUE(store.vectorIndex()->isReady());
    EXPECT_EQ(indexRows(), (Rows{{clip.id().toString(), "0000803E000080BF00006040"}}));

    // The refresh of a described clip replaces its vector.
    VideoAsset refreshed = clip;
    refreshed.insights.embedding = {1, 1, 1};
    store.upsert(refreshed);
    EXPECT_EQ(indexRows(), (Rows{{clip.id().toString(), "0000803F0000803F0000803F"}}));
    EXPECT_EQ(store.vectorIndex()->nearestVideoIDs(std::vector<float>{1, 1, 1}, 3),
              std::vector<std::string>{clip.id().toString()});

    // A failing write of a new clip leaves no index row behind; another length is not indexed.
    VideoAsset broken = makeClip("/f/b.mov", "described");
    broken.insights.scenes = {Scene{1, 2, "same", "a", {}, {}}, Scene{1, 2, "same", "b", {}, {}}};
    EXPECT_THROW(store.upsert(broken), SQLiteError);
    VideoAsset otherLength = makeClip("/f/c.mov", "described");
    otherLength.insights.embedding = {1, 2, 3, 4};
    EXPECT_NO_THROW(store.upsert(otherLength));
    EXPECT_EQ(indexRows().size(), 1u);

    // An undescribed write with no embedding leaves the row as it was; the soft delete removes it.
    VideoAsset pending = makeClip("/f/d.mov", "");
    store.upsert(pending);
    EXPECT_EQ(indexRows().size(), 1u);
    store.softDeleteAsset(clip.id(), dates::nowMillis());
    EXPECT_TRUE(indexRows().empty());

    // A remote clip with an embedding is indexed inside its apply.
    VideoAsset remote = makeClip("/elsewhere/e.mov", "remote");
    store.upsertSynced(remote, 5, std::nullopt);
    EXPECT_EQ(indexRows(), (Rows{{remote.id().toString(), "0000803E000080BF00006040"}}));
  });
}

// The first write with an embedding sets the index up; when that write rolls back, the index
// must still be usable by the next one, whichever writer came first.
TEST(CatalogStoreIndexTest, AFirstWriteThatRollsBackLeavesTheIndexUsable) {
  enum class Writer { local, synced };
  for (const Writer first : {Writer::local, Writer::synced}) {
    inFreshProcess([first] {
      TempFolder tmp;
      const auto file = tmp.file("catalog.sqlite3");
      CatalogStore store(file, nullptr, kWithModule);
      VideoAsset broken = makeClip("/f/a.mov", "described");
      // Equal after rounding and the same title: the second section insert fails.
      broken.insights.scenes = {Scene{1, 2, "same", "a", {}, {}}, Scene{1, 2, "same", "b", {}, {}}};
      if (first == Writer::local) {
        EXPECT_THROW(store.upsert(broken), SQLiteError);
      } else {
        EXPECT_THROW(store.upsertSynced(broken, 5, std::nullopt), SQLiteError);
      }

      VideoAsset sound = makeClip("/f/b.mov", "described");
      ASSERT_NO_THROW(store.upsert(sound));
      VideoAsset remote = makeClip("/elsewhere/c.mov", "remote");
      remote.insights.embedding = {-1, 0, 0};
      ASSERT_NO_THROW(store.upsertSynced(remote, 6, std::nullopt));
      EXPECT_EQ(RawConnection(file).rows("SELECT video_id FROM video_embedding_index ORDER BY rowid;"),
                (Rows{{sound.id().toString()}, {remote.id().toString()}}));
      EXPECT_EQ(store.vectorIndex()->nearestVideoIDs(sound.insights.embedding, 1),
                std::vector<std::string>{sound.id().toString()});
    });
  }
}

// The purge finds clips by their stored id text, which need not be upper case; the index row
// is written under the id's canonical text, so that is the text it is removed by.
TEST(CatalogStoreIndexTest, PurgeRemovesTheIndexRowUnderTheCanonicalId) {
  inFreshProcess([] {
    TempFolder tmp;
    const auto file = tmp.file("catalog.sqlite3");
    CatalogStore store(file, nullptr, kWithModule);
    auto indexIds = [&] {
      return RawConnection(file).rows("SELECT video_id FROM video_embedding_index ORDER BY video_id;");
    };
    VideoAsset upper = makeClip("/f/a.mov", "Video file a.mov could not be described automatically.");
    VideoAsset lower = makeClip("/f/b.mov", "Video file b.mov could not be described automatically.");
    VideoAsset kept = makeClip("/f/c.mov", "described");
    for (const VideoAsset& clip : {upper, lower, kept}) store.upsert(clip);
    ASSERT_TRUE(store.vectorIndex()->isReady());
    ASSERT_EQ(indexIds().size(), 3u);
    RawConnection(file).exec("UPDATE videos SET id = lower(id) WHERE file_path = '/f/b.mov';");

    EXPECT_EQ(store.purgeUndescribableAssets(), 2);
    EXPECT_EQ(indexIds(), (Rows{{kept.id().toString()}}));
  });
}

// A damaged page under a read that decides something must be an error, not an empty answer.
TEST(CatalogStoreCorruptionTest, ADamagedClipPageFailsTheReadsInsteadOfAnsweringNothing) {
  TempFolder tmp;
  const auto file = tmp.file("catalog.sqlite3");
  std::vector<VideoAsset> clips;
  {
    CatalogStore store(file);
    for (int i = 0; i < 40; ++i) {
      clips.push_back(makeClip("/f/" + std::to_string(i) + ".mov", "described clip " + std::to_string(i)));
      store.upsert(clips.back());
    }
  }
  // Overwrite the interior of the clips table's root page (located through sqlite_master).
  int pageSize = 0, rootPage = 0;
  {
    RawConnection db(file);
    pageSize = std::stoi(db.scalar("PRAGMA page_size;"));
    rootPage = std::stoi(db.scalar("SELECT rootpage FROM sqlite_master WHERE name = 'videos';"));
  }
  {
    std::FILE* f = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(rootPage - 1) * pageSize + 8, SEEK_SET);
    const std::vector<unsigned char> junk(static_cast<std::size_t>(pageSize) - 16, 0xA5);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  CatalogStore store(file);  // the schema lives elsewhere; opening works
  const std::string id = clips[7].id().toString();
  auto expectCorrupt = [](const char* what, const std::function<void()>& read) {
    try {
      read();
      ADD_FAILURE() << what << " answered from a damaged page";
    } catch (const SQLiteError& e) {
      EXPECT_EQ(e.code() & 0xff, SQLITE_CORRUPT) << what << ": " << e.what();
    }
  };
  expectCorrupt("isSoftDeleted", [&] { store.isSoftDeleted(id); });
  expectCorrupt("allAssets", [&] { store.allAssets(); });
  expectCorrupt("upsert", [&] { store.upsert(clips[7]); });
}

}  // namespace
}  // namespace vantorel::catalogkit
