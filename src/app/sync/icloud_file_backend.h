#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clouddrive/cloud_drive_agent.h"
#include "platform/clouddrive/cloud_drive_container.h"
#include "platform/foundation/uuid.h"
#include "sync_core/sync/file_sync_engine.h"

namespace vantorel::app {

// Failures of the cloud-drive file store. what() is a sentence for people.
class FileSyncBackendError : public std::runtime_error {
 public:
  enum class Code {
    unavailable,  // the container folder cannot be made or written
    invalidPath,  // a relative path that would lead out of its folder
  };
  explicit FileSyncBackendError(Code code);
  Code code() const { return code_; }

 private:
  Code code_;
};

// A proxy file moved into the container: its lower-case hex SHA-256 and its size in bytes (none
// when the size could not be read).
struct StoredFile {
  std::string sha256;
  std::optional<std::int64_t> size;
};

struct ICloudFileBackendOptions {
  using Sleep = std::function<void(std::stop_token, std::chrono::milliseconds)>;
  std::chrono::milliseconds pollInterval{500};
  int readPolls = 20;       // a store read waits for a download about 10 s
  int resolveSleeps = 120;  // a proxy resolution waits about 60 s
  Sleep sleep;              // an interruptible sleep when empty
  std::filesystem::path cachesFolder;  // $XDG_CACHE_HOME/Vantorel when empty
};

// The cloud-drive container as the file sync engine's store (below "Documents/CatalogFiles/")
// and the toolbox for proxy movies (below "Documents/", e.g. "Proxies/<owner>/<clip>.mov").
// Relative paths may come from synced records: every operation resolves them only inside its
// folder and treats any other path as absent (or throws invalidPath where it throws). The
// container is resolved anew by every call. Safe from any thread; calls on the same path are
// not coordinated (the last writer wins).
class ICloudFileBackend final : public sync_core::FileBackend {
 public:
  using Bytes = std::vector<std::uint8_t>;

  using Options = ICloudFileBackendOptions;

  ICloudFileBackend(std::string id, clouddrive::CloudDriveContainer container,
                    std::shared_ptr<clouddrive::CloudDriveAgent> agent, Options options = {});

  // --- The file sync engine's store.
  std::string id() const override { return id_; }
  // Throws unavailable, invalidPath, or std::filesystem::filesystem_error; the old file stays
  // when the write fails.
  void write(const std::string& path, const Bytes& data) override;
  // None when unavailable, refused or unreadable. An absent file is asked for and waited for
  // (readPolls polls, pollInterval apart); a stop request ends the sleeps at once.
  std::optional<Bytes> read(const std::string& path) override { return read(path, {}); }
  std::optional<Bytes> read(const std::string& path, std::stop_token stop);
  // Failures are ignored.
  void remove(const std::string& path) override;
  // The file or its placeholder exists.
  bool exists(const std::string& path) override;

  // --- Proxy files, by paths relative to "Documents".
  bool isAvailable() const;
  // Where the path lies on the local disk; none when unavailable or refused.
  std::optional<std::filesystem::path> documentURL(std::string_view relativePath) const;
  // "Proxies/" + lower-cased owner + "/" + lower-case clip id + ".mov".
  static std::string proxyRelativePath(std::string_view ownerKey, const Uuid& clip);
  bool fileExists(std::string_view relativePath) const;
  // The agent's current flag; without one, whether only the placeholder exists.
  bool isUploaded(std::string_view relativePath) const;
  // Failures ignored; nothing when unavailable or refused.
  void removeItem(std::string_view relativePath);
  void evictItem(std::string_view relativePath);
  // Clip id -> proxy path for every entry (or placeholder) of "Proxies/<owner>" whose name
  // without its last extension is a UUID; empty when the folder cannot be listed.
  std::map<Uuid, std::string> listProxyFiles(std::string_view ownerKey) const;
  // A present local file with the content, verified against `expectedSHA256` when one is given
  // (not empty); none otherwise. Waits for a file not downloaded yet (resolveSleeps polls). A
  // verified file leaves a marker (in "ProxyVerified" of the caches folder) that records its size
  // and change time, so it is not hashed again until it changes. A mismatch keeps the file:
  // the expected hash may be the stale one of a proxy made again elsewhere.
  std::optional<std::filesystem::path> resolveVerifiedFile(std::string_view relativePath,
                                                           std::optional<std::string_view> expectedSHA256,
                                                           std::stop_token stop = {});
  // Moves `local` to the path, replacing a file there (across file systems too). Throws
  // unavailable, invalidPath, or std::filesystem::filesystem_error.
  void moveIntoContainer(const std::filesystem::path& local, std::string_view relativePath);

  // Lower-case hex SHA-256 of the file, read in 1 MiB chunks. Throws std::system_error when it
  // cannot be opened or read.
  static std::string sha256Hex(const std::filesystem::path& file);

  // The marker of a verified proxy (tests).
  std::optional<std::filesystem::path> verifiedMarkerURL(std::string_view relativePath,
                                                         std::string_view expectedSHA256) const;

 private:
  std::optional<std::filesystem::path> storeURL(std::string_view path) const;
  void pause(std::stop_token stop) const;

  const std::string id_;
  const clouddrive::CloudDriveContainer container_;
  const std::shared_ptr<clouddrive::CloudDriveAgent> agent_;
  const Options options_;
};

// The file sync manager's store, blocking (callers run it off the GUI thread): the local file's
// size (none when unreadable) and SHA-256, then the move into the container at the path; the
// local file is gone afterwards. Throws unavailable, invalidPath, the hash's std::system_error
// or the move's filesystem_error, leaving the container as it was.
StoredFile storeFileInContainer(ICloudFileBackend& backend, const std::filesystem::path& local,
                                std::string_view relativePath);

}  // namespace vantorel::app
