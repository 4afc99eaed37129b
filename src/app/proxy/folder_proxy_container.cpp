/*
 * Plays a cloud drive on a local folder: a clip's proxy is either a plain file or, once evicted, a
 * hidden placeholder beside it, and the two states are exchanged by renaming. Each relative path
 * goes through one check that keeps it inside the root, and the resolved path also serves as the
 * key of the upload flags. A proxy moved in starts without its flag, can be evicted only after the
 * flag is set, and comes back through materialize, which checks its hash. The mutex guards the set
 * of flags alone, so file operations run outside it.
 */
#include "app/proxy/folder_proxy_container.h"

#include <cerrno>

#include "platform/crypto/content_hash.h"
#include "platform/foundation/path_inside.h"
#include "platform/foundation/text.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMovieSuffix = ".mov";
constexpr std::string_view kPlaceholderSuffix = ".icloud";

// Looks at the entry itself and does not follow links, so a symbolic link does not count as a
// file. A missing entry or a failed lookup gives false.
bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// A rename, or a copy and removal across file systems.
void moveFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return;
  // Only a rename across file systems falls through to the copy; any other failure is reported as
  // it is.
  if (ec != std::errc::cross_device_link) throw ProxyContainerError("The proxy could not be moved into the cloud-drive folder: " + ec.message());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // A failed copy may leave part of a file at the target, which would later pass as the proxy.
    // The second error code keeps the copy's error for the message.
    std::error_code ignored;
    fs::remove(to, ignored);
    throw ProxyContainerError("The proxy could not be copied into the cloud-drive folder: " + ec.message());
  }
  // The copy is already complete here, so a source that cannot be removed does not fail the move.
  fs::remove(from, ec);
}

}  // namespace

std::optional<fs::path> FolderProxyContainer::resolve(const std::string& relativePath) const {
  return paths::joinInsideFolder(root_, relativePath);
}

void FolderProxyContainer::setUploaded(const std::string& relativePath, bool uploaded) {
  const auto path = resolve(relativePath);
  if (!path) return;
  std::lock_guard guard(lock_);
  if (uploaded) {
    // The key is the resolved path, so isUploaded and the erasing methods must resolve the same
    // way to find the flag.
    uploaded_.insert(path->string());
  } else {
    uploaded_.erase(path->string());
  }
}

bool FolderProxyContainer::isAvailable() const {
  std::error_code ec;
  return fs::is_directory(root_, ec);
}

std::map<Uuid, std::string> FolderProxyContainer::listProxyFiles(const std::string& userId) const {
  std::map<Uuid, std::string> files;
  const std::string user = text::asciiLowercased(userId);
  const auto folder = resolve("Proxies/" + user);
  // An empty id would list the shared parent folder and an id with a slash a deeper one, so both
  // give an empty list.
  if (!folder || user.empty() || user.find('/') != std::string::npos) return files;
  std::error_code ec;
  // The error-code forms do not throw: a missing folder skips the loop, and an error midway ends
  // it with the entries found so far.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (const auto id = clipIDOfEntryName(it->path().filename().string())) {
      // The path is built from the id, not the entry's name, so a file and its placeholder fall on
      // the same key and both yield the plain ".mov" path.
      files[*id] = "Proxies/" + user + "/" + id->toLowerString() + std::string(kMovieSuffix);
    }
  }
  return files;
}

void FolderProxyContainer::removeItem(const std::string& relativePath) {
  const auto path = resolve(relativePath);
  if (!path) throw ProxyContainerError("The path leads out of the cloud-drive folder.");
  std::error_code ec;
  // Proxy files only: a folder (the user's, the drive's own) is never removed here.
  if (fs::is_directory(fs::symlink_status(*path, ec))) throw ProxyContainerError("The path names a folder.");
  fs::remove(*path, ec);
  if (ec) throw ProxyContainerError("The proxy could not be removed: " + ec.message());
  fs::remove(placeholderOf(*path), ec);
  if (ec) throw ProxyContainerError("The proxy's placeholder could not be removed: " + ec.message());
  // Reached only when both removals succeeded; after a throw the flag is still set.
  std::lock_guard guard(lock_);
  uploaded_.erase(path->string());
}

bool FolderProxyContainer::fileExists(const std::string& relativePath) const {
  const auto path = resolve(relativePath);
  // An evicted proxy still exists for callers, since its placeholder can be turned back into the
  // file.
  return path && (isFile(*path) || isFile(placeholderOf(*path)));
}

bool FolderProxyContainer::isUploaded(const std::string& relativePath) const {
  const auto path = resolve(relativePath);
  if (!path) return false;
  std::lock_guard guard(lock_);
  return uploaded_.count(path->string()) != 0;
}

std::optional<fs::path> FolderProxyContainer::containerURL(const std::string& relativePath) const {
  if (!isAvailable()) return std::nullopt;
  return resolve(relativePath);
}

void FolderProxyContainer::evictItem(const std::string& relativePath) {
  const auto path = resolve(relativePath);
  if (!path || !isFile(*path) || !isUploaded(relativePath)) return;
  std::error_code ignored;
  // A failed rename leaves the local copy in place, so the eviction simply does not happen.
  fs::rename(*path, placeholderOf(*path), ignored);
}

std::optional<fs::path> FolderProxyContainer::materialize(const std::string& relativePath, const std::string& sha256) {
  const auto path = containerURL(relativePath);
  if (!path) return std::nullopt;
  if (!isFile(*path)) {
    const fs::path placeholder = placeholderOf(*path);
    if (!isFile(placeholder)) return std::nullopt;
    std::error_code ec;
    fs::rename(placeholder, *path, ec);  // the download
    if (ec) return std::nullopt;
  }
  const auto digest = crypto::fileSHA256Hex(*path);
  // The expected hash may be in upper case. When it is empty the comparison is skipped, but the
  // file must still be readable enough to hash. A mismatch returns none and leaves the file where
  // it is.
  if (!digest || (!sha256.empty() && text::asciiLowercased(sha256) != *digest)) return std::nullopt;
  return path;
}

MovedProxyFile FolderProxyContainer::moveIntoContainer(const fs::path& local, const std::string& relativePath) {
  if (!isAvailable()) throw ProxyContainerError("The cloud-drive folder is not available.");
  const auto path = resolve(relativePath);
  if (!path) throw ProxyContainerError("The path leads out of the cloud-drive folder.");
  // Hashed before anything changes in the container, so an unreadable source throws with the old
  // proxy and its flag intact.
  const auto digest = crypto::fileSHA256Hex(local);
  if (!digest) throw ProxyContainerError("The proxy could not be read.");
  std::error_code sizeError, ec;
  const auto size = fs::file_size(local, sizeError);
  fs::create_directories(path->parent_path(), ec);
  if (ec) throw ProxyContainerError("The cloud-drive folder could not be prepared: " + ec.message());
  {
    // Cleared before the move, so the new content is never seen under the old file's uploaded
    // flag. If the move then throws, the flag stays cleared.
    std::lock_guard guard(lock_);
    uploaded_.erase(path->string());
  }
  moveFile(local, *path);
  std::error_code ignored;
  // A placeholder left from an earlier eviction holds the old content, and materialize would bring
  // that back if the new file went missing.
  fs::remove(placeholderOf(*path), ignored);
  return {*digest, sizeError ? 0 : static_cast<std::int64_t>(size)};
}

fs::path FolderProxyContainer::placeholderOf(const fs::path& file) {
  // "Proxies/u/a.mov" becomes "Proxies/u/.a.mov.icloud".
  return file.parent_path() / ("." + file.filename().string() + std::string(kPlaceholderSuffix));
}

std::optional<Uuid> FolderProxyContainer::clipIDOfEntryName(std::string_view name) {
  std::string_view stem = name;
  // ".icloud" alone is both the dot and the suffix: too short to hold a name between them.
  if (stem.size() > 1 + kPlaceholderSuffix.size() && stem.starts_with('.') && stem.ends_with(kPlaceholderSuffix)) {
    stem.remove_prefix(1);
    stem.remove_suffix(kPlaceholderSuffix.size());
  }
  if (!stem.ends_with(kMovieSuffix)) return std::nullopt;
  stem.remove_suffix(kMovieSuffix.size());
  const auto id = Uuid::fromString(stem);
  // The round trip rejects other spellings of a UUID, such as upper case. listProxyFiles rebuilds
  // the path from the lower-case id, which might not match such an entry.
  if (!id || id->toLowerString() != stem) return std::nullopt;
  return id;
}

}  // namespace vantorel::app
