#include "platform/hub/hub_cache.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <system_error>

#include "platform/hub/file_patterns.h"
#include "platform/hub/hub_error.h"

namespace vantorel::hub {
namespace fs = std::filesystem;

namespace {

std::string uniqueSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(::getpid()) + "-" + std::to_string(rng());
}

}  // namespace

bool isInside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return false;
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}

std::optional<std::string> HubCache::resolveRevision(const RepoId& repo,
                                                     std::string_view revision) const {
  if (isCommitHash(revision)) return std::string(revision);
  const auto relative = safeRelativePath(revision);
  if (!relative) return std::nullopt;
  std::ifstream in(repoFolder(repo) / "refs" / *relative);
  std::string commit;
  if (!in || !std::getline(in, commit)) return std::nullopt;
  while (!commit.empty() && (commit.back() == '\r' || commit.back() == ' ')) commit.pop_back();
  if (!isCommitHash(commit)) return std::nullopt;
  return commit;
}

std::optional<fs::path> HubCache::snapshotDirectory(const RepoId& repo,
                                                    std::string_view revision) const {
  const auto commit = resolveRevision(repo, revision);
  if (!commit) return std::nullopt;
  const fs::path folder = snapshotFolder(repo, *commit);
  std::error_code ec;
  if (!fs::is_directory(folder, ec) || !isInside(repoFolder(repo), folder)) return std::nullopt;
  return folder;
}

bool HubCache::hasFile(const RepoId& repo, std::string_view commit, const fs::path& file) const {
  const fs::path entry = snapshotFolder(repo, commit) / file;
  std::error_code ec;
  const fs::file_status linkStatus = fs::symlink_status(entry, ec);
  if (ec || !fs::exists(linkStatus)) return false;
  if (!isInside(repoFolder(repo), entry)) {
    throw HubError(HubError::Code::unsafePath,
                   "The cached file " + entry.string() + " leads out of the model's folder.");
  }
  return fs::is_regular_file(entry, ec);
}

void HubCache::linkIntoSnapshot(const RepoId& repo, std::string_view commit, const fs::path& file,
                                std::string_view etag) const {
  const fs::path snapshot = snapshotFolder(repo, commit);
  const fs::path entry = snapshot / file;
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) {
    throw HubError(HubError::Code::disk,
                   "Could not create " + entry.parent_path().string() + ": " + ec.message());
  }
  if (!isInside(repoFolder(repo), entry.parent_path())) {
    throw HubError(HubError::Code::unsafePath,
                   "The snapshot folder " + entry.parent_path().string() +
                       " leads out of the model's folder.");
  }
  // snapshots/<commit>/<dirs...>/<name> -> ../(per dir)../../blobs/<etag>
  fs::path target;
  const auto depth = static_cast<std::size_t>(std::distance(file.begin(), file.end()));
  for (std::size_t i = 1; i < depth; ++i) target /= "..";
  target = target / ".." / ".." / "blobs" / std::string(etag);

  const fs::path temporary = entry.parent_path() / ("." + entry.filename().string() + ".link-" + uniqueSuffix());
  fs::create_symlink(target, temporary, ec);
  if (!ec) fs::rename(temporary, entry, ec);
  if (ec) {
    fs::remove(temporary);
    throw HubError(HubError::Code::disk, "Could not link " + entry.string() + ": " + ec.message());
  }
}

void HubCache::writeRef(const RepoId& repo, std::string_view revision,
                        std::string_view commit) const {
  const auto relative = safeRelativePath(revision);
  if (!relative) {
    throw HubError(HubError::Code::unsafePath, "Unsafe revision name: '" + std::string(revision) + "'.");
  }
  const fs::path ref = repoFolder(repo) / "refs" / *relative;
  std::error_code ec;
  fs::create_directories(ref.parent_path(), ec);
  const fs::path temporary = ref.parent_path() / ("." + ref.filename().string() + ".tmp-" + uniqueSuffix());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << commit;
    out.close();
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::rename(temporary, ref, ec);
  if (ec) {
    fs::remove(temporary);
    throw HubError(HubError::Code::disk, "Could not write " + ref.string() + ": " + ec.message());
  }
}

}  // namespace vantorel::hub
