#include "platform/photos/photo_library.h"

namespace vantorel::photos {

namespace {

class UnavailablePhotoLibrary final : public PhotoLibrary {
 public:
  AuthorizationStatus authorizationStatus() override { return AuthorizationStatus::denied; }
  AuthorizationStatus requestAuthorization() override { return AuthorizationStatus::denied; }
  std::map<std::string, Mapping> localIdentifierMappings(const std::vector<std::string>&) override { return {}; }
  std::vector<std::string> fetchAssets(const std::string&) override { return {}; }
  PlayerItemAnswer requestPlayerItem(const std::string&, bool) override { return {}; }
};

}  // namespace

std::shared_ptr<PhotoLibrary> systemPhotoLibrary() {
  static const auto library = std::make_shared<UnavailablePhotoLibrary>();
  return library;
}

}  // namespace vantorel::photos
