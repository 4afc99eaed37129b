#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "catalogkit/sync/catalog_sync_adapter.h"
#include "sync_core/sync/file_sync_engine.h"

namespace vantorel::app {

// The catalog as the preview-file passes read and write it. Calls come from the pass's thread.
struct PreviewFileCatalog {
  using Entry = catalogkit::CatalogSyncAdapter::FileRefsEntry;
  std::function<std::vector<Entry>()> allFileRefs;
  std::function<void(const Uuid&, const catalogkit::SyncFileRefs&)> setSyncFileRefs;
  std::function<void(const Uuid&, const std::vector<std::string>&)> setPreviews;

  static PreviewFileCatalog of(std::shared_ptr<catalogkit::CatalogSyncAdapter> adapter);
};

// What the passes take from the file sync manager, the account and the user defaults. Every
// member may be called from any of the pass's threads.
struct PreviewFileServices {
  std::function<bool()> isAvailable;
  // A fresh engine of the signed-in user in PreviewFilePasses::kStorageMode, or none without a
  // user or a key.
  std::function<std::shared_ptr<sync_core::FileSyncEngine>()> makeSyncFileStore;
  // The manager's notice; none clears it.
  std::function<void(std::optional<std::string>)> setStorageNotice;
  // The deep-sweep stamp under "fileSync.lastDeepSweep", seconds since 1970.
  std::function<std::optional<double>()> lastDeepSweep;
  std::function<void(double)> setLastDeepSweep;
  std::function<double()> now;  // seconds since 1970; the system clock when empty
};

// The two file passes of a sync: the upload pass stores each clip's thumbnail (its first frame's
// bytes) and first eight preview frames in the cloud drive and records their references in the
// catalog; the download pass gives clips that arrived without local frames copies of the
// stored frames in "Synced/<clip>/<i>.jpg" of the previews folder. Both block; at most six clips
// are in flight, each clip's files one after another, and the catalog is written only after all
// of them have finished, one clip after another. Neither reports failures: files that could not
// be stored or fetched are left out.
class PreviewFilePasses {
 public:
  using Entry = PreviewFileCatalog::Entry;
  using FileRef = sync_core::CatalogRecord::FileRef;

  static constexpr const char* kBackendId = "icloud";
  // Only the account's own devices read these files, and they hold the catalog key: sealed, so
  // the cloud drive's provider never sees a frame. Plain files stored before still read.
  static constexpr sync_core::FileSyncEngine::Mode kStorageMode = sync_core::FileSyncEngine::Mode::sealed;
  static constexpr int kFrameLimit = 8;
  static constexpr int kParallelClips = 6;
  static constexpr double kDeepSweepIntervalSeconds = 86400;
  static constexpr const char* kDeepSweepKey = "fileSync.lastDeepSweep";
  static constexpr const char* kUnavailableNotice =
      "The cloud-drive folder isn't available — sign into your cloud drive to sync preview frames across your "
      "devices.";
  static constexpr const char* kStoreFailedNotice = "The cloud drive couldn't store a preview — its storage may be full.";

  PreviewFilePasses(PreviewFileCatalog catalog, PreviewFileServices services, std::filesystem::path previewsFolder);

  static bool needsPreviewUpload(const Entry& clip, bool deepSweep);
  static bool needsPreviewDownload(const Entry& clip);

  // Nothing at all when the drive is not available. A stop request leaves the clips not yet
  // started; what finished is still recorded.
  void uploadPreviewFiles(std::stop_token stop = {});
  // The number of clips given local frames.
  int downloadPreviewFiles(std::stop_token stop = {});

  // One clip of each pass: the changed references, or the restored frame paths; none when
  // nothing changed.
  std::optional<std::pair<Uuid, catalogkit::SyncFileRefs>> uploadClipFiles(const Entry& clip);
  std::optional<std::pair<Uuid, std::vector<std::string>>> downloadClipFiles(const Uuid& clip,
                                                                              const std::vector<FileRef>& sources);

 private:
  std::optional<std::vector<std::uint8_t>> readLocalFrame(const Entry& clip, std::size_t index) const;
  // Uploads under the clip's owner key; none (with the notice set) when it cannot.
  std::optional<FileRef> store(const std::vector<std::uint8_t>& data, const std::string& owner, const std::string& name);
  bool storedFileExists(const FileRef& ref);

  PreviewFileCatalog catalog_;
  PreviewFileServices services_;
  std::filesystem::path previewsFolder_;
};

}  // namespace vantorel::app
