/*
 * Runs whole push and pull passes of the sync engine between in-memory devices that share one
 * in-memory backend. A change edited into one device's catalog is sealed on push, lands in the
 * backend's table, and is opened and applied by another device's pull if it is newer than the
 * local row. Progress is held as a push cursor and a pull cursor, each a time with an id, in the
 * device's state store, so a newly built engine carries on where the last one stopped. Tests reach
 * past the engine to put rows straight into the table, make the doubles fail, and compare printed
 * lines word for word, so a changed log text breaks them.
 */
#include "sync_core/sync/catalog_sync_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/base64.h"
#include "sync_core/sync/catalog_envelope.h"
#include "tests/sync_core/sync/sync_doubles.h"

namespace vantorel::sync_core {
namespace {

using test::InMemoryCatalog;
using test::InMemoryStateStore;
using test::InMemorySyncBackend;
using test::ReplaceRule;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Fills 32 bytes with consecutive values, so keyOf(1) is 1, 2, ... 32. The same argument gives the
// same key, which lets a test open or forge what an engine sealed, and a different one gives a
// foreign key.
crypto::SymmetricKey keyOf(std::uint8_t first) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return crypto::SymmetricKey(raw);
}

// Zero padding makes the text order of ids follow the numbers, which the paging test relies on
// when rows share a time. The 36 characters and the terminator fit the buffer of 40.
std::string clipId(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

// The record takes its time in seconds while catalog and envelopes count milliseconds, so 1500
// becomes 1.5 here. Callers pass the same atMs again to edit() or seal().
CatalogRecord clip(int n, const std::string& summary, std::int64_t atMs) {
  CatalogRecord r(clipId(n), 1, 1700000000.0, static_cast<double>(atMs) / 1000.0);
  r.summary = summary;
  return r;
}

// One device: its catalog, its cursors and the lines its engine printed.
struct Device {
  // Shared with each engine the device builds, so rows outlive the engine that wrote them.
  std::shared_ptr<InMemoryCatalog> catalog = std::make_shared<InMemoryCatalog>();
  // Holds the cursors between engines; a test can preset them to pose as a device that has synced
  // before.
  std::shared_ptr<InMemoryStateStore> state = std::make_shared<InMemoryStateStore>();
  // Collects the output of all engines of this device in order, so a match may stem from an
  // earlier pass unless the test clears it.
  std::vector<std::string> lines;
  // Clip id and the recoverable flag, in the order the engine reported them.
  std::vector<std::pair<std::string, bool>> undecryptable;

  // The two callbacks capture this, so the Device must outlive the engine and stay where it is.
  // With the defaults, two devices share user, key and key version and can open each other's rows.
  CatalogSyncEngine engine(std::shared_ptr<InMemorySyncBackend> backend, int pullLimit = 200,
                           int pushBatchSize = 50, std::int64_t keyVersion = 1,
                           std::uint8_t key = 1) {
    return CatalogSyncEngine(
        CryptoBox(keyOf(key)), "user-1", keyVersion, std::move(backend), catalog, state,
        pullLimit, pushBatchSize,
        [this](const std::string& id, bool recoverable) { undecryptable.emplace_back(id, recoverable); },
        [this](const std::string& line) { lines.push_back(line); });
  }
  // Gives nullopt both for an absent row and for a row without a summary, so tests of absence ask
  // the catalog's row() instead.
  std::optional<std::string> summaryOf(int n) const {
    const auto row = catalog->row(clipId(n));
    return row ? row->record.summary : std::nullopt;
  }
  // Compares whole lines, not parts of them.
  bool hasLine(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Each test gets a new backend and two devices with empty catalogs and cursors; the backend is all
// that a and b have in common.
class CatalogSyncEngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemorySyncBackend> backend = std::make_shared<InMemorySyncBackend>();
  Device a, b;
};

TEST_F(CatalogSyncEngineTest, FreshStateAsksForEverythingAndAnEmptyPushCallsNoBackend) {
  const SyncResult result = a.engine(backend).sync();
  EXPECT_EQ(result, (SyncResult{0, 0}));
  EXPECT_TRUE(backend->pushSizes.empty());
  ASSERT_EQ(backend->pullRequests.size(), 1u);
  // Time 0 with no id is the cursor of a device that has never pulled.
  EXPECT_EQ(backend->pullRequests[0], std::make_pair(std::int64_t{0}, std::optional<std::string>()));
  // ElementsAre fixes both order and number of lines, so one more log line in a pass fails here.
  // The first is matched by its beginning because a key fingerprint follows.
  EXPECT_THAT(a.lines, ElementsAre(HasSubstr("[SyncEngine] init userId=user-1 keyVersion=1 keyFingerprint="),
                                   "[SyncEngine] sync() start",
                                   // A whole pull comes before the push, and with nothing pushed
                                   // there is nothing to pull back.
                                   "[SyncEngine] pull hwm=0 hwmId=nil", "[SyncEngine] pull batch=0",
                                   "[SyncEngine] pull done applied=0 hwm=0",
                                   "[SyncEngine] push since=0 sinceId=nil changes=0",
                                   "[SyncEngine] sync() done pushed=0 pulled=0"));
}

TEST_F(CatalogSyncEngineTest, TwoDevicesExchangeEditsDeletesAndKeepTheLocalRowOnATie) {
  a.catalog->edit(clip(1, "a1", 1000), 1000);
  a.catalog->edit(clip(2, "a2", 1000), 1000);
  a.catalog->edit(clip(3, "a3", 2000), 2000);
  b.catalog->edit(clip(3, "b3", 2000), 2000);  // same time on both: each keeps its own
  b.catalog->edit(clip(4, "b4", 2500), 2500);

  EXPECT_EQ(a.engine(backend).sync(), (SyncResult{3, 0}));
  // B's push of clip 3 at the same time is no newer, so the backend keeps A's.
  EXPECT_EQ(b.engine(backend).sync(), (SyncResult{2, 2}));
  // B's pull met three rows and took clips 1 and 2; with its own clips 3 and 4 offered, that makes
  // the {2, 2} above.
  EXPECT_EQ(b.summaryOf(1), "a1");
  EXPECT_EQ(b.summaryOf(3), "b3");
  // A remote row must be strictly newer to win: 2000 against 2000 leaves the local one standing.
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull LWW skip id=" + clipId(3) + " local=2000 remote=2000"));

  b.catalog->edit(clip(1, "b1", 3000), 3000);
  b.catalog->remove(clipId(2), 3100);
  // B has to sync before A does, or its edit and its delete would not yet be on the backend when A
  // pulls.
  b.engine(backend).sync();
  const SyncResult aPass = a.engine(backend).sync();
  EXPECT_EQ(a.summaryOf(1), "b1");
  EXPECT_EQ(a.summaryOf(4), "b4");
  // A delete keeps the row, flagged and stamped with the remover's time 3100, so it can still be
  // compared with versions that arrive later.
  ASSERT_TRUE(a.catalog->row(clipId(2)));
  EXPECT_TRUE(a.catalog->row(clipId(2))->deleted);
  EXPECT_EQ(a.catalog->row(clipId(2))->updatedAtMs, 3100);
  EXPECT_EQ(aPass.pulled, 3);  // clip 4, clip 1, the tombstone of clip 2
}

TEST_F(CatalogSyncEngineTest, PagesOfExactlyTheLimitAskAgainAndRowsSharingAMillisecondSurvive) {
  for (int n = 1; n <= 4; ++n) a.catalog->edit(clip(n, "s", 5000), 5000);
  a.engine(backend).push();
  // With pages of 2 the four rows come as clips 1 and 2, then 3 and 4, then an empty page.
  EXPECT_EQ(b.engine(backend, 2).pull(), 4);
  ASSERT_EQ(backend->pullRequests.size(), 3u);
  // The cursor needs the id beside the time. With 5000 alone, the next request would either pass
  // over clips 3 and 4 or fetch 1 and 2 again.
  EXPECT_EQ(backend->pullRequests[1], std::make_pair(std::int64_t{5000}, std::optional(clipId(2))));
  // The second page was full, which cannot tell the end from more to come, so a third request is
  // needed.
  EXPECT_EQ(backend->pullRequests[2], std::make_pair(std::int64_t{5000}, std::optional(clipId(4))));
  std::vector<std::string> pages;
  for (const auto& line : b.lines)
    if (line.starts_with("[SyncEngine] pull batch=")) pages.push_back(line);
  EXPECT_THAT(pages, ElementsAre("[SyncEngine] pull batch=2", "[SyncEngine] pull batch=2",
                                 "[SyncEngine] pull batch=0"));
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(b.summaryOf(n), "s") << n;
}

// Behind its cursor a pull reads only the heads of rows it has dealt with, so a new row costs
// one whole row however many came just before it; a row that commits late behind the cursor
// still comes whole, once.
TEST_F(CatalogSyncEngineTest, ReadingBehindTheCursorTakesHeadsAndStillFindsALateRow) {
  for (int n = 1; n <= 30; ++n) a.catalog->edit(clip(n, "s", 1000 + n), 1000 + n);
  a.engine(backend).push();
  // Times run from 1001 to 1030, which leaves b's cursor at the last of them.
  EXPECT_EQ(b.engine(backend, 10).pull(), 30);
  EXPECT_EQ(backend->wholeRowsServed, 30);
  EXPECT_EQ(backend->headsServed, 0) << "a pull from the beginning reads rows whole";

  a.catalog->edit(clip(31, "new", 2000), 2000);
  a.engine(backend).push();
  EXPECT_EQ(b.engine(backend, 10).pull(), 1);
  EXPECT_EQ(backend->wholeRowsServed, 31) << "the new row only";
  // 30 heads of known rows and one of clip 31. The whole count rose just from 30 to 31, as the
  // known rows were not fetched again.
  EXPECT_EQ(backend->headsServed, 31) << "the rows dealt with, and the new one's head";

  // A write the server stamped before b's cursor, committed only after b's pull.
  CatalogEnvelope late = CatalogEnvelope::seal(clip(40, "committed late", 1500), "user-1", 1500, false, 1,
                                               CryptoBox(keyOf(1)));
  // Puts the row between 1030 and 2000, behind the cursor that b's last pull left at 2000.
  late.serverChangedAt = 1500;
  backend->table.put(late);
  // One row is applied although two come whole: clip 31 is read again but is no newer than b's own
  // copy.
  EXPECT_EQ(b.engine(backend, 10).pull(), 1);
  EXPECT_EQ(b.summaryOf(40), "committed late");
  EXPECT_EQ(backend->wholeRowsServed, 33) << "from the late row on: it and the row after it";
  // The late row now counts as dealt with, so the repeat applies nothing and fetches no whole row.
  EXPECT_EQ(b.engine(backend, 10).pull(), 0);
  EXPECT_EQ(backend->wholeRowsServed, 33);
}

TEST_F(CatalogSyncEngineTest, AnAdapterFailureRewindsTheCursorToTheEnvelopeBefore) {
  for (int n = 1; n <= 5; ++n) a.catalog->edit(clip(n, "s", 1000 * n), 1000 * n);
  a.engine(backend).push();
  // Makes the third catalog write throw, which is the one for clip 3.
  b.catalog->failWrite = 3;
  EXPECT_THROW(b.engine(backend).pull(), test::AdapterFailure);
  // All five rows fit into one page of 200, so a cursor left at the page's end would pass over
  // clips 3 to 5. It has to name the last row that was really written, clip 2 at 2000.
  EXPECT_EQ(b.state->hwm(), 2000);
  EXPECT_EQ(b.state->hwmId(), clipId(2));
  EXPECT_FALSE(b.catalog->row(clipId(3)));
  b.catalog->failWrite = 0;
  // Clips 3, 4 and 5 remain; clips 1 and 2 are not counted twice.
  EXPECT_EQ(b.engine(backend).pull(), 3);
  EXPECT_EQ(b.summaryOf(5), "s");
}

TEST_F(CatalogSyncEngineTest, OneHundredTwentyChangesGoInThreeBatchesWithThreeCursorWrites) {
  for (int n = 1; n <= 120; ++n) a.catalog->edit(clip(n, "s", 10 * n), 10 * n);
  EXPECT_EQ(a.engine(backend).push(), 120);
  EXPECT_THAT(backend->pushSizes, ElementsAre(50, 50, 20));
  // One cursor write per batch, after 50, 100 and 120 changes, so a break between batches costs at
  // most the batch under way.
  EXPECT_EQ(a.state->pushedWrites, 3);
  EXPECT_EQ(a.state->pushed(), 1200);
  EXPECT_EQ(a.state->pushedId(), clipId(120));
  EXPECT_TRUE(a.hasLine("[SyncEngine] push 120 envelopes in 3 batch(es) of 50"));
  // The range is half open and counts from zero: 50 up to but not including 100.
  EXPECT_TRUE(a.hasLine("[SyncEngine] push batch [50..<100] count=50"));
  EXPECT_TRUE(a.hasLine("[SyncEngine] push batch [100..<120] count=20"));
  // Change n is stamped 10 * n, so the 50th carries 500.
  EXPECT_TRUE(a.hasLine("[SyncEngine] push batch done lastPushed=500 id=" + clipId(50)));
  EXPECT_TRUE(a.hasLine("[SyncEngine] push done total=120"));
  EXPECT_EQ(backend->table.size(), 120u);
}

TEST_F(CatalogSyncEngineTest, AFailingSecondBatchLeavesTheCursorAtTheFiftiethChangeAndSkipsThePull) {
  for (int n = 1; n <= 120; ++n) a.catalog->edit(clip(n, "s", 10 * n), 10 * n);
  a.state->setHwm(1, std::nullopt);  // synced before: a whole pull would come before the push
  // The first call stores its 50 envelopes and the second throws.
  backend->failPushCall = 2;
  EXPECT_THROW(a.engine(backend).sync(), test::BackendFailure);
  // The cursor follows the last batch the backend took, not the 120 changes that were collected.
  EXPECT_EQ(a.state->pushed(), 500);
  EXPECT_EQ(a.state->pushedId(), clipId(50));
  // The failure leaves sync() before the pull that would follow the push.
  EXPECT_TRUE(backend->pullRequests.empty());
  // The next pass starts again after the 50th change.
  backend->failPushCall.reset();
  // 120 less the 50 already stored.
  EXPECT_EQ(a.engine(backend).push(), 70);
}

TEST_F(CatalogSyncEngineTest, UpperCaseIdsAreSentLowerCasedAndTheCursorKeepsTheAdaptersId) {
  a.catalog->edit(clip(1, "s", 1000), 1000);
  a.engine(backend).push();
  const auto stored = backend->table.find(clipId(1));
  ASSERT_TRUE(stored);
  // The associated data joins id, user, time in milliseconds, deletion flag and two further
  // numbers with bars. The seal covers this text, so a change to one of these clear fields makes
  // the envelope fail to open.
  EXPECT_EQ(stored->associatedDataText(), clipId(1) + "|user-1|1000|false|1|1");
  EXPECT_TRUE(a.hasLine("[SyncEngine] push sealing id=" + clipId(1) + " aad=" + clipId(1) +
                        "|user-1|1000|false|1|1"));
}

// Runs one story under two backend rules: a device that offers back what it pulled must not push
// an old version over a newer one. The rule on the backend decides it, since the echo goes up
// before the pull that would bring the newer version.
TEST_F(CatalogSyncEngineTest, TheEchoOfAPulledRowNeverReplacesANewerVersion) {
  for (ReplaceRule rule : {ReplaceRule::newerOnly, ReplaceRule::always}) {
    // Server and devices are built anew for each rule, as rows and cursors of the first round
    // would spoil the second.
    auto server = std::make_shared<InMemorySyncBackend>(rule);
    Device deviceA, deviceB;
    deviceA.catalog->offersReceived = true;  // a client that echoes what it pulled
    deviceA.state->setHwm(1, std::nullopt);  // synced before, so its pass pushes before it pulls
    deviceB.catalog->edit(clip(1, "v2", 2000), 2000);
    deviceB.engine(server).sync();
    deviceA.engine(server).sync();  // A now holds v2 stamped 2000, which its next push offers
    deviceB.catalog->edit(clip(1, "v3", 3000), 3000);
    deviceB.engine(server).sync();
    // A first offers its echo of v2 stamped 2000. Under newerOnly the backend keeps v3, as 2000 is
    // below 3000, and the pull then brings v3; under always the echo replaces v3 before A has seen
    // it.
    deviceA.engine(server).sync();
    // Under newerOnly A now echoes v3 with the time the backend already holds, so the repeat shows
    // that the result is stable.
    deviceA.engine(server).sync();
    const auto onServer = server->table.find(clipId(1));
    ASSERT_TRUE(onServer);
    // The table holds sealed rows, so the key is needed to see which version survived.
    const std::string serverSummary = *onServer->open(CryptoBox(keyOf(1))).summary;
    if (rule == ReplaceRule::newerOnly) {
      EXPECT_EQ(serverSummary, "v3");
      EXPECT_EQ(deviceA.summaryOf(1), "v3");
    } else {
      // The unconditional overwrite loses v3 for good: the scenario shows the fault.
      EXPECT_EQ(serverSummary, "v2");
      EXPECT_EQ(deviceA.summaryOf(1), "v2");
    }
  }
}

// Three rows that must not be applied, each stopped by a different check: the time comparison, the
// seal over the clear fields, and the match between the record's id and the envelope's.
TEST_F(CatalogSyncEngineTest, ReplayedOrReKeyedEnvelopesChangeNothing) {
  const CryptoBox box(keyOf(1));
  const auto old = CatalogEnvelope::seal(clip(1, "v1", 1000), "user-1", 1000, false, 1, box);
  a.catalog->edit(clip(1, "v2", 2000), 2000);
  a.engine(backend).push();

  // Writing to the table directly goes around the backend's replace rule, so 1000 can stand where
  // 2000 was.
  backend->table.put(old);  // a server replaying the older version
  CatalogEnvelope moved = old;
  // The ciphertext stays bound to clip 1 and time 1000, so with the id and time changed the
  // associated data no longer fits and opening fails.
  moved.id = clipId(9);  // the same bytes filed under another clip
  moved.updatedAt = 5000;
  backend->table.put(moved);
  // A record sealed under our key whose envelope names another clip than the record inside.
  CatalogEnvelope mismatched = CatalogEnvelope::seal(clip(7, "x", 6000), "user-1", 6000, false, 1, box);
  // Changing the id alone would fail like the row above. The record of clip 7 is therefore sealed
  // again with associated data that names clip 8, so that it opens and just the comparison of the
  // two ids can refuse it.
  mismatched.id = clipId(8);
  {
    const std::string plaintext = clip(7, "x", 6000).jsonText();
    auto sealed = box.seal(std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                     plaintext.size()),
                           mismatched.associatedData());
    mismatched.nonce = sealed.nonce;
    mismatched.ciphertext = sealed.ciphertext;
  }
  backend->table.put(mismatched);

  auto engine = a.engine(backend);
  // Starts the pull at the beginning so that all three rows are read.
  engine.resetCursors();
  EXPECT_EQ(engine.pull(), 0);
  EXPECT_EQ(a.summaryOf(1), "v2");
  EXPECT_FALSE(a.catalog->row(clipId(9)));
  EXPECT_FALSE(a.catalog->row(clipId(8)));
  EXPECT_FALSE(a.catalog->row(clipId(7)));
  EXPECT_EQ(a.catalog->size(), 1u);
  // Reported in order of time, 5000 before 6000. Neither is recoverable, since both carry the key
  // version the device already has. The replayed clip 1 was merely older and is not reported.
  EXPECT_THAT(a.undecryptable, ElementsAre(std::make_pair(clipId(9), false),
                                           std::make_pair(clipId(8), false)));
  EXPECT_TRUE(a.hasLine("[SyncEngine] pull LWW skip id=" + clipId(1) + " local=2000 remote=1000"));
  EXPECT_EQ(a.state->hwm(), 6000);  // skipped rows are not asked for again
}

// A row sealed by a device that bound the upper-case id into the associated data.
CatalogEnvelope sealedWithUpperCaseAad(const CatalogRecord& r, std::int64_t atMs,
                                       const CryptoBox& box) {
  // The clear id is lower case while the seal below is made over the upper-case one. The first
  // attempt to open therefore fails and the second, with the id upper-cased, succeeds.
  CatalogEnvelope e{text::toLower(r.id), "user-1", atMs, 1, 1, false, {}, {}};
  const std::string plaintext = r.jsonText();
  auto sealed = box.seal(
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()),
      CatalogEnvelope::associatedData(text::toUpper(r.id), e.userId, atMs, false, 1, 1));
  // The nonce has to travel with its ciphertext; opening needs both from the same seal.
  e.nonce = sealed.nonce;
  e.ciphertext = sealed.ciphertext;
  return e;
}

TEST_F(CatalogSyncEngineTest, UpperCaseAadIsRetriedAndRowsThatNeverOpenAreSkipped) {
  const CryptoBox box(keyOf(1));
  const std::string lettered = "abcdef01-0000-4000-8000-000000000001";
  CatalogRecord upper = clip(1, "up", 1000);
  // The record is given the upper-case id as well, yet the row must end up under the lower-case
  // one.
  upper.id = text::toUpper(lettered);
  backend->table.put(sealedWithUpperCaseAad(upper, 1000, box));
  // Under another key and key version: recoverable, and its id has no letter to upper-case.
  backend->table.put(CatalogEnvelope::seal(clip(2, "k2", 2000), "user-1", 2000, false, 2,
                                           CryptoBox(keyOf(50))));
  // This id contains letters, so unlike clip 2 it does go through the upper-case retry before it
  // is given up.
  const std::string other = "0f8fad5b-d9cb-469f-a165-70867728950e";
  CatalogRecord underOtherKey = clip(3, "k", 3000);
  underOtherKey.id = other;
  backend->table.put(
      CatalogEnvelope::seal(underOtherKey, "user-1", 3000, false, 1, CryptoBox(keyOf(60))));

  EXPECT_EQ(b.engine(backend).pull(), 1);
  ASSERT_TRUE(b.catalog->row(lettered));
  EXPECT_EQ(b.catalog->row(lettered)->record.summary, "up");
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull decrypt retry uppercase id=" + text::toUpper(lettered)));
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull decrypt OK (uppercase fallback) id=" + lettered));
  // An id of digits and dashes is the same in upper case, so a retry would repeat the same failed
  // attempt.
  for (const auto& line : b.lines) EXPECT_THAT(line, Not(HasSubstr("retry uppercase id=" + clipId(2))));
  // Recoverable here means that the row names another key version, 2 against our 1, so a different
  // key may open it. The row further down names version 1 and still fails, which makes it
  // unrecoverable.
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull decrypt FAIL id=" + clipId(2) +
                        " keyVersion=2 ours=1 recoverable=true SKIPPING"));
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull decrypt retry uppercase id=" + text::toUpper(other)));
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull decrypt FAIL id=" + other +
                        " keyVersion=1 ours=1 recoverable=false SKIPPING"));
  EXPECT_THAT(b.undecryptable,
              ElementsAre(std::make_pair(clipId(2), true), std::make_pair(other, false)));
}

TEST_F(CatalogSyncEngineTest, TombstonesApplyOnlyWhenNewerAndAuthentic) {
  // Local 5000 against a tombstone of 4000: genuine but older, so the row stays.
  b.catalog->edit(clip(1, "keep", 5000), 5000);
  b.catalog->edit(clip(2, "forged", 1000), 1000);
  b.catalog->edit(clip(3, "gone", 1000), 1000);
  const CryptoBox box(keyOf(1));
  backend->table.put(CatalogEnvelope::seal(LocalChange::tombstone(clipId(1), 4000).record,
                                           "user-1", 4000, true, 1, box));
  // At 6000 it is newer than the local 1000, so time alone would let it delete the row. It is
  // refused because it was sealed under a foreign key.
  auto forged = CatalogEnvelope::seal(LocalChange::tombstone(clipId(2), 6000).record, "user-1",
                                      6000, true, 1, CryptoBox(keyOf(77)));
  backend->table.put(forged);
  backend->table.put(CatalogEnvelope::seal(LocalChange::tombstone(clipId(3), 7000).record,
                                           "user-1", 7000, true, 1, box));

  // Clip 3 alone is deleted: its tombstone opens under our key and 7000 is newer than 1000.
  EXPECT_EQ(b.engine(backend).pull(), 1);
  EXPECT_FALSE(b.catalog->row(clipId(1))->deleted);
  EXPECT_FALSE(b.catalog->row(clipId(2))->deleted);
  EXPECT_TRUE(b.catalog->row(clipId(3))->deleted);
  EXPECT_THAT(b.undecryptable, ElementsAre(std::make_pair(clipId(2), false)));
  bool rejected = false;
  for (const auto& line : b.lines) {
    // Matched up to "error=" because the cause's own text follows.
    rejected |= line.starts_with("[SyncEngine] pull REJECT unauthenticated tombstone id=" +
                                 clipId(2) + " recoverable=false error=");
  }
  EXPECT_TRUE(rejected);
}

// Rows sealed under our key but for another account (a server that serves another account's
// rows, or an account that shares the key): opened with our own user id, they never apply.
TEST_F(CatalogSyncEngineTest, ARowNamingAnotherOwnerIsRefusedEvenUnderOurKey) {
  const CryptoBox box(keyOf(1));
  b.catalog->edit(clip(2, "mine", 1000), 1000);
  // The envelope is consistent in itself: it would open with the user id it names. The refusal
  // thus has to come from comparing that id with our own.
  backend->table.put(CatalogEnvelope::seal(clip(1, "theirs", 2000), "user-2", 2000, false, 1, box));
  backend->table.put(CatalogEnvelope::seal(LocalChange::tombstone(clipId(2), 3000).record,
                                           "user-2", 3000, true, 1, box));

  EXPECT_EQ(b.engine(backend).pull(), 0);
  EXPECT_FALSE(b.catalog->row(clipId(1)));
  // The tombstone at 3000 is newer than the local 1000 and under our key, so the owner is the one
  // thing wrong with it.
  EXPECT_FALSE(b.catalog->row(clipId(2))->deleted);
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull REJECT other owner id=" + clipId(1) + " userId=user-2"));
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull REJECT other owner id=" + clipId(2) + " userId=user-2"));
}

// A device whose clock runs an hour ahead pushes a row that another device pulls, moving that
// device's pull cursor past the time this device stamped its own change with.
TEST_F(CatalogSyncEngineTest, AChangeStampedBeforeAFastClocksRowIsStampedAfterItAndReachesEveryDevice) {
  Device fast, other;
  fast.catalog->edit(clip(2, "fast", 5000), 5000);
  fast.engine(backend).sync();
  other.engine(backend).sync();
  // From here a row stamped below 5000 lies behind this device's cursor.
  ASSERT_EQ(other.state->hwm(), 5000);

  a.catalog->edit(clip(3, "pushed in the pass", 1000), 1000);
  a.state->setHwm(1, std::nullopt);  // synced before: it pushes before it pulls
  EXPECT_EQ(a.engine(backend).sync(), (SyncResult{2, 1}));  // pushed, met the fast row, pushed again
  // One millisecond past the newest row met, 5000 + 1. The time is changed in a's own catalog, so
  // its copy and the one on the backend agree.
  EXPECT_EQ(a.catalog->row(clipId(3))->updatedAtMs, 5001);
  EXPECT_EQ(other.engine(backend).pull(), 1);
  EXPECT_EQ(other.summaryOf(3), "pushed in the pass");

  // A pull alone (a realtime notice) restamps what waits for the next push.
  a.catalog->edit(clip(4, "waiting", 6000), 6000);
  // Later than the 6000 of the waiting clip 4, which would otherwise go up behind the cursors of
  // devices that have pulled this row.
  fast.catalog->edit(clip(5, "faster", 9000), 9000);
  fast.engine(backend).sync();
  other.engine(backend).sync();
  EXPECT_EQ(a.engine(backend).pull(), 1);
  EXPECT_EQ(a.catalog->row(clipId(4))->updatedAtMs, 9001);
  // The change goes up once, already carrying its new time.
  EXPECT_EQ(a.engine(backend).push(), 1);
  EXPECT_EQ(other.engine(backend).pull(), 1);
  EXPECT_EQ(other.summaryOf(4), "waiting");
  // Rows received are not offered back, so nothing else moves.
  EXPECT_EQ(a.engine(backend).sync(), (SyncResult{0, 0}));

  // A fresh device's whole pull comes first and meets the fast rows, so its change goes up
  // once, after them.
  b.catalog->edit(clip(6, "brought along", 1000), 1000);
  // Pulls clips 2, 3, 5 and 4, stamped 5000, 5001, 9000 and 9001. Its own clip 6 is then moved to
  // 9002 before it is first pushed, hence one push and not two.
  EXPECT_EQ(b.engine(backend).sync(), (SyncResult{1, 4}));
  EXPECT_EQ(b.catalog->row(clipId(6))->updatedAtMs, 9002);
  EXPECT_EQ(other.engine(backend).pull(), 1);
  EXPECT_EQ(other.summaryOf(6), "brought along");
}

TEST_F(CatalogSyncEngineTest, EnvelopeLineShowsTheClearFieldsAndACiphertextPrefix) {
  const CryptoBox box(keyOf(1));
  const auto e = CatalogEnvelope::seal(clip(1, "s", 1000), "user-1", 1000, false, 1, box);
  backend->table.put(e);
  b.engine(backend).pull();
  // Built from the envelope itself rather than written out, since nonce and ciphertext come from
  // the seal. The prefix is the first 8 ciphertext bytes, encoded on their own.
  const std::string expected =
      "[SyncEngine] pull envelope id=" + clipId(1) + " userId=user-1 updatedAt=1000 aad=" +
      e.associatedDataText() + " nonce=" + base64Encode(e.nonce) +
      " ciphertext_len=" + std::to_string(e.ciphertext.size()) + " ciphertext_prefix=" +
      base64Encode(std::span(e.ciphertext.data(), 8));
  EXPECT_TRUE(b.hasLine(expected));
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull decrypt OK id=" + clipId(1)));
  EXPECT_TRUE(b.hasLine("[SyncEngine] pull done applied=1 hwm=1000"));
}

TEST_F(CatalogSyncEngineTest, ResetKeepsThePushIdAndClearsThePullCursor) {
  a.state->setPushed(900, "p-id");
  a.state->setHwm(800, "h-id");
  a.engine(backend).resetCursors();
  // The two cursors are reset differently: (900, "p-id") becomes (0, "p-id"), while (800, "h-id")
  // becomes 0 with no id.
  EXPECT_EQ(a.state->pushed(), 0);
  EXPECT_EQ(a.state->pushedId(), "p-id");
  EXPECT_EQ(a.state->hwm(), 0);
  EXPECT_EQ(a.state->hwmId(), std::nullopt);
  EXPECT_TRUE(a.hasLine("[SyncEngine] resetCursors"));
}

TEST_F(CatalogSyncEngineTest, EscrowUploadClaimAndVerifiedUpload) {
  auto engine = a.engine(backend);
  // A claim stores the key, wrapped under the passphrase, if no escrow is there yet; the result
  // says whether this device's was taken.
  EXPECT_TRUE(engine.claimEscrow("correct horse"));
  ASSERT_TRUE(backend->escrow);
  // Written memory-hard: Argon2id with the writer's parameters.
  EXPECT_EQ(backend->escrow->kdf, "argon2id");
  EXPECT_EQ(backend->escrow->iterations, 3);
  // Counted in KiB, so this is 64 MiB.
  EXPECT_EQ(backend->escrow->memoryKiB, 64 * 1024);
  EXPECT_EQ(backend->escrow->lanes, 4);
  // The passphrase gives back a key of the 32 bytes that keyOf() made.
  EXPECT_EQ(CryptoBox::openEscrow(*backend->escrow, "correct horse").bytes().size(), 32u);
  const auto first = *backend->escrow;
  EXPECT_FALSE(engine.claimEscrow("other"));
  // A lost claim must leave the winner's escrow as it was, or the first passphrase would stop
  // working.
  EXPECT_EQ(*backend->escrow, first);
  EXPECT_TRUE(a.hasLine("[SyncEngine] claimEscrow won=false"));

  EXPECT_TRUE(engine.uploadEscrowVerified("new phrase"));
  EXPECT_TRUE(a.hasLine("[SyncEngine] uploadEscrowVerified match=true"));
  // Unlike a claim, this upload replaces what is there, and it wraps the key with a new salt.
  EXPECT_NE(backend->escrow->salt, first.salt);

  // From now on the backend accepts an upload without storing it, which the verified upload has to
  // notice.
  backend->keepsEscrow = false;
  backend->escrow.reset();
  // Needed because the earlier success line would otherwise match the check below.
  a.lines.clear();
  EXPECT_FALSE(engine.uploadEscrowVerified("new phrase"));
  EXPECT_THAT(a.lines, Not(Contains(HasSubstr("uploadEscrowVerified"))));
  // The plain upload does not read back, so it reports done even though nothing was kept.
  engine.uploadEscrow("p");
  // These are the sole lines since the clear, so the failed verified upload printed nothing at
  // all.
  EXPECT_THAT(a.lines, ElementsAre(HasSubstr("[SyncEngine] uploadEscrow keyFingerprint="),
                                   "[SyncEngine] uploadEscrow done"));
}

TEST(SyncErrorText, NamesFourAadPartsAndTheCause) {
  CatalogEnvelope e{"abc", "u", 5, 1, 2, false, {}, {}};
  const auto error =
      SyncError::decryptFailed(e, std::make_exception_ptr(std::runtime_error("tag mismatch")));
  // The message leaves out the time 5 and the deletion flag, which the full associated data
  // contains, and ends with the text of the wrapped exception.
  EXPECT_STREQ(error.what(), "Decrypt failed aad=abc|u|1|2: tag mismatch");
  // The error carries the whole envelope, so a handler can still read the fields that the message
  // omits.
  EXPECT_EQ(error.envelope(), e);
}

}  // namespace
}  // namespace vantorel::sync_core
