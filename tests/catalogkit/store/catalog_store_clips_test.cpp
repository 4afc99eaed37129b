/*
 * Checks how the store writes, reads, searches and tombstones clips in a real SQLite file. Most
 * tests build a clip, upsert it, and compare the stored rows through separate raw connections.
 * What an upsert does depends on the row already at that path: whether either side has a
 * description, whether the ids match and whether the row is a tombstone, so the tests walk through
 * those combinations. Others plant marker values in the file to tell a light refresh from a
 * rewrite, or force clashes and locks to show that a failed write leaves no trace.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "catalogkit/store/catalog_store.h"
#include "catalogkit/store/clip_fixtures.h"
#include "platform/foundation/json.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using Rows = std::vector<std::vector<std::string>>;

// Members are built in declaration order: folder, path, logger, then the store that uses the last
// two. The store is destroyed first, before the folder object.
class CatalogClipsTest : public ::testing::Test {
 protected:
  CatalogClipsTest()
      : file_(tmp_.file("catalog.sqlite3")),
        logger_(std::make_shared<CapturingLogger>()),
        store_(file_, logger_) {}

  // These helpers open a connection for each call. They see committed data only, and a change made
  // through them reaches the store only through the file.
  std::string cell(const std::string& sql) const { return RawConnection(file_).scalar(sql); }
  Rows rows(const std::string& sql) const { return RawConnection(file_).rows(sql); }
  void exec(const std::string& sql) const { RawConnection(file_).exec(sql); }

  TempFolder tmp_;
  std::filesystem::path file_;
  std::shared_ptr<CapturingLogger> logger_;
  CatalogStore store_;
};

TEST_F(CatalogClipsTest, DescribedClipRoundTripsThroughEveryRead) {
  // The spaces and the newline around the summary check that it is stored as given. Trimming
  // matters only when deciding whether a clip counts as described.
  VideoAsset clip = makeClip("/footage/day 1/A001.mov", "  Boats leave the harbour\n");
  clip.catalogRelativePath = "Travel/Harbour";
  clip.metadata.location = VideoAsset::GeoCoordinate{37.3349, -122.009};
  // This time ends up in the metadata JSON as whole seconds with a Z, 2023-11-14T22:13:20Z,
  // whereas the last-indexed column keeps milliseconds and has no zone suffix.
  clip.metadata.creationDate = at(1700000000000);
  clip.insights.rawDescription = "raw words";
  clip.insights.cloudEmbedding = {9, 8};
  clip.insights.previewImagePaths = {"/p/1.jpg", "/p/2.jpg"};
  clip.insights.chunkFramePaths = {{"0", {"/c/0-1.jpg"}}};
  clip.insights.suggestedFolderComponents = std::vector<std::string>{"Travel", "Harbour"};
  // An empty rationale is stored as empty text and comes back as such, unlike an empty raw
  // description, which is read as absent.
  clip.insights.folderRationale = "";
  clip.insights.sceneParseFallback = true;           // not stored
  clip.insights.category = VideoAsset::Category::bts;  // not stored
  const std::int64_t before = dates::nowMillis();
  store_.upsert(clip);

  EXPECT_EQ(rows("SELECT id, file_path, relative_path, category, summary, tags_json, "
                 "metadata_json, hex(embedding_blob), last_indexed, latitude, longitude, deleted, "
                 "sync_files_json, folder_rationale FROM videos;"),
            (Rows{{clip.id().toString(), "/footage/day 1/A001.mov", "A001.mov", "B-Roll",
                   "  Boats leave the harbour\n", "[\"harbour\",\"dawn\"]",
                   "{\"codec\":\"hevc\",\"creationDate\":\"2023-11-14T22:13:"
                   "20Z\",\"duration\":12.5,\"location\":{\"latitude\":37.3349,\"longitude\":-122."
                   "009},\"rawMetadata\":{\"com.apple.quicktime.make\":\"Acme\"}}",
                   "0000803E000080BF00006040", "2024-05-01T12:00:00.250", "37.3349", "-122.009",
                   "0", "{}", ""}}))
      << "metadata keys sorted, embedding little-endian float32";
  // The write time must fall between the moment taken before the upsert and now. The clip's own
  // last-indexed time is in 2024, so using it by mistake would fail the lower bound.
  const std::int64_t updatedAt = std::stoll(cell("SELECT updated_at FROM videos;"));
  EXPECT_GE(updatedAt, before) << "updated_at is the write time, never lastIndexed";
  EXPECT_LE(updatedAt, dates::nowMillis());

  // The expected value is the clip without the two fields that have no column. What remains must
  // survive the round trip unchanged.
  VideoAsset expected = clip;
  expected.insights.sceneParseFallback.reset();
  expected.insights.category.reset();
  // Lookup by path and lookup by id go through the same checks, so the two reads cannot drift
  // apart in the fields they fill.
  for (const std::optional<VideoAsset>& read :
       {store_.assetForFilePath("/footage/day 1/A001.mov"), store_.asset(clip.id())}) {
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id(), clip.id());
    EXPECT_EQ(read->url, clip.url);
    EXPECT_EQ(read->catalogRelativePath, clip.catalogRelativePath);
    EXPECT_EQ(read->metadata, expected.metadata);
    EXPECT_EQ(read->insights, expected.insights);
    EXPECT_EQ(read->category, clip.category);
    EXPECT_EQ(read->lastIndexed, clip.lastIndexed);
  }
  ASSERT_EQ(store_.allAssets().size(), 1u);
  EXPECT_EQ(store_.allAssets()[0].insights, expected.insights);

  // The search form keeps both embeddings but drops the raw description, scenes and chunk frames.
  // The lightweight form below drops the embeddings as well, yet keeps the summary and preview
  // paths. Writing back a clip read in either form would therefore bring empty fields with it.
  const VideoAsset search = store_.allAssetsForSearch().at(0);
  EXPECT_EQ(search.insights.embedding, clip.insights.embedding);
  EXPECT_EQ(search.insights.cloudEmbedding, clip.insights.cloudEmbedding);
  EXPECT_FALSE(search.insights.rawDescription);
  EXPECT_TRUE(search.insights.scenes.empty());
  EXPECT_TRUE(search.insights.chunkFramePaths.empty());
  const VideoAsset light = store_.allAssetsLightweight().at(0);
  EXPECT_TRUE(light.insights.embedding.empty());
  EXPECT_TRUE(light.insights.cloudEmbedding.empty());
  EXPECT_TRUE(light.insights.scenes.empty());
  EXPECT_EQ(light.insights.summary, clip.insights.summary);
  EXPECT_EQ(light.insights.previewImagePaths, clip.insights.previewImagePaths);
}

TEST_F(CatalogClipsTest, LightweightRowsByIdLeaveOutDeletedAndUnknownIds) {
  const VideoAsset kept = makeClip("/f/kept.mov", "kept");
  const VideoAsset gone = makeClip("/f/gone.mov", "gone");
  store_.upsert(kept);
  store_.upsert(gone);
  store_.softDeleteAsset(gone.id(), dates::nowMillis());
  // Three ids go in and one clip comes out. Deleted and unknown ids leave no placeholder, so a
  // caller must match results by id and not by position.
  const std::vector<Uuid> ids = {gone.id(), Uuid::random(), kept.id()};
  const std::vector<VideoAsset> read = store_.lightweightAssets(ids);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].id(), kept.id());
  EXPECT_EQ(read[0].insights.previewImagePaths, kept.insights.previewImagePaths);
  EXPECT_TRUE(read[0].insights.embedding.empty());
  EXPECT_TRUE(store_.lightweightAssets({}).empty());
}

TEST_F(CatalogClipsTest, AbsentTextsComeBackAbsentAndEmptyVectorsAreNull) {
  VideoAsset clip = makeClip("/f/b.mov", "described");
  // Writing and reading are not exact opposites here. Empty texts and the empty list are stored as
  // "" and "[]" but read back as absent, while an empty embedding is stored as NULL and read back
  // as an empty vector.
  clip.insights.embedding.clear();
  clip.insights.rawDescription = "";
  clip.insights.suggestedFolderComponents = std::vector<std::string>{};
  clip.catalogRelativePath = "";
  store_.upsert(clip);
  EXPECT_EQ(rows("SELECT typeof(embedding_blob), typeof(cloud_embedding_blob), raw_description, "
                 "catalog_relative_path, suggested_components_json, typeof(folder_rationale) "
                 "FROM videos;"),
            (Rows{{"null", "null", "", "", "[]", "null"}}));
  const auto read = store_.asset(clip.id());
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->insights.rawDescription);
  EXPECT_FALSE(read->insights.suggestedFolderComponents);
  EXPECT_FALSE(read->insights.folderRationale);
  EXPECT_FALSE(read->catalogRelativePath);
  EXPECT_TRUE(read->insights.embedding.empty());
}

TEST_F(CatalogClipsTest, UndescribedClipNeverOverwritesADescribedOne) {
  store_.upsert(makeClip("/f/a.mov", "described"));
  // Comparing the whole dump instead of a few cells also catches side effects of a write that
  // should have been skipped.
  const Rows before = dumpCatalog(file_);
  store_.upsert(makeClip("/f/a.mov", " \n\t"));  // blank counts as undescribed
  store_.upsert(makeClip("/f/a.mov", ""));
  EXPECT_EQ(dumpCatalog(file_), before);
}

TEST_F(CatalogClipsTest, UndescribedClipReplacesAnUndescribedRowUnderTheStoredId) {
  VideoAsset first = makeClip("/f/a.mov", "");
  store_.upsert(first);
  exec("UPDATE videos SET sync_files_json = '{\"proxy\":1}';");
  // This clip has its own new id, but for an undescribed clip the path decides. The row keeps the
  // first id and its sync references and takes the new field values.
  VideoAsset second = makeClip("/f/a.mov", "");
  second.relativePath = "renamed.mov";
  // The section id joins the video id, the times to three decimals and the title, here ending in
  // "|1.000-2.000|Only". It has to use the stored id, not the one this clip came with, or the
  // section would not belong to the row.
  second.insights.scenes = {Scene{1, 2, "Only", "scene", {}, {}}};
  store_.upsert(second);
  EXPECT_EQ(rows("SELECT id, relative_path, sync_files_json FROM videos;"),
            (Rows{{first.id().toString(), "renamed.mov", "{\"proxy\":1}"}}));
  EXPECT_EQ(rows("SELECT section_id, video_id FROM video_sections;"),
            (Rows{{first.id().toString() + "|1.000-2.000|Only", first.id().toString()}}));
}

TEST_F(CatalogClipsTest, DescribedClipWithUnchangedContentOnlyRefreshesEmbeddingsAndPlacement) {
  VideoAsset clip = makeClip("/f/a.mov", "first summary");
  store_.upsert(clip);
  // Planted markers: any real write raises the update time above 1, and only a rebuild of the
  // sections would replace the text 'kept'.
  exec("UPDATE videos SET updated_at = 1, sync_files_json = '{\"k\":1}';");
  exec("UPDATE video_sections SET created_at = 'kept';");

  // A copy has the same id, summary and scenes, so the store sees unchanged content and takes the
  // short route.
  VideoAsset again = clip;
  // Each 7 is 0x40E00000 as a float32. With the low byte first it reads 0000E040, four times over
  // in the expected blob.
  again.insights.embedding = {7, 7, 7, 7};
  again.category = VideoAsset::Category::interview;
  again.lastIndexed = at(1714564900000);
  store_.upsert(again);
  // The sections were not rebuilt: the refresh ran, not a rewrite.
  EXPECT_EQ(rows("SELECT summary, category, last_indexed, hex(embedding_blob), updated_at > 1, "
                 "sync_files_json, catalog_relative_path FROM videos;"),
            (Rows{{"first summary", "Interview", "2024-05-01T12:01:40.000",
                   "0000E0400000E0400000E0400000E040", "1", "{\"k\":1}", ""}}));
  EXPECT_EQ(rows("SELECT created_at FROM video_sections;"), (Rows{{"kept"}, {"kept"}}));

  // With a placement, the long form also writes the catalog path, components and rationale.
  again.catalogRelativePath = "Travel";
  again.insights.suggestedFolderComponents = std::vector<std::string>{"Travel"};
  again.insights.folderRationale = "boats";
  store_.upsert(again);
  EXPECT_EQ(rows("SELECT catalog_relative_path, suggested_components_json, folder_rationale, "
                 "summary FROM videos;"),
            (Rows{{"Travel", "[\"Travel\"]", "boats", "first summary"}}));
  EXPECT_EQ(rows("SELECT created_at FROM video_sections;"), (Rows{{"kept"}, {"kept"}}));
}

// The later stages read the stored clip, change part of it and upsert it under its own id;
// each change must reach the row, with the sections rebuilt and the sync references kept.
TEST_F(CatalogClipsTest, LaterStageWritesOfADescribedClipStoreWhatTheyBring) {
  // Pairs a label for failure messages with an edit applied to a clip just read from the store.
  struct Case {
    const char* stage;
    std::function<void(VideoAsset&)> change;
  };
  // Each case changes a different part of the insights: summary and tags, scenes, chunk frames,
  // previews, or just one scene's embedding. A comparison that overlooked one of these parts would
  // take the content as unchanged and lose the edit.
  const std::vector<Case> cases = {
      {"formatted description over the raw one",
       [](VideoAsset& a) {
         a.insights.summary = "Boats leave the harbour at first light.";
         a.insights.tags = {"boats", "harbour", "sunrise"};
       }},
      {"scene extraction",
       [](VideoAsset& a) {
         a.insights.summary = "Three boats, then the gulls.";
         a.insights.tags = {"gulls"};
         a.insights.scenes = {Scene{0, 2, "Boats", "Three boats", {}, {}},
                              Scene{2, 7, "Gulls", "Gulls circle", {}, {}},
                              Scene{7, 12.5, "Masts", "Masts sway", {}, {}}};
       }},
      {"chunk frames",
       [](VideoAsset& a) {
         a.insights.chunkFramePaths = {{"chunk-0", {"c/0-0.jpg", "c/0-1.jpg"}}, {"chunk-1", {"c/1-0.jpg"}}};
       }},
      {"preview backfill", [](VideoAsset& a) { a.insights.previewImagePaths = {"p/0.jpg", "p/1.jpg"}; }},
      {"scene embeddings", [](VideoAsset& a) { a.insights.scenes[1].embedding = std::vector<float>{9}; }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].stage);
    // A path for each case keeps the cases apart, although they share one file.
    const std::string path = "/f/" + std::to_string(i) + ".mov";
    VideoAsset first = makeClip(path, "a raw description");
    first.insights.rawDescription = "a raw description";
    store_.upsert(first);
    exec("UPDATE videos SET sync_files_json = '{\"k\":1}' WHERE file_path = '" + path + "';");

    // The clip is read back rather than reused, so the edit starts from what the store returns and
    // carries the stored id.
    VideoAsset later = *store_.assetForFilePath(path);
    cases[i].change(later);
    store_.upsert(later);
    const std::optional<VideoAsset> stored = store_.asset(first.id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->insights, later.insights);
    const std::string id = first.id().toString();
    EXPECT_EQ(cell("SELECT sync_files_json FROM videos WHERE id = '" + id + "';"), "{\"k\":1}");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM videos WHERE file_path = '" + path + "';"), "1");
    // Vectors are compared, not sets, so the sections must match the scenes in number and in
    // order, with no section left over from before the edit.
    std::vector<std::string> sectionIds;
    for (const auto& section : store_.sectionsForVideoID(first.id())) sectionIds.push_back(section.id);
    std::vector<std::string> expected;
    for (const Scene& scene : later.insights.scenes) expected.push_back(CatalogStore::sectionId(first.id(), scene));
    EXPECT_EQ(sectionIds, expected);
  }
  // Since all the writes kept their id, none may have gone through the route that tombstones the
  // old row and inserts a new one.
  EXPECT_TRUE(store_.deletedAssets().empty());
}

// Scenes emptied by the regeneration reset are stored again by the next scene extraction.
TEST_F(CatalogClipsTest, ScenesExtractedAfterTheRegenerationResetAreStored) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  store_.regenerateScenes();
  // Only the scenes differ between this clip and the row. If the store judged change by the
  // summary alone, the new scenes would be dropped.
  VideoAsset emptied = *store_.asset(clip.id());
  ASSERT_TRUE(emptied.insights.scenes.empty());
  emptied.insights.scenes = {Scene{0, 6, "Harbour", "Boats at anchor", {}, {}}};
  store_.upsert(emptied);
  EXPECT_EQ(store_.asset(clip.id())->insights.scenes, emptied.insights.scenes);
  EXPECT_EQ(rows("SELECT section_id FROM video_sections;"),
            (Rows{{CatalogStore::sectionId(clip.id(), emptied.insights.scenes[0])}}));
}

TEST_F(CatalogClipsTest, DescribedClipWithANewIdTombstonesTheOldRowAtThatPath) {
  VideoAsset old = makeClip("/f/a.mov", "old");
  store_.upsert(old);
  exec("UPDATE videos SET sync_files_json = '{\"k\":1}';");
  const std::int64_t before = dates::nowMillis();
  VideoAsset fresh = makeClip("/f/a.mov", "new");
  store_.upsert(fresh);
  EXPECT_EQ(rows("SELECT id, file_path, deleted, summary, sync_files_json FROM videos ORDER BY "
                 "deleted;"),
            (Rows{{fresh.id().toString(), "/f/a.mov", "0", "new", "{}"},
                  {old.id().toString(), "deleted://" + old.id().toString(), "1", "old",
                   "{\"k\":1}"}}));
  EXPECT_GE(std::stoll(cell("SELECT updated_at FROM videos WHERE deleted = 1;")), before);
  EXPECT_EQ(store_.deletedAssets(), std::set<Uuid>{old.id()});
  EXPECT_EQ(store_.allAssets().size(), 1u);
  EXPECT_FALSE(store_.asset(old.id()));
}

TEST_F(CatalogClipsTest, DescribingAnUndescribedRowReplacesItKeepingItsSyncFiles) {
  VideoAsset clip = makeClip("/f/a.mov", "");
  store_.upsert(clip);
  exec("UPDATE videos SET sync_files_json = '{\"k\":1}';");
  // The stored id is kept and only the insights are swapped in, so the row is replaced in place,
  // without a tombstone and without losing its sync references.
  VideoAsset described = clip;
  described.insights = makeClip("/f/a.mov", "now described").insights;
  store_.upsert(described);
  EXPECT_EQ(rows("SELECT id, summary, sync_files_json FROM videos;"),
            (Rows{{clip.id().toString(), "now described", "{\"k\":1}"}}));
  EXPECT_EQ(cell("SELECT COUNT(*) FROM video_sections;"), "2");
}

TEST_F(CatalogClipsTest, ALocalWriteNeverRevivesATombstone) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  // The first call sets the deletion time to 42. The second must not move it to 99, so repeating a
  // delete does not make it look newer.
  store_.tombstone(clip.id().toString(), 42);
  store_.tombstone(clip.id().toString(), 99);  // already a tombstone: unchanged
  const Rows before = dumpCatalog(file_);
  EXPECT_EQ(cell("SELECT updated_at FROM videos;"), "42");
  store_.upsert(clip);
  // The described and the undescribed clip are both tried, because the store decides differently
  // about each and both must leave the tombstone alone.
  VideoAsset undescribed = clip;
  undescribed.insights = VideoAsset::AIInsights::empty();
  store_.upsert(undescribed);
  EXPECT_EQ(dumpCatalog(file_), before);
  EXPECT_TRUE(store_.isSoftDeleted(clip.id().toString()));
  EXPECT_FALSE(store_.isSoftDeleted("no such id"));
}

TEST_F(CatalogClipsTest, DescribedIdLivingUnderAnotherPathFailsOnThePrimaryKeyAndRollsBack) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  store_.upsert(makeClip("/f/b.mov", "other"));
  const Rows before = dumpCatalog(file_);
  // The clip keeps the id stored at a.mov but claims the path b.mov. The row at b.mov has another
  // id, so it is tombstoned first. The insert then fails because the id is still in use at a.mov,
  // and the tombstone has to be undone with it.
  VideoAsset moved = clip;
  moved.url = fileUrlFromPath("/f/b.mov");
  try {
    store_.upsert(moved);
    FAIL() << "the insert should fail";
  } catch (const SQLiteError& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_STREQ(e.what(), "upsert: UNIQUE constraint failed: videos.id");
  }
  EXPECT_EQ(dumpCatalog(file_), before) << "the tombstone of the row at b.mov was rolled back";
}

// A write that fails half-way, in either path, leaves the file as it was.
TEST_F(CatalogClipsTest, DuplicateSectionIdFailsTheWholeWriteAndLeavesTheFileAsItWas) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  VideoAsset pending = makeClip("/f/c.mov", "");
  store_.upsert(pending);
  exec("UPDATE videos SET sync_files_json = '{\"k\":1}';");
  const Rows before = dumpCatalog(file_);

  // Equal after rounding to three decimals, and the same title.
  const std::vector<Scene> clash = {Scene{1.0001, 2, "Same | title", "a", {}, {}},
                                    Scene{1.0002, 2, "Same _ title", "b", {}, {}}};
  // In the section id both scenes come to 1.000-2.000, and the bar, which separates the parts of
  // the id, must not set the two titles apart. The first section goes in and the second clashes
  // with it.
  VideoAsset replacement = makeClip("/f/a.mov", "replacement");  // new id: tombstone + insert
  replacement.insights.scenes = clash;
  VideoAsset undescribed = pending;
  undescribed.insights.scenes = clash;
  // The first clip fails after a tombstone and an insert, the second while replacing an
  // undescribed row. In both cases the video row and one section were already written when the
  // error came.
  for (const VideoAsset& write : {replacement, undescribed}) {
    try {
      store_.upsert(write);
      FAIL() << "the second section insert should fail";
    } catch (const SQLiteError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("section insert: UNIQUE constraint failed", 0), 0u)
          << e.what();
    }
    EXPECT_EQ(dumpCatalog(file_), before);
  }
  // The connection is usable afterwards: the transaction was closed.
  store_.upsert(makeClip("/f/d.mov", "fine"));
}

// Busy or damaged reads must not be taken as "no row" where that answer decides a write.
TEST_F(CatalogClipsTest, BusyReadsThatDecideAWriteSurfaceAsErrors) {
  // The row is a tombstone, so a busy read mistaken for "no row" would report a deleted clip as
  // live, or let the upsert below bring it back.
  VideoAsset clip = makeClip("/f/a.mov", "");
  store_.upsert(clip);
  store_.tombstone(clip.id().toString(), 1);
  sqlite3_busy_timeout(store_.database()->handle(), 0);  // do not wait out the lock below
  RawConnection holder(file_);
  holder.exec("BEGIN EXCLUSIVE;");
  const std::string id = clip.id().toString();
  // The calls are wrapped as functions so that one loop can try them all under the same lock. The
  // upsert belongs here too, because it has to look at the file before it can choose what to
  // write.
  for (const auto& [name, read] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"isSoftDeleted", [&] { store_.isSoftDeleted(id); }},
           {"syncFilesJSON", [&] { store_.syncFilesJSON(id); }},
           {"asset(forFilePath)", [&] { store_.assetForFilePath("/f/a.mov"); }},
           {"allAssets", [&] { store_.allAssets(); }},
           {"upsert", [&] { store_.upsert(makeClip("/f/a.mov", "described")); }}}) {
    try {
      read();
      ADD_FAILURE() << name << " answered while the file was locked";
    } catch (const SQLiteError& e) {
      EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << name << ": " << e.what();
    }
  }
  holder.exec("ROLLBACK;");
  EXPECT_TRUE(store_.isSoftDeleted(id));
}

TEST_F(CatalogClipsTest, TheRowReaderForgivesScenesFramesDatesIdsAndCategoriesAndFailsTheRest) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  // 'B-roll' differs from the stored spelling 'B-Roll' in one letter's case, which is enough for
  // the category to fall back to misc. The broken scenes, frames and date become empty or current
  // values instead of failing the read.
  exec("UPDATE videos SET id = 'not-a-uuid', category = 'B-roll', scenes_json = '{oops', "
       "chunk_frames_json = '[1]', last_indexed = 'yesterday';");
  const auto first = store_.assetForFilePath("/f/a.mov");
  const auto second = store_.assetForFilePath("/f/a.mov");
  ASSERT_TRUE(first && second);
  // Because the replacement id changes with each read, it cannot be used to find the row again.
  EXPECT_NE(first->id(), second->id()) << "a fresh random id on each read";
  EXPECT_EQ(first->category, VideoAsset::Category::misc);
  EXPECT_TRUE(first->insights.scenes.empty());
  EXPECT_TRUE(first->insights.chunkFramePaths.empty());
  EXPECT_LT(std::chrono::system_clock::now() - first->lastIndexed, std::chrono::minutes(1));

  // A required column that is NULL: skipped by lists, none for single reads.
  exec("CREATE TABLE scratch AS SELECT * FROM videos; DROP TABLE video_sections; DROP TABLE "
       "videos; CREATE TABLE videos AS SELECT * FROM scratch; UPDATE videos SET tags_json = NULL;");
  // CREATE TABLE AS copies the data but not constraints such as NOT NULL, which is why the tags
  // could be set to NULL in the rebuilt table.
  EXPECT_TRUE(store_.allAssets().empty());
  EXPECT_FALSE(store_.assetForFilePath("/f/a.mov"));

  // Unlike the scenes, malformed tags are an error. One such row makes the whole list fail, while
  // a NULL in the same column merely skips the row.
  exec("UPDATE videos SET tags_json = '[\"unterminated';");
  EXPECT_THROW(store_.allAssets(), json::JsonError);
  EXPECT_THROW(store_.assetForFilePath("/f/a.mov"), json::JsonError);
}

TEST_F(CatalogClipsTest, SearchMatchesLiterallyInSummariesAndTagsJson) {
  struct Clip {
    const char* path;
    const char* summary;
    std::vector<std::string> tags;
  };
  // The clips come in near-miss pairs for the signs special to LIKE patterns. If "%" or "_" acted
  // as a wildcard, "50%" would also find "Sale 50 percent" and "snake_" would also find
  // "snakeXcase".
  const std::vector<Clip> clips = {{"/f/1.mov", "Sale 50% off", {}},
                                   {"/f/2.mov", "Sale 50 percent", {}},
                                   {"/f/3.mov", "snake_case", {}},
                                   {"/f/4.mov", "snakeXcase", {}},
                                   {"/f/5.mov", "C:\\clips", {}},
                                   {"/f/6.mov", "C:clips", {}},
                                   {"/f/7.mov", "quiet", {"Harbour", "dawn"}}};
  for (const Clip& c : clips) {
    VideoAsset clip = makeClip(c.path, c.summary);
    clip.insights.tags = c.tags;
    store_.upsert(clip);
  }
  // This summary would match "50%" and "SALE", so finding it would mean that search does not leave
  // out tombstones.
  VideoAsset gone = makeClip("/f/8.mov", "Sale 50% off too");
  store_.upsert(gone);
  store_.tombstone(gone.id().toString(), 1);

  struct Case {
    std::string text;
    std::set<std::string> paths;
  };
  // The tags are searched as stored JSON text, so a quote and comma between two tags can be part
  // of a match. An empty text matches all the live clips.
  const std::vector<Case> cases = {
      {"50%", {"/f/1.mov"}},
      {"snake_", {"/f/3.mov"}},
      {"C:\\", {"/f/5.mov"}},
      {"SALE", {"/f/1.mov", "/f/2.mov"}},  // ASCII letters ignore case
      {"harbour\",\"dawn", {"/f/7.mov"}},  // across tags in the JSON text
      {"", {"/f/1.mov", "/f/2.mov", "/f/3.mov", "/f/4.mov", "/f/5.mov", "/f/6.mov", "/f/7.mov"}},
  };
  for (const Case& c : cases) {
    // Collected as a set, so the order of the results is not checked.
    std::set<std::string> found;
    for (const VideoAsset& a : store_.search(c.text)) found.insert(CatalogStore::filePathOfUrl(a.url));
    EXPECT_EQ(found, c.paths) << "search for " << c.text;
  }
}

TEST_F(CatalogClipsTest, IdsAreBoundUpperCaseAndPlaceholderPathsSurviveReading) {
  VideoAsset clip = makeClip("/f/a.mov", "described");
  store_.upsert(clip);
  // The store looks ids up in upper case and the comparison respects case, so the lower-case row
  // is missed by id. Listing the clips still returns it.
  const std::string lower = clip.id().toLowerString();
  exec("UPDATE videos SET id = '" + lower + "', file_path = 'remote://" + lower + "';");
  EXPECT_FALSE(store_.asset(clip.id())) << "a lower-case stored id is not found";
  const auto all = store_.allAssets();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].url, "remote://" + lower);
  EXPECT_EQ(CatalogStore::filePathOfUrl(all[0].url), "remote://" + lower);
  // A space and a non-ASCII letter need escaping in a URL, so this checks that the path comes back
  // unescaped.
  EXPECT_EQ(CatalogStore::filePathOfUrl(fileUrlFromPath("/a b/ü.mov")), "/a b/ü.mov");
}

}  // namespace
}  // namespace vantorel::catalogkit

namespace vantorel::catalogkit {
namespace {

// Components that work in parallel each open their own store on the same file; their writes
// must wait for each other rather than fail.
TEST(CatalogConcurrencyTest, TwoStoresUpsertingAtOnceBothSucceed) {
  using namespace testing;
  TempFolder tmp;
  const auto file = tmp.file("catalog.sqlite3");
  { CatalogStore create(file); }
  constexpr int kPerWriter = 40;
  std::atomic<int> failures{0};
  std::string firstError;
  std::mutex errorMutex;
  // The path contains the writer's number, as in "/w0/0.mov" and "/w1/0.mov", so the writers never
  // touch the same row. They can collide only over the lock on the file.
  auto writer = [&](int w) {
    CatalogStore store(file);
    for (int i = 0; i < kPerWriter; ++i) {
      try {
        store.upsert(makeClip("/w" + std::to_string(w) + "/" + std::to_string(i) + ".mov", "described"));
      } catch (const std::exception& e) {
        // The increment returns the previous count, so exactly one failure sees 0 and records its
        // message. The text is read only after both threads have been joined.
        if (failures++ == 0) {
          std::lock_guard lock(errorMutex);
          firstError = e.what();
        }
      }
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << firstError;
  // Counting the rows shows that the upserts which reported success really arrived: 2 times 40
  // makes 80.
  EXPECT_EQ(RawConnection(file).scalar("SELECT COUNT(*) FROM videos;"), std::to_string(2 * kPerWriter));
}

}  // namespace
}  // namespace vantorel::catalogkit
