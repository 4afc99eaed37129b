#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/photos/photo_library.h"

namespace vantorel::app {

// Turns the photo library's cloud identifier of a clip (the same on every device of one cloud
// photo library) into something this machine's player can play. Both operations block (the
// access prompt, a download from the cloud): callers run them off the GUI thread. Every failure
// ends in none with at most one diagnostic line; nothing is thrown.
class MacPhotoLibraryService {
 public:
  // Diagnostic lines go to standard output unless `writeLine` is given.
  explicit MacPhotoLibraryService(std::shared_ptr<photos::PhotoLibrary> library = photos::systemPhotoLibrary(),
                                  std::function<void(const std::string&)> writeLine = {});

  // Authorised or limited access. Undecided: asks once and answers by the choice; denied and
  // restricted give false without a prompt.
  bool ensureReadAuthorized();
  // The asset's video, or none.
  std::optional<photos::PlayerItem> playerItem(const std::string& cloudIdentifier);

 private:
  void line(const std::string& text) const;

  std::shared_ptr<photos::PhotoLibrary> library_;
  std::function<void(const std::string&)> writeLine_;
};

}  // namespace vantorel::app
