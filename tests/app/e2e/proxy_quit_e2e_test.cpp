// The whole application quit while its proxy pass writes a movie: a home past its first run, signed in on the hosted
// backend's stand-in (auth and REST behind one address, on PostgreSQL), with a cloud-drive folder and proxies on. The
// first start analyses a folder of clips, signs in from the window, turns sync on and is ended by SIGTERM while a proxy
// grows; the second start resumes the pass and is quit by closing its window while a proxy grows; the third finishes
// it. After each start no partial movie is left anywhere in the home, every proxy in the cloud-drive folder is a whole
// movie, and the clips, the account and its key are all still there.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/account/auth_manager.h"
#include "app/pipeline/pipeline_service.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/shell/app_delegate.h"
#include "app/shell/notification_hub.h"
#include "app/shell/termination_signals.h"
#include "app/shell/user_defaults.h"
#include "app/sync/mac_file_sync_manager.h"
#include "app/sync/mac_sync_key_manager.h"
#include "auth_peer.h"
#include "backend_peer.h"
#include "catalogkit/store/catalog_store.h"
#include "e2e/app_session.h"
#include "project_front.h"
#include "media_fixtures.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using testing::isRole;
using testing::Session;
using testing::TinyHub;
using testing::waitStep;
using vantorel::testing::AuthPeer;
using vantorel::testing::BackendPeer;

constexpr const char* kReadyForTerm = "ready-for-sigterm";
constexpr const char* kEmail = "editor@example.org";
constexpr const char* kPassword = "harbour-kettle-42";
constexpr int kClips = 3;
constexpr double kClipSeconds = 8;
// The pipeline's ordered shutdown under the sanitizers on a loaded machine can outlast the product's few seconds; the
// test holds that the quit finishes its stops, not how fast.
constexpr std::chrono::seconds kQuitFallback{90};

fs::path homePath() { return qEnvironmentVariable("HOME").toStdString(); }
fs::path cloudDrive() { return homePath() / "Cloud Drive"; }

// Partial proxy and HLS source movies, as the proxy writer names them while it writes.
bool isPartialMovie(const fs::path& file) {
  const std::string name = file.filename().string();
  return (name.starts_with("proxy-") || name.starts_with("hls-src-")) && name.ends_with(".mov");
}

std::vector<fs::path> filesUnder(const fs::path& folder, bool (*keep)(const fs::path&)) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && keep(it->path())) files.push_back(it->path());
  }
  return files;
}

bool isMovie(const fs::path& file) { return file.extension() == ".mov"; }

std::vector<fs::path> partialMoviesIn(const fs::path& folder) { return filesUnder(folder, isPartialMovie); }

// --- The children: one start of the application each.

// The process's quit path, as the application's main sets it up, with the leaving recorded in place of ending the event
// loop, and the connections main makes beside the window.
struct QuittableStart {
  std::optional<AppDelegateQuitReason> left;
  bool writingAtQuit = false;
  AppDelegate delegate{environment(left)};
  // Before the application object, which registers its stops with the shared delegate.
  bool launched = (delegate.willFinishLaunching(), true);
  TerminationSignals termination;
  Session s;

  static AppDelegateEnvironment environment(std::optional<AppDelegateQuitReason>& left) {
    AppDelegateEnvironment e;
    e.fallback = kQuitFallback;
    e.leave = [&left](AppDelegateQuitReason reason) {
      UserDefaults::standard().sync();
      left = reason;
    };
    return e;
  }

  void wire() {
    delegate.attachTerminationSignals(termination);
    delegate.attachWindow(s.screen.window());
    AuthManager& auth = *s.app->authManager();
    QObject::connect(&auth, &AuthManager::userIdChanged, s.app.get(), [this, &auth] {
      const QVariant id = auth.property("userId");
      s.app->handleUserIdChange(id.isNull() || !id.isValid() ? std::nullopt
                                                             : std::optional(id.toString().toStdString()));
    });
    QObject::connect(&NotificationHub::shared(), &NotificationHub::VantorelCatalogDidChange, s.app.get(),
                     &TessarineUIApp::handleCatalogChange);
    // Whether the pass was still writing a movie when the quit came.
    QObject::connect(&delegate, &AppDelegate::isTerminatingChanged, [this] {
      if (delegate.isTerminating()) writingAtQuit = !partialMoviesIn(privateWorkFolder()).empty();
    });
    ASSERT_NO_FATAL_FAILURE(s.showMain());
  }
};

void openSettingsSection(Session& s, const QString& section) {
  if (!s.shown("settingsSectionMenu")) {
    ASSERT_TRUE(waitStep([&] { return s.shown("sidebarEntry_settings"); }));
    s.screen.clickWhenStill("sidebarEntry_settings");
  }
  const QString row = "settingsMenuRow_" + section;
  ASSERT_TRUE(waitStep([&] { return s.shown(row); })) << row.toStdString();
  s.screen.clickWhenStill(row);
  ASSERT_TRUE(waitStep([&] { return s.state().property("settingsSection").toString() == section; }))
      << section.toStdString();
}

void type(Session& s, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(s.screen.window(), *c);
}

// Scrolls the settings page so that the item sits in its upper part, as a person scrolls to it.
void scrollIntoView(Session& s, const QString& name) {
  QQuickItem* target = s.screen.item(name);
  QQuickItem* view = target;
  while (view && !view->inherits("QQuickFlickable")) view = view->parentItem();
  if (!target || !view) return;
  const double y = target->mapToItem(view, QPointF(0, 0)).y() + view->property("contentY").toDouble();
  const double maxY = std::max(0.0, view->property("contentHeight").toDouble() - view->height());
  view->setProperty("contentY", std::clamp(y - 200, 0.0, maxY));
}

QString shownText(Session& s, const QString& name) {
  QQuickItem* item = s.screen.item(name);
  return item && item->isVisible() ? item->property("text").toString() : QString();
}

// The growing proxy movie once it has grown between two looks: the pass is writing it.
fs::path waitForAProxyBeingWritten(Session& s, const QString& shot) {
  const fs::path folder = privateWorkFolder();
  fs::path seen;
  std::uintmax_t seenSize = 0;
  fs::path growing;
  const bool held = testing::waitWhileProgressing(
      [&] {
        for (const fs::path& file : partialMoviesIn(folder)) {
          std::error_code ec;
          const std::uintmax_t size = fs::file_size(file, ec);
          if (ec) continue;
          if (file == seen && size > seenSize && seenSize > 0) {
            growing = file;
            return true;
          }
          seen = file;
          seenSize = size;
        }
        return false;
      },
      [&] { return QString::fromStdString(seen.string()) + QString::number(seenSize); }, testing::kRunStallMs);
  EXPECT_TRUE(held) << "no proxy movie grew in " << folder;
  if (held) {
    // The window tells of the pass on the sync card.
    scrollIntoView(s, "proxyPipelineStatusRow");
    EXPECT_TRUE(waitStep([&] { return shownText(s, "proxyStatusText").startsWith("Transcoding"); }))
        << shownText(s, "proxyStatusText").toStdString();
    s.screen.screenshot(shot);
  }
  return growing;
}

void expectQuitLeftNoPartialMovie(QuittableStart& start) {
  ASSERT_TRUE(start.left.has_value());
  EXPECT_EQ(*start.left, AppDelegateQuitReason::finished) << "the quit's stops did not end before its fallback";
  EXPECT_TRUE(start.writingAtQuit) << "the pass was no longer writing when the quit came";
  // Removed by the quit itself, not only by the next start's sweep.
  const auto left = partialMoviesIn(privateWorkFolder());
  EXPECT_TRUE(left.empty()) << left.front();
}

// The first start: the folder analysed, the account signed in from the window, sync turned on; SIGTERM from the parent
// while the pass writes the first proxies.
TEST(WholeApplicationProxyQuitChild, AnalyseSignInAndQuitBySignal) {
  if (!isRole("first")) GTEST_SKIP() << "a child of the whole-application test";
  QuittableStart start;
  ASSERT_NO_FATAL_FAILURE(start.wire());
  Session& s = start.s;

  ASSERT_TRUE(waitStep([&] { return s.shown("analyzeFolderButton"); }));
  ASSERT_NO_FATAL_FAILURE(s.chooseAndStart(homePath() / "Footage"));
  ASSERT_TRUE(testing::waitWhileProgressing([&] { return !s.view().processingTask(); },
                                            [&] { return testing::runProgress(s); }, testing::kRunStallMs))
      << s.statuses.join(" | ").toStdString();
  ASSERT_EQ(s.state().assets().size(), static_cast<std::size_t>(kClips)) << s.statuses.join(" | ").toStdString();
  testing::mark("folder analysed");

  // Signed in from the account card's sheet.
  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "account"));
  ASSERT_TRUE(waitStep([&] { return s.shown("accountSignInButton"); }));
  s.screen.clickWhenStill("accountSignInButton");
  ASSERT_TRUE(waitStep([&] { return s.shown("signInEmailInput"); }));
  s.screen.clickWhenStill("signInEmailInput");
  type(s, kEmail);
  s.screen.clickWhenStill("signInPasswordInput");
  type(s, kPassword);
  s.screen.nextFrame();  // the typed text drawn
  s.screen.screenshot("proxy_quit_01_sign_in");
  s.screen.clickWhenStill("signInPrimary");
  AuthManager& auth = *s.app->authManager();
  ASSERT_TRUE(waitStep([&] { return auth.isSignedIn() || auth.errorMessage(); }, 60000)) << "no answer";
  ASSERT_TRUE(auth.isSignedIn()) << auth.errorMessage()->toStdString();
  ASSERT_TRUE(waitStep([&] { return !s.shown("signInSheet"); })) << "the sheet stayed open after the sign-in";
  testing::mark("signed in");

  // Sync turned on: a new catalog key in the keychain, then the account's start as on a sign-in (its sync pass, then
  // the proxy pass). Passkeys and the escrow sheet cannot run here.
  MacSyncKeyManager& keys = *s.app->syncKeyManager();
  ASSERT_TRUE(waitStep([&] { return keys.userId().has_value(); }));
  (void)keys.generate();
  s.app->handleUserIdChange(auth.userId()->toStdString());
  ASSERT_TRUE(keys.hasKey());

  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "cloudSync"));
  waitForAProxyBeingWritten(s, "proxy_quit_02_first_pass_writing");
  testing::mark(kReadyForTerm);
  ASSERT_TRUE(waitStep([&] { return start.left.has_value(); }, testing::kChildQuietMs)) << "no SIGTERM";
  expectQuitLeftNoPartialMovie(start);
}

// What a start after an earlier one finds again: the session, the catalog key and the clips.
void expectRestored(Session& s) {
  ASSERT_TRUE(waitStep([&] { return s.app->authManager()->isSignedIn(); }, 60000)) << "the session was lost";
  ASSERT_TRUE(waitStep([&] { return s.app->syncKeyManager()->hasKey(); })) << "the catalog key was lost";
  ASSERT_TRUE(waitStep([&] { return s.state().assets().size() == static_cast<std::size_t>(kClips); }, 60000))
      << s.state().assets().size();
}

// The second start: the session, the key and the clips restored, the pass resumed; the window closed while it writes.
TEST(WholeApplicationProxyQuitChild, ResumeAndQuitByClosingTheWindow) {
  if (!isRole("second")) GTEST_SKIP() << "a child of the whole-application test";
  QuittableStart start;
  ASSERT_NO_FATAL_FAILURE(start.wire());
  Session& s = start.s;
  ASSERT_NO_FATAL_FAILURE(expectRestored(s));
  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "cloudSync"));
  waitForAProxyBeingWritten(s, "proxy_quit_03_resumed_pass_writing");
  testing::mark("closing the window");
  s.screen.window()->close();
  ASSERT_TRUE(waitStep([&] { return start.left.has_value(); }, testing::kChildQuietMs)) << "the close did not quit";
  expectQuitLeftNoPartialMovie(start);
}

// The third start: the pass finishes; every clip's reference names its whole proxy.
TEST(WholeApplicationProxyQuitChild, FinishThePass) {
  if (!isRole("third")) GTEST_SKIP() << "a child of the whole-application test";
  QuittableStart start;
  ASSERT_NO_FATAL_FAILURE(start.wire());
  Session& s = start.s;
  AuthManager& auth = *s.app->authManager();
  ASSERT_NO_FATAL_FAILURE(expectRestored(s));
  ASSERT_NO_FATAL_FAILURE(openSettingsSection(s, "cloudSync"));

  // Every clip's reference recorded: the pass wrote, moved and recorded each proxy.
  catalogkit::CatalogStore store(PipelineService::catalogDatabaseURL());
  const std::string user = auth.userId()->toLower().toStdString();
  const auto recorded = [&] {
    for (const auto& clip : s.state().assets()) {
      if (!store.syncFileRefs(clip.id()).proxy) return false;
    }
    return true;
  };
  ASSERT_TRUE(testing::waitWhileProgressing(
      recorded, [&] { return QString::number(filesUnder(cloudDrive(), isMovie).size()); }, testing::kRunStallMs))
      << "the pass did not record every clip's proxy";
  for (const auto& clip : s.state().assets()) {
    const auto proxy = store.syncFileRefs(clip.id()).proxy;
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->path, "Proxies/" + user + "/" + clip.id().toLowerString() + ".mov");
    EXPECT_TRUE(fs::exists(cloudDrive() / "Documents" / proxy->path)) << proxy->path;
  }
  scrollIntoView(s, "proxyPipelineStatusRow");
  EXPECT_TRUE(waitStep([&] { return shownText(s, "proxyProgressText") == "All 3 clips have proxies"; }))
      << shownText(s, "proxyProgressText").toStdString();
  s.screen.screenshot("proxy_quit_04_all_proxies");
  s.screen.window()->close();
  ASSERT_TRUE(waitStep([&] { return start.left.has_value(); }, testing::kChildQuietMs)) << "the close did not quit";
  EXPECT_EQ(*start.left, AppDelegateQuitReason::finished);
}

// --- The parent.

class WholeApplicationProxyQuit : public ::testing::Test {
 protected:
  // One start as a child on the home; it passed its own checks.
  void runChild(const char* role, const char* test, bool signalWhenReady) {
    SCOPED_TRACE(role);
    auto child = testing::startChild(home_.path(), role, QStringLiteral("WholeApplicationProxyQuitChild.") + test);
    QByteArray out;
    if (signalWhenReady) {
      // The child's own step limits end it when a step fails; the watch only ends a child that hangs.
      ASSERT_TRUE(testing::watchChild(*child, out, [](const QByteArray& o) { return o.contains(kReadyForTerm); }))
          << role << " wrote nothing for " << testing::kChildQuietMs << " ms";
      ASSERT_EQ(child->state(), QProcess::Running) << out.toStdString();
      ::kill(static_cast<pid_t>(child->processId()), SIGTERM);
    }
    // The quit path ends the process by its fallback (kQuitFallback) at the latest.
    EXPECT_TRUE(testing::endedPassing(*child, out)) << role;
  }

  // What a later reader finds after a start: no partial movie anywhere in the home, and every movie in the cloud-drive
  // folder a whole HEVC proxy of a clip's length. Returns their count.
  std::size_t expectOnlyWholeProxies() {
    const fs::path home = home_.path().toStdString();
    for (const fs::path& partial : partialMoviesIn(home)) ADD_FAILURE() << "a partial movie was left: " << partial;
    const auto movies = filesUnder(home / "Cloud Drive", isMovie);
    for (const fs::path& movie : movies) {
      const auto probed = testing::probeVideo(movie);
      if (!probed) {
        ADD_FAILURE() << "not a whole movie: " << movie;
        continue;
      }
      EXPECT_EQ(probed->codec, "hevc") << movie;
      EXPECT_NEAR(probed->seconds, kClipSeconds, 0.1) << movie;
    }
    testing::mark((std::to_string(movies.size()) + " whole proxies in the cloud-drive folder").c_str());
    return movies.size();
  }

  std::int64_t storedRecords() {
    const auto rows = data_->sql("SELECT count(*) FROM catalog_records WHERE NOT deleted");
    return rows.empty() || !rows[0][0] ? -1 : std::stoll(*rows[0][0]);
  }

  QTemporaryDir home_;
  std::unique_ptr<BackendPeer> data_;
};

TEST_F(WholeApplicationProxyQuit, AQuitWhileAProxyIsWrittenLeavesNoPartialMovieAndTheNextStartsFinishThePass) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  if (const auto reason = BackendPeer::unavailableReason()) GTEST_SKIP() << *reason;
  data_ = std::make_unique<BackendPeer>();
  AuthPeer::Options options;
  options.publishableKey = data_->publishableKey();
  options.jwtSecret = data_->jwtSecret();
  options.now = [peer = data_.get()] { return peer->nowSeconds(); };
  AuthPeer auth(options);
  auth.addUser(kEmail, kPassword);
  vantorel::testing::ProjectFront gateway(auth.url(), data_->url());
  qputenv("VANTOREL_SUPABASE_URL", QByteArray::fromStdString(gateway.url()));
  qputenv("VANTOREL_SUPABASE_ANON_KEY", QByteArray::fromStdString(data_->publishableKey()));

  TinyHub served;
  QDir().mkpath(home_.filePath("config/Vantorel"));
  QDir().mkpath(home_.filePath("run"));
  QFile::setPermissions(home_.filePath("run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  {
    UserDefaults defaults(home_.filePath("config/Vantorel/Vantorel.json"));
    const fs::path footage = testing::prepareHome(home_.path().toStdString(), defaults, served, {});
    const char* sources[kClips] = {"testsrc", "testsrc2", "smptebars"};
    for (int i = 0; i < kClips; ++i) {
      media::testing::ffmpeg(
          {"-f", "lavfi", "-i",
           std::string(sources[i]) + "=size=960x540:rate=25:duration=" + std::to_string(kClipSeconds), "-pix_fmt",
           "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
           (footage / ("take_" + std::to_string(i + 1) + ".mp4")).string()});
    }
    // The cloud-drive folder the user chose, and proxies on at the original size.
    const fs::path drive = home_.path().toStdString() + "/Cloud Drive";
    fs::create_directories(drive);
    defaults.setValue(MacFileSyncManager::kContainerFolderKey, QString::fromStdString(drive.string()));
    MacProxySettings proxies(&defaults);
    auto config = proxies.config();
    config.enabled = true;
    config.resolutionTier = sync_core::ProxyEncodingConfiguration::ResolutionTier::original;
    proxies.setConfig(config);
    proxies.persistConfig();
    defaults.sync();
  }

  ASSERT_NO_FATAL_FAILURE(runChild("first", "AnalyseSignInAndQuitBySignal", true));
  const std::size_t afterSignal = expectOnlyWholeProxies();
  EXPECT_LT(afterSignal, static_cast<std::size_t>(kClips)) << "the pass had ended before the quit";
  EXPECT_EQ(storedRecords(), kClips) << "the account's catalog on the backend";

  ASSERT_NO_FATAL_FAILURE(runChild("second", "ResumeAndQuitByClosingTheWindow", false));
  const std::size_t afterClose = expectOnlyWholeProxies();
  EXPECT_LT(afterClose, static_cast<std::size_t>(kClips)) << "the pass had ended before the quit";
  EXPECT_EQ(storedRecords(), kClips);

  ASSERT_NO_FATAL_FAILURE(runChild("third", "FinishThePass", false));
  EXPECT_EQ(expectOnlyWholeProxies(), static_cast<std::size_t>(kClips));
  EXPECT_EQ(storedRecords(), kClips);
}

}  // namespace
}  // namespace vantorel::app
