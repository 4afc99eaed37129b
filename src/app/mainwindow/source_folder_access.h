#pragma once

#include <QByteArray>

#include <filesystem>
#include <stdexcept>

namespace vantorel::app {

// The source folder's bookmark here: a FolderBookmark record (path, device, inode). There is no
// sandbox grant to hold, so starting access is a check that this process may list and read the
// folder, and stopping it does nothing.
class SourceBookmarkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws SourceBookmarkError when the path is not an existing folder.
QByteArray createSourceBookmark(const std::filesystem::path& folder);

struct ResolvedSourceBookmark {
  std::filesystem::path folder;
  bool stale = false;  // another folder than the bookmarked one now has its path
};
// Throws SourceBookmarkError for bytes that are no bookmark and for a folder that is gone.
ResolvedSourceBookmark resolveSourceBookmark(const QByteArray& data);

// Whether this process may read the folder and search it (access(2), R_OK | X_OK).
bool startAccessingSourceFolder(const std::filesystem::path& folder);

}  // namespace vantorel::app
