// The account's freshness checkpoint: its seal, its verdicts, and the catalog sync engine against
// a backend that serves an old state to a fresh device (older versions of rows, dropped rows or
// tombstones, a checkpoint it cannot forge): each is reported, and nothing older is vouched for.
#include "sync_core/sync/sync_checkpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>

#include "platform/foundation/base64.h"
#include "sync_core/collections/collection_trust_store.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_core/sync/memory_block_sync_engine.h"
#include "tests/sync_core/sync/sync_doubles.h"

namespace vantorel::sync_core {
namespace {

using test::InMemoryCatalog;
using test::InMemoryStateStore;
using test::InMemorySyncBackend;
using ::testing::HasSubstr;

crypto::SymmetricKey keyOf(std::uint8_t first) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(first + i);
  return crypto::SymmetricKey(raw);
}

std::string clipId(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

CatalogRecord clip(int n, const std::string& summary, std::int64_t atMs) {
  CatalogRecord r(clipId(n), 1, 1700000000.0, static_cast<double>(atMs) / 1000.0);
  r.summary = summary;
  return r;
}

SyncCheckpoint::Row row(int n, std::int64_t atMs, bool deleted = false) { return {clipId(n), atMs, deleted}; }

TEST(SyncCheckpoint, HashesTheNewestVersionOfEachRowInIdOrder) {
  const auto a = SyncCheckpoint::of({row(2, 20), row(1, 10, true), row(2, 5)});
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.newestMs, 20);
  EXPECT_EQ(a, SyncCheckpoint::of({row(1, 10, true), row(2, 20)}));
  // Upper-case ids are the same rows.
  EXPECT_EQ(a, SyncCheckpoint::of({{"00000000-0000-4000-8000-000000000001", 10, true}, {text::toUpper(clipId(2)), 20, false}}));
  EXPECT_NE(a.sha256, SyncCheckpoint::of({row(1, 10), row(2, 20)}).sha256);  // the deleted flag counts
  EXPECT_NE(a.sha256, SyncCheckpoint::of({row(1, 9, true), row(2, 20)}).sha256);
}

TEST(SyncCheckpoint, ASealOpensOnlyForItsAccountKeyAndVersion) {
  const CryptoBox box(keyOf(1));
  const auto checkpoint = SyncCheckpoint::of({row(1, 10), row(2, 20, true)});
  const std::string blob = checkpoint.seal(box, "user-1", 1);
  EXPECT_EQ(blob.find(checkpoint.sha256), std::string::npos);
  EXPECT_EQ(SyncCheckpoint::open(blob, box, "user-1", 1), checkpoint);

  auto withVersion = [&](int v) {
    auto json = nlohmann::json::parse(blob);
    json["v"] = v;
    return json.dump();
  };
  auto flipped = nlohmann::json::parse(blob);
  auto cipher = *base64Decode(flipped["ciphertext"].get<std::string>());
  cipher[0] ^= 1;
  flipped["ciphertext"] = base64Encode(cipher);
  using Code = SyncCheckpointError::Code;
  const struct {
    const char* why;
    std::string blob;
    std::string user;
    std::int64_t keyVersion;
    std::uint8_t key;
    Code code;
  } rows[] = {
      {"another account", blob, "user-2", 1, 1, Code::unreadable},
      {"another key version", blob, "user-1", 2, 1, Code::unreadable},
      {"another key", blob, "user-1", 1, 9, Code::unreadable},
      {"a flipped byte", flipped.dump(), "user-1", 1, 1, Code::unreadable},
      {"not JSON", "{", "user-1", 1, 1, Code::unreadable},
      {"no version", R"({"nonce":"","ciphertext":""})", "user-1", 1, 1, Code::unreadable},
      {"a newer format", withVersion(2), "user-1", 1, 1, Code::unknownFormat},
  };
  for (const auto& r : rows) {
    try {
      SyncCheckpoint::open(r.blob, CryptoBox(keyOf(r.key)), r.user, r.keyVersion);
      ADD_FAILURE() << r.why << ": opened";
    } catch (const SyncCheckpointError& error) {
      EXPECT_EQ(error.code(), r.code) << r.why;
    }
  }
}

TEST(SyncCheckpoint, VerdictsOnWhatAWholePullServed) {
  const auto stored = SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 30, true)});
  const struct {
    const char* why;
    SyncCheckpoint served;
    const char* regression;  // none: accepted
  } rows[] = {
      {"the same state", SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 30, true)}), nullptr},
      {"a later state", SyncCheckpoint::of({row(1, 10), row(2, 25), row(3, 30, true), row(4, 40)}), nullptr},
      {"a later edit of the newest row", SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 35)}), nullptr},
      {"a tombstone dropped", SyncCheckpoint::of({row(1, 10), row(2, 20)}), "where this account held 3"},
      {"the newest change served old", SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 15)}),
       "its newest change is missing"},
      {"an older version of another row", SyncCheckpoint::of({row(1, 5), row(2, 20), row(3, 30, true)}),
       "older versions of catalog rows"},
      {"a deleted clip served alive at its time", SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 30)}),
       "older versions of catalog rows"},
  };
  for (const auto& r : rows) {
    const auto verdict = stored.regressionIn(r.served);
    if (!r.regression) {
      EXPECT_FALSE(verdict) << r.why << ": " << verdict.value_or("");
    } else {
      ASSERT_TRUE(verdict) << r.why;
      EXPECT_THAT(*verdict, HasSubstr(r.regression)) << r.why;
    }
  }
  EXPECT_TRUE(stored.coversAtLeast(stored));
  EXPECT_FALSE(SyncCheckpoint::of({row(1, 10), row(2, 20)}).coversAtLeast(stored));
  EXPECT_FALSE(SyncCheckpoint::of({row(1, 10), row(2, 20), row(4, 29)}).coversAtLeast(stored));
  // As many rows and the same newest change, but other rows: a device that saw `stored` would
  // call it older versions, so it never replaces it.
  EXPECT_FALSE(SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 30)}).coversAtLeast(stored));
  EXPECT_TRUE(SyncCheckpoint::of({row(1, 10), row(2, 20), row(3, 30, true), row(4, 40)}).coversAtLeast(stored));
}

// One device whose catalog lists its synced rows, as the catalog kit's does.
struct Device {
  Device() { catalog->listsRowStates = true; }
  std::shared_ptr<InMemoryCatalog> catalog = std::make_shared<InMemoryCatalog>();
  std::shared_ptr<InMemoryStateStore> state = std::make_shared<InMemoryStateStore>();
  std::vector<std::string> lines;
  std::vector<std::string> regressions;
  // This machine's pins: the newest checkpoint it has seen.
  std::shared_ptr<CollectionTrustStore> floors = CollectionTrustStore::inMemory();

  SyncResult sync(std::shared_ptr<InMemorySyncBackend> backend) {
    CatalogSyncEngine engine(CryptoBox(keyOf(1)), "user-1", 1, std::move(backend), catalog, state, 2, 50, {},
                             [this](const std::string& line) { lines.push_back(line); },
                             [this](const std::string& text) { regressions.push_back(text); }, floors);
    return engine.sync();
  }
};

// The hosted backend turned hostile: between the devices' passes it puts back rows it kept from
// before, or drops rows, straight in its table.
class MaliciousBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clip 4 made and deleted; clip 2 edited later; clip 3's edit is the newest change.
    for (int n = 1; n <= 4; ++n) a.catalog->edit(clip(n, "first", 1000 + n), 1000 + n);
    a.sync(backend);
    for (int n = 1; n <= 4; ++n) before[n] = *backend->table.find(clipId(n));
    beforeCheckpoint = *backend->checkpoint;
    a.catalog->remove(clipId(4), 2000);
    a.catalog->edit(clip(2, "second", 3000), 3000);
    a.catalog->edit(clip(3, "second", 4000), 4000);
    a.sync(backend);
    ASSERT_TRUE(a.regressions.empty());
    ASSERT_TRUE(backend->checkpoint);
  }
  std::shared_ptr<InMemorySyncBackend> backend = std::make_shared<InMemorySyncBackend>();
  Device a;
  std::map<int, CatalogEnvelope> before;  // each clip's envelope after the first pass
  std::string beforeCheckpoint;            // and the checkpoint that pass wrote
};

TEST_F(MaliciousBackendTest, AFreshDeviceServedTheCurrentStateFindsNoRegression) {
  const auto checkpoint = SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1);
  EXPECT_EQ(checkpoint.count, 4);
  EXPECT_EQ(checkpoint.newestMs, 4000);
  Device fresh;
  fresh.sync(backend);
  EXPECT_TRUE(fresh.regressions.empty()) << fresh.regressions.front();
  EXPECT_EQ(fresh.catalog->row(clipId(2))->record.summary, "second");
  EXPECT_TRUE(fresh.catalog->row(clipId(4))->deleted);
  // Another pass that changes something moves the checkpoint on; one that changes nothing leaves it.
  const int writes = backend->checkpointWrites;
  fresh.sync(backend);
  EXPECT_EQ(backend->checkpointWrites, writes);
  fresh.catalog->edit(clip(5, "new", 5000), 5000);
  fresh.sync(backend);
  EXPECT_EQ(SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1).count, 5);
}

TEST_F(MaliciousBackendTest, AReplayedOldRecordOnAFreshDeviceIsReportedAsARegression) {
  const struct {
    const char* why;
    std::function<void(InMemorySyncBackend&)> tamper;
    const char* report;
  } rows[] = {
      {"an edited clip served at its first version", [&](auto& b) { b.table.put(before.at(2)); },
       "older versions of catalog rows"},
      {"the newest change served at its first version", [&](auto& b) { b.table.put(before.at(3)); },
       "its newest change is missing"},
      {"a deleted clip served alive again", [&](auto& b) { b.table.put(before.at(4)); },
       "older versions of catalog rows"},
      {"a tombstone dropped", [](auto& b) { b.table.erase(clipId(4)); }, "where this account held 4"},
      {"a clip dropped", [](auto& b) { b.table.erase(clipId(1)); }, "where this account held 4"},
  };
  for (const auto& r : rows) {
    auto hostile = std::make_shared<InMemorySyncBackend>();
    for (int n = 1; n <= 4; ++n) hostile->table.put(*backend->table.find(clipId(n)));
    hostile->checkpoint = backend->checkpoint;
    r.tamper(*hostile);

    Device fresh;
    fresh.sync(hostile);
    ASSERT_EQ(fresh.regressions.size(), 1u) << r.why;
    EXPECT_THAT(fresh.regressions[0], HasSubstr(r.report)) << r.why;
    // What it holds now came from the old state: it vouches for none of it.
    EXPECT_EQ(hostile->checkpoint, backend->checkpoint) << r.why;
    EXPECT_EQ(hostile->checkpointWrites, 0) << r.why;
  }
}

TEST_F(MaliciousBackendTest, ARowThatOpensUnderNoKeyNeverMakesARolledBackStateLookLater) {
  // One envelope of this account stamped after the newest change: counted unopened, it would
  // raise the count and the newest time over the checkpoint's, whatever else was rolled back.
  const auto forged = [](bool deleted, std::uint8_t keyByte) {
    CatalogEnvelope e = CatalogEnvelope::seal(clip(7, "planted", 9000), "user-1", 9000, deleted, 1,
                                              CryptoBox(keyOf(keyByte)));
    if (keyByte == 1) e.ciphertext.back() ^= 1;  // our key, damaged
    return e;
  };
  const struct {
    const char* why;
    CatalogEnvelope planted;
    std::function<void(InMemorySyncBackend&)> rollBack;
  } rows[] = {
      {"a record under another key beside an old version", forged(false, 9), [&](auto& b) { b.table.put(before.at(2)); }},
      {"a tombstone under another key beside a dropped clip", forged(true, 9), [](auto& b) { b.table.erase(clipId(1)); }},
      {"a damaged record and the newest change rolled back", forged(false, 1), [&](auto& b) { b.table.put(before.at(3)); }},
      {"a damaged record alone", forged(false, 1), [](auto&) {}},
  };
  for (const auto& r : rows) {
    auto hostile = std::make_shared<InMemorySyncBackend>();
    for (int n = 1; n <= 4; ++n) hostile->table.put(*backend->table.find(clipId(n)));
    hostile->checkpoint = backend->checkpoint;
    r.rollBack(*hostile);
    hostile->table.put(r.planted);

    // The owner's other device, new to the account.
    Device b;
    b.sync(hostile);
    ASSERT_EQ(b.regressions.size(), 1u) << r.why;
    EXPECT_EQ(hostile->checkpointWrites, 0) << r.why;
    EXPECT_FALSE(b.catalog->row(clipId(7))) << r.why;
    // The device that made the changes, starting over, judges the same way.
    Device again;
    again.catalog = a.catalog;
    again.sync(hostile);
    ASSERT_EQ(again.regressions.size(), 1u) << r.why;
  }
  // Unopenable on its own: the sentence names it.
  auto hostile = std::make_shared<InMemorySyncBackend>();
  for (int n = 1; n <= 4; ++n) hostile->table.put(*backend->table.find(clipId(n)));
  hostile->checkpoint = backend->checkpoint;
  hostile->table.put(forged(false, 1));
  Device b;
  b.sync(hostile);
  ASSERT_EQ(b.regressions.size(), 1u);
  EXPECT_EQ(b.regressions[0], "The backend served 1 catalog row of this account that does not open under its key.");
}

TEST(SyncCheckpointServerOrder, AClockRunningAheadStillGrowsTheCheckpointSoAWithheldRowIsReported) {
  // The server stamps its order with a clock an hour behind device A's.
  auto backend = std::make_shared<InMemorySyncBackend>();
  std::int64_t serverNow = 1000;
  backend->table.setServerClock([&] { return serverNow += 10; });
  constexpr std::int64_t kAhead = 3'600'000;
  Device a;
  for (int n = 1; n <= 3; ++n) a.catalog->edit(clip(n, "first", kAhead + 1000 + n), kAhead + 1000 + n);
  a.sync(backend);
  a.catalog->edit(clip(4, "later", kAhead + 5000), kAhead + 5000);
  a.sync(backend);
  const auto stored = SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1);
  EXPECT_EQ(stored.count, 4);
  EXPECT_EQ(stored.newestMs, kAhead + 5000);

  // The owner's second device sees what A wrote, then the server holds clip 4 back from a
  // device new to the account.
  Device b;
  b.sync(backend);
  EXPECT_TRUE(b.regressions.empty()) << b.regressions.front();
  auto hostile = std::make_shared<InMemorySyncBackend>();
  for (int n = 1; n <= 3; ++n) hostile->table.put(*backend->table.find(clipId(n)));
  hostile->checkpoint = backend->checkpoint;
  Device fresh;
  fresh.sync(hostile);
  ASSERT_EQ(fresh.regressions.size(), 1u);
  EXPECT_THAT(fresh.regressions[0], HasSubstr("where this account held 4"));
}

TEST_F(MaliciousBackendTest, ACheckpointTheBackendMadeOrMovedIsReported) {
  const std::string otherAccount = SyncCheckpoint::of({}).seal(CryptoBox(keyOf(1)), "user-2", 1);
  for (const std::string& blob : {otherAccount, std::string("{\"v\":1}"), std::string("junk")}) {
    backend->checkpoint = blob;
    Device fresh;
    fresh.sync(backend);
    ASSERT_EQ(fresh.regressions.size(), 1u) << blob;
    EXPECT_EQ(fresh.regressions[0], "The account's sync checkpoint does not open under this catalog key.");
    EXPECT_EQ(backend->checkpoint, blob) << "a pull it could not check is vouched for by no one";
  }
  // A device that is not fresh (its key changed, say) replaces what it cannot open.
  backend->checkpoint = "junk";
  a.catalog->edit(clip(6, "later", 6000), 6000);
  a.sync(backend);
  EXPECT_EQ(SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1).count, 5);
}

TEST_F(MaliciousBackendTest, ADeviceThatHoldsLessNeverLowersTheCheckpoint) {
  const std::string stored = *backend->checkpoint;
  // A device that knows only clip 1 and syncs against a backend that now serves only that row.
  auto partial = std::make_shared<InMemorySyncBackend>();
  partial->table.put(*backend->table.find(clipId(1)));
  partial->checkpoint = stored;
  Device behind;
  behind.catalog->edit(clip(9, "here", 500), 500);
  behind.state->setHwm(1, std::nullopt);  // not a whole pull: no verdict, only the writer's rule
  behind.sync(partial);
  EXPECT_EQ(partial->checkpoint, stored);
  EXPECT_TRUE(behind.regressions.empty());
}

TEST_F(MaliciousBackendTest, AWithheldCheckpointOnADeviceThatSawOneIsARegression) {
  const int writes = backend->checkpointWrites;
  backend->checkpoint.reset();
  a.catalog->edit(clip(5, "new", 5000), 5000);
  a.sync(backend);
  ASSERT_EQ(a.regressions.size(), 1u);
  EXPECT_THAT(a.regressions[0], HasSubstr("served no catalog checkpoint where this device has seen one"));
  EXPECT_FALSE(backend->checkpoint) << "nothing is vouched for after a regression";
  EXPECT_EQ(backend->checkpointWrites, writes);

  // A fresh device has seen none: for it the account looks like one from before checkpoints.
  Device fresh;
  fresh.sync(backend);
  EXPECT_TRUE(fresh.regressions.empty());
}

TEST_F(MaliciousBackendTest, RowsAndCheckpointRolledBackTogetherBelowTheDeviceFloorAreARegression) {
  // The backend puts back the whole first state: every row as it was and the checkpoint that
  // genuinely described it.
  const auto rolledBack = [&] {
    auto hostile = std::make_shared<InMemorySyncBackend>();
    for (int n = 1; n <= 4; ++n) hostile->table.put(before.at(n));
    hostile->checkpoint = beforeCheckpoint;
    return hostile;
  };
  const struct {
    const char* why;
    bool wholePull;
  } rows[] = {{"a pass that pulls only what is new", false}, {"a pass that pulls everything again", true}};
  for (const auto& r : rows) {
    auto hostile = rolledBack();
    a.regressions.clear();
    if (r.wholePull) a.state->setHwm(0, std::nullopt);
    a.catalog->edit(clip(5, r.why, 5000), 5000);
    a.sync(hostile);
    ASSERT_EQ(a.regressions.size(), 1u) << r.why;
    EXPECT_THAT(a.regressions[0], HasSubstr("catalog checkpoint older than one this device has seen")) << r.why;
    EXPECT_EQ(hostile->checkpoint, beforeCheckpoint) << r.why;
    EXPECT_EQ(hostile->checkpointWrites, 0) << r.why;
  }
  // The old state is consistent in itself: only a device that saw the newer one can tell.
  Device fresh;
  fresh.sync(rolledBack());
  EXPECT_TRUE(fresh.regressions.empty());
}

// Two honest devices of the account write their checkpoints at the same moment: B's whole pass
// runs between A's read of the checkpoint and A's write, so A's write would replace one it
// never read.
TEST_F(MaliciousBackendTest, TwoDevicesWritingAtOnceNeverLowerTheCheckpoint) {
  Device b;
  b.sync(backend);
  ASSERT_TRUE(b.regressions.empty());
  a.catalog->edit(clip(5, "from a", 5000), 5000);
  b.catalog->edit(clip(6, "from b", 6000), 6000);
  b.catalog->edit(clip(7, "from b", 6001), 6001);
  backend->beforeCheckpointWrite = [&] { b.sync(backend); };
  a.sync(backend);
  const CryptoBox box(keyOf(1));
  EXPECT_EQ(SyncCheckpoint::open(*backend->checkpoint, box, "user-1", 1).count, 7) << "B's, which covers A's";
  EXPECT_TRUE(std::find(a.lines.begin(), a.lines.end(),
                        "[SyncEngine] catalog checkpoint another device wrote first; reading it again") != a.lines.end());
  for (int pass = 0; pass < 2; ++pass) {
    a.sync(backend);
    b.sync(backend);
  }
  EXPECT_TRUE(a.regressions.empty()) << a.regressions.front();
  EXPECT_TRUE(b.regressions.empty()) << b.regressions.front();
  const auto last = SyncCheckpoint::open(*backend->checkpoint, box, "user-1", 1);
  EXPECT_EQ(last.count, 7);
  EXPECT_EQ(*a.floors->checkpointFloor("catalog"), (CollectionTrustStore::CheckpointFloor{7, 6001, last.sha256}));
  EXPECT_EQ(*b.floors->checkpointFloor("catalog"), (CollectionTrustStore::CheckpointFloor{7, 6001, last.sha256}));
}

// A fresh device's own changes are not yet in what the backend serves when its whole pull is
// judged: clips it brings cannot make up for rows the backend holds back.
TEST_F(MaliciousBackendTest, AFreshDevicesOwnPushesNeverHideRowsTheBackendHoldsBack) {
  const struct {
    const char* why;
    std::function<void(InMemorySyncBackend&)> tamper;
  } rows[] = {
      {"a tombstone dropped", [](auto& b) { b.table.erase(clipId(4)); }},
      {"a clip dropped", [](auto& b) { b.table.erase(clipId(1)); }},
  };
  for (const auto& r : rows) {
    auto hostile = std::make_shared<InMemorySyncBackend>();
    for (int n = 1; n <= 4; ++n) hostile->table.put(*backend->table.find(clipId(n)));
    hostile->checkpoint = backend->checkpoint;
    r.tamper(*hostile);
    Device fresh;
    fresh.catalog->edit(clip(8, "brought along", 5000), 5000);
    fresh.catalog->edit(clip(9, "brought along", 5001), 5001);
    fresh.sync(hostile);
    ASSERT_EQ(fresh.regressions.size(), 1u) << r.why;
    EXPECT_THAT(fresh.regressions[0], HasSubstr("3 catalog rows where this account held 4")) << r.why;
    EXPECT_TRUE(hostile->table.find(clipId(8))) << r.why << ": its own clips still go up";
    EXPECT_EQ(hostile->checkpoint, backend->checkpoint) << r.why;
  }
}

// A regression stands until a whole pull verifies the cloud copy again: the next pass, which
// would otherwise pull only what is new, pulls from the beginning and reports it again while
// the backend still serves the old state, and once it serves the whole state again the
// regression goes and passes pull only what is new.
TEST_F(MaliciousBackendTest, ARegressionStandsUntilAWholePullVerifiesTheCloudCopyAgain) {
  auto hostile = std::make_shared<InMemorySyncBackend>();
  for (int n = 2; n <= 4; ++n) hostile->table.put(*backend->table.find(clipId(n)));
  hostile->checkpoint = backend->checkpoint;
  Device fresh;
  fresh.sync(hostile);
  ASSERT_EQ(fresh.regressions.size(), 1u);
  EXPECT_TRUE(fresh.floors->checkpointRegressed("catalog"));
  // Whether the pass just run started with a whole pull, before its push.
  const auto pulledFirst = [&] {
    const auto start = std::find(fresh.lines.begin(), fresh.lines.end(), "[SyncEngine] sync() start");
    return start != fresh.lines.end() && start + 1 != fresh.lines.end() &&
           !start[1].starts_with("[SyncEngine] push since");
  };
  fresh.lines.clear();
  fresh.sync(hostile);
  ASSERT_EQ(fresh.regressions.size(), 2u) << "the cloud copy is still the old one";
  EXPECT_TRUE(pulledFirst());
  EXPECT_EQ(fresh.lines[2], "[SyncEngine] pull from the beginning: a freshness regression stands on this machine");

  hostile->table.put(*backend->table.find(clipId(1)));
  fresh.lines.clear();
  fresh.sync(hostile);
  EXPECT_TRUE(pulledFirst());
  EXPECT_EQ(fresh.regressions.size(), 2u);
  EXPECT_FALSE(fresh.floors->checkpointRegressed("catalog"));
  EXPECT_EQ(fresh.catalog->row(clipId(1))->record.summary, "first");
  fresh.lines.clear();
  fresh.sync(hostile);
  EXPECT_FALSE(pulledFirst()) << "only what is new, pushing first";
  EXPECT_EQ(fresh.regressions.size(), 2u);
}

TEST_F(MaliciousBackendTest, TheDeviceFloorOutlivesTheProcessAndStaysPerAccount) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("checkpoint-floor-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                       "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::filesystem::remove_all(folder);
  Device device;
  device.floors = CollectionTrustStore::inFolder(folder, "user-1");
  device.sync(backend);
  ASSERT_TRUE(device.regressions.empty());
  // A later run of the application reads the floor back from the file.
  device.floors = CollectionTrustStore::inFolder(folder, "user-1");
  const auto floor = device.floors->checkpointFloor("catalog");
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->count, 4);
  EXPECT_EQ(floor->newestMs, 4000);
  EXPECT_FALSE(CollectionTrustStore::inFolder(folder, "user-2")->checkpointFloor("catalog"));
  backend->checkpoint = beforeCheckpoint;
  device.sync(backend);
  EXPECT_EQ(device.regressions.size(), 1u);
  // A floor is never lowered.
  device.floors->raiseCheckpointFloor("catalog", {1, 1, std::string(64, '0')});
  EXPECT_EQ(device.floors->checkpointFloor("catalog")->count, 4);
  std::filesystem::remove_all(folder);
}

// The agent's memory blocks under their own checkpoint, with the same rules.
struct MemoryDevice {
  MemoryDevice() { blocks->listsRowStates = true; }
  std::shared_ptr<test::InMemoryBlocks> blocks = std::make_shared<test::InMemoryBlocks>();
  std::shared_ptr<InMemoryStateStore> state = std::make_shared<InMemoryStateStore>();
  std::vector<std::string> regressions;
  std::shared_ptr<CollectionTrustStore> floors = CollectionTrustStore::inMemory();

  SyncResult sync(std::shared_ptr<test::InMemoryMemoryBackend> backend) {
    MemoryBlockSyncEngine engine(CryptoBox(keyOf(1)), "user-1", 1, std::move(backend), blocks, state, 2, 20, {},
                                 [](const std::string&) {},
                                 [this](const std::string& text) { regressions.push_back(text); }, floors);
    return engine.sync();
  }
};

class MaliciousMemoryBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.blocks->edit("Persona", "short cuts", 1000);
    a.blocks->edit("persona", "lower case is another block", 1001);
    a.blocks->edit("Goals", "a trailer", 1002);
    a.sync(backend);
    oldGoals = *backend->table.find("Goals");
    oldCheckpoint = *backend->checkpoint;
    a.blocks->edit("Goals", "a teaser", 3000);
    a.blocks->remove("Persona", 4000);
    a.sync(backend);
    ASSERT_TRUE(a.regressions.empty());
  }
  std::shared_ptr<test::InMemoryMemoryBackend> copy() const {
    auto out = std::make_shared<test::InMemoryMemoryBackend>();
    for (const char* label : {"Persona", "persona", "Goals"}) out->table.put(*backend->table.find(label));
    out->checkpoint = backend->checkpoint;
    return out;
  }
  std::shared_ptr<test::InMemoryMemoryBackend> backend = std::make_shared<test::InMemoryMemoryBackend>();
  MemoryDevice a;
  MemoryBlockEnvelope oldGoals;
  std::string oldCheckpoint;
};

TEST_F(MaliciousMemoryBackendTest, AFreshDeviceServedTheCurrentBlocksFindsNoRegression) {
  const auto checkpoint = SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1,
                                               SyncCheckpoint::Stream::memory);
  EXPECT_EQ(checkpoint.count, 3) << "labels keep their case";
  EXPECT_EQ(checkpoint.newestMs, 4000);
  EXPECT_THROW(SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1), SyncCheckpointError)
      << "a memory checkpoint never opens as the catalog's";
  MemoryDevice fresh;
  fresh.sync(copy());
  EXPECT_TRUE(fresh.regressions.empty()) << fresh.regressions.front();
  EXPECT_EQ(fresh.blocks->block("Goals")->record.content, "a teaser");
}

TEST_F(MaliciousMemoryBackendTest, AReplayedOldBlockOnAFreshDeviceWithANewerCheckpointIsARegressionAndWritesNothing) {
  const struct {
    const char* why;
    std::function<void(test::InMemoryMemoryBackend&)> tamper;
    const char* report;
  } rows[] = {
      {"an edited block served at its first version", [&](auto& b) { b.table.put(oldGoals); },
       "older versions of memory blocks"},
      {"a tombstone dropped", [](auto& b) { b.table.erase("Persona"); }, "2 memory blocks where this account held 3"},
  };
  for (const auto& r : rows) {
    auto hostile = copy();
    r.tamper(*hostile);
    MemoryDevice fresh;
    fresh.sync(hostile);
    ASSERT_EQ(fresh.regressions.size(), 1u) << r.why;
    EXPECT_THAT(fresh.regressions[0], HasSubstr(r.report)) << r.why;
    EXPECT_EQ(hostile->checkpoint, backend->checkpoint) << r.why;
    EXPECT_EQ(hostile->checkpointWrites, 0) << r.why;
  }
}

TEST_F(MaliciousMemoryBackendTest, AWithheldOrRolledBackCheckpointOnADeviceThatSawANewerOneIsARegression) {
  const struct {
    const char* why;
    std::function<void(test::InMemoryMemoryBackend&)> tamper;
    const char* report;
  } rows[] = {
      {"the checkpoint withheld", [](auto& b) { b.checkpoint.reset(); },
       "served no memory checkpoint where this device has seen one"},
      {"blocks and checkpoint rolled back together",
       [&](auto& b) {
         b.table.put(oldGoals);
         b.checkpoint = oldCheckpoint;
       },
       "memory checkpoint older than one this device has seen"},
  };
  for (const auto& r : rows) {
    auto hostile = copy();
    r.tamper(*hostile);
    const auto before = hostile->checkpoint;
    a.regressions.clear();
    a.blocks->edit("Notes", r.why, 6000);
    a.sync(hostile);
    ASSERT_EQ(a.regressions.size(), 1u) << r.why;
    EXPECT_THAT(a.regressions[0], HasSubstr(r.report)) << r.why;
    EXPECT_EQ(hostile->checkpoint, before) << r.why;
    EXPECT_EQ(hostile->checkpointWrites, 0) << r.why;
  }
}

TEST_F(MaliciousMemoryBackendTest, AFreshDevicesOwnBlocksNeverHideATombstoneTheBackendHoldsBack) {
  auto hostile = copy();
  hostile->table.erase("Persona");
  MemoryDevice fresh;
  fresh.blocks->edit("Brought", "along", 5000);
  fresh.blocks->edit("Also", "along", 5001);
  fresh.sync(hostile);
  ASSERT_EQ(fresh.regressions.size(), 1u);
  EXPECT_THAT(fresh.regressions[0], HasSubstr("2 memory blocks where this account held 3"));
  EXPECT_EQ(hostile->checkpoint, backend->checkpoint);
  EXPECT_TRUE(fresh.floors->checkpointRegressed("memory"));
}

TEST_F(MaliciousMemoryBackendTest, AFreshDeviceCountsOnlyBlocksThatOpen) {
  MemoryBlockEnvelope planted =
      MemoryBlockEnvelope::seal({"Planted", 1, "not ours", 1, 9.0}, "user-1", 9000, false, 1, CryptoBox(keyOf(9)));
  MemoryBlockEnvelope tombstone =
      MemoryBlockEnvelope::seal({"Gone", 1, "", 1, 9.5}, "user-1", 9500, true, 1, CryptoBox(keyOf(1)));
  tombstone.ciphertext.back() ^= 1;
  for (const MemoryBlockEnvelope& forged : {planted, tombstone}) {
    auto hostile = copy();
    hostile->table.put(oldGoals);  // rolled back, hidden behind a later forged block
    hostile->table.put(forged);
    MemoryDevice b;
    b.sync(hostile);
    ASSERT_EQ(b.regressions.size(), 1u) << forged.label;
    EXPECT_EQ(b.regressions[0], "The backend served 1 memory block of this account that does not open under its key.");
    EXPECT_EQ(hostile->checkpointWrites, 0);
  }
}

TEST(MemoryCheckpointServerOrder, AClockRunningAheadStillGrowsTheCheckpointSoAWithheldBlockIsReported) {
  auto backend = std::make_shared<test::InMemoryMemoryBackend>();
  std::int64_t serverNow = 1000;
  backend->table.setServerClock([&] { return serverNow += 10; });
  constexpr std::int64_t kAhead = 3'600'000;
  MemoryDevice a;
  a.blocks->edit("Persona", "short cuts", kAhead + 1000);
  a.sync(backend);
  a.blocks->edit("Goals", "a teaser", kAhead + 2000);
  a.sync(backend);
  EXPECT_EQ(SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1, SyncCheckpoint::Stream::memory)
                .count,
            2);
  auto hostile = std::make_shared<test::InMemoryMemoryBackend>();
  hostile->table.put(*backend->table.find("Persona"));
  hostile->checkpoint = backend->checkpoint;
  MemoryDevice b;
  b.sync(hostile);
  ASSERT_EQ(b.regressions.size(), 1u);
  EXPECT_THAT(b.regressions[0], HasSubstr("where this account held 2"));
}

TEST_F(MaliciousMemoryBackendTest, TwoDevicesWritingAtOnceNeverLowerTheCheckpoint) {
  MemoryDevice b;
  b.sync(backend);
  a.blocks->edit("Notes", "from a", 5000);
  b.blocks->edit("Plans", "from b", 6000);
  b.blocks->edit("Cast", "from b", 6001);
  backend->beforeCheckpointWrite = [&] { b.sync(backend); };
  a.sync(backend);
  for (int pass = 0; pass < 2; ++pass) {
    a.sync(backend);
    b.sync(backend);
  }
  EXPECT_TRUE(a.regressions.empty()) << a.regressions.front();
  EXPECT_TRUE(b.regressions.empty()) << b.regressions.front();
  EXPECT_EQ(SyncCheckpoint::open(*backend->checkpoint, CryptoBox(keyOf(1)), "user-1", 1, SyncCheckpoint::Stream::memory)
                .count,
            6);
}

}  // namespace
}  // namespace vantorel::sync_core
