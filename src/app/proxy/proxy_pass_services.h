#pragma once

#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "catalogkit/store/catalog_store.h"
#include "sync_core/proxy/proxy_transcode_service.h"
#include "sync_core/proxy_encoding_configuration.h"

namespace vantorel::app {

// What one proxy pass works through besides the worker and its pass context. The worker fills
// every empty member with the real one; tests replace the ones they control. Every member may
// be called from the pass's thread but `onMain`'s work.
struct ProxyPassServices {
  using TranscodeResult = sync_core::ProxyTranscodeService::Result;

  // One clip's proxy; CancellationError when `shouldContinue` says no or `stop` is requested.
  std::function<TranscodeResult(const std::filesystem::path& source, const std::filesystem::path& output,
                                const sync_core::ProxyEncodingConfiguration&,
                                const std::function<bool()>& shouldContinue,
                                const std::function<void(double)>& onProgress, std::stop_token stop)>
      transcode;
  // Lower-case hex SHA-256 of a file, none when it cannot be read. Blocks.
  std::function<std::optional<std::string>(const std::filesystem::path&)> hashFile;
  // Whether a file can be read now (isReadableFileAtPath:).
  std::function<bool(const std::filesystem::path&)> isReadable;
  // The origin folders whose access the pass starts, and their stop at the pass end.
  std::function<QStringList()> startOriginFolderAccess;
  std::function<void(const QStringList&)> stopOriginFolderAccess;
  // This device's identifier (DeviceIdentity.current); none when it cannot be had.
  std::function<std::optional<std::string>()> deviceId;
  std::function<std::chrono::system_clock::time_point()> clock;
  // Runs `work` on the worker's thread and returns when it has run.
  std::function<void(std::function<void()> work)> onMain;
  std::function<void(const std::string&)> printLine;
  // A warning-level crash-report message, already redacted.
  std::function<void(const std::string&)> captureWarning;
  std::filesystem::path catalogDatabaseFile;
  catalogkit::CatalogStore::Options catalogOptions;
  // This user's private temporary folder, where "proxy-<UUID>.mov" is written; the private work
  // folder when empty.
  std::filesystem::path temporaryFolder;
};

}  // namespace vantorel::app
