// The three adapters against real PostgreSQL through the stand-in gateway: the port's contract,
// the server's rules per account, keyset pages checked against the table itself, and races of
// devices through the real engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

#include "app/backend/supabase_catalog_sync_backend.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/backend/supabase_memory_block_sync_backend.h"
#include "auth_peer.h"
#include "backend_peer.h"
#include "collection_key_backend_contract.h"
#include "key_error_of.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/realtime_client.h"
#include "platform/foundation/base64.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_core/collections/collection_trust_store.h"
#include "sync_core/sync/memory_block_sync_engine.h"
#include "sync_doubles.h"

namespace vantorel::app::testing {
namespace {

using namespace sync_core;
using vantorel::testing::BackendPeer;

const std::string kA = "0a000000-0000-4000-8000-00000000000a";
const std::string kB = "0b000000-0000-4000-8000-00000000000b";
const char* const kSchemaFile = VANTOREL_BACKEND_SCHEMA;
const char* const kFinishKeyMigrationFile = VANTOREL_BACKEND_FINISH_KEY_MIGRATION;

std::string readText(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One gateway per program over the database with_postgres.sh made; every test empties it.
BackendPeer* sharedPeer() {
  static const auto reason = BackendPeer::unavailableReason();
  if (reason) return nullptr;
  static BackendPeer peer;
  return &peer;
}

class HostedBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = sharedPeer();
    if (!peer_) GTEST_SKIP() << *BackendPeer::unavailableReason();
    peer_->reset();
  }
  std::string count(const std::string& sql, const std::vector<std::string>& params = {}) {
    return *peer_->sql(sql, params).at(0).at(0);
  }
  BackendPeer* peer_ = nullptr;
};

// --- The port's contract, as the in-memory store keeps it.

sync_core::testing::ContractStore::AccountPort freshHostedStore() {
  BackendPeer* peer = sharedPeer();
  if (!peer) {
    [] { GTEST_SKIP() << *BackendPeer::unavailableReason(); }();
    return [](const std::string&) { return std::unique_ptr<CollectionKeyBackend>(); };
  }
  peer->reset();
  return [peer](const std::string& user) {
    return std::make_unique<SupabaseCollectionKeyBackend>(peer->clientFor(user), user);
  };
}

}  // namespace
}  // namespace vantorel::app::testing

namespace vantorel::sync_core::testing {
INSTANTIATE_TEST_SUITE_P(Hosted, CollectionKeyBackendContract,
                         ::testing::Values(ContractStore{"postgres", app::testing::freshHostedStore}),
                         [](const auto& info) { return info.param.name; });
}  // namespace vantorel::sync_core::testing

namespace vantorel::app::testing {
namespace {

crypto::SymmetricKey keyOf(std::uint8_t seed) {
  std::vector<std::uint8_t> raw(32);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return crypto::SymmetricKey(raw);
}

std::string recordId(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

CatalogEnvelope envelope(const std::string& id, const std::string& user, std::int64_t at) {
  return {id, user, at, 1, 1, false, {1, 2, 3}, {4, 5, 6}};
}

MemoryBlockEnvelope block(const std::string& label, const std::string& user, std::int64_t at) {
  return {label, user, at, 1, 1, false, {1}, {2}};
}

std::optional<std::string> restCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const backend::RestError& e) {
    return e.code();
  }
  return std::nullopt;
}

TEST_F(HostedBackend, AnotherAccountsRowsNeverComeBackAndItsWritesAreRefused) {
  SupabaseCollectionKeyBackend a(peer_->clientFor(kA), kA), b(peer_->clientFor(kB), kB);
  ASSERT_TRUE(a.insertCollection({"c1", kA, "manual", std::nullopt, 1, false, "bmFtZQ=="}));
  ASSERT_TRUE(a.insertMember({"c1", kA, "d3JhcA==", 1, std::nullopt}));
  a.upsertInvite({"c1", std::string(64, 'f'), "ZW5j"});
  a.insertGroup({"g1", kA, "Crew"});
  EXPECT_TRUE(b.fetchCollections().empty());
  EXPECT_TRUE(b.fetchInvites().empty());
  EXPECT_TRUE(b.fetchMembers("c1").empty());
  EXPECT_TRUE(b.fetchGroupMemberIds("g1").empty());

  // Writes naming another user, or into another user's collection, are refused and change nothing.
  EXPECT_EQ(restCode([&] { b.insertCollection({"c2", kA, "manual", std::nullopt, 1, false, std::nullopt}); }), "42501");
  EXPECT_EQ(restCode([&] { b.upsertMember({"c1", kB, "d3JhcA==", 1, std::nullopt}); }), "42501");
  EXPECT_EQ(restCode([&] { b.upsertClip({"c1", "k1", "a2V5", 1, std::nullopt}); }), "42501");
  EXPECT_EQ(restCode([&] { b.upsertInvite({"c1", std::string(64, 'e'), std::nullopt}); }), "42501");
  EXPECT_EQ(restCode([&] { b.insertGroupMember("g1", kB); }), "42501");
  EXPECT_FALSE(b.rotateCollection("c1", 1, 2, std::nullopt, {}, {}));
  b.setCollectionDeleted("c1", true);  // matches no row it may write
  EXPECT_EQ(b.deleteMember("c1", kA), 0);
  EXPECT_EQ(count("SELECT count(*) FROM collections WHERE ck_epoch = 1 AND NOT deleted"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM collection_members"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM collection_clips"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM pending_invites"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM share_group_members"), "0");

  SupabaseCatalogSyncBackend catalogA(peer_->clientFor(kA), kA), catalogB(peer_->clientFor(kB), kB);
  SupabaseMemoryBlockSyncBackend memoryA(peer_->clientFor(kA), kA), memoryB(peer_->clientFor(kB), kB);
  catalogA.push({envelope(recordId(1), kA, 10)});
  memoryA.push({block("notes", kA, 10)});
  catalogA.uploadEscrow({{1}, {2}, 3, "k"}, 1);
  // B pushing a row in A's name, B's block in A's name and B's escrow upload naming A: refused.
  EXPECT_EQ(restCode([&] { catalogB.push({envelope(recordId(2), kA, 20)}); }), "42501");
  EXPECT_EQ(restCode([&] { memoryB.push({block("notes", kA, 20)}); }), "42501");
  SupabaseCatalogSyncBackend posingAsA(peer_->clientFor(kB), kA);
  EXPECT_EQ(restCode([&] { posingAsA.uploadEscrow({{9}, {9}, 9, "x"}, 1); }), "42501");
  EXPECT_TRUE(posingAsA.pull(0, std::nullopt, 10).empty());
  EXPECT_EQ(posingAsA.fetchEscrow(), std::nullopt);
  EXPECT_EQ(count("SELECT updated_at_ms || user_id FROM catalog_records"), "10" + kA);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_records"), "1");
  EXPECT_EQ(count("SELECT updated_at_ms FROM memory_blocks"), "10");
  EXPECT_EQ(catalogA.fetchEscrow(), (CryptoBox::EscrowBlob{{1}, {2}, 3, "k"}));

  // Public keys are readable by every signed-in user.
  a.upsertPublicKey("cHVi", 1);
  EXPECT_EQ(b.fetchPublicKey(kA), (PublishedKey{"cHVi", 1}));
}

TEST_F(HostedBackend, SyncedRowsAreReplacedOnlyByStrictlyNewerOnes) {
  SupabaseCatalogSyncBackend catalog(peer_->clientFor(kA), kA);
  SupabaseMemoryBlockSyncBackend memory(peer_->clientFor(kA), kA);
  catalog.push({envelope(recordId(1), kA, 100)});
  memory.push({block("notes", kA, 100)});
  for (std::int64_t at : {100, 99}) {
    auto e = envelope(recordId(1), kA, at);
    e.ciphertext = {7};
    catalog.push({e});
    auto m = block("notes", kA, at);
    m.ciphertext = {7};
    memory.push({m});
  }
  EXPECT_EQ(catalog.pull(0, std::nullopt, 10).at(0).ciphertext, (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(memory.pull(0, std::nullopt, 10).at(0).ciphertext, (std::vector<std::uint8_t>{2}));
  auto newer = envelope(recordId(1), kA, 101);
  newer.deleted = true;
  catalog.push({newer});
  const auto pulled = catalog.pull(0, std::nullopt, 10);
  ASSERT_EQ(pulled.size(), 1u);
  newer.serverChangedAt = pulled[0].serverChangedAt;
  EXPECT_EQ(pulled, std::vector{newer});
}

TEST_F(HostedBackend, TheServerOrdersRowsByItsOwnClockSoARowWithAnOldStampIsStillPulled) {
  SupabaseCatalogSyncBackend catalog(peer_->clientFor(kA), kA);
  SupabaseMemoryBlockSyncBackend memory(peer_->clientFor(kA), kA);
  const std::int64_t kYear2100Ms = 4'102'444'800'000;
  catalog.push({envelope(recordId(1), kA, kYear2100Ms)});
  memory.push({block("ahead", kA, kYear2100Ms)});
  const auto first = catalog.pull(0, std::nullopt, 10).at(0);
  const auto firstBlock = memory.pull(0, std::nullopt, 10).at(0);
  // A time sent by a client is no part of the order: the server writes its own.
  peer_->sql("UPDATE catalog_records SET server_changed_at_ms = 1, ciphertext = 'BwcH', updated_at_ms = updated_at_ms + 1");
  const auto rewritten = catalog.pull(0, std::nullopt, 10).at(0);
  EXPECT_GE(rewritten.serverChangedAt, first.serverChangedAt);
  EXPECT_NE(rewritten.serverChangedAt, 1);
  const std::int64_t cursor = rewritten.serverChangedAt;

  // Stamped long before the row the cursor stands at, stored after it: the pull sees it.
  catalog.push({envelope(recordId(2), kA, 1000)});
  memory.push({block("behind", kA, 1000)});
  const auto after = catalog.pull(cursor, recordId(1), 10);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, recordId(2));
  EXPECT_EQ(after[0].updatedAt, 1000);
  EXPECT_EQ(std::to_string(after[0].serverChangedAt),
            count("SELECT server_changed_at_ms FROM catalog_records WHERE id = $1", {recordId(2)}));
  const auto blocks = memory.pull(firstBlock.serverChangedAt, std::string("ahead"), 10);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].label, "behind");

  // An older echo, which the server keeps out, leaves the row's place in the order.
  catalog.push({envelope(recordId(2), kA, 999)});
  EXPECT_EQ(catalog.pull(cursor, recordId(1), 10), after);
}

// Pages through a keyset feed the way the engines do, from the last row of each page.
template <typename Row, typename Pull, typename Key>
std::vector<std::string> pageThrough(Pull pull, Key key, int pageSize, int* pages) {
  std::vector<std::string> out;
  std::int64_t t = 0;
  std::optional<std::string> id;
  *pages = 0;
  while (true) {
    const std::vector<Row> page = pull(t, id, pageSize);
    if (page.empty()) break;
    ++*pages;
    EXPECT_LE(static_cast<int>(page.size()), pageSize);
    for (const auto& row : page) out.push_back(key(row));
    t = page.back().serverChangedAt;
    id = key(page.back());
    if (static_cast<int>(page.size()) < pageSize) break;
  }
  return out;
}

std::vector<std::string> column(const BackendPeer::Rows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(*r.at(0));
  return out;
}

TEST_F(HostedBackend, KeysetPagesLoseAndRepeatNoRowAtTheCursorsMillisecond) {
  // Many rows share each millisecond, so page boundaries fall inside a millisecond.
  SupabaseCatalogSyncBackend catalog(peer_->clientFor(kA), kA);
  SupabaseCatalogSyncBackend other(peer_->clientFor(kB), kB);
  std::vector<CatalogEnvelope> rows;
  for (int i = 0; i < 530; ++i) rows.push_back(envelope(recordId(1000 - i), kA, 5000 + i / 70));
  catalog.push(rows);
  other.push({envelope(recordId(5000), kB, 5001)});
  int pages = 0;
  const auto ids = pageThrough<CatalogEnvelope>(
      [&](std::int64_t t, const std::optional<std::string>& id, int n) { return catalog.pull(t, id, n); },
      [](const CatalogEnvelope& e) { return e.id; }, 200, &pages);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(ids, column(peer_->sql("SELECT id FROM catalog_records WHERE user_id = $1 ORDER BY server_changed_at_ms, id", {kA})));

  // Labels are model-written text: quoting must keep each one a single value.
  SupabaseMemoryBlockSyncBackend memory(peer_->clientFor(kA), kA);
  std::vector<MemoryBlockEnvelope> blocks;
  const std::vector<std::string> odd = {"a,b)&c\"d\\", "a,b", "a", "x.y:z", "(p)", "q\"", "\\", "tab\there", "é"};
  for (int i = 0; i < 250; ++i) {
    blocks.push_back(block(odd[i % odd.size()] + std::to_string(i), kA, 7000 + i / 40));
  }
  memory.push(blocks);
  const auto labels = pageThrough<MemoryBlockEnvelope>(
      [&](std::int64_t t, const std::optional<std::string>& label, int n) { return memory.pull(t, label, n); },
      [](const MemoryBlockEnvelope& e) { return e.label; }, 100, &pages);
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(labels, column(peer_->sql("SELECT label FROM memory_blocks WHERE user_id = $1 ORDER BY server_changed_at_ms, label", {kA})));

  // The cursor at the label itself: exactly the rows after it, never the row itself.
  const std::string nasty = "a,b)&c\"d\\";
  memory.push({block(nasty, kA, 9000), block(nasty + "z", kA, 9000), block("a,b", kA, 9000)});
  const std::string t = count("SELECT server_changed_at_ms FROM memory_blocks WHERE label = $1", {nasty});
  const std::int64_t at = std::stoll(t);
  std::vector<std::string> after;
  for (const auto& e : memory.pull(at, nasty, 100)) after.push_back(e.label);
  EXPECT_EQ(after, column(peer_->sql("SELECT label FROM memory_blocks WHERE user_id = $1 AND "
                                     "(server_changed_at_ms > $3::bigint OR (server_changed_at_ms = $3::bigint AND label > $2)) "
                                     "ORDER BY server_changed_at_ms, label", {kA, nasty, t})));
  EXPECT_EQ(std::count(after.begin(), after.end(), nasty), 0);
  // Without a label the cursor's own millisecond comes again.
  EXPECT_EQ(std::to_string(memory.pull(at, std::nullopt, 100).size()),
            count("SELECT count(*) FROM memory_blocks WHERE user_id = $1 AND server_changed_at_ms >= $2::bigint", {kA, t}));
  const std::string t501 = count("SELECT server_changed_at_ms FROM catalog_records WHERE id = $1", {recordId(501)});
  EXPECT_EQ(std::to_string(catalog.pull(std::stoll(t501), recordId(501), 200).size()),
            count("SELECT count(*) FROM catalog_records WHERE user_id = $1 AND "
                  "(server_changed_at_ms > $3::bigint OR (server_changed_at_ms = $3::bigint AND id > $2))",
                  {kA, recordId(501), t501}));
}

TEST_F(HostedBackend, RacingEscrowClaimsGiveExactlyOneTrue) {
  constexpr int kDevices = 6;
  std::vector<std::unique_ptr<SupabaseCatalogSyncBackend>> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(std::make_unique<SupabaseCatalogSyncBackend>(peer_->clientFor(kA), kA));
  }
  std::barrier start(kDevices);
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (devices[i]->claimEscrow({{static_cast<std::uint8_t>(i)}, {1}, 2, "k"}, 1)) ++won;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(count("SELECT count(*) FROM catalog_key_escrow"), "1");
}

// One device's catalog sync stack: its catalog, cursors and engine over the hosted adapter.
// The real table adapter, with a moment between a device's read of the checkpoint and its
// conditional write where another device's pass can run.
class RacingCatalogBackend final : public SupabaseCatalogSyncBackend {
 public:
  RacingCatalogBackend(std::shared_ptr<const backend::RestClient> client, std::string user,
                       std::function<void()>& beforeWrite)
      : SupabaseCatalogSyncBackend(std::move(client), std::move(user), [](const std::string&) {}),
        beforeWrite_(beforeWrite) {}
  bool replaceCheckpoint(const std::optional<std::string>& expected, const std::string& blob) override {
    if (const auto hook = std::exchange(beforeWrite_, nullptr)) hook();
    return SupabaseCatalogSyncBackend::replaceCheckpoint(expected, blob);
  }

 private:
  std::function<void()>& beforeWrite_;
};

struct Device {
  std::shared_ptr<test::InMemoryCatalog> catalog = std::make_shared<test::InMemoryCatalog>();
  std::shared_ptr<test::InMemoryStateStore> state = std::make_shared<test::InMemoryStateStore>();
  std::shared_ptr<const backend::RestClient> client;
  std::string user = kA;
  std::uint8_t keySeed = 1;
  std::vector<std::string> regressions = {};
  // This machine's checkpoint floor, kept across its passes.
  std::shared_ptr<CollectionTrustStore> floors = CollectionTrustStore::inMemory();
  std::function<void()> beforeCheckpointWrite = {};  // runs once, before the next checkpoint write

  SyncResult sync() {
    CatalogSyncEngine engine(CryptoBox(keyOf(keySeed)), user, 1,
                             std::make_shared<RacingCatalogBackend>(client, user, beforeCheckpointWrite), catalog,
                             state, 200, 50, {}, [](const std::string&) {},
                             [this](const std::string& text) { regressions.push_back(text); }, floors);
    return engine.sync();
  }
  std::optional<std::string> summaryOf(int n) const {
    const auto row = catalog->row(recordId(n));
    return row ? row->record.summary : std::nullopt;
  }
};

CatalogRecord clip(int n, const std::string& summary, std::int64_t atMs) {
  CatalogRecord r(recordId(n), 1, 1700000000.0, static_cast<double>(atMs) / 1000.0);
  r.summary = summary;
  return r;
}

TEST_F(HostedBackend, TheEchoOfAPulledRowKeepsTheNewerVersionEverywhere) {
  Device a{.client = peer_->clientFor(kA)}, b{.client = peer_->clientFor(kA)}, c{.client = peer_->clientFor(kA)};
  a.catalog->offersReceived = true;  // a client that echoes what it pulled
  b.catalog->edit(clip(1, "v2", 2000), 2000);
  b.sync();
  a.sync();  // A holds v2 stamped 2000, which its next push offers back
  c.sync();
  b.catalog->edit(clip(1, "v3", 3000), 3000);
  b.sync();
  a.sync();
  c.sync();
  a.sync();
  c.sync();
  EXPECT_EQ(count("SELECT updated_at_ms FROM catalog_records"), "3000");
  const auto stored = SupabaseCatalogSyncBackend(peer_->clientFor(kA), kA).pull(0, std::nullopt, 10);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].open(CryptoBox(keyOf(1))).summary, "v3");
  for (const Device* d : {&a, &b, &c}) EXPECT_EQ(d->summaryOf(1), "v3");
}

// The checkpoint row is the account's alone, and a fresh device notices a row the server put back
// at an older version, straight in its table (the keep-newer rule does not bind the server).
TEST_F(HostedBackend, AFreshDeviceReportsARowTheServerPutBackAtAnOlderVersion) {
  Device a{.client = peer_->clientFor(kA)};
  a.catalog->listsRowStates = true;
  for (int n : {1, 2}) a.catalog->edit(clip(n, "first", 1000 + n), 1000 + n);
  a.sync();
  const auto old = peer_->sql("SELECT nonce, ciphertext FROM catalog_records WHERE id = $1", {recordId(1)});
  a.catalog->edit(clip(1, "second", 3000), 3000);
  a.catalog->edit(clip(2, "second", 4000), 4000);
  a.sync();
  ASSERT_TRUE(a.regressions.empty());
  EXPECT_EQ(count("SELECT count(*) FROM catalog_checkpoints WHERE user_id = $1", {kA}), "1");

  SupabaseCatalogSyncBackend b(peer_->clientFor(kB), kB);
  EXPECT_EQ(b.fetchCheckpoint(), std::nullopt);
  EXPECT_EQ(restCode([&] {
              peer_->clientFor(kB)
                  ->from("catalog_checkpoints")
                  .upsert(nlohmann::json{{"user_id", kA}, {"checkpoint", "forged"}}, "user_id")
                  .execute();
            }),
            "42501");

  Device honest{.client = peer_->clientFor(kA)};
  honest.catalog->listsRowStates = true;
  honest.sync();
  EXPECT_TRUE(honest.regressions.empty());

  peer_->sql("DELETE FROM catalog_records WHERE id = $1", {recordId(1)});
  peer_->sql("INSERT INTO catalog_records (id, user_id, updated_at_ms, schema_version, key_version, deleted, nonce, "
             "ciphertext) VALUES ($1, $2, 1001, 1, 1, false, $3, $4)",
             {recordId(1), kA, *old.at(0).at(0), *old.at(0).at(1)});
  Device fresh{.client = peer_->clientFor(kA)};
  fresh.catalog->listsRowStates = true;
  fresh.sync();
  EXPECT_EQ(fresh.summaryOf(1), "first");
  ASSERT_EQ(fresh.regressions.size(), 1u);
  EXPECT_EQ(fresh.regressions[0], "The backend served older versions of catalog rows than this account's last sync.");
}

// Two devices of the account write their checkpoints at the same moment over the real table:
// B's pass runs between A's read of the checkpoint and A's write, which would replace one A never
// read and so loses; neither device then finds a regression. The memory table's write is as
// conditional.
TEST_F(HostedBackend, TwoDevicesWritingCheckpointsAtOnceNeverLowerIt) {
  Device a{.client = peer_->clientFor(kA)}, b{.client = peer_->clientFor(kA)};
  a.catalog->listsRowStates = b.catalog->listsRowStates = true;
  a.catalog->edit(clip(1, "first", 1000), 1000);
  a.sync();
  b.sync();
  a.catalog->edit(clip(2, "from a", 5000), 5000);
  b.catalog->edit(clip(3, "from b", 6000), 6000);
  b.catalog->edit(clip(4, "from b", 6001), 6001);
  a.beforeCheckpointWrite = [&] { b.sync(); };
  a.sync();
  const CryptoBox box(keyOf(1));
  const auto stored = [&] {
    return SyncCheckpoint::open(count("SELECT checkpoint FROM catalog_checkpoints WHERE user_id = $1", {kA}), box, kA, 1);
  };
  EXPECT_EQ(stored().count, 4) << "B's, which covers A's";
  for (int pass = 0; pass < 2; ++pass) {
    a.sync();
    b.sync();
  }
  EXPECT_TRUE(a.regressions.empty()) << a.regressions.front();
  EXPECT_TRUE(b.regressions.empty()) << b.regressions.front();
  EXPECT_EQ(stored().count, 4);
  EXPECT_EQ(a.floors->checkpointFloor("catalog"), b.floors->checkpointFloor("catalog"));

  SupabaseMemoryBlockSyncBackend memory(peer_->clientFor(kA), kA), other(peer_->clientFor(kB), kB);
  const std::string first = SyncCheckpoint::of({{"Notes", 1000, false}}, SyncCheckpoint::Stream::memory)
                                .seal(box, kA, 1, SyncCheckpoint::Stream::memory);
  const std::string second = SyncCheckpoint::of({{"Notes", 2000, false}}, SyncCheckpoint::Stream::memory)
                                 .seal(box, kA, 1, SyncCheckpoint::Stream::memory);
  EXPECT_TRUE(memory.replaceCheckpoint(std::nullopt, first));
  EXPECT_FALSE(memory.replaceCheckpoint(std::nullopt, second)) << "another device inserted first";
  EXPECT_FALSE(memory.replaceCheckpoint(second, second)) << "not the blob stored";
  EXPECT_FALSE(other.replaceCheckpoint(first, second)) << "not the account's row";
  EXPECT_EQ(memory.fetchCheckpoint(), first);
  EXPECT_TRUE(memory.replaceCheckpoint(first, second));
  EXPECT_EQ(memory.fetchCheckpoint(), second);
}

// The memory blocks' checkpoint lives in its own table under the same own-row rules; a fresh
// device served a block the server put back at an older version reports it and writes nothing.
TEST_F(HostedBackend, TheMemoryCheckpointIsTheAccountsOwnAndCatchesAReplayedBlock) {
  const CryptoBox box(keyOf(1));
  const auto engineFor = [&](std::shared_ptr<test::InMemoryBlocks> blocks, std::vector<std::string>& regressions) {
    blocks->listsRowStates = true;
    return MemoryBlockSyncEngine(box, kA, 1, std::make_shared<SupabaseMemoryBlockSyncBackend>(peer_->clientFor(kA), kA),
                                 blocks, std::make_shared<test::InMemoryStateStore>(), 100, 20, {},
                                 [](const std::string&) {},
                                 [&regressions](const std::string& text) { regressions.push_back(text); },
                                 CollectionTrustStore::inMemory());
  };
  auto blocks = std::make_shared<test::InMemoryBlocks>();
  std::vector<std::string> regressions;
  blocks->edit("Persona", "first", 1000);
  engineFor(blocks, regressions).sync();
  const auto old = peer_->sql("SELECT nonce, ciphertext FROM memory_blocks WHERE label = 'Persona'");
  blocks->edit("Persona", "second", 3000);
  engineFor(blocks, regressions).sync();
  ASSERT_TRUE(regressions.empty());
  EXPECT_EQ(count("SELECT count(*) FROM memory_checkpoints WHERE user_id = $1", {kA}), "1");
  const std::string stored = count("SELECT checkpoint FROM memory_checkpoints");
  EXPECT_EQ(SyncCheckpoint::open(stored, box, kA, 1, SyncCheckpoint::Stream::memory).newestMs, 3000);

  SupabaseMemoryBlockSyncBackend b(peer_->clientFor(kB), kB);
  EXPECT_EQ(b.fetchCheckpoint(), std::nullopt);
  EXPECT_EQ(restCode([&] {
              peer_->clientFor(kB)
                  ->from("memory_checkpoints")
                  .upsert(nlohmann::json{{"user_id", kA}, {"checkpoint", "forged"}}, "user_id")
                  .execute();
            }),
            "42501");
  EXPECT_EQ(count("SELECT checkpoint FROM memory_checkpoints"), stored);

  peer_->sql("DELETE FROM memory_blocks WHERE label = 'Persona'");
  peer_->sql("INSERT INTO memory_blocks (label, user_id, updated_at_ms, schema_version, key_version, deleted, nonce, "
             "ciphertext) VALUES ('Persona', $1, 1000, 1, 1, false, $2, $3)",
             {kA, *old.at(0).at(0), *old.at(0).at(1)});
  auto fresh = std::make_shared<test::InMemoryBlocks>();
  std::vector<std::string> freshRegressions;
  engineFor(fresh, freshRegressions).sync();
  EXPECT_EQ(fresh->block("Persona")->record.content, "first");
  ASSERT_EQ(freshRegressions.size(), 1u);
  EXPECT_EQ(freshRegressions[0], "The backend served memory blocks older than this account's last sync: its newest "
                                 "change is missing.");
  EXPECT_EQ(count("SELECT checkpoint FROM memory_checkpoints"), stored);
}

// Two accounts signed in on one machine sync the same catalog, so they push the same clip ids;
// a third account holding one of those ids first is no obstacle either.
TEST_F(HostedBackend, TwoAccountsOfOneCatalogBothSyncAndASquattedIdBlocksNobody) {
  const std::string kC = "0c000000-0000-4000-8000-00000000000c";
  SupabaseCatalogSyncBackend(peer_->clientFor(kC), kC).push({envelope(recordId(1), kC, 9000)});

  Device a{.client = peer_->clientFor(kA), .user = kA, .keySeed = 1};
  Device b{.client = peer_->clientFor(kB), .user = kB, .keySeed = 2};
  for (int n : {1, 2}) {
    a.catalog->edit(clip(n, "a" + std::to_string(n), 1000 + n), 1000 + n);
    b.catalog->edit(clip(n, "b" + std::to_string(n), 2000 + n), 2000 + n);
  }
  EXPECT_EQ(a.sync(), (SyncResult{2, 0}));
  EXPECT_EQ(b.sync(), (SyncResult{2, 0}));

  // A second device of each account receives that account's rows only.
  Device a2{.client = peer_->clientFor(kA), .user = kA, .keySeed = 1};
  Device b2{.client = peer_->clientFor(kB), .user = kB, .keySeed = 2};
  EXPECT_EQ(a2.sync(), (SyncResult{0, 2}));
  EXPECT_EQ(b2.sync(), (SyncResult{0, 2}));
  EXPECT_EQ(a2.summaryOf(1), "a1");
  EXPECT_EQ(a2.summaryOf(2), "a2");
  EXPECT_EQ(b2.summaryOf(1), "b1");
  EXPECT_EQ(b2.summaryOf(2), "b2");
  EXPECT_EQ(count("SELECT count(*) FROM catalog_records WHERE id = $1", {recordId(1)}), "3");
  EXPECT_EQ(count("SELECT updated_at_ms FROM catalog_records WHERE user_id = $1", {kC}), "9000");
}

// A deployment made when the clip id alone was the key, and before the server kept its own order,
// keeps its rows when the schema runs again and serves the devices of the version before; once
// the migration is finished it takes another account's row of the same id.
TEST_F(HostedBackend, RunningTheSchemaOverTheIdOnlyKeyMovesItToTheAccountAndId) {
  peer_->sql("DROP TRIGGER catalog_records_server_order ON catalog_records");
  peer_->sql("ALTER TABLE catalog_records DROP COLUMN server_changed_at_ms");
  peer_->sql("ALTER TABLE catalog_records DROP CONSTRAINT catalog_records_pkey");
  peer_->sql("ALTER TABLE catalog_records ADD PRIMARY KEY (id)");
  // A's row as the older deployment holds it (base64 of the envelope's bytes).
  peer_->sql("INSERT INTO catalog_records (id, user_id, updated_at_ms, schema_version, key_version, deleted, "
             "nonce, ciphertext) VALUES ($1, $2, 10, 1, 1, false, 'AQID', 'BAUG')",
             {recordId(1), kA});
  SupabaseCatalogSyncBackend catalogA(peer_->clientFor(kA), kA, [](const std::string&) {});
  SupabaseCatalogSyncBackend catalogB(peer_->clientFor(kB), kB, [](const std::string&) {});
  // This client pulls in the server's order only: against the older tables it says so.
  try {
    catalogA.pull(0, std::nullopt, 10);
    ADD_FAILURE() << "the pull read a table without the server's order";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), SupabaseCatalogSyncBackend::kServerTooOldMessage);
  }

  for (int run = 0; run < 2; ++run) peer_->script(readText(kSchemaFile));
  const std::string keyColumns =
      "SELECT string_agg(a.attname, ',' ORDER BY k.n) FROM pg_constraint c "
      "CROSS JOIN LATERAL unnest(c.conkey) WITH ORDINALITY AS k(attnum, n) "
      "JOIN pg_attribute a ON a.attrelid = c.conrelid AND a.attnum = k.attnum "
      "WHERE c.conrelid = 'public.catalog_records'::regclass AND c.contype = 'p'";
  EXPECT_EQ(count(keyColumns), "user_id,id");

  // A device still on the version before pushes on the clip id alone, as it did, and keeps
  // syncing: its row is stored, an older one after it is kept without an error.
  auto earlierPush = [&](std::int64_t updatedAtMs, const std::string& ciphertext) {
    nlohmann::json row = {{"id", recordId(3)},  {"user_id", kA}, {"updated_at_ms", updatedAtMs},
                          {"schema_version", 1}, {"key_version", 1}, {"deleted", false},
                          {"nonce", "AQID"},     {"ciphertext", ciphertext}};
    peer_->clientFor(kA)->from("catalog_records").upsert(nlohmann::json::array({row}), "id").execute();
  };
  EXPECT_NO_THROW(earlierPush(30, "BwgJ"));
  EXPECT_NO_THROW(earlierPush(5, "CgsM"));
  EXPECT_EQ(peer_->sql("SELECT updated_at_ms, ciphertext FROM catalog_records WHERE id = $1", {recordId(3)}),
            (BackendPeer::Rows{{"30", "BwgJ"}}));
  peer_->sql("DELETE FROM catalog_records WHERE id = $1", {recordId(3)});
  // Until every device has updated, a clip id stays one account's.
  EXPECT_EQ(restCode([&] { catalogB.push({envelope(recordId(1), kB, 20)}); }), "23505");
  peer_->script(readText(kFinishKeyMigrationFile));
  EXPECT_EQ(restCode([&] { earlierPush(40, "DQ4P"); }), "42P10") << "the version before is left behind";

  catalogB.push({envelope(recordId(1), kB, 20)});
  // The row kept from before sorts first; the new one by the server's clock.
  auto oldRow = envelope(recordId(1), kA, 10);
  EXPECT_EQ(catalogA.pull(0, std::nullopt, 10), std::vector{oldRow});
  const auto pulledB = catalogB.pull(0, std::nullopt, 10);
  ASSERT_EQ(pulledB.size(), 1u);
  EXPECT_GT(pulledB[0].serverChangedAt, 1'700'000'000'000);
  auto newRow = envelope(recordId(1), kB, 20);
  newRow.serverChangedAt = pulledB[0].serverChangedAt;
  EXPECT_EQ(pulledB, std::vector{newRow});
}

// A deployment made before the checkpoint table gains it, with its own-rows rule, when the schema
// runs again.
TEST_F(HostedBackend, RunningTheSchemaOnAnOlderDeploymentAddsTheCheckpointTableWithItsRule) {
  peer_->sql("DROP TABLE catalog_checkpoints");
  peer_->script(readText(kSchemaFile));
  SupabaseCatalogSyncBackend a(peer_->clientFor(kA), kA), b(peer_->clientFor(kB), kB);
  a.storeCheckpoint("sealed-a");
  b.storeCheckpoint("sealed-b");
  a.storeCheckpoint("sealed-a2");
  EXPECT_EQ(a.fetchCheckpoint(), "sealed-a2");
  EXPECT_EQ(b.fetchCheckpoint(), "sealed-b");
  EXPECT_EQ(count("SELECT count(*) FROM catalog_checkpoints"), "2");
}

std::unique_ptr<CollectionKeyEngine> deviceOf(BackendPeer& peer, const std::string& user, std::uint8_t seed) {
  return std::make_unique<CollectionKeyEngine>(std::make_unique<SupabaseCollectionKeyBackend>(peer.clientFor(user), user),
                                               keyOf(seed), user);
}

TEST_F(HostedBackend, TwoDevicesRacingForTheSelfCollectionConverge) {
  for (int round = 0; round < 3; ++round) {
    peer_->reset();
    auto first = deviceOf(*peer_, kA, 7), second = deviceOf(*peer_, kA, 7);
    std::barrier start(2);
    std::optional<CollectionKeyEngine::SelfCollection> one, two;
    std::thread t1([&] {
      start.arrive_and_wait();
      one.emplace(first->selfCollection());
    });
    std::thread t2([&] {
      start.arrive_and_wait();
      two.emplace(second->selfCollection());
    });
    t1.join();
    t2.join();
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->collectionId, two->collectionId);
    EXPECT_TRUE(std::ranges::equal(one->ck.bytes(), two->ck.bytes()));
    EXPECT_EQ(count("SELECT count(*) FROM collections WHERE scope_type = 'self' AND NOT deleted"), "1");
  }
}

const SharedClipMeta kMeta{"Harbour at dawn", 12.5, "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "hls-aes128", false};

TEST_F(HostedBackend, AWriteAtAStaleEpochIsAConflictThatTheEngineRetries) {
  auto laptop = deviceOf(*peer_, kA, 7), desktop = deviceOf(*peer_, kA, 7);
  const std::vector<std::uint8_t> clipKey(16, 0x42);
  laptop->storeOwnClipKey(clipKey, "00000000-0000-4000-8000-0000000000c1");
  laptop->storeOwnClipKey(clipKey, "00000000-0000-4000-8000-0000000000c2");
  const std::string collection = laptop->createCollection("Trip", "manual", std::nullopt);
  laptop->shareClip("00000000-0000-4000-8000-0000000000c1", kMeta, collection);  // caches the key at epoch 1

  // The port answers a stale write with epochConflict.
  SupabaseCollectionKeyBackend port(peer_->clientFor(kA), kA);
  EXPECT_EQ(desktop->rotateKey(collection), 1);
  EXPECT_EQ(sync_core::testing::keyErrorOf([&] {
              port.upsertClip({collection, "00000000-0000-4000-8000-0000000000c2", "a2V5", 1, std::nullopt});
            }),
            CollectionKeyError::epochConflict());

  // The laptop still holds epoch 1: its share meets the conflict, reads the epoch again and succeeds.
  laptop->shareClip("00000000-0000-4000-8000-0000000000c2", kMeta, collection);
  EXPECT_EQ(count("SELECT string_agg(clip_id || ':' || ck_epoch, ',' ORDER BY clip_id) FROM collection_clips "
                  "WHERE collection_id = $1", {collection}),
            "00000000-0000-4000-8000-0000000000c1:2,00000000-0000-4000-8000-0000000000c2:2");
  const auto clips = desktop->listClips(collection);
  EXPECT_EQ(clips.size(), 2u);
}

TEST_F(HostedBackend, ARotationRacingAClipShareLeavesNoRowAtTheOldEpoch) {
  struct Case {
    const char* name;
    bool rotationBetweenReadAndWrite;  // else the share lands first and the rotation carries it
  };
  for (const Case c : {Case{"share first", false}, Case{"rotation between the share's read and write", true}}) {
    SCOPED_TRACE(c.name);
    peer_->reset();
    auto laptop = deviceOf(*peer_, kA, 7), desktop = deviceOf(*peer_, kA, 7);
    const std::string clipId = "00000000-0000-4000-8000-0000000000d1";
    laptop->storeOwnClipKey(std::vector<std::uint8_t>(16, 1), clipId);
    const std::string collection = laptop->createCollection("Trip", "manual", std::nullopt);
    laptop->collectionKey(collection, 1);
    std::int64_t carried = -1;
    if (c.rotationBetweenReadAndWrite) {
      // The laptop has read epoch 1; the desktop's whole rotation runs just before its write.
      std::atomic<bool> armed{true};
      peer_->setRequestHook([&](const std::string& method, const std::string& target) {
        if (method == "POST" && target.rfind("/rest/v1/collection_clips", 0) == 0 && armed.exchange(false)) {
          carried = desktop->rotateKey(collection);
        }
      });
      laptop->shareClip(clipId, kMeta, collection);
      peer_->setRequestHook({});
      EXPECT_EQ(carried, 0);
    } else {
      laptop->shareClip(clipId, kMeta, collection);
      EXPECT_EQ(desktop->rotateKey(collection), 1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM collection_clips k JOIN collections c USING (collection_id) "
                    "WHERE k.ck_epoch <> c.ck_epoch"),
              "0");
    EXPECT_EQ(count("SELECT ck_epoch FROM collection_clips WHERE collection_id = $1 AND clip_id = $2",
                    {collection, clipId}),
              "2");
    EXPECT_EQ(desktop->listClips(collection).size(), 1u);
  }
}

// One account signed in through the auth stand-in, whose tokens the data stand-in accepts: the
// session's own token syncs the catalog between two devices, shares a clip with another
// account, and keeps the live channel delivering after a refresh, past the first token's life.
TEST_F(HostedBackend, ASignedInSessionSyncsSharesAndStaysLiveThroughARefresh) {
  vantorel::testing::AuthPeer::Options authOptions;
  authOptions.jwtSecret = peer_->jwtSecret();
  authOptions.now = [peer = peer_] { return peer->nowSeconds(); };
  vantorel::testing::AuthPeer auth(authOptions);
  const std::string owner = auth.addUser("ann@example.com", "correct horse");
  const std::string member = auth.addUser("bob@example.com", "battery staple");
  auto signIn = [&](const std::string& email, const std::string& password) {
    backend::AuthClientOptions options;
    options.projectURL = auth.url();
    options.publishableKey = auth.publishableKey();
    options.storage = std::make_shared<backend::MemoryAuthStorage>();
    options.autoRefreshToken = false;
    auto client = std::make_shared<backend::AuthClient>(options);
    client->signInWithPassword(email, password);
    return client;
  };
  auto ann = signIn("ann@example.com", "correct horse");
  auto bob = signIn("bob@example.com", "battery staple");
  auto restOf = [&](const std::shared_ptr<backend::AuthClient>& session) {
    return std::make_shared<backend::RestClient>(peer_->url(), peer_->publishableKey(), [session] {
      return std::optional<std::string>(session->session().accessToken);
    });
  };
  const auto annRest = restOf(ann);

  // Sync: the laptop's edit reaches the desktop.
  Device laptop{.client = annRest, .user = owner}, desktop{.client = annRest, .user = owner};
  laptop.catalog->edit(clip(1, "harbour", 1000), 1000);
  EXPECT_EQ(laptop.sync(), (SyncResult{1, 0}));
  EXPECT_EQ(desktop.sync(), (SyncResult{0, 1}));
  EXPECT_EQ(desktop.summaryOf(1), "harbour");

  // Share: the clip's key reaches the other account.
  CollectionKeyEngine annKeys(std::make_unique<SupabaseCollectionKeyBackend>(annRest, owner), keyOf(1), owner,
                              CollectionTrustStore::inMemory());
  CollectionKeyEngine bobKeys(std::make_unique<SupabaseCollectionKeyBackend>(restOf(bob), member), keyOf(2), member,
                              CollectionTrustStore::inMemory());
  bobKeys.selfCollection();  // publishes the identity key
  const std::vector<std::uint8_t> clipKey(16, 0x5a);
  annKeys.storeOwnClipKey(clipKey, recordId(1));
  const std::string collection = annKeys.createCollection("Harbour", "manual", std::nullopt);
  const auto published = SupabaseCollectionKeyBackend(annRest, owner).fetchPublicKey(member);
  ASSERT_TRUE(published);
  annKeys.addMember(member, *base64Decode(published->publicKey), collection);
  annKeys.shareClip(recordId(1), kMeta, collection);
  const auto shared = bobKeys.listClips(collection);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].clipKey, clipKey);

  // Live sync: the channel joined with the first token still delivers once it has expired.
  backend::RealtimeClient::Options live;
  live.endpoint = peer_->realtime().endpoint();
  live.heartbeatInterval = std::chrono::milliseconds(100);
  live.reconnectBackoff = {std::chrono::milliseconds(50)};
  backend::RealtimeClient realtime(peer_->url(), peer_->publishableKey(),
                                   [ann] { return std::optional<std::string>(ann->session().accessToken); }, live);
  auto channel = realtime.channel("catalog-" + owner);
  auto feed = channel->postgresChanges({"*", "public", "catalog_records", "user_id=eq." + owner});
  channel->subscribe();
  const int refreshes = peer_->realtime().tokenRefreshCount();
  const int expired = peer_->realtime().expiredChannelCount();
  peer_->advanceClock(std::chrono::minutes(30));
  const std::string first = ann->session().accessToken;
  ann->refreshSession();
  ASSERT_NE(ann->session().accessToken, first);
  const auto until = [](auto done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  ASSERT_TRUE(until([&] { return peer_->realtime().tokenRefreshCount() > refreshes; }));
  peer_->advanceClock(std::chrono::minutes(31));  // the first token has expired
  laptop.catalog->edit(clip(2, "gulls", 2000), 2000);
  EXPECT_EQ(laptop.sync().pushed, 1);
  std::optional<backend::PostgresChange> notice;
  ASSERT_TRUE(until([&] {
    if (!notice) notice = feed->tryPull();
    return notice.has_value() || feed->isClosed();
  }));
  ASSERT_TRUE(notice) << "the channel was closed";
  EXPECT_EQ(notice->kind, backend::PostgresChange::Kind::change);
  EXPECT_EQ(notice->record.value("id", ""), recordId(2));
  EXPECT_EQ(peer_->realtime().expiredChannelCount(), expired);
  EXPECT_EQ(desktop.sync().pulled, 1);
  EXPECT_EQ(desktop.summaryOf(2), "gulls");
}

}  // namespace
}  // namespace vantorel::app::testing
