/*
 * Checks the models behind the proxies settings without loading any QML: the pipeline status row,
 * the cache limit control, the originals access row and the section that switches proxies on and
 * off. Tests call a model as a view would and then compare what it shows with what was stored in a
 * defaults file in a temporary folder. Where a worker takes part, its probes are fake and its
 * scheduled work is dropped, so its figures come from the test. Library estimates and the removal
 * on the pool finish later, and those tests wait for them with waitFor().
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/proxy/mac_proxy_folder_access.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/settings/cross_device_proxies_model.h"
#include "app/settings/grant_originals_access_row.h"
#include "app/settings/proxy_cache_limit_control.h"
#include "app/settings/proxy_pipeline_status.h"
#include "app/shell/app_state.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/data/file_url.h"
#include "catalogkit/store/catalog_store.h"
#include "fake_folder_chooser.h"
#include "player/wait_for.h"
#include "proxy_test_probes.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::VideoAsset;
using Config = sync_core::ProxyEncodingConfiguration;
using testing::waitFor;

// Qt's default locale as a desktop session under de_DE sets it (a comma before the decimals, a
// point between thousands), for a scope.
class GermanDesktop {
 public:
  // previous_ has no initialiser but is constructed before this body runs, and a
  // default-constructed QLocale takes on the current default. It therefore holds the old locale by
  // the time the German one is set.
  GermanDesktop() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
  ~GermanDesktop() { QLocale::setDefault(previous_); }
  // A copy would put the old locale back when it went out of scope, while the first object still
  // counted on the German one.
  GermanDesktop(const GermanDesktop&) = delete;
  GermanDesktop& operator=(const GermanDesktop&) = delete;

 private:
  QLocale previous_;
};

// --- The pipeline status row.

TEST(ProxyPipelineStatus, TheFirstCaseThatHoldsIsShownWithItsPluralsAndColour) {
  using Kind = ProxyStatusLine::Kind;
  struct Row {
    const char* name;
    ProxyWorkerSnapshot worker;
    std::optional<std::string> pause;
    Kind kind;
    const char* text;
    bool alert;
  };
  // Starts from a default snapshot and changes only the fields that a row names, so each row shows
  // exactly which ones decide its line.
  auto w = [](auto change) {
    ProxyWorkerSnapshot s;
    change(s);
    return s;
  };
  // The first row sets both the space wait and a running clip to show which wins. The "(25
  // queued)" part appears because a backlog of 25 exceeds the batch of 10; with 10 and 10 it is
  // left out. A pause reason alone gives no line: with an empty backlog, "on battery" is not
  // mentioned. Counts of clips to publish are grouped, as in 1,234, while the queued count stays
  // plain, as in 1500.
  const Row rows[] = {
      {"waiting for space wins over transcoding",
       w([](auto& s) { s.waitingForUploadSpace = true; s.pendingUpload = 4; s.isWorking = true; s.currentClipProgress = 0.5; }),
       std::nullopt, Kind::uploadSpace, "Paused — waiting for uploads to free local space (4 in flight)", true},
      {"transcoding with a longer backlog",
       w([](auto& s) { s.isWorking = true; s.currentClipProgress = 0.3; s.currentClipIndex = 3; s.batchSize = 10; s.backlog = 25; }),
       std::nullopt, Kind::transcoding, "Transcoding 3/10 (25 queued)", false},
      {"transcoding a whole backlog",
       w([](auto& s) { s.isWorking = true; s.currentClipProgress = 0.3; s.currentClipIndex = 3; s.batchSize = 10; s.backlog = 10; }),
       std::nullopt, Kind::transcoding, "Transcoding 3/10", false},
      {"one clip to publish", w([](auto& s) { s.isHLSMode = true; s.hlsPending = 1; }), std::nullopt, Kind::publishing,
       "1 clip to publish as encrypted streams…", false},
      {"publishing, grouped", w([](auto& s) { s.isHLSMode = true; s.hlsPending = 1234; }), std::nullopt, Kind::publishing,
       "1,234 clips to publish as encrypted streams…", false},
      {"streams pending but not in stream mode", w([](auto& s) { s.hlsPending = 3; }), std::nullopt, Kind::none, "", false},
      {"one proxy uploading", w([](auto& s) { s.pendingUpload = 1; }), std::nullopt, Kind::uploading,
       "1 proxy uploading to the cloud drive…", false},
      {"two proxies uploading", w([](auto& s) { s.pendingUpload = 2; }), std::nullopt, Kind::uploading,
       "2 proxies uploading to the cloud drive…", false},
      {"working without a clip", w([](auto& s) { s.isWorking = true; }), std::nullopt, Kind::finalizing,
       "Checking proxies and finalizing uploads…", false},
      {"idle, nothing waiting", w([](auto&) {}), std::string("on battery"), Kind::none, "", false},
      {"one clip waiting on battery", w([](auto& s) { s.backlog = 1; }), std::string("on battery"), Kind::paused,
       "1 clip waiting — paused: on battery", true},
      {"one clip queued", w([](auto& s) { s.backlog = 1; }), std::nullopt, Kind::queued, "1 clip queued for the next pass", false},
      {"many clips queued, ungrouped", w([](auto& s) { s.backlog = 1500; }), std::nullopt, Kind::queued,
       "1500 clips queued for the next pass", false},
  };
  // Under this locale a number formatted with Qt's default would read 1.234, so the expected 1,234
  // fails if the text ever follows the desktop.
  const GermanDesktop german;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The pause reason is passed as a callback. Counting the calls shows that it is asked for at
    // most once per line, so the text and the alert flag cannot rest on two different answers.
    int asked = 0;
    const auto line = proxyStatusLine(row.worker, [&] {
      ++asked;
      return row.pause;
    });
    EXPECT_EQ(line.kind, row.kind);
    EXPECT_EQ(line.text.toStdString(), row.text);
    EXPECT_EQ(line.alert, row.alert);
    EXPECT_LE(asked, 1);
  }
}

TEST(ProxyPipelineStatus, TheProgressLineCountsWithCommaGroupingUnderAnyLocaleAndWaitsForAClip) {
  struct Row {
    int ready;
    int total;
    const char* text;
  };
  // A total of zero gives no line at all, not "All 0 clips". The wording changes to "All" only
  // when ready equals total: 39 of 40 is still counted out.
  const Row rows[] = {
      {0, 0, ""},
      {12, 40, "12 of 40 clips have proxies"},
      {39, 40, "39 of 40 clips have proxies"},
      {40, 40, "All 40 clips have proxies"},
      {999, 1000, "999 of 1,000 clips have proxies"},
      {1200, 3400, "1,200 of 3,400 clips have proxies"},
      {1234567, 1234567, "All 1,234,567 clips have proxies"},
  };
  // A desktop under de_DE makes it Qt's default locale, whose grouping is a point.
  const GermanDesktop german;
  for (const Row& row : rows) {
    ProxyWorkerSnapshot s;
    s.proxiesReady = row.ready;
    s.proxyTotal = row.total;
    EXPECT_EQ(proxyProgressText(s).toStdString(), row.text);
    // The same snapshot goes through the model, which must give the same words as the free
    // function.
    ProxyPipelineStatusModel model([s] { return s; }, nullptr);
    EXPECT_EQ(model.progressText().toStdString(), row.text);
  }
}

TEST(ProxyPipelineStatus, TheRowFollowsTheWorkersFieldsAndItsThrottle) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  testing::FakeMachine machine;
  MacProxyWorker::Services s;
  s.defaults = &defaults;
  s.probes = machine.probes();
  s.schedule = [](auto, auto, auto) {};
  s.printLine = [](const std::string&) {};
  s.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "catalog.sqlite3";
  MacProxyWorker worker(s);
  ProxyPipelineStatusModel row(&worker);
  int changes = 0;
  // The test asks for at least one signal, so a change may be announced more than once.
  QObject::connect(&row, &ProxyPipelineStatusModel::changed, [&] { ++changes; });
  worker.setBacklog(3);
  EXPECT_GE(changes, 1);
  EXPECT_EQ(row.statusText(), "3 clips queued for the next pass");
  // The power state changes behind the worker's back, with no setter called on it. The text still
  // changes because the reason is looked up when the text is read, not when the backlog was set.
  machine.power->external = false;
  EXPECT_EQ(row.statusText(), "3 clips waiting — paused: on battery") << "the reason is read afresh";
  EXPECT_TRUE(row.statusAlert());
  worker.setProxyTotal(40);
  worker.setProxiesReady(40);
  EXPECT_TRUE(row.showsProgress());
  EXPECT_DOUBLE_EQ(row.readyFraction(), 1.0);
}

// --- The cache limit control.

struct LimitControl {
  // The limit is written before the settings and the control exist, as if left by an earlier run;
  // nullopt leaves the key absent. appear() stands for the control coming into view and is where
  // the custom field gets its text.
  explicit LimitControl(std::optional<std::int64_t> storedMB) : defaults(dir.filePath("d.json")) {
    if (storedMB) defaults.setValue(MacProxySettings::kMaxLocalMBKey, QVariant::fromValue<qlonglong>(*storedMB));
    settings = std::make_unique<MacProxySettings>(&defaults);
    control = std::make_unique<ProxyCacheLimitControlModel>(settings.get());
    control->appear();
  }
  // Reads the defaults directly and not through MacProxySettings, so a fallback value there cannot
  // pass for a stored one. An absent key gives 0.
  std::int64_t storedMB() const { return defaults.value(MacProxySettings::kMaxLocalMBKey).toLongLong(); }

  QTemporaryDir dir;
  UserDefaults defaults;
  std::unique_ptr<MacProxySettings> settings;
  std::unique_ptr<ProxyCacheLimitControlModel> control;
};

TEST(ProxyCacheLimit, WhatIsShownForAStoredLimit) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> storedMB;
    int tag;
    bool custom;
    const char* field;
  };
  // With nothing stored the 40 GB entry is selected. 81920 / 1024 is exactly 80, a preset. 50000 /
  // 1024 is about 48.8 and shows as 48, and 500 MB, which would round down to 0, shows as 1. A tag
  // of -1 is Custom.
  const Row rows[] = {
      {"nothing stored", std::nullopt, 40, false, ""},
      {"a preset", 81920, 80, false, ""},
      {"50000 MB, rounded down", 50000, -1, true, "48"},
      {"below one gigabyte", 500, -1, true, "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LimitControl c(row.storedMB);
    EXPECT_EQ(c.control->selectedTag(), row.tag);
    EXPECT_EQ(c.control->isCustom(), row.custom);
    EXPECT_EQ(c.control->customGB().toStdString(), row.field);
    if (row.storedMB) {
      EXPECT_EQ(c.storedMB(), *row.storedMB) << "showing writes nothing";
    } else {
      // Falling back to 40 GB must not write it: the key stays absent after the control has been
      // shown.
      EXPECT_FALSE(c.defaults.contains(MacProxySettings::kMaxLocalMBKey));
    }
  }
}

TEST(ProxyCacheLimit, CommittingTheCustomTextStoresWholeGigabytes) {
  struct Row {
    const char* name;
    std::int64_t storedMB;
    QString typed;
    const char* field;
    std::int64_t storesMB;
  };
  // Committing the shown 48 replaces 50000 with 48 * 1024 = 49152, so a bare Return can lower the
  // limit. Text without usable digits falls back to the limit in force. The ceiling of 8589934591
  // is 2^33 - 1: one gigabyte more would be 2^33 * 2^30 = 2^63 bytes, just past a signed 64-bit
  // integer.
  const Row rows[] = {
      {"Return on the shown value", 50000, "48", "48", 49152},
      {"a decimal comma is dropped", 40960, "1,5", "15", 15360},
      {"letters keep the limit in force", 81920, "abc", "80", 81920},
      {"zero becomes one", 40960, "0", "1", 1024},
      {"other scripts' digits do not read", 40960, QString::fromUtf8("٣"), "40", 40960},
      {"spaces around", 40960, " 12 ", "12", 12288},
      {"the largest storable limit", 40960, "8589934591", "8589934591", 8589934591LL * 1024},
      {"beyond it: clamped", 40960, "8589934592", "8589934591", 8589934591LL * 1024},
      {"far beyond the 64-bit range: clamped", 40960, "99999999999999999999999999", "8589934591", 8589934591LL * 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LimitControl c(row.storedMB);
    // Custom is chosen first, as a person would have to do before the field is there to type in.
    c.control->select(ProxyCacheLimitControlModel::kCustomTag);
    c.control->setCustomGB(row.typed);
    c.control->commitCustom();
    EXPECT_EQ(c.control->customGB().toStdString(), row.field);
    EXPECT_EQ(c.storedMB(), row.storesMB);
    // Multiplying by a double keeps the check itself from overflowing at the largest limits.
    EXPECT_GE(c.storedMB() * 1048576.0, 0) << "no wrap in the worker's bytes";
  }
}

TEST(ProxyCacheLimit, ChoosingCustomFillsTheFieldAndAPresetHidesItKeepingItsText) {
  LimitControl c(81920);
  ASSERT_FALSE(c.control->isCustom());
  // Custom is remembered as a choice of its own and not worked out from the value; otherwise the
  // 80 filled in here would switch the picker straight back to its preset.
  c.control->select(ProxyCacheLimitControlModel::kCustomTag);
  EXPECT_TRUE(c.control->isCustom());
  EXPECT_EQ(c.control->customGB(), "80");
  EXPECT_EQ(c.storedMB(), 81920) << "written again unchanged";
  EXPECT_EQ(c.control->selectedTag(), -1) << "Custom stays selected though 80 is a preset";

  c.control->setCustomGB("33");
  c.control->commitCustom();
  // The preset is stored as 20 * 1024 = 20480 MB, but the custom text stays at the earlier 33, so
  // field and limit differ while the field is hidden.
  c.control->select(20);
  EXPECT_FALSE(c.control->isCustom());
  EXPECT_EQ(c.storedMB(), 20480);
  EXPECT_EQ(c.control->selectedTag(), 20);
  EXPECT_EQ(c.control->customGB(), "33");
}

// --- The originals row.

struct OriginalsRow {
  OriginalsRow() : defaults(dir.filePath("d.json")) {
    MacProxyWorker::Services s;
    s.defaults = &defaults;
    s.probes = machine.probes();
    s.schedule = [](auto, auto, auto) {};
    s.printLine = [](const std::string&) {};
    s.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "catalog.sqlite3";
    worker = std::make_unique<MacProxyWorker>(s);
    access = std::make_unique<MacProxyFolderAccess>(worker.get(), &defaults);
  }
  // A new row on each call, so a test can prepare the grants and the waiting folders first; the
  // row takes its counts from what is there when it is built. It holds pointers into this object
  // and must go before it.
  std::unique_ptr<GrantOriginalsAccessRowModel> row() {
    auto r = std::make_unique<GrantOriginalsAccessRowModel>(access.get(), &defaults);
    r->setChooser(&chooser);
    return r;
  }
  // Creates the folder on disk before returning its path, unlike names such as /elsewhere, which
  // tests only list.
  QString folder(const QString& relative) {
    fs::create_directories(dir.filePath(relative).toStdString());
    return dir.filePath(relative);
  }

  QTemporaryDir dir;
  UserDefaults defaults;
  testing::FakeMachine machine;
  std::unique_ptr<MacProxyWorker> worker;
  std::unique_ptr<MacProxyFolderAccess> access;
  testing::FakeFolderChooser chooser;
};

TEST(GrantOriginalsAccess, TheCountStartsFromTheStoredGrantsAndTheRememberedSourceFolder) {
  struct Row {
    const char* name;
    int bookmarks;
    bool lastSource;
    const char* text;
    bool alert;
  };
  // The remembered source folder counts as one grant beside the stored ones: 2 + 1 gives three.
  // Only a count of zero raises the alert.
  const Row rows[] = {
      {"nothing granted", 0, false, "No folders granted — proxies can't read your originals", true},
      {"only the scanned folder", 0, true, "1 folder granted", false},
      {"three in all", 2, true, "3 folders granted", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OriginalsRow f;
    for (int i = 0; i < row.bookmarks; ++i) ASSERT_TRUE(MacProxySettings::addOriginFolder(f.folder(QString("g%1").arg(i)), &f.defaults));
    // The bytes need not be a real bookmark: a value under this key is enough to be counted.
    if (row.lastSource) f.defaults.setValue(MacProxySettings::kLastSourceBookmarkKey, QByteArray("bookmark"));
    auto r = f.row();
    EXPECT_EQ(r->grantedText().toStdString(), row.text);
    EXPECT_EQ(r->grantedAlert(), row.alert);
  }
}

TEST(GrantOriginalsAccess, SixFoldersAreListedThenHowManyMore) {
  // Six is the most that are listed, so it needs no further text; with nine, 9 - 6 = 3 are
  // announced as more.
  for (int n : {6, 9}) {
    OriginalsRow f;
    QStringList folders;
    for (int i = 0; i < n; ++i) folders << QString("/media/disk/f%1").arg(i);
    f.worker->setNeedsAccessFolders(folders);
    auto r = f.row();
    EXPECT_EQ(r->shownFolders(), folders.mid(0, 6));
    EXPECT_EQ(r->moreText().toStdString(), n == 9 ? "…and 3 more" : "");
  }
}

TEST(GrantOriginalsAccess, AGrantRecordsTheFoldersRecountsAndClearsWhatTheyCover) {
  OriginalsRow f;
  const QString ab = f.folder("a/b");
  // The four paths cover the cases for a grant of a/b: a folder inside it, an unrelated one, the
  // folder itself, and a/bc, which shares the leading letters but is not inside. Coverage has to
  // respect path separators, or the last one would be dropped as well.
  f.worker->setNeedsAccessFolders({ab + "/c", "/elsewhere", ab, ab + "c"});
  auto r = f.row();
  // grantAccess() only opens the chooser. Nothing is recorded until the chooser answers, which the
  // test does by hand below.
  r->grantAccess();
  ASSERT_EQ(f.chooser.opened, 1);
  EXPECT_EQ(f.chooser.prompt, "Grant Access");
  EXPECT_EQ(f.chooser.message,
            "Select the folder(s) that contain your original videos. One top-level folder covers everything inside it.");
  EXPECT_EQ(f.chooser.startFolder, ab + "/c") << "opens in the first waiting folder";

  f.chooser.choose({ab});
  EXPECT_EQ(r->granted(), 1);
  EXPECT_EQ(f.worker->needsAccessFolders(), QStringList({"/elsewhere", ab + "c"})) << "a sibling sharing the prefix stays";
  EXPECT_EQ(MacProxySettings::originFolderBookmarks(&f.defaults).size(), 1);

  // Cancelling ends the request. The answer sent after it must not be taken for a grant, so the
  // count stays at 1.
  r->grantAccess();
  f.chooser.cancel();
  f.chooser.choose({f.folder("late")});
  EXPECT_EQ(r->granted(), 1) << "an answer after a cancel is not this row's";
}

// --- The proxies section.

VideoAsset clipOf(const Uuid& id, std::optional<double> seconds, std::optional<catalogkit::Size> size) {
  // Duration and resolution are optional so that a test can make clips that the estimate has to
  // leave out. The path is made up from the id; no file is created for it.
  VideoAsset::MediaMetadata md;
  md.duration = seconds;
  md.resolution = size;
  const std::string name = id.toLowerString();
  return VideoAsset(id, catalogkit::fileUrlFromPath("/footage/" + name + ".mov"), name + ".mov", std::nullopt, md,
                    VideoAsset::AIInsights::empty(), VideoAsset::Category::bRoll, std::chrono::system_clock::now());
}

// Holds the section model without its three row models, which are passed as null. The model is
// declared last and so goes first, before the settings and state it points to.
struct Section {
  Section() : defaults(dir.filePath("d.json")), settings(&defaults) {
    CrossDeviceProxiesModel::Services s;
    s.catalogDatabaseFile = catalogFile();
    // Reads the member at the time of the call, so a test can sign out after the model was built
    // by resetting userId.
    s.userId = [this] { return userId; };
    // Answers at once with 7, a number that the tests then look for in the printed line.
    s.deleteAllProxies = [this](const std::string& id, std::function<void(std::optional<int>)> done) {
      deletedFor.push_back(id);
      done(7);
    };
    s.printLine = [this](const std::string& line) { lines.push_back(line); };
    model = std::make_unique<CrossDeviceProxiesModel>(&settings, &state, std::move(s), nullptr, nullptr, nullptr);
  }
  // The estimate writes into the folder: it ends before the folder goes.
  ~Section() { EXPECT_TRUE(waitFor([&] { return !model->isEstimating(); })); }
  fs::path catalogFile() const { return fs::path(dir.path().toStdString()) / "catalog.sqlite3"; }
  Config stored() const {
    // New settings over the same defaults show what was really written, not what the section's own
    // object has in memory. The cast is there because the constructor takes a pointer to
    // non-const; this function only reads.
    MacProxySettings fresh(const_cast<UserDefaults*>(&defaults));
    return fresh.config();
  }
  bool waitForEstimate() {
    // Good for the first estimate only. Once a figure exists this is true at once, so later steps
    // wait for the figure to differ from the earlier one.
    return waitFor([&] { return model->estimateBytes().has_value(); });
  }

  QTemporaryDir dir;
  UserDefaults defaults;
  MacProxySettings settings;
  AppState state;
  std::optional<std::string> userId = "0A000000-0000-4000-8000-00000000000B";
  std::vector<std::string> deletedFor;
  std::vector<std::string> lines;
  std::unique_ptr<CrossDeviceProxiesModel> model;
};

TEST(CrossDeviceProxies, SwitchingOffOnlyAsksAndEachDialogChoiceDoesWhatItSays) {
  struct Row {
    const char* name;
    const char* choice;
    bool signedIn;
    bool enabledAfter;
    int deletes;
  };
  // Cancel is the only choice that leaves proxies on. The last row switches them off but removes
  // nothing, since without a user id there is nobody to remove proxies for.
  const Row rows[] = {
      {"cancel", "cancel", true, true, 0},
      {"keep", "keep", true, false, 0},
      {"delete", "delete", true, false, 1},
      {"delete signed out", "delete", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Section s;
    s.model->setEnabled(true);
    ASSERT_TRUE(s.stored().enabled) << "on persists at once";
    s.model->setEnabled(false);
    EXPECT_TRUE(s.model->showDisableConfirm());
    EXPECT_TRUE(s.model->enabled()) << "still on while the dialog asks";
    EXPECT_TRUE(s.stored().enabled);
    // Signing out while the dialog is open shows that the id is read when the choice is made, not
    // when the dialog appeared.
    if (!row.signedIn) s.userId.reset();
    const std::string choice = row.choice;
    if (choice == "cancel") s.model->setShowDisableConfirm(false);
    if (choice == "keep") s.model->turnOffProxiesKeep();
    if (choice == "delete") s.model->turnOffProxiesAndDelete();
    EXPECT_EQ(s.model->enabled(), row.enabledAfter);
    EXPECT_EQ(s.stored().enabled, row.enabledAfter);
    ASSERT_EQ(static_cast<int>(s.deletedFor.size()), row.deletes);
    if (row.deletes) {
      EXPECT_EQ(s.deletedFor[0], *s.userId);
      EXPECT_EQ(s.lines, std::vector<std::string>({"[Proxy] removed 7 proxy files on opt-out"}));
    } else {
      EXPECT_TRUE(s.lines.empty());
    }
  }
}

TEST(CrossDeviceProxies, TheCustomBitrateStartsAt20EveryTimeAndNeverGoesBelowZero) {
  Section s;
  s.model->setEnabled(true);
  EXPECT_EQ(s.model->resolutionIndex(), 1) << "1080p";
  EXPECT_EQ(s.model->qualityIndex(), 1) << "Medium";
  EXPECT_FALSE(s.model->customBitrate());
  EXPECT_TRUE(s.model->preserveGradingLatitude());

  s.model->setCustomBitrate(true);
  EXPECT_EQ(s.model->bitrateMbps(), 20);
  s.model->setBitrateText("35.5");
  EXPECT_EQ(s.stored().overrideBitrateMbps, std::optional<double>(35.5));
  // Switching the custom rate off removes the stored override altogether, so the 35.5 is not kept
  // for later and the next start is at 20 again.
  s.model->setCustomBitrate(false);
  EXPECT_EQ(s.stored().overrideBitrateMbps, std::nullopt);
  s.model->setCustomBitrate(true);
  EXPECT_EQ(s.model->bitrateMbps(), 20) << "not the earlier custom value";

  // Unusable text stores 0 and not "no override": the custom mode stays on, which keeps the field
  // in place while a person is typing.
  for (const char* text : {"-4", "abc", ""}) {
    s.model->setBitrateText(text);
    EXPECT_EQ(s.stored().overrideBitrateMbps, std::optional<double>(0)) << text;
  }
}

// The field writes its number with a point and reads what a person types, whatever the desktop's
// locale says.
TEST(CrossDeviceProxies, TheBitrateFieldKeepsItsPointUnderAGermanDesktop) {
  const GermanDesktop german;
  Section s;
  s.model->setEnabled(true);
  s.model->setCustomBitrate(true);
  EXPECT_EQ(s.model->bitrateText(), "20");
  struct Row {
    const char* typed;
    double stored;
    const char* shown;
  };
  // A single comma or point is the decimal mark. Text with both, with two commas, with trailing
  // letters or with an exponent is refused whole and stored as 0; "12.5x" does not become 12.5.
  // What is shown afterwards is written with a point.
  const Row rows[] = {
      {"12.5", 12.5, "12.5"}, {"12,5", 12.5, "12.5"}, {" 8 ", 8, "8"},     {"0.25", 0.25, "0.25"},
      {"1.000,5", 0, "0"},    {"1,2,3", 0, "0"},      {"12.5x", 0, "0"}, {"1e3", 0, "0"},
  };
  for (const Row& row : rows) {
    s.model->setBitrateText(row.typed);
    EXPECT_EQ(s.stored().overrideBitrateMbps, std::optional<double>(row.stored)) << row.typed;
    EXPECT_EQ(s.model->bitrateText(), row.shown) << row.typed;
  }
}

TEST(CrossDeviceProxies, EveryChoiceRoundTripsThroughTheStoredJson) {
  Section s;
  s.model->setEnabled(true);
  // Index 0 is the original resolution and, on the next line, index 2 is high quality, as the
  // expected configuration below confirms. Each value differs from the ones the section starts
  // with, so a setter that stored nothing would be noticed.
  s.model->setResolutionIndex(0);
  s.model->setQualityIndex(2);
  s.model->setCustomBitrate(true);
  s.model->setBitrateMbps(12.25);
  s.model->setPreserveGradingLatitude(false);
  s.model->setHlsEnabled(false);
  s.model->setIcloudProxyWrites(true);
  Config expected;
  expected.enabled = true;
  expected.resolutionTier = Config::ResolutionTier::original;
  expected.quality = Config::QualityPreset::high;
  expected.overrideBitrateMbps = 12.25;
  expected.preserveGradingLatitude = false;
  EXPECT_EQ(s.stored(), expected);
  MacProxySettings fresh(&s.defaults);
  EXPECT_FALSE(fresh.hlsEnabled());
  EXPECT_TRUE(fresh.icloudProxyWrites());
  EXPECT_EQ(s.model->estimateKey(), "true-original-high-12.25-false-0");
}

TEST(CrossDeviceProxies, TheEstimateCountsClipsWithoutProxiesAndKnownSizesWithTheOverhead) {
  Section s;
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random(), d = Uuid::random();
  {
    // The store lives in a block of its own, so it is closed before the estimate opens the same
    // file.
    catalogkit::CatalogStore store(s.catalogFile());
    store.upsert(clipOf(a, 100, catalogkit::Size{1920, 1080}));
    store.upsert(clipOf(b, 50, catalogkit::Size{1920, 1080}));
    store.upsert(clipOf(c, std::nullopt, catalogkit::Size{1920, 1080}));  // no duration: left out
    store.upsert(clipOf(d, 30, std::nullopt));                           // no size: left out
  }
  // The text already speaks of estimating although proxies are off, since it depends only on there
  // being no figure yet.
  EXPECT_EQ(s.model->estimateText(), "Estimating library size…");
  s.model->setEnabled(true);
  ASSERT_TRUE(s.waitForEstimate());
  // 8 Mbps x 1.25 for latitude = 10 Mbps = 1.25 MB/s; 150 s = 187.5 MB; x 1.07.
  EXPECT_EQ(*s.model->estimateBytes(), 200625000);
  EXPECT_EQ(s.model->estimateText(), "Estimated proxy library: ≈200.6 MB more in the cloud drive");

  // Leaves only the clip of 50 s: 50 * 1.25 MB = 62.5 MB, times 1.07 gives 66.875 MB. Changing the
  // ids alone has to start a new estimate.
  s.state.setProxyClipIDs({a});
  ASSERT_TRUE(waitFor([&] { return s.model->estimateBytes() != 200625000; }));
  EXPECT_EQ(*s.model->estimateBytes(), 66875000) << "a clip with a proxy no longer counts";

  // A custom rate replaces the presets only while it is above 0.
  EXPECT_EQ(s.model->estimateKey(), "true-p1080-medium--1.0-true-1");
  s.model->setCustomBitrate(true);
  ASSERT_TRUE(waitFor([&] { return !s.model->isEstimating() && s.model->estimateBytes() != 66875000; }));
  EXPECT_EQ(*s.model->estimateBytes(), 133750000) << "20 Mbps for 50 s = 125 MB, x 1.07, latitude not applied";
  s.model->setBitrateText("-4");
  EXPECT_EQ(s.model->estimateKey(), "true-p1080-medium-0.0-true-1");
  ASSERT_TRUE(waitFor([&] { return !s.model->isEstimating() && s.model->estimateBytes() != 133750000; }));
  EXPECT_EQ(*s.model->estimateBytes(), 66875000) << "back to the preset rate";

  // Switching off drops the figure instead of setting it to 0, since 0 is a valid estimate for an
  // empty library.
  s.model->turnOffProxiesKeep();
  EXPECT_FALSE(s.model->estimateBytes().has_value());
}

TEST(CrossDeviceProxies, AnUnreadableOrEmptyCatalogEstimatesZero) {
  Config on;
  on.enabled = true;
  QTemporaryDir dir;
  // A plain file in the place of a folder makes any catalog path below it impossible to open. The
  // estimate must answer 0 and not throw; a path where no catalog exists yet gives 0 too.
  const fs::path blocker = fs::path(dir.path().toStdString()) / "blocker";
  std::ofstream(blocker) << "a file where a folder should be";
  EXPECT_EQ(CrossDeviceProxiesModel::estimateProxyLibraryBytes(on, {}, blocker / "catalog.sqlite3"), 0);
  EXPECT_EQ(CrossDeviceProxiesModel::estimateProxyLibraryBytes(on, {}, fs::path(dir.path().toStdString()) / "new.sqlite3"), 0);

  // Through the model a zero is a finished estimate, so the text reads ≈0 MB and no longer says
  // that it is estimating.
  Section s;
  s.model->setEnabled(true);
  ASSERT_TRUE(s.waitForEstimate());
  EXPECT_EQ(s.model->estimateText(), "Estimated proxy library: ≈0 MB more in the cloud drive");
}

TEST(CrossDeviceProxies, TheOptOutRemovalRunsOnThePoolAndLogsWhenDone) {
  QTemporaryDir dir;
  UserDefaults defaults(dir.filePath("d.json"));
  testing::FakeMachine machine;
  MacProxyWorker::Services ws;
  ws.defaults = &defaults;
  ws.probes = machine.probes();
  ws.schedule = [](auto, auto, auto) {};
  ws.printLine = [](const std::string&) {};
  ws.catalogDatabaseFile = fs::path(dir.path().toStdString()) / "catalog.sqlite3";
  MacProxyWorker worker(ws);
  // One pending entry is put in so that its removal can be seen at the end; with an empty map the
  // last check would prove nothing.
  worker.pendingRefs() = {{"a", {std::string(64, 'a'), 1, "hevc", "F"}}};
  const auto remove = CrossDeviceProxiesModel::deleteAllProxiesOnPool(&worker, [] { return ProxyFileSync{}; });
  std::optional<int> answered;
  // The callback writes to a local variable, so the test has to wait for the answer before
  // leaving. The check right after the call shows that the answer does not arrive from inside it.
  remove("U", [&](std::optional<int> n) { answered = n; });
  EXPECT_FALSE(answered.has_value()) << "the GUI thread does not wait for it";
  ASSERT_TRUE(waitFor([&] { return answered.has_value(); }));
  // Zero is still an answer: nothing was there to remove, yet the callback gets a value and not
  // nullopt.
  EXPECT_EQ(*answered, 0);
  EXPECT_TRUE(worker.pendingRefs().empty()) << "the GUI-thread half ran after";
}

}  // namespace
}  // namespace vantorel::app
