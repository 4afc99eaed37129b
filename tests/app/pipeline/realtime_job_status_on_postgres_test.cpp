// The job status wait over the real socket: the realtime stand-in, PostgreSQL's own triggers
// and row rules, the WebSocket client and the REST reads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "app/pipeline/realtime_job_status_provider.h"
#include "backend_peer.h"
#include "platform/backend/realtime_client.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/sleep.h"

namespace vantorel::app {
namespace {

using testing::BackendPeer;
using nlohmann::json;

const std::string kA = "0a000000-0000-4000-8000-00000000000a";
const std::string kB = "0b000000-0000-4000-8000-00000000000b";

BackendPeer* sharedPeer() {
  static const auto reason = BackendPeer::unavailableReason();
  if (reason) return nullptr;
  static BackendPeer peer;
  return &peer;
}

template <typename P>
bool eventually(P done, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

class RealtimeOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = sharedPeer();
    if (!peer_) GTEST_SKIP() << *BackendPeer::unavailableReason();
    peer_->reset();
    peer_->realtime();  // triggers in place before the first row
  }

  void insertTask(const std::string& job, const std::string& user, const std::string& status) {
    peer_->sql("INSERT INTO public.processing_tasks (id, job_id, user_id, video_name, status) VALUES ($1, $2, $3, "
               "'clip.mov', $4)",
               {"task-" + job, job, user, status});
  }
  void setStatus(const std::string& job, const std::string& status) {
    peer_->sql("UPDATE public.processing_tasks SET status = $2, tokens_in = 7, error = $3 WHERE job_id = $1",
               {job, status, status == "failed" ? "out of credits" : ""});
  }

  // A provider of `user` whose polling never reads (its sleeps last until the wait ends), so
  // only the first check, gap reads and the channel can finish a wait.
  RealtimeJobStatusProvider providerFor(const std::string& user, const std::string& token = "") {
    const std::string accessToken = token.empty() ? peer_->tokenFor(user) : token;
    backend::RealtimeClient::Options options;
    options.endpoint = peer_->realtime().endpoint();
    // Wide enough that a loaded machine never takes a late heartbeat reply or join for a lost
    // socket: a reconnect would add a gap read these tests count.
    options.heartbeatInterval = std::chrono::seconds(5);
    options.joinTimeout = std::chrono::seconds(30);
    options.reconnectBackoff = {std::chrono::milliseconds(50)};
    client_ = std::make_shared<backend::RealtimeClient>(peer_->url(), peer_->publishableKey(),
                                                        [accessToken] { return std::optional<std::string>(accessToken); },
                                                        options);
    auto rest = peer_->clientFor(user);
    RealtimeJobStatusProvider::Dependencies d;
    d.realtime = client_;
    // Counted once answered: a read still on its way when a test changes the row would see the
    // change, and the wait would end without the channel or the gap read the test looks at.
    d.readTasks = [rest, this](const std::string& jobId, std::stop_token stop) {
      auto rows = rest->from("processing_tasks").select("*").eq("job_id", jobId).execute(stop);
      ++reads_;
      return rows;
    };
    d.sleep = [](std::chrono::duration<double>, const std::stop_token& stop) {
      while (!stop.stop_requested()) sleepFor(std::chrono::milliseconds(5), stop);
      return false;
    };
    d.log = [this](const std::string& line) { logs_.push_back(line); };
    return RealtimeJobStatusProvider(std::move(d), 300);
  }

  BackendPeer* peer_ = nullptr;
  std::shared_ptr<backend::RealtimeClient> client_;
  std::atomic<int> reads_{0};
  std::vector<std::string> logs_;
};

TEST_F(RealtimeOnPostgres, AnUpdateInTheDatabaseEndsTheWait) {
  insertTask("job1", kA, "running");
  auto provider = providerFor(kA);
  auto wait = std::async(std::launch::async, [&] { return provider.waitForCompletion("job1", {}); });
  ASSERT_TRUE(eventually([&] { return peer_->realtime().joinedChannelCount() == 1 && reads_ == 1; }));
  setStatus("job1", "running");  // skipped: not finished
  setStatus("job1", "failed");
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto status = wait.get();
  EXPECT_EQ(status.status, "failed");
  EXPECT_EQ(status.error, std::optional<std::string>("out of credits"));
  EXPECT_EQ(status.tokensIn, 7);
  EXPECT_EQ(reads_, 1) << "the change came over the channel";
  EXPECT_TRUE(eventually([&] { return peer_->realtime().joinedChannelCount() == 0; })) << "the channel was left";
  EXPECT_TRUE(logs_.empty());
}

TEST_F(RealtimeOnPostgres, AnotherAccountsRowNeverReachesTheChannel) {
  // B's job, watched by A under B's job id: the filter matches, the row rules do not.
  insertTask("jobB", kB, "running");
  auto provider = providerFor(kA);
  std::stop_source stop;
  auto wait = std::async(std::launch::async, [&] { return provider.waitForCompletion("jobB", stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return peer_->realtime().joinedChannelCount() == 1 && reads_ == 1; }));
  const int sentBefore = peer_->realtime().sentChangeCount();
  setStatus("jobB", "completed");
  // A change that must never arrive has no signal to wait for, so the watch is bounded: under load
  // a leak could come after it and pass unseen, but a sound run never fails here.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(wait.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(peer_->realtime().sentChangeCount(), sentBefore);
  stop.request_stop();
  EXPECT_THROW(wait.get(), CancellationError);
}

TEST_F(RealtimeOnPostgres, ADroppedSocketIsJoinedAgainAndTheGapReadCatchesUp) {
  insertTask("job2", kA, "running");
  auto provider = providerFor(kA);
  auto wait = std::async(std::launch::async, [&] { return provider.waitForCompletion("job2", {}); });
  ASSERT_TRUE(eventually([&] { return peer_->realtime().joinedChannelCount() == 1 && reads_ == 1; }));
  peer_->realtime().dropConnections();
  setStatus("job2", "completed");  // while no socket is open: only the catch-up read sees it
  ASSERT_EQ(wait.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(wait.get().status, "completed");
  EXPECT_EQ(client_->connectionCount(), 2);
  EXPECT_EQ(reads_, 2);
}

TEST_F(RealtimeOnPostgres, ARefusedTokenFallsBackToPolling) {
  insertTask("job3", kA, "completed");
  auto provider = providerFor(kA, "not-a-token");
  RealtimeJobStatusProvider::Dependencies d;
  // The provider above polls forever; this one reads at once to see the fallback end.
  auto rest = peer_->clientFor(kA);
  d.realtime = client_;
  d.readTasks = [rest](const std::string& jobId, std::stop_token stop) {
    return rest->from("processing_tasks").select("*").eq("job_id", jobId).execute(stop);
  };
  d.sleep = [](std::chrono::duration<double>, const std::stop_token&) { return true; };
  std::vector<std::string> logs;
  d.log = [&](const std::string& line) { logs.push_back(line); };
  RealtimeJobStatusProvider polling(std::move(d), 300);
  const auto status = std::async(std::launch::async, [&] { return polling.waitForCompletion("job3", {}); }).get();
  EXPECT_EQ(status.status, "completed");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "[RT][job3] Realtime subscribe failed: Realtime join failed: invalid access token");
}

// One channel on the job's rows over a client whose access token the test replaces, as a
// session's refresh does.
struct WatchedJob {
  WatchedJob(BackendPeer& peer, const std::string& job, std::chrono::milliseconds heartbeat) {
    token = peer.tokenFor(kA, std::chrono::seconds(60));
    backend::RealtimeClient::Options options;
    options.endpoint = peer.realtime().endpoint();
    options.heartbeatInterval = heartbeat;
    options.joinTimeout = std::chrono::seconds(30);
    options.reconnectBackoff = {std::chrono::milliseconds(50)};
    client = std::make_shared<backend::RealtimeClient>(peer.url(), peer.publishableKey(),
                                                       [this]() -> std::optional<std::string> {
                                                         std::lock_guard guard(lock);
                                                         return token;
                                                       },
                                                       options);
    channel = client->channel("job-" + job);
    feed = channel->postgresChanges({"UPDATE", "public", "processing_tasks", "job_id=eq." + job});
    channel->subscribe();
  }
  void refresh(BackendPeer& peer) {
    std::lock_guard guard(lock);
    token = peer.tokenFor(kA, std::chrono::seconds(120));
  }
  // The next item of the feed; none when the feed ended or nothing came.
  std::optional<backend::PostgresChange> next() {
    std::optional<backend::PostgresChange> item;
    eventually([&] {
      try {
        if (!item) item = feed->tryPull();
      } catch (const std::exception&) {
        return true;
      }
      return item.has_value() || feed->isClosed();
    });
    return item;
  }

  std::mutex lock;
  std::string token;
  std::shared_ptr<backend::RealtimeClient> client;
  std::shared_ptr<backend::RealtimeChannel> channel;
  std::shared_ptr<backend::ChangeFeed> feed;
};

// The server closes a channel once its join token expires: each refreshed token goes to the
// joined channel, which keeps delivering past the first token's life and the second's.
TEST_F(RealtimeOnPostgres, AChannelStillDeliversAfterTwoTokenRefreshes) {
  insertTask("job4", kA, "running");
  WatchedJob watched(*peer_, "job4", std::chrono::milliseconds(100));
  ASSERT_TRUE(eventually([&] { return peer_->realtime().joinedChannelCount() == 1; }));
  const int expiredBefore = peer_->realtime().expiredChannelCount();
  const int refreshesBefore = peer_->realtime().tokenRefreshCount();
  for (int refresh = 1; refresh <= 2; ++refresh) {
    SCOPED_TRACE(refresh);
    watched.refresh(*peer_);
    ASSERT_TRUE(eventually([&] { return peer_->realtime().tokenRefreshCount() == refreshesBefore + refresh; }));
    peer_->advanceClock(std::chrono::seconds(61));  // past the token before's expiry
    setStatus("job4", "step " + std::to_string(refresh));
    const auto change = watched.next();
    ASSERT_TRUE(change) << "the channel stopped delivering";
    EXPECT_EQ(change->kind, backend::PostgresChange::Kind::change);
    EXPECT_EQ(change->record.value("status", ""), "step " + std::to_string(refresh));
  }
  EXPECT_EQ(peer_->realtime().expiredChannelCount(), expiredBefore);
  EXPECT_EQ(watched.client->connectionCount(), 1);
}

// A channel the server closes (its token expired before the client's heartbeat sent the new
// one) is joined again with the token of the moment, and its feed says changes may be missing.
TEST_F(RealtimeOnPostgres, AChannelTheServerClosesIsJoinedAgainWithTheNewToken) {
  insertTask("job5", kA, "running");
  WatchedJob watched(*peer_, "job5", std::chrono::hours(1));
  ASSERT_TRUE(eventually([&] { return peer_->realtime().joinedChannelCount() == 1; }));
  const int expiredBefore = peer_->realtime().expiredChannelCount();
  watched.refresh(*peer_);
  peer_->advanceClock(std::chrono::seconds(61));
  ASSERT_TRUE(eventually([&] { return peer_->realtime().expiredChannelCount() == expiredBefore + 1; }));
  const auto gap = watched.next();
  ASSERT_TRUE(gap) << "the feed ended with the channel";
  EXPECT_EQ(gap->kind, backend::PostgresChange::Kind::gap);
  setStatus("job5", "after the close");
  const auto change = watched.next();
  ASSERT_TRUE(change);
  EXPECT_EQ(change->record.value("status", ""), "after the close");
}

}  // namespace
}  // namespace vantorel::app
