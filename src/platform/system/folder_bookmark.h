#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::system {

// A remembered folder: its path with the device and inode it had when it was chosen, stored as
// one data item. There are no sandbox grants here, so a bookmark is a plain record of the path;
// the identity lets a reader tell that another folder has since taken that path.
struct FolderBookmark {
  std::string path;  // absolute, standardized (no trailing "/", no "." or "..")
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FolderBookmark&, const FolderBookmark&) = default;

  // A bookmark of the folder at `folder`: its standardized absolute form, which must be an
  // existing directory (links followed); none when it is not.
  static std::optional<FolderBookmark> make(const std::filesystem::path& folder);

  // The stored form: "VFB1", the device and the inode (64-bit little-endian), then the path.
  std::string encode() const;
  // None for bytes that are not such an object (a relative or empty path counts as not).
  static std::optional<FolderBookmark> decode(std::string_view data);

  struct Resolved {
    std::filesystem::path folder;
    bool stale = false;  // the path now names another directory than the one bookmarked
  };
  // The folder when a directory exists at the path; none when it does not.
  std::optional<Resolved> resolve() const;
};

// The standardized form of a folder path: absolute (against the working directory), "." and
// ".." taken out lexically and no trailing "/" (except for "/" itself).
std::filesystem::path standardizedFolderPath(const std::filesystem::path& folder);

// Whether this process may read the folder (access(2) with R_OK).
bool canReadFolder(const std::filesystem::path& folder);

}  // namespace vantorel::system
