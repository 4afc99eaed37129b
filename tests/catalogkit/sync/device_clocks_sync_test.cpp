// Three devices whose clocks disagree, each with its own catalog file, syncing through a server
// that keeps the newer row: every edit and deletion must reach every device.

#include <gtest/gtest.h>

#include <map>

#include "catalogkit/store/clip_fixtures.h"
#include "catalogkit/sync/catalog_sync_adapter.h"
#include "sync_core/sync/catalog_sync_engine.h"
#include "sync_doubles.h"

namespace vantorel::catalogkit {
namespace {

using namespace testing;
using sync_core::CatalogSyncEngine;
using sync_core::CryptoBox;
using sync_core::SyncResult;

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kWorldStartMs = 1'798'761'600'000;  // 2027-01-01
constexpr std::int64_t kYear2100Ms = 4'102'444'800'000;    // 2100-01-01

Uuid clipUuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return *Uuid::fromString(text);
}

crypto::SymmetricKey sharedKey() {
  std::vector<std::uint8_t> raw(32, 7);
  return crypto::SymmetricKey(raw);
}

class DeviceClocksSyncTest : public ::testing::Test {
 protected:
  struct Device {
    std::string name;
    std::function<std::int64_t()> clock;
    std::shared_ptr<CatalogStore> store;
    std::shared_ptr<CatalogSyncAdapter> adapter;
    std::shared_ptr<sync_core::test::InMemoryStateStore> state =
        std::make_shared<sync_core::test::InMemoryStateStore>();
  };

  Device& device(const std::string& name, std::function<std::int64_t()> clock) {
    Device& d = devices_[name];
    d.name = name;
    d.store = std::make_shared<CatalogStore>(tmp_.file(name + ".sqlite3"));
    d.store->setClock(clock);
    d.adapter = std::make_shared<CatalogSyncAdapter>(d.store);
    return d;
  }

  SyncResult sync(Device& d) {
    world_ += 1000;
    CatalogSyncEngine engine(CryptoBox(sharedKey()), "user-1", 1, server_, d.adapter, d.state, 200, 50,
                             {}, [](const std::string&) {});
    return engine.sync();
  }

  // An edit of clip n's summary, as the device's pipeline writes it.
  void edit(Device& d, int n, const std::string& summary) {
    world_ += 1000;
    const Uuid id = clipUuid(n);
    if (std::optional<VideoAsset> live = d.store->asset(id)) {
      live->insights.summary = summary;
      d.store->upsert(*live);
    } else {
      d.store->upsert(makeClip(tmp_.file(d.name + "-" + std::to_string(n) + ".mov").string(), summary, id));
    }
  }
  void remove(Device& d, int n) {
    world_ += 1000;
    d.adapter->softDelete(clipUuid(n).toString());
  }

  // Clip number to summary ("deleted" for a tombstone), as the device holds them.
  std::map<int, std::string> contents(Device& d) {
    std::map<int, std::string> out;
    for (int n = 1; n <= 5; ++n) {
      const std::string idText = clipUuid(n).toString();
      if (d.store->isSoftDeleted(idText)) {
        out[n] = "deleted";
      } else if (std::optional<VideoAsset> live = d.store->asset(clipUuid(n))) {
        out[n] = live->insights.summary;
      }
    }
    return out;
  }

  TempFolder tmp_;
  std::int64_t world_ = kWorldStartMs;
  std::shared_ptr<sync_core::test::InMemorySyncBackend> server_ =
      std::make_shared<sync_core::test::InMemorySyncBackend>();
  std::map<std::string, Device> devices_;
};

TEST_F(DeviceClocksSyncTest, EveryEditReachesEveryDeviceWhenOneClockIsAnHourFastAndOneIsInTheYear2100) {
  Device& a = device("on-time", [this] { return world_; });
  Device& f = device("hour-fast", [this] { return world_ + kHourMs; });
  Device& y = device("year-2100", [this] { return kYear2100Ms + (world_ - kWorldStartMs); });

  edit(a, 1, "a1");
  sync(a);
  edit(f, 2, "f2");
  sync(f);
  sync(y);           // y's pull cursor now stands at the hour-fast row
  edit(a, 3, "a3");  // made before a saw anything later: stamped by a's own clock
  sync(a);           // meets the hour-fast row after pushing a3, so stamps and pushes it again
  sync(y);
  edit(a, 1, "a1 again");  // after the hour-fast row arrived: sorts after it
  edit(f, 5, "f5");
  sync(f);
  sync(a);
  sync(y);

  edit(y, 4, "y4");
  sync(y);
  sync(a);  // receives a row of 2100
  edit(a, 2, "a2 after 2100");
  remove(a, 3);
  sync(a);
  sync(f);
  edit(f, 5, "f5 after 2100");
  sync(f);

  for (int round = 0; round < 2; ++round) {
    for (Device* d : {&a, &f, &y}) sync(*d);
  }
  const std::map<int, std::string> expected{
      {1, "a1 again"}, {2, "a2 after 2100"}, {3, "deleted"}, {4, "y4"}, {5, "f5 after 2100"}};
  for (Device* d : {&a, &f, &y}) EXPECT_EQ(contents(*d), expected) << d->name;
}

// Pulls follow the server's order: an edit stamped before a fast clock's row, which reaches the
// server after another device pulled that row, is still pulled by it.
TEST_F(DeviceClocksSyncTest, AnEditArrivingAfterAnotherDevicePulledAFastClocksRowStillReachesIt) {
  server_->table.setServerClock([this] { return world_; });
  Device& a = device("on-time", [this] { return world_; });
  Device& b = device("also-on-time", [this] { return world_ + 10; });
  Device& c = device("hour-fast", [this] { return world_ + kHourMs; });
  sync(a);
  sync(b);
  edit(b, 1, "b1");  // b has seen nothing later than its own clock
  edit(c, 2, "c2");
  sync(c);
  sync(a);  // a's cursor passes the hour-fast row
  server_->failPulls = true;
  EXPECT_THROW(sync(b), sync_core::test::BackendFailure);  // b1 lands, then b's connection drops
  server_->failPulls = false;

  for (int round = 0; round < 2; ++round) {
    for (Device* d : {&a, &b, &c}) sync(*d);
  }
  const std::map<int, std::string> expected{{1, "b1"}, {2, "c2"}};
  for (Device* d : {&a, &b, &c}) EXPECT_EQ(contents(*d), expected) << d->name;
}

TEST_F(DeviceClocksSyncTest, RowsReceivedFromAPullAreNeverPushedBackAndLeaveThePushCursorAlone) {
  Device& y = device("year-2100", [] { return kYear2100Ms; });
  Device& a = device("on-time", [this] { return world_; });
  edit(y, 1, "y1");
  sync(y);
  const std::int64_t pushedBefore = a.state->pushed();
  const SyncResult received = sync(a);
  EXPECT_EQ(received, (SyncResult{0, 1}));
  EXPECT_EQ(a.state->pushed(), pushedBefore);

  // The next local edit is stamped after the newest time the catalog holds.
  edit(a, 2, "a2");
  const std::optional<std::int64_t> stamped = a.store->updatedAt(clipUuid(2));
  ASSERT_TRUE(stamped);
  EXPECT_GT(*stamped, kYear2100Ms);
  EXPECT_EQ(sync(a), (SyncResult{1, 0}));
}

}  // namespace
}  // namespace vantorel::catalogkit
