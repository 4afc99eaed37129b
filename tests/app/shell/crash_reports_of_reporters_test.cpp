// Each of the application's reporters, driven into a real failure, writes its report through the
// real client: the event waits in the outbox, scrubbed, until a loopback collector takes it.
#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/account/auth_manager.h"
#include "app/chat/beat_export_controller.h"
#include "app/chat/beat_sheet_model.h"
#include "app/export/export_configuration.h"
#include "app/export/scene_drag_export_controller.h"
#include "app/export/scene_export_service.h"
#include "app/shell/crash_report_client.h"
#include "crash_outbox_collector.h"
#include "app/shell/file_log_sink.h"
#include "app/shell/user_defaults.h"
#include "auth_peer.h"
#include "catalogkit/data/file_url.h"
#include "chat/chat_fixtures.h"
#include "mainwindow/main_window_fixture.h"
#include "media_fixtures.h"
#include "platform/backend/auth_storage.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/system/folder_bookmark.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Collector;
using testing::readFile;
using testing::waitingEvents;
using catalogkit::SectionSearchResult;
using catalogkit::VideoAsset;

VideoAsset clipAt(const fs::path& file) {
  return VideoAsset(Uuid::random(), catalogkit::fileUrlFromPath(file), file.filename().string(), std::nullopt, {}, {},
                    VideoAsset::Category::bRoll, {});
}

VideoAsset::AIInsights::SceneSegment segment(double start, double end) {
  VideoAsset::AIInsights::SceneSegment s;
  s.start = start;
  s.end = end;
  s.title = "Pier";
  return s;
}

ParsedBeat sceneBeat(std::string ref) {
  ParsedBeat b;
  b.beatRef.ref = std::move(ref);
  b.beatRef.type = "scene";
  b.beatDesc = "Pier";
  return b;
}

struct NoDialog : FolderDialog {
  std::optional<fs::path> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

// What a row's failure runs over: the real client, its collector and a folder of the row's own.
struct Reporting {
  media::testing::TempDir dir;
  fs::path root = dir / "AnnFootage";
  Collector collector;
  std::shared_ptr<OutboxCrashReporter> client;
  CrashClientExportReporting exports{nullptr};
  UserDefaults defaults{QString::fromStdString((dir / "defaults.json").string())};
  NoDialog dialog;
  const fs::path outbox = OutboxCrashReporter::defaultOutbox();
  std::vector<std::string> forbidden;  // what a row's own folders add to the row's secrets

  void forbid(std::string text) { forbidden.push_back(std::move(text)); }
  Reporting() {
    fs::create_directories(root);
    defaults.setValue(kCrashReportingEndpointKey,
                      QString::fromStdString(testing::endpointOf(collector)));
    defaults.setValue(kCrashReportingProjectKeyKey, "public-key");
    CrashReportingOptions options;
    configureCrashReportingOptions(options, defaults);
    // The application's own outbox, under this program's home; each row starts it empty.
    fs::remove_all(outbox);
    client = std::make_shared<OutboxCrashReporter>(options, outbox);
    exports = CrashClientExportReporting(client);
  }
  void keepExportsIn(const fs::path& folder) {
    fs::create_directories(folder);
    const std::string data = system::FolderBookmark::make(folder)->encode();
    defaults.setValue(SceneExportService::kFolderBookmarkKey, QByteArray(data.data(), qsizetype(data.size())));
  }
};

struct Row {
  const char* name;  // the test's
  const char* reporter;
  std::function<void(Reporting&)> fail;
  std::string expected;  // what the event's message or exception value holds
  std::vector<std::string> secrets;  // besides the folders: what the failure carried and the report must not
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"SceneExport", "scene export: a writer that cannot start",
       [](Reporting& r) {
         const fs::path source = media::testing::makePatternClip(r.root / "Beach Day.mp4", 1.0);
         SceneExportService service(&r.exports, r.root / "no such work folder");
         EXPECT_THROW(service.exportClip(clipAt(source), segment(0, 0.5), r.root / "cut.mp4", ExportConfiguration{},
                                         std::nullopt),
                      SceneExportService::ExportError);
       },
       "startWriting failed dst=<path>",
       {}},
      {"GridExport", "grid export: the scene's original is gone",
       [](Reporting& r) {
         r.keepExportsIn(r.root / "Exports");
         const VideoAsset clip = clipAt(r.root / "Day1" / "A001.mov");  // never written
         const auto s = segment(0, 1);
         SceneDragExportController grid(r.defaults, r.dialog, &r.exports, r.dir / "data");
         grid.exportScenes({SectionSearchResult(SectionSearchResult::makeKey(clip.id(), s), clip, s, 1.0)});
         ASSERT_TRUE(QTest::qWaitFor([&] { return grid.tasks().empty() && !grid.service().isExporting(); }, 20000));
       },
       "grid export failed: The original file is missing",
       {}},
      {"DropExport", "drop export: the scene's original is gone",
       [](Reporting& r) {
         r.keepExportsIn(r.root / "Exports");
         const VideoAsset clip = clipAt(r.root / "Day1" / "A001.mov");
         const auto s = segment(0, 1);
         const SectionSearchResult scene(SectionSearchResult::makeKey(clip.id(), s), clip, s, 1.0);
         BeatExportController drop(
             r.defaults, r.dialog, &r.exports, fs::path{},
             [&](std::string_view ref) { return ref == "s0" ? &scene : nullptr; },
             [](std::string_view) -> const VideoAsset* { return nullptr; });
         drop.exportSelectedScenes({sceneBeat("s0")}, {scene.key()});
         ASSERT_TRUE(QTest::qWaitFor(
             [&] { return drop.sceneExportTasks().empty() && !drop.dragExportService().isExporting(); }, 20000));
       },
       "drop export failed: The original file is missing",
       {}},
      {"BeatSheet", "beat sheet: a drag with no export folder",
       [](Reporting& r) {
         std::ofstream(r.root / "not a folder") << "x";  // the app's own folder cannot be made under a file
         const VideoAsset clip = testing::clip((r.root / "A001.MOV").string(), "11111111-1111-4111-8111-111111111111", 60);
         BeatSheetModel::Inputs in;
         in.text = "Here is the plan.";
         in.assets = {clip};
         in.sections = {testing::scene(clip, 10, 20, "Pier")};
         catalogkit::BeatRef ref;
         ref.beat = "Pier";
         ref.ref = "A001:00:10-00:20";
         ref.type = "scene";
         in.beatRefs = {ref};
         WorkerPool pool(1);
         std::set<Uuid> clips;
         std::set<std::string> scenes;
         BeatSheetModel::Services services{&r.defaults, &r.dialog, &r.exports, r.root / "not a folder",
                                           r.dir / "masters", nullptr, &pool, nullptr};
         BeatSheetModel sheet(std::move(in), ChatSelectionBinding::over(clips, scenes), std::move(services));
         sheet.selectAll();
         sheet.prepareDragFiles();
       },
       "drag start: no export folder",
       {}},
      {"Account", "account: a sign-up the server refuses, quoting the address",
       [](Reporting& r) {
         vantorel::testing::AuthPeer peer;
         AuthManager::Services services;
         services.storage = std::make_shared<backend::MemoryAuthStorage>();
         services.crashReporter = r.client;
         services.processingAPIBaseURL = peer.url() + "/api/";
         AuthManager account(QString::fromStdString(peer.url()), QString::fromStdString(peer.publishableKey()),
                             services);
         account.signUp("ann@studio.invalid", "hunter2 horse");
         ASSERT_TRUE(QTest::qWaitFor([&] { return account.pendingOperations() == 0; }, 20000));
         ASSERT_TRUE(account.errorMessage());
       },
       "Email address",
       {"ann@studio.invalid", "hunter2"}},
      {"KitLog", "the kit's log: a failure line with a path and a credential",
       [](Reporting& r) {
         r.defaults.setValue(kConsentVersionKey, kCurrentConsentVersion);
         r.defaults.setValue("settings.cloud.descriptionBackend", "cloud");
         FileLogSink log((r.dir / "logs").string());
         // Installed as the consented start installs it.
         Logger::setHandler([&](Logger::Level level, std::string_view text) {
           forwardLogToCrashReporter(level, text, log, r.defaults, *r.client);
         });
         Logger().error([&] {
           return "[upsert] persist failed: " + (r.root / "catalog.sqlite3").string() +
                  " refused, Authorization: Bearer sk_live_4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c";
         });
         Logger::setHandler(nullptr);
       },
       "[upsert] persist failed: <path>",
       {"sk_live_4f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"}},
      {"SourceFolder", "source folder: a chosen folder gone before it could be kept",
       [](Reporting& r) {
         testing::MainWindow window(false, false, testing::MainWindow::Count{}, [&](ContentView::Environment& e) {
           e.crashReporter = [client = r.client]() -> std::shared_ptr<CrashReporting> { return client; };
         });
         const fs::path card = fs::path(window.home.path().toStdString()) / "CARD01" / "DCIM";
         fs::create_directories(card);
         fs::remove_all(card.parent_path());  // unmounted between the choice and its bookmark
         window.view->handleFolderChoice(ContentView::PanelResponse::ok, card);
         EXPECT_FALSE(window.view->lastSourceBookmarkData());
         r.forbid(window.home.path().toStdString());
       },
       "[SecurityScope] bookmarkData creation FAILED for <path>",
       {"CARD01"}},
  };
  return table;
}

class CrashReportsOfReporters : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CrashReportsOfReporters, WritesAScrubbedReportThatIsThenSent) {
  const Row& row = rows()[GetParam()];
  SCOPED_TRACE(row.reporter);
  Reporting r;
  row.fail(r);
  if (HasFatalFailure()) return;
  const fs::path& outbox = r.outbox;

  // The collector refuses for now: the report waits in the outbox.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !waitingEvents(outbox).empty(); }, 10000)) << "no report written";
  const auto waiting = waitingEvents(outbox);
  ASSERT_EQ(waiting.size(), 1u);
  const std::string stored = readFile(waiting[0]);
  const json::Value event = json::parse(stored);
  const std::string text = event.contains("message") ? event["message"]["formatted"].get<std::string>()
                                                     : event["exception"]["values"][0]["value"].get<std::string>();
  EXPECT_NE(text.find(row.expected), std::string::npos) << text;
  std::vector<std::string> secrets = row.secrets;
  secrets.insert(secrets.end(), r.forbidden.begin(), r.forbidden.end());
  secrets.push_back(r.dir.path().string());
  secrets.push_back("AnnFootage");
  if (const QString home = qEnvironmentVariable("HOME"); home.size() > 1) secrets.push_back(home.toStdString());
  for (const std::string& secret : secrets) EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " in " << stored;

  // Taken once the collector accepts, and gone from the outbox.
  r.collector.accept();
  r.client->sendPending();
  ASSERT_TRUE(r.client->waitUntilSent(10s));
  const auto bodies = r.collector.received();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], stored);
}

INSTANTIATE_TEST_SUITE_P(EachReporter, CrashReportsOfReporters, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return rows()[info.param].name; });

}  // namespace
}  // namespace vantorel::app
