/*
 * Wraps the ffmpeg-backed opener in three layers, opener, asset and generator, that hand one
 * shared GrabLog down to the grabs. A grab waits at the gate, sleeps the delay, logs its time and
 * settings, and only then goes on to the real generator. The gate and the delay are read without
 * the lock, so a test sets them before it starts a job.
 */
#pragma once

// The library clips' opener, recording what the scene-picture job asks of it: how often a movie
// is opened, each grab's time and the generator's settings; a grab may be slowed or held.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/image_generator.h"
#include "platform/media/media_asset.h"

namespace vantorel::app::testing {

// The settings are those of the latest grab and are read without the lock, so look at them once
// the job's result is in. The tolerances start at -1, which tells "no grab yet" from a tolerance
// of zero.
struct GrabLog {
  std::mutex mutex;
  std::vector<double> times;  // guarded by mutex
  std::atomic<int> opens = 0;
  std::atomic<int> generatorsDone = 0;
  media::Size maximumSize;
  double toleranceBefore = -1, toleranceAfter = -1;
  bool appliesTransform = false;
  std::chrono::milliseconds delay{0};
  std::shared_future<void> gate;  // each grab waits for it when valid

  std::vector<double> grabbed() {
    std::lock_guard lock(mutex);
    return times;
  }
};

class RecordingGenerator final : public media::ImageGenerator {
 public:
  RecordingGenerator(std::unique_ptr<media::ImageGenerator> inner, std::shared_ptr<GrabLog> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  ~RecordingGenerator() override { ++log_->generatorsDone; }
  Capture copyImage(media::MediaTime requested) override {
    // Waiting on a shared_future without a state is undefined, hence the valid() check.
    if (log_->gate.valid()) log_->gate.wait();
    if (log_->delay.count() > 0) std::this_thread::sleep_for(log_->delay);
    {
      std::lock_guard lock(log_->mutex);
      log_->times.push_back(requested.seconds());
      log_->maximumSize = maximumSize();
      log_->toleranceBefore = requestedTimeToleranceBefore().seconds();
      log_->toleranceAfter = requestedTimeToleranceAfter().seconds();
      log_->appliesTransform = appliesPreferredTrackTransform();
    }
    // The job sets its options on this wrapper, so they must be copied to the inner generator
    // before it grabs.
    inner_->setAppliesPreferredTrackTransform(appliesPreferredTrackTransform());
    inner_->setMaximumSize(maximumSize());
    inner_->setRequestedTimeToleranceBefore(requestedTimeToleranceBefore());
    inner_->setRequestedTimeToleranceAfter(requestedTimeToleranceAfter());
    return inner_->copyImage(requested);
  }

 private:
  std::unique_ptr<media::ImageGenerator> inner_;
  std::shared_ptr<GrabLog> log_;
};

class RecordingAsset final : public media::MediaAsset {
 public:
  // The base is initialised before the members, so inner is still set when its url and info are
  // read.
  RecordingAsset(std::shared_ptr<media::MediaAsset> inner, std::shared_ptr<GrabLog> log)
      : MediaAsset(inner->url(), inner->info()), inner_(std::move(inner)), log_(std::move(log)) {}
  std::unique_ptr<media::ImageGenerator> makeImageGenerator() const override {
    return std::make_unique<RecordingGenerator>(inner_->makeImageGenerator(), log_);
  }

 private:
  std::shared_ptr<media::MediaAsset> inner_;
  std::shared_ptr<GrabLog> log_;
};

class RecordingOpener final : public media::AssetOpener {
 public:
  explicit RecordingOpener(std::shared_ptr<GrabLog> log) : log_(std::move(log)) {}
  std::shared_ptr<media::MediaAsset> open(const std::filesystem::path& url) const override {
    // Counted before the real open, so a failed attempt counts too.
    ++log_->opens;
    return std::make_shared<RecordingAsset>(media::ffmpegAssetOpener()->open(url), log_);
  }

 private:
  std::shared_ptr<GrabLog> log_;
};

}  // namespace vantorel::app::testing
