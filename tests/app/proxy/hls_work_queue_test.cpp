// The HLS work queue over fake transcodes, packages and uploads: concurrency bounds, counters,
// the failure table, the two waits and a worker released mid-run.

#include "app/proxy/hls_work_queue.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/proxy/mac_proxy_settings.h"
#include "app/proxy/mac_proxy_worker.h"
#include "app/shell/user_defaults.h"
#include "platform/concurrency/cancellation_error.h"
#include "proxy_test_probes.h"
#include "sync_core/proxy/proxy_transcode_service.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;
using TranscodeCode = sync_core::ProxyTranscodeError::Code;

// Counts how many run at once and the most seen.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  // Raises the count, then lifts the peak. A failed exchange reloads seen, so the loop ends when
  // this thread has stored its n or another has stored one at least as large. With a peak of 2 and
  // n of 3, it stores 3.
  void enter() {
    const int n = ++now;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
  }
  void leave() { --now; }
};

// Holds a real worker and a full set of fake queue services that record what they were asked to
// do. Tests set limits, delays and failures on the fixture, run the queue, then compare the
// records with the worker's counters. The fakes run on several threads, so shared records are
// guarded by one mutex, while hops to the worker are serialised by another.
struct QueueFixture : ::testing::Test {
  QTemporaryDir dir;
  fs::path root{dir.path().toStdString()};
  UserDefaults defaults{dir.filePath("Vantorel.json")};
  testing::FakeMachine machine;
  std::unique_ptr<MacProxyWorker> worker;
  // Recursive, so a hop made from inside another hop on the same thread does not lock itself out.
  std::recursive_mutex main;  // stands in for the GUI thread
  std::mutex record;          // guards what the fakes record
  std::vector<std::string> lines, reports, events;
  std::vector<std::chrono::milliseconds> sleeps;
  // A clip found in one of these maps gets its function called by the matching fake, and the
  // function throws. That happens before the fake notes its event, so a failed step leaves no
  // event.
  std::map<Uuid, std::function<void()>> publishFailure, authorFailure, uploadFailure;
  std::map<Uuid, SyncFileRefs> refs;
  std::set<Uuid> unreadableRefs, sharedClips;
  std::vector<std::string> deleted;  // upload paths deleted
  std::vector<fs::path> workDirs;
  Gauge builds, uploads;
  // 1 TiB, far above the 10 GiB line, so the disk wait stays out of every test that does not lower
  // it.
  std::atomic<std::uint64_t> freeBytes{std::uint64_t{1} << 40};
  // Exactly 1 MB of 1024 * 1024 bytes: a buffer setting of 1 is filled by one package, and the log
  // line prints MB=1.
  std::int64_t packageSize = 1'048'576;
  std::chrono::milliseconds buildDelay{20}, uploadDelay{40};
  int didChange = 0;
  std::stop_source stop;

  // The worker is held by pointer so that a test can destroy it in the middle of a run.
  void SetUp() override {
    MacProxyWorker::Services s;
    s.defaults = &defaults;
    s.probes = machine.probes();
    s.printLine = [](const std::string&) {};
    worker = std::make_unique<MacProxyWorker>(std::move(s));
    worker->setOnDidChange([this] { ++didChange; });
    fs::create_directories(root / "tmp");
  }

  // Takes the record mutex, which is not recursive, so a caller must not hold it already.
  void note(const std::string& event) {
    std::lock_guard guard(record);
    events.push_back(event);
  }

  // Builds a fresh set for each call. The lambdas hold a pointer to the fixture and read its
  // fields when called, so a test may change delays or failures afterwards, or replace single
  // members of the returned set.
  HLSQueueServices services() {
    HLSQueueServices s;
    s.temporaryFolder = root / "tmp";
    s.deviceId = "device-1";
    // Runs the work on the calling thread under the main mutex. Hops exclude each other as they
    // would on a GUI thread, yet no event loop is needed.
    s.onMain = [this](std::function<void()> work) {
      std::lock_guard guard(main);
      work();
    };
    s.printLine = [this](const std::string& line) {
      std::lock_guard guard(record);
      lines.push_back(line);
    };
    s.captureWarning = [this](const std::string& text) {
      std::lock_guard guard(record);
      reports.push_back(text);
    };
    s.freeSpace = [this]() -> std::optional<std::uint64_t> { return freeBytes.load(); };
    // Records the wait that was asked for but sleeps 2 ms. The inner block gives the mutex back
    // before the sleep, so other fakes are not held up by it.
    s.sleep = [this](std::chrono::milliseconds d, std::stop_token) {
      {
        std::lock_guard guard(record);
        sleeps.push_back(d);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the virtual clock moves on at once
    };
    s.transcode = [this](const fs::path&, const fs::path& out, const sync_core::ProxyEncodingConfiguration&,
                         const std::function<bool()>&, std::stop_token) {
      builds.enter();
      std::ofstream(out) << "movie";
      // The pause sits between enter and leave, so builds that overlap are seen together by the
      // gauge.
      std::this_thread::sleep_for(buildDelay);
      builds.leave();
    };
    s.author = [this](const fs::path& movie, const std::string& clip, const std::optional<sync_core::HLSLowRendition>&,
                      const std::optional<fs::path>&) {
      // The transcoded movie must still be on disk when authoring starts, so the queue may not
      // clean it up earlier.
      EXPECT_TRUE(fs::exists(movie));
      const Uuid id = *Uuid::fromString(clip);
      // Throws before a work folder exists, so a failed authoring adds nothing to workDirs.
      if (auto it = authorFailure.find(id); it != authorFailure.end()) it->second();
      note("author " + clip);
      HLSQueueServices::Authored a;
      a.uploadID = Uuid::random().toLowerString();
      a.workDir = root / ("work-" + a.uploadID);
      fs::create_directories(a.workDir);
      std::ofstream(a.workDir / "seg0.m4s.enc") << "x";
      // The size given here is what the queue counts, although the file written above holds a
      // single byte.
      a.files.push_back({"seg0.m4s.enc", 6, {}, {}, packageSize});
      a.segmentCount = 1;
      a.entryName = "manifest.m3u8.enc";
      // Locked only now, because note above takes the same mutex.
      std::lock_guard guard(record);
      workDirs.push_back(a.workDir);
      return a;
    };
    s.upload = [this](const HLSQueueServices::Authored& a, const std::string& clip, const std::string& device,
                      std::stop_token) {
      uploads.enter();
      std::this_thread::sleep_for(uploadDelay);
      // Left before the failure is looked up, so an upload that throws does not keep the gauge
      // raised.
      uploads.leave();
      const Uuid id = *Uuid::fromString(clip);
      if (auto it = uploadFailure.find(id); it != uploadFailure.end()) it->second();
      note("upload " + clip);
      HLSQueueServices::Published p;
      // The path ends in the upload id, which is random, so two publishes of one clip never share
      // a path and tests can tell old from new.
      p.ref = {"streams/user/" + id.toLowerString() + "/" + a.uploadID, "", 0, "tigris", "hls-aes128", {}, device};
      p.uploadID = a.uploadID;
      p.segmentCount = a.segmentCount;
      p.totalBytes = packageSize;
      return p;
    };
    // Keeps a copy of the upload fake as it is at this moment, so a test that replaces s.upload
    // later does not change publish. Its package has no files or segments, hence the "segments=0"
    // in the log line.
    s.publish = [this, up = s.upload](const fs::path&, const std::string& clip, const std::string& device,
                                      const std::optional<sync_core::HLSLowRendition>&, const std::optional<fs::path>&,
                                      std::stop_token st) {
      const Uuid id = *Uuid::fromString(clip);
      if (auto it = publishFailure.find(id); it != publishFailure.end()) it->second();
      HLSQueueServices::Authored a;
      a.uploadID = Uuid::random().toLowerString();
      return up(a, clip, device, st);
    };
    s.deleteReplaced = [this](const SyncFileRefs::FileRef& ref, const std::string&) {
      std::lock_guard guard(record);
      deleted.push_back(ref.path);
    };
    s.readRefs = [this](const Uuid& id) -> std::optional<SyncFileRefs> {
      std::lock_guard guard(record);
      if (unreadableRefs.count(id)) return std::nullopt;
      // A clip not seen before gets an empty set here, which counts as readable. Only ids in
      // unreadableRefs give no value.
      return refs[id];
    };
    s.writeRefs = [this](const Uuid& id, const SyncFileRefs& value) {
      std::lock_guard guard(record);
      refs[id] = value;
    };
    s.heldBySharedCollection = [this](const Uuid& id) {
      std::lock_guard guard(record);
      return sharedClips.count(id) > 0;
    };
    return s;
  }

  // Runs the queue on its own thread, as in the app's threading model, and returns the number
  // published. Joining directly is fine here because the onMain fake does not need this thread.
  int run(const std::vector<HLSWorkItem>& items, HLSQueueServices s) {
    HLSQueueParams params;
    params.fingerprint = "fp1";
    params.stop = stop.get_token();
    int published = -1;
    std::thread runner([&] { published = runHLSQueue(*worker, items, params, s); });
    runner.join();
    return published;
  }

  static std::vector<HLSWorkItem> itemsOf(int n) {
    std::vector<HLSWorkItem> items;
    // The source path does not exist. The fake transcode never opens it, so nothing fails because
    // of it.
    for (int i = 0; i < n; ++i) items.push_back({Uuid::random(), "/no/such/source.mov", std::nullopt});
    return items;
  }

  // Reads lines without the mutex, so it is for use after a run has been joined.
  bool anyLineStartsWith(const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
};

TEST_F(QueueFixture, EightClipsTwoBuildsThreeUploads) {
  defaults.setValue(MacProxyWorker::kHLSMediaConcurrencyKey, 2);
  defaults.setValue(MacProxyWorker::kHLSConcurrencyKey, 3);
  buildDelay = std::chrono::milliseconds(10);
  uploadDelay = std::chrono::milliseconds(60);
  // The counters start at known values so that the effect of eight clips can be read off: backlog
  // 10 to 2, pending 8 to 0, ready and total 1 to 9.
  worker->setBacklog(10);
  worker->setHlsPending(8);
  worker->setProxiesReady(1);
  worker->setProxyTotal(1);
  const auto items = itemsOf(8);
  const Uuid first = items[0].id;
  // The first clip alone has an earlier upload and a thumbnail, so the one expected deletion can
  // only come from it.
  refs[first].hlsProxy = SyncFileRefs::FileRef{"streams/user/old/up", "", 0, "tigris", "hls-aes128", {}, {}};
  refs[first].thumbnail = SyncFileRefs::FileRef{"thumbs/a.jpg", "ab", 3, "icloud", {}, {}, {}};

  EXPECT_EQ(run(items, services()), 8);
  EXPECT_LE(builds.most.load(), 2);
  EXPECT_LE(uploads.most.load(), 3);
  // Two builders at 10 ms each finish packages much faster than an upload of 60 ms ends, so three
  // uploads should be under way together.
  EXPECT_EQ(uploads.most.load(), 3) << "uploads should overlap up to the bound";
  EXPECT_EQ(worker->batchSize(), 8);
  EXPECT_EQ(worker->batchPublished, 8);
  EXPECT_EQ(worker->batchCompleted, 8);
  EXPECT_EQ(worker->currentClipIndex(), 8);
  EXPECT_EQ(worker->proxiesReady(), 9);
  EXPECT_EQ(worker->proxyTotal(), 9);
  EXPECT_EQ(worker->hlsPending(), 0);
  EXPECT_EQ(worker->backlog(), 2);
  EXPECT_EQ(didChange, 8);
  EXPECT_EQ(worker->hlsBufferedBytes, 0);
  for (const auto& item : items) {
    ASSERT_TRUE(refs[item.id].hlsProxy);
    EXPECT_EQ(refs[item.id].hlsProxy->backend, "tigris");
  }
  // The other references survive; the replaced upload of a clip in no shared collection goes.
  EXPECT_TRUE(refs[first].thumbnail);
  EXPECT_EQ(deleted, std::vector<std::string>{"streams/user/old/up"});
  for (const auto& d : workDirs) EXPECT_FALSE(fs::exists(d)) << d;
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_TRUE(anyLineStartsWith("[ProxyHLS] publish OK clip=" + first.toString() + " segments=1 MB=1 reencoded=false upload="));
  EXPECT_TRUE(anyLineStartsWith("[ProxyHLS] authored clip="));
}

TEST_F(QueueFixture, FailureTable) {
  const Uuid clip = Uuid::random();
  const std::vector<HLSWorkItem> one{{clip, "/no/such/source.mov", std::nullopt}};
  auto s = services();
  // The last argument marks the error as environmental. The ordinary error leaves it out and so
  // can count towards quarantine.
  const auto environmental = [] {
    throw sync_core::ProxyTranscodeError(TranscodeCode::writerFailed, "No space left on device", true);
  };
  const auto ordinary = [] { throw sync_core::ProxyTranscodeError(TranscodeCode::readerFailed, "damaged"); };

  struct Case {
    const char* name;
    std::function<void()> authorError;
    std::optional<int> quarantineBefore;  // the entry under "fp1" before the run
    int failCountBefore;
    int failCountAfter;
    std::optional<int> quarantineAfter;
    const char* line;  // the build FAIL line's start; none for no line
    bool reported;
  };
  const std::vector<Case> cases = {
      {"environmental, first", environmental, std::nullopt, 0, 1, std::nullopt,
       " attempt=1 environmental=true err=AVFoundationErrorDomain/-11875 — ", false},
      {"environmental, second", environmental, std::nullopt, 1, 2, std::nullopt,
       " attempt=2 environmental=true err=AVFoundationErrorDomain/-11875 — ", true},
      // A successful transcode removes the old entry: the failing authoring starts a new count.
      {"ordinary after a count of 1", ordinary, 1, 1, 2, 1, " attempt=1 environmental=false", false},
      {"cancellation", [] { throw CancellationError(); }, std::nullopt, 0, 0, std::nullopt, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    reports.clear();
    // One worker serves all the cases, so its quarantine and fail counts are emptied first and
    // then set to the state the case asks for.
    worker->transcodeQuarantine().clear();
    if (c.quarantineBefore) worker->transcodeQuarantine()[clip.toLowerString()] = {*c.quarantineBefore, "fp1"};
    worker->hlsFailCounts().clear();
    if (c.failCountBefore) worker->hlsFailCounts()[clip] = c.failCountBefore;
    authorFailure[clip] = c.authorError;
    EXPECT_EQ(run(one, s), 0);
    // A missing key reads as 0 here, which is how the cancellation case passes. This map is keyed
    // by the id itself, the quarantine by its lower-case text.
    EXPECT_EQ(worker->hlsFailCounts()[clip], c.failCountAfter);
    const auto entry = worker->transcodeQuarantine().find(clip.toLowerString());
    if (c.quarantineAfter) {
      ASSERT_NE(entry, worker->transcodeQuarantine().end());
      EXPECT_EQ(entry->second.count, *c.quarantineAfter);
    } else {
      EXPECT_EQ(entry, worker->transcodeQuarantine().end());
    }
    // A cancelled build is not counted as completed, while a failed one is.
    EXPECT_EQ(worker->batchCompleted, c.line ? 1 : 0);
    if (c.line) {
      EXPECT_TRUE(anyLineStartsWith("[ProxyHLS] build FAIL clip=" + clip.toString() + c.line)) << lines.back();
    } else {
      EXPECT_FALSE(anyLineStartsWith("[ProxyHLS] build FAIL"));
    }
    // Reporting follows the attempt number in the log line and not the fail count: the third case
    // ends with a fail count of 2 but prints attempt=1, and is not reported.
    EXPECT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(reports[0], "hls build failed clip=" + clip.toString() + " err=AVFoundationErrorDomain/-11875");
    }
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
  }

  // Non-environmental with an existing quarantine count of 1 failing in the transcode itself:
  // attempt 2, quarantined and reported.
  lines.clear();
  reports.clear();
  worker->hlsFailCounts().clear();
  worker->hlsFailCounts()[clip] = 1;
  worker->transcodeQuarantine()[clip.toLowerString()] = {1, "fp1"};
  // Fails inside the transcode, after part of the output is written. The old quarantine entry is
  // therefore not cleared and goes from 1 to 2, and the partial file has to be removed by the
  // queue.
  s.transcode = [](const fs::path&, const fs::path& out, const sync_core::ProxyEncodingConfiguration&,
                   const std::function<bool()>&, std::stop_token) {
    std::ofstream(out) << "partial";
    throw sync_core::ProxyTranscodeError(TranscodeCode::readerFailed, "damaged");
  };
  EXPECT_EQ(run(one, s), 0);
  EXPECT_EQ(worker->hlsFailCounts()[clip], 2);
  EXPECT_TRUE(worker->isQuarantined(clip, "fp1"));
  EXPECT_TRUE(anyLineStartsWith("[ProxyHLS] build FAIL clip=" + clip.toString() + " attempt=2 environmental=false err=SyncCore.ProxyTranscodeError/0 — "));
  EXPECT_EQ(reports, std::vector<std::string>{"hls build failed clip=" + clip.toString() + " err=SyncCore.ProxyTranscodeError/0"});
  EXPECT_TRUE(fs::is_empty(root / "tmp"));

  // Now filtered out of the queue: nothing is tried.
  lines.clear();
  EXPECT_EQ(run(one, s), 0);
  EXPECT_EQ(worker->batchSize(), 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(QueueFixture, BufferLimitHoldsTheSecondBuildUntilTheFirstUploadEnds) {
  // One media worker: the buffer wait, not a second worker's head start, orders the builds.
  defaults.setValue(MacProxyWorker::kHLSMediaConcurrencyKey, 1);
  defaults.setValue(MacProxySettings::kMaxLocalMBKey, 1);  // one package
  // Far longer than the 20 ms build, which leaves plenty of time for a second build to slip in if
  // the limit did not hold it.
  uploadDelay = std::chrono::milliseconds(80);
  const auto items = itemsOf(2);
  EXPECT_EQ(run(items, services()), 2);
  // The second package is authored only after the first upload ended.
  const auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(at("author " + items[0].id.toString()), at("upload " + items[0].id.toString()));
  // The upload fake notes its event after its delay, so this position marks the end of the upload
  // and not its start.
  EXPECT_LT(at("upload " + items[0].id.toString()), at("author " + items[1].id.toString()));
  EXPECT_FALSE(sleeps.empty());
  // The buffer wait is a poll repeated every 5 seconds, and the fake makes each round short.
  for (const auto& d : sleeps) EXPECT_EQ(d, std::chrono::milliseconds(5000));

  // Absent or not an integer: 40960 MB; 0 or less: none.
  defaults.setValue(MacProxySettings::kMaxLocalMBKey, "1");
  // The text "1" is not taken as a number, so the default applies: 40960 * 1048576 = 42949672960
  // bytes.
  EXPECT_EQ(hlsBufferLimit(*worker), std::int64_t{42'949'672'960});
  defaults.setValue(MacProxySettings::kMaxLocalMBKey, -5);
  EXPECT_EQ(hlsBufferLimit(*worker), std::nullopt);
  // A limit of 0 or less is none.
  sleeps.clear();
  events.clear();
  defaults.setValue(MacProxySettings::kMaxLocalMBKey, 0);
  EXPECT_EQ(run(itemsOf(2), services()), 2);
  // With no limit, two packages are built and uploaded without a single buffer wait.
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(QueueFixture, DiskWaitAtTheTenGiBLine) {
  struct Case {
    std::uint64_t free;
    bool waits;
  };
  // 10 GiB is 10 * 1024^3 = 10737418240 bytes. One byte less waits, and exactly that amount goes
  // ahead.
  for (const Case c : {Case{10'737'418'239, true}, Case{10'737'418'240, false}}) {
    SCOPED_TRACE(c.free);
    lines.clear();
    sleeps.clear();
    freeBytes = c.free;
    auto s = services();
    // Space comes back after the first wait.
    s.sleep = [this](std::chrono::milliseconds d, std::stop_token) {
      std::lock_guard guard(record);
      sleeps.push_back(d);
      // Without this the space would stay below the line and the queue would go on waiting.
      freeBytes = std::uint64_t{1} << 40;
    };
    EXPECT_EQ(run(itemsOf(1), s), 1);
    EXPECT_EQ(anyLineStartsWith("[ProxyHLS] paused: <10GB free disk — waiting for space"), c.waits);
    // A single wait of 30 seconds is expected, since space is checked again after it and is then
    // sufficient.
    EXPECT_EQ(sleeps, c.waits ? std::vector<std::chrono::milliseconds>{std::chrono::seconds(30)}
                              : std::vector<std::chrono::milliseconds>{});
  }
}

// Destroys the worker while one upload is running and finished packages queue behind it. The run
// must still end and remove every package from disk.
TEST_F(QueueFixture, WorkerReleasedWhilePackagesWait) {
  defaults.setValue(MacProxyWorker::kHLSMediaConcurrencyKey, 2);
  defaults.setValue(MacProxyWorker::kHLSConcurrencyKey, 1);
  buildDelay = std::chrono::milliseconds(5);
  auto s = services();
  std::atomic<bool> released{false};
  // Copied before the member is replaced, because the new function calls the old fake once it is
  // let through.
  auto upload = s.upload;
  s.upload = [&, upload](const HLSQueueServices::Authored& a, const std::string& clip, const std::string& device,
                         std::stop_token st) {
    // The first upload outlives the worker: the packages built meanwhile wait for a permit.
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return upload(a, clip, device, st);
  };
  // No stop token is set, so the run has to notice by itself that the worker is gone.
  HLSQueueParams params;
  params.fingerprint = "fp1";
  std::thread runner([&] { runHLSQueue(*worker, itemsOf(6), params, s); });
  while (true) {
    {
      std::lock_guard guard(record);
      // Three authored packages with one upload permit mean that at least two are waiting when the
      // worker goes.
      if (workDirs.size() >= 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    // Held during the reset so that no hop is using the worker while it is destroyed.
    std::lock_guard guard(main);
    worker.reset();
  }
  // Set only after the reset, so the first upload is certain to finish without a worker.
  released = true;
  runner.join();  // the run ends
  for (const auto& d : workDirs) EXPECT_FALSE(fs::exists(d)) << d;
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(QueueFixture, PublishProxyAsHLS) {
  const Uuid clip = Uuid::random();
  auto s = services();
  const auto old = SyncFileRefs::FileRef{"streams/user/x/old", "", 0, "tigris", "hls-aes128", {}, {}};

  // A cancellation (a throttle stop) is not counted.
  publishFailure[clip] = [] { throw CancellationError(); };
  // Called directly on the test's thread: this path publishes one finished proxy and does not go
  // through the queue.
  EXPECT_FALSE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  // Uses count, because indexing would create the very entry whose absence is checked.
  EXPECT_EQ(worker->hlsFailCounts().count(clip), 0u);
  EXPECT_TRUE(lines.empty());

  // Another error is, and from the second one reported.
  publishFailure[clip] = [] { throw std::runtime_error("boom"); };
  EXPECT_FALSE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  EXPECT_FALSE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  EXPECT_EQ(worker->hlsFailCounts()[clip], 2);
  EXPECT_EQ(lines.back(), "[ProxyHLS] publish FAIL clip=" + clip.toString() + " attempt=2 err=VantorelErrorDomain/0 — boom");
  // Two failures give one report: the first is only logged.
  EXPECT_EQ(reports.size(), 1u);
  // At two, nothing is tried.
  lines.clear();
  EXPECT_FALSE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  EXPECT_TRUE(lines.empty());

  // Refs that cannot be read: the catalog is untouched and the new upload dropped.
  publishFailure.clear();
  worker->hlsFailCounts().clear();
  refs[clip].hlsProxy = old;
  unreadableRefs.insert(clip);
  EXPECT_FALSE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  EXPECT_EQ(refs[clip].hlsProxy, old);
  // Unreadable references count as a failed attempt, although the upload itself went through.
  EXPECT_EQ(worker->hlsFailCounts()[clip], 1);
  ASSERT_EQ(deleted.size(), 1u);
  // The one deletion must be the fresh upload. Removing the old path would break the reference the
  // catalog still holds.
  EXPECT_NE(deleted[0], old.path);

  // An old upload still held by a shared collection is kept.
  deleted.clear();
  unreadableRefs.clear();
  sharedClips.insert(clip);
  EXPECT_TRUE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  EXPECT_NE(refs[clip].hlsProxy, old);
  EXPECT_TRUE(deleted.empty());
  // Success removes the entry altogether, so the failure above no longer counts towards the limit
  // of two.
  EXPECT_EQ(worker->hlsFailCounts().count(clip), 0u);
  EXPECT_TRUE(lines.back().starts_with("[ProxyHLS] publish OK clip=" + clip.toString() + " segments=0 bytes=1048576 reencoded=false"));
  // A single publish does not announce a change, unlike the queue, which did so once for each of
  // its eight clips.
  EXPECT_EQ(didChange, 0);

  // Held by none: the replaced upload goes.
  sharedClips.clear();
  // Copied now, because the next publish overwrites the reference and the deletion must name this
  // path.
  const auto current = *refs[clip].hlsProxy;
  EXPECT_TRUE(publishProxyAsHLS(*worker, clip, "/p.mov", std::nullopt, s));
  EXPECT_EQ(deleted, std::vector<std::string>{current.path});
}

TEST_F(QueueFixture, UploadFailuresAndUnreadableRefs) {
  const auto items = itemsOf(2);
  uploadFailure[items[0].id] = [] { throw std::runtime_error("HTTP 500"); };
  // The second clip uploads without trouble and fails only afterwards, when its references cannot
  // be read.
  unreadableRefs.insert(items[1].id);
  refs[items[1].id].hlsProxy = SyncFileRefs::FileRef{"streams/user/k/old", "", 0, "tigris", "hls-aes128", {}, {}};
  // Starting at 1 makes the upload failure below the second one, which is the point where it is
  // reported.
  worker->hlsFailCounts()[items[0].id] = 1;
  EXPECT_EQ(run(items, services()), 0);
  // Both clips count as completed although none was published.
  EXPECT_EQ(worker->batchCompleted, 2);
  EXPECT_EQ(worker->hlsFailCounts()[items[0].id], 2);
  EXPECT_EQ(worker->hlsFailCounts()[items[1].id], 1);
  // The catalog keeps its old stream, since the queue must not write over references it could not
  // read.
  EXPECT_EQ(refs[items[1].id].hlsProxy->path, "streams/user/k/old");
  EXPECT_TRUE(anyLineStartsWith("[ProxyHLS] upload FAIL clip=" + items[0].id.toString() + " attempt=2 err=VantorelErrorDomain/0 — HTTP 500"));
  // Just one report: the second clip stands at its first failure.
  EXPECT_EQ(reports, std::vector<std::string>{"hls upload failed clip=" + items[0].id.toString() + " err=VantorelErrorDomain/0"});
  // The bytes of a package are given back when its upload or reference update fails too. If they
  // were not, the buffer limit would slowly fill and hold later builds.
  EXPECT_EQ(worker->hlsBufferedBytes, 0);
  for (const auto& d : workDirs) EXPECT_FALSE(fs::exists(d)) << d;
}

}  // namespace
}  // namespace vantorel::app
