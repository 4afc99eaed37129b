#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/store_test_support.h"
#include "catalogkit/store/fresh_process.h"

namespace vantorel::catalogkit {
namespace {

using testing::inFreshProcess;
using testing::RawConnection;
using testing::TempFolder;
using Ids = std::vector<std::string>;

const CatalogStore::Options kWithModule{.vectorExtensionFolder = VANTOREL_SQLITE_VECTOR_FOLDER};

TEST(SQLiteVectorIndexTest, BecomesReadyOnTheFirstEmbeddingAndAnswersNearestFirst) {
  inFreshProcess([] {
    TempFolder tmp;
    CatalogStore store(tmp.file("catalog.sqlite3"), nullptr, kWithModule);
    ASSERT_TRUE(CatalogStore::vectorExtensionLoaded());
    SQLiteVectorIndex& index = *store.vectorIndex();
    EXPECT_FALSE(index.isReady());
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0, 0}, 5), Ids{});

    index.ensureReady(3);
    ASSERT_TRUE(index.isReady());
    EXPECT_EQ(index.dimension(), 3);
    index.upsert("A", std::vector<float>{1, 0, 0});
    index.upsert("B", std::vector<float>{1, 1, 0});
    index.upsert("C", std::vector<float>{-1, 0, 0});
    index.upsert("B", std::vector<float>{0, 1, 0});  // replaces B's row
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0.1f, 0}, 10), (Ids{"A", "B", "C"}));
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{0, 1, 0}, 1), Ids{"B"});
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{0, 1, 0}, 0), Ids{});

    // Another length is neither written nor searched, and raises nothing.
    index.ensureReady(4);
    EXPECT_EQ(index.dimension(), 3);
    index.upsert("D", std::vector<float>{1, 0, 0, 0});
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0, 0, 0}, 10), Ids{});
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0, 0}, 10).size(), 3u);

    index.remove("A");
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0, 0}, 10), (Ids{"B", "C"}));
  });
}

TEST(SQLiteVectorIndexTest, EveryLaterStoreGetsAReadyIndexOfItsOwn) {
  inFreshProcess([] {
    TempFolder tmp;
    const auto path = tmp.file("catalog.sqlite3");
    {
      // The process's one load of the extension happens on this store's connection, which
      // is closed before the next store opens.
      CatalogStore first(path, nullptr, kWithModule);
      first.vectorIndex()->ensureReady(2);
      ASSERT_TRUE(first.vectorIndex()->isReady());
      first.vectorIndex()->upsert("NEAR", std::vector<float>{1, 0});
      first.vectorIndex()->upsert("FAR", std::vector<float>{0, 1});
    }
    for (int n = 0; n < 2; ++n) {
      CatalogStore later(path, nullptr, kWithModule);
      SQLiteVectorIndex& index = *later.vectorIndex();
      // A store that has written no embedding does not consult the index, rows or not.
      EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0}, 5), Ids{});
      index.ensureReady(2);
      ASSERT_TRUE(index.isReady()) << "store " << n + 2;
      EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0.2f}, 5), (Ids{"NEAR", "FAR"}));
    }
  });
}

TEST(SQLiteVectorIndexTest, AFailedSearchMarksTheIndexNotReadyUntilTheNextSetUp) {
  inFreshProcess([] {
    TempFolder tmp;
    const auto path = tmp.file("catalog.sqlite3");
    CatalogStore store(path, nullptr, kWithModule);
    SQLiteVectorIndex& index = *store.vectorIndex();
    index.ensureReady(2);
    index.upsert("A", std::vector<float>{1, 0});
    ASSERT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0}, 5), Ids{"A"});

    // The vectors' column disappears behind the store's back: the scan fails while stepping.
    RawConnection(path).exec("ALTER TABLE video_embedding_index DROP COLUMN embedding;");
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0}, 5), Ids{});
    EXPECT_FALSE(index.isReady());
    index.upsert("B", std::vector<float>{0, 1});  // not ready: writes nothing, no error

    // The next write with an embedding tries the set-up again; vector_init refuses the
    // broken table, so the index stays not ready.
    index.ensureReady(2);
    EXPECT_FALSE(index.isReady());
  });
}

TEST(SQLiteVectorIndexTest, WithoutTheModuleNothingIsIndexedAndNothingFails) {
  inFreshProcess([] {
    TempFolder tmp;
    CatalogStore store(tmp.file("catalog.sqlite3"), nullptr,
                       {.vectorExtensionFolder = tmp.path()});
    SQLiteVectorIndex& index = *store.vectorIndex();
    index.ensureReady(2);
    EXPECT_FALSE(index.isReady());
    EXPECT_NO_THROW(index.upsert("A", std::vector<float>{1, 0}));
    EXPECT_NO_THROW(index.remove("A"));
    EXPECT_EQ(index.nearestVideoIDs(std::vector<float>{1, 0}, 5), Ids{});
  });
}

}  // namespace
}  // namespace vantorel::catalogkit
