#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/hub/repo_id.h"

namespace vantorel::hub {

// The cache layout the public hub tools share, so that a model fetched by either is found by
// the other:
//   <root>/models--<namespace>--<name>/blobs/<etag>             the content, one file per etag
//   <root>/models--<namespace>--<name>/snapshots/<commit>/<file> relative links into blobs
//   <root>/models--<namespace>--<name>/refs/<revision>          the commit a revision names
//   <root>/.locks/models--<namespace>--<name>/<etag>.lock        flock(2) while a blob is written
// Reading never trusts the tree: a snapshot entry whose link leads out of the repository's
// folder is refused.
class HubCache {
 public:
  explicit HubCache(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path repoFolder(const RepoId& repo) const {
    return root_ / repo.cacheFolderName();
  }
  std::filesystem::path blobPath(const RepoId& repo, std::string_view etag) const {
    return repoFolder(repo) / "blobs" / std::string(etag);
  }
  std::filesystem::path snapshotFolder(const RepoId& repo, std::string_view commit) const {
    return repoFolder(repo) / "snapshots" / std::string(commit);
  }
  std::filesystem::path lockPath(const RepoId& repo, std::string_view etag) const {
    return root_ / ".locks" / repo.cacheFolderName() / (std::string(etag) + ".lock");
  }

  // The commit `revision` names: itself when it is a commit hash, else the content of its ref
  // file. std::nullopt when unknown, unreadable or not a commit hash.
  std::optional<std::string> resolveRevision(const RepoId& repo, std::string_view revision) const;

  // The snapshot folder of `revision` when it exists. Never throws.
  std::optional<std::filesystem::path> snapshotDirectory(const RepoId& repo,
                                                         std::string_view revision) const;

  // Whether the snapshot holds `file` (a safe relative path) as an existing regular file. Throws
  // HubError (unsafePath) when the entry or a folder on its way leads out of the repository.
  bool hasFile(const RepoId& repo, std::string_view commit, const std::filesystem::path& file) const;

  // Makes snapshots/<commit>/<file> a relative link to blobs/<etag>, replacing what was there.
  // Refuses (HubError unsafePath) a folder on the way that leads out of the snapshot.
  void linkIntoSnapshot(const RepoId& repo, std::string_view commit,
                        const std::filesystem::path& file, std::string_view etag) const;

  // Writes refs/<revision> = commit, atomically.
  void writeRef(const RepoId& repo, std::string_view revision, std::string_view commit) const;

 private:
  std::filesystem::path root_;
};

// Whether `path` lies inside `folder` (both resolved through links); false when either cannot
// be resolved.
bool isInside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vantorel::hub
