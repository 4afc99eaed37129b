#pragma once

#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clouddrive/cloud_drive_agent.h"

namespace vantorel::clouddrive {

// A drive with placeholders on a local folder. A cloud item not downloaded is its placeholder
// ".<name>.icloud", which here holds the content the cloud would; a requested download arrives
// (the placeholder becomes the file) after `arrivalPolls` calls of poll(), never when negative.
// Upload flags live in the extended attribute "user.vantorel.uploaded" ("1" or "0") of the file
// or its placeholder, so they travel with eviction and arrival.
class FakeCloudDriveAgent final : public CloudDriveAgent {
 public:
  static constexpr const char* kUploadedAttribute = "user.vantorel.uploaded";

  explicit FakeCloudDriveAgent(int arrivalPolls = 0) : arrivalPolls_(arrivalPolls) {}

  void startDownload(const std::filesystem::path& file) override {
    std::lock_guard guard(lock_);
    requests_.push_back(file);
    if (!std::filesystem::exists(placeholderOf(file))) return;
    if (arrivalPolls_ == 0) {
      arrive(file);
    } else if (arrivalPolls_ > 0) {
      pending_[file] = arrivalPolls_;
    }
  }
  bool isCloudItem(const std::filesystem::path& file) override {
    return std::filesystem::exists(file) || std::filesystem::exists(placeholderOf(file));
  }
  std::optional<bool> isUploaded(const std::filesystem::path& file) override {
    for (const auto& candidate : {file, placeholderOf(file)}) {
      char value = 0;
      if (::getxattr(candidate.c_str(), kUploadedAttribute, &value, 1) == 1) return value == '1';
    }
    return std::nullopt;
  }
  void evict(const std::filesystem::path& file) override {
    std::filesystem::rename(file, placeholderOf(file));
  }

  // One poll of the waiting side: pending downloads come one step closer.
  void poll() {
    std::lock_guard guard(lock_);
    ++polls_;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (--it->second == 0) {
        arrive(it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  int polls() const {
    std::lock_guard guard(lock_);
    return polls_;
  }
  std::vector<std::filesystem::path> requests() const {
    std::lock_guard guard(lock_);
    return requests_;
  }

  // Sets the upload flag; false when the file system keeps no user attributes (tmpfs on older
  // kernels), which callers report as a skip.
  static bool setUploaded(const std::filesystem::path& path, bool uploaded) {
    const char value = uploaded ? '1' : '0';
    return ::setxattr(path.c_str(), kUploadedAttribute, &value, 1, 0) == 0;
  }
  // `file` as a cloud item that is not downloaded: only its placeholder, holding the content.
  static void placeRemote(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(placeholderOf(file), std::ios::binary) << content;
  }

 private:
  void arrive(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::rename(placeholderOf(file), file, ec);
  }

  const int arrivalPolls_;
  mutable std::mutex lock_;  // guards the three below
  std::map<std::filesystem::path, int> pending_;
  std::vector<std::filesystem::path> requests_;
  int polls_ = 0;
};

}  // namespace vantorel::clouddrive
