// The end of a proxy pass: the migration of proxies whose originals are gone, the upkeep sweep
// with its verdicts and orphan removal, and the one change report.

#include <gtest/gtest.h>

#include "app/proxy/proxy_pass.h"
#include "catalogkit/store/clip_fixtures.h"
#include "proxy_pass_fixture.h"

namespace vantorel::app {
namespace {

namespace fs = std::filesystem;
using catalogkit::SyncFileRefs;
using FileRef = SyncFileRefs::FileRef;
using testing::Mode;
using testing::PassFixture;
using testing::sha256Hex;

struct ProxyPassEnd : PassFixture {
  // A clip whose original is gone and whose playable proxy lies in the folder.
  Uuid addOrphanedOriginal(int i, bool withFile = true) {
    // The clip gets a catalog row that names an original, but no file is written there.
    const Uuid id = addClip("gone" + std::to_string(i) + ".mov", false);
    const std::string bytes = "proxy " + std::to_string(i);
    // Hash and size are those of the bytes placed below, and the fingerprint is the current
    // configuration's, so the reference agrees with the file.
    setProxyRef(id, FileRef{proxyPath(id), sha256Hex(bytes), static_cast<std::int64_t>(bytes.size()), "icloud",
                            "hevc", config.fingerprint(), "device-1"});
    if (withFile) placeProxy(id, bytes, true);
    return id;
  }
  // A clip with its original and a proxy reference of its own.
  Uuid addProxied(const std::string& name, FileRef ref, bool withFile = true) {
    const Uuid id = addClip(name);
    // The standard path contains the clip's id, which exists only after addClip, so callers leave
    // the path empty to ask for it. A path that is given, such as Old/legacy.mov, is kept.
    if (ref.path.empty()) ref.path = proxyPath(id);
    setProxyRef(id, ref);
    if (withFile) placeFile(ref.path, "proxy of " + name, true);
    return id;
  }
  // Makes a reference that counts as current unless another fingerprint is passed; the tests pass
  // "fp-older" for a stale one. The path is left empty for addProxied to fill. The hash "ab" and
  // size 1 do not match the file placed later, so these tests turn on fingerprint and presence,
  // not on content.
  FileRef current(const char* fingerprint = nullptr) const {
    return FileRef{"", "ab", 1, "icloud", "hevc", fingerprint ? fingerprint : config.fingerprint(), "device-1"};
  }
  std::string storedText(const Uuid& id) { return store->syncFilesJSON(id.toString()); }
};

// --- Migration.

TEST_F(ProxyPassEnd, ThirtyMigratableTwelvePublishedPerPass) {
  std::vector<Uuid> clips;
  for (int i = 0; i < 30; ++i) clips.push_back(addOrphanedOriginal(i, i != 1));  // the second has no local copy
  worker->hlsFailCounts()[clips[2]] = 2;                                         // the third failed twice
  // The fake queue reports three built streams, and the pass adds its own twelve migrations to
  // them, which gives 15.
  built = 3;
  EXPECT_EQ(run(Mode::hlsOnly), 3 + 12);
  ASSERT_EQ(publishes.size(), 12u);
  EXPECT_EQ(publishes[0].id, clips[0]);
  EXPECT_EQ(publishes[0].movie, containerFile(clips[0]));
  // Clips 1 and 2 are passed over without using up a place, so from here on publish n is clip n +
  // 2, and the twelfth, at index 11, is clip 13. The line printed at the end still counts all 30
  // as migratable.
  EXPECT_EQ(publishes[1].id, clips[3]);  // neither the one without a copy nor the failed one counts
  EXPECT_EQ(publishes[11].id, clips[13]);
  EXPECT_TRUE(anyLine("[ProxyHLS] pass END (hls) built=3"));
  EXPECT_TRUE(anyLine("[ProxyHLS] migration: published 12 of 30 originaless proxies this pass"));
  EXPECT_EQ(worker->batchSize(), 12);
  EXPECT_EQ(worker->currentClipIndex(), 12);
  EXPECT_EQ(didChange, 1);
}

TEST_F(ProxyPassEnd, FailedPublishesAreCountedInTheLineNotInTheResult) {
  const Uuid a = addOrphanedOriginal(0);
  addOrphanedOriginal(1);
  // Both publishes are attempted, one is refused: the result is 1, while the line says 1 of 2.
  failingPublishes.insert(a);
  EXPECT_EQ(run(Mode::hlsOnly), 1);
  EXPECT_TRUE(anyLine("[ProxyHLS] migration: published 1 of 2 originaless proxies this pass"));
}

TEST_F(ProxyPassEnd, NoMigrationWithoutAPipelineAndNoLineWithoutMigratableClips) {
  const Uuid clip = addOrphanedOriginal(0);
  run(Mode::icloud);
  EXPECT_TRUE(publishes.empty());
  EXPECT_FALSE(anyLine("[ProxyHLS] migration"));
  // With a pipeline, but the clip is a stream already: nothing to migrate, no line.
  auto refs = store->syncFileRefs(clip);
  refs.hlsProxy = FileRef{"streams/u/c/up", "", 0, "tigris", "hls-aes128", {}, {}};
  // The plain proxy reference stays beside the stream, so it is the stream's presence that takes
  // the clip out of the migration.
  setRefs(clip, refs);
  run(Mode::icloudWithPipeline);
  EXPECT_TRUE(publishes.empty());
  EXPECT_FALSE(anyLine("[ProxyHLS] migration"));
}

TEST_F(ProxyPassEnd, TheMigrationStopsWhenTheThrottleRefuses) {
  addOrphanedOriginal(0);
  // Low power makes the throttle refuse before the first publish. The clip still counts as
  // migratable, so the line appears with 0 of 1.
  machine.lowPower->enabled = true;
  EXPECT_EQ(run(Mode::hlsOnly), 0);
  EXPECT_TRUE(publishes.empty());
  EXPECT_TRUE(anyLine("[ProxyHLS] migration: published 0 of 1 originaless proxies this pass"));
}

// --- The upkeep sweep.

TEST_F(ProxyPassEnd, TheSweepRunsAtMostEveryHalfHour) {
  const Uuid first = addProxied("first.mov", current("fp-older"));
  run(Mode::icloud);
  EXPECT_FALSE(store->syncFileRefs(first).proxy);
  EXPECT_EQ(worker->lastMaintenanceAt(), now);
  // A copy, because now moves on below while the recorded sweep time must stay at this value.
  const auto sweptAt = now;
  const Uuid second = addProxied("second.mov", current("fp-older"));
  // The clock stands 1799 seconds after the sweep, so the stale second clip is left alone. One
  // more second makes 1800 and the sweep runs: the limit itself is enough.
  now += std::chrono::seconds(1799);
  run(Mode::icloud);
  EXPECT_TRUE(store->syncFileRefs(second).proxy);
  EXPECT_EQ(worker->lastMaintenanceAt(), sweptAt);
  now += std::chrono::seconds(1);
  run(Mode::icloud);
  EXPECT_FALSE(store->syncFileRefs(second).proxy);
  EXPECT_EQ(worker->lastMaintenanceAt(), now);
}

TEST_F(ProxyPassEnd, TheSweepJudgesOnlyThisDevicesProxiesOfPresentOriginals) {
  auto other = current("fp-older");
  other.generatorDeviceId = "device-2";
  const Uuid foreign = addProxied("foreign.mov", other, false);
  // The file is missing and one strike is already noted, so a sweep that judged this clip would
  // clear it. The unchanged count below shows that it was not even looked at for a strike.
  worker->bytesGoneStrikes()[foreign] = 1;
  auto anonymous = current("fp-older");
  anonymous.generatorDeviceId.reset();
  const Uuid unnamed = addProxied("unnamed.mov", anonymous);
  const Uuid gone = addClip("gone.mov", false);
  // Stale and at a path that is not the standard one, yet it must survive: with the original gone,
  // this proxy cannot be made again from it.
  setProxyRef(gone, FileRef{"Legacy/gone.mov", "ab", 1, "icloud", "hevc", "fp-older", "device-1"});
  run(Mode::icloud);
  EXPECT_TRUE(store->syncFileRefs(foreign).proxy);
  EXPECT_EQ(worker->bytesGoneStrikes()[foreign], 1);
  EXPECT_FALSE(store->syncFileRefs(unnamed).proxy);  // no generating device: judged
  EXPECT_TRUE(store->syncFileRefs(gone).proxy);      // the migration's
}

TEST_F(ProxyPassEnd, AClearRemovesTheFileAndTheReferenceAndKeepsTheOthers) {
  const Uuid withThumb = addProxied("thumb.mov", current("fp-older"));
  auto refs = store->syncFileRefs(withThumb);
  refs.thumbnail = FileRef{"thumbs/t.jpg", "t1", 3, "icloud", {}, {}, {}};
  refs.previews = std::vector<FileRef>{FileRef{"previews/p.jpg", "p1", 4, "icloud", {}, {}, {}}};
  setRefs(withThumb, refs);
  const Uuid only = addProxied("only.mov", current());
  // Has neither a fingerprint nor a generating device, and lies outside the standard path.
  const Uuid legacy = addProxied("legacy.mov", FileRef{"Old/legacy.mov", "ab", 1, "icloud", "hevc", {}, {}});
  run(Mode::icloud);
  auto after = store->syncFileRefs(withThumb);
  EXPECT_FALSE(after.proxy);
  EXPECT_EQ(after.thumbnail, refs.thumbnail);
  EXPECT_EQ(after.previews, refs.previews);
  EXPECT_FALSE(container->fileExists(proxyPath(withThumb)));
  // Current and present: kept.
  EXPECT_TRUE(store->syncFileRefs(only).proxy);
  // A legacy path is cleared; its clip had no other reference: the stored set is emptied.
  EXPECT_FALSE(container->fileExists("Old/legacy.mov"));
  EXPECT_EQ(storedText(legacy), "{}");
  EXPECT_EQ(didChange, 1);  // once, however many were cleared
}

TEST_F(ProxyPassEnd, AMissingFileIsStruckOnceThenCleared) {
  // The reference is current but no file is placed. The first sweep notes one strike and changes
  // nothing, so no report is made; the second, 1800 seconds later, clears the reference and drops
  // the strike entry with it.
  const Uuid clip = addProxied("clip.mov", current(), false);
  run(Mode::icloud);
  EXPECT_TRUE(store->syncFileRefs(clip).proxy);
  EXPECT_EQ(worker->bytesGoneStrikes()[clip], 1);
  EXPECT_EQ(didChange, 0);
  now += std::chrono::seconds(1800);
  run(Mode::icloud);
  EXPECT_EQ(storedText(clip), "{}");
  EXPECT_EQ(worker->bytesGoneStrikes().count(clip), 0u);
  EXPECT_EQ(didChange, 1);
}

TEST_F(ProxyPassEnd, ARehashedUnknownProxySurvivesTheNextSweep) {
  const Uuid clip = addClip("clip.mov");
  // Places a file at the clip's own path without any reference. The first pass writes a reference
  // to it with the fingerprint "unknown", which differs from the current one and must still not be
  // judged stale by the next sweep.
  placeProxy(clip, "legacy bytes", true);
  run(Mode::icloud);
  ASSERT_TRUE(store->syncFileRefs(clip).proxy);
  EXPECT_EQ(store->syncFileRefs(clip).proxy->fingerprint, "unknown");
  now += std::chrono::seconds(1800);
  run(Mode::icloud);
  const auto ref = store->syncFileRefs(clip).proxy;
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->fingerprint, "unknown");  // the stored text stays for other devices
  EXPECT_TRUE(container->fileExists(proxyPath(clip)));
}

TEST_F(ProxyPassEnd, TheSweepKeepsAStreamWrittenByAnotherStoreDuringThePass) {
  const Uuid clip = addProxied("clip.mov", current("fp-older"));
  const FileRef stream{"streams/u/c/up", "", 0, "tigris", "hls-aes128", {}, "device-1"};
  // Acts as another writer in the middle of the pass: when the pass asks for this proxy's file, a
  // stream reference is stored through the test's own store. A clear that wrote back references
  // read before this moment would lose the stream. The hook reads the set afresh each time, so
  // running it again does no harm.
  hookedContainer->onFileExists = [&](const std::string& path) {
    if (path != proxyPath(clip)) return;
    auto refs = store->syncFileRefs(clip);
    refs.hlsProxy = stream;
    setRefs(clip, refs);
  };
  run(Mode::icloud);
  const auto after = store->syncFileRefs(clip);
  EXPECT_FALSE(after.proxy);
  EXPECT_EQ(after.hlsProxy, stream);
}

TEST_F(ProxyPassEnd, OrphansGoOnlyWhenDeletedAndNotLive) {
  const Uuid deleted = addClip("deleted.mov");
  placeProxy(deleted, "a", true);
  store->softDeleteAsset(deleted, 1);
  const Uuid live = addClip("live.mov");
  placeProxy(live, "b", false);
  // This id has no row in the catalog. Its file must stay, because only a recorded deletion makes
  // a file an orphan, not the mere lack of a clip.
  const Uuid stranger = Uuid::random();
  placeProxy(stranger, "c", true);
  run(Mode::icloud);
  EXPECT_FALSE(container->fileExists(proxyPath(deleted)));
  EXPECT_TRUE(container->fileExists(proxyPath(live)));
  EXPECT_TRUE(container->fileExists(proxyPath(stranger)));
  // Not swept again within the interval: no orphan removal either.
  const Uuid later = addClip("later.mov");
  // The clock has not moved since the first run, so although this clip is deleted like the first
  // one, its file outlives the second pass.
  placeProxy(later, "d", true);
  store->softDeleteAsset(later, 2);
  run(Mode::icloud);
  EXPECT_TRUE(container->fileExists(proxyPath(later)));
}

TEST_F(ProxyPassEnd, APassThatChangedNoReferenceReportsNothing) {
  addClip("clip.mov");
  addProxied("kept.mov", current());
  EXPECT_EQ(run(Mode::icloud), 1);  // a transcode only
  EXPECT_EQ(didChange, 0);
  // Takes the counter's callback away. The clock is then moved by 1800 seconds so that the sweep
  // does run and has a stale reference to clear; the pass has to cope with the empty callback.
  worker->setOnDidChange(nullptr);
  addProxied("stale.mov", current("fp-older"));
  now += std::chrono::seconds(1800);
  run(Mode::icloud);  // a change, with no report set: nothing is called
  EXPECT_EQ(didChange, 0);
}

}  // namespace
}  // namespace vantorel::app
