#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "catalogkit/data/sync_file_refs.h"
#include "platform/foundation/uuid.h"
#include "sync_core/hls/hls_publish_pipeline.h"
#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel::app {

class MacProxyWorker;
class ProxyThrottle;

// One clip that still needs an encrypted stream: its source movie and first preview image.
struct HLSWorkItem {
  Uuid id;
  std::filesystem::path url;
  std::optional<std::filesystem::path> thumb;
};

// An error seen as a platform error, as the queue's lines print it.
struct HLSErrorInfo {
  std::string domain;
  int code = 0;
  std::string description;
  bool cancellation = false;
};
HLSErrorInfo hlsErrorInfo(const std::exception& e);
// "AVFoundationErrorDomain" -11875: the machine's failure, counted without quarantining.
bool isEnvironmentalFailure(const HLSErrorInfo& info);

// What the queue works through. Every member may be called from any thread but `onMain`'s work.
struct HLSQueueServices {
  using Authored = sync_core::HLSPublishPipeline::Authored;
  using Published = sync_core::HLSPublishPipeline::Published;
  using FileRef = catalogkit::SyncFileRefs::FileRef;

  // One build's transcode, on a transcoder of its own; throws CancellationError when
  // `shouldContinue` says no or `stop` is requested.
  std::function<void(const std::filesystem::path& source, const std::filesystem::path& output,
                     const sync_core::ProxyEncodingConfiguration&, const std::function<bool()>& shouldContinue,
                     std::stop_token)>
      transcode;
  // Each on a pipeline of its own.
  std::function<Authored(const std::filesystem::path& movie, const std::string& clipId,
                         const std::optional<sync_core::HLSLowRendition>&, const std::optional<std::filesystem::path>&)>
      author;
  std::function<Published(const Authored&, const std::string& clipId, const std::string& deviceId, std::stop_token)>
      upload;
  std::function<Published(const std::filesystem::path& movie, const std::string& clipId, const std::string& deviceId,
                          const std::optional<sync_core::HLSLowRendition>&, const std::optional<std::filesystem::path>&,
                          std::stop_token)>
      publish;
  // Deletes a replaced upload; its failure is not reported.
  std::function<void(const FileRef&, const std::string& clipId)> deleteReplaced;
  // The clip's references as stored now; none when they cannot be read.
  std::function<std::optional<catalogkit::SyncFileRefs>(const Uuid&)> readRefs;
  std::function<void(const Uuid&, const catalogkit::SyncFileRefs&)> writeRefs;
  // Whether a collection besides the self collection holds the clip (true when unknown): its
  // members may still play the old upload until the clip is re-secured.
  std::function<bool(const Uuid&)> heldBySharedCollection;
  // Free bytes of the work volumes; none when unknown (counts as enough).
  std::function<std::optional<std::uint64_t>()> freeSpace;
  // Sleeps, ending early on `stop`.
  std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;
  // Runs `work` on the GUI thread and returns when it has run.
  std::function<void(std::function<void()> work)> onMain;
  std::function<void(const std::string&)> printLine;
  // A warning-level crash-report message, already redacted.
  std::function<void(const std::string&)> captureWarning;
  std::filesystem::path temporaryFolder;  // the private temporary folder
  std::string deviceId;
};

struct HLSQueueParams {
  sync_core::ProxyEncodingConfiguration config;
  std::string fingerprint;
  const ProxyThrottle* throttle = nullptr;  // none: always allowed
  std::stop_token stop;
};

// The queue's waits and low rendition.
inline constexpr std::chrono::seconds kHLSBufferPoll{5};
inline constexpr std::chrono::seconds kHLSDiskPoll{30};
inline constexpr std::uint64_t kHLSMinFreeBytes = 10'737'418'240;  // 10 GiB: at most one byte less waits
inline constexpr sync_core::HLSLowRendition kHLSLowRendition{1280, 3'000'000};
inline constexpr const char* kHLSABRKey = "proxy.hlsABR";

// Publishes the clips of one pass as streams: M media workers build packages, an upload loop
// hands each to one of U upload tasks; returns the clips published. Blocks: call it off the GUI
// thread. The worker is touched only inside `onMain` and only while it lives.
int runHLSQueue(MacProxyWorker& worker, const std::vector<HLSWorkItem>& items, const HLSQueueParams& params,
                const HLSQueueServices& services);

// The one-clip publish of an existing proxy movie (blocking, off the GUI thread).
bool publishProxyAsHLS(MacProxyWorker& worker, const Uuid& id, const std::filesystem::path& movie,
                       const std::optional<std::filesystem::path>& thumb, const HLSQueueServices& services,
                       std::stop_token stop = {});

// The buffer limit of "settings.proxyMaxLocalMB": none for no limit.
std::optional<std::int64_t> hlsBufferLimit(MacProxyWorker& worker);

}  // namespace vantorel::app
