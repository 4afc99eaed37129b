#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "catalogkit/describe/chunk_progress_reporting.h"

namespace vantorel::catalogkit {

// A run's one-line text progress bar on standard error, redrawn in place: the share of clips
// done, counts, the time left, chunk activity, generation speed and the status. Thread-safe.
class ProgressIndicator final : public ChunkProgressReporting {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Receives the bytes of each redraw; the default writes them to standard error with write(2).
  using Sink = std::function<void(std::string_view)>;

  explicit ProgressIndicator(std::int64_t total, Clock clock = {}, Sink sink = {});

  // With `update` the text becomes the status shown; without it the last status is redrawn.
  void render(const std::string& status, bool update);
  // One clip has finished: "Done: name" or "Failed: name".
  void advance(const std::string& name, bool succeeded);
  // Redraws the last status and ends the line.
  void finish();

  void reportChunkActivity(std::int64_t active, std::int64_t limit) override;
  void reportTokensPerSecond(double rate) override;

  // The time left as the line shows it: "--" before the first clip, else "%02dm %02ds",
  // "%02dh %02dm %02ds" or "%dd %02dh %02dm %02ds".
  static std::string timeLeftText(std::optional<double> seconds);

 private:
  void drawLocked();

  const Clock clock_;
  const Sink sink_;
  std::mutex mutex_;
  // --- guarded by mutex_ (the sink is called under it, so lines never interleave)
  std::int64_t total_;
  std::int64_t completed_ = 0;
  std::chrono::steady_clock::time_point startDate_;
  std::int64_t activeChunks_ = 0;
  std::int64_t chunkLimit_ = 0;
  std::optional<double> latestTPS_;
  std::string lastStatus_ = "Waiting…";
  std::size_t previousRenderedCount_ = 0;
};

}  // namespace vantorel::catalogkit
