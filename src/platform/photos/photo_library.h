#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::photos {

// Access to the library at the read-and-write level.
enum class AuthorizationStatus { notDetermined, restricted, denied, authorized, limited };

// Something the player can play: a local movie file with the asset's video.
struct PlayerItem {
  std::filesystem::path file;
};

// The user's photo library: access, the mapping from the cross-device cloud identifier of an
// asset to this library's local identifier, and playable video of an asset (downloaded from
// the cloud first when allowed). Calls block (a prompt, a download) and may come from any
// thread.
class PhotoLibrary {
 public:
  struct Mapping {
    std::optional<std::string> localIdentifier;  // none with an error
    std::optional<std::string> error;
  };
  struct PlayerItemAnswer {
    std::optional<PlayerItem> item;
    // The library's information about the answer, by key; none when it gave none.
    std::optional<std::map<std::string, std::string>> info;
  };

  virtual ~PhotoLibrary() = default;
  virtual AuthorizationStatus authorizationStatus() = 0;
  // Asks the user once (a prompt) and returns the choice.
  virtual AuthorizationStatus requestAuthorization() = 0;
  // A mapping for each identifier the library answers for; a missing key is no mapping.
  virtual std::map<std::string, Mapping> localIdentifierMappings(const std::vector<std::string>& cloudIdentifiers) = 0;
  // The local identifiers of the assets found for it, in the library's order.
  virtual std::vector<std::string> fetchAssets(const std::string& localIdentifier) = 0;
  // The video of an asset as a player item, fetching it over the network when allowed, in the
  // automatic delivery mode.
  virtual PlayerItemAnswer requestPlayerItem(const std::string& assetLocalIdentifier, bool networkAccessAllowed) = 0;
};

// This machine's library. Linux has no photo library: access is denied without a prompt, and
// nothing is ever found.
std::shared_ptr<PhotoLibrary> systemPhotoLibrary();

}  // namespace vantorel::photos
