#pragma once

// Where each exported scene goes, and whether a real cut sits there. The path of a scene depends
// only on the root, the clip, the label, the whole seconds of its bounds and the codec's
// container, so a later drag or export finds a file written earlier.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/export/finished_export.h"
#include "app/export/export_configuration.h"
#include "catalogkit/data/video_asset.h"

namespace vantorel::app {

// A scene bound as "%02dm%02ds" of its whole seconds; negative and non-finite values count as 0,
// values beyond 64 bits as the largest.
std::string exportTimeLabel(double seconds);

// Letters, marks, digits and spaces of `label` kept, everything else a space; the words joined
// with "_", cut to 25 characters, "_" trimmed from both ends. May be empty.
std::string sanitizedFileComponent(std::string_view label);

// root/parent/stem/base_start-end.ext. Folder and file names from a synced relative path are
// made safe ("." and ".." pieces replaced); none when the result would not lie inside `root`
// (a link on the way leading out).
std::optional<std::filesystem::path> exportDestinationURL(const std::filesystem::path& root,
                                                          const catalogkit::VideoAsset& asset, double start, double end,
                                                          std::string_view label, ExportConfiguration::Codec codec);

// A cut's destination folder, made with the folders above it that are missing. Unless kept, the
// folders it made that are still empty go again when it ends: a failed cut leaves no empty tree.
class DestinationFolders {
 public:
  explicit DestinationFolders(const std::filesystem::path& folder);
  ~DestinationFolders();
  DestinationFolders(const DestinationFolders&) = delete;
  DestinationFolders& operator=(const DestinationFolders&) = delete;
  void keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;  // innermost first
};

}  // namespace vantorel::app
