#include "catalogkit/pipeline/progress_indicator.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/foundation/number_text.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace {

constexpr std::int64_t kBarWidth = 30;

void writeToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console that is gone is not the run's failure
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

ProgressIndicator::ProgressIndicator(std::int64_t total, Clock clock, Sink sink)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      sink_(sink ? std::move(sink) : Sink(writeToStandardError)),
      total_(std::max<std::int64_t>(total, 1)),
      startDate_(clock_()) {}

std::string ProgressIndicator::timeLeftText(std::optional<double> seconds) {
  if (!seconds) return "--";
  const double rounded = std::max(std::round(*seconds), 0.0);
  const auto s = rounded < 9.2e18 ? static_cast<std::int64_t>(rounded) : std::int64_t{0};
  const std::int64_t days = s / 86400, hours = s % 86400 / 3600, minutes = s % 3600 / 60, secs = s % 60;
  if (s >= 86400) {
    return text::formatPrintf("%lldd %02lldh %02lldm %02llds", static_cast<long long>(days), static_cast<long long>(hours),
                        static_cast<long long>(minutes), static_cast<long long>(secs));
  }
  if (s < 3600) return text::formatPrintf("%02lldm %02llds", static_cast<long long>(minutes), static_cast<long long>(secs));
  return text::formatPrintf("%02lldh %02lldm %02llds", static_cast<long long>(s / 3600), static_cast<long long>(minutes),
                      static_cast<long long>(secs));
}

void ProgressIndicator::drawLocked() {
  const double fraction = std::min(static_cast<double>(completed_) / static_cast<double>(total_), 1.0);
  const auto filled = static_cast<std::int64_t>(fraction * kBarWidth);
  std::string bar(static_cast<std::size_t>(filled), '=');
  bar.append(static_cast<std::size_t>(std::max<std::int64_t>(kBarWidth - filled, 0)), ' ');
  const auto percent = static_cast<int>(fraction * 100);
  const std::int64_t remaining = std::max<std::int64_t>(total_ - completed_, 0);
  std::optional<double> left;
  if (completed_ > 0) {
    const double elapsed = std::chrono::duration<double>(clock_() - startDate_).count();
    left = elapsed / static_cast<double>(completed_) * static_cast<double>(remaining);
  }
  const std::string chunks = chunkLimit_ >= 1 ? text::formatPrintf("chunks %lld/%lld", static_cast<long long>(activeChunks_),
                                                             static_cast<long long>(chunkLimit_))
                                              : std::string("chunks 0/0");
  const std::string speed = latestTPS_ ? text::formatPrintf("tps %.2f", *latestTPS_) : std::string("tps --");
  std::string line = "Progress [" + bar + "] " + text::formatPrintf("%3d%%", percent) + " (" +
                     text::formatPrintf("%lld/%lld, %lld left, ETA ", static_cast<long long>(completed_),
                                  static_cast<long long>(total_), static_cast<long long>(remaining)) +
                     timeLeftText(left) + ") " + chunks + " " + speed + " " + lastStatus_;
  const std::size_t count = text::graphemeCount(line);
  if (count < previousRenderedCount_) line.append(previousRenderedCount_ - count, ' ');
  previousRenderedCount_ = count;
  sink_("\r\x1b[2K" + line);
}

void ProgressIndicator::render(const std::string& status, bool update) {
  std::lock_guard lock(mutex_);
  if (update) lastStatus_ = status;
  drawLocked();
}

void ProgressIndicator::advance(const std::string& name, bool succeeded) {
  std::lock_guard lock(mutex_);
  ++completed_;
  lastStatus_ = std::string(succeeded ? "Done" : "Failed") + ": " + name;
  drawLocked();
}

void ProgressIndicator::finish() {
  std::lock_guard lock(mutex_);
  drawLocked();
  sink_("\n");
}

void ProgressIndicator::reportChunkActivity(std::int64_t active, std::int64_t limit) {
  std::lock_guard lock(mutex_);
  activeChunks_ = active;
  chunkLimit_ = std::max(chunkLimit_, limit);
  drawLocked();
}

void ProgressIndicator::reportTokensPerSecond(double rate) {
  std::lock_guard lock(mutex_);
  latestTPS_ = rate;
  drawLocked();
}

}  // namespace vantorel::catalogkit
