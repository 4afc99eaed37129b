/*
 * Resolves a cloud identifier to a player item in steps: access check, mapping to a local
 * identifier, asset fetch, then the item request. Each step needs the result of the one before,
 * and the first failure ends the chain with none. A refused access is silent, while the later
 * failures each write one line.
 */
#include "app/media/mac_photo_library_service.h"

#include <cstdio>

namespace vantorel::app {

namespace {

using photos::AuthorizationStatus;

// Limited access counts as granted; an asset outside the user's selection then simply fails in a
// later step.
bool granted(AuthorizationStatus status) {
  return status == AuthorizationStatus::authorized || status == AuthorizationStatus::limited;
}

// An absent map gives nil and an empty one gives []. Entries a=1 and b=2 give ["a": 1, "b": 2].
std::string describe(const std::optional<std::map<std::string, std::string>>& info) {
  if (!info) return "nil";
  std::string out = "[";
  for (const auto& [key, value] : *info) {
    // The opening bracket is one character, so a longer string means an entry is already there and
    // a comma is due.
    if (out.size() > 1) out += ", ";
    out += "\"" + key + "\": " + value;
  }
  return out + "]";
}

}  // namespace

MacPhotoLibraryService::MacPhotoLibraryService(std::shared_ptr<photos::PhotoLibrary> library,
                                               std::function<void(const std::string&)> writeLine)
    : library_(std::move(library)), writeLine_(std::move(writeLine)) {}

void MacPhotoLibraryService::line(const std::string& text) const {
  if (writeLine_) return writeLine_(text);
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool MacPhotoLibraryService::ensureReadAuthorized() {
  const AuthorizationStatus status = library_->authorizationStatus();
  // Only the undecided state leads to a request; any other status is judged as it stands.
  if (status == AuthorizationStatus::notDetermined) return granted(library_->requestAuthorization());
  return granted(status);
}

std::optional<photos::PlayerItem> MacPhotoLibraryService::playerItem(const std::string& cloudIdentifier) {
  if (!ensureReadAuthorized()) return std::nullopt;
  const auto mappings = library_->localIdentifierMappings({cloudIdentifier});
  const auto found = mappings.find(cloudIdentifier);
  // Three cases count as no mapping: no entry for the identifier, an entry with an error, and an
  // entry without a local identifier.
  if (found == mappings.end() || found->second.error || !found->second.localIdentifier) {
    line("[MacPhotos] cloudId → local mapping failed (" + cloudIdentifier + ") — not in this iCloud Photos library?");
    return std::nullopt;
  }
  const std::string& localIdentifier = *found->second.localIdentifier;
  const auto assets = library_->fetchAssets(localIdentifier);
  if (assets.empty()) {
    line("[MacPhotos] PHAsset fetch empty for " + localIdentifier);
    return std::nullopt;
  }
  // front() relies on the empty check above. Network access is allowed, so this call may block on
  // a download.
  auto answer = library_->requestPlayerItem(assets.front(), /*networkAccessAllowed=*/true);
  if (!answer.item) line("[MacPhotos] requestPlayerItem nil info=" + describe(answer.info));
  return answer.item;
}

}  // namespace vantorel::app
