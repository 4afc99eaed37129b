/*
 * Drives the provider's wait for a job's end with no server and next to no real time. A fixture
 * hands the provider a scripted read, a sleep that moves a fake clock or blocks until stopped, a
 * log that collects lines, and a realtime client whose feed the test pushes into. Waits run on a
 * thread of their own, and what they return or throw is carried back to the test thread, which
 * then checks the reads, logs and channel leaves left in the fixture. The last two tests skip the
 * wait and check how a row becomes a status: leniently from a channel record, strictly from a
 * table read.
 */
#include "app/pipeline/realtime_job_status_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/sleep.h"

namespace vantorel::app {
namespace {

using catalogkit::CloudError;
using catalogkit::CloudTaskStatus;
using nlohmann::json;

// A complete task row that passes the strict decoder. Keys in `extra` are added or replace the
// defaults, so {"tokens_in", "12"} turns the number 10 into a text; a key can't be removed this
// way.
json row(const std::string& status, json extra = json::object()) {
  json r = {{"id", "task-1"}, {"job_id", "job42"}, {"video_name", "clip.mov"}, {"status", status},
            {"tokens_in", 10}, {"tokens_out", 20}};
  for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
  return r;
}

// The kind stays at its default, which the wait takes as an ordinary change; the gap test sets the
// kind itself.
backend::PostgresChange change(json record) {
  backend::PostgresChange c;
  c.event = "UPDATE";
  c.schema = "public";
  c.table = "processing_tasks";
  c.record = std::move(record);
  return c;
}

// A realtime client whose channels the test drives: joins succeed or fail as told, the feed
// is the test's to push into, leaves are counted.
struct FakeRealtime final : backend::RealtimeChannels {
  // Channels write their calls back into the fake through a raw pointer, so the fake has to
  // outlive them; the fixture's shared pointer sees to that.
  struct FakeChannel final : backend::RealtimeChannel {
    FakeRealtime* owner;
    std::string channelName;
    FakeChannel(FakeRealtime* o, std::string n) : owner(o), channelName(std::move(n)) {}
    const std::string& name() const override { return channelName; }
    // Makes a new feed for each call and keeps a second reference to it, so the test pushes into
    // the same object the provider reads. The lock is needed because a driver thread polls for the
    // feed meanwhile.
    std::shared_ptr<backend::ChangeFeed> postgresChanges(backend::PostgresChangeFilter filter) override {
      std::lock_guard lock(owner->mutex);
      owner->filters.push_back(filter);
      owner->feed = std::make_shared<backend::ChangeFeed>();
      return owner->feed;
    }
    void subscribe(std::stop_token) override {
      // Counted before the failure is thrown, so a refused join counts as well.
      ++owner->joins;
      if (owner->joinFails) throw backend::RealtimeError("the join timed out");
    }
    void unsubscribe() override {
      ++owner->leaves;
      std::lock_guard lock(owner->mutex);
      // No feed exists if the channel is left before changes were asked for.
      if (owner->feed) owner->feed->close();
    }
  };
  std::shared_ptr<backend::RealtimeChannel> channel(const std::string& name) override {
    std::lock_guard lock(mutex);
    names.push_back(name);
    return std::make_shared<FakeChannel>(this, name);
  }
  // Null until the provider has asked for changes, which is what the driver threads wait on.
  // Returning a shared pointer keeps the feed alive for the caller after the lock is released.
  std::shared_ptr<backend::ChangeFeed> currentFeed() {
    std::lock_guard lock(mutex);
    return feed;
  }

  // Not atomic: set it before the wait's thread starts.
  bool joinFails = false;
  std::atomic<int> joins{0}, leaves{0};
  std::mutex mutex;
  std::vector<std::string> names;
  std::vector<backend::PostgresChangeFilter> filters;
  std::shared_ptr<backend::ChangeFeed> feed;
};

// Reads answered from a script (the last answer repeats), each stamped with the fake clock.
struct Fixture {
  // The provider's callbacks capture this fixture by address, so declare the fixture before the
  // provider, as the tests do; the provider is then destroyed first.
  std::shared_ptr<FakeRealtime> realtime = std::make_shared<FakeRealtime>();
  std::mutex mutex;
  std::vector<std::function<json()>> answers;
  std::vector<double> readTimes;
  // Fake seconds, moved on by the non-blocking sleep alone. A read made before the first sleep is
  // stamped 0.
  std::atomic<double> now{0};
  bool sleepBlocks = false;  // true: a sleep lasts until the wait is stopped
  // Counts blocking sleeps that a stop ended; the fake-clock sleep never adds to it.
  std::atomic<int> interruptedSleeps{0};
  std::vector<std::string> logs;

  RealtimeJobStatusProvider provider() {
    RealtimeJobStatusProvider::Dependencies d;
    d.realtime = realtime;
    d.readTasks = [this](const std::string&, std::stop_token) {
      std::function<json()> answer;
      {
        std::lock_guard lock(mutex);
        readTimes.push_back(now.load());
        // The read was recorded just above, so the size less one is its index. With two answers
        // the third read gets min(2, 1) = 1, the last one again. With no answers at() throws, so
        // script at least one.
        answer = answers.at(std::min(readTimes.size() - 1, answers.size() - 1));
      }
      // Called after the lock is released, on a copy of the function. An answer that throws acts
      // as a failed read.
      return answer();
    };
    // Returns true when the interval ran its full length and false when a stop cut it short.
    // Unless sleepBlocks is set it returns at once, so five minutes of polling cost no real time.
    d.sleep = [this](std::chrono::duration<double> interval, const std::stop_token& stop) {
      if (sleepBlocks) {
        while (!stop.stop_requested()) sleepFor(std::chrono::milliseconds(2), stop);
        ++interruptedSleeps;
        return false;
      }
      now = now.load() + interval.count();
      return !stop.stop_requested();
    };
    d.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      logs.push_back(line);
    };
    return RealtimeJobStatusProvider(std::move(d), 300);
  }
  void answer(std::function<json()> f) { answers.push_back(std::move(f)); }
  // The rows are captured by value, so a repeated answer gives the same rows each time.
  void answerRows(json rows) { answers.push_back([rows] { return rows; }); }
};

// Runs `f` on a thread of its own (a wait blocks, which the main thread must not) and
// returns what it threw.
template <typename F>
std::exception_ptr caught(F&& f) {
  // An exception leaving a thread's function would end the program, so it is stored here instead.
  // The join comes before the return, so the caller reads a finished value; it is null when
  // nothing was thrown.
  std::exception_ptr error;
  std::thread([&] {
    try {
      f();
    } catch (...) {
      error = std::current_exception();
    }
  }).join();
  return error;
}

// Like caught, but for a result: hands back what `f` returned, or throws its exception again on
// the calling thread with its type intact, so EXPECT_THROW can match it. `f` must return a value,
// since an optional of void does not compile.
template <typename F>
auto offMain(F&& f) {
  std::optional<decltype(f())> out;
  if (auto e = caught([&] { out.emplace(f()); })) std::rethrow_exception(e);
  return std::move(*out);
}

// True for a CloudError holding the RequestTimeout alternative; other cloud errors and foreign
// exceptions give false.
bool isRequestTimeout(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const CloudError& c) {
    return std::holds_alternative<CloudError::RequestTimeout>(c.value());
  } catch (...) {
    return false;
  }
}

TEST(RealtimeJobStatusProvider, AFailedJoinPollsSixtyTimesFiveSecondsApartThenTimesOut) {
  Fixture f;
  f.realtime->joinFails = true;
  f.answerRows(json::array({row("running")}));
  auto provider = f.provider();
  const auto error = caught([&] { provider.waitForCompletion("job42", {}); });
  EXPECT_TRUE(isRequestTimeout(error));
  ASSERT_EQ(f.readTimes.size(), 60u);
  // Without a channel there is no immediate check: each read follows a sleep, so the first is at 5
  // and the sixtieth at 300 on the fake clock.
  for (std::size_t i = 0; i < f.readTimes.size(); ++i) EXPECT_DOUBLE_EQ(f.readTimes[i], 5.0 * (i + 1));
  EXPECT_EQ(f.logs, std::vector<std::string>{"[RT][job42] Realtime subscribe failed: the join timed out"});
  // A channel that was never joined is not left.
  EXPECT_EQ(f.realtime->leaves, 0);
}

// Capitals, underscore and hyphen must reach the channel name and the filter unchanged.
TEST(RealtimeJobStatusProvider, TheChannelAndItsFilterNameTheJob) {
  Fixture f;
  f.answerRows(json::array({row("completed")}));
  auto provider = f.provider();
  offMain([&] { return provider.waitForCompletion("Job_42-a", {}); });
  EXPECT_EQ(f.realtime->names, std::vector<std::string>{"job-Job_42-a"});
  ASSERT_EQ(f.realtime->filters.size(), 1u);
  EXPECT_EQ(f.realtime->filters[0],
            (backend::PostgresChangeFilter{"UPDATE", "public", "processing_tasks", "job_id=eq.Job_42-a"}));
}

TEST(RealtimeJobStatusProvider, RealtimeDeliversTheFinishedRowAndStopsPolling) {
  Fixture f;
  // Polling hangs in its first sleep, so after the first check nothing but the feed can end the
  // wait.
  f.sleepBlocks = true;
  f.answerRows(json::array({row("running")}));
  auto provider = f.provider();
  // Pushes once the feed exists and the first read has been recorded, so the row comes over the
  // channel during a running wait.
  std::jthread driver([&] {
    while (!f.realtime->currentFeed() || f.readTimes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto feed = f.realtime->currentFeed();
    // Not a final status: the wait must pass over it and take the next change.
    feed->push(change(row("running")));
    feed->push(change(row("failed", {{"error", "GPU quota exceeded"}})));
  });
  const CloudTaskStatus status = offMain([&] { return provider.waitForCompletion("job42", {}); });
  // A failed job is a normal result with its error text, not an exception.
  EXPECT_EQ(status.status, "failed");
  EXPECT_EQ(status.error, std::optional<std::string>("GPU quota exceeded"));
  // The polling arm was stopped in its sleep rather than left running.
  EXPECT_EQ(f.interruptedSleeps, 1);
  EXPECT_EQ(f.readTimes.size(), 1u);
  EXPECT_EQ(f.realtime->leaves, 1);
  EXPECT_TRUE(f.logs.empty());
}

TEST(RealtimeJobStatusProvider, AGapInTheFeedIsCaughtUpByARead) {
  Fixture f;
  f.sleepBlocks = true;
  f.answerRows(json::array({row("running")}));
  f.answerRows(json::array({row("completed")}));
  auto provider = f.provider();
  std::jthread driver([&] {
    while (!f.realtime->currentFeed() || f.readTimes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The gap carries no record, so the provider has to read the table. Polling is blocked, which
    // makes the second read, answered with the completed row, the gap's own.
    backend::PostgresChange gap;
    gap.kind = backend::PostgresChange::Kind::gap;
    f.realtime->currentFeed()->push(gap);
  });
  EXPECT_EQ(offMain([&] { return provider.waitForCompletion("job42", {}); }).status, "completed");
  EXPECT_EQ(f.readTimes.size(), 2u);
}

// Joins succeed here and the feed stays silent, so reads alone decide how each wait ends.
TEST(RealtimeJobStatusProvider, EndingsOfTheWait) {
  struct Case {
    const char* name;
    std::vector<std::function<json()>> answers;
    std::string expectedStatus;  // empty: an error
    // Text to be found in the error's message, except "timeout", which asks for the RequestTimeout
    // type instead.
    std::string expectedError;
    std::size_t reads;
    // A single line ending in * is compared as a prefix, for messages whose tail comes from the
    // JSON decoding.
    std::vector<std::string> logs;
  };
  const auto running = [] { return json::array({row("running")}); };
  // The return type is spelled out because a body that just throws would deduce void, which does
  // not fit the list of answers.
  const auto network = []() -> json { throw CloudError(CloudError::NetworkError{"connection reset"}); };
  // Read counts include the immediate check after the join: a timeout is 1 + 60 = 61 reads, and
  // completion on the third poll is 1 + 3 = 4. A failed first check ends the wait after one read
  // and is logged; a failed poll also ends it, without a log line.
  const Case cases[] = {
      {"already completed", {[] { return json::array({row("completed", {{"scenes", json::array()}})}); }},
       "completed", "", 1, {}},
      {"only the first row counts", {[] { return json::array({row("running"), row("completed")}); }, running},
       "", "timeout", 61, {"[RT][job42] Polling timed out after 60 attempts"}},
      {"first check fails", {network}, "", "connection reset", 1,
       {"[RT][job42] checkCurrentStatus failed: Network error: connection reset"}},
      {"a poll fails", {running, running, network}, "", "connection reset", 3, {}},
      {"a row that does not decode", {[] { return json::array({json{{"id", "t"}}}); }}, "", "processing_tasks row", 1,
       {"[RT][job42] checkCurrentStatus failed: *"}},
      {"completed on the third poll", {running, running, running, [] { return json::array({row("completed")}); }},
       "completed", "", 4, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.answers = c.answers;
    auto provider = f.provider();
    std::optional<CloudTaskStatus> status;
    const auto error = caught([&] { status = provider.waitForCompletion("job42", {}); });
    if (!c.expectedStatus.empty()) {
      ASSERT_TRUE(status) << c.name;
      EXPECT_EQ(status->status, c.expectedStatus) << c.name;
      // The first case reads an empty scenes array, which a table row turns into no scenes at all.
      EXPECT_FALSE(status->scenes) << c.name;
    } else if (c.expectedError == "timeout") {
      EXPECT_TRUE(isRequestTimeout(error)) << c.name;
    } else {
      ASSERT_TRUE(error) << c.name;
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.expectedError), std::string::npos) << c.name << ": " << e.what();
      }
    }
    EXPECT_EQ(f.readTimes.size(), c.reads) << c.name;
    if (c.logs.size() == 1 && c.logs[0].back() == '*') {
      ASSERT_EQ(f.logs.size(), 1u) << c.name;
      // rfind with position 0 can match at the very start or not at all, which makes it a prefix
      // test; the substr drops the star.
      EXPECT_EQ(f.logs[0].rfind(c.logs[0].substr(0, c.logs[0].size() - 1), 0), 0u) << f.logs[0];
    } else {
      EXPECT_EQ(f.logs, c.logs) << c.name;
    }
    // The channel is left exactly once, whether the wait ended in a result, an error or a timeout.
    EXPECT_EQ(f.realtime->leaves, 1) << c.name;
  }
}

TEST(RealtimeJobStatusProvider, CancellingTheWaitStopsBothArms) {
  Fixture f;
  f.sleepBlocks = true;
  f.answerRows(json::array({row("running")}));
  auto provider = f.provider();
  std::stop_source stop;
  // Waits for the first read, so the stop reaches a wait already under way.
  std::jthread canceller([&] {
    while (f.readTimes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request_stop();
  });
  EXPECT_THROW(offMain([&] { return provider.waitForCompletion("job42", stop.get_token()); }), CancellationError);
  EXPECT_EQ(f.interruptedSleeps, 1);
  EXPECT_EQ(f.realtime->leaves, 1);
}

// The id becomes part of the channel name and the filter text, so characters with a meaning there,
// such as & or a comma, are refused, as are an empty id, non-ASCII letters and one of 129
// characters.
TEST(RealtimeJobStatusProvider, RefusesIdsThatAreNoJobIds) {
  for (const std::string& id : std::vector<std::string>{"", "a b", "x&status=eq.completed", "../x", "job,1", "j\xc3\xa9", std::string(129, 'a')}) {
    Fixture f;
    f.answerRows(json::array());
    auto provider = f.provider();
    EXPECT_THROW(offMain([&] { return provider.waitForCompletion(id, {}); }), std::invalid_argument) << id;
    // The refusal comes before a channel is even asked for.
    EXPECT_TRUE(f.realtime->names.empty()) << id;
  }
}

// A channel record with missing or mistyped fields still gives a status: bad values fall back to a
// default or are dropped, and nothing is thrown.
TEST(RealtimeJobStatusProvider, RealtimeRowsConvertLeniently) {
  struct Case {
    const char* name;
    json record;
    std::function<void(const CloudTaskStatus&)> check;
  } cases[] = {
      {"fractional tokens truncate, missing ones are 0", {{"tokens_in", 12.9}},
       [](const CloudTaskStatus& s) {
         EXPECT_EQ(s.tokensIn, 12);
         EXPECT_EQ(s.tokensOut, 0);
       }},
      {"out-of-range tokens are 0", {{"tokens_in", 1e300}, {"tokens_out", -7.5}},
       [](const CloudTaskStatus& s) {
         // 1e300 fits no integer type and becomes 0, while -7.5 is in range and is cut toward zero
         // to -7.
         EXPECT_EQ(s.tokensIn, 0);
         EXPECT_EQ(s.tokensOut, -7);
       }},
      {"missing status is failed, missing texts empty", json::object(),
       [](const CloudTaskStatus& s) {
         EXPECT_EQ(s.status, "failed");
         EXPECT_EQ(s.id, "");
         EXPECT_EQ(s.videoName, "");
         EXPECT_FALSE(s.tags);
         EXPECT_FALSE(s.scenes);
         EXPECT_FALSE(s.summary);
       }},
      {"a status of another type is failed", {{"status", 3}, {"id", 5}},
       [](const CloudTaskStatus& s) {
         EXPECT_EQ(s.status, "failed");
         EXPECT_EQ(s.id, "");
       }},
      {"one bad scene skipped",
       {{"scenes", json::array({{{"start", 0}, {"end", 2.5}, {"description", "no title"}},
                                {{"start", 1}, {"end", 3}, {"title", "Intro"}, {"description", "Wide"}}, "text"})}},
       [](const CloudTaskStatus& s) {
         ASSERT_TRUE(s.scenes);
         // The scene without a title and the plain text are dropped; the complete one survives,
         // its whole-number times read as doubles.
         ASSERT_EQ(s.scenes->size(), 1u);
         EXPECT_EQ((*s.scenes)[0].start, 1.0);
         EXPECT_EQ((*s.scenes)[0].end, 3.0);
         EXPECT_EQ((*s.scenes)[0].title, "Intro");
       }},
      {"only invalid scenes give an empty list", {{"scenes", json::array({1, "x"})}},
       [](const CloudTaskStatus& s) {
         // A list whose entries were all dropped is present but empty, unlike a missing one, which
         // leaves the optional unset.
         ASSERT_TRUE(s.scenes);
         EXPECT_TRUE(s.scenes->empty());
       }},
      {"non-text tags skipped", {{"tags", json::array({"beach", 4, nullptr, "sunset"})}},
       [](const CloudTaskStatus& s) {
         EXPECT_EQ(s.tags, (std::optional<std::vector<std::string>>({"beach", "sunset"})));
       }},
      {"texts carried over",
       {{"id", "t"}, {"video_name", "v.mov"}, {"status", "completed"}, {"summary", "s"}, {"raw_description", "r"},
        {"folder_path", "a/b"}, {"folder_explanation", "e"}, {"error", nullptr}},
       [](const CloudTaskStatus& s) {
         EXPECT_EQ(s.id, "t");
         EXPECT_EQ(s.videoName, "v.mov");
         EXPECT_EQ(s.status, "completed");
         EXPECT_EQ(s.summary, std::optional<std::string>("s"));
         EXPECT_EQ(s.rawDescription, std::optional<std::string>("r"));
         EXPECT_EQ(s.folderPath, std::optional<std::string>("a/b"));
         EXPECT_EQ(s.folderExplanation, std::optional<std::string>("e"));
         // A JSON null counts as no text, the same as a missing key.
         EXPECT_FALSE(s.error);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(RealtimeJobStatusProvider::taskStatusFromRecord(c.record));
  }
}

// The same kinds of defect that a channel record gets away with make a table row fail: a
// fractional count or a non-text tag throws CloudError instead of being cut or skipped. A null
// summary is accepted.
TEST(RealtimeJobStatusProvider, TableRowsDecodeStrictly) {
  struct Case {
    const char* name;
    // Rows lacking a key are built by erasing it from a complete one, so each case differs from a
    // valid row in one field.
    json row;
    bool decodes;
  } cases[] = {
      {"a full row", row("running", {{"tags", json::array({"a"})}, {"summary", nullptr}}), true},
      {"without tokens_out", [] { json r = row("running"); r.erase("tokens_out"); return r; }(), false},
      {"without status", [] { json r = row("running"); r.erase("status"); return r; }(), false},
      {"tokens as text", row("running", {{"tokens_in", "12"}}), false},
      {"a fractional token count", row("running", {{"tokens_in", 1.5}}), false},
      {"a tag that is no text", row("running", {{"tags", json::array({1})}}), false},
      {"a summary that is no text", row("running", {{"summary", 3}}), false},
  };
  for (const auto& c : cases) {
    if (c.decodes) {
      EXPECT_NO_THROW(RealtimeJobStatusProvider::decodeTaskRow(c.row)) << c.name;
    } else {
      EXPECT_THROW(RealtimeJobStatusProvider::decodeTaskRow(c.row), CloudError) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantorel::app
