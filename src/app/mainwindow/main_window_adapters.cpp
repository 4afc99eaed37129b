/*
 * Forwards the main window's account, sharing and proxy interfaces to the application's services.
 * Most calls pass straight through; what is added is the merging of account signals and the order
 * of the auto-add steps, where the scopes are applied before the audience is counted.
 */
#include "app/mainwindow/main_window_adapters.h"

#include <utility>

#include "app/account/auth_manager.h"
#include "app/collections/collections_service.h"
#include "app/proxy/proxy_folder_access.h"
#include "app/shell/app_state.h"
#include "app/sync/mac_catalog_sync_coordinator.h"
#include "app/sync/mac_sync_key_manager.h"

namespace vantorel::app {

AuthAccountAdapter::AuthAccountAdapter(AuthManager& auth, MacSyncKeyManager& keys, QObject* parent)
    : MainWindowAccount(parent), auth_(auth), keys_(keys) {
  // Sign-in and key changes both come out as accessChanged, so the window has one signal to watch
  // for access; a new user id is reported separately.
  connect(&auth_, &AuthManager::isSignedInChanged, this, &MainWindowAccount::accessChanged);
  connect(&keys_, &MacSyncKeyManager::hasKeyChanged, this, &MainWindowAccount::accessChanged);
  connect(&auth_, &AuthManager::userIdChanged, this, &MainWindowAccount::userIdChanged);
}

bool AuthAccountAdapter::isSignedIn() const { return auth_.isSignedIn(); }
std::optional<QString> AuthAccountAdapter::userId() const { return auth_.userId(); }
bool AuthAccountAdapter::hasKey() const { return keys_.hasKey(); }
std::shared_ptr<catalogkit::APIClient> AuthAccountAdapter::apiClient() const { return auth_.apiClient(); }

MainWindowAccount::HostedBackend AuthAccountAdapter::hostedBackend() const {
  // Built anew on each call, so the clients match the account at that moment.
  const SyncAccount account = SyncAccount::of(auth_);
  return {account.rest, account.realtime};
}

CollectionsSharing::CollectionsSharing(CollectionsService& service, AuthManager& auth, MacSyncKeyManager& keys,
                                       AppState& state, std::filesystem::path previewsRoot)
    : service_(service), auth_(auth), keys_(keys), state_(state), previewsRoot_(std::move(previewsRoot)) {}

bool CollectionsSharing::configure() { return service_.configure(auth_, keys_); }

void CollectionsSharing::refresh(std::function<void()> done) { service_.refresh(std::move(done)); }

void CollectionsSharing::autoAddNewClips(std::function<void(Counts)> done) {
  // The audience is asked for only in the completion of the scopes, so its counts come after the
  // additions. This object must live until that completion runs, and done must be callable,
  // because it is called without a check.
  service_.applyAutoAddScopes(state_.assets(), previewsRoot_, [this, done = std::move(done)](std::int64_t) {
    service_.autoAddAudience([done](CollectionsService::AutoAddAudience audience) {
      done(Counts{std::move(audience.folderMembers), audience.libraryMembers});
    });
  });
}

CoordinatorProxy::CoordinatorProxy(std::unique_ptr<ProxyFolderAccess> access, std::function<bool()> hasStoredAccount,
                                   std::function<void(bool)> runProxyPass)
    : access_(std::move(access)),
      hasStoredAccount_(std::move(hasStoredAccount)),
      runProxyPass_(std::move(runProxyPass)) {}

// Defined here, where ProxyFolderAccess is a complete type, as the unique_ptr needs when it
// deletes it.
CoordinatorProxy::~CoordinatorProxy() = default;

}  // namespace vantorel::app
