#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../proxy/fake_folder_chooser.h"
#include "app/export/scene_export_service.h"
#include "app/mainwindow/director_scene_export.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "platform/system/folder_bookmark.h"
#include "player/wait_for.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;

// The id is new on each call, while the name also serves as the relative path, which is how
// recorded cuts tell clips apart.
VideoAsset clip(const std::string& name) {
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath("/footage/" + name), name, name, {}, {},
                    VideoAsset::Category::bRoll, std::chrono::system_clock::now());
}

// The key doubles as the scene's description, so a cutter that sees just the segment can still
// report which section it got. Scenes last two seconds: a start of 6 gives 6 to 8.
SectionSearchResult section(const std::string& key, const VideoAsset& asset, double start) {
  VideoAsset::AIInsights::SceneSegment s;
  s.start = start;
  s.end = start + 2;
  s.description = key;
  return SectionSearchResult(key, asset, s, 1.0);
}

// A gate the cut waits at, opened by the test.
struct Gate {
  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      // The inner scope drops the mutex before the notify, so a woken cut does not at once block
      // on it again.
      std::lock_guard lock(mutex);
      held = false;
    }
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    // Counts arrivals and is never lowered, so cuts that walk through an open gate count too. It
    // is raised under the mutex that the wait then gives up, so a test that reads 1 under that
    // mutex knows a cut has arrived.
    ++waiting;
    // The predicate covers spurious wake-ups and lets a cut through without waiting when the gate
    // is open.
    opened.wait(lock, [&] { return !held; });
  }
  std::mutex mutex;
  std::condition_variable opened;
  bool held = false;
  int waiting = 0;
};

// The export over a scripted conversation, a recording cut and the fake chooser.
struct Export {
  Export() {
    EXPECT_TRUE(home.isValid());
    defaults = std::make_unique<UserDefaults>(home.filePath("Vantorel.json"));
    const VideoAsset beach = clip("beach_day.mp4");
    const VideoAsset city = clip("city_night.mov");
    message = Uuid::random();
    sections[message] = {section("s1", beach, 0), section("s2", beach, 4), section("s3", city, 0),
                         section("s4", city, 6), section("s5", city, 12)};
    service.setCutter([this](const VideoAsset& a, const VideoAsset::AIInsights::SceneSegment& s,
                             const fs::path& destination, const ExportConfiguration& c,
                             const std::optional<fs::path>&) {
      {
        // This lock must end before the gate: a cut held there with the lock taken would block
        // cutNames() as well.
        std::lock_guard lock(cutsMutex);
        cuts.push_back({a.relativePath + "@" + s.description, destination, c});
      }
      // Recording comes before the gate and the failure, so held, cancelled and failing cuts still
      // appear in the list.
      gate->pass();
      if (failWith) throw SceneExportService::ExportError(*failWith);
      std::ofstream(destination, std::ios::binary) << "movie";
    });
    DirectorSceneExport::Conversation c;
    // Looks before indexing, because operator[] would add an empty entry for an unknown message.
    c.selection = [this](const Uuid& id) { return selections.count(id) ? selections[id] : std::set<std::string>{}; };
    // An unknown message gives nullopt, while a known one without sections gives an empty list;
    // the exporter has to cope with both.
    c.sections = [this](const Uuid& id) -> std::optional<std::vector<SectionSearchResult>> {
      if (!sections.count(id)) return std::nullopt;
      return sections[id];
    };
    // Empties the entry rather than erasing it, so a test can still look it up with at()
    // afterwards.
    c.clearSelection = [this](const Uuid& id) { selections[id] = {}; ++clears; };
    c.send = [this](const QString& text) { sent << text; };
    DirectorSceneExport::Dependencies d;
    d.defaults = defaults.get();
    // The count goes up even when the start is reported as refused, so starts counts attempts.
    d.startAccessing = [this](const fs::path&) { ++starts; return scopeStarts; };
    d.stopAccessing = [this](const fs::path&) { ++stops; };
    exporter = std::make_unique<DirectorSceneExport>(service, &chooser, std::move(c), std::move(d));
  }
  ~Export() {
    // Opens the gate first, since a test may leave early with it held and the wait below could
    // then not see the run end.
    gate->release();
    // The service's run must end before the cut's captures go.
    testing::waitFor([&] { return !service.isExporting(); });
  }

  // Copies the names under the lock because a running cut may be appending at the same time.
  std::vector<std::string> cutNames() {
    std::lock_guard lock(cutsMutex);
    std::vector<std::string> out;
    for (const auto& c : cuts) out.push_back(c.name);
    return out;
  }
  // True once the service is idle and the sheet shows a result. An idle service with no sheet, as
  // after a cancel, also counts, but just after the first wait has given up.
  bool finished() {
    return testing::waitFor([&] { return !service.isExporting() && exporter->exportSheetState() &&
                                         exporter->exportSheetState()->kind != ExportSheetState::Kind::exporting; }) ||
           (!service.isExporting() && !exporter->exportSheetState());
  }
  // Fits the first request of a fresh fixture, as it expects the chooser to have opened exactly
  // once. A failed assertion here leaves this helper, not the calling test.
  void exportTo(const fs::path& folder) {
    exporter->exportSelectedScenes(message);
    ASSERT_EQ(chooser.opened, 1);
    chooser.choose({QString::fromStdString(folder.string())});
  }

  struct Cut {
    std::string name;
    fs::path destination;
    ExportConfiguration configuration;
  };
  // Declared before the defaults stored inside it, so the folder is removed after they are
  // destroyed.
  QTemporaryDir home;
  QTemporaryDir out;
  std::unique_ptr<UserDefaults> defaults;
  SceneExportService service;
  testing::FakeFolderChooser chooser;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Guards cuts while an export runs; tests read the list directly once finished() has returned
  // true.
  std::mutex cutsMutex;
  std::vector<Cut> cuts;
  // When set, each cut throws an export error with this text instead of writing its file.
  std::optional<std::string> failWith;
  Uuid message;
  std::map<Uuid, std::vector<SectionSearchResult>> sections;
  std::map<Uuid, std::set<std::string>> selections;
  int clears = 0;
  QStringList sent;
  bool scopeStarts = true;
  int starts = 0;
  int stops = 0;
  // Declared last and so destroyed first, while the service, chooser and defaults it was given
  // still exist.
  std::unique_ptr<DirectorSceneExport> exporter;
};

TEST(DirectorSceneExport, TwoOfFiveAreCutInSectionOrderAndSuccessClearsThatSelection) {
  Export e;
  e.selections[e.message] = {"s4", "s1", "gone"};  // ticked s4 first; "gone" left the message
  const fs::path folder = e.out.path().toStdString();
  e.exportTo(folder);
  EXPECT_EQ(e.chooser.prompt, "Export Here");
  EXPECT_EQ(e.chooser.message, "Choose a folder for the exported scene clips");
  EXPECT_EQ(e.chooser.startFolder, "") << "no scene-cuts folder set";
  ASSERT_TRUE(e.exporter->exportSheetState());
  ASSERT_TRUE(e.finished());
  // Of the three ticked keys two match sections, so s1 at 0 and s4 at 6 are cut and "gone" is
  // dropped.
  EXPECT_EQ(e.cutNames(), (std::vector<std::string>{"beach_day.mp4@s1", "city_night.mov@s4"}));
  const auto& state = *e.exporter->exportSheetState();
  EXPECT_EQ(state.kind, ExportSheetState::Kind::done);
  EXPECT_EQ(state.outputDir, folder);
  EXPECT_EQ(state.count, 2);
  // One clear for the whole export, not one for each scene.
  EXPECT_EQ(e.clears, 1);
  EXPECT_TRUE(e.selections.at(e.message).empty()) << "the entry stays, empty";
  // Searching backwards from position 0 can match just there, so this tests that the destination
  // starts with the folder.
  for (const auto& cut : e.cuts) EXPECT_EQ(cut.destination.string().rfind(folder.string(), 0), 0u);
  EXPECT_FALSE(e.defaults->contains(SceneExportService::kFolderBookmarkKey)) << "the folder is not remembered";

  e.exporter->dismissExportSheet();
  EXPECT_EQ(e.exporter->exportSheetState(), std::nullopt);
}

TEST(DirectorSceneExport, NothingLeftToExportAsksForNoFolder) {
  Export e;
  const Uuid other = Uuid::random();
  // Present but empty, unlike the random id in the rows, which has no entry at all.
  e.sections[other] = {};
  struct Row {
    const char* name;
    Uuid message;
    std::set<std::string> selection;
  };
  const Row rows[] = {
      {"only stale keys", e.message, {"gone", "older"}},
      {"no selection", e.message, {}},
      {"no such message", Uuid::random(), {"s1"}},
      {"a message without sections", other, {"s1"}},
  };
  for (const Row& row : rows) {
    e.selections[row.message] = row.selection;
    e.exporter->exportSelectedScenes(row.message);
    EXPECT_EQ(e.chooser.opened, 0) << row.name;
    EXPECT_EQ(e.exporter->exportSheetState(), std::nullopt) << row.name;
  }
}

TEST(DirectorSceneExport, ARequestWhileChoosingOrExportingIsIgnored) {
  Export e;
  e.selections[e.message] = {"s2", "s3"};
  e.exporter->exportSelectedScenes(e.message);
  e.exporter->exportSelectedScenes(e.message);
  EXPECT_EQ(e.chooser.opened, 1) << "the chooser is open for the first";

  // Held before the folder is chosen, so the export cannot finish before the second request
  // arrives.
  e.gate->hold();
  e.chooser.choose({e.out.path()});
  ASSERT_TRUE(e.service.isExporting());
  e.exporter->exportSelectedScenes(e.message);
  EXPECT_EQ(e.chooser.opened, 1) << "a second export is ignored";
  e.gate->release();
  ASSERT_TRUE(e.finished());
  // Just s2 and s3; a request that had slipped through would have added cuts.
  EXPECT_EQ(e.cutNames().size(), 2u);

  // A cancelled chooser ends the request; the next one asks again.
  e.selections[e.message] = {"s5"};
  // The finished export cleared the selection, so it was filled again first; with nothing ticked
  // no chooser would open.
  e.exporter->exportSelectedScenes(e.message);
  EXPECT_EQ(e.chooser.opened, 2);
  e.chooser.cancel();
  EXPECT_FALSE(e.exporter->isChoosing());
  e.exporter->exportSelectedScenes(e.message);
  EXPECT_EQ(e.chooser.opened, 3);
}

TEST(DirectorSceneExport, ThePagesOwnChooserTakesOverAndTheOldOnesAnswerIsIgnored) {
  Export e;
  e.selections[e.message] = {"s1"};
  e.exporter->exportSelectedScenes(e.message);
  ASSERT_EQ(e.chooser.opened, 1);
  testing::FakeFolderChooser pages;
  e.exporter->setChooser(&pages);
  EXPECT_FALSE(e.exporter->isChoosing()) << "the request on the old chooser ended";
  e.chooser.choose({e.out.path()});
  EXPECT_EQ(e.exporter->exportSheetState(), std::nullopt);
  // The dropped request neither exported nor cleared anything, so s1 is still ticked.
  e.exporter->exportSelectedScenes(e.message);
  ASSERT_EQ(pages.opened, 1);
  pages.choose({e.out.path()});
  ASSERT_TRUE(e.finished());
  EXPECT_EQ(e.exporter->exportSheetState()->kind, ExportSheetState::Kind::done);
}

TEST(DirectorSceneExport, TheConfigurationIsTheSettingsAsTheExporterReadsThem) {
  struct Row {
    const char* name;
    QVariant bitrate;
    QVariant codec;
    QVariant resolution;
    QVariant longEdge;
    std::int64_t bitrateKbps;
    ExportConfiguration::Codec expectCodec;
    ExportConfiguration::Resolution expectResolution;
    std::int64_t maxDimension;
  };
  using C = ExportConfiguration::Codec;
  using R = ExportConfiguration::Resolution;
  // Numbers lose their fraction: 12500.9 becomes 12500 and 2160.7 becomes 2160. A bitrate of 0 or
  // -5 gives 20000, and a long edge of 0 or 1e300, too large for 64 bits, gives 1920. The unknown
  // resolution "4k" gives original.
  const Row rows[] = {
      {"fraction dropped", 12500.9, "h265", "custom", 2160.7, 12500, C::h265, R::custom, 2160},
      {"zero is the default", 0.0, "prores_422hq", "cap720p", 0.0, 20000, C::prores422HQ, R::cap720p, 1920},
      {"unknown texts", -5.0, "H264", "4k", 1e300, 20000, C::h264, R::original, 1920},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh fixture per row starts with its own settings file and a chooser count of zero, which
    // exportTo() relies on.
    Export e;
    e.defaults->setValue(ExportConfiguration::kBitrateKey, row.bitrate);
    e.defaults->setValue(ExportConfiguration::kCodecKey, row.codec);
    e.defaults->setValue(ExportConfiguration::kResolutionKey, row.resolution);
    e.defaults->setValue(ExportConfiguration::kCustomMaxDimensionKey, row.longEdge);
    e.defaults->setValue(ExportConfiguration::kIncludeAudioKey, false);
    e.selections[e.message] = {"s1"};
    e.exportTo(e.out.path().toStdString());
    ASSERT_TRUE(e.finished());
    ASSERT_EQ(e.cuts.size(), 1u);
    const ExportConfiguration& c = e.cuts.front().configuration;
    EXPECT_EQ(c.bitrateKbps, row.bitrateKbps);
    EXPECT_EQ(c.codec, row.expectCodec);
    EXPECT_EQ(c.resolution, row.expectResolution);
    EXPECT_EQ(c.customMaxDimension, row.maxDimension);
    EXPECT_FALSE(c.includeAudio);
  }
}

TEST(DirectorSceneExport, TheChosenFolderGoesThroughItsBookmarkAndTheChooserStartsAtTheScenesFolder) {
  Export e;
  const fs::path cuts = fs::path(e.out.path().toStdString()) / "Cuts";
  fs::create_directories(cuts);
  const auto bookmark = system::FolderBookmark::make(cuts);
  ASSERT_TRUE(bookmark);
  const std::string data = bookmark->encode();
  // The length is passed explicitly, so bytes after a zero in the encoded bookmark are kept.
  e.defaults->setValue(SceneExportService::kFolderBookmarkKey, QByteArray(data.data(), qsizetype(data.size())));

  e.selections[e.message] = {"s3"};
  e.exporter->exportSelectedScenes(e.message);
  EXPECT_EQ(e.chooser.startFolder.toStdString(), cuts.string());
  // A path with a detour is exported to as its bookmark resolves it.
  e.chooser.choose({QString::fromStdString((cuts / ".." / "Cuts" / "").string())});
  ASSERT_TRUE(e.finished());
  // Paths compare element by element, so a leftover ".." or trailing slash would make this fail.
  EXPECT_EQ(e.exporter->exportSheetState()->outputDir, cuts);

  // A folder that cannot be bookmarked is used as chosen.
  EXPECT_EQ(DirectorSceneExport::bookmarkedFolder("/no/such/folder"), fs::path("/no/such/folder"));
}

TEST(DirectorSceneExport, CancelAndFailureKeepTheSelectionAndTheAccessIsStoppedOnlyWhenStarted) {
  {
    Export e;
    e.selections[e.message] = {"s1", "s2"};
    e.gate->hold();
    e.exportTo(e.out.path().toStdString());
    // Waits until the first cut stands at the gate, so the cancel lands in the middle of a scene.
    // The count is read under the gate's mutex because the cut writes it from another thread.
    ASSERT_TRUE(testing::waitFor([&] {
      std::lock_guard lock(e.gate->mutex);
      return e.gate->waiting == 1;
    }));
    // Cancelling before the release matters: the other way round, s2 could start before the cancel
    // is seen.
    e.service.cancelExport();
    e.gate->release();
    // A cancel leaves no sheet, so this waits for that directly instead of through finished(),
    // which first waits for a result.
    ASSERT_TRUE(testing::waitFor([&] { return !e.service.isExporting() && !e.exporter->exportSheetState(); }));
    EXPECT_EQ(e.cutNames().size(), 1u) << "stopped before the next scene";
    EXPECT_EQ(e.selections.at(e.message), (std::set<std::string>{"s1", "s2"}));
    EXPECT_EQ(e.clears, 0);
    EXPECT_EQ(e.stops, 1) << "the access started, so it is stopped";
  }
  {
    Export e;
    e.failWith = "The H.264 codec is not supported on this device.";
    e.scopeStarts = false;
    e.selections[e.message] = {"s5"};
    e.exportTo(e.out.path().toStdString());
    ASSERT_TRUE(e.finished());
    const auto& state = *e.exporter->exportSheetState();
    EXPECT_EQ(state.kind, ExportSheetState::Kind::failed);
    EXPECT_EQ(state.message, "The H.264 codec is not supported on this device.");
    EXPECT_EQ(e.selections.at(e.message), (std::set<std::string>{"s5"}));
    EXPECT_EQ(e.starts, 1);
    EXPECT_EQ(e.stops, 0) << "a folder whose access did not start is not stopped";
  }
}

TEST(DirectorSceneExport, RefineSendsThePrefixedTextOrTheRegenerateRequest) {
  Export e;
  // An empty text alone asks for regeneration; blanks and a newline count as text and are passed
  // on untrimmed behind the prefix.
  const std::pair<const char*, const char*> rows[] = {
      {"tighter pacing", "Refine the beat sheet: tighter pacing"},
      {"", "Regenerate the beat sheet with new clip and scene selections"},
      {"   ", "Refine the beat sheet:    "},  // the view model's trimming leaves "Refine the beat sheet:"
      {"\n", "Refine the beat sheet: \n"},
  };
  for (const auto& [text, expected] : rows) {
    e.exporter->refineBeatSheet(QString::fromUtf8(text));
    // Stops the test if nothing was sent, since taking from an empty list is not allowed.
    ASSERT_FALSE(e.sent.isEmpty());
    // Taking the text off the list keeps a later row from matching an earlier row's message.
    EXPECT_EQ(e.sent.takeLast(), QString::fromUtf8(expected)) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vantorel::app
