#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "catalogkit/describe/chunk_error.h"
#include "catalogkit/describe/format_timecode.h"
#include "catalogkit/describe/media_error_info.h"
#include "catalogkit/describe/mlx_description_service.h"
#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/number_text.h"
#include "platform/foundation/uuid.h"
#include "platform/media/image_generator.h"
#include "platform/media/media_asset.h"
#include "platform/media/range_export.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

namespace {

// The one export preset: the picture fits 1920x1080.
constexpr const char* kPreset = "1920x1080";

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

std::uintmax_t fileSize(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// A byte count in megabytes or gigabytes of 1024.
std::string megabytesText(std::uintmax_t bytes) {
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (mb < 1024) return text::formatPrintf("%.1f MB", mb);
  return text::formatPrintf("%.2f GB", mb / 1024.0);
}

}  // namespace

std::optional<media::Size> MLXDescriptionService::downscaleRenderSize(media::Size natural, std::int64_t videoMaxPixels) {
  const double w = natural.width, h = natural.height;
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  const double s = std::min(std::sqrt(static_cast<double>(videoMaxPixels) / (w * h)), 1.0);
  if (!(s < 0.999)) return std::nullopt;
  // Whole parts, at least 2; H.264 4:2:0 pictures need even sides.
  const auto side = [s](double v) {
    auto n = static_cast<std::int64_t>(std::floor(v * s));
    n -= n % 2;
    return static_cast<double>(std::max<std::int64_t>(n, 2));
  };
  return media::Size{side(w), side(h)};
}

bool MLXDescriptionService::exportedChunkIsUsable(double seconds, std::uintmax_t bytes) {
  // A duration that is not a number means the file holds no readable movie.
  return std::isfinite(seconds) && seconds > 0 && bytes > 1024;
}

bool MLXDescriptionService::chunkLooksSolid(const fs::path& file) const {
  const std::shared_ptr<const media::AssetOpener> opener =
      environment_.opener ? environment_.opener : media::ffmpegAssetOpener();
  const std::shared_ptr<media::MediaAsset> asset = opener->open(file);
  const double d = asset->duration().seconds();
  if (!(d > 0)) return true;
  const std::unique_ptr<media::ImageGenerator> generator = asset->makeImageGenerator();
  generator->setAppliesPreferredTrackTransform(true);
  generator->setMaximumSize({256, 256});
  generator->setRequestedTimeToleranceBefore(media::MediaTime::zero());
  generator->setRequestedTimeToleranceAfter(media::MediaTime::zero());
  int solid = 0;
  for (const double fraction : {0.25, 0.5, 0.75}) {
    const double t = std::max(std::min(d * fraction, d), 0.0);
    try {
      const media::ImageGenerator::Capture capture = generator->copyImage(media::MediaTime::fromSeconds(t, 600));
      if (isSolidColorFrame(capture.image, 12, 6.0)) ++solid;
    } catch (const std::exception&) {
      // A frame that cannot be captured counts as not solid.
    }
  }
  return solid >= 2;
}

MLXDescriptionService::ChunkExportResult MLXDescriptionService::exportChunk(const fs::path& clip,
                                                                            const media::MediaTimeRange& range,
                                                                            const std::optional<ChunkContext>& context,
                                                                            std::stop_token stop) const {
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<const media::AssetOpener> opener =
      environment_.opener ? environment_.opener : media::ffmpegAssetOpener();
  const std::vector<media::TrackInfo> tracks = opener->open(clip)->tracks(media::MediaType::video);
  if (tracks.empty()) throw ChunkError(ChunkError::Code::missingVideoTrack);
  const media::TrackInfo& source = tracks.front();

  const std::string rangeText = formatTimecode(range.start.seconds()) + "-" + formatTimecode(range.endSeconds());
  const std::string label = context ? context->label() : "[Chunk ?/? " + rangeText + "] ";
  const std::string file = clip.empty() ? std::string("unknown") : clip.filename().string();

  media::RangeExportSession::Settings settings;
  settings.renderSize = downscaleRenderSize(source.naturalSize, configuration_.videoMaxPixels);
  // The exported timeline holds only the chunk, from 0.
  media::RangeExportSession session(clip, {range.start, range.duration}, settings);

  const fs::path output = intermediateDirectory("Chunks") / ("chunk-" + Uuid::random().toString() + ".mp4");
  {
    std::error_code ignored;
    if (fs::exists(output, ignored)) fs::remove(output, ignored);
  }

  logger_->info([&] {
    const std::string fps =
        source.nominalFrameRate > 0 ? text::formatPrintf("%.2f", static_cast<double>(source.nominalFrameRate)) : "unknown";
    const std::string rate =
        source.estimatedDataRate > 0 ? text::formatPrintf("%.2f Mbps", source.estimatedDataRate / 1'000'000.0) : "unknown";
    return label + "Starting export for " + file + "\n" + label + "  range=" + rangeText + " preset=" + kPreset +
           " output=" + output.string() + "\n" + label + "  natural_size=" +
           std::to_string(static_cast<std::int64_t>(source.naturalSize.width)) + "x" +
           std::to_string(static_cast<std::int64_t>(source.naturalSize.height)) + " fps=" + fps + " est_bitrate=" + rate;
  });

  // Logs the failure, removes what the export left (nothing refers to it) and rethrows.
  const auto failed = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const CancellationError&) {
      std::error_code ignored;
      fs::remove(output, ignored);
      throw;
    } catch (const std::exception& e) {
      const std::optional<SystemMemorySnapshot> memory =
          environment_.memorySampler ? environment_.memorySampler() : SystemMemoryMeter::snapshot();
      std::error_code ec;
      const bool exists = fs::exists(output, ec);
      const std::uintmax_t outSize = fileSize(output);
      const ErrorInfo thrown = errorInfo(e);
      std::string sessionError = "none (domain=n/a code=0)";
      if (const std::exception_ptr own = session.error()) {
        try {
          std::rethrow_exception(own);
        } catch (const std::exception& s) {
          const ErrorInfo info = errorInfo(s);
          sessionError = info.description + " (domain=" + info.domain + " code=" + std::to_string(info.code) + ")";
        }
      }
      const std::string elapsed = text::formatPrintf("%.2fs", secondsSince(started));
      logger_->error([&] {
        return label + "Export failed for " + file + ": " + thrown.description + "\npreset=" + kPreset +
               " output=" + output.string() + " duration=" + rangeText + " elapsed=" + elapsed +
               " free_mem=" + byteCountDescription(memory ? memory->systemFreeBytes : 0) + "\nstatus=" +
               std::string(media::exportStatusWord(static_cast<int>(session.status()))) +
               " output_exists=" + (exists ? "true" : "false") + " output_size=" + byteCountDescription(outSize) +
               "\nsession_error=" + sessionError + "\nthrown_error_domain=" + thrown.domain +
               " thrown_error_code=" + std::to_string(thrown.code);
      });
      fs::remove(output, ec);
      throw;
    }
  };

  try {
    session.exportTo(output, stop);
  } catch (...) {
    failed(std::current_exception());
  }

  double d = 0;
  try {
    d = opener->open(output)->duration().seconds();
  } catch (...) {
    failed(std::current_exception());
  }
  const std::uintmax_t size = fileSize(output);
  if (!exportedChunkIsUsable(d, size)) {
    logger_->error([&] {
      return label + "Exported chunk is invalid (duration=" + text::formatDouble(d) + "s, size=" + std::to_string(size) +
             " bytes, output=" + output.string() + ") - treating as failure";
    });
    failed(std::make_exception_ptr(ChunkError(ChunkError::Code::exportFailed)));
  }

  bool isSolid = false;
  try {
    isSolid = chunkLooksSolid(output);
  } catch (...) {
    failed(std::current_exception());
  }
  if (isSolid) {
    logger_->warning([&] {
      return label + "[Solid] Exported chunk appears solid/static; keeping for inspection at " + output.string();
    });
  }
  logger_->info([&] {
    return label + "Exported chunk to " + output.string() + " in " + text::formatPrintf("%.2fs", secondsSince(started)) +
           " (" + text::formatPrintf("%.2f", d) + "s, size=" + megabytesText(size) + ", solid=" +
           (isSolid ? "true" : "false") + ")";
  });
  return {output, isSolid};
}

}  // namespace vantorel::catalogkit
