#include <gtest/gtest.h>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/store/embedding_blob.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

TEST(EmbeddingBlobTest, LittleEndianFloat32WithoutHeaderAndForgivingTrailingBytes) {
  EXPECT_EQ(packEmbedding(std::vector<float>{1.0f, -2.5f}),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<float> floats;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{0x00, 0x00, 0x80}, {}},                          // shorter than one float
      {{0x00, 0x00, 0x80, 0x3F, 0xAA, 0xBB}, {1.0f}},     // 6 bytes: one float
      {{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}, {1.0f, -2.5f}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unpackEmbedding(std::span<const std::uint8_t>(c.bytes)), c.floats);
  }
  EXPECT_TRUE(unpackEmbedding(std::optional<std::vector<std::uint8_t>>()).empty());

  try {
    CatalogStore::encodeEmbedding({});
    FAIL();
  } catch (const CatalogStoreError& e) {
    EXPECT_EQ(e.domain(), "CatalogStore");
    EXPECT_EQ(e.code(), 200);
    EXPECT_STREQ(e.what(), "Unable to encode empty embedding vector");
  }
  try {
    SQLiteVectorIndex::encodeEmbedding({});
    FAIL();
  } catch (const SQLiteVectorIndexError& e) {
    EXPECT_EQ(e.domain(), "SQLiteVectorIndex");
    EXPECT_EQ(e.code(), 201);
    EXPECT_STREQ(e.what(), "Unable to encode empty embedding vector");
  }
}

TEST(SectionIdTest, RoundsTimesAndFoldsPipesAndSpacesInTheTitle) {
  const Uuid clip = *Uuid::fromString("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  const std::string prefix = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D|";
  struct Case {
    double start, end;
    std::string title, suffix;
  };
  const std::vector<Case> cases = {
      {12, 15.5, "Wide shot | harbour", "12.000-15.500|Wide_shot___harbour"},
      {1.23456, 7.0, "a|b c_d", "1.235-7.000|a_b_c_d"},
      {0, 0, "", "0.000-0.000|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CatalogStore::sectionId(clip, Scene{c.start, c.end, c.title, "x", {}, {}}),
              prefix + c.suffix);
  }
  EXPECT_EQ(CatalogStore::sectionId(clip, Scene{1, 2, "a|b", "", {}, {}}),
            CatalogStore::sectionId(clip, Scene{1, 2, "a b", "other", std::vector<float>{1}, {}}));
}

class CatalogSectionsTest : public ::testing::Test {
 protected:
  CatalogSectionsTest()
      : file_(tmp_.file("catalog.sqlite3")),
        logger_(std::make_shared<CapturingLogger>()),
        store_(file_, logger_) {}
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }

  TempFolder tmp_;
  std::filesystem::path file_;
  std::shared_ptr<CapturingLogger> logger_;
  CatalogStore store_;
};

TEST_F(CatalogSectionsTest, RebuildWritesOneRowPerSceneAndLogsTheStoredEmbeddings) {
  VideoAsset clip = makeClip("/f/harbour.mov", "described");
  clip.insights.scenes = {Scene{8, 9.5, "Last", "c", std::vector<float>{1}, {}},
                          Scene{0, 4, "First", "a", std::vector<float>{2}, std::vector<float>{3}},
                          Scene{4, 8, "Middle", "b", std::vector<float>{}, {}}};
  store_.upsert(clip);
  const std::string id = clip.id().toString();
  const Rows stored = rows(
      "SELECT section_id, video_id, start, end, title, description, hex(embedding_blob), "
      "hex(cloud_embedding_blob), created_at = updated_at FROM video_sections ORDER BY start;");
  EXPECT_EQ(stored, (Rows{{id + "|0.000-4.000|First", id, "0.0", "4.0", "First", "a", "00000040",
                           "00004040", "1"},
                          {id + "|4.000-8.000|Middle", id, "4.0", "8.0", "Middle", "b", "", "", "1"},
                          {id + "|8.000-9.500|Last", id, "8.0", "9.5", "Last", "c", "0000803F", "",
                           "1"}}));
  EXPECT_TRUE(CatalogStore::parseTimestamp(rows("SELECT created_at FROM video_sections;")[0][0]));
  EXPECT_EQ(logger_->lines().back().text, "[DB] Stored 2/3 section embeddings for harbour.mov");

  const auto forClip = store_.sectionsForVideoID(clip.id());
  ASSERT_EQ(forClip.size(), 3u);
  EXPECT_EQ(forClip[0].title, "First");
  EXPECT_EQ(forClip[0].embedding, std::vector<float>{2});
  EXPECT_EQ(forClip[0].cloudEmbedding, std::vector<float>{3});
  EXPECT_EQ(forClip[2].start, 8);
  EXPECT_EQ(forClip[2].end, 9.5);
  EXPECT_EQ(forClip[0].videoId, clip.id());
  EXPECT_EQ(store_.allSections().size(), 3u);

  const auto some = store_.sectionsWithIDs({id + "|8.000-9.500|Last", "missing", id + "|0.000-4.000|First"});
  std::set<std::string> titles;
  for (const auto& s : some) titles.insert(s.title);
  EXPECT_EQ(titles, (std::set<std::string>{"First", "Last"}));
  EXPECT_TRUE(store_.sectionsWithIDs({}).empty());
  // Outside text in an id list is bound, never spliced.
  EXPECT_TRUE(store_.sectionsWithIDs({"x') OR 1=1 --"}).empty());
}

TEST_F(CatalogSectionsTest, AnEmptySceneListRemovesEveryRowAndLogsNothing) {
  VideoAsset clip = makeClip("/f/a.mov", "");
  clip.insights.scenes = {Scene{0, 1, "t", "d", {}, {}}};
  store_.upsert(clip);
  ASSERT_EQ(store_.allSections().size(), 1u);
  const std::size_t linesBefore = logger_->lines().size();
  clip.insights.scenes.clear();
  store_.replaceSections(clip);
  EXPECT_TRUE(store_.allSections().empty());
  EXPECT_EQ(logger_->lines().size(), linesBefore);
}

TEST_F(CatalogSectionsTest, EmbeddingRefreshTouchesOnlyRowsStillMatchingTheirScenes) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  const Rows before = rows("SELECT section_id, created_at, updated_at FROM video_sections ORDER "
                           "BY start;");
  VideoAsset changed = clip;
  changed.insights.scenes[0].embedding = std::vector<float>{42};
  changed.insights.scenes[1].title = "Renamed";  // no row under the new id: nothing happens
  changed.insights.scenes[1].cloudEmbedding = std::vector<float>{43};
  store_.updateSectionEmbeddings(changed);
  EXPECT_EQ(rows("SELECT title, hex(embedding_blob), hex(cloud_embedding_blob) FROM "
                 "video_sections ORDER BY start;"),
            (Rows{{"Wide shot", "00002842", ""}, {"Close up", "", "00004040"}}));
  EXPECT_EQ(rows("SELECT section_id, created_at, updated_at FROM video_sections ORDER BY start;"),
            before);
}

TEST_F(CatalogSectionsTest, ReadsSkipRowsTheReaderRejects) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  const std::string id = clip.id().toString();
  // A foreign connection without foreign keys can leave such rows behind.
  RawConnection(file_).exec(
      "INSERT INTO video_sections VALUES ('bad-video', 'not a uuid', 0, 1, 't', 'd', NULL, 'c', "
      "'u', NULL);"
      "INSERT INTO video_sections VALUES ('short-blob', '" + id + "', 50, 51, 't', 'd', x'0000803f00', "
      "'c', 'u', x'00');");
  std::set<std::string> ids;
  for (const auto& s : store_.allSections()) ids.insert(s.id);
  EXPECT_FALSE(ids.count("bad-video"));
  EXPECT_TRUE(ids.count("short-blob"));
  const auto shortBlob = store_.sectionsWithIDs({"short-blob"});
  ASSERT_EQ(shortBlob.size(), 1u);
  EXPECT_EQ(shortBlob[0].embedding, std::vector<float>{1.0f});
  EXPECT_TRUE(shortBlob[0].cloudEmbedding.empty());
}

}  // namespace
}  // namespace vantorel::catalogkit
