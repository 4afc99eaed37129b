#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/crypto/symmetric_key.h"
#include "platform/foundation/uuid.h"
#include "sync_core/catalog_record.h"
#include "sync_core/hls/vantorel_resource_loader.h"

namespace vantorel::backend {
class RestClient;
}

namespace vantorel::app {

class AuthManager;
class MacSyncKeyManager;

// What a playback handle takes from the account and the key manager, read on the GUI thread so
// that the handle can be built on a worker.
struct HLSPlaybackAccess {
  std::optional<std::string> userId;                 // none when signed out
  std::shared_ptr<const backend::RestClient> rest;   // the hosted-backend tables of the account
  std::function<std::string(std::stop_token)> accessToken;  // the streaming API's bearer token
  // The backend the token is of; a streaming API off its origin gets no token. Empty: the test's
  // token, sent wherever the services say.
  std::string backendURL;
  std::optional<crypto::SymmetricKey> catalogKey;    // the key manager's crypto box key
  // A shared clip's key, from the clip's own listed row; none: the user's own clip, whose key
  // comes from the self collection only. Another sharer's row for the same id must not decide a
  // shared clip's key, nor any collection's row the key of one of the user's own.
  std::optional<crypto::SymmetricKey> clipKey;

  static HLSPlaybackAccess of(const AuthManager& auth, const MacSyncKeyManager& keys);
};

struct HLSPlayerHandleServices {
  std::string streamingAPIBaseURL;                 // empty: the maker's API base URL
  std::function<void(const std::string&)> printLine;  // empty: standard output
};

// A published encrypted stream made playable: the loader with its loopback bridge, and the
// asset (the bridge URL of the entry playlist) a player opens. Keep the handle while the asset
// is in use; releasing it closes the bridge.
class HLSPlayerHandle {
 public:
  static constexpr const char* kPlayableBackend = "tigris";
  static constexpr const char* kMasterProfile = "hls-aes128-abr";

  // None for a missing or non-"tigris" reference, a signed-out account or no catalog key
  // (silently), a clip key that cannot be resolved (with the "[HLSPlayback] clip key resolve
  // failed" line) or a bridge that cannot open (with a line). Blocks while the key is resolved:
  // call it off the GUI thread.
  static std::unique_ptr<HLSPlayerHandle> make(const Uuid& clipId,
                                               const std::optional<sync_core::CatalogRecord::FileRef>& reference,
                                               std::optional<double> durationSeconds, const HLSPlaybackAccess& access,
                                               const HLSPlayerHandleServices& services = {});

  // The same from the GUI thread: the account and key manager are read there, the handle is
  // built on a worker, and `done` is called on `context`'s thread (not at all once `context`
  // is gone).
  static void makeAsync(QObject* context, const Uuid& clipId,
                        const std::optional<sync_core::CatalogRecord::FileRef>& reference,
                        std::optional<double> durationSeconds, const AuthManager& auth,
                        const MacSyncKeyManager& keys, std::function<void(std::shared_ptr<HLSPlayerHandle>)> done,
                        HLSPlayerHandleServices services = {},
                        std::optional<crypto::SymmetricKey> sharedClipKey = std::nullopt);

  sync_core::VantorelResourceLoader& loader() { return *loader_; }
  const sync_core::HLSAsset& asset() const { return asset_; }

 private:
  HLSPlayerHandle(std::unique_ptr<sync_core::VantorelResourceLoader> loader, sync_core::HLSAsset asset)
      : loader_(std::move(loader)), asset_(std::move(asset)) {}

  std::unique_ptr<sync_core::VantorelResourceLoader> loader_;
  sync_core::HLSAsset asset_;
};

}  // namespace vantorel::app
