// An export run of the scene export service on a counting cutter: published
// progress and names, failure and cancellation between scenes, overwrite
// choices, the source and folder rules.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>

#include "app/export/export_paths.h"
#include "app/export/scene_export_service.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "media_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/dates.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using media::testing::TempDir;
using FileRef = catalogkit::SyncFileRefs::FileRef;

// The hash and size are checked against no file here: the tests pair this record with a lookup of
// their own that returns a path whatever the record says. The profile is what varies. Without one
// the source resolution below takes the proxy, with "h264-baseline" it refuses it.
FileRef proxyRef(std::optional<std::string> profile = std::nullopt) {
  FileRef ref;
  ref.path = "proxies/x.mp4";
  ref.sha256 = "ab";
  ref.size = 5;
  ref.backend = "icloud";
  ref.profile = std::move(profile);
  return ref;
}

// The file need not exist, which is how the tests get a clip whose original is gone. Each call
// draws a new random id, so two clips of one path are still different clips. The folder and the
// file name matter: Day1/A001.mp4 is exported below Day1/A001.
VideoAsset clipAt(const fs::path& file) {
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt, {}, {},
                    VideoAsset::Category::bRoll, dates::fromMillis(1714564800000));
}

// Start and end are in seconds and end up in the destination's name, so two items of one clip
// differ on disk by these numbers alone.
SceneExportItem item(const VideoAsset& clip, double start, double end) {
  SceneExportItem i{clip, {}};
  i.segment.start = start;
  i.segment.end = end;
  return i;
}

// A file that cannot be opened reads as an empty string, so comparing with an expected text also
// fails when the file is absent.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a small file at each destination; counts, fails or cancels on a chosen
// call.
struct CountingCutter {
  // The cuts run on another thread than the test, so the lists and the task are written and
  // counted under this lock.
  std::mutex mutex;
  std::vector<fs::path> destinations;
  std::vector<std::optional<fs::path>> sources;
  // The default of -1 matches no call, since calls count from 0.
  int failOn = -1;  // 0-based call that throws
  // When set, the first cut waits for the run's task and cancels it (as the
  // sheet's button would).
  std::atomic<bool> cancelFirst = false;
  std::shared_ptr<SceneExportService::ExportTask> task;  // guarded by mutex

  // The returned function keeps a pointer to this object, so the cutter has to outlive the service
  // it is given to.
  SceneExportService::Cutter fn() {
    return [this](const VideoAsset&, const VideoAsset::AIInsights::SceneSegment&, const fs::path& destination,
                  const ExportConfiguration&, const std::optional<fs::path>& source) {
      if (cancelFirst) {
        for (;;) {
          // Taken anew on each turn and released at its end; holding it across the loop would keep
          // run() from ever storing the task this waits for.
          std::lock_guard lock(mutex);
          if (task) break;
        }
      }
      std::lock_guard lock(mutex);
      // The index is read before the destination is added: the first cut is call 0.
      const int call = static_cast<int>(destinations.size());
      destinations.push_back(destination);
      sources.push_back(source);
      // Thrown after the destination was recorded, so a failed cut counts too: with failOn = 1 the
      // count ends at 2 while one file was written.
      if (call == failOn) throw SceneExportService::ExportError("cut failed");
      std::ofstream(destination, std::ios::binary | std::ios::trunc) << "cut";
      // The cancel comes after the file is written, so the first scene still completes and the run
      // meets the cancellation before the second.
      if (call == 0 && cancelFirst) task->cancel();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return destinations.size();
  }
};

class SceneExportRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clip is made at the top of the folder and then moved into Day1, because the export
    // derives its subfolders from the parent folder and the file's stem.
    media::testing::makePatternClip(dir_ / "Day1.mp4", 0.5, "64x48", "ultrafast", false);
    fs::create_directories(dir_ / "Day1");
    fs::rename(dir_ / "Day1.mp4", dir_ / "Day1" / "A001.mp4");
    clip_ = std::make_unique<VideoAsset>(clipAt(dir_ / "Day1" / "A001.mp4"));
    root_ = dir_ / "exports";
    fs::create_directories(root_);
    // With this cutter in place no scene is encoded; a cut is just the three bytes "cut" in the
    // destination.
    service_.setCutter(cutter_.fn());
  }

  // Runs to the end on the GUI thread's event loop; the run's outcome.
  std::exception_ptr run(std::vector<SceneExportItem> items,
                         SceneExportService::Overwrite overwrite = SceneExportService::Overwrite::replace,
                         bool cancelAfterFirst = false) {
    bool finished = false;
    std::exception_ptr outcome;
    // Set before the run starts, since the first cut may read it before exportItems has returned.
    cutter_.cancelFirst = cancelAfterFirst;
    // The callback writes to locals of this function by reference, which is why the wait below has
    // to see it called before the function returns.
    service_.exportItems(std::move(items), root_, ExportConfiguration{}, overwrite, [&](std::exception_ptr e) {
      finished = true;
      outcome = e;
    });
    if (cancelAfterFirst) {
      std::lock_guard lock(cutter_.mutex);
      // The task exists once exportItems has returned. Storing it under the lock lets the waiting
      // first cut go on.
      cutter_.task = service_.exportTask();
    }
    // Waiting this way keeps the event loop turning, so that what the run posts to this thread
    // gets delivered; a plain blocking wait would hold it up. After 20 seconds the test fails
    // instead of hanging.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    return outcome;
  }

  // An exception can be read from an exception_ptr only by rethrowing it. A null pointer, meaning
  // the run succeeded, gives an empty text, so a comparison with an expected message then fails.
  static std::string messageOf(std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception& x) {
      return x.what();
    }
    return {};
  }

  TempDir dir_;
  std::unique_ptr<VideoAsset> clip_;
  fs::path root_;
  CountingCutter cutter_;
  // Declared last and so destroyed first, while the cutter it calls and the folder it writes to
  // still exist.
  SceneExportService service_;
};

// Three scenes give four progress values: 0 at the start, then one third more after each scene.
TEST_F(SceneExportRunTest, ThreeScenesPublishProgressNamesAndFilesInOrder) {
  std::vector<double> progress;
  // The value is read inside the signal's handler, so each step is caught as it is published and
  // not just the last one.
  QObject::connect(&service_, &SceneExportService::progressChanged, [&] { progress.push_back(service_.progress()); });
  QSignalSpy exporting(&service_, &SceneExportService::isExportingChanged);

  // The outcome is an exception_ptr; false means null, a run without an error.
  EXPECT_FALSE(run({item(*clip_, 0, 1), item(*clip_, 1, 2), item(*clip_, 2, 3)}));

  ASSERT_EQ(progress.size(), 4u);
  EXPECT_DOUBLE_EQ(progress[0], 0.0);
  EXPECT_DOUBLE_EQ(progress[1], 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(progress[2], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(progress[3], 1.0);
  const fs::path folder = root_ / "Day1" / "A001";
  // The source's extension is part of the name, A001.mp4 becoming A001_mp4, followed by the
  // scene's start and end in minutes and seconds.
  const std::vector<fs::path> expected = {folder / "A001_mp4_00m00s-00m01s.mp4", folder / "A001_mp4_00m01s-00m02s.mp4",
                                          folder / "A001_mp4_00m02s-00m03s.mp4"};
  EXPECT_EQ(service_.completedURLs(), expected);
  EXPECT_EQ(service_.completedURLStrings().front(),
            QUrl::fromLocalFile(QString::fromStdString(expected[0].string())).toString());
  EXPECT_EQ(service_.currentName(), "A001_mp4_00m02s-00m03s.mp4");
  EXPECT_FALSE(service_.isExporting());
  // One change to exporting and one back.
  EXPECT_EQ(exporting.count(), 2);
  EXPECT_FALSE(service_.exportTask());
  // The clip's file exists, so it is passed to the cutter as the source with no proxy involved.
  EXPECT_EQ(cutter_.sources.front(), dir_ / "Day1" / "A001.mp4");
}

// Call 1 throws. The count of 2 shows that the third scene was not tried, and the progress stays
// at the one third reached by the first.
TEST_F(SceneExportRunTest, FailureOnTheSecondSceneKeepsTheFirstAndStops) {
  cutter_.failOn = 1;
  const auto error = run({item(*clip_, 0, 1), item(*clip_, 1, 2), item(*clip_, 2, 3)});
  EXPECT_EQ(messageOf(error), "cut failed");
  EXPECT_EQ(cutter_.count(), 2u);
  ASSERT_EQ(service_.completedURLs().size(), 1u);
  EXPECT_TRUE(fs::exists(service_.completedURLs()[0]));
  EXPECT_DOUBLE_EQ(service_.progress(), 1.0 / 3.0);
  EXPECT_FALSE(service_.isExporting());
}

TEST_F(SceneExportRunTest, CancelStopsBeforeTheNextSceneFolder) {
  // The second clip lies in another folder, so its export folder Day2 would be a new one. That it
  // is absent afterwards shows the run stopped before preparing the next scene, not just before
  // cutting it.
  const VideoAsset other = clipAt(dir_ / "Day2" / "B002.mov");
  const auto error = run({item(*clip_, 0, 1), item(other, 0, 1)}, SceneExportService::Overwrite::replace, true);
  ASSERT_TRUE(error);
  // Rethrown to check the type: a cancelled run ends with a CancellationError, which callers can
  // tell from a failed cut.
  EXPECT_THROW(std::rethrow_exception(error), CancellationError);
  EXPECT_EQ(cutter_.count(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "Day2"));
  EXPECT_EQ(service_.completedURLs().size(), 1u);
}

TEST_F(SceneExportRunTest, AnEmptyListChangesNothing) {
  QSignalSpy progress(&service_, &SceneExportService::progressChanged);
  QSignalSpy exporting(&service_, &SceneExportService::isExportingChanged);
  bool called = false;
  service_.exportItems({}, root_ / "never", ExportConfiguration{}, SceneExportService::Overwrite::replace,
                       [&](std::exception_ptr e) { called = !e; });
  // Checked before any event is processed: for an empty list the callback comes from within
  // exportItems itself.
  EXPECT_TRUE(called);
  // Signals still queued would be delivered here, so the zero below covers late ones too.
  QCoreApplication::processEvents();
  EXPECT_EQ(progress.count() + exporting.count(), 0);
  // Not even the export folder is created when there is nothing to write.
  EXPECT_FALSE(fs::exists(root_ / "never"));
  EXPECT_FALSE(service_.exportTask());
}

TEST_F(SceneExportRunTest, AMissingOriginalShowsTheDownloadNoticeAndCutsTheProxy) {
  const VideoAsset away = clipAt(dir_ / "Elsewhere" / "C003.mov");
  const fs::path proxy = dir_ / "proxy.mp4";
  std::ofstream(proxy) << "proxy";
  // The first function finds the proxy record by the clip's id, the second turns the record into a
  // local file. They come into play because the clip's original does not exist.
  service_.setSourceResolution([](const Uuid&) { return std::optional<FileRef>(proxyRef()); },
                               [&](const FileRef&) { return std::optional<fs::path>(proxy); });
  QStringList names;
  QObject::connect(&service_, &SceneExportService::currentNameChanged, [&] { names << service_.currentName(); });
  EXPECT_FALSE(run({item(away, 0, 1)}));
  // The name is published, replaced by the download notice while the proxy is fetched, and then
  // put back for the cut itself.
  EXPECT_EQ(names, (QStringList{"C003_mov_00m00s-00m01s.mp4", "Downloading proxy — C003_mov_00m00s-00m01s.mp4",
                                "C003_mov_00m00s-00m01s.mp4"}));
  EXPECT_EQ(cutter_.sources.at(0), proxy);
}

TEST_F(SceneExportRunTest, AClipGoneFromTheCatalogStopsTheRunNamingIt) {
  // The clip's file is still on disk; it is the catalog's answer alone that stops the run, before
  // the cutter is called.
  service_.setClipLookup([](const Uuid&) { return std::optional<VideoAsset>(); });
  EXPECT_EQ(messageOf(run({item(*clip_, 0, 1)})), "\"A001.mp4\" is no longer in the library.");
  EXPECT_EQ(cutter_.count(), 0u);
}

// The three scenes stand for three states of a destination: a finished file, a marked placeholder
// and nothing at all.
TEST_F(SceneExportRunTest, FinishedDestinationsAreAskedAboutAndSkipKeepsThem) {
  const fs::path folder = root_ / "Day1" / "A001";
  fs::create_directories(folder);
  const fs::path finished = folder / "A001_mp4_00m00s-00m01s.mp4";
  const fs::path placeholder = folder / "A001_mp4_00m01s-00m02s.mp4";
  std::ofstream(finished) << "the user's file";
  std::ofstream(placeholder) << "black";
  // The mark is what tells the second file from a finished one. Without it the file would be asked
  // about and skipped, so the test ends here if it cannot be set.
  ASSERT_TRUE(markPlaceholder(placeholder));
  const std::vector<SceneExportItem> items = {item(*clip_, 0, 1), item(*clip_, 1, 2), item(*clip_, 2, 3)};

  // Only the first is reported: the placeholder may be overwritten without asking, and the third
  // does not exist.
  EXPECT_EQ(SceneExportService::finishedDestinations(items, root_, ExportConfiguration::Codec::h264),
            std::vector<fs::path>{finished});

  EXPECT_FALSE(run(items, SceneExportService::Overwrite::skip));
  EXPECT_EQ(contents(finished), "the user's file");
  EXPECT_EQ(contents(placeholder), "cut");
  // The placeholder and the absent scene are cut, the finished one is not. The skipped scene still
  // counts as done, so the progress reaches 1.
  EXPECT_EQ(cutter_.count(), 2u);
  EXPECT_DOUBLE_EQ(service_.progress(), 1.0);

  EXPECT_FALSE(run(items, SceneExportService::Overwrite::replace));
  EXPECT_EQ(contents(finished), "cut");
}

TEST_F(SceneExportRunTest, ScenesSharingADestinationAreWrittenOnce) {
  // The name carries whole seconds, and both scenes come out with the same one. Rounding to the
  // nearest second would give 1 to 6 and 2 to 5, two names and so two files.
  EXPECT_FALSE(run({item(*clip_, 1.2, 5.7), item(*clip_, 1.8, 5.1)}));
  EXPECT_EQ(cutter_.count(), 1u);
  EXPECT_EQ(service_.completedURLs().size(), 1u);
  // The scene that shares its destination with the first must not leave the bar at one half.
  EXPECT_DOUBLE_EQ(service_.progress(), 1.0);
}

// The real cut of one scene: the bar moves while the scene is written, never back, and reaches
// the end only with the file in place.
TEST(SceneExportProgress, TheBarMovesWhileASceneIsWritten) {
  TempDir dir;
  const fs::path original = media::testing::makePatternClip(dir / "long.mp4", 4.0, "320x240", "ultrafast", false);
  // No cutter is set, so this run encodes for real.
  SceneExportService service;
  std::vector<double> seen;
  bool fileThereAtTheEnd = false;
  const fs::path folder = dir / "exports";
  QObject::connect(&service, &SceneExportService::progressChanged, [&] {
    seen.push_back(service.progress());
    // Looked at in the very moment the bar reaches 1, so the finished file has to be listed before
    // that value is published; a check after the run could not tell the order.
    if (service.progress() >= 1) fileThereAtTheEnd = !service.completedURLs().empty();
  });
  bool finished = false;
  std::exception_ptr outcome;
  service.exportItems({item(clipAt(original), 0, 4)}, folder, ExportConfiguration{},
                      SceneExportService::Overwrite::replace, [&](std::exception_ptr e) {
                        finished = true;
                        outcome = e;
                      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 60000));
  ASSERT_FALSE(outcome);
  // The ends are left out because one scene yields 0 and 1 in any case; values strictly between
  // them can come only from within the cut.
  const auto within = std::count_if(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 1; });
  EXPECT_GE(within, 3) << "the bar sat still until the scene was done";
  // Equal neighbours pass; a step back does not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  ASSERT_FALSE(seen.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_TRUE(fileThereAtTheEnd);
}

TEST(SceneExportSourceURL, OriginalElseAPlayableVerifiedProxy) {
  TempDir dir;
  const fs::path original = media::testing::makePatternClip(dir / "here.mp4", 0.5, "64x48", "ultrafast", false);
  const VideoAsset present = clipAt(original);
  const VideoAsset away = clipAt(dir / "gone.mov");
  const FileRef playable = proxyRef();
  // Differs from the playable record in its profile alone, so the refusal below can be put down to
  // that.
  const FileRef unplayable = proxyRef("h264-baseline");
  const auto verified = [&](const FileRef&) { return std::optional<fs::path>(dir / "proxy.mp4"); };
  // Builds a lookup that gives the same record for whichever clip is asked about.
  auto refs = [](std::optional<FileRef> ref) { return [ref](const Uuid&) { return ref; }; };

  // An existing original is used without needing a proxy record.
  EXPECT_EQ(SceneExportService::resolveSourceURL(present, refs(std::nullopt), verified), original);
  EXPECT_EQ(SceneExportService::resolveSourceURL(away, refs(playable), verified), dir / "proxy.mp4");
  EXPECT_FALSE(SceneExportService::resolveSourceURL(away, refs(std::nullopt), verified));
  EXPECT_FALSE(SceneExportService::resolveSourceURL(away, refs(unplayable), verified));
  // With an empty function there is no way to get the file, so even a playable record gives no
  // source.
  EXPECT_FALSE(SceneExportService::resolveSourceURL(away, refs(playable), {}));
  // A catalog file that does not exist gives no record instead of an error.
  EXPECT_FALSE(SceneExportService::proxyRefFromCatalog(dir / "no.sqlite3", away.id()));

  // The cut's own text when there is neither a source nor the original.
  SceneExportService service;
  VideoAsset::AIInsights::SceneSegment segment;
  segment.end = 1;
  try {
    // The source resolves to nothing here, so the cut falls back on the clip's own path, which
    // does not exist either.
    service.exportClip(away, segment, dir / "out.mp4", ExportConfiguration{},
                       SceneExportService::resolveSourceURL(away, refs(unplayable), verified));
    // Reached only when nothing was thrown; without it a cut that wrongly succeeded would pass.
    ADD_FAILURE();
  } catch (const SceneExportService::ExportError& e) {
    EXPECT_EQ(e.message, "The original file is missing (it was at " +
                             catalogkit::pathFromFileUrl(away.url).value_or("").string() +
                             ") and no proxy of it is available.");
  }
}

// An unset answer means the user declined. The number of calls and the last texts are kept for the
// checks.
struct ScriptedDialog : FolderDialog {
  std::optional<fs::path> answer;
  int shown = 0;
  QString prompt, message;
  std::optional<fs::path> chooseFolder(const QString& p, const QString& m) override {
    ++shown;
    prompt = p;
    message = m;
    return answer;
  }
};

TEST(SceneExportFolder, BookmarkRecordDefaultFolderAndTheChoice) {
  TempDir dir;
  UserDefaults defaults(QString::fromStdString((dir / "defaults.json").string()));
  const QString key = SceneExportService::kFolderBookmarkKey;

  // An empty record and one that cannot be decoded are treated alike: no folder.
  EXPECT_FALSE(SceneExportService::resolveBookmark({}));
  EXPECT_FALSE(SceneExportService::resolveBookmark("not a bookmark"));
  // Asking for the folder also creates the default one, as the next check shows.
  EXPECT_EQ(SceneExportService::exportFolder({}, dir / "data"), dir / "data" / "Vantorel" / "SceneExports");
  EXPECT_TRUE(fs::is_directory(dir / "data" / "Vantorel" / "SceneExports"));

  ScriptedDialog declined;
  EXPECT_FALSE(SceneExportService::chooseExportFolder(defaults, declined));
  EXPECT_EQ(declined.prompt, "Use This Folder");
  EXPECT_EQ(declined.message, "Choose where exported scenes are stored (changeable in Settings)");
  // Declining stores nothing, so the question can be asked again the next time.
  EXPECT_FALSE(defaults.contains(key));

  ScriptedDialog gone;
  // The user did answer, but with a folder that does not exist; that counts as no choice and
  // leaves no record.
  gone.answer = dir / "missing";
  EXPECT_FALSE(SceneExportService::chooseExportFolder(defaults, gone));
  EXPECT_FALSE(defaults.contains(key));

  fs::create_directories(dir / "Chosen");
  ScriptedDialog chooses;
  chooses.answer = dir / "Chosen";
  EXPECT_TRUE(SceneExportService::chooseExportFolder(defaults, chooses));
  const QByteArray stored = defaults.dataValue(key).value();
  // The stored record wins over the default folder below the data path.
  EXPECT_EQ(SceneExportService::exportFolder(stored, dir / "data"), dir / "Chosen");

  // This dialog has no answer to give, so the call can succeed only through the stored record.
  ScriptedDialog never;
  EXPECT_TRUE(SceneExportService::chooseExportFolder(defaults, never));
  EXPECT_EQ(never.shown, 0);

  // Another folder at the same path: stale, still used as it resolves, the
  // record kept.
  fs::rename(dir / "Chosen",
             dir / "Chosen-old");  // kept, so the new folder cannot reuse its inode
  fs::create_directories(dir / "Chosen");
  // The length is passed along because the record is binary data and need not end at its first
  // zero byte.
  const auto decoded = system::FolderBookmark::decode(std::string_view(stored.constData(), stored.size()));
  ASSERT_TRUE(decoded && decoded->resolve());
  EXPECT_TRUE(decoded->resolve()->stale);
  EXPECT_TRUE(SceneExportService::chooseExportFolder(defaults, never));
  EXPECT_EQ(never.shown, 0);
  // The bytes are unchanged: using a stale record does not rewrite it.
  EXPECT_EQ(defaults.dataValue(key).value(), stored);
}

// The path and the count of a finished export are not part of its identity, while a failure
// carries its message, so two different failures are two states.
TEST(ExportSheetState, IdentityTexts) {
  EXPECT_EQ(ExportSheetState::done("/x", 3).identity(), "done");
  EXPECT_EQ(ExportSheetState::failed("disk full").identity(), "failed_disk full");
  EXPECT_EQ(ExportSheetState::exporting().identity(), "exporting");
}

}  // namespace
}  // namespace vantorel::app
