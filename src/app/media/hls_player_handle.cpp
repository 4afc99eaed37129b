/*
 * Builds a playable handle for an encrypted clip in two stages. Account and key state is first
 * copied into an HLSPlaybackAccess, then make() checks it, settles the clip key and opens the
 * loader's asset from that copy alone. makeAsync() splits the stages between the GUI thread and a
 * worker and posts the result back. Failures inside make() that are caught end in a null handle,
 * not an exception.
 */
#include "app/media/hls_player_handle.h"

#include <QPointer>

#include <cstdio>

#include "app/account/auth_manager.h"
#include "app/account/supabase_token_provider.h"
#include "app/backend/supabase_collection_key_backend.h"
#include "app/shell/qt_main_executor.h"
#include "app/sync/mac_sync_key_manager.h"
#include "catalogkit/data/catalog_configuration.h"
#include "platform/backend/auth_client.h"
#include "platform/backend/rest_client.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/foundation/text.h"
#include "sync_core/collections/collection_key_engine.h"
#include "sync_core/hls/hls_cloud_client.h"

namespace vantorel::app {

namespace {

// Flushed per line, so a diagnostic shows at once even when stdout is a pipe or file and therefore
// fully buffered.
void standardOutput(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Parts the account cannot supply stay empty, and make() turns a missing user, key, client or
// token source into a null handle.
HLSPlaybackAccess HLSPlaybackAccess::of(const AuthManager& auth, const MacSyncKeyManager& keys) {
  HLSPlaybackAccess access;
  if (auth.userId()) access.userId = auth.userId()->toStdString();
  if (const auto supabase = auth.supabase()) {
    access.rest = backend::restClientFor(supabase);
    access.backendURL = supabase->projectURL();
    // The token closure holds the auth client weakly, so a living player does not keep a discarded
    // client alive. Once the client is gone, asking for a token throws.
    std::weak_ptr<backend::AuthClient> weak = supabase;
    access.accessToken = [weak](std::stop_token stop) {
      const auto client = weak.lock();
      if (!client) throw std::runtime_error("Not signed in.");
      return client->session(stop).accessToken;
    };
  }
  if (keys.cryptoBox()) access.catalogKey = keys.cryptoBox()->key();
  return access;
}

std::unique_ptr<HLSPlayerHandle> HLSPlayerHandle::make(const Uuid& clipId,
                                                       const std::optional<sync_core::CatalogRecord::FileRef>& reference,
                                                       std::optional<double> durationSeconds,
                                                       const HLSPlaybackAccess& access,
                                                       const HLSPlayerHandleServices& services) {
  const auto print = services.printLine ? services.printLine : standardOutput;
  // The cheap checks come before the key lookup, so a clip that cannot play costs no request.
  if (!reference || reference->backend != kPlayableBackend) return nullptr;
  if (!access.userId) return nullptr;
  // The lowercased id is used both for the key backend and for the engine, so the two agree
  // whatever case the account reports.
  const std::string userId = text::asciiLowercased(*access.userId);
  if (!access.catalogKey) return nullptr;
  // Without the hosted-backend client no collection can be read: as signed out.
  if (!access.rest || !access.accessToken) return nullptr;

  std::optional<crypto::SymmetricKey> clipKey = access.clipKey;
  try {
    // A key already given with the access wins and skips the lookup; only a clip without one is
    // looked up among the user's own keys.
    if (!clipKey) {
      sync_core::CollectionKeyEngine engine(std::make_unique<SupabaseCollectionKeyBackend>(access.rest, userId),
                                            *access.catalogKey, userId);
      clipKey = engine.ownClipKey(clipId.toString());
    }
  } catch (const std::exception& error) {
    print("[HLSPlayback] clip key resolve failed for " + clipId.toString() + ": " + error.what());
    return nullptr;
  }

  const std::string baseURL =
      services.streamingAPIBaseURL.empty() ? std::string(catalogkit::kMakerApiBaseUrl) : services.streamingAPIBaseURL;
  // Checked before the client that carries the token is created, so a streaming address off the
  // backend's host never receives it. An empty backendURL skips the check.
  if (!access.backendURL.empty() && !isOnBackendHost(access.backendURL, baseURL)) {
    print("[HLSPlayback] the streaming service is not part of the sync backend; the clip does not play");
    return nullptr;
  }
  // The client asks for a token through the closure instead of storing a string, so each call gets
  // the session's current one. The default stop_token can never be triggered, so such a request is
  // not cancellable from here.
  auto client = std::make_shared<sync_core::HLSCloudClient>(
      baseURL, [token = access.accessToken] { return token(std::stop_token()); });
  // A reference without a profile counts as not master.
  const bool master = reference->profile && *reference->profile == kMasterProfile;
  auto loader = std::make_unique<sync_core::VantorelResourceLoader>(
      clipId.toLowerString(), SecretBytes(clipKey->bytes()), reference->path, durationSeconds, master, client);
  // The asset is made while this function still owns the loader; if that throws, the loader is
  // destroyed on return and nothing half-open escapes.
  try {
    sync_core::HLSAsset asset = loader->makeAsset();
    // The constructor is private, which std::make_unique could not reach, hence the plain new.
    return std::unique_ptr<HLSPlayerHandle>(new HLSPlayerHandle(std::move(loader), std::move(asset)));
  } catch (const std::exception& error) {
    print("[HLSPlayback] playback bridge failed for " + clipId.toString() + ": " + error.what());
    return nullptr;
  }
}

void HLSPlayerHandle::makeAsync(QObject* context, const Uuid& clipId,
                                const std::optional<sync_core::CatalogRecord::FileRef>& reference,
                                std::optional<double> durationSeconds, const AuthManager& auth,
                                const MacSyncKeyManager& keys, std::function<void(std::shared_ptr<HLSPlayerHandle>)> done,
                                HLSPlayerHandleServices services, std::optional<crypto::SymmetricKey> sharedClipKey) {
  // Read before the submit because auth and keys are references to GUI-thread objects; the worker
  // gets only the copied access.
  HLSPlaybackAccess access = HLSPlaybackAccess::of(auth, keys);
  access.clipKey = std::move(sharedClipKey);
  // The guard is read on the GUI thread only; the worker just carries it there.
  auto target = std::make_shared<QPointer<QObject>>(context);
  WorkerPool::shared().submit([=, done = std::move(done), access = std::move(access),
                               services = std::move(services), target = std::move(target)]() mutable {
    std::shared_ptr<HLSPlayerHandle> handle = make(clipId, reference, durationSeconds, access, services);
    QtMainExecutor::shared().post(
        [target = std::move(target), done = std::move(done), handle = std::move(handle)]() mutable {
          // If the context died meanwhile, done is not called and the handle is released along
          // with this closure.
          if (*target) done(std::move(handle));
        });
  });
}

}  // namespace vantorel::app
