#pragma once

#include <filesystem>
#include <optional>

namespace vantorel::clouddrive {

// What the drive's sync client knows beyond the local file system: whether an item is a cloud
// item, whether its upload has finished, and requests to bring its content down or to drop
// the local copy. Items are named by their local path inside the container folder (a file not
// downloaded yet is represented by its placeholder beside it, see placeholderOf). Every member
// may be called from any thread.
class CloudDriveAgent {
 public:
  virtual ~CloudDriveAgent() = default;

  // Asks for the item's content to be downloaded; returns at once. Throws on failure.
  virtual void startDownload(const std::filesystem::path& file) = 0;
  // The drive knows the path as an item of its own (downloaded or not).
  virtual bool isCloudItem(const std::filesystem::path& file) = 0;
  // The drive's current upload flag; none when it reports nothing for the path.
  virtual std::optional<bool> isUploaded(const std::filesystem::path& file) = 0;
  // Drops the local copy, leaving the placeholder; the content stays in the cloud. Throws on
  // failure.
  virtual void evict(const std::filesystem::path& file) = 0;
};

// The drive on a plain local folder (the folder is the store, or a folder that the user's own
// sync client keeps): a present file is downloaded and uploaded, and there is no other copy to
// evict to, so eviction keeps the file.
class FolderCloudDriveAgent final : public CloudDriveAgent {
 public:
  void startDownload(const std::filesystem::path& file) override;
  bool isCloudItem(const std::filesystem::path& file) override;
  std::optional<bool> isUploaded(const std::filesystem::path& file) override;
  void evict(const std::filesystem::path& file) override;
};

// The placeholder of a file not downloaded yet: ".<name>.icloud" in the same folder.
std::filesystem::path placeholderOf(const std::filesystem::path& file);

}  // namespace vantorel::clouddrive
