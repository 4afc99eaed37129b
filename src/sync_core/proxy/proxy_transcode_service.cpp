/*
 * Opens a clip, works out the span, size, bit rate, bit depth and colour of its proxy, and has a
 * ProxyMovieWriter encode it in one blocking call. The source is opened first because the settings
 * are derived from its duration, geometry and colour tags. During the write, two callbacks that
 * refer to locals of the call poll for a stop and thin out progress reports. Writer errors are
 * then translated, and the recorded stop reason tells a time-out from a cancellation.
 */
#include "sync_core/proxy/proxy_transcode_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "platform/concurrency/cancellation_error.h"
#include "platform/foundation/user_folders.h"
#include "platform/foundation/uuid.h"

namespace vantorel::sync_core {

ProxyTranscodeError::ProxyTranscodeError(Code code, std::string message, bool environmental)
    : std::runtime_error([&] {
        // The base class is initialised before the members, so this reads the text before message_
        // takes it by move.
        switch (code) {
          case Code::readerFailed: return "The proxy's source could not be read: " + message;
          case Code::writerFailed: return "The proxy could not be written: " + message;
          case Code::noVideoTrack: return std::string("The clip has no video track.");
          case Code::timedOut: return std::string("The proxy transcode timed out.");
        }
        return message;
      }()),
      code_(code),
      message_(std::move(message)),
      environmental_(environmental) {}
ProxyTranscodeError::~ProxyTranscodeError() = default;

namespace {

// H.273 code points (the values of FFmpeg's AVCOL_* enums).
constexpr int kPrimariesBT2020 = 9;
constexpr int kTransferBT709 = 1;
constexpr int kTransferSMPTE170M = 6;  // the BT.709 curve under its SD name
constexpr int kTransferPQ = 16;
constexpr int kTransferHLG = 18;
constexpr int kMatrixBT2020NCL = 9;
constexpr int kMatrixBT2020CL = 10;

// Why a transcode stopped; set once, the first stop wins.
class StopBox {
 public:
  enum Reason { none, cancelled, timedOut };
  void stop(Reason r) {
    // The exchange succeeds only while the reason is still none, so a later stop cannot overwrite
    // the first. It is atomic because the poll may come from any thread.
    int expected = none;
    reason_.compare_exchange_strong(expected, r);
  }
  Reason reason() const { return static_cast<Reason>(reason_.load()); }

 private:
  std::atomic<int> reason_{none};
};

}  // namespace

ProxyTranscodeService::SourceFormat ProxyTranscodeService::probeSourceFormat(
    const media::ColourDescription* d) {
  SourceFormat f;
  if (!d) return f;
  f.primaries = d->primaries;
  f.transfer = d->transfer;
  f.matrix = d->matrix;
  f.masteringDisplay = d->masteringDisplay;
  f.contentLightLevel = d->contentLightLevel;
  // An empty optional equals no number, so an untagged transfer is not HDR.
  f.isHDR = f.transfer == kTransferPQ || f.transfer == kTransferHLG;
  // The presence test is needed here: an empty optional is unequal to every number and would
  // otherwise count as another transfer. Transfer 1 with primaries 9 still forces ten bits below,
  // without being HDR.
  const bool otherTransfer = f.transfer && *f.transfer != kTransferBT709 && *f.transfer != kTransferSMPTE170M;
  f.forceTenBit = f.isHDR || otherTransfer || f.primaries == kPrimariesBT2020 || f.matrix == kMatrixBT2020NCL ||
                  f.matrix == kMatrixBT2020CL;
  return f;
}

std::filesystem::path ProxyTranscodeService::newOutputPath() {
  return privateWorkFolder("ProxyWork") / ("proxy-" + Uuid::random().toString() + ".mov");
}

ProxyTranscodeService::Result ProxyTranscodeService::transcode(
    const std::filesystem::path& source, const std::filesystem::path& output, const ProxyEncodingConfiguration& config,
    std::optional<TimeRange> timeRange, const std::function<bool()>& shouldContinue,
    std::optional<double> timeoutSeconds, const std::function<void(double)>& onProgress, std::stop_token stop) const {
  // Held in an optional so that construction can sit inside the try block while the writer lives
  // on for the encode.
  std::optional<media::ProxyMovieWriter> writer;
  try {
    writer.emplace(source);
  } catch (const media::ProxyMovieError& e) {
    if (e.code() == media::ProxyMovieError::Code::noVideoTrack)
      throw ProxyTranscodeError(ProxyTranscodeError::Code::noVideoTrack, {});
    throw ProxyTranscodeError(ProxyTranscodeError::Code::readerFailed, e.what());
  }
  const media::ProxySource& src = writer->source();

  // The span: a range is cut at the duration and counts at least 0.1 s; the whole clip is its
  // duration as it is (0 when unknown).
  const double duration = src.durationSeconds;
  double start = 0;
  double span = duration;
  media::ProxyMovieSettings settings;
  if (timeRange) {
    // A NaN or negative start becomes 0.
    start = std::isnan(timeRange->start) || timeRange->start < 0 ? 0 : timeRange->start;
    // With an unknown duration (0) the requested end stands. For a 10 s clip, the range 8 to 15
    // ends at 10 and spans 2 s.
    const double end = duration > 0 && duration < timeRange->end ? duration : timeRange->end;
    span = end - start;
    // Written as a negation so that a NaN span, which fails every comparison, also becomes 0.1.
    if (!(span >= 0.1)) span = 0.1;
    settings.range = std::pair{start, start + span};
  }

  // Sizes: the displayed picture sets the proxy's size and rate; a quarter turn stores it
  // with the sides swapped.
  const double w = src.storedWidth, h = src.storedHeight;
  // Applies the track's matrix to the stored size; the absolute values drop the signs that turns
  // and flips bring. Stored 1920x1080 with a = d = 0, b = 1, c = -1 is displayed as 1080x1920.
  const PixelSize displayed{std::fabs(src.a * w + src.c * h), std::fabs(src.b * w + src.d * h)};
  const PixelSize target = config.targetPixelSize(displayed);
  const bool quarterTurn = std::fabs(src.b) == 1 && std::fabs(src.c) == 1;
  // The target is in display orientation, so a quarter turn swaps it back: a 720x1280 target is
  // encoded as 1280x720.
  settings.width = static_cast<int>(quarterTurn ? target.height : target.width);
  settings.height = static_cast<int>(quarterTurn ? target.width : target.height);
  settings.bitRate = std::llround(config.targetBitrate(displayed));

  const SourceFormat format = probeSourceFormat(&src.colour);
  // The configuration can ask for ten bits but cannot refuse them to a source that forces them.
  const bool tenBit = config.preserveGradingLatitude || format.forceTenBit;
  settings.tenBit = tenBit;
  settings.preset = preset_;
  settings.colour = src.colour;

  StopBox box;
  // A 100 s span gets the 600 s floor, a 300 s span 1200 s; an unknown duration (span 0) also gets
  // 600 s.
  const double limit = timeoutSeconds ? *timeoutSeconds : std::max(4 * span, 600.0);
  // The clamp keeps a huge limit from overflowing the clock's integer ticks, and a negative one
  // counts as 0, which times out at the first poll.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::clamp(limit, 0.0, 1e9)));
  // Cancellation is tested before the deadline, so it wins when both are found in the same poll.
  // The answer comes from the box, so once stopped it stays false even if shouldContinue turns
  // true again.
  const std::function<bool()> keepGoing = [&] {
    if (shouldContinue && !shouldContinue()) box.stop(StopBox::cancelled);
    if (stop.stop_requested()) box.stop(StopBox::cancelled);
    if (std::chrono::steady_clock::now() >= deadline) box.stop(StopBox::timedOut);
    return box.reason() == StopBox::none;
  };
  // Starting at -1 lets a first report of 0 through the 0.01 threshold.
  double lastProgress = -1.0;
  std::function<void(double)> onVideoTime;
  // A span of 0 leaves the callback empty, which avoids dividing by it; such a clip reports no
  // progress.
  if (onProgress && span > 0)
    onVideoTime = [&](double at) {
      // Positions are in source time: for the range 8 to 10, position 9 gives 0.5.
      double fraction = (at - start) / span;
      if (!(fraction > 0)) fraction = 0;
      if (fraction > 1) fraction = 1;
      // Also drops positions that go backwards. A last step under 0.01 is not reported, so callers
      // cannot count on a final 1.
      if (fraction - lastProgress >= 0.01) {
        lastProgress = fraction;
        onProgress(fraction);
      }
    };

  Result result;
  try {
    result.byteCount = writer->write(output, settings, keepGoing, onVideoTime);
  } catch (const media::ProxyMovieError& e) {
    switch (e.code()) {
      case media::ProxyMovieError::Code::stopped:
        // The writer says only that it was stopped; the box holds the reason. Cancellation leaves
        // as a different type, so a handler for ProxyTranscodeError does not see it.
        if (box.reason() == StopBox::timedOut) throw ProxyTranscodeError(ProxyTranscodeError::Code::timedOut, {});
        throw CancellationError();
      case media::ProxyMovieError::Code::writerFailed:
      case media::ProxyMovieError::Code::writerStartFailed:
        throw ProxyTranscodeError(ProxyTranscodeError::Code::writerFailed, e.what(), e.environmental());
      // Every remaining writer code is reported as a failure to read the source, with its
      // environmental flag kept.
      default:
        throw ProxyTranscodeError(ProxyTranscodeError::Code::readerFailed, e.what(), e.environmental());
    }
  }
  result.outputURL = output;
  result.pixelSize = target;
  result.isHDR = format.isHDR;
  result.tenBit = tenBit;
  return result;
}

}  // namespace vantorel::sync_core
