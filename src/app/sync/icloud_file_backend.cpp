#include "app/sync/icloud_file_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/crypto/content_hash.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_folders.h"

namespace vantorel::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashChunkBytes = 1048576;

const char* textOf(FileSyncBackendError::Code code) {
  switch (code) {
    case FileSyncBackendError::Code::unavailable:
      return "The cloud-drive folder is not available: it cannot be created or written.";
    case FileSyncBackendError::Code::invalidPath:
      return "The file path leads outside the cloud-drive folder.";
  }
  return "The cloud-drive folder failed.";
}

bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::optional<std::vector<std::uint8_t>> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// A file's size and change time as the verified marker records them; none when unreadable.
std::optional<std::string> fileStamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ostringstream out;
  out << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << "\n";
  return out.str();
}

bool isLowerHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A fresh file beside `target` for an atomic replace; throws filesystem_error.
std::pair<int, fs::path> temporaryBeside(const fs::path& target) {
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw fs::filesystem_error("cannot create a temporary file", target, std::error_code(errno, std::generic_category()));
  }
  return {fd, fs::path(name)};
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const fs::path& target) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fs::filesystem_error("cannot write", target, std::error_code(errno, std::generic_category()));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

FileSyncBackendError::FileSyncBackendError(Code code) : std::runtime_error(textOf(code)), code_(code) {}

ICloudFileBackend::ICloudFileBackend(std::string id, clouddrive::CloudDriveContainer container,
                                     std::shared_ptr<clouddrive::CloudDriveAgent> agent, Options options)
    : id_(std::move(id)), container_(std::move(container)), agent_(std::move(agent)), options_(std::move(options)) {}

void ICloudFileBackend::pause(std::stop_token stop) const {
  if (stop.stop_requested()) return;
  if (options_.sleep) {
    options_.sleep(stop, options_.pollInterval);
    return;
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, options_.pollInterval, [] { return false; });
}

// --- The file sync engine's store.

std::optional<fs::path> ICloudFileBackend::storeURL(std::string_view path) const {
  const auto root = container_.resolve();
  if (!root) return std::nullopt;
  return clouddrive::joinRelativePath(*root / "Documents" / "CatalogFiles", path);
}

void ICloudFileBackend::write(const std::string& path, const Bytes& data) {
  if (!container_.resolve()) throw FileSyncBackendError(FileSyncBackendError::Code::unavailable);
  const auto url = storeURL(path);
  if (!url) throw FileSyncBackendError(FileSyncBackendError::Code::invalidPath);
  fs::create_directories(url->parent_path());
  auto [fd, temporary] = temporaryBeside(*url);
  try {
    writeAll(fd, data.data(), data.size(), *url);
    if (::close(fd) != 0) {
      fd = -1;
      throw fs::filesystem_error("cannot write", *url, std::error_code(errno, std::generic_category()));
    }
    fd = -1;
    fs::rename(temporary, *url);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    fs::remove(temporary, ec);
    throw;
  }
}

std::optional<ICloudFileBackend::Bytes> ICloudFileBackend::read(const std::string& path, std::stop_token stop) {
  const auto url = storeURL(path);
  if (!url) return std::nullopt;
  if (isRegularFile(*url)) return readWhole(*url);
  try {
    agent_->startDownload(*url);
  } catch (...) {
    // A refused request still leaves the polls, in case the item arrives on its own.
  }
  for (int poll = 0; poll < options_.readPolls; ++poll) {
    if (isRegularFile(*url)) {
      if (auto data = readWhole(*url)) return data;
    }
    if (poll + 1 < options_.readPolls) pause(stop);
  }
  return std::nullopt;
}

void ICloudFileBackend::remove(const std::string& path) {
  const auto url = storeURL(path);
  if (!url) return;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*url, ec))) fs::remove(*url, ec);
}

bool ICloudFileBackend::exists(const std::string& path) {
  const auto url = storeURL(path);
  return url && (entryExists(*url) || entryExists(clouddrive::placeholderOf(*url)));
}

// --- Proxy files.

bool ICloudFileBackend::isAvailable() const { return container_.resolve().has_value(); }

std::optional<fs::path> ICloudFileBackend::documentURL(std::string_view relativePath) const {
  const auto root = container_.resolve();
  if (!root) return std::nullopt;
  return clouddrive::joinRelativePath(*root / "Documents", relativePath);
}

std::string ICloudFileBackend::proxyRelativePath(std::string_view ownerKey, const Uuid& clip) {
  return "Proxies/" + text::asciiLowercased(ownerKey) + "/" + clip.toLowerString() + ".mov";
}

bool ICloudFileBackend::fileExists(std::string_view relativePath) const {
  const auto url = documentURL(relativePath);
  return url && (entryExists(*url) || entryExists(clouddrive::placeholderOf(*url)));
}

bool ICloudFileBackend::isUploaded(std::string_view relativePath) const {
  const auto url = documentURL(relativePath);
  if (!url) return false;
  if (agent_->isUploaded(*url).value_or(false)) return true;
  return entryExists(clouddrive::placeholderOf(*url));
}

void ICloudFileBackend::removeItem(std::string_view relativePath) {
  const auto url = documentURL(relativePath);
  if (!url) return;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(*url, ec))) fs::remove(*url, ec);
}

void ICloudFileBackend::evictItem(std::string_view relativePath) {
  const auto url = documentURL(relativePath);
  if (!url) return;
  try {
    agent_->evict(*url);
  } catch (...) {
    // The local copy then stays.
  }
}

std::map<Uuid, std::string> ICloudFileBackend::listProxyFiles(std::string_view ownerKey) const {
  std::map<Uuid, std::string> out;
  const auto folder = documentURL("Proxies/" + text::asciiLowercased(ownerKey));
  if (!folder) return out;
  std::error_code ec;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 8 && name.starts_with(".") && name.ends_with(".icloud")) {
      name = name.substr(1, name.size() - 8);
    }
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (const auto clip = Uuid::fromString(stem)) out[*clip] = proxyRelativePath(ownerKey, *clip);
  }
  return out;
}

std::optional<fs::path> ICloudFileBackend::verifiedMarkerURL(std::string_view relativePath,
                                                             std::string_view expectedSHA256) const {
  // The prefix comes from a synced record: only hex digits become part of a file name.
  const std::string_view prefix = expectedSHA256.substr(0, 12);
  if (prefix.empty() || !isLowerHex(prefix)) return std::nullopt;
  std::string name(relativePath);
  std::replace(name.begin(), name.end(), '/', '_');
  const fs::path caches = options_.cachesFolder.empty() ? userCacheFolder() / "Vantorel" : options_.cachesFolder;
  return caches / "ProxyVerified" / (name + "." + std::string(prefix));
}

std::optional<fs::path> ICloudFileBackend::resolveVerifiedFile(std::string_view relativePath,
                                                               std::optional<std::string_view> expectedSHA256,
                                                               std::stop_token stop) {
  const auto url = documentURL(relativePath);
  if (!url) return std::nullopt;
  const bool wasPresent = isRegularFile(*url);
  if (!wasPresent) {
    if (!agent_->isCloudItem(*url)) return std::nullopt;
    try {
      agent_->startDownload(*url);
    } catch (...) {
      // Polled for all the same.
    }
    for (int sleeps = 0; !isRegularFile(*url); ++sleeps) {
      if (stop.stop_requested() || sleeps >= options_.resolveSleeps) return std::nullopt;
      pause(stop);
    }
  }
  if (!expectedSHA256 || expectedSHA256->empty()) return url;

  const auto marker = verifiedMarkerURL(relativePath, *expectedSHA256);
  if (!marker) return std::nullopt;  // not a digest this file could ever match
  std::error_code ec;
  if (wasPresent) {
    const auto stamp = fileStamp(*url);
    std::ifstream in(*marker, std::ios::binary);
    std::ostringstream recorded;
    recorded << in.rdbuf();
    if (in && stamp && recorded.str() == *stamp) return url;
  } else {
    fs::remove(*marker, ec);
  }
  if (stop.stop_requested()) return std::nullopt;

  const auto stamp = fileStamp(*url);
  bool matches = false;
  try {
    matches = sha256Hex(*url) == *expectedSHA256;
  } catch (const std::exception&) {
    matches = false;
  }
  if (!matches) {
    // Kept: a stale expected hash must not delete a good proxy for every device.
    fs::remove(*marker, ec);
    return std::nullopt;
  }
  fs::create_directories(marker->parent_path(), ec);
  std::ofstream(*marker, std::ios::binary | std::ios::trunc) << stamp.value_or("");
  return url;
}

void ICloudFileBackend::moveIntoContainer(const fs::path& local, std::string_view relativePath) {
  if (!container_.resolve()) throw FileSyncBackendError(FileSyncBackendError::Code::unavailable);
  const auto url = documentURL(relativePath);
  if (!url) throw FileSyncBackendError(FileSyncBackendError::Code::invalidPath);
  fs::create_directories(url->parent_path());
  if (fs::is_directory(fs::symlink_status(*url))) {
    throw fs::filesystem_error("a folder is in the way", *url, std::make_error_code(std::errc::is_a_directory));
  }
  std::error_code ec;
  fs::rename(local, *url, ec);
  if (ec == std::errc::cross_device_link) {
    // Another file system: copy beside the target, then replace it in one step.
    auto [fd, temporary] = temporaryBeside(*url);
    ::close(fd);
    try {
      fs::copy_file(local, temporary, fs::copy_options::overwrite_existing);
      fs::rename(temporary, *url);
    } catch (...) {
      fs::remove(temporary, ec);
      throw;
    }
    fs::remove(local);
  } else if (ec) {
    throw fs::filesystem_error("cannot move the file into the cloud-drive folder", local, *url, ec);
  }
  // An evicted earlier version no longer stands for this file.
  fs::remove(clouddrive::placeholderOf(*url), ec);
}

std::string ICloudFileBackend::sha256Hex(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  crypto::ContentHash hash(crypto::ContentHash::Kind::sha256);
  std::vector<char> chunk(kHashChunkBytes);
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "cannot read " + file.string());
    }
    if (n == 0) break;
    hash.update(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);  // a close error after a full read changes nothing
  return hash.finishHex();
}

StoredFile storeFileInContainer(ICloudFileBackend& backend, const fs::path& local, std::string_view relativePath) {
  StoredFile stored;
  std::error_code ec;
  const auto size = fs::file_size(local, ec);
  if (!ec) stored.size = static_cast<std::int64_t>(size);
  stored.sha256 = ICloudFileBackend::sha256Hex(local);
  backend.moveIntoContainer(local, relativePath);
  return stored;
}

}  // namespace vantorel::app
