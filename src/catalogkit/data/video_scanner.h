#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogkit/data/video_filter_rules.h"

namespace vantorel::catalogkit {

// A scan's answer: the video files in the Finder's order of their paths, and how many entries
// the rules and excluded roots removed (an excluded folder counts once, whatever it holds).
struct ScanResult {
  std::vector<std::filesystem::path> files;
  std::size_t skippedCount = 0;
};

// Failure of a scan (domain "VideoScanner"); what() is the message followed by the root's path.
class VideoScannerError : public std::runtime_error {
 public:
  enum Code : int {
    notADirectory = 1,    // "Provided URL is not a directory: "
    doesNotExist = 2,     // "Directory does not exist: "
    cannotEnumerate = 3,  // "Unable to enumerate directory "
  };
  VideoScannerError(Code code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  ~VideoScannerError() override;

  static constexpr const char* kDomain = "VideoScanner";
  const char* domain() const { return kDomain; }
  Code code() const { return code_; }

 private:
  Code code_;
};

// The seam through which library folders are scanned.
class VideoScanning {
 public:
  virtual ~VideoScanning();
  // With VideoFilterRules::none().
  ScanResult scan(const std::filesystem::path& root) const { return scan(root, VideoFilterRules::none()); }
  virtual ScanResult scan(const std::filesystem::path& root, const VideoFilterRules& rules) const = 0;
};

// Walks a folder tree once and lists its video files. Immutable after creation; a scan runs on
// the caller's thread.
//
// The root must be given as a directory: a path that ends in "/" (a path naming a file, without
// the slash, fails with notADirectory). Hidden entries (names beginning with ".") are neither
// listed nor entered nor counted; symbolic links are never followed into folders, so link loops
// cannot trap a scan; folders that cannot be read are left out silently. Returned paths are as
// enumerated under the root (not normalised).
class VideoScanner final : public VideoScanning {
 public:
  // The fifteen extensions the application scans for.
  static const std::set<std::string>& defaultSupportedExtensions();
  // Roots never entered nor listed by default: the application's cloud-drive container folder at
  // its default place, which holds the synced proxies and previews. Computed once per process.
  static const std::vector<std::string>& defaultExcludedRoots();
  // The default roots with `containerRoot` (a container folder the user chose) added when it is
  // absolute; standardized like every excluded root.
  static std::vector<std::string> excludedRootsWith(const std::filesystem::path& containerRoot);

  // supportedExtensions: lower case, without the dot. excludedRoots: absolute, normalised paths
  // without a trailing slash; absent takes defaultExcludedRoots(), an explicit list (even an
  // empty one) is used as given.
  explicit VideoScanner(std::set<std::string> supportedExtensions = defaultSupportedExtensions(),
                        std::optional<std::vector<std::string>> excludedRoots = std::nullopt);

  using VideoScanning::scan;
  ScanResult scan(const std::filesystem::path& root, const VideoFilterRules& rules) const override;

  const std::set<std::string>& supportedExtensions() const { return supportedExtensions_; }
  const std::vector<std::string>& excludedRoots() const { return excludedRoots_; }

 private:
  bool underExcludedRoot(const std::filesystem::path& entry) const;

  std::set<std::string> supportedExtensions_;
  std::vector<std::string> excludedRoots_;
};

}  // namespace vantorel::catalogkit
