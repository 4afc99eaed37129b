#include "catalogkit/data/video_scanner.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/clouddrive/cloud_drive_container.h"
#include "platform/foundation/text.h"

namespace vantorel::catalogkit {

namespace fs = std::filesystem;

VideoScannerError::~VideoScannerError() = default;
VideoScanning::~VideoScanning() = default;

namespace {

// The path as a URL's path shows it: without the trailing slash (except for "/" itself).
std::string displayPath(const fs::path& root) {
  std::string s = root.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Absolute, "." and ".." resolved lexically, no trailing slash; links are not resolved.
std::string standardized(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  std::string s = absolute.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool isHidden(const fs::path& p) {
  std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

}  // namespace

const std::set<std::string>& VideoScanner::defaultSupportedExtensions() {
  static const std::set<std::string> extensions{"mov", "mp4", "m4v", "avi",  "mkv",
                                                "hevc", "webm", "mts", "m2ts", "ts",
                                                "wmv", "flv", "f4v", "3gp", "3g2"};
  return extensions;
}

const std::vector<std::string>& VideoScanner::defaultExcludedRoots() {
  static const std::vector<std::string> roots{standardized(clouddrive::CloudDriveContainer::defaultRoot())};
  return roots;
}

std::vector<std::string> VideoScanner::excludedRootsWith(const fs::path& containerRoot) {
  std::vector<std::string> roots = defaultExcludedRoots();
  if (containerRoot.is_absolute()) {
    std::string root = standardized(containerRoot);
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  return roots;
}

VideoScanner::VideoScanner(std::set<std::string> supportedExtensions,
                           std::optional<std::vector<std::string>> excludedRoots)
    : supportedExtensions_(std::move(supportedExtensions)),
      excludedRoots_(excludedRoots ? std::move(*excludedRoots) : defaultExcludedRoots()) {}

bool VideoScanner::underExcludedRoot(const fs::path& entry) const {
  if (excludedRoots_.empty()) return false;
  std::string p = standardized(entry);
  for (const auto& r : excludedRoots_) {
    if (p == r) return true;
    if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') return true;
  }
  return false;
}

ScanResult VideoScanner::scan(const fs::path& root, const VideoFilterRules& rules) const {
  const std::string rootText = root.string();
  if (rootText.empty() || rootText.back() != '/')
    throw VideoScannerError(VideoScannerError::notADirectory,
                            "Provided URL is not a directory: " + displayPath(root));
  std::error_code ec;
  if (!fs::exists(root, ec))
    throw VideoScannerError(VideoScannerError::doesNotExist,
                            "Directory does not exist: " + displayPath(root));

  ScanResult result;
  // Folder names compare as texts: composed and decomposed spellings of a name are one name.
  std::set<std::string> excludedFolderNames;
  for (const auto& name : rules.excludedFolderNames) excludedFolderNames.insert(text::toNfc(name));
  // Folders still to list; each is opened once, and one that cannot be opened is left out
  // (except the root, whose failure is the scan's).
  std::vector<fs::path> pending{root};
  bool atRoot = true;
  while (!pending.empty()) {
    fs::path folder = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) {
      if (atRoot)
        throw VideoScannerError(VideoScannerError::cannotEnumerate,
                                "Unable to enumerate directory " + displayPath(root));
      continue;
    }
    atRoot = false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;  // the rest of an unreadable folder is not listed
      const fs::directory_entry& entry = *it;
      const fs::path& path = entry.path();
      if (isHidden(path)) continue;

      // The entry itself, not what a link points to: links are never followed into folders.
      std::error_code statusError;
      fs::file_status status = entry.symlink_status(statusError);
      bool isDirectory = !statusError && fs::is_directory(status);

      if (isDirectory) {
        if (underExcludedRoot(path) ||
            (!excludedFolderNames.empty() &&
             excludedFolderNames.count(text::toNfc(text::toLower(path.filename().string()))))) {
          ++result.skippedCount;
          continue;
        }
        pending.push_back(path);
        continue;
      }

      std::string extension = path.extension().string();
      if (extension.size() < 2) continue;
      if (!supportedExtensions_.count(text::toLower(std::string_view(extension).substr(1))))
        continue;
      // Only a regular file, or a link that leads to one, holds a clip: a FIFO's opening waits
      // for a writer, and a device or socket has no content to read.
      if (!fs::is_regular_file(status)) {
        std::error_code targetError;
        if (!fs::is_symlink(status) || !fs::is_regular_file(entry.status(targetError)) || targetError) continue;
      }
      if (underExcludedRoot(path)) {
        ++result.skippedCount;
        continue;
      }
      std::error_code sizeError;
      std::uintmax_t size = entry.file_size(sizeError);
      std::optional<std::int64_t> sizeBytes;
      if (!sizeError) sizeBytes = static_cast<std::int64_t>(size);
      if (rules.shouldExclude(path, sizeBytes)) {
        ++result.skippedCount;
        continue;
      }
      result.files.push_back(path);
    }
  }

  // The Finder's order of the path strings; keys are made once per path.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(result.files.size());
  for (std::size_t i = 0; i < result.files.size(); ++i)
    keys.emplace_back(text::standardSortKey(result.files[i].string()), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return result.files[a.second].string() < result.files[b.second].string();
  });
  std::vector<fs::path> sorted;
  sorted.reserve(result.files.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(result.files[index]));
  result.files = std::move(sorted);
  return result;
}

}  // namespace vantorel::catalogkit
