#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/proxy/proxy_pass_seams.h"

namespace vantorel::app {

// The container's failures: not available, a path that leads out of it, a move that failed.
class ProxyContainerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The least cloud-drive container, on a local folder, standing in for the cloud-drive backend
// until it is built. The folder plays the drive: a file at its path is the local copy; evicting
// an uploaded file turns it into a download placeholder beside it (".<name>.icloud", which
// keeps the content the cloud would), and materializing one downloads it back. The drive's
// agent reports uploads: here one flag per file, set with setUploaded (a test, or whatever
// learns of uploads); a file moved in starts not uploaded. Safe from any thread.
class FolderProxyContainer final : public ProxyFileContainer {
 public:
  explicit FolderProxyContainer(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  // The agent's report for one file; a path that leads out of the folder is ignored.
  void setUploaded(const std::string& relativePath, bool uploaded);

  // The folder exists.
  bool isAvailable() const override;
  std::map<Uuid, std::string> listProxyFiles(const std::string& userId) const override;
  // Removes the file and its placeholder (nothing there is no error); never a folder.
  void removeItem(const std::string& relativePath) override;
  bool fileExists(const std::string& relativePath) const override;
  bool isUploaded(const std::string& relativePath) const override;
  std::optional<std::filesystem::path> containerURL(const std::string& relativePath) const override;
  // Only an uploaded file is evicted; the drive would refuse another.
  void evictItem(const std::string& relativePath) override;
  std::optional<std::filesystem::path> materialize(const std::string& relativePath,
                                                   const std::string& sha256) override;
  MovedProxyFile moveIntoContainer(const std::filesystem::path& local, const std::string& relativePath) override;

  // The placeholder's path beside a file: ".<name>.icloud" in the same folder.
  static std::filesystem::path placeholderOf(const std::filesystem::path& file);
  // The clip of an entry of a user's proxy folder, "<clip>.mov" or its placeholder
  // ".<clip>.mov.icloud", the clip's UUID in canonical lower-case text; none for any other name.
  static std::optional<Uuid> clipIDOfEntryName(std::string_view name);

 private:
  // The path inside the folder, checked; none when it would lead out.
  std::optional<std::filesystem::path> resolve(const std::string& relativePath) const;

  std::filesystem::path root_;
  mutable std::mutex lock_;
  std::set<std::string> uploaded_;  // resolved paths; guarded by lock_
};

}  // namespace vantorel::app
