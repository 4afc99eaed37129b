/*
 * Hands the proxy worker's container calls straight to a shared ICloudFileBackend, turning
 * arguments and results into the types of the worker's interface. It holds no state but that
 * shared pointer, which must not be null: every method uses it unchecked.
 */
#pragma once

#include <memory>

#include "app/proxy/proxy_pass_seams.h"
#include "app/sync/icloud_file_backend.h"

namespace vantorel::app {

// The file sync manager's cloud-drive store as the proxy worker's container: proxy movies by
// paths relative to the container's "Documents" folder. Safe from any thread.
class ICloudProxyContainer final : public ProxyFileContainer {
 public:
  explicit ICloudProxyContainer(std::shared_ptr<ICloudFileBackend> backend) : backend_(std::move(backend)) {}

  bool isAvailable() const override { return backend_->isAvailable(); }
  std::map<Uuid, std::string> listProxyFiles(const std::string& userId) const override {
    return backend_->listProxyFiles(userId);
  }
  void removeItem(const std::string& relativePath) override { backend_->removeItem(relativePath); }
  bool fileExists(const std::string& relativePath) const override { return backend_->fileExists(relativePath); }
  bool isUploaded(const std::string& relativePath) const override { return backend_->isUploaded(relativePath); }
  std::optional<std::filesystem::path> containerURL(const std::string& relativePath) const override {
    return backend_->documentURL(relativePath);
  }
  void evictItem(const std::string& relativePath) override { backend_->evictItem(relativePath); }
  // An empty hash is passed on as no hash, so the backend returns the present file without
  // comparing its content. The view points into sha256, which outlives the call.
  std::optional<std::filesystem::path> materialize(const std::string& relativePath, const std::string& sha256) override {
    return backend_->resolveVerifiedFile(relativePath,
                                         sha256.empty() ? std::nullopt : std::optional<std::string_view>(sha256));
  }
  MovedProxyFile moveIntoContainer(const std::filesystem::path& local, const std::string& relativePath) override {
    const StoredFile stored = storeFileInContainer(*backend_, local, relativePath);
    // A size that could not be read becomes 0, so 0 may mean an unknown size as well as an empty
    // file.
    return {stored.sha256, stored.size.value_or(0)};
  }

 private:
  std::shared_ptr<ICloudFileBackend> backend_;
};

}  // namespace vantorel::app
