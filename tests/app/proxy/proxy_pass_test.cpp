// One proxy pass over a real SQLite catalog and a real cloud-drive folder (the folder stand-in
// with its upload flags), a virtual clock, a fake transcoder and a fake publish pipeline: Sweep
// A, the census, the cache limit, the transcode outcomes, the migration, the upkeep sweep and
// the change report.

#include "app/proxy/proxy_pass.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fstream>
#include <map>
#include <set>

#include "app/proxy/folder_proxy_container.h"
#include "app/proxy/mac_proxy_settings.h"
#include "app/shell/user_defaults.h"
#include "catalogkit/store/clip_fixtures.h"
#include "platform/concurrency/cancellation_error.h"
#include "proxy_pass_fixture.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;
using FileRef = SyncFileRefs::FileRef;
using testing::Failure;
using testing::Mode;
using testing::PassFixture;
using testing::sha256Hex;

using ProxyPass = PassFixture;

// --- Opening.

TEST_F(ProxyPass, AStoreThatDoesNotOpenEndsThePassAtOnce) {
  // A plain file stands where a parent folder of the catalog would have to be, so neither the
  // folders below it nor the database can be created there and the open must fail.
  std::ofstream(root / "blocker") << "a file where the catalog's folder should be";
  // The backlog starts at 7 so that the check at the end can tell "left as it was" from "reset to
  // 0": a pass that cannot read the catalog must not publish an empty census.
  worker->setBacklog(7);
  auto s = worker->passServices();
  s.catalogDatabaseFile = root / "blocker" / "VideoCatalog" / "catalog.sqlite3";
  int folderStarts = 0;
  s.startOriginFolderAccess = [&] {
    ++folderStarts;
    return QStringList();
  };
  auto ctx = context(Mode::hlsOnly);
  EXPECT_EQ(performProxyPass(*worker, ctx, s), 0);
  EXPECT_EQ(folderStarts, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(worker->backlog(), 7);
  // The context asks for HLS-only mode, yet the worker's flag stays false, so the mode is
  // published only once the store has opened.
  EXPECT_FALSE(worker->isHLSMode());
  EXPECT_TRUE(queueRuns.empty());
}

TEST_F(ProxyPass, OriginFolderAccessIsStartedAndStoppedOnce) {
  // Every stop is collected rather than flagged, so a second call would show as a second entry.
  // The stop must be handed the same list that the start returned.
  std::vector<QStringList> stopped;
  auto s = worker->passServices();
  s.startOriginFolderAccess = [] { return QStringList{"/media/one", "/media/two"}; };
  s.stopOriginFolderAccess = [&](const QStringList& folders) { stopped.push_back(folders); };
  auto ctx = context(Mode::icloud);
  performProxyPass(*worker, ctx, s);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0], (QStringList{"/media/one", "/media/two"}));
}

// --- Sweep A.

TEST_F(ProxyPass, APendingUploadedProxyIsFinalizedWithItsRecordAndEvicted) {
  const Uuid local = addClip("local.mov");
  const Uuid evicted = addClip("evicted.mov");
  placeProxy(local, "proxy bytes", true);
  placeProxy(evicted, "other bytes", true);
  container->evictItem(proxyPath(evicted));  // only the placeholder is left: no local copy needed
  // The records are keyed by the lowercase id. Their hashes and sizes are invented: 123 is not the
  // length of "proxy bytes", which is 11. A reference holding 123 therefore proves that the values
  // came from the record and the file was not measured again.
  worker->pendingRefs()[local.toLowerString()] = PendingMeta{"aa11", 123, "hevc-main10", "fp-then"};
  worker->pendingRefs()[evicted.toLowerString()] = PendingMeta{"bb22", 456, "hevc", "fp-then"};
  // The records are saved as well, so the later check on loadPendingRefs shows that finalizing
  // clears the stored copy and not just the map in memory.
  worker->savePendingRefs();

  EXPECT_EQ(run(Mode::icloud), 0);
  EXPECT_EQ(store->syncFileRefs(local).proxy,
            (FileRef{proxyPath(local), "aa11", 123, "icloud", "hevc-main10", "fp-then", "device-1"}));
  EXPECT_EQ(store->syncFileRefs(evicted).proxy,
            (FileRef{proxyPath(evicted), "bb22", 456, "icloud", "hevc", "fp-then", "device-1"}));
  EXPECT_TRUE(worker->pendingRefs().empty());
  EXPECT_TRUE(MacProxyWorker::loadPendingRefs(defaults).empty());
  // Evicted: the proxy stays in the cloud, the local copy goes.
  EXPECT_FALSE(fs::exists(containerFile(local)));
  // The container still reports the item while the plain file test before it finds nothing. The
  // two checks together tell an eviction from a deletion.
  EXPECT_TRUE(container->fileExists(proxyPath(local)));
  EXPECT_EQ(worker->pendingUpload(), 0);
  EXPECT_EQ(worker->proxiesReady(), 2);
  EXPECT_EQ(worker->proxyTotal(), 2);
  EXPECT_EQ(worker->backlog(), 0);
  EXPECT_EQ(transcodes.size(), 0u);
  // Two references were written but the change is reported once: the report belongs to the pass,
  // not to each clip.
  EXPECT_EQ(didChange, 1);
}

TEST_F(ProxyPass, ANotUploadedProxyCountsAsUploading) {
  const Uuid clip = addClip("clip.mov");
  placeProxy(clip, "proxy bytes", false);
  worker->pendingRefs()[clip.toLowerString()] = PendingMeta{"aa11", 11, "hevc", "fp"};
  EXPECT_EQ(run(Mode::icloud), 0);
  EXPECT_FALSE(store->syncFileRefs(clip).proxy);
  // The record must outlive the pass, because it holds the hash, size, profile and fingerprint
  // from which the reference is written once the upload is seen.
  EXPECT_EQ(worker->pendingRefs().size(), 1u);
  EXPECT_EQ(worker->pendingUpload(), 1);  // the census: a local file waits for its upload
  EXPECT_EQ(worker->backlog(), 0);
  EXPECT_EQ(worker->proxyTotal(), 1);
  EXPECT_TRUE(transcodes.empty());
  EXPECT_EQ(didChange, 0);
}

// Legacy here means an uploaded file with neither a pending record nor a reference. Its hash and
// size have to be read from the bytes, and as nothing tells which settings made it, its
// fingerprint is stored as "unknown".
TEST_F(ProxyPass, FiveLegacyProxiesFourHashedPerPass) {
  std::vector<Uuid> clips;
  for (int i = 0; i < 5; ++i) {
    clips.push_back(addClip("legacy" + std::to_string(i) + ".mov"));
    placeProxy(clips.back(), "legacy proxy " + std::to_string(i), true);
  }
  run(Mode::icloud);
  // Four of the five files are read in one pass. The loop below also expects them to be the first
  // four added, so it relies on the order in which the pass walks the rows.
  EXPECT_EQ(hashed.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    const auto ref = store->syncFileRefs(clips[i]).proxy;
    ASSERT_TRUE(ref) << i;
    const std::string bytes = "legacy proxy " + std::to_string(i);
    EXPECT_EQ(*ref, (FileRef{proxyPath(clips[i]), sha256Hex(bytes), static_cast<std::int64_t>(bytes.size()), "icloud",
                             "hevc", "unknown", "device-1"}));
  }
  EXPECT_FALSE(store->syncFileRefs(clips[4]).proxy);
  // The fifth waits for the next pass.
  run(Mode::icloud);
  EXPECT_EQ(hashed.size(), 5u);
  EXPECT_TRUE(store->syncFileRefs(clips[4]).proxy);
}

TEST_F(ProxyPass, ALegacyProxyThatFailedToHashTwiceIsSkippedUntilRestart) {
  const Uuid clip = addClip("clip.mov");
  placeProxy(clip, "bytes", true);
  // The hash fails for this path, but the attempt is still noted in the hashed list. That is why
  // the list has 2 entries after two passes and keeps 2 after the third, which no longer tries.
  unhashable.insert(containerFile(clip));
  run(Mode::icloud);
  run(Mode::icloud);
  EXPECT_EQ(hashed.size(), 2u);
  // This count is keyed by the Uuid itself, whereas pendingRefs and transcodeQuarantine are keyed
  // by its lowercase string.
  EXPECT_EQ(worker->hashFailCounts()[clip], 2);
  run(Mode::icloud);
  EXPECT_EQ(hashed.size(), 2u);
  EXPECT_FALSE(store->syncFileRefs(clip).proxy);
  // A new worker (a restart) tries again.
  restartWorker();
  unhashable.clear();
  // The fresh worker starts without the two failures, and the file can be hashed again, so exactly
  // one more attempt is made and the total goes from 2 to 3.
  run(Mode::icloud);
  EXPECT_EQ(hashed.size(), 3u);
  EXPECT_TRUE(store->syncFileRefs(clip).proxy);
}

// A clip's references are stored as one value. If the pass wrote back the value it read with the
// rows, adding the proxy would erase the stream stored meanwhile, so it has to read the references
// again right before writing.
TEST_F(ProxyPass, SweepAKeepsAStreamWrittenByAnotherStoreDuringThePass) {
  const Uuid clip = addClip("clip.mov");
  SyncFileRefs before;
  before.thumbnail = FileRef{"thumbs/c.jpg", "t1", 3, "icloud", {}, {}, {}};
  setRefs(clip, before);
  placeProxy(clip, "bytes", true);
  worker->pendingRefs()[clip.toLowerString()] = PendingMeta{"aa11", 5, "hevc", "fp"};
  const FileRef stream{"streams/u/c/up", "", 0, "tigris", "hls-aes128", {}, "device-9"};
  // The publisher stores the clip's stream after the rows were read, just before Sweep A writes.
  hookedContainer->onIsUploaded = [&](const std::string& path) {
    // The hook runs inside the pass's own upload query, which places the other store's write
    // between the reading of the rows and the writing of the proxy.
    if (path != proxyPath(clip)) return;
    auto refs = store->syncFileRefs(clip);
    refs.hlsProxy = stream;
    setRefs(clip, refs);
  };
  run(Mode::icloud);
  const auto after = store->syncFileRefs(clip);
  ASSERT_TRUE(after.proxy);
  EXPECT_EQ(after.hlsProxy, stream);
  EXPECT_EQ(after.thumbnail, before.thumbnail);
}

// A failed read must not be taken for a clip without references: writing a proxy on top of that
// would drop whatever else the row holds. The pass leaves record, file and row alone instead.
TEST_F(ProxyPass, SweepAWritesNothingWhenTheClipsReferencesCannotBeRead) {
  const Uuid clip = addClip("clip.mov");
  placeProxy(clip, "bytes", true);
  worker->pendingRefs()[clip.toLowerString()] = PendingMeta{"aa11", 5, "hevc", "fp"};
  // The clips' table is away while Sweep A reads the clip's references.
  hookedContainer->onIsUploaded = [&](const std::string&) {
    catalogkit::testing::RawConnection(database).exec("ALTER TABLE videos RENAME TO videos_away;");
  };
  run(Mode::icloud);
  // The table has to be back under its name before the store is asked for the clip's references
  // below.
  catalogkit::testing::RawConnection(database).exec("ALTER TABLE videos_away RENAME TO videos;");
  EXPECT_FALSE(store->syncFileRefs(clip).proxy);
  EXPECT_EQ(worker->pendingRefs().count(clip.toLowerString()), 1u);  // tried again next pass
  EXPECT_TRUE(fs::exists(containerFile(clip)));                       // not evicted
  EXPECT_EQ(didChange, 0);
}

// --- Census.

TEST_F(ProxyPass, AnEmptyCatalogPrintsTheCensusLineExactly) {
  // This record belongs to no row in the catalog. The census counts by rows, so uploading stays 0
  // in the line and in the worker's fields despite the record.
  worker->pendingRefs()["0f8e2c4a-1b3d-4e5f-8a9b-c0d1e2f3a4b5"] = PendingMeta{"aa", 1, "hevc", "fp"};
  EXPECT_EQ(run(Mode::hlsOnly), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "[ProxyHLS] census: rows=0 hlsMode=true candidates=0 toMigrate=0 uploading=0 finalizedThisPass=0 "
            "quarantined=0 noLocalOriginal=0 needsAccess=0");
  EXPECT_EQ(lines.back(), "[ProxyHLS] pass END (hls) built=0");
  // The same worker runs in one mode and then the other, so the mode flag has to be set anew by
  // each pass rather than kept from the one before.
  for (const Mode mode : {Mode::hlsOnly, Mode::icloud}) {
    run(mode);
    EXPECT_EQ(worker->isHLSMode(), mode == Mode::hlsOnly);
    EXPECT_EQ(worker->backlog(), 0);
    EXPECT_EQ(worker->pendingUpload(), 0);
    EXPECT_EQ(worker->hlsPending(), 0);
    EXPECT_EQ(worker->batchSize(), 0);
    EXPECT_TRUE(worker->needsAccessFolders().isEmpty());
    EXPECT_EQ(worker->proxiesReady(), 0);
    EXPECT_EQ(worker->proxyTotal(), 0);
  }
}

// One clip for each case the census tells apart, with three clips for the unreadable originals.
// The 11 members are the rows=11 of the census line, so a new member changes the expected counts
// in both modes.
struct CensusClips {
  Uuid quarantined, strikeOne, otherFingerprint, lockedA, lockedB, lockedC, migratable, otherProfile, nothing,
      streamed, proxied;
};

// The order of the calls matters: the queue is expected to hold strikeOne, otherFingerprint and
// proxied in the order they are added here.
CensusClips addCensusClips(PassFixture& f) {
  CensusClips c;
  const std::string fp = f.config.fingerprint();
  c.quarantined = f.addClip("q.mov");
  // An entry is a strike count with the fingerprint it was earned under. Two strikes under the
  // current fingerprint bar the clip; one strike, or two under another fingerprint as in the next
  // two cases, leave it a candidate.
  f.worker->transcodeQuarantine()[c.quarantined.toLowerString()] = {2, fp};
  c.strikeOne = f.addClip("s.mov");
  f.worker->transcodeQuarantine()[c.strikeOne.toLowerString()] = {1, fp};
  c.otherFingerprint = f.addClip("o.mov");
  f.worker->transcodeQuarantine()[c.otherFingerprint.toLowerString()] = {2, "fp-older"};
  // Unreadable originals in two folders; the first holds two of them.
  c.lockedB = f.addClip("zeta/locked1.mov");
  // The clip in "zeta" was added before this one in "alpha", yet the folders are expected as
  // alpha, zeta. The list must therefore be sorted and free of duplicates, not in row order.
  c.lockedA = f.addClip("alpha/locked.mov");
  c.lockedC = f.addClip("zeta/locked2.mov");
  for (const Uuid& id : {c.lockedA, c.lockedB, c.lockedC}) f.unreadable.insert(f.originalOf(id));
  c.migratable = f.addClip("gone1.mov", false);
  // With its original gone, the clip can still get a stream from its proxy, so HLS-only mode
  // counts it as toMigrate. The prores proxy of the next clip does not qualify, and that clip
  // lands in noLocalOriginal together with the one that has nothing.
  f.setProxyRef(c.migratable, FileRef{"Proxies/user-1/m.mov", "ab", 1, "icloud", "hevc-main10", fp, {}});
  c.otherProfile = f.addClip("gone2.mov", false);
  f.setProxyRef(c.otherProfile, FileRef{"Proxies/user-1/p.mov", "ab", 1, "icloud", "prores", fp, {}});
  c.nothing = f.addClip("gone3.mov", false);
  c.streamed = f.addClip("streamed.mov");
  SyncFileRefs streamRefs;
  streamRefs.hlsProxy = FileRef{"streams/u/s/up", "", 0, "tigris", "hls-aes128", {}, {}};
  f.setRefs(c.streamed, streamRefs);
  c.proxied = f.addClip("proxied.mov");
  f.setProxyRef(c.proxied, FileRef{f.proxyPath(c.proxied), "ab", 1, "icloud", "hevc", fp, "device-1"});
  f.placeProxy(c.proxied, "present", true);
  return c;
}

TEST_F(ProxyPass, CensusInHLSOnlyMode) {
  const auto c = addCensusClips(*this);
  run(Mode::hlsOnly);
  // Each clip falls into one class: 3 candidates, 1 to migrate, 1 quarantined, 2 without an
  // original and 3 needing access make 10, and the streamed clip, which is ready, is the eleventh.
  ASSERT_FALSE(lines.empty());
  // Candidates: strikeOne, otherFingerprint, proxied (no stream yet); streamed is ready.
  EXPECT_EQ(lines[0],
            "[ProxyHLS] census: rows=11 hlsMode=true candidates=3 toMigrate=1 uploading=0 finalizedThisPass=0 "
            "quarantined=1 noLocalOriginal=2 needsAccess=3");
  // The backlog is the 3 candidates plus the 1 clip to migrate. The batch size below counts just
  // the 3 candidates handed to the queue.
  EXPECT_EQ(worker->backlog(), 4);
  EXPECT_EQ(worker->hlsPending(), 4);
  EXPECT_EQ(worker->pendingUpload(), 0);
  EXPECT_EQ(worker->batchSize(), 3);
  EXPECT_EQ(worker->proxiesReady(), 1);
  // The total is ready plus candidates plus clips to migrate. Quarantined clips and those whose
  // original is missing or unreadable are left out, so progress can reach the total.
  EXPECT_EQ(worker->proxyTotal(), 1 + 3 + 1);
  EXPECT_EQ(worker->needsAccessFolders(),
            (QStringList{QString::fromStdString((originals / "alpha").string()),
                         QString::fromStdString((originals / "zeta").string())}));
  ASSERT_EQ(queueRuns.size(), 1u);
  std::vector<Uuid> queued;
  for (const auto& item : queueRuns[0]) queued.push_back(item.id);
  EXPECT_EQ(queued, (std::vector<Uuid>{c.strikeOne, c.otherFingerprint, c.proxied}));
  EXPECT_EQ(queueRuns[0][0].url, originalOf(c.strikeOne));
}

TEST_F(ProxyPass, CensusInICloudMode) {
  const auto c = addCensusClips(*this);
  machine.power->external = false;  // the walk stops at once: the fields stay the census's
  run(Mode::icloud);
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("[ProxyHLS] census")) << line;
  // Candidates: strikeOne, otherFingerprint, streamed (no proxy yet); proxied is ready; the
  // clips without originals are noLocalOriginal whatever their proxy.
  EXPECT_EQ(worker->backlog(), 3);
  EXPECT_EQ(worker->hlsPending(), 0);
  EXPECT_EQ(worker->pendingUpload(), 0);
  // The batch is sized before the power state stops the walk, which is why it is 3 although
  // nothing is transcoded.
  EXPECT_EQ(worker->batchSize(), 3);
  EXPECT_EQ(worker->proxiesReady(), 3);  // proxied, migratable and otherProfile hold a proxy
  EXPECT_EQ(worker->proxyTotal(), 3 + 3);
  EXPECT_EQ(worker->needsAccessFolders().size(), 2);
  EXPECT_TRUE(transcodes.empty());
  (void)c;
}

// No pending record exists here, so the file in the folder alone must mark the clip as uploading.
// Otherwise the clip would be a candidate and be transcoded a second time.
TEST_F(ProxyPass, CensusCountsAProxyInTheFolderAsUploadingInICloudMode) {
  const Uuid clip = addClip("clip.mov");
  placeProxy(clip, "bytes", false);  // an earlier pass moved it in; no record
  run(Mode::icloud);
  EXPECT_EQ(worker->pendingUpload(), 1);
  EXPECT_EQ(worker->backlog(), 0);
  EXPECT_TRUE(transcodes.empty());
}

// --- The local cache limit.

TEST_F(ProxyPass, PendingRecordsAtExactlyTheLimitStopTheWalk) {
  defaults.setValue(MacProxySettings::kMaxLocalMBKey, 1);
  addClip("clip.mov");
  // 1,048,000 + 576 = 1,048,576 bytes, exactly 1 MB counted as 1024 × 1024, so reaching the limit
  // is enough to stop. The keys match no clip: the limit adds up all records, unlike the census.
  worker->pendingRefs()["a"] = PendingMeta{"aa", 1'048'000, "hevc", "fp"};
  worker->pendingRefs()["b"] = PendingMeta{"bb", 576, "hevc", "fp"};
  EXPECT_EQ(run(Mode::icloud), 0);
  EXPECT_TRUE(worker->lastPassHitCap());
  EXPECT_TRUE(transcodes.empty());
  // One byte below the limit: the transcode starts.
  worker->pendingRefs()["b"].size = 575;
  EXPECT_EQ(run(Mode::icloud), 1);
  EXPECT_FALSE(worker->lastPassHitCap());
  EXPECT_EQ(transcodes.size(), 1u);
}

TEST_F(ProxyPass, ALimitOfZeroOrLessIsNoLimit) {
  for (const int limit : {0, -5}) {
    defaults.setValue(MacProxySettings::kMaxLocalMBKey, limit);
    // Each round needs a clip of its own, because the clip of the first round is already pending
    // when the second one starts.
    const Uuid clip = addClip("clip" + std::to_string(limit) + ".mov");
    // The shift is done in 64 bits because shifting a plain int by 50 would be undefined. The
    // record is far larger than a real limit would allow, so a limit wrongly applied would stop
    // the walk.
    worker->pendingRefs()["huge"] = PendingMeta{"aa", std::int64_t{1} << 50, "hevc", "fp"};
    EXPECT_EQ(run(Mode::icloud), 1) << limit;
    EXPECT_FALSE(worker->lastPassHitCap());
    EXPECT_EQ(worker->pendingRefs().count(clip.toLowerString()), 1u);
  }
}

TEST_F(ProxyPass, TheCachePauseAfterTheThirdSuccess) {
  defaults.setValue(MacProxySettings::kMaxLocalMBKey, 1);
  // After two outputs 800,000 bytes are pending, below the 1,048,576 of the limit, so a third
  // transcode starts. It brings the sum to 1,200,000 and the walk pauses. The test looks at what
  // is already pending, not at the size of the output to come.
  proxyBytes = 400'000;
  for (int i = 0; i < 5; ++i) addClip("clip" + std::to_string(i) + ".mov");
  EXPECT_EQ(run(Mode::icloud), 3);
  EXPECT_TRUE(worker->lastPassHitCap());
  EXPECT_EQ(transcodes.size(), 3u);
  EXPECT_EQ(worker->pendingUpload(), 3);
  // The backlog is still the census count from the start of the pass, 5, while pendingUpload has
  // followed the three successes.
  EXPECT_EQ(worker->backlog(), 5);
  // No upload finished in between: the next pass stops before its first transcode.
  EXPECT_EQ(run(Mode::icloud), 0);
  EXPECT_TRUE(worker->lastPassHitCap());
  EXPECT_EQ(transcodes.size(), 3u);
}

// --- Transcode outcomes.

TEST_F(ProxyPass, ASuccessIsMovedInAsPendingAndClearsTheQuarantine) {
  const Uuid clip = addClip("clip.mov");
  const Uuid tenBit = addClip("ten.mov");
  // One strike does not bar the clip yet. The success must erase it, or a single later failure
  // would quarantine a clip that had worked in between.
  worker->transcodeQuarantine()[clip.toLowerString()] = {1, config.fingerprint()};
  tenBitSources.insert(originalOf(tenBit));
  EXPECT_EQ(run(Mode::icloud), 2);
  const std::string bytes = proxyContentOf(originalOf(clip));
  EXPECT_EQ(worker->pendingRefs()[clip.toLowerString()],
            (PendingMeta{sha256Hex(bytes), static_cast<std::int64_t>(bytes.size()), "hevc", config.fingerprint()}));
  EXPECT_EQ(worker->pendingRefs()[tenBit.toLowerString()].profile, "hevc-main10");
  // The records are in the stored settings too, so a worker created later can still finalize these
  // proxies once they are uploaded.
  EXPECT_EQ(MacProxyWorker::loadPendingRefs(defaults).size(), 2u);
  EXPECT_TRUE(worker->transcodeQuarantine().empty());
  EXPECT_TRUE(fs::exists(containerFile(clip)));
  EXPECT_FALSE(container->isUploaded(proxyPath(clip)));
  EXPECT_TRUE(fs::is_empty(temporary));  // the temporary output was moved, not copied
  // The file name carries the id as toString gives it, not the lowercase form used for the
  // records.
  EXPECT_EQ(transcodes[0].output, temporary / ("proxy-" + clip.toString() + ".mov"));
  EXPECT_EQ(worker->pendingUpload(), 2);
  EXPECT_EQ(worker->currentClipProgress(), std::nullopt);
  // Its reference waits for the upload: a transcode-only pass changes no reference.
  EXPECT_EQ(didChange, 0);
  EXPECT_FALSE(store->syncFileRefs(clip).proxy);
}

TEST_F(ProxyPass, TheStartLineWithAPipeline) {
  const Uuid one = addClip("one.mov");
  const Uuid two = addClip("two.mov");
  unreadable.insert(originalOf(two));
  run(Mode::icloudWithPipeline);
  std::vector<std::string> starts;
  for (const auto& line : lines) {
    if (line.find("transcode START") != std::string::npos) starts.push_back(line);
  }
  ASSERT_EQ(starts.size(), 1u);  // the unreadable original needs access, it is no candidate
  EXPECT_EQ(starts[0], "[ProxyHLS] transcode START clip=" + one.toString() + " (1/1) readable=true");
  // Without a pipeline nothing is printed.
  lines.clear();
  addClip("three.mov");
  run(Mode::icloud);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ProxyPass, ASuccessWithAPipelineIsPublishedFromTheContainer) {
  const Uuid clip = addClip("clip.mov");
  EXPECT_EQ(run(Mode::icloudWithPipeline), 1);
  ASSERT_EQ(publishes.size(), 1u);
  EXPECT_EQ(publishes[0].id, clip);
  // By the time of publishing, the output has been moved, so the pipeline is given the file in the
  // container and not the temporary path.
  EXPECT_EQ(publishes[0].movie, containerFile(clip));
  EXPECT_TRUE(fs::exists(containerFile(clip)));  // nothing is deleted afterwards
  // Publishing makes the pass report a change, whereas a pass that only transcodes reports none.
  EXPECT_EQ(didChange, 1);
}

TEST_F(ProxyPass, AFailedMoveIntoTheFolderIsEnvironmental) {
  const Uuid clip = addClip("clip.mov");
  // The transcode itself still succeeds and only the move has no target. The failure says nothing
  // about the clip, so it goes to a separate count that does not lead to quarantine.
  fs::rename(container->root(), root / "iCloud-away");  // the folder is not available
  EXPECT_EQ(run(Mode::icloudWithPipeline), 0);
  EXPECT_TRUE(worker->transcodeQuarantine().empty());  // no strike
  EXPECT_EQ(worker->environmentalFailCounts()[clip], 1);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_TRUE(worker->pendingRefs().empty());
  ASSERT_TRUE(anyLine("[ProxyHLS] transcode FAIL clip=" + clip.toString() + " attempt=1 err="));
  // The second failure is reported, and the clip is still no quarantined clip.
  run(Mode::icloudWithPipeline);
  EXPECT_EQ(transcodes.size(), 2u);
  EXPECT_TRUE(anyLine("[ProxyHLS] transcode FAIL clip=" + clip.toString() + " attempt=2 err="));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("proxy transcode failed clip=" + clip.toString() + " attempt=2 err="))
      << reports[0];
  run(Mode::icloudWithPipeline);
  // A third attempt is made after two failures; a clip with two transcode strikes would have been
  // skipped.
  EXPECT_EQ(transcodes.size(), 3u);
  EXPECT_FALSE(worker->isQuarantined(clip, config.fingerprint()));
  // Back again: the move succeeds and the count is forgotten.
  fs::rename(root / "iCloud-away", container->root());
  EXPECT_EQ(run(Mode::icloudWithPipeline), 1);
  EXPECT_EQ(worker->environmentalFailCounts().count(clip), 0u);
}

TEST_F(ProxyPass, TranscodeFailuresQuarantineAndReportFromTheSecond) {
  const Uuid clip = addClip("clip.mov");
  failingSources[originalOf(clip)] = Failure::transcode;
  run(Mode::icloudWithPipeline);
  EXPECT_EQ(worker->transcodeQuarantine()[clip.toLowerString()], (TranscodeQuarantineEntry{1, config.fingerprint()}));
  EXPECT_TRUE(anyLine("[ProxyHLS] transcode FAIL clip=" + clip.toString() +
                      " attempt=1 err=SyncCore.ProxyTranscodeError/1 — "));
  EXPECT_TRUE(reports.empty());
  run(Mode::icloudWithPipeline);
  ASSERT_EQ(reports.size(), 1u);
  // The report ends with the error's domain and code. The printed line continues after a dash with
  // more text, which is kept out of the report.
  EXPECT_EQ(reports[0], "proxy transcode failed clip=" + clip.toString() + " attempt=2 err=SyncCore.ProxyTranscodeError/1");
  // Quarantined now: no third attempt under this fingerprint.
  run(Mode::icloudWithPipeline);
  EXPECT_EQ(transcodes.size(), 2u);
  EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(ProxyPass, ACancellationCountsNothingEndsTheWalkAndTheSweepStillRuns) {
  const Uuid first = addClip("first.mov");
  const Uuid second = addClip("second.mov");
  const Uuid old = addClip("old.mov");
  setProxyRef(old, FileRef{proxyPath(old), "ab", 1, "icloud", "hevc", "fp-older", "device-1"});
  placeProxy(old, "old proxy", true);
  // The strike is set beforehand so that both mistakes would show: counting the cancellation would
  // make it 2, and treating it as a success would remove it.
  worker->transcodeQuarantine()[first.toLowerString()] = {1, config.fingerprint()};
  failingSources[originalOf(first)] = Failure::cancellation;
  EXPECT_EQ(run(Mode::icloudWithPipeline), 0);
  EXPECT_EQ(transcodes.size(), 1u);  // the second is not started
  EXPECT_EQ(worker->transcodeQuarantine()[first.toLowerString()], (TranscodeQuarantineEntry{1, config.fingerprint()}));
  EXPECT_TRUE(worker->environmentalFailCounts().empty());
  EXPECT_FALSE(anyLine("[ProxyHLS] transcode FAIL"));
  EXPECT_TRUE(fs::is_empty(temporary));
  // The upkeep sweep made no throttle test: the proxy of other settings is gone.
  EXPECT_TRUE(worker->lastMaintenanceAt().has_value());
  // The reference and the file have to go together; a reference left alone would point at a proxy
  // that no longer exists.
  EXPECT_FALSE(store->syncFileRefs(old).proxy);
  EXPECT_FALSE(container->fileExists(proxyPath(old)));
  (void)second;
}

TEST_F(ProxyPass, TheThrottleTrippingMidEncodeStopsThePassAndKeepsTheProgress) {
  const Uuid first = addClip("first.mov");
  addClip("second.mov");
  // The power goes while the encode runs, so the stop comes from the throttle and not from the
  // clip. There is no strike and no pending record, and the clip stays a candidate for a later
  // pass.
  duringTranscode = [&](const fs::path&) { machine.power->external = false; };  // unplugged mid-encode
  EXPECT_EQ(run(Mode::icloud), 0);
  EXPECT_EQ(transcodes.size(), 1u);
  EXPECT_TRUE(worker->transcodeQuarantine().empty());
  EXPECT_TRUE(worker->pendingRefs().empty());
  EXPECT_FALSE(fs::exists(containerFile(first)));
  EXPECT_TRUE(fs::is_empty(temporary));
  // The progress the encode relayed stays until the pass task ends.
  QCoreApplication::sendPostedEvents();
  // The progress reaches the worker as a posted event, so the events are delivered by hand before
  // the value is read.
  EXPECT_EQ(worker->currentClipProgress(), 0.5);
  EXPECT_EQ(worker->currentClipIndex(), 1);
}

// The batch of 12 counts attempts, not successes; otherwise a row of failing clips would keep the
// pass going through the whole catalog.
TEST_F(ProxyPass, TwelveFailingCandidatesAreTriedAndTheThirteenthIsNotStarted) {
  std::vector<Uuid> clips;
  for (int i = 0; i < 13; ++i) {
    clips.push_back(addClip("clip" + std::to_string(i) + ".mov"));
    failingSources[originalOf(clips.back())] = Failure::transcode;
  }
  EXPECT_EQ(run(Mode::icloud), 0);
  EXPECT_EQ(transcodes.size(), 12u);
  EXPECT_EQ(worker->batchSize(), 12);
  EXPECT_EQ(worker->currentClipIndex(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(worker->transcodeQuarantine()[clips[i].toLowerString()].count, 1) << i;
  // count is used here because operator[] would insert an empty entry for the clip and hide the
  // difference between "never tried" and "no strikes".
  EXPECT_EQ(worker->transcodeQuarantine().count(clips[12].toLowerString()), 0u);
}

}  // namespace
}  // namespace vantorel::app
