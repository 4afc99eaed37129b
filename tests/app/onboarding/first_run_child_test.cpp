// The application itself as a child process on a fresh home, its model downloads served by a
// loopback hub in this process: a quit during the first-run download ends the process at once
// with status 0 and keeps the partial file, and the next start resumes it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/crash_report_client.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/models/model_hub.h"
#include "fake_hub.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using hub::testing::FakeHub;

constexpr const char* kFastModel = "mlx-community/gemma-4-e2b-it-8bit";
constexpr const char* kEmbeddingModel = "mlx-community/Qwen3-Embedding-4B-4bit-DWQ";
constexpr std::size_t kFirstMegabyte = 1 << 20;

std::shared_ptr<const std::string> text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(50);
  }
  return true;
}

// A home as a first start after "Get Started" leaves it: consent given, the introduction seen,
// Fast chosen, no models yet.
struct Home {
  QTemporaryDir dir;
  explicit Home(bool introductionSeen = true) {
    QDir().mkpath(dir.filePath("config/Vantorel"));
    QDir().mkpath(dir.filePath("run"));
    QFile::setPermissions(dir.filePath("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    UserDefaults defaults(dir.filePath("config/Vantorel/Vantorel.json"));
    defaults.setValue(QString::fromLatin1(kConsentVersionKey), QVariant::fromValue<qint64>(kCurrentConsentVersion));
    if (introductionSeen) {
      defaults.setValue("hasSeenOnboarding", true);
      defaults.setValue("settings.model.processingTier", "fast");
      defaults.setValue("settings.model.directorTier", "fast");
    }
    defaults.sync();
  }
  QString settingsFile() const { return dir.filePath("config/Vantorel/Vantorel.json"); }
  fs::path cache() const { return dir.filePath("cache/huggingface/hub").toStdString(); }
  std::vector<std::uintmax_t> partialFiles() const {
    std::vector<std::uintmax_t> sizes;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path().toStdString(), ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".incomplete") sizes.push_back(it->file_size());
    }
    return sizes;
  }
};

// The application on that home, its hub the loopback one.
std::unique_ptr<QProcess> startApplication(const Home& home, const std::string& endpoint) {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString root = home.dir.path();
  environment.insert("HOME", root);
  environment.insert("XDG_DATA_HOME", root + "/data");
  environment.insert("XDG_CACHE_HOME", root + "/cache");
  environment.insert("XDG_CONFIG_HOME", root + "/config");
  environment.insert("XDG_RUNTIME_DIR", root + "/run");
  environment.insert("HF_ENDPOINT", QString::fromStdString(endpoint));
  environment.remove("HF_HUB_CACHE");
  environment.remove("HF_HOME");
  process->setProcessEnvironment(environment);
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process->start(QCoreApplication::applicationDirPath() + "/vantorel", {});
  EXPECT_TRUE(process->waitForStarted(30000));
  return process;
}

void quitAndExpectStatusZero(QProcess& process) {
  process.terminate();  // SIGTERM: the application's own quit path
  // The quit bound is 6 s; a loaded machine gets a generous margin over it.
  ASSERT_TRUE(process.waitForFinished(60000)) << "the application did not leave";
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
}

TEST(FirstRunChild, AQuitDuringTheDownloadLeavesAtOnceKeepsThePartialFileAndTheNextStartResumesIt) {
  std::string weights(3 << 20, '\0');
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = char(i * 37 % 251);
  FakeHub hub;
  hub.addRepo(kFastModel, "0123456789abcdef0123456789abcdef01234567",
              {{"config.json", text(R"({"model": "fast"})"), false}, {"model.safetensors", text(weights), true}});
  hub.addRepo(kEmbeddingModel, "89abcdef0123456789abcdef0123456789abcdef",
              {{"config.json", text(R"({"model": "embedding"})"), false},
               {"model.safetensors.index.json",
                text(R"({"weight_map": {"embed": "model-00001-of-00001.safetensors"}})"), false},
               {"model-00001-of-00001.safetensors", text(std::string(4096, 'e')), true}});
  hub.stallAfter("model.safetensors", kFirstMegabyte);
  Home home;

  {
    auto first = startApplication(home, hub.endpoint());
    ASSERT_TRUE(waitFor([&] { return hub.stalledNow() > 0 || first->state() == QProcess::NotRunning; },
                        std::chrono::seconds(120)))
        << "the first-run download never reached the large file";
    ASSERT_EQ(first->state(), QProcess::Running);
    quitAndExpectStatusZero(*first);
    EXPECT_EQ(std::ranges::count(home.partialFiles(), kFirstMegabyte), 1) << "the partial file stays";
    EXPECT_FALSE(catalogkit::ModelHub::isModelDownloadedIn(home.cache(), kFastModel));
    EXPECT_EQ(hub.contentRequests("model-00001-of-00001.safetensors"), 0) << "nothing after the quit";
  }
  {
    auto second = startApplication(home, hub.endpoint());
    ASSERT_TRUE(waitFor(
        [&] {
          return (catalogkit::ModelHub::isModelDownloadedIn(home.cache(), kFastModel) &&
                  catalogkit::ModelHub::isModelDownloadedIn(home.cache(), kEmbeddingModel)) ||
                 second->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(120)));
    ASSERT_EQ(second->state(), QProcess::Running);
    EXPECT_EQ(hub.rangesSeen("model.safetensors"),
              (std::vector<std::string>{"", "bytes=" + std::to_string(kFirstMegabyte) + "-"}))
        << "resumed at the partial file's size";
    EXPECT_EQ(hub.contentRequests("model-00001-of-00001.safetensors"), 1);
    quitAndExpectStatusZero(*second);
  }
}

// xdotool on the application's window: its id, then clicks at points of the window.
struct WindowOnScreen {
  QString id;
  static std::optional<WindowOnScreen> find() {
    QProcess search;
    search.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^Vantorel$"});
    if (!search.waitForFinished(60000) || search.exitCode() != 0) return std::nullopt;
    const QString id = QString::fromUtf8(search.readAllStandardOutput()).split('\n').value(0).trimmed();
    if (id.isEmpty()) return std::nullopt;
    return WindowOnScreen{id};
  }
  void click(int x, int y) const {
    QProcess::execute("xdotool", {"mousemove", "--window", id, QString::number(x), QString::number(y), "click", "1"});
  }
};

// A fresh home (consent given by the test) through the introduction by clicks, Fast on the engine
// page, then "Get Started": the fast checkpoint and the embedding model arrive, nothing of the
// medium tier, and the settings file holds what was chosen.
TEST(FirstRunChild, AFreshHomeThroughTheIntroductionOnFastFetchesTheFastCheckpoint) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
  FakeHub hub;
  hub.addRepo(kFastModel, "0123456789abcdef0123456789abcdef01234567",
              {{"config.json", text(R"({"model": "fast"})"), false},
               {"model.safetensors", text(std::string(2 << 20, 'f')), true}});
  hub.addRepo(kEmbeddingModel, "89abcdef0123456789abcdef0123456789abcdef",
              {{"config.json", text(R"({"model": "embedding"})"), false},
               {"model.safetensors.index.json",
                text(R"({"weight_map": {"embed": "model-00001-of-00001.safetensors"}})"), false},
               {"model-00001-of-00001.safetensors", text(std::string(4096, 'e')), true}});
  Home home(false);
  auto application = startApplication(home, hub.endpoint());
  const std::optional<WindowOnScreen> window = WindowOnScreen::find();
  ASSERT_TRUE(window) << "no window";
  // Points of the window at its first size (1280 x 864): the sixth and seventh dots, the Fast
  // card on the engine page and the main button. A dot's click is the same however often it
  // comes, so each step repeats until its effect shows (the launch may still be on screen).
  const auto settings = [&home] { return UserDefaults(home.settingsFile()); };
  const auto repeatUntil = [&](const std::function<void()>& clicks, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 60 && application->state() == QProcess::Running; ++attempt) {
      clicks();
      if (waitFor(done, std::chrono::seconds(2))) return true;
    }
    return false;
  };
  ASSERT_TRUE(repeatUntil(
      [&] {
        window->click(674, 757);  // the engine page's dot
        QTest::qWait(1200);       // its slide and reveals
        window->click(423, 561);  // Fast
      },
      [&] { return settings().stringValue("settings.model.processingTier") == QString("fast"); }))
      << "the Fast card never took a click";
  EXPECT_EQ(settings().stringValue("settings.model.directorTier"), std::optional<QString>("fast"));
  EXPECT_EQ(hub.totalContentRequests(), 0) << "nothing is fetched before Get Started";
  ASSERT_TRUE(repeatUntil(
      [&] {
        window->click(690, 757);  // the last page's dot
        QTest::qWait(600);
        window->click(640, 804);  // "Get Started"
      },
      [&] { return settings().boolValue("hasSeenOnboarding") == true; }));
  ASSERT_TRUE(waitFor(
      [&] {
        return (catalogkit::ModelHub::isModelDownloadedIn(home.cache(), kFastModel) &&
                catalogkit::ModelHub::isModelDownloadedIn(home.cache(), kEmbeddingModel)) ||
               application->state() == QProcess::NotRunning;
      },
      std::chrono::seconds(120)));
  ASSERT_EQ(application->state(), QProcess::Running);
  EXPECT_FALSE(fs::exists(home.cache() / "models--mlx-community--gemma-4-e4b-it-8bit")) << "the chosen tier only";
  quitAndExpectStatusZero(*application);
}

}  // namespace
}  // namespace vantorel::app
