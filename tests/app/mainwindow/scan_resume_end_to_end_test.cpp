// The application object on a home past its first run (consent given, introduction seen, Fast
// chosen, tiny random checkpoints in the model cache under the required ids): a folder of three
// clips chosen through the top bar's chooser and started runs through the real pipeline into the
// library; and a run killed by SIGKILL in a child process leaves its clips pending, so that the
// next start shows the incomplete-processing banner and its Resume describes each clip once.
// Asserts only what holds whatever the random checkpoints answer.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/detail/detail_overlay_host.h"
#include "app/library/library_catalog_reader.h"
#include "app/library/library_page.h"
#include "app/mainwindow/content_view.h"
#include "app/shell/app_paths.h"
#include "app/shell/app_state.h"
#include "app/shell/crash_report_client.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/tessarine_ui_app.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/models/model_hub.h"
#include "catalogkit/pipeline/processing_control.h"
#include "catalogkit/store/catalog_store.h"
#include "embedding/tiny_embedding.h"
#include "fake_hub.h"
#include "hub_test_support.h"
#include "media_fixtures.h"
#include "player/wait_for.h"
#include "qml_screen.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::ModelHub;
using hub::testing::FakeHub;
using testing::QmlScreen;
using testing::waitFor;

// The tier's vision model, the medium one the search and the director name, and the embedder.
constexpr const char* kVisionModels[] = {"mlx-community/gemma-4-e2b-it-8bit", "mlx-community/gemma-4-e4b-it-8bit"};
constexpr const char* kEmbeddingModel = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ";
constexpr const char* kRoleVariable = "VANTOREL_E2E_ROLE";
constexpr const char* kHandedOver = "handed-over";
constexpr int kRunLimitMs = 240000;

const QString kHandOverLabel = QStringLiteral("AI description (0/\u2026)");

void serve(FakeHub& hub, const std::string& id, const fs::path& folder) {
  std::vector<FakeHub::File> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({entry.path().lexically_relative(folder).generic_string(),
                     std::make_shared<const std::string>(hub::testing::readFile(entry.path())), false});
  }
  hub.addRepo(id, "0123456789abcdef0123456789abcdef01234567", std::move(files));
}

// The loopback hub with the tiny checkpoints under the required ids; HF_ENDPOINT names it, so
// that anything the application still fetches comes from it.
struct TinyHub {
  QTemporaryDir folders;
  FakeHub hub;
  TinyHub() {
    const fs::path root = folders.path().toStdString();
    lm::testing::writeTinyVlm(root / "vlm");
    lm::testing::writeTinyEmbeddingModel(root / "embedder");
    for (const char* id : kVisionModels) serve(hub, id, root / "vlm");
    serve(hub, kEmbeddingModel, root / "embedder");
    ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
  }
};

// A home as a finished first run leaves it, with the models in its cache and a folder of three
// clips ("Footage").
fs::path prepareHome(const fs::path& home, UserDefaults& defaults, const TinyHub& served) {
  defaults.setValue(QString::fromLatin1(kConsentVersionKey), QVariant::fromValue<qint64>(kCurrentConsentVersion));
  defaults.setValue("hasSeenOnboarding", true);
  defaults.setValue("settings.model.processingTier", "fast");
  defaults.setValue("settings.model.directorTier", "fast");
  defaults.sync();
  const fs::path cache = home / "cache" / "huggingface" / "hub";
  // A download blocks, which the main thread may not.
  std::thread([&] {
    const auto client = ModelHub::makeHubClientFor(cache, served.hub.endpoint());
    for (const char* id : kVisionModels) ModelHub::downloadWith(client, id, {});
    ModelHub::downloadWith(client, kEmbeddingModel, {});
  }).join();
  for (const char* id : kVisionModels) EXPECT_TRUE(ModelHub::isModelDownloadedIn(cache, id)) << id;
  EXPECT_TRUE(ModelHub::isModelDownloadedIn(cache, kEmbeddingModel));

  const fs::path footage = home / "Footage";
  fs::create_directories(footage);
  const char* sources[] = {"testsrc", "smptebars", "testsrc2"};
  const char* names[] = {"harbour.mp4", "market.mp4", "sunrise.mp4"};
  for (int i = 0; i < 3; ++i) {
    media::testing::ffmpeg({"-f", "lavfi", "-i", std::string(sources[i]) + "=size=320x240:rate=25:duration=3",
                            "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                            (footage / names[i]).string()});
  }
  return footage;
}

// The source-folder chooser of the top bar, answering when the test says.
class FakeSourceChooser final : public QObject {
  Q_OBJECT

 public:
  int opened = 0;
  Q_INVOKABLE void open() { ++opened; }
  void choose(const QStringList& folders) { emit chosen(QVariant(folders)); }

 signals:
  void chosen(QVariant folders);
  void cancelled();
};

// One start of the application on this process's home: its object with the real services and
// the main window over it, the test's folder chooser in the top bar's place.
struct Session {
  FakeSourceChooser chooser;  // first: the window's view holds it to the end
  std::unique_ptr<TessarineUIApp> app = std::make_unique<TessarineUIApp>(false);
  // The window's context objects, as the application's main gives them.
  QmlScreen screen{QString::fromLatin1(kMainWindowQml), app->state(),
                   {{"tessarineApp", app.get()},
                    {"mainWindow", app->contentView()},
                    {"libraryPage", &app->contentView()->libraryPage()},
                    {"detailOverlayHost", &app->contentView()->detailHost()}}};
  std::vector<QString> labels;
  QStringList statuses;

  Session() {
    QObject::connect(app->state(), &AppState::stageLabelChanged, [this] {
      const QString label = app->state()->stageLabel();
      if (labels.empty() || labels.back() != label) labels.push_back(label);
    });
    QObject::connect(app->state(), &AppState::scanStatusChanged,
                     [this] { statuses << app->state()->scanStatus(); });
    QObject::connect(&app->contentView()->catalogReader(), &LibraryCatalogReader::loaded, app->state(), [this] {
      app->state()->refreshCatalogClipIDs();
      app->state()->refreshClipIDsForAssets(app->state()->assets());
    });
    app->start(std::nullopt);
  }
  ~Session() {
    if (app->contentView()) app->contentView()->setFolderChooser(nullptr);
  }
  AppState& state() { return *app->state(); }
  ContentView& view() { return *app->contentView(); }
  bool shown(const char* name) const {
    QQuickItem* item = screen.item(name);
    return item && item->isVisible();
  }
  void showMain() {
    ASSERT_TRUE(waitFor([&] { return app->rootContent() == "main"; }, 120000)) << app->rootContent().toStdString();
    ASSERT_TRUE(app->contentView());
    view().setFolderChooser(&chooser);
  }
  // "Analyze Folder", the folder chosen, Start.
  void chooseAndStart(const fs::path& footage) {
    ASSERT_EQ(view().folderChooser(), &chooser);
    ASSERT_TRUE(waitFor([&] { return shown("analyzeFolderButton"); }));
    screen.clickWhenStill("analyzeFolderButton");
    ASSERT_EQ(state().currentView(), ViewType::scanner);
    ASSERT_EQ(chooser.opened, 1);
    chooser.choose({QString::fromStdString(footage.string())});
    ASSERT_TRUE(view().selectedFolder());
    EXPECT_EQ(*view().selectedFolder(), footage);
    EXPECT_FALSE(view().processingTask()) << "a choice starts nothing";
    screen.clickWhenStill("startAnalysisButton");
    // The card may prepare the folder first; the run follows.
    ASSERT_TRUE(waitFor([&] { return view().processingTask() != nullptr; }, 60000)) << state().scanStatus().toStdString();
  }
  // The description stage's texts: "AI description (n/m)" with m the clip count, n never above it.
  void expectEachClipDescribedAtMostOnce(int clips) const {
    for (const QString& label : labels) {
      if (!label.startsWith("AI description (") || label == kHandOverLabel) continue;
      const QStringList counts = label.mid(16).chopped(1).split('/');
      ASSERT_EQ(counts.size(), 2) << label.toStdString();
      EXPECT_EQ(counts[1].toInt(), clips) << label.toStdString();
      EXPECT_LE(counts[0].toInt(), clips) << label.toStdString();
    }
  }
};

bool isRole(const char* role) { return qgetenv(kRoleVariable) == role; }

std::vector<std::string> stagesIn(const std::vector<QString>& labels) {
  std::vector<std::string> stages;
  for (const QString& label : labels) {
    for (const char* prefix : {"AI description", "Scene extraction", "Folder planning", "Indexing", "Complete"}) {
      if (label.startsWith(prefix) && (stages.empty() || stages.back() != prefix)) stages.push_back(prefix);
    }
  }
  return stages;
}

TEST(ScanResumeEndToEnd, AFolderOfThreeClipsChosenAndStartedShowsThreeClipsInTheLibrary) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  TinyHub served;
  const fs::path footage =
      prepareHome(qEnvironmentVariable("HOME").toStdString(), UserDefaults::standard(), served);
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(footage));
  ASSERT_TRUE(waitFor([&] { return !s.view().processingTask(); }, kRunLimitMs))
      << s.statuses.join(" | ").toStdString();
  EXPECT_FALSE(s.state().errorMessage()) << s.state().errorMessage()->toStdString();
  EXPECT_TRUE(s.statuses.contains("Found 3 clips")) << s.statuses.join(" | ").toStdString();
  EXPECT_EQ(s.state().scanStatus(), "3 clips ready");

  const std::vector<std::string> stages = stagesIn(s.labels);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "AI description");
  EXPECT_EQ(stages.back(), "Complete");
  s.expectEachClipDescribedAtMostOnce(3);

  EXPECT_EQ(s.state().assets().size(), 3u);
  EXPECT_EQ(s.state().currentView(), ViewType::descriptions);
  ASSERT_TRUE(waitFor([&] { return s.shown("mainLibraryPage"); }));
  QTest::qWait(300);
  s.screen.screenshot("scan_e2e_library_of_three");
}

// The child's first start: the run is held where the queue takes over (its tasks recorded, none
// worked off), the parent told, and the process waits for its SIGKILL.
TEST(ScanResumeChild, RunsToTheQueueAndWaitsThere) {
  if (!isRole("run")) GTEST_SKIP() << "a child of the kill test";
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  bool paused = false;
  QObject::connect(s.app->state(), &AppState::stageLabelChanged, [&] {
    if (!paused && s.state().stageLabel() == kHandOverLabel) {
      paused = true;
      s.view().pauseProcessing();
    }
  });
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(fs::path(qEnvironmentVariable("HOME").toStdString()) / "Footage"));
  ASSERT_TRUE(waitFor([&] { return paused; }, kRunLimitMs)) << s.statuses.join(" | ").toStdString();
  const auto control = s.view().processingControl();
  ASSERT_TRUE(control);
  ASSERT_TRUE(waitFor([&] { return control->heldCount() > 0; }, kRunLimitMs));
  ::printf("%s\n", kHandedOver);
  ::fflush(stdout);
  waitFor([] { return false; }, kRunLimitMs);
  FAIL() << "not killed";
}

// The child's second start: the banner counts the three clips, and Resume works them off.
TEST(ScanResumeChild, ResumesWhatTheKilledRunLeft) {
  if (!isRole("resume")) GTEST_SKIP() << "a child of the kill test";
  {
    ASSERT_TRUE(fs::exists(AppPaths::catalogDatabaseFile()));
    catalogkit::CatalogStore store(AppPaths::catalogDatabaseFile());
    // The killed run recorded the clips' tasks and described none of them.
    for (const auto& clip : store.allAssetsLightweight()) {
      EXPECT_TRUE(clip.insights.summary.empty()) << clip.url << " described before the kill";
    }
  }
  Session s;
  ASSERT_NO_FATAL_FAILURE(s.showMain());
  ASSERT_TRUE(waitFor([&] { return s.state().pendingRecoveryCount() == 3; }, 60000))
      << s.state().pendingRecoveryCount();
  if (s.state().currentView() != ViewType::scanner) s.state().setCurrentView(ViewType::scanner);
  ASSERT_TRUE(waitFor([&] { return s.shown("incompleteProcessingBanner"); }));
  EXPECT_EQ(s.screen.require("incompleteProcessingText")->property("text").toString(),
            "3 clips have incomplete AI processing");
  QTest::qWait(300);
  s.screen.screenshot("scan_e2e_banner_after_kill");

  s.screen.clickWhenStill("resumeIncompleteButton");
  EXPECT_TRUE(s.state().isRecovering());
  ASSERT_TRUE(waitFor([&] { return !s.view().processingTask(); }, kRunLimitMs))
      << s.statuses.join(" | ").toStdString();
  EXPECT_FALSE(s.state().errorMessage()) << s.state().errorMessage()->toStdString();
  EXPECT_EQ(s.state().scanStatus(), QStringLiteral("Resume complete \u2014 3 clips"));
  EXPECT_FALSE(s.state().isRecovering());
  s.expectEachClipDescribedAtMostOnce(3);
  // A random checkpoint may leave a clip degraded, never failed, and each clip's stage once.
  std::set<std::pair<std::string, int>> failedStages;
  for (const auto& failed : s.state().failedTasks()) {
    EXPECT_EQ(failed.severity, catalogkit::FailureSeverity::degraded) << failed.fileName << ": " << failed.error;
    EXPECT_TRUE(failedStages.insert({failed.fileName, static_cast<int>(failed.taskType)}).second) << failed.fileName;
  }
  catalogkit::CatalogStore store(AppPaths::catalogDatabaseFile());
  const auto clips = store.allAssetsLightweight();
  ASSERT_EQ(clips.size(), 3u);
  for (const auto& clip : clips) EXPECT_FALSE(clip.insights.summary.empty()) << clip.url;
}

// This program again as a child on `home`, in `role`.
std::unique_ptr<QProcess> startChild(const QString& home, const char* role, const char* test) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VANTOREL_E2E_HOME", home);
  environment.insert("XDG_RUNTIME_DIR", home + "/run");
  environment.insert(kRoleVariable, role);
  process->setProcessEnvironment(environment);
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=ScanResumeChild.%1").arg(test)});
  EXPECT_TRUE(process->waitForStarted(30000));
  return process;
}

TEST(ScanResumeEndToEnd, ARunKilledMidwayShowsTheBannerAtTheNextStartAndResumeDescribesEachClipOnce) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  TinyHub served;
  QTemporaryDir home;
  QDir().mkpath(home.filePath("config/Vantorel"));
  QDir().mkpath(home.filePath("run"));
  QFile::setPermissions(home.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  {
    UserDefaults defaults(home.filePath("config/Vantorel/Vantorel.json"));
    prepareHome(home.path().toStdString(), defaults, served);
  }

  {
    auto run = startChild(home.path(), "run", "RunsToTheQueueAndWaitsThere");
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
          out += run->readAllStandardOutput();
          return out.contains(kHandedOver) || run->state() == QProcess::NotRunning;
        },
        kRunLimitMs + 60000))
        << out.toStdString();
    ASSERT_EQ(run->state(), QProcess::Running) << out.toStdString();
    ::kill(static_cast<pid_t>(run->processId()), SIGKILL);
    ASSERT_TRUE(run->waitForFinished(60000));
    EXPECT_EQ(run->exitStatus(), QProcess::CrashExit);
  }
  auto resume = startChild(home.path(), "resume", "ResumesWhatTheKilledRunLeft");
  QByteArray out;
  ASSERT_TRUE(waitFor(
      [&] {
        out += resume->readAllStandardOutput();
        return resume->state() == QProcess::NotRunning;
      },
      kRunLimitMs + 120000));
  out += resume->readAllStandardOutput();
  EXPECT_EQ(resume->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(resume->exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace
}  // namespace vantorel::app

#include "scan_resume_end_to_end_test.moc"
