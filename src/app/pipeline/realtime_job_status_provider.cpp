/*
 * Turns the wait for a cloud job into a race between a realtime feed of the job's row and timed
 * reads of that row. waitForCompletion subscribes, reads the row once, and starts the two arms
 * only if that read shows the job unfinished. Feed records are decoded leniently and table rows
 * strictly, but both become the same CloudTaskStatus. Each arm hands one outcome through a channel
 * to the waiting thread, which stops and joins both arms, unsubscribes, and then returns or
 * throws. If the subscription fails, the reads carry on alone on the caller's thread.
 */
#include "app/pipeline/realtime_job_status_provider.h"

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/channel.h"
#include "platform/concurrency/sleep.h"

namespace vantorel::app {

namespace {

using catalogkit::CloudError;
using catalogkit::CloudSceneSegment;
using catalogkit::CloudTaskStatus;
using nlohmann::json;

// The comparison is exact and case-sensitive; any other status text means the job is still running
// and the wait goes on.
bool isFinished(const std::string& status) { return status == "completed" || status == "failed"; }

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: "/" (0x2F)
// gives "%2F", "é" gives "%C3%A9". Letters, digits and "-_.~" pass through.
std::string percentEncoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would make c >> 4 a negative index into the digit table.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The lenient reader: an absent key, a null and a value of another type all give none.
// optionalText is the strict counterpart and throws on a wrong type.
std::optional<std::string> text(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An integer as it is, a finite floating-point number in range truncated toward zero; 0 else.
std::int64_t tokenCount(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (it->is_number_float()) {
    // 12.9 becomes 12 and -12.9 becomes -12; truncating first means the range check sees the value
    // that is converted.
    const double d = std::trunc(it->get<double>());
    // The bounds are -2^63 and 2^63. The lower one fits the result type and is allowed; the upper
    // one is one past the largest value and is refused, since converting an out-of-range double is
    // undefined.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

// Marked noreturn so that the required readers can end in it without returning a value.
[[noreturn]] void decodingFailed(const std::string& why) {
  throw CloudError(CloudError::DecodingFailed{"processing_tasks row: " + why});
}

std::string requiredText(const json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) decodingFailed(std::string("missing \"") + key + "\"");
  if (!it->is_string()) decodingFailed(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// An absent key and an explicit null both mean "no value"; only a present value of another type is
// an error.
std::optional<std::string> optionalText(const json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) decodingFailed(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

std::int64_t requiredInteger(const json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end()) decodingFailed(std::string("missing \"") + key + "\"");
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Accepts whole numbers written as floating point, so 12.0 gives 12 while 12.5 falls through
    // to the error. The limit is 2^53, below which a double holds each integer exactly.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) return static_cast<std::int64_t>(d);
  }
  decodingFailed(std::string("\"") + key + "\" is not an integer");
}

// What one arm of the race ended with.
struct Outcome {
  std::optional<CloudTaskStatus> status;
  std::exception_ptr error;
};

}  // namespace

RealtimeJobStatusProvider::RealtimeJobStatusProvider(Dependencies dependencies, double timeoutSeconds)
    : dependencies_(std::move(dependencies)), timeout_(timeoutSeconds) {}

// Builds the row reader over REST and leaves the sleep function empty, so poll uses sleepFor. The
// lambda shares ownership of the client, which keeps it alive as long as the provider.
RealtimeJobStatusProvider::RealtimeJobStatusProvider(std::shared_ptr<const backend::RestClient> rest,
                                                     std::shared_ptr<backend::RealtimeChannels> realtime,
                                                     double timeoutSeconds, Log log)
    : RealtimeJobStatusProvider(
          Dependencies{std::move(realtime),
                       [rest = std::move(rest)](const std::string& jobId, std::stop_token stop) {
                         return rest->from("processing_tasks").select("*").eq("job_id", jobId).execute(stop);
                       },
                       {}, std::move(log)},
          timeoutSeconds) {}

bool RealtimeJobStatusProvider::isValidJobId(const std::string& jobId) {
  if (jobId.empty() || jobId.size() > 128) return false;
  for (const char c : jobId) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      return false;
    }
  }
  return true;
}

void RealtimeJobStatusProvider::log(const std::string& message) const {
  if (dependencies_.log) dependencies_.log(message);
}

// Nothing here throws for a missing or mistyped field, so one bad field does not cost the rest of
// a finished job's record.
CloudTaskStatus RealtimeJobStatusProvider::taskStatusFromRecord(const json& record) {
  CloudTaskStatus status;
  if (!record.is_object()) {
    // A record that is not an object counts as a failed job with the other fields left at their
    // defaults. The same default is used below when the status text is missing.
    status.status = "failed";
    return status;
  }
  status.id = text(record, "id").value_or("");
  status.videoName = text(record, "video_name").value_or("");
  status.status = text(record, "status").value_or("failed");
  status.summary = text(record, "summary");
  if (const auto it = record.find("tags"); it != record.end() && it->is_array()) {
    std::vector<std::string> tags;
    for (const json& e : *it) {
      if (e.is_string()) tags.push_back(e.get<std::string>());
    }
    // An array with no usable entries still sets an empty list, which differs from the unset value
    // left when the key is missing or not an array.
    status.tags = std::move(tags);
  }
  if (const auto it = record.find("scenes"); it != record.end() && it->is_array()) {
    std::vector<CloudSceneSegment> scenes;
    for (const json& e : *it) {
      if (!e.is_object()) continue;
      const auto start = e.find("start"), end = e.find("end"), title = e.find("title"), description = e.find("description");
      // A scene needs all four fields with the right types; one that lacks any is dropped whole,
      // and the others keep their order.
      if (start == e.end() || !start->is_number() || end == e.end() || !end->is_number() || title == e.end() ||
          !title->is_string() || description == e.end() || !description->is_string()) {
        continue;
      }
      CloudSceneSegment scene;
      scene.start = start->get<double>();
      scene.end = end->get<double>();
      scene.title = title->get<std::string>();
      scene.description = description->get<std::string>();
      scenes.push_back(std::move(scene));
    }
    status.scenes = std::move(scenes);
  }
  status.rawDescription = text(record, "raw_description");
  status.folderPath = text(record, "folder_path");
  status.folderExplanation = text(record, "folder_explanation");
  status.tokensIn = tokenCount(record, "tokens_in");
  status.tokensOut = tokenCount(record, "tokens_out");
  status.error = text(record, "error");
  return status;
}

// Any mismatch throws, so a caller never gets a partly filled status. Absent or null tags are
// allowed, but a single non-text tag rejects the row.
CloudTaskStatus RealtimeJobStatusProvider::decodeTaskRow(const json& row) {
  if (!row.is_object()) decodingFailed("not an object");
  CloudTaskStatus status;
  status.id = requiredText(row, "id");
  status.videoName = requiredText(row, "video_name");
  status.status = requiredText(row, "status");
  status.summary = optionalText(row, "summary");
  if (const auto it = row.find("tags"); it != row.end() && !it->is_null()) {
    if (!it->is_array()) decodingFailed("\"tags\" is not an array");
    std::vector<std::string> tags;
    for (const json& e : *it) {
      if (!e.is_string()) decodingFailed("\"tags\" holds a value that is not a text");
      tags.push_back(e.get<std::string>());
    }
    status.tags = std::move(tags);
  }
  status.rawDescription = optionalText(row, "raw_description");
  status.folderPath = optionalText(row, "folder_path");
  status.folderExplanation = optionalText(row, "folder_explanation");
  status.tokensIn = requiredInteger(row, "tokens_in");
  status.tokensOut = requiredInteger(row, "tokens_out");
  status.error = optionalText(row, "error");
  return status;
}

// Only the first row decides: with a running row first and a completed one second the answer is
// still none. Later rows matter only in that a malformed one makes the read throw.
std::optional<CloudTaskStatus> RealtimeJobStatusProvider::checkCurrentStatus(const std::string& jobId,
                                                                             std::stop_token stop) const {
  const json rows = dependencies_.readTasks(jobId, stop);
  if (!rows.is_array()) decodingFailed("the answer is not a list of rows");
  std::vector<CloudTaskStatus> decoded;
  for (const json& row : rows) decoded.push_back(decodeTaskRow(row));  // every row must decode
  if (decoded.empty() || !isFinished(decoded.front().status)) return std::nullopt;
  return decoded.front();
}

// Ends only by returning a finished status or throwing, so the result is never empty and callers
// may dereference it. A failed read is not retried; its error leaves the loop at once.
std::optional<CloudTaskStatus> RealtimeJobStatusProvider::poll(const std::string& jobId, std::stop_token stop,
                                                               bool logTimeout) const {
  const auto interval = std::chrono::duration<double>(kPollIntervalSeconds);
  for (int count = 0;;) {
    // Sleeps before each read, the first included, so the first read comes 5 seconds in and the
    // 60th at about 300 seconds plus the time the reads take.
    const bool slept = dependencies_.sleep
                           ? dependencies_.sleep(interval, stop)
                           : sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval), stop);
    if (!slept) throw CancellationError();
    // Catches a stop that arrives just as the sleep completes, before another request is sent.
    throwIfCancelled(stop);
    if (auto status = checkCurrentStatus(jobId, stop)) return status;
    // Counted after the read, so the last attempt still gets its answer used and no further sleep
    // precedes the timeout.
    if (++count >= kMaxPolls) {
      if (logTimeout) {
        log("[RT][" + jobId + "] Polling timed out after " + std::to_string(kMaxPolls) + " attempts");
      }
      throw CloudError(CloudError::RequestTimeout{});
    }
  }
}

CloudTaskStatus RealtimeJobStatusProvider::waitForCompletion(const std::string& jobId, std::stop_token stop) {
  // The id names a channel and goes into a filter: nothing but a job id's characters.
  if (!isValidJobId(jobId)) {
    throw std::invalid_argument("A cloud job id may hold only letters, digits, \"-\" and \"_\" (1 to 128 of them)");
  }
  const auto channel = dependencies_.realtime->channel("job-" + jobId);
  // The feed is requested before subscribing, so the channel already knows which row updates are
  // wanted when it joins.
  const auto feed = channel->postgresChanges(
      {.event = "UPDATE", .schema = "public", .table = "processing_tasks", .filter = "job_id=eq." + percentEncoded(jobId)});
  try {
    channel->subscribe(stop);
  } catch (const CancellationError&) {
    throw;
  } catch (const std::exception& e) {
    log("[RT][" + jobId + "] Realtime subscribe failed: " + e.what());
    // Runs on the calling thread with no race around it.
    return *poll(jobId, stop, false);
  }

  std::optional<CloudTaskStatus> first;
  try {
    // Read after subscribing, because the feed reports only updates: a job that finished before
    // the subscription would otherwise go unnoticed until the first timed read. An error here ends
    // the wait instead of starting the race.
    first = checkCurrentStatus(jobId, stop);
  } catch (const CancellationError&) {
    channel->unsubscribe();
    throw;
  } catch (const std::exception& e) {
    log("[RT][" + jobId + "] checkCurrentStatus failed: " + e.what());
    channel->unsubscribe();
    throw;
  }
  if (first) {
    channel->unsubscribe();
    return *first;
  }

  // The race: each arm on a thread of its own (both mostly wait), outcomes in finish order.
  std::stop_source arms;
  // Passes the caller's stop on to both arms, while arms can also be stopped without touching the
  // caller's token. If the stop was already requested, the callback runs right here.
  std::stop_callback follow(stop, [&arms] { arms.request_stop(); });
  Channel<Outcome> outcomes;
  // Pushes exactly one outcome per arm, whatever happens. Catching everything matters because an
  // exception that escaped a thread's function would terminate the process.
  const auto arm = [&outcomes](auto body) {
    Outcome outcome;
    try {
      outcome.status = body();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    outcomes.push(std::move(outcome));
  };
  std::optional<CloudTaskStatus> result;
  std::exception_ptr error;
  {
    std::jthread realtimeArm([&, armStop = arms.get_token()] {
      arm([&]() -> std::optional<CloudTaskStatus> {
        try {
          // An empty pull means the feed has ended; the arm then finishes without an answer and
          // polling continues alone.
          while (auto change = feed->pull(armStop)) {
            if (change->kind == backend::PostgresChange::Kind::gap) {
              // Changes may have been missed while the socket was down: read the row once.
              try {
                if (auto status = checkCurrentStatus(jobId, armStop)) return status;
              } catch (const std::exception&) {
                // The polling arm reports read failures.
              }
              continue;
            }
            const auto it = change->record.find("status");
            if (it != change->record.end() && it->is_string() && isFinished(it->get<std::string>())) {
              // Built from the pushed record itself, with no further read of the table.
              return taskStatusFromRecord(change->record);
            }
          }
        } catch (const CancellationError&) {
        }
        return std::nullopt;
      });
    });
    std::jthread pollingArm([&, armStop = arms.get_token()] { arm([&] { return poll(jobId, armStop, true); }); });
    // Stops at the first status or error. An empty outcome does not settle the race, so the second
    // one is awaited; with one push per arm, two pulls never wait for a third.
    for (int ended = 0; ended < 2 && !result && !error; ++ended) {
      Outcome outcome = *outcomes.pull();
      if (outcome.error) {
        error = outcome.error;
      } else if (outcome.status) {
        result = std::move(outcome.status);
      }
    }
    // The arms listen to this source and not to the jthreads' own tokens, so without this request
    // the joins at the end of the block would wait for the losing arm to finish by itself.
    arms.request_stop();
  }  // both arms have ended here
  channel->unsubscribe();
  // Checked before the outcome, so a caller that asked to stop gets CancellationError even when a
  // result arrived at the same moment.
  if (stop.stop_requested()) throw CancellationError();
  if (error) std::rethrow_exception(error);
  if (!result) throw CloudError(CloudError::ServerError{0, "All status providers exhausted"});
  return *result;
}

}  // namespace vantorel::app
