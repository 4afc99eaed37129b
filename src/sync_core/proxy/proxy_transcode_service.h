#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/media/proxy_movie_writer.h"
#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel::sync_core {

class ProxyTranscodeError : public std::runtime_error {
 public:
  enum class Code { readerFailed, writerFailed, noVideoTrack, timedOut };
  // Environmental failures (a full disk, a quota, an I/O error, an encoder that cannot be
  // opened) are the machine's, not the clip's: their platform-style error is
  // "AVFoundationErrorDomain" -11875, which callers count without quarantining the clip.
  static constexpr const char* kEnvironmentalDomain = "AVFoundationErrorDomain";
  static constexpr int kEnvironmentalCode = -11875;
  static constexpr const char* kDomain = "SyncCore.ProxyTranscodeError";

  ProxyTranscodeError(Code code, std::string message, bool environmental = false);
  ~ProxyTranscodeError() override;
  Code code() const { return code_; }
  bool environmental() const { return environmental_; }
  // The text a reader or writer failure carries; empty for the other two.
  const std::string& message() const { return message_; }
  // The platform-style error domain and integer code: the environmental pair, else kDomain
  // with the code's position.
  const char* domain() const { return environmental_ ? kEnvironmentalDomain : kDomain; }
  int errorCode() const { return environmental_ ? kEnvironmentalCode : static_cast<int>(code_); }

 private:
  Code code_;
  std::string message_;
  bool environmental_;
};

// Turns one clip into a reduced HEVC proxy movie under a proxy encoding configuration. Calls
// share nothing and may run on several threads at once.
class ProxyTranscodeService {
 public:
  // x265's preset for proxies, chosen by measurement (bench/proxy) so that a proxy finishes
  // inside the time-out of 4 x the clip's length on a busy machine too, where a clip that times
  // out twice is quarantined for good: on 8 shared cores (load average 27) 1080p at 1080p /
  // medium 10-bit took 3.6 x its length at ultrafast, 7.4 x at superfast (ffmpeg's libx265 at
  // superfast 6.4 x). A 4K 10-bit HLG clip took 12 to 14 x at either preset (ffmpeg 16 x): there
  // decoding and scaling the 4K picture dominate, not the preset. The rate is fixed by the
  // configuration, so a faster preset costs picture quality, not size.
  static constexpr const char* kDefaultPreset = "ultrafast";

  explicit ProxyTranscodeService(std::string x265Preset = kDefaultPreset) : preset_(std::move(x265Preset)) {}

  struct Result {
    std::filesystem::path outputURL;
    PixelSize pixelSize;  // the encoded picture in display orientation
    std::int64_t byteCount = 0;
    bool isHDR = false;
    bool tenBit = false;
    friend bool operator==(const Result&, const Result&) = default;
  };

  struct TimeRange {
    double start = 0;  // seconds of source time
    double end = 0;
  };

  // The source's colour tags, as H.273 code points (FFmpeg's colour enums).
  struct SourceFormat {
    std::optional<int> primaries;
    std::optional<int> transfer;
    std::optional<int> matrix;
    bool isHDR = false;        // PQ or HLG transfer
    bool forceTenBit = false;  // HDR, a transfer other than BT.709, BT.2020 primaries or matrix
    std::optional<std::vector<std::uint8_t>> masteringDisplay;
    std::optional<std::vector<std::uint8_t>> contentLightLevel;
    friend bool operator==(const SourceFormat&, const SourceFormat&) = default;
  };

  // Writes the proxy of `source` to `output` (a QuickTime movie whatever the extension; what is
  // there, a link too, is replaced without following it). `shouldContinue` is polled before
  // every packet and may be called from any thread; false, or `stop`, ends the call with
  // CancellationError. The time-out (default max(4 x span, 600 s)) ends it with timedOut.
  // `onProgress` gets the share of the span done, in steps of at least 0.01, never above 1.
  // Any stop or failure after the output was begun removes it; when the source has no video
  // track (noVideoTrack) or cannot be opened (media::MediaError), `output` is left as it was.
  Result transcode(const std::filesystem::path& source, const std::filesystem::path& output,
                   const ProxyEncodingConfiguration& config, std::optional<TimeRange> timeRange = std::nullopt,
                   const std::function<bool()>& shouldContinue = {}, std::optional<double> timeoutSeconds = std::nullopt,
                   const std::function<void(double)>& onProgress = {}, std::stop_token stop = {}) const;

  // The rule over a picture track's colour description (none: nothing is known).
  static SourceFormat probeSourceFormat(const media::ColourDescription* description);

  // A new "proxy-<UUID>.mov" path in this user's private work folder (0700, under the caches
  // folder on the home volume, never the shared temporary folder): what callers write to.
  static std::filesystem::path newOutputPath();

 private:
  std::string preset_;
};

}  // namespace vantorel::sync_core
