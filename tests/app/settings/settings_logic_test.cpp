/*
 * Tests the logic behind the settings page without showing any of it: slider stepping and labels,
 * the section menu, the version line, the database figures and the rewinding of sync cursors. The
 * size tests lay out real files and links in a temporary folder and compare byte totals, one of
 * them beside an open CatalogStore. The cursor tests share a fixture that supplies a folder and
 * decodes the state files in it, so they can compare what a rewind left behind.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <set>

#include "app/pipeline/catalog_database_url.h"
#include "app/settings/app_version.h"
#include "app/settings/database_stats.h"
#include "app/settings/settings_section.h"
#include "app/settings/settings_steps.h"
#include "app/settings/sync_cursor_reset.h"
#include "catalogkit/store/catalog_store.h"
#include "settings_fixtures.h"
#include "sync_core/sync/file_sync_state_store.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using sync_core::FileSyncStateStore;
using testing::sizedFile;
using testing::writeFile;

// A slider row's store: what the stepping binding writes, and what a read gives back.
double stepOnce(double position, double lower, double upper, double step) {
  // The two lambdas stand in for the settings store. It starts at 0, so 0 also comes back if
  // writeStepped writes nothing.
  double stored = 0;
  writeStepped(position, lower, upper, step, [&] { return stored; }, [&](double v) { stored = v; });
  return stored;
}

TEST(SettingsStepping, APositionIsStoredOnTheGridInsideTheRange) {
  struct Case {
    double lower, upper, step, position, stored;
  };
  // The grid counts from 0, not from the lower bound, and clamping comes after rounding. With
  // range 1 to 10 and step 4, position 9 is 2.25 steps, rounded to 2, so 8 is stored; position 11
  // rounds to 3 steps, which is 12, and is clamped to 10.
  const Case cases[] = {
      {0.5, 10, 0.5, 3.26, 3.5},  {0.5, 10, 0.5, 3.24, 3.0}, {0.5, 10, 0.5, 3.25, 3.5},  // halves away from zero
      {0.5, 10, 0.5, 0.1, 0.5},   {0.5, 10, 0.5, 10.2, 10},  {1, 10, 4, 9, 8},
      {1, 10, 4, 11, 10},         {1, 10, 4, 10, 10},        {1, 10, 4, 1, 1},            // 0 on the grid, clamped up
      {0, 500, 50, 149, 150},     {0, 500, 50, 24, 0},       {0, 500, 50, 510, 500},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(stepOnce(c.position, c.lower, c.upper, c.step), c.stored)
        << c.position << " in " << c.lower << "..." << c.upper << " step " << c.step;
  }
  // Clamping alone does not round; it only brings a value outside the range to the nearer end.
  EXPECT_EQ(clampToRange(12, 0.5, 10), 10) << "a stored 12 shows the slider at its end";
  EXPECT_EQ(clampToRange(-1, 0, 500), 0);
  // -0.25 is exactly half a step below zero, so it goes to -0.5 and not to 0.
  EXPECT_EQ(roundToStep(-0.25, 0.5), -0.5) << "away from zero on both sides";
}

TEST(SettingsStepping, TheFrameIntervalOffersTwentyPositionsWithTheirLabels) {
  std::set<double> stored;
  // Sweeps the range in steps far finer than the grid. Multiples of 0.5 are exact in binary, so
  // equal positions collapse in the set and (10 - 0.5) / 0.5 + 1 = 20 remain.
  for (double position = 0.5; position <= 10.0; position += 0.01) stored.insert(stepOnce(position, 0.5, 10, 0.5));
  EXPECT_EQ(stored.size(), 20u);
  EXPECT_EQ(*stored.begin(), 0.5);
  EXPECT_EQ(*stored.rbegin(), 10.0);

  EXPECT_EQ(frameIntervalLabel(1.0), "1.0s (1.00 fps)");
  EXPECT_EQ(frameIntervalLabel(10.0), "10.0s (0.10 fps)");
  EXPECT_EQ(frameIntervalLabel(0.5), "0.5s (2.00 fps)");
  // The rate is the reciprocal of the interval: 1 / 2.5 = 0.40 frames a second.
  EXPECT_EQ(frameIntervalLabel(2.5), "2.5s (0.40 fps)");

  EXPECT_EQ(minimumFileSizeLabel(0), "Off");
  EXPECT_EQ(minimumFileSizeLabel(150), "150 MB");
  EXPECT_EQ(minimumFileSizeLabel(500), "500 MB");
  EXPECT_EQ(minimumFileSizeLabel(0.4), "0 MB") << "only exactly 0 is off";
}

TEST(SettingsSections, SixSectionsInMenuOrderWithTheirTexts) {
  struct Row {
    const char* raw;
    const char* title;
    const char* subtitle;
    const char* symbol;
  };
  // One row for each entry of the menu, in menu order, seven in all with developer last. Adding,
  // moving or rewording a section means changing this table too.
  const Row expected[] = {
      {"account", "Account", "Sign in to your account.", "person.crop.circle"},
      {"processing", "Processing", "On-device model quality and analysis backends.", "cpu"},
      {"library", "Library & Scan", "Vector search, scan filters and catalog database.", "square.grid.2x2"},
      {"export", "Export", "Codec, resolution, and scene export.", "square.and.arrow.up"},
      {"cloudSync", "Cloud & Sync", "Encrypted catalog sync across your devices.", "arrow.triangle.2.circlepath"},
      {"about", "About", "Version and software updates.", "info.circle"},
      {"developer", "Developer", "Catalog maintenance: reset, regenerate and purge processing results.",
       "arrow.counterclockwise"},
  };
  // Asserted, not just expected, because the loop indexes menuSections() by the table's length.
  ASSERT_EQ(menuSections().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const SettingsSection section = menuSections()[i];
    EXPECT_EQ(toRaw(section), expected[i].raw);
    // The raw name must also lead back to the same section, so the two conversions cannot drift
    // apart.
    EXPECT_EQ(settingsSectionFromRaw(expected[i].raw), section);
    EXPECT_EQ(settingsSectionTitle(section), expected[i].title);
    EXPECT_EQ(settingsSectionSubtitle(section), expected[i].subtitle);
    EXPECT_EQ(settingsSectionSymbol(section), expected[i].symbol);
  }
}

TEST(SettingsVersion, TheLineJoinsVersionAndBuildAndMissingValuesShowADash) {
  EXPECT_EQ(versionLine("1.4.2", "317"), "Vantorel v1.4.2 (317)");
  EXPECT_EQ(versionLine("", ""), "Vantorel v\u2014 (\u2014)");
  EXPECT_EQ(versionLine("0.1.0", ""), "Vantorel v0.1.0 (\u2014)");
  // rfind with position 0 tests for a prefix. The text after the bracket is left open, so the
  // build may be anything.
  EXPECT_EQ(applicationVersionLine().rfind("Vantorel v0.1.0 (", 0), 0u) << applicationVersionLine();
}

TEST(DatabaseStats, ClipsAndTheirDistinctCategoriesAreCounted) {
  EXPECT_EQ(clipStats({}), (DatabaseStats{0, 0, "0 MB"}));
  using C = VideoAsset::Category;
  const auto same = clipStats({testing::clipOf(C::bRoll), testing::clipOf(C::bRoll)});
  EXPECT_EQ(same.videos, 2);
  EXPECT_EQ(same.categories, 1);
  // Three clips but two categories: the repeated aRoll counts as a clip and not as another
  // category.
  const auto mixed = clipStats({testing::clipOf(C::aRoll), testing::clipOf(C::interview), testing::clipOf(C::aRoll)});
  EXPECT_EQ(mixed.videos, 3);
  EXPECT_EQ(mixed.categories, 2);
}

TEST(DatabaseStats, NothingOnDiskIsZeroMegabytes) {
  QTemporaryDir dir;
  const fs::path db = fs::path(dir.path().toStdString()) / "VideoCatalog" / "catalog.sqlite3";
  // Not even the folder exists yet; a missing database is counted as 0 and not reported as an
  // error.
  EXPECT_EQ(catalogBytesOnDisk(db), 0);
  fs::create_directories(db.parent_path() / "Previews");
  writeFile(db, "");
  EXPECT_EQ(catalogBytesOnDisk(db), 0);
  EXPECT_EQ(databaseSizeText(0), "0 MB");
  EXPECT_EQ(databaseSizeText(1), "0 MB") << "the app's formatter below 0.05 MB";
  EXPECT_EQ(databaseSizeText(12'300'000), "12.3 MB");
  EXPECT_EQ(databaseSizeText(1'200'000'000), "1.2 GB");
}

TEST(DatabaseStats, TheDatabaseItsSideFilesAndPreviewsAddUpWithoutHiddenFilesOrLinks) {
  QTemporaryDir dir;
  const fs::path folder = fs::path(dir.path().toStdString()) / "VideoCatalog";
  const fs::path db = folder / "catalog.sqlite3";
  // What counts adds up to 3,000,000: 1,500,000 for the database, 250,000 and 50,000 for its side
  // files, 1,000,000 and 200,000 for the previews. Every file meant to be left out is larger than
  // that total, so counting one by mistake could not go unnoticed.
  sizedFile(db, 1'500'000);
  sizedFile(folder / "catalog.sqlite3-wal", 250'000);
  sizedFile(folder / "catalog.sqlite3-shm", 50'000);
  sizedFile(folder / "catalog.sqlite3-journal", 9'000'000);  // not counted
  sizedFile(folder / "Previews" / "a.jpg", 1'000'000);
  sizedFile(folder / "Previews" / "clip" / "b.jpg", 200'000);
  sizedFile(folder / "Previews" / ".cache.db", 5'000'000);
  // The file's own name is ordinary; it is left out because a folder above it is hidden.
  sizedFile(folder / "Previews" / ".hidden" / "c.jpg", 5'000'000);
  // A loop of links, a link to a big file outside and a link to the previews themselves.
  fs::create_directory_symlink("..", folder / "Previews" / "clip" / "up");
  // Following this link would count the previews twice, and following the one before it would lead
  // back up into them without end.
  fs::create_directory_symlink(folder / "Previews", folder / "Previews" / "again");
  sizedFile(fs::path(dir.path().toStdString()) / "outside.bin", 40'000'000);
  fs::create_symlink(fs::path(dir.path().toStdString()) / "outside.bin", folder / "Previews" / "big.jpg");

  EXPECT_EQ(catalogBytesOnDisk(db), 3'000'000);
  EXPECT_EQ(databaseSizeText(catalogBytesOnDisk(db)), "3 MB");

  // A database that is itself a link adds nothing either.
  const fs::path linked = fs::path(dir.path().toStdString()) / "Other" / "catalog.sqlite3";
  fs::create_directories(linked.parent_path());
  // Nothing else lies beside this link, so following it would give the 1,500,000 bytes of its
  // target.
  fs::create_symlink(db, linked);
  EXPECT_EQ(catalogBytesOnDisk(linked), 0);
}

TEST(DatabaseStats, AnOpenCatalogCountsItsDatabaseAndSideFiles) {
  QTemporaryDir dir;
  const fs::path db = fs::path(dir.path().toStdString()) / "VideoCatalog" / "catalog.sqlite3";
  // Kept open through the checks, so side files that exist while a catalog is in use are part of
  // the count.
  catalogkit::CatalogStore store(db);
  for (int i = 0; i < 40; ++i) {
    store.upsert(testing::clipOf(VideoAsset::Category::bRoll, "clip" + std::to_string(i) + ".mov"));
  }
  sizedFile(db.parent_path() / "Previews" / "clip0" / "0.jpg", 70'000);
  std::uintmax_t expected = 70'000;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // Which side files exist is up to the database, so only those present are added. Nothing is
    // written between this sum and the check, so the sizes still agree.
    if (fs::exists(db.string() + suffix)) expected += fs::file_size(db.string() + suffix);
  }
  EXPECT_EQ(catalogBytesOnDisk(db), static_cast<std::int64_t>(expected));
  // Without this, a count that saw only the preview would pass if the database files were empty.
  EXPECT_GT(expected, 70'000u);
}

// The cursor files of one account after a rewind, and of the others.
class SyncCursorReset : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    folder_ = fs::path(dir_.path().toStdString());
  }
  FileSyncStateStore::State stateOf(const fs::path& file) {
    // A missing or undecodable file becomes cursors of -1, which cannot be mistaken for the 0 a
    // rewind leaves.
    return FileSyncStateStore::decode(testing::readFile(file)).value_or(FileSyncStateStore::State{-1, -1, std::nullopt, std::nullopt});
  }

  QTemporaryDir dir_;
  fs::path folder_;
};

TEST_F(SyncCursorReset, BothCursorFilesOfTheAccountStartOverAndOtherAccountsAreUntouched) {
  const std::string id = "abc-123";
  // The catalog and the memory sync keep separate files for one account. Both start with cursors
  // above zero and a row id, so each reset is visible.
  writeFile(syncStateFileURL(id, folder_), R"({"hwm":9000,"pushed":42,"hwmId":"row-9","pushedId":"row-4"})");
  writeFile(memorySyncStateFileURL(id, folder_), R"({"hwm":77,"pushed":5,"hwmId":"m-1"})");
  const std::string other = R"({"hwm":1,"pushed":2,"hwmId":"x"})";
  writeFile(syncStateFileURL("def-456", folder_), other);

  EXPECT_EQ(rewindSyncCursors(folder_, id), std::nullopt);
  const auto catalog = stateOf(syncStateFileURL(id, folder_));
  EXPECT_EQ(catalog.pushed, 0);
  EXPECT_EQ(catalog.hwm, 0);
  EXPECT_EQ(catalog.hwmId, std::nullopt);
  EXPECT_EQ(catalog.pushedId, std::optional<std::string>("row-4")) << "only the push cursor's value is rewound";
  const auto memory = stateOf(memorySyncStateFileURL(id, folder_));
  EXPECT_EQ(memory.pushed, 0);
  EXPECT_EQ(memory.hwm, 0);
  EXPECT_EQ(memory.hwmId, std::nullopt);
  // Compares the text and not the decoded state, so even rewriting the other account's file with
  // equal values would fail.
  EXPECT_EQ(testing::readFile(syncStateFileURL("def-456", folder_)), other);
}

TEST_F(SyncCursorReset, AccountsWithoutFilesGetRewoundFilesAndUnwritableOnesAreReported) {
  // No file exists for this account beforehand, so the rewind has to create one; an empty result
  // means success.
  EXPECT_EQ(rewindSyncCursors(folder_, "new-user"), std::nullopt);
  EXPECT_EQ(stateOf(syncStateFileURL("new-user", folder_)), (FileSyncStateStore::State{}));

  // A folder where the state file should be: nothing can replace it.
  writeFile(syncStateFileURL("stuck", folder_) / "keep", "x");
  const auto failure = rewindSyncCursors(folder_, "stuck");
  ASSERT_TRUE(failure);
  // The message names the file without its folder, followed by the system's reason.
  EXPECT_EQ(*failure, "sync_state_stuck.json: Is a directory");
}

TEST_F(SyncCursorReset, AnIdThatIsNoPlainFileNameTouchesNothing) {
  for (const char* id : {"", "..", ".", "../escape", "a/b"}) {
    // The folder passed in lies one level below folder_ and does not exist, so creating it, or a
    // file climbing out of it through "..", would show in the emptiness check at the end.
    EXPECT_EQ(rewindSyncCursors(folder_ / "inner", id), "the account id is not a valid file name") << id;
  }
  EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace vantorel::app
