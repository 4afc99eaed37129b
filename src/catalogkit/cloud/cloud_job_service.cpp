/*
 * Runs clips through the processing API as server-side jobs: it samples frames, cuts them into
 * chunks, submits one job per chunk, awaits them all, merges the texts in time order, then has the
 * merged text formatted and, if wanted, placed in a folder. Each clip of a batch has its own
 * thread, a semaphore limits how many work at once, and the chunks of a clip get threads of their
 * own. Stops travel down from caller to batch to chunk group; exceptions travel up once the
 * threads have joined. A missing configuration or sign-in ends the batch, while other errors in a
 * clip's work become its result.
 */
#include "catalogkit/cloud/cloud_job_service.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>
#include <thread>
#include <typeinfo>

#include "catalogkit/cloud/cloud_clip_services.h"
#include "catalogkit/describe/media_error_info.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/counting_semaphore.h"
#include "platform/concurrency/sleep.h"
#include "platform/foundation/base64.h"
#include "platform/media/image_ops.h"
#include "platform/net/http_session.h"

namespace vantorel::catalogkit {
namespace fs = std::filesystem;

// Fire-and-forget work of a batch (deleting finished jobs): it never delays a clip, and the
// batch joins it before returning so that no thread outlives the client it uses.
class BackgroundWork {
 public:
  // The join happens with the mutex held, so queued work must never call add() on the same object:
  // it would wait for the lock while this waits for it. The work gets no stop token, hence the
  // join lasts until each request has ended by itself.
  ~BackgroundWork() {
    std::lock_guard lock(mutex_);
    threads_.clear();  // joins
  }
  void add(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    try {
      threads_.emplace_back([w = std::move(work)] {
        // An exception leaving a thread's function would terminate the process, and nobody waits
        // for the outcome of this work, so it is dropped.
        try {
          w();
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: the job stays on the server, as when the request fails.
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;
};

namespace {

// Runs fn(i, stop) for every i on threads of their own, all at once. The first failure stops
// the others (through their stop token) and is thrown once all have ended.
template <typename F>
void runAll(int count, const std::stop_token& parent, F&& fn) {
  std::stop_source group;
  // If the parent has already been stopped, the callback runs right here, and every fn starts with
  // a stopped token.
  std::stop_callback link(parent, [&group] { group.request_stop(); });
  std::mutex mutex;
  std::exception_ptr first;
  {
    std::vector<std::jthread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        try {
          fn(i, group.get_token());
        } catch (...) {
          std::lock_guard lock(mutex);
          // Only the first failure is kept. The stop it triggers usually makes the other threads
          // fail with cancellation errors, which would otherwise hide the cause.
          if (!first) first = std::current_exception();
          group.request_stop();
        }
      });
    }
  }
  // The inner block has joined all threads by now, so `first` can be read without the lock, and
  // whatever fn captured by reference is no longer in use.
  if (first) std::rethrow_exception(first);
}

// Fractions are cut off, not rounded: 3725.9 gives "01:02:05". Hours take more digits when they
// need them.
std::string hms(double seconds) {
  const auto s = static_cast<long long>(seconds);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
  return buffer;
}

// Rounds to the nearest second, unlike hms: 89.7 gives "90".
std::string wholeSeconds(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", seconds);
  return buffer;
}

// The span of one chunk when the duration is split evenly, cut to whole seconds. Index 1 of 4 over
// 90 s gives 22.5 to 45, so 22 and 45. A chunk's end and the next one's start come from the same
// expression, so neighbours meet without a gap. `count` must not be 0.
std::pair<double, double> chunkSpan(int index, int count, double duration) {
  const double start = static_cast<double>(index) / count * duration;
  const double end = static_cast<double>(index + 1) / count * duration;
  return {std::trunc(start), std::trunc(end)};
}

// Empty text counts as blank too, since the search finds nothing in it.
bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// These two errors would meet every other clip as well, so trying on is pointless; processVideo
// rethrows them instead of making a result of them.
bool endsBatch(const CloudError& e) {
  return std::holds_alternative<CloudError::NotConfigured>(e.value()) ||
         std::holds_alternative<CloudError::NotAuthenticated>(e.value());
}

std::string unqualifiedTypeName(const std::exception& e) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails. The demangled buffer comes from malloc,
  // hence the free below, which accepts null.
  std::string name = status == 0 && demangled ? demangled : typeid(e).name();
  std::free(demangled);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// The default status provider is built from the member apiClient_, as the parameter has been moved
// from by then; this needs apiClient_ declared before jobStatusProvider_. The clip limit is raised
// to at least 1, because with no permits no clip could ever start.
CloudJobService::CloudJobService(std::shared_ptr<APIClient> apiClient,
                                 std::shared_ptr<JobStatusProviding> jobStatusProvider,
                                 std::shared_ptr<const FrameSampling> frameSampler, CatalogConfiguration configuration,
                                 std::shared_ptr<const Logging> logger, int maxConcurrentVideos,
                                 Environment environment)
    : apiClient_(std::move(apiClient)),
      jobStatusProvider_(jobStatusProvider ? std::move(jobStatusProvider)
                                           : std::make_shared<PollingJobStatusProvider>(apiClient_, 2.0)),
      frameSampler_(std::move(frameSampler)),
      configuration_(std::move(configuration)),
      logger_(std::move(logger)),
      maxConcurrentVideos_(std::max(1, maxConcurrentVideos)),
      environment_(std::move(environment)) {}

// Returns only after the full wait; a stop comes out as CancellationError, so callers need no
// check of their own. A sleep function in the environment takes over completely and has to keep
// the same rule.
void CloudJobService::sleep(double seconds, const std::stop_token& stop) const {
  if (environment_.sleep) {
    environment_.sleep(seconds, stop);
    return;
  }
  if (!sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds)),
                stop)) {
    throw CancellationError();
  }
}

// Scales back-off waits by 0.75 to 1.25, so that clips limited at the same moment do not all come
// back together. The engine is per thread, which lets clips draw numbers without a lock.
double CloudJobService::randomFactor() const {
  if (environment_.randomFactor) return environment_.randomFactor();
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.75, 1.25)(engine);
}

// Keeps the count between 4 and 30. At a videoFPS of 0.5, a 21 s clip gives ceil(10.5) = 11
// frames, a 5 s clip 4 and a 10 minute clip 30. An unknown, zero, negative or NaN duration gives
// 4.
int CloudJobService::frameCount(std::optional<double> duration) const {
  if (!duration || !(*duration > 0)) return 4;
  const double n = std::ceil(configuration_.cloud.videoFPS * *duration);
  if (!(n >= 4)) return 4;  // also NaN
  // Both bounds are tested on the double, because converting a huge or infinite value to int would
  // be undefined.
  if (n >= 30) return 30;
  return static_cast<int>(n);
}

// Picks the folder for a clip's seed frames: by id when there is one, else by file stem. A folder
// still named by stem is moved to the id name on first use, so existing frames stay with their
// clip. The id folder may not exist on return; extractFrames creates it.
fs::path CloudJobService::seedFolder(const fs::path& seedFrameDirectory, const fs::path& clip,
                                     const std::optional<Uuid>& clipId) {
  const fs::path stem = clip.stem();
  if (!clipId) return seedFrameDirectory / stem;
  const fs::path folder = seedFrameDirectory / clipId->toLowerString();
  std::error_code ec;
  // symlink_status looks at the entry itself, so even a dangling link under the id name counts as
  // taken and nothing is moved over it.
  if (fs::exists(fs::symlink_status(folder, ec))) return folder;
  // A stem that reads as an id could be another clip's folder; "." and ".." are no folder of a clip.
  const std::string old = stem.string();
  if (old.empty() || old == "." || old == ".." || Uuid::fromString(old)) return folder;
  // Only a real folder moves; a failed move (another clip of this stem took it first) starts afresh.
  if (fs::is_directory(fs::symlink_status(seedFrameDirectory / stem, ec))) {
    fs::rename(seedFrameDirectory / stem, folder, ec);
  }
  return folder;
}

// Samples into a temporary folder that vanishes on return, so everything to be kept must leave it
// first: up to three seed frames as file copies, all readable frames as JPEG bytes in memory.
// Frame order is preserved, which the chunk time spans rely on.
CloudJobService::ExtractedFrames CloudJobService::extractFrames(
    const fs::path& clip, const VideoAsset::MediaMetadata& metadata,
    const std::optional<fs::path>& seedFrameDirectory, const std::optional<Uuid>& clipId,
    std::stop_token stop) const {
  const std::string name = clip.filename().string();
  const CloudWorkFolder work(environment_.workRoot);
  const std::vector<fs::path> files =
      frameSampler_->sampleFrames(clip, name, frameCount(metadata.duration), work.path(), kFrameDimension, stop);

  ExtractedFrames out;
  if (seedFrameDirectory) {
    const fs::path folder = seedFolder(*seedFrameDirectory, clip, clipId);
    std::error_code ignored;
    // A failure here needs no handling, since the copies below then fail too and the seed list
    // stays empty.
    fs::create_directories(folder, ignored);
    for (std::size_t i = 0; i < std::min<std::size_t>(3, files.size()); ++i) {
      const fs::path destination = folder / (std::to_string(i) + ".jpg");
      std::error_code ec;
      // A retried clip copies onto its earlier seed frames: replace them rather than lose them.
      fs::copy_file(files[i], destination, fs::copy_options::overwrite_existing, ec);
      // Only copies that succeeded are listed, so the list may be shorter than three or skip a
      // number, such as 0.jpg and 2.jpg.
      if (!ec) out.seedFrameURLs.push_back(destination);
    }
  }
  for (const fs::path& file : files) {
    std::optional<std::string> bytes = readFrameFile(file);
    if (!bytes) continue;
    try {
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
      const auto image = media::decodeJpeg(std::span<const std::uint8_t>(data, bytes->size()));
      // Re-encoding at quality 0.6 reduces the upload. A frame that cannot be decoded or encoded
      // is sent with its original bytes instead of being lost.
      const auto jpeg = media::encodeJpeg(image, 0.6);
      out.frames.emplace_back(jpeg.begin(), jpeg.end());
    } catch (const std::exception&) {
      out.frames.push_back(std::move(*bytes));
    }
  }
  return out;
}

// Gives the model the chunk's place in the clip: index 1 of 4 over 90 s reads "00:00:22–00:00:45
// of a 90s video". Without a usable duration the hint is empty.
std::string CloudJobService::chunkTimeHint(int index, int count, std::optional<double> duration) {
  if (!duration || !(*duration > 0) || count < 1) return {};
  const auto [start, end] = chunkSpan(index, count, *duration);
  return " These frames cover " + hms(start) + "\u2013" + hms(end) + " of a " + wholeSeconds(*duration) +
         "s video. Include approximate timestamps when describing scene transitions.";
}

// Joins the chunk texts in index order under numbered headers with their time spans. Two texts
// over 90 s get "=== Segment 1 of 2 [00:00:00–00:00:45] ===" and its successor. A single text is
// returned bare. formatAndPlan searches for the "=== Segment" marker, so the two must change
// together.
std::string CloudJobService::mergeChunkDescriptions(std::vector<std::pair<int, std::string>> descriptions,
                                                    std::optional<double> duration) {
  std::sort(descriptions.begin(), descriptions.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (descriptions.size() == 1) return descriptions.front().second;
  const double d = duration.value_or(0);
  const int m = static_cast<int>(descriptions.size());
  std::string merged;
  for (int i = 0; i < m; ++i) {
    std::string header = "=== Segment " + std::to_string(i + 1) + " of " + std::to_string(m);
    if (d > 0) {
      const auto [start, end] = chunkSpan(i, m, d);
      header += " [" + hms(start) + "\u2013" + hms(end) + "]";
    }
    header += " ===";
    if (i > 0) merged += "\n\n";
    merged += header + "\n" + descriptions[static_cast<std::size_t>(i)].second;
  }
  return merged;
}

std::vector<std::pair<int, std::string>> CloudJobService::submitChunkJobs(
    const std::vector<std::vector<CloudImageContent>>& chunks, std::optional<double> duration,
    const std::string& name, const CloudVideoMetadata& metadata, std::stop_token stop) const {
  const int m = static_cast<int>(chunks.size());
  // Sized in advance so that each thread writes only its own slot, which needs no lock and keeps
  // the chunk order.
  std::vector<std::pair<int, std::string>> submitted(chunks.size());
  runAll(m, stop, [&](int i, std::stop_token token) {
    CloudVideoTaskInput input;
    input.videoName = name + "_chunk" + std::to_string(i + 1);
    input.frames = chunks[static_cast<std::size_t>(i)];
    input.metadata = metadata;
    // A chunk sees only part of the clip, so formatting and folder planning are left out here and
    // done once on the merged text.
    input.skipFormatter = true;
    input.includeFolderPlan = false;
    input.timeHint = chunkTimeHint(i, m, duration);
    const auto response =
        apiClient_->post<CloudJobSubmitResponse>("api/v1/jobs", CloudJobSubmitRequest{{input}}, std::nullopt, token);
    logger_->info([&] {
      return "[" + name + "] chunk " + std::to_string(i + 1) + "/" + std::to_string(m) + " \u2192 job " +
             response.jobId;
    });
    submitted[static_cast<std::size_t>(i)] = {i, response.jobId};
  });
  return submitted;
}

std::vector<std::pair<int, std::string>> CloudJobService::awaitChunkJobs(
    const std::vector<std::pair<int, std::string>>& submitted, const std::string& name, int chunkCount,
    std::stop_token stop) const {
  // Destroyed after the result is built, so this overload returns only when the finished jobs'
  // deletions have ended.
  BackgroundWork background;
  return awaitChunkJobs(submitted, name, chunkCount, stop, background);
}

std::vector<std::pair<int, std::string>> CloudJobService::awaitChunkJobs(
    const std::vector<std::pair<int, std::string>>& submitted, const std::string& name, int chunkCount,
    std::stop_token stop, BackgroundWork& background) const {
  std::vector<std::pair<int, std::string>> texts(submitted.size());
  runAll(static_cast<int>(submitted.size()), stop, [&](int k, std::stop_token token) {
    const int i = submitted[static_cast<std::size_t>(k)].first;
    const std::string& jobId = submitted[static_cast<std::size_t>(k)].second;
    const CloudTaskStatus status = jobStatusProvider_->waitForCompletion(jobId, token);
    if (status.status != "completed") {
      // The server's own error text goes into the exception, and isRateLimited() reads that text:
      // a job that failed over a rate limit makes processVideo retry the clip. Without a text,
      // index 1 gives "Chunk 2 failed".
      throw CloudError(CloudError::ServerError{0, status.error.value_or("Chunk " + std::to_string(i + 1) + " failed")});
    }
    logger_->info([&] {
      return "[" + name + "] chunk " + std::to_string(i + 1) + "/" + std::to_string(chunkCount) + " done";
    });
    // The closure owns copies of the client pointer and the id, because it may still run after
    // `submitted` is gone. It passes no stop token, so stopping the batch does not cut the
    // deletion short.
    background.add([client = apiClient_, id = jobId] { client->cancelJob(id); });
    texts[static_cast<std::size_t>(k)] = {i, status.rawDescription.value_or(status.summary.value_or(""))};
  });
  std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return texts;
}

// Formats the merged text and optionally asks for a folder, sharing one attempt counter between
// both requests. Waits start at 5 s and double up to 60 s, each scaled by randomFactor(). If the
// folder request is rate limited, the next round formats again too.
std::pair<VideoAsset::AIInsights, std::optional<FolderPlan>> CloudJobService::formatAndPlan(
    const std::string& name, const std::string& merged, const CloudVideoMetadata& metadata, bool includeFolderPlan,
    std::stop_token stop) const {
  int attempt = 1;
  double delay = 5.0;
  const auto waitAndCount = [&](const char* what) {
    const double wait = delay * randomFactor();
    logger_->info([&] {
      return "[" + name + "] " + what + " (attempt " + std::to_string(attempt) + "/4); retrying in " +
             wholeSeconds(wait) + "s\u2026";
    });
    sleep(wait, stop);
    ++attempt;
    delay = std::min(2 * delay, 60.0);
  };
  for (;;) {
    throwIfCancelled(stop);
    try {
      const auto answer = apiClient_->post<CloudDescribeResponse>(
          "api/v1/format", CloudFormatRequest{merged, metadata, std::nullopt}, std::nullopt, stop);
      // Segment headers in the summary mean the formatter echoed its input; that or a blank
      // summary is retried. On the last attempt the answer is accepted as it is, so a clip never
      // fails for this reason alone.
      if (answer.summary.find("=== Segment") != std::string::npos || isBlank(answer.summary)) {
        if (attempt < kMaxFormatAttempts) {
          waitAndCount("Formatter returned unstructured output");
          continue;
        }
        logger_->warning([&] {
          return "[" + name + "] Formatter still returning unstructured output after 4 attempts; saving with raw summary.";
        });
      }
      logger_->info([&] { return "[" + name + "] formatted (attempt " + std::to_string(attempt) + ")"; });

      VideoAsset::AIInsights insights;
      // The merged text is kept as the raw description, whatever the formatter made of it.
      insights.rawDescription = merged;
      insights.summary = answer.summary;
      insights.tags = answer.tags;
      for (const CloudSceneSegment& s : answer.scenes) {
        insights.scenes.push_back({s.start, s.end, s.title, s.description, std::nullopt, std::nullopt});
      }
      std::optional<FolderPlan> plan;
      if (includeFolderPlan) {
        CloudFolderPlanRequest request;
        request.summary = answer.summary;
        request.metadata = metadata;
        request.videoName = name;
        const auto placed =
            apiClient_->post<CloudFolderPlanResponse>("api/v1/folder-plan", request, std::nullopt, stop);
        plan = cloudFolderPlan(placed.folderPath, placed.explanation);
        logger_->info([&] { return "[" + name + "] folder plan: " + placed.folderPath.value_or("none"); });
      }
      return {std::move(insights), std::move(plan)};
    } catch (const CloudError& e) {
      // Only rate limits are retried here. When attempts run out, the error reaches processVideo
      // still marked as rate limited, which may start the whole clip over, extraction included.
      if (endsBatch(e) || !e.isRateLimited() || attempt >= kMaxFormatAttempts) throw;
      waitAndCount("Format rate limited");
    }
  }
}

CloudJobProcessing::VideoResult CloudJobService::processVideo(const fs::path& clip,
                                                              const VideoAsset::MediaMetadata& metadata,
                                                              bool includeFolderPlan,
                                                              const std::optional<fs::path>& seedFrameDirectory,
                                                              const std::optional<Uuid>& clipId,
                                                              const SeedFrames& onSeedFrames,
                                                              std::stop_token stop) const {
  BackgroundWork background;
  return processVideo(clip, metadata, includeFolderPlan, seedFrameDirectory, clipId, onSeedFrames, stop, background);
}

// Runs one clip to a result, repeating everything from frame extraction on when rate limited. An
// exception leaves it only for an error that ends the batch or a stop during the back-off wait; a
// stop during the work itself becomes a failed result.
CloudJobProcessing::VideoResult CloudJobService::processVideo(const fs::path& clip,
                                                              const VideoAsset::MediaMetadata& metadata,
                                                              bool includeFolderPlan,
                                                              const std::optional<fs::path>& seedFrameDirectory,
                                                              const std::optional<Uuid>& clipId,
                                                              const SeedFrames& onSeedFrames, std::stop_token stop,
                                                              BackgroundWork& background) const {
  const std::string name = clip.filename().string();
  int attempt = 1;
  double delay = 10.0;
  std::vector<fs::path> fallbackSeeds;
  for (;;) {
    std::vector<fs::path> seeds;
    bool extracted = false;
    std::exception_ptr failure;
    try {
      // These two checks feed the log line only; an unreadable clip is still tried, and the
      // sampler's error decides.
      const bool exists = ::access(clip.c_str(), F_OK) == 0;
      const bool readable = ::access(clip.c_str(), R_OK) == 0;
      logger_->info([&] {
        return "[" + name + "] pre-extract check: exists=" + (exists ? "true" : "false") +
               " readable=" + (readable ? "true" : "false");
      });
      ExtractedFrames frames = extractFrames(clip, metadata, seedFrameDirectory, clipId, stop);
      seeds = frames.seedFrameURLs;
      extracted = true;
      if (frames.frames.empty()) throw CloudError(CloudError::ServerError{0, "No frames extracted"});
      // Called before the upload so that previews can show early, and again on each retry that
      // extracts seeds. It runs on the clip's thread, so in a batch calls may overlap.
      if (!seeds.empty() && onSeedFrames) onSeedFrames(name, seeds);

      std::vector<CloudImageContent> images;
      images.reserve(frames.frames.size());
      for (const std::string& jpeg : frames.frames) images.push_back({base64Encode(jpeg), "image/jpeg"});
      logger_->info([&] { return "[" + name + "] encoded " + std::to_string(images.size()) + " frames as base64"; });
      const CloudVideoMetadata record = cloudVideoMetadata(metadata);
      std::vector<std::vector<CloudImageContent>> chunks;
      // Cuts the frames into consecutive groups, the last taking the remainder: with 30 frames and
      // a chunk size of 8, the groups hold 8, 8, 8 and 6.
      for (std::size_t i = 0; i < images.size(); i += kFramesPerChunk) {
        chunks.emplace_back(images.begin() + static_cast<std::ptrdiff_t>(i),
                            images.begin() + static_cast<std::ptrdiff_t>(std::min(images.size(), i + kFramesPerChunk)));
      }
      logger_->info([&] {
        return "[" + name + "] " + std::to_string(images.size()) + " frames \u2192 " + std::to_string(chunks.size()) +
               " chunk(s)";
      });
      const auto submitted = submitChunkJobs(chunks, metadata.duration, name, record, stop);
      const auto texts = awaitChunkJobs(submitted, name, static_cast<int>(chunks.size()), stop, background);
      const std::string merged = mergeChunkDescriptions(texts, metadata.duration);
      auto [insights, plan] = formatAndPlan(name, merged, record, includeFolderPlan, stop);
      return VideoResult{name, std::move(insights), std::move(plan), std::nullopt, seeds};
    } catch (...) {
      failure = std::current_exception();
    }

    bool rateLimited = false;
    std::string description;
    std::string reason;
    bool fileAccess = false;
    try {
      std::rethrow_exception(failure);
    } catch (const CloudError& e) {
      // Leaves the function, not just this block, and so reaches the batch as its fatal error.
      if (endsBatch(e)) throw;
      rateLimited = e.isRateLimited();
      description = e.what();
      reason = "CloudError: " + description;
    } catch (const CancellationError& e) {
      description = e.what();
      reason = "task cancelled (CancellationError)";
    } catch (const net::NetError& e) {
      description = e.what();
      reason = "URLError(" + std::to_string(e.curlCode()) + "): " + description;
    } catch (const std::exception& e) {
      description = e.what();
      reason = unqualifiedTypeName(e) + ": " + description;
      const ErrorInfo info = errorInfo(e);
      fileAccess = info.domain == "NSCocoaErrorDomain" && info.code == 257;
    } catch (...) {
      description = "Unknown error";
      reason = description;
    }
    const std::string lower = lowered(description);
    // Matched on the text of any failure, in any case. The flag only chooses between a warning and
    // an error in the log; result and retries do not depend on it.
    fileAccess = fileAccess || lower.find("unable to load video") != std::string::npos ||
                 lower.find("permission") != std::string::npos;

    if (rateLimited && attempt < kMaxAttempts) {
      // The base wait runs 10, 20, 40, 80 and then stays at 90 s; with the default factor the
      // first wait lasts 7.5 to 12.5 s.
      const double wait = delay * randomFactor();
      logger_->info([&] {
        return "[" + name + "] Rate limited (attempt " + std::to_string(attempt) + "/5); retrying in " +
               wholeSeconds(wait) + "s\u2026";
      });
      sleep(wait, stop);  // a stop here ends the batch
      // Remembers the seed frames on disk, so that a later attempt failing before extraction can
      // still report them.
      if (extracted) fallbackSeeds = seeds;
      ++attempt;
      delay = std::min(2 * delay, 90.0);
      continue;
    }
    const auto line = [&] {
      return "[Cloud] Processing failed for " + name + " (attempt " + std::to_string(attempt) + "/5): " + reason;
    };
    if (fileAccess) {
      logger_->warning(line);
    } else {
      logger_->error(line);
    }
    // The caller gets the plain error text, while the log line above also names the kind of error.
    return VideoResult{name, std::nullopt, std::nullopt, description, extracted ? seeds : fallbackSeeds};
  }
}

// Processes all clips and returns their results in input order, whatever order they finish in. One
// fatal error stops the others, and it is thrown after all threads have ended, in place of any
// results.
std::vector<CloudJobProcessing::VideoResult> CloudJobService::processVideos(
    const std::vector<Video>& videos, bool includeFolderPlan, const std::optional<fs::path>& seedFrameDirectory,
    const SeedFrames& onSeedFrames, const VideoFinished& onVideoFinished, std::stop_token stop) {
  if (videos.empty()) return {};
  const auto total = static_cast<std::int64_t>(videos.size());
  CountingSemaphore permits(maxConcurrentVideos_);
  std::atomic<std::int64_t> completed{0};
  std::vector<std::optional<VideoResult>> results(videos.size());
  BackgroundWork background;  // outlives the clips; joined last
  // Stopped by the caller's token or by the first fatal clip; all clips watch this one source.
  std::stop_source batch;
  std::stop_callback link(stop, [&batch] { batch.request_stop(); });
  std::mutex mutex;
  std::exception_ptr fatal;
  {
    std::vector<std::jthread> clips;
    clips.reserve(videos.size());
    for (std::size_t k = 0; k < videos.size(); ++k) {
      clips.emplace_back([&, k] {
        try {
          const Video& video = videos[k];
          std::optional<VideoResult> result;
          {
            // The permit comes before any work, so that waiting clips hold nothing.
            const CountingSemaphore::Permit permit(permits, batch.get_token());
            // A permit handed over after the stop still counts as a stopped wait.
            throwIfCancelled(batch.get_token());
            result = processVideo(video.url, video.metadata, includeFolderPlan, seedFrameDirectory, video.clipId,
                                  onSeedFrames, batch.get_token(), background);
          }
          const std::int64_t count = ++completed;
          // The permit is already released, so a slow callback does not hold up the next clip.
          // Calls come from several threads, may overlap and may arrive out of count order. An
          // exception from the callback ends the batch.
          if (onVideoFinished) onVideoFinished(count, total, k, video.url.filename().string(), *result);
          results[k] = std::move(result);
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!fatal) fatal = std::current_exception();
          batch.request_stop();
        }
      });
    }
  }
  if (fatal) std::rethrow_exception(fatal);
  std::vector<VideoResult> out;
  out.reserve(results.size());
  std::size_t succeeded = 0;
  for (auto& r : results) {
    // Each slot is filled here: a thread either stores its result or records a fatal error, and
    // that was thrown above.
    if (r->insights) ++succeeded;
    out.push_back(std::move(*r));
  }
  logger_->info([&] {
    return "Cloud batch finished: " + std::to_string(succeeded) + "/" + std::to_string(total) + " succeeded";
  });
  return out;
}

}  // namespace vantorel::catalogkit
