/*
 * Runs the whole application end to end against tiny models served by a fake hub. TinyHub writes
 * and serves the models, prepareHome then fills a home folder with settings, downloaded models and
 * footage, and a Session starts the app on it; showMain must come before chooseAndStart, which
 * relies on the chooser it installs. Tests can also run in child processes, begun by startChild
 * and judged by endedPassing. The waits print lines through a shared clock, and a parent takes a
 * child's long silence for a hang, so those lines keep a slow child alive.
 */
#include "app_session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

#include <stdio.h>
#include <stdlib.h>

#include <thread>
#include <utility>

#include "app/detail/detail_overlay_host.h"
#include "app/library/library_catalog_reader.h"
#include "app/library/library_page.h"
#include "app/shell/qml_engine_setup.h"
#include "app/shell/user_defaults.h"
#include "app/shell/crash_report_client.h"
#include "catalogkit/models/model_hub.h"
#include "embedding/tiny_embedding.h"
#include "hub_test_support.h"
#include "media_fixtures.h"
#include "player/wait_for.h"
#include "vision/tiny_vlm.h"

namespace vantorel::app::testing {

namespace {

namespace fs = std::filesystem;
using catalogkit::ModelHub;
using hub::testing::FakeHub;

// The fast tier's vision model, the medium one, and the embedder.
constexpr const char* kFastModel = "mlx-community/gemma-4-e2b-it-8bit";
constexpr const char* kMediumModel = "mlx-community/gemma-4-e4b-it-8bit";
constexpr const char* kVisionModels[] = {kFastModel, kMediumModel};
// The files served under these ids are the tiny models that TinyHub writes, so a download takes
// little time.
constexpr const char* kEmbeddingModel = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ";

// Publishes each regular file below the folder under its path relative to that folder, with
// forward slashes: root/vlm/a/b.json is served as a/b.json. The contents are read into memory
// here, so the folder must be fully written before the call.
void serve(FakeHub& hub, const std::string& id, const fs::path& folder) {
  std::vector<FakeHub::File> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({entry.path().lexically_relative(folder).generic_string(),
                     std::make_shared<const std::string>(hub::testing::readFile(entry.path())), false});
  }
  hub.addRepo(id, "0123456789abcdef0123456789abcdef01234567", std::move(files));
}

}  // namespace

// Writes the three models first, because serve reads them at once. The endpoint then goes into the
// process environment, where this process and children started later by startChild find it.
TinyHub::TinyHub(const lm::testing::TinyVlmOptions& fast, const lm::testing::TinyVlmOptions& medium) {
  const fs::path root = folders.path().toStdString();
  lm::testing::writeTinyVlm(root / "vlm", fast);
  lm::testing::writeTinyVlm(root / "medium", medium);
  lm::testing::writeTinyEmbeddingModel(root / "embedder");
  serve(hub, kFastModel, root / "vlm");
  serve(hub, kMediumModel, root / "medium");
  serve(hub, kEmbeddingModel, root / "embedder");
  ::setenv("HF_ENDPOINT", hub.endpoint().c_str(), 1);
}

// Returns the folder that holds the generated clips. The hub must stay up during the call, since
// the models are downloaded from it into the home's own cache.
fs::path prepareHome(const fs::path& home, UserDefaults& defaults, const TinyHub& served,
                     const std::vector<FootageClip>& clips) {
  defaults.setValue(QString::fromLatin1(kConsentVersionKey), QVariant::fromValue<qint64>(kCurrentConsentVersion));
  defaults.setValue("hasSeenOnboarding", true);
  defaults.setValue("settings.model.processingTier", "fast");
  defaults.setValue("settings.model.directorTier", "fast");
  defaults.sync();
  const fs::path cache = home / "cache" / "huggingface" / "hub";
  // A download blocks, which the main thread may not.
  std::thread([&] {
    // The lambda captures by reference, which is sound because the thread is joined within the
    // same statement. The join also makes sure the downloads have ended before the checks below.
    const auto client = ModelHub::makeHubClientFor(cache, served.hub.endpoint());
    for (const char* id : kVisionModels) ModelHub::downloadWith(client, id, {});
    ModelHub::downloadWith(client, kEmbeddingModel, {});
  }).join();
  for (const char* id : kVisionModels) EXPECT_TRUE(ModelHub::isModelDownloadedIn(cache, id)) << id;
  EXPECT_TRUE(ModelHub::isModelDownloadedIn(cache, kEmbeddingModel));

  const fs::path footage = home / "Footage";
  fs::create_directories(footage);
  for (const FootageClip& clip : clips) {
    // The options are appended to the source name, so it must be a bare lavfi source: "testsrc"
    // becomes "testsrc=size=320x240:rate=25:duration=3", which gives 75 frames.
    media::testing::ffmpeg({"-f", "lavfi", "-i", clip.source + "=size=320x240:rate=25:duration=3", "-pix_fmt",
                            "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", (footage / clip.name).string()});
  }
  return footage;
}

// The app has to exist before the screen, whose context objects point into it.
Session::Session(TessarineUIApp::DirectorEngineFactory makeDirectorEngine)
    : app(std::make_unique<TessarineUIApp>(false, std::move(makeDirectorEngine))),
      // The window's context objects, as the application's main gives them.
      screen(QString::fromLatin1(kMainWindowQml), app->state(),
             {{"tessarineApp", app.get()},
              {"mainWindow", app->contentView()},
              {"libraryPage", &app->contentView()->libraryPage()},
              {"detailOverlayHost", &app->contentView()->detailHost()}}) {
  // Keeps a label when it differs from the last one kept, so a repeated signal adds nothing, while
  // a label that comes back later is recorded again.
  QObject::connect(app->state(), &AppState::stageLabelChanged, [this] {
    const QString label = app->state()->stageLabel();
    if (labels.empty() || labels.back() != label) labels.push_back(label);
  });
  QObject::connect(app->state(), &AppState::scanStatusChanged, [this] { statuses << app->state()->scanStatus(); });
  // The state is the context object, so this connection ends with it.
  QObject::connect(&app->contentView()->catalogReader(), &LibraryCatalogReader::loaded, app->state(), [this] {
    app->state()->refreshCatalogClipIDs();
    app->state()->refreshClipIDsForAssets(app->state()->sharedAssets());
  });
  // Started last, so that the recorders above miss no change made during the start.
  app->start(std::nullopt);
}

// The view holds a plain pointer to this object's chooser, so it is cleared before the members are
// destroyed.
Session::~Session() {
  if (app->contentView()) app->contentView()->setFolderChooser(nullptr);
}

// False both for an item that does not exist and for one hidden by itself or by an ancestor.
bool Session::shown(const QString& name) const {
  QQuickItem* item = screen.item(name);
  return item && item->isVisible();
}

// A failed ASSERT returns from this function alone, so a caller that must stop has to check for a
// fatal failure itself. The same holds for the other void steps here.
void Session::showMain() {
  ASSERT_TRUE(waitStep([&] { return app->rootContent() == "main"; }, 120000)) << app->rootContent().toStdString();
  ASSERT_TRUE(app->contentView());
  view().setFolderChooser(&chooser);
}

void Session::chooseAndStart(const fs::path& footage) {
  ASSERT_EQ(view().folderChooser(), &chooser);
  ASSERT_TRUE(waitStep([&] { return shown("analyzeFolderButton"); }));
  screen.clickWhenStill("analyzeFolderButton");
  // Checked right after the click without a wait, so the change of view and the opening of the
  // chooser must happen within the click.
  ASSERT_EQ(state().currentView(), ViewType::scanner);
  ASSERT_EQ(chooser.opened, 1);
  chooser.choose({QString::fromStdString(footage.string())});
  ASSERT_TRUE(view().selectedFolder());
  EXPECT_EQ(*view().selectedFolder(), footage);
  EXPECT_FALSE(view().processingTask()) << "a choice starts nothing";
  screen.clickWhenStill("startAnalysisButton");
  // The card may prepare the folder first; the run follows.
  ASSERT_TRUE(waitStep([&] { return view().processingTask() != nullptr; }, 60000)) << state().scanStatus().toStdString();
}

// The prefix has 16 characters, so "AI description (2/5)" is cut to "2/5)" and then to "2/5". The
// total must equal the number of clips and the count may not pass it. The hand-over label shares
// the prefix but holds no counts, so it is left out.
void Session::expectEachClipDescribedAtMostOnce(int clips) const {
  for (const QString& label : labels) {
    if (!label.startsWith("AI description (") || label == kHandOverLabel) continue;
    const QStringList counts = label.mid(16).chopped(1).split('/');
    ASSERT_EQ(counts.size(), 2) << label.toStdString();
    EXPECT_EQ(counts[1].toInt(), clips) << label.toStdString();
    EXPECT_LE(counts[0].toInt(), clips) << label.toStdString();
  }
}

// True in a child that startChild gave this role.
bool isRole(const char* role) { return qgetenv(kRoleVariable) == role; }

namespace {
// The clock starts on first use, so the printed times count from the first mark or heartbeat, not
// from the start of the process.
QElapsedTimer& sinceFirstMark() {
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock;
}
// When the last line was printed, on that clock. mark sets it and heartbeat reads it without a
// lock, so both belong on one thread.
qint64 lastLineMs = 0;
}  // namespace

// The flush matters in a child: its stdout is a pipe and would otherwise be buffered, leaving the
// watching parent to see silence.
void mark(const char* step) {
  lastLineMs = sinceFirstMark().elapsed();
  ::printf("[e2e %7.1f s] %s\n", lastLineMs / 1000.0, step);
  ::fflush(stdout);
}

// Prints at most one line per 5 seconds, however often short waits end. It runs when a wait ends
// or progress changes, so a single long wait prints nothing meanwhile.
void heartbeat() {
  if (sinceFirstMark().elapsed() - lastLineMs >= 5000) mark("a wait ended");
}

bool waitStep(const std::function<bool()>& condition, int milliseconds) {
  const bool held = waitFor(condition, milliseconds);
  heartbeat();
  return held;
}

// The limit is on time without a change, not on the total. With a stallMs of 60000 and a change
// after 50 s, the wait may last until 110 s. It returns false on a stall, and a progress text that
// keeps changing can hold it open without bound.
bool waitWhileProgressing(const std::function<bool()>& done, const std::function<QString()>& progress, int stallMs) {
  QElapsedTimer still;
  still.start();
  QString last = progress();
  while (!done()) {
    if (still.elapsed() > stallMs) return false;
    // The application works on this thread's event loop, so without this call the awaited progress
    // could not happen.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qSleep(10);
    if (const QString now = progress(); now != last) {
      last = now;
      still.restart();
      heartbeat();
    }
  }
  heartbeat();
  return true;
}

// Returns true when the condition holds or the child has ended, and false when it stayed silent
// too long; in that case the child is still running. New output is appended to out, so a caller
// can watch the same child in several calls.
bool watchChild(QProcess& child, QByteArray& out, const std::function<bool(const QByteArray&)>& until) {
  QElapsedTimer quiet;
  quiet.start();
  // Text already in out was handled by an earlier call and is not echoed again.
  qsizetype echoed = out.size();
  for (;;) {
    const QByteArray more = child.readAllStandardOutput();
    if (!more.isEmpty()) {
      out += more;
      quiet.restart();
      // Whole lines only, so that the child's lines stay apart from this process's own.
      const qsizetype end = out.lastIndexOf('\n') + 1;
      // With "ab\ncd" collected, end is 3: "ab" goes out with its newline, and "cd" waits until
      // its line is complete.
      if (end > echoed) {
        ::fwrite(out.constData() + echoed, 1, static_cast<std::size_t>(end - echoed), stderr);
        echoed = end;
      }
    }
    if (until(out) || child.state() == QProcess::NotRunning) return true;
    if (quiet.elapsed() > kChildQuietMs) return false;
    // The child's output wakes the wait at once.
    child.waitForReadyRead(100);
  }
}

// A text to compare, for waitWhileProgressing: any change in it counts as progress. It reads like
// "Indexing @ 3/5 0.6000"; the four decimals mean that a smaller step in the fraction may not
// show.
QString runProgress(Session& s) {
  const AppState& state = s.state();
  return state.stageLabel() + QStringLiteral(" @ %1/%2 %3")
                                  .arg(state.completedCount())
                                  .arg(state.totalToScan())
                                  .arg(state.scanProgress(), 0, 'f', 4);
}

// Call it before startChild, which points the child's XDG_RUNTIME_DIR at the run folder. That
// folder must be accessible to its owner alone.
void makeHomeFolders(const QString& home) {
  QDir().mkpath(home + "/config/Vantorel");
  QDir().mkpath(home + "/run");
  QFile::setPermissions(home + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

::testing::AssertionResult endedPassing(QProcess& child, QByteArray& out) {
  // The child's own step limits end it when a step fails; the watch only ends a child that hangs.
  if (!watchChild(child, out, [](const QByteArray&) { return false; })) {
    return ::testing::AssertionFailure() << "the child wrote nothing for " << kChildQuietMs << " ms";
  }
  // Picks up what the child wrote between the last read and its end, where the summary line
  // usually is.
  out += child.readAllStandardOutput();
  // The exit code alone is not enough: gtest also exits with 0 when the filter matches nothing or
  // the test is skipped. The summary must name one passed test.
  if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !out.contains("[  PASSED  ] 1 test")) {
    return ::testing::AssertionFailure() << "the child ended with exit code " << child.exitCode()
                                         << (child.exitStatus() == QProcess::NormalExit ? "" : " (it crashed)") << ":\n"
                                         << out.toStdString();
  }
  return ::testing::AssertionSuccess();
}

// Empty when ffprobe fails. A file without a video stream still gives a result, with no codec and
// the container's duration.
std::optional<ProbedVideo> probeVideo(const std::filesystem::path& file) {
  std::string text;
  try {
    text = media::testing::ffprobeJson(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
  ProbedVideo out;
  for (const QJsonValue stream : json["streams"].toArray()) {
    if (stream["codec_type"].toString() != "video") continue;
    out.codec = stream["codec_name"].toString();
    // ffprobe writes durations as strings, such as "3.000000". A missing or unreadable one becomes
    // 0 and leads to the fallback below. With several video streams, the last one counts.
    out.seconds = stream["duration"].toString().toDouble();
  }
  // Some containers, such as Matroska, often state the duration for the whole file and not per
  // stream.
  if (!(out.seconds > 0)) out.seconds = json["format"].toObject()["duration"].toString().toDouble();
  return out;
}

// Reduces the labels to the order of stages: two "Indexing" labels followed by "Complete" give two
// entries. Labels with no known prefix are passed over, and a stage that returns after another is
// listed again.
std::vector<std::string> stagesIn(const std::vector<QString>& labels) {
  std::vector<std::string> stages;
  for (const QString& label : labels) {
    for (const char* prefix : {"AI description", "Scene extraction", "Folder planning", "Indexing", "Complete"}) {
      if (label.startsWith(prefix) && (stages.empty() || stages.back() != prefix)) stages.push_back(prefix);
    }
  }
  return stages;
}

// Runs this same test binary with a filter for one test. The caller owns the process, and
// destroying a QProcess kills a child that is still running.
std::unique_ptr<QProcess> startChild(const QString& home, const char* role, const QString& test) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VANTOREL_E2E_HOME", home);
  environment.insert("XDG_RUNTIME_DIR", home + "/run");
  environment.insert(kRoleVariable, role);
  process->setProcessEnvironment(environment);
  // The child's stderr goes straight to this process's own, while its stdout stays in the pipe for
  // watchChild to read.
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=%1").arg(test)});
  EXPECT_TRUE(process->waitForStarted(30000));
  return process;
}

}  // namespace vantorel::app::testing

#include "moc_app_session.cpp"
