#pragma once

// Scripted stand-ins for the media layer: assets with chosen properties, generators whose every
// capture is decided by the test, openers that fail a chosen number of times.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/logger.h"
#include "platform/media/image_generator.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_error.h"

namespace vantorel::catalogkit::testing {

struct CaptureCall {
  double requested = 0;
  double before = 0;  // tolerances in seconds at the time of the call (inf for unbounded)
  double after = 0;
  media::Size maximumSize;
  bool appliesTransform = false;
};

// Decides one capture: returns the capture or throws.
using CaptureScript = std::function<media::ImageGenerator::Capture(const CaptureCall&)>;

struct CaptureLog {
  std::mutex mutex;
  std::vector<CaptureCall> calls;
};

class FakeGenerator final : public media::ImageGenerator {
 public:
  FakeGenerator(CaptureScript script, std::shared_ptr<CaptureLog> log) : script_(std::move(script)), log_(std::move(log)) {}
  Capture copyImage(media::MediaTime requested) override {
    CaptureCall call{requested.seconds(), toleranceBefore_.seconds(), toleranceAfter_.seconds(), maximumSize_,
                     appliesTransform_};
    {
      std::lock_guard lock(log_->mutex);
      log_->calls.push_back(call);
    }
    return script_(call);
  }

 private:
  CaptureScript script_;
  std::shared_ptr<CaptureLog> log_;
};

class FakeAsset final : public media::MediaAsset {
 public:
  FakeAsset(std::filesystem::path url, media::AssetInfo info, CaptureScript script = {})
      : MediaAsset(std::move(url), std::move(info)), script_(std::move(script)), log_(std::make_shared<CaptureLog>()) {}
  std::unique_ptr<media::ImageGenerator> makeImageGenerator() const override {
    return std::make_unique<FakeGenerator>(script_, log_);
  }
  const std::shared_ptr<CaptureLog>& captures() const { return log_; }

 private:
  CaptureScript script_;
  std::shared_ptr<CaptureLog> log_;
};

// Throws `failures` scripted errors, then hands out the asset.
class FakeOpener final : public media::AssetOpener {
 public:
  FakeOpener(std::shared_ptr<media::MediaAsset> asset, int failures = 0,
             media::MediaError failure = {media::MediaError::Code::permissionDenied, "no permission"})
      : asset_(std::move(asset)), failures_(failures), failure_(std::move(failure)) {}
  std::shared_ptr<media::MediaAsset> open(const std::filesystem::path&) const override {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (opens_ <= failures_) throw failure_;
    return asset_;
  }
  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }

 private:
  std::shared_ptr<media::MediaAsset> asset_;
  int failures_;
  media::MediaError failure_;
  mutable std::mutex mutex_;
  mutable int opens_ = 0;
};

// A video track of the given stored size, rate and range (seconds).
inline media::TrackInfo videoTrack(double width, double height, float fps, double start, double duration,
                                   std::uint32_t subtype = 0x61766331) {
  media::TrackInfo t;
  t.mediaType = media::MediaType::video;
  t.naturalSize = {width, height};
  t.nominalFrameRate = fps;
  t.formatDescriptions = {subtype};
  t.timeRange = {media::MediaTime::fromSeconds(start, 600), media::MediaTime::fromSeconds(duration, 600)};
  return t;
}

// Captures a flat picture of `value` at the requested time.
inline CaptureScript flatFrames(std::uint8_t value, int width = 64, int height = 48) {
  return [=](const CaptureCall& c) {
    return media::ImageGenerator::Capture{media::RgbaImage::filled(width, height, value, value, value),
                                          media::MediaTime::fromSeconds(c.requested, 600)};
  };
}

struct LogLine {
  Logger::Level level;
  std::string text;
};

class RecordingLogger final : public Logging {
 public:
  void info(LogMessage m) const override { add(Logger::Level::info, m); }
  void warning(LogMessage m) const override { add(Logger::Level::warning, m); }
  void error(LogMessage m) const override { add(Logger::Level::error, m); }
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts(Logger::Level level) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
      if (l.level == level) out.push_back(l.text);
    return out;
  }

 private:
  void add(Logger::Level level, const LogMessage& m) const {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, m.text()});
  }
  mutable std::mutex mutex_;
  mutable std::vector<LogLine> lines_;
};

}  // namespace vantorel::catalogkit::testing
