// The local models card over real downloads: the hub client at the loopback hub serving tiny
// generated checkpoints under the tier ids, the hub cache in a temporary folder, and the card on
// screen, tapped as a person would.

#include <gtest/gtest.h>

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <atomic>

#include "app/settings/model_downloads.h"
#include "app/settings/model_quality_card.h"
#include "app/settings/model_tiers.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/model_tier.h"
#include "catalogkit/models/model_hub.h"
#include "fake_hub.h"
#include "player/wait_for.h"
#include "qml_screen.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::ModelTier;
using hub::testing::FakeHub;
using testing::QmlScreen;

constexpr const char* kCommit = "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c1b3d5f7e";
constexpr std::size_t kWeightsBytes = 192 * 1024;
// Half of the weights: 98304 of 196608 bytes. A transfer stalled here stands at about 50%, and a
// later resume has to ask for byte 98304 onward.
constexpr std::size_t kStallAt = 96 * 1024;

// The generator is seeded, so a given size and seed yield the same content on every run. The
// buffer is shared and constant, so it can be handed on without another copy.
std::shared_ptr<const std::string> bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xff);
  return std::make_shared<const std::string>(std::move(s));
}

// The name cardModel is not defined in this text; it is the context object that the fixture
// registers under exactly that name.
constexpr const char* kHost = R"(import QtQuick
import Vantorel
Rectangle {
    color: "#1e1a17"
    ModelQualityCard { x: 24; y: 24; width: 732; model: cardModel }
}
)";

// Everything a card needs, from hub to screen. Member order matters: the downloads are built from
// the cache root and the hub's endpoint, and the model keeps pointers to the defaults and the
// downloads, so those come first and are destroyed last.
struct CardScreen {
  CardScreen() {
    unsigned seed = 1;
    for (const ModelTier tier : catalogkit::allModelTiers()) {
      // The tier's raw name goes into the text, for example {"model_type":"tiny","tier":"fast"},
      // so no two repositories share a config. The weights differ too, because the seed rises with
      // each tier.
      const std::string config = R"({"model_type":"tiny","tier":")" + std::string(catalogkit::toRaw(tier)) + R"("})";
      hub.addRepo(std::string(catalogkit::modelIdentifier(tier)), kCommit,
                  {{"config.json", std::make_shared<const std::string>(config), false},
                   {"model.safetensors", bytes(kWeightsBytes, seed++), true}});
    }
    QFile file(dir.filePath("CardHost.qml"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kHost);
    file.close();
    hostURL = QUrl::fromLocalFile(file.fileName()).toString();
    // The model has to exist before the screen, which receives a bare pointer to it as a context
    // object.
    model = std::make_unique<ModelQualityCardModel>(ModelQualityCardModel::Dependencies{&defaults, &downloads});
    screen = std::make_unique<QmlScreen>(hostURL, &appState, QmlScreen::ContextObjects{{"cardModel", model.get()}},
                                         QSize(780, 420));
    // Presence checks finish some time after they are asked for. Waiting here lets a test read the
    // cell states right after construction.
    settle();
  }
  ~CardScreen() {
    // The download's end and the presence checks may still be queued for the card: let them land.
    downloads.stop({});
    until([&] { return !downloads.runningTier() && model->pendingChecks() == 0; });
    screen.reset();
  }

  bool until(const std::function<bool()>& condition) {
    return testing::waitFor([&] {
      screen->clock().advance(50);
      return condition();
    });
  }
  // Zero pending checks means the cell states now reflect what is in the cache.
  void settle() { until([&] { return model->pendingChecks() == 0; }); }
  // What a tap leads to, an alert or a cleared failure, depends on a presence check, so the helper
  // returns after the checks have come back. The alert itself still animates and needs its own
  // wait.
  void tap(const QString& name) {
    screen->clickWhenStill(name);
    settle();
  }
  // A missing item counts as not shown, so this can be used for parts that a cell may not have
  // created. text() instead requires the item to be there.
  bool shown(const QString& name) const {
    QQuickItem* item = screen->item(name);
    return item && item->isVisible();
  }
  QString text(const QString& name) const { return screen->require(name)->property("text").toString(); }
  // The fallback text tells a key that was never written from one that holds an empty string.
  QString stored(const char* key) const { return defaults.stringValue(QString::fromLatin1(key), QStringLiteral("<none>")); }
  // The map holds entries only for tiers with something to mark. A downloaded tier has none and
  // reads as an empty string here, so tests for that case ask contains() instead.
  QString state(const QString& tier) const { return model->cellStates().value(tier).toString(); }
  // Asks the hub cache on disk and not the card, so a test can compare what the card shows with
  // what was really stored.
  bool present(ModelTier tier) const {
    return catalogkit::ModelHub::isModelDownloadedIn(cacheRoot, std::string(catalogkit::modelIdentifier(tier)));
  }
  bool alertShown() const { return shown(QStringLiteral("modelDownloadAlertMessage")); }

  FakeHub hub;
  QTemporaryDir dir;
  fs::path cacheRoot = fs::path(dir.path().toStdString()) / "cache" / "huggingface" / "hub";
  UserDefaults defaults{dir.filePath("defaults.json")};
  // Both lambdas own copies of the path and the endpoint, so the ports refer to no member of the
  // fixture.
  ModelDownloads downloads{ModelDownloads::hubPorts([root = cacheRoot] { return root; },
                                                    [endpoint = hub.endpoint()] { return endpoint; })};
  AppState appState;
  QString hostURL;
  std::unique_ptr<ModelQualityCardModel> model;
  std::unique_ptr<QmlScreen> screen;
};

// Progress that a transfer thread reports after its download ended reaches no one.
TEST(ModelDownloads, OneAtATimeAndLateProgressIsDropped) {
  // Keeps the progress callback beyond its download, so that the test can call it when nothing is
  // running any more.
  std::function<void(double)> report;
  ModelDownloads::Ports ports;
  ports.isDownloaded = [](const std::string&) { return false; };
  // Stands in for a transfer: it reports one half and returns. Returning normally counts as
  // success, which is why finished is expected with an empty error.
  ports.download = [&](const std::string&, const std::function<void(double)>& progress, std::stop_token) {
    report = progress;
    progress(0.5);
  };
  ModelDownloads downloads(ports);
  std::vector<std::pair<QString, double>> seen;
  std::vector<QString> ended;
  QObject::connect(&downloads, &ModelDownloads::progressed,
                   [&](const QString& tier, double fraction) { seen.emplace_back(tier, fraction); });
  QObject::connect(&downloads, &ModelDownloads::finished, [&](const QString& tier, const QString& error) {
    EXPECT_TRUE(error.isEmpty());
    ended.push_back(tier);
  });
  // "large" names no tier, so it is refused before anything runs and leaves the slot free for the
  // next start.
  EXPECT_FALSE(downloads.start(QStringLiteral("large")));
  ASSERT_TRUE(downloads.start(QStringLiteral("fast")));
  // The port returns almost at once, so this refusal holds only because a download counts as
  // running until its end has been handled, not merely until the port has returned.
  EXPECT_FALSE(downloads.start(QStringLiteral("medium")));
  ASSERT_TRUE(testing::waitFor([&] { return !ended.empty(); }));
  EXPECT_EQ(seen, (std::vector<std::pair<QString, double>>{{QStringLiteral("fast"), 0.5}}));

  // The join comes before the next start for two reasons: the report is certain to fall between
  // two downloads, and the callback is not called while the second download replaces it.
  std::thread late([&] { report(0.9); });
  late.join();
  ASSERT_TRUE(downloads.start(QStringLiteral("medium")));
  ASSERT_TRUE(testing::waitFor([&] { return ended.size() == 2; }));
  // Two entries are "fast" and "medium" at 0.5 each. Had the late 0.9 been delivered there would
  // be three, and the check below also rules out that it was credited to the medium tier.
  EXPECT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen.back(), std::make_pair(QStringLiteral("medium"), 0.5));
}

TEST(ModelQualityCard, PercentIsCutTowardZero) {
  // 0.425 is 42.5 percent and shows as 42%; 0.999 shows as 99%, so a nearly finished download
  // never claims 100%.
  const std::pair<double, const char*> rows[] = {{0, "0%"}, {0.425, "42%"}, {0.999, "99%"}, {1, "100%"}, {0.0049, "0%"}};
  for (const auto& [fraction, text] : rows) EXPECT_EQ(downloadPercentText(fraction), QString::fromLatin1(text)) << fraction;
}

TEST(ModelQualityCard, AFreshInstallShowsMediumAndMarksMissingModelsWithoutWriting) {
  CardScreen s;
  EXPECT_EQ(s.model->chosenTier(), QStringLiteral("medium"));
  EXPECT_EQ(s.text("tierDescription"), QStringLiteral("Better description quality with reasonable speed and memory use."));
  // Medium is a fallback applied while reading. Showing the card must not turn it into a stored
  // choice.
  EXPECT_TRUE(s.defaults.allKeys().isEmpty());
  for (const char* tier : {"fast", "medium", "quality"}) EXPECT_EQ(s.state(QString::fromLatin1(tier)), "notCached") << tier;
  EXPECT_TRUE(s.shown("tierSize_medium"));
  EXPECT_EQ(s.text("tierSizeText_medium"), QStringLiteral("~2.5 GB"));
  EXPECT_EQ(s.text("tierSizeText_quality"), QStringLiteral("~6.5 GB"));
  s.screen->screenshot("model_quality_card_not_cached");

  // A stored tier that names none counts as medium; the key keeps its text.
  s.defaults.setValue(QString::fromLatin1(kProcessingTierKey), QStringLiteral("large"));
  EXPECT_EQ(s.model->chosenTier(), QStringLiteral("medium"));
  EXPECT_EQ(s.stored(kProcessingTierKey), QStringLiteral("large"));
  s.defaults.setValue(QString::fromLatin1(kProcessingTierKey), QStringLiteral("quality"));
  // The value was written straight to the defaults, without a tap, so this text shows that the
  // card follows the store.
  EXPECT_EQ(s.text("tierDescription"), QStringLiteral("Highest quality analysis \u00B7 requires more RAM and processing time."));
}

TEST(ModelQualityCard, ATapOnAnAbsentTierChoosesItForBothRolesAndAsks) {
  CardScreen s;
  s.tap("tierCell_medium");
  // The choice is stored in all three keys before the alert is answered. Cancelling therefore
  // declines the download, not the tier.
  EXPECT_EQ(s.stored(kProcessingTierKey), QStringLiteral("medium"));
  EXPECT_EQ(s.stored(kDirectorTierKey), QStringLiteral("medium"));
  EXPECT_EQ(s.stored(kLegacyModelTierKey), QStringLiteral("medium"));
  ASSERT_TRUE(s.until([&] { return s.alertShown(); }));
  EXPECT_EQ(s.text("modelDownloadAlertTitle"), QStringLiteral("Model Not Downloaded"));
  EXPECT_EQ(s.text("modelDownloadAlertMessage"), QStringLiteral("This model (~2.5 GB) isn't downloaded yet."));

  s.screen->clickWhenStill("alertCancel");
  ASSERT_TRUE(s.until([&] { return !s.alertShown(); }));
  EXPECT_EQ(s.model->chosenTier(), QStringLiteral("medium"));
  EXPECT_EQ(s.state("medium"), "notCached");

  // "Select (download on first use)" keeps the marker and fetches nothing.
  s.tap("tierCell_quality");
  ASSERT_TRUE(s.until([&] { return s.alertShown(); }));
  EXPECT_EQ(s.text("modelDownloadAlertMessage"), QStringLiteral("This model (~6.5 GB) isn't downloaded yet."));
  s.screen->clickWhenStill("alertSelect");
  ASSERT_TRUE(s.until([&] { return !s.alertShown(); }));
  EXPECT_EQ(s.stored(kProcessingTierKey), QStringLiteral("quality"));
  EXPECT_EQ(s.state("quality"), "notCached");
  EXPECT_FALSE(s.downloads.runningTier());
  // The count covers the whole test, so neither the cancelled medium nor the selected quality tier
  // asked the hub for any content.
  EXPECT_EQ(s.hub.totalContentRequests(), 0);
}

TEST(ModelQualityCard, DownloadCutRetryAndCompletionWithScreenshots) {
  CardScreen s;
  // Set before the download starts. The transfer then rests at half of the weights, which lies
  // above the 0.3 waited for below and leaves time to look at a cell in progress.
  s.hub.stallAfter("model.safetensors", kStallAt);
  s.tap("tierCell_medium");
  ASSERT_TRUE(s.until([&] { return s.alertShown(); }));
  s.screen->clickWhenStill("alertDownloadNow");
  ASSERT_TRUE(s.until([&] { return !s.alertShown(); }));

  // The bar and a rising percentage in that cell only.
  ASSERT_TRUE(s.until([&] { return s.model->downloadProgress() > 0.3; }));
  EXPECT_EQ(s.state("medium"), "downloading");
  EXPECT_TRUE(s.shown("tierPercent_medium"));
  EXPECT_TRUE(s.shown("tierProgress_medium"));
  // The text is compared with the model's current progress instead of a fixed figure, because the
  // config file and the size of the reports also influence the share.
  EXPECT_EQ(s.text("tierPercent_medium"), downloadPercentText(s.model->downloadProgress()));
  EXPECT_FALSE(s.shown("tierPercent_fast"));
  EXPECT_FALSE(s.shown("tierPercent_quality"));
  s.screen->screenshot("model_quality_card_downloading");

  // Other taps are ignored while it runs, and so is a second download.
  s.tap("tierCell_fast");
  EXPECT_EQ(s.stored(kProcessingTierKey), QStringLiteral("medium"));
  EXPECT_FALSE(s.alertShown());
  // Calls the model directly, past the cell and its alert, to show that the refusal does not
  // depend on the screen.
  s.model->startDownload(QStringLiteral("quality"));
  EXPECT_EQ(s.downloads.runningTier(), QStringLiteral("medium"));
  EXPECT_EQ(s.model->downloadingTier(), QStringLiteral("medium"));

  // The hub cuts the transfer: "Failed" and "Retry"; the tier stays chosen.
  s.hub.releaseStalls();
  ASSERT_TRUE(s.until([&] { return s.state("medium") == "failed"; }));
  EXPECT_TRUE(s.shown("tierFailed_medium"));
  EXPECT_TRUE(s.shown("tierRetry_medium"));
  // A partial file in the cache does not count as a downloaded model.
  EXPECT_FALSE(s.present(ModelTier::medium));
  EXPECT_EQ(s.model->chosenTier(), QStringLiteral("medium"));
  s.screen->screenshot("model_quality_card_failed");

  // Retry resumes from the partial file and completes.
  // No figure is held right after the click: the resumed transfer may already have reported
  // the partial file's share.
  s.screen->clickWhenStill("tierRetry_medium");
  // The downloads and the card each track what is running. Waiting for both ensures that the card
  // has handled the end before its cell state is read.
  ASSERT_TRUE(s.until([&] { return !s.downloads.runningTier() && s.model->downloadingTier().isEmpty(); }));
  EXPECT_FALSE(s.model->cellStates().contains(QStringLiteral("medium")));
  EXPECT_TRUE(s.present(ModelTier::medium));
  EXPECT_EQ(s.stored(kLegacyModelTierKey), QStringLiteral("medium"));
  const std::vector<std::string> ranges = s.hub.rangesSeen("model.safetensors");
  ASSERT_FALSE(ranges.empty());
  // The last request has to be the open range "bytes=98304-": it starts at the first byte still
  // missing. Starting over would end in a complete model as well, so only the range proves the
  // resume.
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kStallAt) + "-");
}

TEST(ModelQualityCard, ATapOnAPresentTierClearsItsFailure) {
  CardScreen s;
  // Ends the transfer after 4096 of 196608 bytes without a stall, a short way to a failed cell.
  s.hub.cutAfter("model.safetensors", 4096);
  s.tap("tierCell_fast");
  ASSERT_TRUE(s.until([&] { return s.alertShown(); }));
  s.screen->clickWhenStill("alertDownloadNow");
  ASSERT_TRUE(s.until([&] { return s.state("fast") == "failed"; }));

  // The model arrives by other means (the scanner's first use, say); a tap finds it.
  std::atomic<bool> fetched = false;
  std::thread other([&] {
    // Uses the port directly, not start(), so no finished signal reaches the card and its cell
    // stays failed until the tap. The empty stop token can never ask for a stop.
    s.downloads.ports().download(std::string(catalogkit::modelIdentifier(ModelTier::fast)), [](double) {}, {});
    fetched = true;
  });
  other.join();
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(s.present(ModelTier::fast));
  s.tap("tierCell_fast");
  EXPECT_FALSE(s.model->cellStates().contains(QStringLiteral("fast")));
  EXPECT_FALSE(s.alertShown());

  // A fresh card leaves the present tier unmarked.
  ModelQualityCardModel again(ModelQualityCardModel::Dependencies{&s.defaults, &s.downloads});
  // No screen shows this second model, so the test calls appear() itself and then waits for the
  // checks.
  again.appear();
  ASSERT_TRUE(s.until([&] { return again.pendingChecks() == 0; }));
  EXPECT_FALSE(again.cellStates().contains(QStringLiteral("fast")));
  // The marker on medium proves that the checks did run, so the missing entry for fast means that
  // it was found and not that nobody looked.
  EXPECT_EQ(again.cellStates().value(QStringLiteral("medium")).toString(), "notCached");
}

TEST(ModelQualityCard, ADownloadOutlivesItsCardAndStopsOnQuit) {
  CardScreen s;
  // The held weights keep the download running for as long as the test needs; it cannot finish
  // while the second card is built.
  s.hub.setHold("model.safetensors", true);
  s.tap("tierCell_quality");
  ASSERT_TRUE(s.until([&] { return s.alertShown(); }));
  s.screen->clickWhenStill("alertDownloadNow");
  // A stalled request means that the transfer has reached the hub, so the stop below interrupts a
  // real download and not one about to begin.
  ASSERT_TRUE(s.until([&] { return s.hub.stalledNow() > 0; }));

  // A card built meanwhile shows the running download and starts no second one.
  ModelQualityCardModel later(ModelQualityCardModel::Dependencies{&s.defaults, &s.downloads});
  // This card was built after the download had begun and saw no start signal, so it must have
  // taken the running tier from the shared downloads.
  EXPECT_EQ(later.downloadingTier(), QStringLiteral("quality"));
  later.tap(QStringLiteral("fast"));
  EXPECT_EQ(s.stored(kProcessingTierKey), QStringLiteral("quality"));

  // The quit path stops it; its partial files stay for the next start.
  bool stopped = false;
  // The callback comes once the download has ended, not when stop() returns, hence the flag and
  // the wait.
  s.downloads.stop([&] { stopped = true; });
  ASSERT_TRUE(s.until([&] { return stopped; }));
  s.hub.releaseStalls();
  EXPECT_FALSE(s.downloads.runningTier());
  // The first card treats a stopped download like a broken one.
  EXPECT_EQ(s.state("quality"), "failed");
  EXPECT_FALSE(s.present(ModelTier::quality));
}

}  // namespace
}  // namespace vantorel::app
