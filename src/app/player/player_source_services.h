#pragma once

// The source chain's services over the application's own: the photo library bridge and the
// cloud-drive container. Header-only, so that the player library needs neither; whoever builds
// the chain with them links the application and the container.

#include <memory>

#include "app/media/mac_photo_library_service.h"
#include "app/player/player_source_chain.h"
#include "app/sync/icloud_file_backend.h"

namespace vantorel::app {

// The asset's playable file (this machine's library answers none: there is no photo library).
inline PlayerSourceServices::PhotosLookup photosLookup(std::shared_ptr<MacPhotoLibraryService> service) {
  return [service = std::move(service)](const std::string& cloudIdentifier) -> std::optional<std::filesystem::path> {
    const std::optional<photos::PlayerItem> item = service->playerItem(cloudIdentifier);
    if (!item) return std::nullopt;
    return item->file;
  };
}

// The proxy's verified local copy, waited for and checked against its digest; a mismatch
// answers none and keeps the file (the digest may be the stale one of a proxy made again).
inline PlayerSourceServices::ProxyFetch proxyFetch(std::shared_ptr<ICloudFileBackend> backend) {
  return [backend = std::move(backend)](const std::string& relativePath, const std::optional<std::string>& sha256,
                                        std::stop_token stop) {
    const std::optional<std::string_view> digest =
        sha256 && !sha256->empty() ? std::optional<std::string_view>(*sha256) : std::nullopt;
    return backend->resolveVerifiedFile(relativePath, digest, stop);
  };
}

}  // namespace vantorel::app
