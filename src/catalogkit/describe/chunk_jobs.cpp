#include <algorithm>
#include <system_error>

#include "catalogkit/describe/chunk_error.h"
#include "catalogkit/describe/memory_budget.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "catalogkit/describe/prepared_vision_input.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/concurrency/task_group.h"

namespace vantorel::catalogkit {

namespace {

std::optional<SystemMemorySnapshot> sample(const DescriptionServiceEnvironment& environment) {
  return environment.memorySampler ? environment.memorySampler() : SystemMemoryMeter::snapshot();
}

}  // namespace

int MLXDescriptionService::parallelismFor(int wanted, const char* what) const {
  if (wanted < 2) return 1;
  const std::optional<SystemMemorySnapshot> snapshot = sample(environment_);
  if (!snapshot) return 1;
  const std::uint64_t required = configuration_.minSystemFreeMemoryForParallelProcessing;
  if (snapshot->systemFreeBytes >= required) return wanted;
  logger_->info([&] {
    return std::string("[Chunk] Parallel chunk ") + what + " disabled (free memory " +
           byteCountDescription(snapshot->systemFreeBytes) + " < required " + byteCountDescription(required) + ")";
  });
  return 1;
}

int MLXDescriptionService::chunkProcessingConcurrency() const {
  return parallelismFor(configuration_.maxConcurrentChunkProcessors, "processing");
}

int MLXDescriptionService::chunkExportConcurrency() const {
  if (configuration_.chunkExportStrategy == ChunkExportStrategy::framesOnly) return 1;
  return parallelismFor(configuration_.maxConcurrentChunkExports, "export");
}

std::shared_ptr<Channel<ChunkJob>> MLXDescriptionService::frameOnlyChunkJobs(
    const std::filesystem::path& clip, const std::vector<media::MediaTimeRange>& ranges,
    const VideoAsset::MediaMetadata& metadata) const {
  auto jobs = std::make_shared<Channel<ChunkJob>>();
  if (clip.empty()) {
    jobs->close(std::make_exception_ptr(ChunkError(ChunkError::Code::missingVideoTrack)));
    return jobs;
  }
  const auto total = static_cast<std::int64_t>(ranges.size());
  for (std::int64_t i = 0; i < total; ++i) {
    ChunkJob job;
    job.index = i;
    job.url = clip;
    job.metadata = metadata;
    job.metadata.duration = ranges[static_cast<std::size_t>(i)].duration.seconds();
    job.context = ChunkContext{i, total, ranges[static_cast<std::size_t>(i)]};
    (void)jobs->push(std::move(job));
  }
  jobs->close();
  return jobs;
}

ChunkJobStream::ChunkJobStream(std::shared_ptr<Channel<ChunkJob>> jobs, Release release, std::jthread producer)
    : jobs_(std::move(jobs)), release_(std::move(release)), producer_(std::move(producer)) {}

ChunkJobStream::~ChunkJobStream() {
  if (producer_.joinable()) {
    producer_.request_stop();
    producer_.join();
  }
  if (!jobs_) return;  // moved from
  // Jobs made but never taken: nothing else will release their files.
  for (;;) {
    try {
      std::optional<ChunkJob> job = jobs_->tryPull();
      if (!job) break;
      if (release_) release_(*job);
    } catch (...) {
      break;  // the stream's own error, after the last job
    }
  }
}

ChunkJobStream MLXDescriptionService::exportingChunkJobs(const std::filesystem::path& clip,
                                                         const std::vector<media::MediaTimeRange>& ranges,
                                                         const VideoAsset::MediaMetadata& metadata, int limit,
                                                         std::stop_token stop) const {
  auto jobs = std::make_shared<Channel<ChunkJob>>();
  const ChunkJobStream::Release release = [this](const ChunkJob& job) { releaseChunkJob(job); };
  std::jthread producer([this, jobs, clip, ranges, metadata, most = std::max(limit, 1),
                         stop](std::stop_token own) {
    // Stopped by the stream's end or by the caller.
    std::stop_source either;
    std::stop_callback byStream(own, [&] { either.request_stop(); });
    std::stop_callback byCaller(stop, [&] { either.request_stop(); });
    const auto total = static_cast<std::int64_t>(ranges.size());
    TaskGroup<ChunkJob> group(either.get_token());
    std::int64_t next = 0;
    const auto startNext = [&] {
      const std::int64_t i = next++;
      group.spawn([this, &clip, &ranges, &metadata, i, total](std::stop_token s) {
        const media::MediaTimeRange& r = ranges[static_cast<std::size_t>(i)];
        const ChunkContext context{i, total, r};
        const ChunkExportResult exported = exportChunk(clip, r, context, s);
        ChunkJob job;
        job.index = i;
        job.url = exported.url;
        job.metadata = metadata;
        job.metadata.duration = r.duration.seconds();
        job.context = context;
        // The file holds only the chunk: it is sampled from 0 over its own length.
        job.context.mediaHoldsOnlyChunk = true;
        job.isSolid = exported.isSolid;
        job.cleanupAfterUse = !exported.isSolid;
        return job;
      });
    };
    try {
      while (next < total && next < most) startNext();
      while (std::optional<ChunkJob> job = group.next()) {
        if (!jobs->push(std::move(*job))) break;
        if (next < total) startNext();
      }
      jobs->close();
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      group.cancel();
      // Exports that still finished have files nothing refers to.
      for (;;) {
        try {
          std::optional<ChunkJob> late = group.next();
          if (!late) break;
          releaseChunkJob(*late);
        } catch (...) {
          // Cancelled or failed as well: its file is already gone.
        }
      }
      jobs->close(error);
    }
  });
  return ChunkJobStream(std::move(jobs), release, std::move(producer));
}

void MLXDescriptionService::releaseChunkJob(const ChunkJob& job) const {
  if (job.isSolid) {
    logger_->info([&] { return job.context.label() + "[Solid] Preserving exported solid chunk at " + job.url.string(); });
    return;
  }
  if (!job.cleanupAfterUse) return;
  std::error_code ec;
  std::filesystem::remove(job.url, ec);
  if (ec) {
    logger_->warning([&] { return "[Cleanup] Failed to remove chunk at " + job.url.string() + ": " + ec.message(); });
  }
}

std::pair<std::int64_t, VisionPassOutput> MLXDescriptionService::processChunkJob(const ChunkJob& job, std::stop_token stop) {
  // Released on every way out, the error's included.
  struct Release {
    const MLXDescriptionService& service;
    const ChunkJob& job;
    ~Release() { service.releaseChunkJob(job); }
  } release{*this, job};
  std::optional<PreparedVisionInput> input;
  try {
    input = prepareVisionInput(job.url, job.metadata, MemoryMode::normal, job.context, std::nullopt, std::nullopt, stop);
  } catch (const MediaPrepSkip&) {
    // Nothing to describe in this chunk: the empty output below.
  }
  if (!input) {
    VisionPassOutput empty;
    empty.context = job.context;
    empty.metadata = job.metadata;
    empty.sourceURL = job.url;
    return {job.index, std::move(empty)};
  }
  return {job.index, runVisionPass(*input, stop)};
}

std::vector<VisionPassOutput> MLXDescriptionService::runChunkJobs(Channel<ChunkJob>& jobs, int limit, std::stop_token stop) {
  const int most = std::max(limit, 1);
  std::int64_t active = 0;  // touched only by this loop, never by the children
  const auto report = [&] {
    if (const std::shared_ptr<ChunkProgressReporting> reporter = chunkProgressReporter()) {
      reporter->reportChunkActivity(active, most);
    }
  };
  TaskGroup<std::pair<std::int64_t, VisionPassOutput>> group(stop);
  const auto startNext = [&]() -> bool {
    std::optional<ChunkJob> job = jobs.pull(group.stopToken());
    if (!job) return false;
    ++active;
    report();
    group.spawn([this, job = std::move(*job)](std::stop_token s) { return processChunkJob(job, s); });
    return true;
  };

  int started = 0;
  while (started < most && startNext()) ++started;
  std::vector<std::pair<std::int64_t, VisionPassOutput>> results;
  while (auto finished = group.next()) {
    results.push_back(std::move(*finished));
    active = std::max<std::int64_t>(active - 1, 0);
    report();
    (void)startNext();
  }
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<VisionPassOutput> outputs;
  outputs.reserve(results.size());
  for (auto& [index, output] : results) outputs.push_back(std::move(output));
  return outputs;
}

}  // namespace vantorel::catalogkit
